/*
 * Builds the About box in its constructor as one column: program name, clickable web address,
 * version, a line of description and an OK button. ProductWebAddress supplies the address, so the
 * text shown and the page opened come from the same string. A click travels from the label's
 * signal to OpenExternalUrl, while OK ends the dialog through accept.
 */
#include "core/ui/TavmoraAboutDlg.h"

#include "core/ui/TavmoraSplashWnd.h"
#include "core/ProductSite.h"
#include "platform/CString.h"
#include "platform/DesktopServices.h"

#include <QtCore/QUrl>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

QString CTavmoraAboutDlg::ProductWebAddress()
{
    // The site the version check reads from: one address to move.
    return GetProductSiteUrl().q();
}

CTavmoraAboutDlg::CTavmoraAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About Tavmora Organizer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Tavmora Organizer"), this);
    title->setObjectName(QStringLiteral("AboutTitle"));
    QFont font = title->font();
    // Scaled from the label's own font, so the heading follows the size set for the program: 10
    // points becomes 15.
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    const QString address = ProductWebAddress();
    // The address fills both %1 places, the link's target and its visible text. It is escaped
    // first because the label parses this string as HTML, where a bare quote in the address would
    // end the href attribute early.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()), this);
    link->setObjectName(QStringLiteral("AboutLink"));
    link->setAlignment(Qt::AlignCenter);
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The link opens only through the program's checked opener (web
    // addresses only), never straight from the label.
    link->setOpenExternalLinks(false);
    link->setAccessibleName(QStringLiteral("Tavmora Organizer web site"));
    connect(link, &QLabel::linkActivated, this, [](const QString& url) { OpenExternalUrl(QUrl(url)); });
    layout->addWidget(link);

    m_version = new QLabel(QString::fromWCharArray(kProductVersionText), this);
    m_version->setObjectName(QStringLiteral("AboutVersion"));
    m_version->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_version);

    auto* line = new QLabel(QStringLiteral("Mail, calendar, tasks, contacts and passwords in one place."), this);
    line->setObjectName(QStringLiteral("AboutDescription"));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    layout->addWidget(line);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

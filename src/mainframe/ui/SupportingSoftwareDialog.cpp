/*
 * Lays out a fixed-size table of labels, one line per software row, with the address as a link. A
 * click or key press on a link goes through OpenLink, which checks the row and the address before
 * anything is handed to the desktop services.
 */
#include "mainframe/ui/SupportingSoftwareDialog.h"

#include <QtCore/QUrl>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <tuple>

namespace {

// right and bottom are exclusive, while a QRect built from two points includes its last one, hence
// the minus 1: left 14 and right 190 give a width of 176.
QLabel* AddLabel(QWidget* parent, const QString& text, int left, int top, int right, int bottom)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    return label;
}

} // namespace

CSupportingSoftwareDialog::CSupportingSoftwareDialog(std::vector<SupportingSoftwareRow> rows, DesktopServices desktop,
                                                     QWidget* owner)
    : QDialog(owner), m_rows(std::move(rows)), m_desktop(std::move(desktop))
{
    setObjectName(QStringLiteral("SupportingSoftwareDialog"));
    setWindowTitle(QStringLiteral("Supporting Software"));
    // The size must be set before the move below, which takes half of it from the owner's centre.
    setFixedSize(820, 540);
    if (owner)
        move(owner->geometry().center() - rect().center());

    AddLabel(this, QStringLiteral("TavmoraOrganizer uses the following supporting software components:"), 14, 14, 790,
             34);
    for (auto [text, left, right] : {std::tuple{"Software / service", 14, 190}, std::tuple{"Version", 204, 380},
                                     std::tuple{"Home URL", 394, 790}}) {
        QLabel* heading = AddLabel(this, QString::fromLatin1(text), left, 48, right, 68);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Rows are 42 pixels apart: row 2 has y = 84, so its name label spans 160 to 182.
        const int y = 42 * static_cast<int>(i);
        const SupportingSoftwareRow& row = m_rows[i];
        AddLabel(this, row.name.q(), 14, 76 + y, 190, 98 + y)->setObjectName(QStringLiteral("SoftwareName%1").arg(i));
        QLabel* version = AddLabel(this, row.version.q(), 204, 76 + y, 380, 98 + y);
        version->setObjectName(QStringLiteral("SoftwareVersion%1").arg(i));
        version->setToolTip(row.version.q());
        // The address comes from the settings: escaped, it stays text; a long
        // one is shortened on screen and shown whole in the tooltip.
        auto* link = new QLabel(this);
        link->setObjectName(QStringLiteral("SoftwareLink%1").arg(kFirstLinkId + static_cast<int>(i)));
        link->setTextFormat(Qt::RichText);
        // 390 pixels stay within the link label, which is 396 wide.
        const QString shown = link->fontMetrics().elidedText(row.homeUrl.q(), Qt::ElideMiddle, 390);
        // Passing both texts to one arg call fills the markers in a single pass, so a "%2" inside
        // an address is not taken for a marker.
        link->setText(
            QStringLiteral("<a href=\"%1\">%2</a>").arg(row.homeUrl.q().toHtmlEscaped(), shown.toHtmlEscaped()));
        link->setToolTip(row.homeUrl.q());
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // With this off, QLabel emits linkActivated instead of opening the address itself, so
        // OpenLink gets to decide.
        link->setOpenExternalLinks(false);
        link->setFocusPolicy(Qt::StrongFocus);
        link->setGeometry(QRect(QPoint(394, 74 + y), QPoint(789, 99 + y)));
        // The handler outlives the loop, so it captures its own copy of the row number.
        const int index = static_cast<int>(i);
        connect(link, &QLabel::linkActivated, this, [this, index](const QString& href) { OpenLink(index, href); });
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("SupportingSoftwareOk"));
    ok->setDefault(true);
    ok->setGeometry(QRect(QPoint(706, 466), QPoint(785, 491)));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool CSupportingSoftwareDialog::OpenLink(int row, const QString& link)
{
    // The sign is tested first, because a negative row cast to size_t would become a huge number.
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size())
        return false;
    const CString address = link.isEmpty() ? m_rows[static_cast<std::size_t>(row)].homeUrl : CString(link);
    if (!IsWebLink(address))
        return false;
    // Strict parsing turns a malformed address into an invalid QUrl instead of quietly correcting
    // it.
    return OpenExternalUrl(QUrl(address.q(), QUrl::StrictMode), m_desktop);
}

#include "mainframe/ui/OutlookBar.h"

#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/RibbonImages.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

QWidget* MakePlaceholderPage(int controlId, const QString& objectName)
{
    auto* page = new QWidget;
    page->setObjectName(objectName);
    page->setProperty("controlId", controlId);
    return page;
}

} // namespace

CShortcutsBar::CShortcutsBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ShortcutsBar"));
    setProperty("controlId", IDC_HOME_PAGE);
    setContextMenuPolicy(Qt::NoContextMenu);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(1);

    auto addGroup = [&](const QString& caption) {
        auto* heading = new QLabel(caption, content);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        heading->setContentsMargins(0, 8, 0, 3);
        layout->addWidget(heading);
    };
    auto addLink = [&](int id, const QString& label) {
        auto* link = new QToolButton(content);
        link->setObjectName(QStringLiteral("shortcut_%1").arg(id));
        link->setText(label);
        link->setAutoRaise(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QToolButton { color: palette(link); border: none; padding: 1px 6px; }"
                                           "QToolButton:hover { text-decoration: underline; }"));
        connect(link, &QToolButton::clicked, this, [this, id]() { Q_EMIT CommandRequested(id); });
        layout->addWidget(link, 0, Qt::AlignLeft);
    };

    addGroup(QStringLiteral("Mail:"));
    addLink(ID_VIEW_ADDRESS_BOOK, QStringLiteral("Address Book"));
    addGroup(QStringLiteral("Choose color scheme:"));
    const char* looks[] = {
        "Office 2007 (blue)", "Office 2007 (black)", "Office 2007 (silver)", "Office 2007 (aqua)",
        "Windows Scenic", "Office 2010 (blue)", "Office 2010 (silver)", "Office 2010 (black)",
        "Office 2013 (white)", "Office 2013 (light gray)", "Office 2013 (dark gray)", "Office 2016 (colorful)",
        "Office 2016 (dark gray)", "Office 2016 (white)", "Office 2016 (black)",
    };
    for (int i = 0; i < static_cast<int>(std::size(looks)); ++i)
        addLink(ID_VIEW_APPLOOK_FIRST + i, QString::fromLatin1(looks[i]));
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

COutlookBar::COutlookBar(QWidget* parent)
    : CNavigationBar(parent)
{
    setObjectName(QStringLiteral("OutlookBar"));
    m_home = new CShortcutsBar;
    connect(m_home, &CShortcutsBar::CommandRequested, this, &COutlookBar::CommandRequested);

    auto* addressBook = new QLabel(QStringLiteral("Address Book"));
    addressBook->setObjectName(QStringLiteral("AddressBookPage"));
    addressBook->setProperty("controlId", ID_VIEW_ADDRESS_BOOK);
    addressBook->setAlignment(Qt::AlignCenter);

    struct PageSpec
    {
        QWidget* page;
        const char* label;
        const char* theme;
        const char* glyph;
        QRgb color;
    };
    const PageSpec pages[] = {
        {m_home, "Home", "go-home", "\u2302", 0x2B579A},
        {MakePlaceholderPage(IDC_MAIL_PAGE, QStringLiteral("MailPage")), "Mail", "emblem-mail", "\u2709", 0x2B579A},
        {MakePlaceholderPage(IDC_CALENDAR_PAGE, QStringLiteral("CalendarPage")), "Calendar", "x-office-calendar",
         "\u25A6", 0x2B579A},
        {MakePlaceholderPage(IDC_TASKS_PAGE, QStringLiteral("TasksPage")), "Tasks", "task-due", "\u2713", 0x27AE60},
        {MakePlaceholderPage(IDC_PASSWORD_PAGE, QStringLiteral("PasswordKeeperPage")), "Password Keeper",
         "dialog-password", "\u26BF", 0xD4A017},
        {addressBook, "Address Book", "x-office-address-book", "@", 0x16A085},
    };
    for (const PageSpec& entry : pages) {
        const QIcon icon = ThemeIcon(entry.theme, QString::fromUtf8(entry.glyph), QColor(entry.color));
        AddPage(entry.page, QString::fromLatin1(entry.label), icon, icon);
    }

    m_messages.On(UM_CALENDAR_SOURCES_CHANGED, [this](CPostedMessage& message) -> std::intptr_t {
        Q_EMIT CalendarSourcesChanged(static_cast<int>(message.WParam()));
        return 0;
    });
    m_messages.On(UM_CALENDAR_COLORS_CHANGED, [this](CPostedMessage&) -> std::intptr_t {
        Q_EMIT CalendarColorsChanged();
        return 0;
    });
}

void COutlookBar::OnCalendarSelChanged(const QList<QDate>& selectedDays)
{
    QList<QDate> days;
    for (const QDate& day : selectedDays)
        if (day.isValid())
            days.push_back(day);
    if (days.isEmpty())
        return;
    const auto [first, last] = std::minmax_element(days.begin(), days.end());
    Q_EMIT CalendarSelectionChanged(*first, *last);
}

bool COutlookBar::event(QEvent* e)
{
    if (m_messages.Dispatch(e))
        return true;
    return CNavigationBar::event(e);
}

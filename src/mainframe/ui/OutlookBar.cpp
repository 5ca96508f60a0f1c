/*
 * Builds the main window's navigation bar and the page of links that is its first tab. A clicked
 * link emits CommandRequested with its command id, and the bar passes that on through a
 * signal-to-signal connection, so a listener can connect to the bar alone. The other pages start
 * as empty widgets or a label, told apart by object name and controlId. Posted calendar messages
 * go through the message map before the base class sees the event, and come out as signals. The
 * link colour is computed from the application palette and worked out again on palette events.
 */
#include "mainframe/ui/OutlookBar.h"

#include "mainframe/ui/MainCommandIds.h"
#include "core/ui/RibbonImages.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// The page is made without a parent; the constructor of the bar hands it to AddPage further down.
QWidget* MakePlaceholderPage(int controlId, const QString& objectName)
{
    auto* page = new QWidget;
    page->setObjectName(objectName);
    page->setProperty("controlId", controlId);
    return page;
}

} // namespace

// Reaches the links by their shortcutLink property, so a tool button added without it keeps its
// own style. Calling this again simply replaces the earlier sheet.
void CShortcutsBar::ApplyLinkStyle()
{
    // An explicit colour: a style sheet's palette(link) is read once, so it
    // would keep the colour of the look the program started with.
    const QPalette pal = QApplication::palette();
    // The result of the first fit, against Base, is the colour given to the second, so the Window
    // background has the last say.
    const QColor link =
        ReadableOn(ReadableOn(pal.color(QPalette::Link), pal.color(QPalette::Base)), pal.color(QPalette::Window));
    // One arg() call fills both %1 places. The transparent border has the same width as the focus
    // border, so a link does not shift when it gets the focus.
    const QString sheet = QStringLiteral("QToolButton { color: %1; border: 1px solid transparent; padding: 1px 6px; }"
                                         "QToolButton:hover { text-decoration: underline; }"
                                         "QToolButton:focus { border: 1px dotted %1; }")
                              .arg(link.name());
    for (QToolButton* button : findChildren<QToolButton*>())
        if (button->property("shortcutLink").toBool())
            button->setStyleSheet(sheet);
}

bool CShortcutsBar::event(QEvent* e)
{
    if (e->type() == QEvent::ApplicationPaletteChange || e->type() == QEvent::PaletteChange)
        ApplyLinkStyle();
    return QWidget::event(e);
}

CShortcutsBar::CShortcutsBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ShortcutsBar"));
    setProperty("controlId", IDC_HOME_PAGE);
    setContextMenuPolicy(Qt::NoContextMenu);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The links are the stops; the scroll area itself would be one more
    // that shows nothing when it has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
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
    // The id is captured by value because the lambda runs long after this constructor has
    // returned.
    auto addLink = [&](int id, const QString& label) {
        auto* link = new QToolButton(content);
        link->setObjectName(QStringLiteral("shortcut_%1").arg(id));
        link->setText(label);
        link->setAutoRaise(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setProperty("shortcutLink", true);
        link->setFocusPolicy(Qt::StrongFocus);
        link->setAccessibleName(label);
        connect(link, &QToolButton::clicked, this, [this, id]() { Q_EMIT CommandRequested(id); });
        layout->addWidget(link, 0, Qt::AlignLeft);
    };

    addGroup(QStringLiteral("Mail:"));
    addLink(ID_VIEW_ADDRESS_BOOK, QStringLiteral("Address Book"));
    addGroup(QStringLiteral("Choose color scheme:"));
    // The index is added to ID_VIEW_APPLOOK_FIRST, so the order must follow the numbers of the
    // look commands: Windows Scenic at index 4 sends ID_VIEW_APPLOOK_FIRST + 4. A name moved on
    // its own would switch to a different look.
    const char* looks[] = {
        "Office 2007 (blue)",      "Office 2007 (black)",      "Office 2007 (silver)",    "Office 2007 (aqua)",
        "Windows Scenic",          "Office 2010 (blue)",       "Office 2010 (silver)",    "Office 2010 (black)",
        "Office 2013 (white)",     "Office 2013 (light gray)", "Office 2013 (dark gray)", "Office 2016 (colorful)",
        "Office 2016 (dark gray)", "Office 2016 (white)",      "Office 2016 (black)",
    };
    for (int i = 0; i < static_cast<int>(std::size(looks)); ++i)
        addLink(ID_VIEW_APPLOOK_FIRST + i, QString::fromLatin1(looks[i]));
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Has to come after the links are made, since it styles the buttons that exist at the time of
    // the call.
    ApplyLinkStyle();
}

COutlookBar::COutlookBar(QWidget* parent) : CNavigationBar(parent)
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
    // The order decides the tab index and with it the view mode: Home is 0, Calendar 2, Address
    // Book 5. A page put in between would shift the modes after it.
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
        // Labels are read as Latin-1 but glyphs as UTF-8, so a label with other characters would
        // need a different conversion.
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
    // Without a valid day no signal goes out, and the end iterators of an empty list are not
    // dereferenced below.
    if (days.isEmpty())
        return;
    // Picking the 12th, the 3rd and the 7th sends the 3rd and the 12th; a single day is sent as
    // both first and last.
    const auto [first, last] = std::minmax_element(days.begin(), days.end());
    Q_EMIT CalendarSelectionChanged(*first, *last);
}

bool COutlookBar::event(QEvent* e)
{
    // A message the map has handled ends here and does not reach the base class.
    if (m_messages.Dispatch(e))
        return true;
    return CNavigationBar::event(e);
}

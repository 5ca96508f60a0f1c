/*
 * Describes the main window's ribbon as constant tables and turns them into ribbon elements at run
 * time. A Row is one element; panels view arrays of rows, and categories view arrays of panels.
 * BuildMainRibbon walks them in a fixed order: application menu, categories, quick access
 * commands, Style menu, then the tip settings and Realize. BuildElement converts a row and calls
 * itself for the rows of its menu. The inputs decide the calendar colour and which tips are shown.
 * Beside the tables stand the colour conversions for the calendar background, the scanners'
 * description texts and the status bar.
 */
#include "mainframe/ui/RibbonLayout.h"

#include "mainframe/ui/MainCommandIds.h"
#include "core/ui/RibbonImages.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"

#include <QtWidgets/QSlider>

#include <span>

namespace {

// A picture: the icon theme's name, and the glyph and colour of the tile
// drawn when the theme has no such icon. A few pictures are drawn by the
// program itself instead.
enum class Drawn { Theme, Program, AccountHealth, Glyph };

// The theme pointer doubles as the test for having a picture: null means none, and Entry and Menu
// read it to choose a size. Pictures that are not taken from the icon theme still set it to a
// non-null pointer, so the test holds for them too.
struct Pic
{
    const char* theme;
    // Icon() reads this with fromUtf8, so the narrow literals must be compiled with UTF-8 as the
    // execution character set.
    const char* glyph;
    // Written as 0xRRGGBB without an alpha byte; QColor takes such a value as opaque. This is the
    // reverse byte order of the calendar colours further down.
    std::uint32_t color;
    // Table entries that leave this out are looked up in the icon theme.
    Drawn drawn = Drawn::Theme;
};

// The null theme makes Icon() return an empty icon and makes Entry and Menu choose Size::None.
constexpr Pic kNoPic{nullptr, nullptr, 0};
// For this picture and the next, Icon() returns before it reads glyph or colour, so their values
// have no effect.
constexpr Pic kPicProgram{"", "", 0, Drawn::Program};
constexpr Pic kPicAccountHealth{"", "", 0, Drawn::AccountHealth};

// Makes a picture that skips the icon theme and is drawn from its glyph in one fixed colour. The
// calendar's gradient, rounded corners and view duration buttons use it, so the three look alike
// under different icon themes.
constexpr Pic DrawnGlyph(const char* glyph)
{
    return Pic{"", glyph, 0x5D6D7E, Drawn::Glyph};
}

// The drawn kind is settled first, and only Theme leaves the switch. Pictures made by the program
// therefore never reach the null test or the theme look-up below.
QIcon Icon(const Pic& pic)
{
    switch (pic.drawn) {
    case Drawn::Program:
        return ProgramIcon();
    case Drawn::AccountHealth:
        return CreateAccountHealthIcon();
    case Drawn::Glyph:
        return DrawnIcon(QString::fromUtf8(pic.glyph), QColor(QRgb(pic.color)));
    case Drawn::Theme:
        break;
    }
    // kNoPic ends here. The test has to stand before ThemeIcon, so that no null name is passed on.
    if (!pic.theme)
        return QIcon();
    return ThemeIcon(pic.theme, QString::fromUtf8(pic.glyph), QColor(QRgb(pic.color)));
}

// Pictures by meaning.
constexpr Pic kPicMailNew{"mail-message-new", "\u2709", 0x2B579A};
// Several meanings may share a theme name and differ in glyph or colour. The difference then shows
// on the drawn tile, not on the theme's own icon.
constexpr Pic kPicMail{"emblem-mail", "\u2709", 0x2B579A};
constexpr Pic kPicSendReceive{"mail-send-receive", "\u21C5", 0x2B579A};
constexpr Pic kPicDelete{"edit-delete", "\u2715", 0xC0392B};
constexpr Pic kPicMarkUnread{"mail-mark-unread", "\u2709", 0x7F8C8D};
constexpr Pic kPicFolderOpen{"folder-open", "\u25A1", 0xD4A017};
constexpr Pic kPicFolder{"folder", "\u25A1", 0xD4A017};
constexpr Pic kPicOptions{"preferences-system", "\u2699", 0x5D6D7E};
constexpr Pic kPicUpdate{"software-update-available", "\u21BB", 0x27AE60};
constexpr Pic kPicForum{"help-browser", "?", 0x2E86C1};
constexpr Pic kPicAssistant{"user-info", "AI", 0x8E44AD};
constexpr Pic kPicSummarize{"text-x-preview", "\u2261", 0x8E44AD};
constexpr Pic kPicClear{"edit-clear", "\u232B", 0x7F8C8D};
constexpr Pic kPicSave{"document-save", "\u25A4", 0x5D6D7E};
constexpr Pic kPicFind{"edit-find", "\u2315", 0x2E86C1};
constexpr Pic kPicAddressBook{"x-office-address-book", "@", 0x16A085};
constexpr Pic kPicUsers{"system-users", "\u263A", 0x16A085};
constexpr Pic kPicNewMail{"mail-unread", "\u2709", 0xE67E22};
constexpr Pic kPicAllMail{"mail-read", "\u2709", 0x7F8C8D};
constexpr Pic kPicWarning{"dialog-warning", "!", 0xE67E22};
constexpr Pic kPicAttachment{"mail-attachment", "\u2398", 0x7F8C8D};
constexpr Pic kPicGroupBy{"view-sort-ascending", "\u2261", 0x5D6D7E};
constexpr Pic kPicFieldChooser{"view-restore", "\u25A6", 0x5D6D7E};
constexpr Pic kPicRecycler{"user-trash", "\u21B6", 0x7F8C8D};
constexpr Pic kPicDocument{"x-office-document", "\u25A4", 0x2B579A};
constexpr Pic kPicDraft{"text-x-generic", "\u270E", 0x7F8C8D};
constexpr Pic kPicInfo{"dialog-information", "i", 0x2E86C1};
constexpr Pic kPicRename{"accessories-text-editor", "\u270E", 0x5D6D7E};
constexpr Pic kPicApplication{"application-x-executable", "\u25B6", 0x5D6D7E};
constexpr Pic kPicHelp{"help-contents", "?", 0x2E86C1};
constexpr Pic kPicShield{"security-high", "\u26E8", 0x27AE60};
constexpr Pic kPicQuarantine{"security-medium", "\u26E8", 0xE67E22};
constexpr Pic kPicRecyclerFull{"user-trash-full", "\u267B", 0x7F8C8D};
constexpr Pic kPicMailStatus{"network-transmit-receive", "\u21C4", 0x2B579A};
constexpr Pic kPicMailErrors{"network-error", "!", 0xC0392B};
constexpr Pic kPicPaste{"edit-paste", "\u2398", 0x5D6D7E};
constexpr Pic kPicCut{"edit-cut", "\u2702", 0x5D6D7E};
constexpr Pic kPicCopy{"edit-copy", "\u2750", 0x5D6D7E};
constexpr Pic kPicAppointmentNew{"appointment-new", "+", 0x2B579A};
constexpr Pic kPicOpen{"document-open", "\u25A4", 0xD4A017};
constexpr Pic kPicSync{"emblem-synchronizing", "\u21BB", 0x27AE60};
constexpr Pic kPicGoTo{"go-jump", "\u2192", 0x2E86C1};
// Day, Work Week, Week and Month share one theme name. Their glyphs 1, 5, 7 and 31 are the number
// of days, seen where the tile is drawn.
constexpr Pic kPicDay{"x-office-calendar", "1", 0x2B579A};
constexpr Pic kPicWorkWeek{"x-office-calendar", "5", 0x2B579A};
constexpr Pic kPicWeek{"x-office-calendar", "7", 0x2B579A};
constexpr Pic kPicMonth{"x-office-calendar", "31", 0x2B579A};
constexpr Pic kPicSchedule{"view-sort-descending", "\u2630", 0x2B579A};
constexpr Pic kPicTimeScale{"appointment-soon", "\u231A", 0x2B579A};
constexpr Pic kPicColor{"preferences-desktop-theme", "\u25A0", 0xC0392B};
constexpr Pic kPicGradient{nullptr, "G", 0x5D6D7E};
constexpr Pic kPicTaskNew{"document-new", "+", 0x27AE60};
constexpr Pic kPicTaskOpen{"document-open", "\u25A4", 0xD4A017};
constexpr Pic kPicTaskDone{"emblem-default", "\u2713", 0x27AE60};
constexpr Pic kPicPassword{"dialog-password", "\u26BF", 0xD4A017};
constexpr Pic kPicPasswordEdit{"document-properties", "\u270E", 0x5D6D7E};
constexpr Pic kPicFolderNew{"folder-new", "+", 0xD4A017};
constexpr Pic kPicGenerate{"system-run", "*", 0x8E44AD};
constexpr Pic kPicCheckup{"security-low", "\u2713", 0x27AE60};
constexpr Pic kPicAllPasswords{"emblem-documents", "\u2261", 0x5D6D7E};
constexpr Pic kPicFavorites{"starred", "\u2605", 0xF1C40F};
constexpr Pic kPicContactNew{"contact-new", "+", 0x16A085};
constexpr Pic kPicBackup{"emblem-package", "\u21A7", 0x2B579A};
constexpr Pic kPicRestore{"document-revert", "\u21A5", 0x2B579A};
constexpr Pic kPicCheckDb{"drive-multidisk", "\u2713", 0x27AE60};
constexpr Pic kPicRepairDb{"system-software-update", "\u2692", 0xE67E22};
constexpr Pic kPicClamAv{"software-update-urgent", "\u21BB", 0xC0392B};
constexpr Pic kPicYara{"software-update-available", "Y", 0x8E44AD};
constexpr Pic kPicSupporting{"application-x-addon", "\u2726", 0x5D6D7E};
constexpr Pic kPicDashboard{"security-high", "\u25D4", 0x27AE60};
constexpr Pic kPicActivity{"utilities-system-monitor", "\u2637", 0x2E86C1};
constexpr Pic kPicTaskManager{"utilities-terminal", "\u2630", 0x5D6D7E};
constexpr Pic kPicClearCompleted{"edit-clear-all", "\u2713", 0x7F8C8D};
constexpr Pic kPicNotifications{"preferences-system-notifications", "\u266A", 0xE67E22};
constexpr Pic kPicNew{"document-new", "+", 0x2B579A};
constexpr Pic kPicSaveAs{"document-save-as", "\u21A7", 0x2B579A};
constexpr Pic kPicPrint{"document-print", "\u2399", 0x5D6D7E};
constexpr Pic kPicQuickPrint{"printer", "\u2399", 0x5D6D7E};
constexpr Pic kPicPrintPreview{"document-print-preview", "\u2315", 0x5D6D7E};
constexpr Pic kPicPrepare{"document-properties", "\u2713", 0x5D6D7E};
constexpr Pic kPicSend{"document-send", "\u2709", 0x2B579A};
constexpr Pic kPicPublish{"emblem-web", "\u25CE", 0x2E86C1};
constexpr Pic kPicClose{"window-close", "\u2715", 0x7F8C8D};
constexpr Pic kPicExit{"application-exit", "\u23FB", 0xC0392B};
constexpr Pic kPicHome{"go-home", "\u2302", 0x2B579A};
constexpr Pic kPicCalendar{"x-office-calendar", "\u25A6", 0x2B579A};
constexpr Pic kPicTasks{"task-due", "\u2713", 0x27AE60};
constexpr Pic kPicKeeper{"dialog-password", "\u26BF", 0xD4A017};

// --- The rows ---------------------------------------------------------------

enum class Kind { Button, CheckBox, EditBox, MenuButton, SplitButton, ColorButton, Heading, Separator };

// Which pictures an element has: none, the small one, both, or both and it
// stays large wherever it stands.
enum class Size { None, Small, Large, AlwaysLarge };

// One element: what it is, its command, label and picture, its tooltip
// title and description, its key tips ("keys" or "keys&menuKeys") and, for
// menus, the rows of its menu.
struct Row
{
    // Tells BuildElement which ribbon element to make. It does not say whether there is a menu: a
    // plain Button may carry menu rows too, as Print does in the application menu.
    Kind kind;
    // The command sent by the element. It is 0 in headings, separators and the two menu buttons
    // that just open their menu, the mail panel's "..." and the calendar's Go To.
    int id;
    // Handed on unchanged, so an ampersand in it is still there when the ribbon gets the text.
    const char* label;
    Pic pic;
    // With None, BuildElement asks for no icon, whatever pic holds.
    Size size;
    // Null leaves the title empty, except for the look commands, whose title and description
    // BuildElement writes itself.
    const char* tip;
    const char* description;
    const char* keyTip;
    // Points into an array of static storage that the row does not own. Rows without a menu have
    // null here and a count of 0, which together make an empty span.
    const Row* items; // menu rows, itemCount of them
    std::size_t itemCount;
    int width; // edit boxes
};

// Serves for ribbon buttons and for menu rows alike. Texts left out stay null, and Text() later
// turns them into empty strings.
constexpr Row Btn(int id, const char* label, Pic pic, Size size, const char* tip = nullptr,
                  const char* description = nullptr, const char* keyTip = nullptr)
{
    return Row{Kind::Button, id, label, pic, size, tip, description, keyTip, nullptr, 0, 0};
}

// A menu entry: its small picture when it has one.
constexpr Row Entry(int id, const char* label, Pic pic = kNoPic, const char* keyTip = nullptr)
{
    // Title and description are null here. A menu row that needs a description is written with Btn
    // instead, as in kCalendarGoToMenu.
    return Btn(id, label, pic, pic.theme ? Size::Small : Size::None, nullptr, nullptr, keyTip);
}

// Takes no picture: the size is fixed at None, so a check box gets neither image.
constexpr Row Check(int id, const char* label, const char* tip = nullptr, const char* description = nullptr,
                    const char* keyTip = nullptr)
{
    return Row{Kind::CheckBox, id, label, kNoPic, Size::None, tip, description, keyTip, nullptr, 0, 0};
}

// The array comes in by reference, so its length is deduced and cannot drift from the rows. The
// row keeps a pointer to the array, which therefore has to be a static table declared above its
// use. A menu with a picture gets the large size; one given kNoPic, like Style, gets no image.
template <std::size_t N>
constexpr Row Menu(Kind kind, int id, const char* label, Pic pic, const Row (&items)[N], const char* tip = nullptr,
                   const char* description = nullptr, const char* keyTip = nullptr)
{
    return Row{kind, id, label, pic, pic.theme ? Size::Large : Size::None, tip, description, keyTip, items, N, 0};
}

// The helper that sets a width; the others pass 0. Title, description and key tips have no
// defaults, so an edit box has to state them.
constexpr Row Edit(int id, const char* label, int width, const char* tip, const char* description, const char* keyTip)
{
    return Row{Kind::EditBox, id, label, kNoPic, Size::None, tip, description, keyTip, nullptr, 0, width};
}

// Becomes a label without a command. It does not enclose the rows after it: a heading and its
// entries are neighbours in one flat list.
constexpr Row Heading(const char* label)
{
    return Row{Kind::Heading, 0, label, kNoPic, Size::None, nullptr, nullptr, nullptr, nullptr, 0, 0};
}

// One row used in many tables. That works because BuildElement makes a new element for each place
// it stands in.
constexpr Row kSeparator{Kind::Separator, 0, nullptr, kNoPic, Size::None, nullptr, nullptr, nullptr, nullptr, 0, 0};

// The rows are viewed, not copied, so they must live in a named static array. Several categories
// may view the same array, as they do with kOllamaPanel.
struct PanelRows
{
    const char* name;
    Pic icon; // on the panel's button when it is collapsed
    std::span<const Row> rows;
};

// The order of the panels in the span is the order in which BuildMainRibbon adds them to the tab.
struct CategoryRows
{
    const char* name;
    const char* keyTip;
    std::span<const PanelRows> panels;
};

constexpr auto S = Size::Small;
constexpr auto L = Size::Large;

// Application menu.
constexpr Row kPrintMenu[] = {
    Heading("Preview and print the document"),
    Btn(ID_FILE_PRINT, "&Print", kPicPrint, L, nullptr,
        "Select a printer, number of copies, and other printing options before printing."),
    Btn(ID_FILE_PRINT_DIRECT, "&Quick Print", kPicQuickPrint, L, nullptr,
        "Send the document directly to the default printer without making changes."),
    Btn(ID_FILE_PRINT_PREVIEW, "Print Pre&view", kPicPrintPreview, L, nullptr,
        "Preview and make changes to pages before printing."),
};
constexpr Row kPrepareMenu[] = {
    Entry(ID_PREPARE_PROPERTIES, "&Properties"),    Entry(ID_PREPARE_INSPECT, "&Inspect Document"),
    Entry(ID_PREPARE_ENCRYPT, "&Encrypt Document"), Entry(ID_PREPARE_ADD_SIGNATURE, "Add a Digital &Signature"),
    Entry(ID_PREPARE_MARK_FINAL, "Mark as &Final"), Entry(ID_PREPARE_COMPATIBILITY, "Run &Compatibility Checker"),
};
// An array even for a single row, because Menu() takes its row count from an array reference.
constexpr Row kSendMenu[] = {Entry(ID_APP_SEND_EMAIL, "&E-mail", kPicMailNew)};
constexpr Row kPublishMenu[] = {
    Entry(ID_PUBLISH_BLOG, "&Blog"),
    Entry(ID_PUBLISH_DOCUMENT_SERVER, "&Document Management Server"),
    Entry(ID_PUBLISH_WORKSPACE, "&Create Document Workspace"),
};
// The document commands of the application menu stay grey: the organizer has
// no document files. Their tips say so.
constexpr const char* kNoDocumentFiles =
    "Not used: Tavmora Organizer keeps your mail, calendar, tasks and contacts in its own store and saves every "
    "change as you make it.";
// The rows appear in the order given here. Print, Prepare, Send and Publish are of kind Button yet
// carry menus of their own. Print has the same command id as the first entry in its menu, so both
// send ID_FILE_PRINT. Its key tip text "p&w" is split later into p for the button and w for its
// menu.
constexpr Row kApplicationMenu[] = {
    Btn(ID_FILE_NEW, "&New", kPicNew, L, nullptr, kNoDocumentFiles),
    Btn(ID_FILE_OPEN, "&Open", kPicOpen, L, nullptr, kNoDocumentFiles),
    Btn(ID_APP_OPTIONS, "Opt&ions...", kPicOptions, L),
    Btn(ID_DATABASE_BACKUP, "Database Backup", kPicBackup, L, nullptr,
        "Create a backup of your Tavmora Organizer databases. Waits while a backup or restore runs."),
    Btn(ID_DATABASE_RESTORE, "Database Restore", kPicRestore, L, nullptr,
        "Restore Tavmora Organizer databases from a previous backup. Waits while a backup or restore runs."),
    Btn(ID_FILE_SAVE, "&Save", kPicSave, L, nullptr, kNoDocumentFiles),
    Btn(ID_FILE_SAVE_AS, "Save &As...", kPicSaveAs, L, nullptr, kNoDocumentFiles),
    kSeparator,
    Menu(Kind::Button, ID_FILE_PRINT, "&Print", kPicPrint, kPrintMenu, nullptr, nullptr, "p&w"),
    Menu(Kind::Button, ID_FILE_PREPARE, "Pr&epare", kPicPrepare, kPrepareMenu, nullptr, kNoDocumentFiles),
    Menu(Kind::Button, ID_FILE_SEND, "Sen&d", kPicSend, kSendMenu),
    Menu(Kind::Button, ID_FILE_PUBLISH, "P&ublish", kPicPublish, kPublishMenu, nullptr, kNoDocumentFiles),
    kSeparator,
    Btn(ID_FILE_CLOSE, "&Close", kPicClose, L),
};
// Fills the right-hand group of the application menu. The six rows stand in the same order as the
// first six entries of kCategories, so a new view mode needs a row here as well as a category
// there.
constexpr Row kApplicationMenuShortcuts[] = {
    Btn(ID_VIEW_HOME, "&Home", kPicHome, S),
    Btn(ID_VIEW_MAIL, "&Mail", kPicMail, S),
    Btn(ID_VIEW_CALENDAR, "&Calendar", kPicCalendar, S),
    Btn(ID_VIEW_TASKS, "&Tasks", kPicTasks, S),
    Btn(ID_VIEW_PASSWORD_KEEPER, "&Password Keeper", kPicKeeper, S),
    Btn(ID_VIEW_ADDRESS_BOOK, "&Address Book", kPicAddressBook, S),
};
// Kept apart from the main list because the menu takes its bottom row as a separate list.
constexpr Row kApplicationMenuBottom[] = {Btn(ID_APP_EXIT, "E&xit", kPicExit, S)};

// Panels several categories share.
constexpr Row kAskOllama = Btn(ID_ASSISTANT_ASK_OLLAMA, "Ask Ollama", kPicAssistant, L, "Ask Ollama",
                               "Ask Ollama questions about your Tavmora data and current organizer context.");
// The row is copied by value into this panel and into kMailOllama, so a change to kAskOllama shows
// in both. Home, Calendar, Tasks and Password Keeper share this panel as it stands.
constexpr Row kOllamaPanel[] = {kAskOllama};
// Used by Tasks and Address Book. Mail has the same three commands in kMailView with texts of its
// own, so a changed id or key tip has to be carried over there by hand.
constexpr Row kGridViewPanel[] = {
    Btn(ID_GRID_GROUP_BOX, "Group By Box", kPicGroupBy, S, nullptr, nullptr, "g"),
    Btn(ID_GRID_FIELD_CHOOSER, "Field Chooser", kPicFieldChooser, S, nullptr, nullptr, "c"),
    Check(ID_GRID_COLUMN_AUTO_RESIZE, "Column Auto-Resize", nullptr, nullptr, "ar"),
};
// Shared by the Home actions and the System settings. The application menu has its own row for the
// same command, with a menu label.
constexpr Row kOptions = Btn(ID_APP_OPTIONS, "Options", kPicOptions, L, "Tavmora Options",
                             "Open Tavmora Organizer settings and system options.");

// Home.
constexpr Row kHomeActions[] = {
    Btn(ID_HOME_EMAIL, "E-mail", kPicMail, L, "E-mail", "Open the Mail section to read, compose, and manage e-mail.",
        "e"),
    kOptions,
    kSeparator,
    Btn(ID_HELP_CHECK_VERSION, "Check Version Update", kPicUpdate, L, "Check for Updates",
        "Check whether a newer version of Tavmora Organizer is available."),
    Btn(ID_HELP_FORUM, "Forum", kPicForum, L, "Tavmora Forum", "Open the Tavmora support forum in your web browser."),
    Btn(ID_HELP_ABOUT, "About Tavmora Organizer", kPicProgram, L, "About Tavmora Organizer",
        "Show Tavmora Organizer version and application information.", "a"),
};
constexpr PanelRows kHomePanels[] = {
    {"Actions", kPicMail, kHomeActions},
    {"Ollama", kPicAssistant, kOllamaPanel},
};

// Mail.
constexpr Row kMailActions[] = {
    Btn(ID_MAIL_NEW, "New", kPicMailNew, L, "New E-mail", "Create a new e-mail message.", "n"),
    Btn(ID_MAIL_SEND_RECEIVE, "Send/Receive", kPicSendReceive, Size::AlwaysLarge, "Send and Receive",
        "Send queued messages and check all enabled accounts for new mail."),
    Btn(ID_MAIL_DELETE, "Delete", kPicDelete, L, "Delete E-mail",
        "Move the selected e-mail messages to the account's Trash folder.", "d"),
    Btn(ID_MAIL_MARK_UNREAD, "Mark as Unread", kPicMarkUnread, L, "Mark as Unread",
        "Mark the selected e-mail messages as unread."),
    Btn(ID_MAIL_MOVE_TO_FOLDER, "Move to Folder", kPicFolderOpen, L, "Move to Folder",
        "Move the selected e-mail messages to another folder."),
};
// Mail has an Ollama panel of its own because Summarize joins the shared button here.
constexpr Row kMailOllama[] = {
    kAskOllama,
    Btn(ID_MAIL_SUMMARIZE, "Summarize", kPicSummarize, L, "Summarize with Ollama",
        "Use Ollama to summarize the selected e-mail message."),
};
// The search box is the one row in the tables with a width, and BuildElement hands the 220 on to
// the element.
constexpr Row kMailSearch[] = {
    Edit(ID_MAIL_SEARCH, "Search", 220, "Search Mail",
         "Search cached e-mail by text, sender, recipient, date, attachment, flag, or read status.", "f"),
    Btn(ID_MAIL_CLEAR_SEARCH, "Clear Search", kPicClear, L, "Clear Mail Search",
        "Clear the current mail search and show the normal folder contents."),
    Btn(ID_MAIL_SAVE_SEARCH, "Save Search", kPicSave, L, "Save Mail Search",
        "Save the current search criteria for reuse."),
    Btn(ID_MAIL_SAVED_SEARCHES, "Saved Searches", kPicFind, L, "Use a Saved Search",
        "Choose, run, rename, or delete a saved mail search."),
};
constexpr Row kMailNames[] = {
    Btn(ID_MAIL_ADDRESS_BOOK, "Address Book", kPicAddressBook, L, "Mail Address Book",
        "Open the e-mail address book for the available mail accounts.", "ab"),
    Btn(ID_MAIL_CHECK_NAMES, "Check Names", kPicUsers, L, "Check Recipient Names",
        "Validate recipient names and e-mail addresses.", "m"),
};
// The rows before the separator choose which messages are shown and how they are grouped into
// conversations; those after it are the grid commands that kGridViewPanel also holds.
constexpr Row kMailView[] = {
    Btn(ID_MAIL_FILTER_NEW, "New Mail", kPicNewMail, S, "Show New Mail",
        "Show only unread or newly received e-mail messages."),
    Btn(ID_MAIL_FILTER_ALL, "All Mail", kPicAllMail, S, "Show All Mail",
        "Show all messages in the current mail folder."),
    Btn(ID_MAIL_FILTER_FLAGGED, "Flagged", kPicWarning, L, "Show Flagged Mail",
        "Show only e-mail messages marked for follow-up."),
    Btn(ID_MAIL_FILTER_ATTACHMENTS, "Attachments", kPicAttachment, L, "Show Mail with Attachments",
        "Show only e-mail messages that contain attachments."),
    Check(ID_MAIL_CONVERSATIONS, "Conversations", "Conversation View",
          "Group related e-mail messages into conversations."),
    kSeparator,
    Btn(ID_GRID_GROUP_BOX, "Group By Box", kPicGroupBy, S, "Show Group By Box",
        "Show or hide the area used to group mail by one or more columns.", "g"),
    Btn(ID_GRID_FIELD_CHOOSER, "Field Chooser", kPicFieldChooser, S, "Mail Field Chooser",
        "Choose which columns are visible in the mail list.", "c"),
    Check(ID_GRID_COLUMN_AUTO_RESIZE, "Column Auto-Resize", "Automatically Resize Columns",
          "Resize mail-list columns to fit the available width.", "ar"),
};
// The headings divide one flat list into topics, so moving a row past a heading changes the topic
// it appears under. Check boxes may stand among the buttons, as Offline Mode does.
constexpr Row kMailMoreMenu[] = {
    Heading("Message Tools"),
    Btn(ID_MAIL_UNDO_SEND, "Undo Send", kPicRecycler, L, "Undo Send",
        "Cancel the most recently queued message before its send delay expires."),
    Btn(ID_MAIL_CREATE_TASK, "Create Task", kPicDocument, L, "Create Task from E-mail",
        "Create a task linked to the selected e-mail message."),
    Btn(ID_MAIL_CREATE_APPOINTMENT, "Create Appointment", kPicFolder, L, "Create Appointment from E-mail",
        "Create a calendar appointment from the selected e-mail message."),
    Heading("Drafts and Delivery"),
    Btn(ID_MAIL_SAVED_DRAFTS, "Drafts", kPicDraft, L, "Saved Drafts", "Open, continue, or delete saved e-mail drafts."),
    Btn(ID_MAIL_SCHEDULED_MESSAGES, "Scheduled Messages", kPicInfo, L, "Scheduled Messages",
        "View and manage messages scheduled to be sent later."),
    Check(ID_MAIL_OFFLINE_MODE, "Offline Mode", "Offline Mode",
          "Use locally cached mail without contacting mail servers."),
    Heading("Rules"),
    Btn(ID_MAIL_CREATE_RULE, "Create Rule", kPicRename, L, "Create Mail Rule",
        "Create a filtering rule based on the selected e-mail."),
    Btn(ID_MAIL_APPLY_RULES, "Apply Rules", kPicApplication, L, "Apply Mail Rules",
        "Run enabled mail rules against messages in the current folder."),
    Btn(ID_MAIL_EDIT_RULES, "Edit Rules", kPicOptions, L, "Edit Mail Rules",
        "Create, edit, reorder, enable, or delete mail filtering rules."),
    Btn(ID_MAIL_SIMULATE_RULES, "Simulate Rules", kPicHelp, L, "Simulate Mail Rules",
        "Preview which rules and actions would affect the selected messages without changing them."),
    Heading("Security and Maintenance"),
    Btn(ID_MAIL_EXPLAIN_SECURITY, "Message Security", kPicShield, L, "Explain Message Security",
        "Show why the selected message was classified as safe, suspicious, spam, or quarantined."),
    Btn(ID_SECURITY_QUARANTINE, "Quarantine", kPicQuarantine, L, "Quarantine",
        "View quarantined attachments and choose whether to release or permanently delete them."),
    Btn(ID_MAIL_IMAGE_CLEANUP, "Image Cleanup", kPicDelete, L, "Image Cleanup",
        "Remove cached remote e-mail images that are more than 30 days old."),
    Btn(ID_MAIL_CLEANUP, "Mail Cleanup", kPicRecyclerFull, L, "Mail Storage Cleanup",
        "Find duplicate or oversized cached mail and reclaim storage space."),
    Btn(ID_MAIL_STATUS, "Mail Status", kPicMailStatus, L, "Mail Status and Errors",
        "View the latest send, receive, account, and mail-operation status details."),
};
// Id 0 means that the button sends no command of its own; the commands are those of the menu rows.
constexpr Row kMailMore[] = {
    Menu(Kind::MenuButton, 0, "...", kPicInfo, kMailMoreMenu, "More Mail Commands",
         "Open less frequently used mail commands, grouped by topic."),
};
constexpr PanelRows kMailPanels[] = {
    {"Actions", kPicMailNew, kMailActions}, {"Ollama", kPicAssistant, kMailOllama}, {"Search", kPicFind, kMailSearch},
    {"Names", kPicAddressBook, kMailNames}, {"View", kPicGroupBy, kMailView},       {"More", kPicAssistant, kMailMore},
};

// Calendar.
constexpr Row kCalendarClipboard[] = {
    Btn(ID_EDIT_PASTE, "Paste", kPicPaste, L, "Paste Appointments",
        "Paste the appointments you cut or copied into the calendar.", "v"),
    Btn(ID_EDIT_CUT, "Cut", kPicCut, S, "Cut Appointments", "Cut the selected appointments, to paste them elsewhere.",
        "x"),
    Btn(ID_EDIT_COPY, "Copy", kPicCopy, S, "Copy Appointments",
        "Copy the selected appointments, to paste them elsewhere.", "c"),
};
// The first entry has an id of its own, ID_CALENDAR_NEW_APPOINTMENT_ITEM, different from that of
// the split button which opens this menu. Code that handles or greys New Appointment has to
// consider both ids.
constexpr Row kCalendarNewMenu[] = {
    Entry(ID_CALENDAR_NEW_APPOINTMENT_ITEM, "New &Appointment", kPicAppointmentNew),
    Entry(ID_CALENDAR_NEW_EVENT, "New All Day &Event"),
    kSeparator,
    Entry(ID_CALENDAR_NEW_RECURRING_APPOINTMENT, "New Recurring A&ppointment", kPicSync),
    Entry(ID_CALENDAR_NEW_RECURRING_EVENT, "New Recurring E&vent"),
};
// Written with Btn where a row has a description and with Entry where the label is enough.
constexpr Row kCalendarGoToMenu[] = {
    Btn(ID_CALENDAR_GOTO_THIS_DAY, "Go to This &Day", kNoPic, Size::None, nullptr,
        "Show the selected day on its own. Available in the Week and Month layouts."),
    Btn(ID_CALENDAR_GOTO_TODAY, "T&oday", kPicCalendar, Size::Small, nullptr, "Show today. Grey while today is shown."),
    Entry(ID_CALENDAR_GOTO_DATE, "Go &to Date..."),
};
// New is a split button, so it carries both a command and a menu. Go To is a plain menu button
// with id 0. The two Sync buttons share a picture and are told apart by label and id.
constexpr Row kCalendarActions[] = {
    Menu(Kind::SplitButton, ID_CALENDAR_NEW_APPOINTMENT, "New", kPicAppointmentNew, kCalendarNewMenu, nullptr, nullptr,
         "n"),
    Btn(ID_CALENDAR_OPEN, "Open", kPicOpen, L, "Open Appointment", "Open the selected appointment.", "o"),
    Btn(ID_CALENDAR_DELETE, "Delete", kPicDelete, L, "Delete Appointment", "Delete the selected appointments.", "d"),
    Btn(ID_CALENDAR_SYNC_GOOGLE, "Sync Google", kPicSync, L, "Sync Google Calendar",
        "Exchange appointments with your Google calendar. Available once the calendar is connected in Google "
        "Settings."),
    Btn(ID_CALENDAR_GOOGLE_SETTINGS, "Google Settings...", kPicOptions, L, "Google Settings",
        "Connect the calendar to your Google account: OAuth client, consent, calendar and default reminder."),
    Btn(ID_CALENDAR_SYNC_MICROSOFT, "Sync Microsoft", kPicSync, L, "Sync Microsoft Calendar",
        "Exchange appointments with the calendars of your Microsoft mail accounts. Available once a Microsoft mail "
        "account has completed Microsoft Sign-in."),
    Menu(Kind::MenuButton, 0, "Go To", kPicGoTo, kCalendarGoToMenu, nullptr, nullptr, "g"),
};
// The key tips start with m and differ in the second letter. Week takes e because w belongs to
// Work Week. List has no key tip in its row.
constexpr Row kCalendarMode[] = {
    Btn(ID_CALENDAR_VIEW_DAY, "Day", kPicDay, L, nullptr, nullptr, "md"),
    Btn(ID_CALENDAR_VIEW_WORK_WEEK, "Work Week", kPicWorkWeek, L, nullptr, nullptr, "mw"),
    Btn(ID_CALENDAR_VIEW_WEEK, "Week", kPicWeek, L, nullptr, nullptr, "me"),
    Btn(ID_CALENDAR_VIEW_MONTH, "Month", kPicMonth, L, nullptr, nullptr, "mm"),
    Btn(ID_CALENDAR_VIEW_SCHEDULE, "Schedule", kPicSchedule, L, nullptr, nullptr, "ms"),
    Btn(ID_CALENDAR_VIEW_LIST, "List", kPicSchedule, L),
};
// The marked characters must differ within the menu. 60 marks its 0 because 6 is needed for 6
// Minutes, and 10 marks the M because 1 already belongs to 15.
constexpr Row kTimeScaleMenu[] = {
    Entry(ID_CALENDAR_TIME_SCALE_60, "6&0 Minutes"), Entry(ID_CALENDAR_TIME_SCALE_30, "&30 Minutes"),
    Entry(ID_CALENDAR_TIME_SCALE_20, "&20 Minutes"), Entry(ID_CALENDAR_TIME_SCALE_15, "&15 Minutes"),
    Entry(ID_CALENDAR_TIME_SCALE_10, "10 &Minutes"), Entry(ID_CALENDAR_TIME_SCALE_6, "&6 Minutes"),
    Entry(ID_CALENDAR_TIME_SCALE_5, "&5 Minutes"),
};
// Apart from Time Scale's t, the key tips here start with s, so the second letter has to be unique
// among them. The colour button is written out as a full Row because no helper makes that kind;
// its palette and current colour are added in BuildElement.
constexpr Row kCalendarView[] = {
    Menu(Kind::MenuButton, ID_CALENDAR_TIME_SCALE, "Time Scale", kPicTimeScale, kTimeScaleMenu, "Time Scale",
         "How long each row of the time grid is. Available in the Day, Work Week and Schedule layouts.", "t"),
    Check(ID_CALENDAR_DRAW_TIME_AS_ICONS, "Draw time as icons", "Draw Time as Icons",
          "Show the times of appointments as clock faces. Available in the Week and Month layouts.", "si"),
    Check(ID_CALENDAR_SHOW_END_TIME, "Show end time", "Show End Time",
          "Show when each appointment ends beside its start. Available in the Week and Month layouts.", "sf"),
    Check(ID_CALENDAR_COMPRESS_WEEKEND, "Compress weekend", "Compress Weekend",
          "Show Saturday and Sunday in one column. Available in the Month layout.", "sc"),
    kSeparator,
    Row{Kind::ColorButton, ID_CALENDAR_COLOR, "Background", kPicColor, Size::AlwaysLarge, nullptr, nullptr, "sb",
        nullptr, 0, 0},
    Btn(ID_CALENDAR_APPOINTMENT_GRADIENT, "", DrawnGlyph("\u25E9"), S, "Appointment Gradient", nullptr, "sg"),
    Btn(ID_CALENDAR_ROUNDED_CORNERS, "", DrawnGlyph("\u25A2"), S, "Appointment Rounded Corners", nullptr, "sr"),
    Btn(ID_CALENDAR_VIEW_DURATION, "", DrawnGlyph("\u2195"), S, "View Duration",
        "Show a bar beside each appointment for how long it lasts. Available in the Day and Work Week layouts.", "sd"),
};
constexpr PanelRows kCalendarPanels[] = {
    {"Clipboard", kPicPaste, kCalendarClipboard}, {"Actions", kPicAppointmentNew, kCalendarActions},
    {"Mode", kPicCalendar, kCalendarMode},        {"View", kPicTimeScale, kCalendarView},
    {"Ollama", kPicAssistant, kOllamaPanel},
};

// Tasks.
constexpr Row kTasksActions[] = {
    Btn(ID_TASKS_NEW, "New", kPicTaskNew, L, nullptr,
        "Start a new task, or a to-do item while the list shows to-do items.", "n"),
    Btn(ID_TASKS_OPEN, "Open", kPicTaskOpen, L, nullptr, "Open the task selected in the list.", "o"),
    Btn(ID_TASKS_DELETE, "Delete", kPicDelete, L, nullptr, "Delete the task selected in the list.", "d"),
};
// Adds no state of its own: the button is an ordinary command and knows nothing of the selected
// task.
constexpr Row kTasksManage[] = {Btn(ID_TASKS_MARK_COMPLETE, "Mark Complete", kPicTaskDone, L, nullptr,
                                    "Open the task and set its status to Completed.", "m")};
constexpr PanelRows kTasksPanels[] = {
    {"Actions", kPicTaskNew, kTasksActions},
    {"Manage", kPicTaskDone, kTasksManage},
    {"View", kPicGroupBy, kGridViewPanel},
    {"Ollama", kPicAssistant, kOllamaPanel},
};

// Password Keeper. Three buttons hold a place and do nothing; their tips say so.
constexpr const char* kNoWorkHere = "Not available in this version of Tavmora Organizer.";
constexpr Row kPasswordActions[] = {
    Btn(ID_PASSWORD_ADD, "Add Password", kPicPassword, L, nullptr, nullptr, "oa"),
    Btn(ID_PASSWORD_ADD_FOLDER, "Add Folder", kPicFolderNew, L),
    Btn(ID_PASSWORD_EDIT, "Edit", kPicPasswordEdit, L, nullptr, "Edit the entry selected in the list.", "lb"),
    Btn(ID_PASSWORD_DELETE, "Delete", kPicDelete, L, nullptr, "Delete the entry selected in the list."),
};
// Security Checkup shares the id ID_TASKS_PLACEHOLDER with All Passwords and Favorites. The id
// cannot tell the three apart, so one that is given work needs an id of its own first.
constexpr Row kPasswordSecurity[] = {
    Btn(ID_PASSWORD_GENERATE, "Generate Password", kPicGenerate, L, nullptr, nullptr, "ao"),
    Btn(ID_TASKS_PLACEHOLDER, "Security Checkup", kPicCheckup, S, nullptr, kNoWorkHere),
};
constexpr Row kPasswordView[] = {
    Btn(ID_TASKS_PLACEHOLDER, "All Passwords", kPicAllPasswords, S, nullptr, kNoWorkHere),
    Btn(ID_TASKS_PLACEHOLDER, "Favorites", kPicFavorites, S, nullptr, kNoWorkHere),
};
constexpr PanelRows kPasswordPanels[] = {
    {"Actions", kPicPassword, kPasswordActions},
    {"Security", kPicShield, kPasswordSecurity},
    {"Ollama", kPicAssistant, kOllamaPanel},
    {"View", kPicAllPasswords, kPasswordView},
};

// Address Book.
constexpr Row kAddressBookContacts[] = {
    Btn(ID_ADDRESSBOOK_NEW_CONTACT, "New Contact", kPicContactNew, L, "New Contact",
        "Create a new contact in the address book."),
};
constexpr PanelRows kAddressBookPanels[] = {
    {"Contacts", kPicContactNew, kAddressBookContacts},
    {"View", kPicGroupBy, kGridViewPanel},
};

// System. The scanners' descriptions come later, from the window's jobs.
constexpr Row kSystemSettings[] = {kOptions};
// Backup and Restore also stand in kApplicationMenu under the same ids with their own
// descriptions, so a change to either command touches both tables.
constexpr Row kSystemDatabases[] = {
    Btn(ID_DATABASE_BACKUP, "Database Backup", kPicBackup, L, "Database Backup",
        "Create a backup of your Tavmora Organizer databases."),
    Btn(ID_DATABASE_RESTORE, "Database Restore", kPicRestore, L, "Database Restore",
        "Restore Tavmora Organizer databases from a previous backup."),
    Btn(ID_DATABASE_CHECK, "Check Databases", kPicCheckDb, L, "Check Databases",
        "Check every Tavmora database for integrity problems."),
    Btn(ID_DATABASE_REPAIR, "Repair and Optimize", kPicRepairDb, L, "Repair and Optimize Databases",
        "Repair indexes, reclaim unused space, and optimize every Tavmora database."),
};
// The first two rows leave their description null; ClamAvUpdateDescription and
// YaraUpdateDescription below make those texts.
constexpr Row kSystemSecuritySoftware[] = {
    Btn(ID_SECURITY_UPDATE_CLAMAV, "Update ClamAV Database", kPicClamAv, L, "Update ClamAV Databases"),
    Btn(ID_SECURITY_CHECK_YARA, "Check YARA Updates", kPicYara, L, "Check YARA Updates"),
    Btn(ID_HELP_SUPPORTING_SOFTWARE, "Supporting Software", kPicSupporting, L, "Supporting Software",
        "View software and components that support Tavmora Organizer."),
    Btn(ID_SYSTEM_SECURITY_DASHBOARD, "Security Dashboard", kPicDashboard, L, "Security Dashboard",
        "Show scanner availability, versions, and definition health."),
};
// Account Health is the one row whose picture comes from CreateAccountHealthIcon; the others go
// through the icon theme.
constexpr Row kSystemActivity[] = {
    Btn(ID_SYSTEM_ACTIVITY_CENTER, "Activity Center", kPicActivity, L, "Activity Center",
        "Show recent Tavmora background operations, results, and failures."),
    Btn(ID_SYSTEM_TASK_MANAGER, "Task Manager", kPicTaskManager, L, "Background Task Manager",
        "Show live and completed background work, pause checks, cancel mail work, or retry."),
    Btn(ID_SYSTEM_CLEAR_COMPLETED, "Clear Completed", kPicClearCompleted, L, "Clear Completed Activity",
        "Clear completed activity history while preserving a new journal marker."),
    Btn(ID_SYSTEM_NOTIFICATION_CENTER, "Notification Center", kPicNotifications, L, "Notification Center",
        "Show recent new-mail, security, update, backup, and failure notifications."),
    Btn(ID_MAIL_ACCOUNT_HEALTH, "Account Health", kPicAccountHealth, L, "Account Health Dashboard",
        "Show the latest send, receive, progress, and error state for every account."),
};
constexpr PanelRows kSystemPanels[] = {
    {"Settings", kPicOptions, kSystemSettings},
    {"Databases", kPicBackup, kSystemDatabases},
    {"Security Software", kPicShield, kSystemSecuritySoftware},
    {"Activity", kPicActivity, kSystemActivity},
};

// The categories: the six view modes in their order, then System.
constexpr CategoryRows kCategories[] = {
    {"Home", "h", kHomePanels},
    {"Mail", "m", kMailPanels},
    {"Calendar", "c", kCalendarPanels},
    {"Tasks", "t", kTasksPanels},
    {"Password Keeper", "p", kPasswordPanels},
    {"Address Book", "a", kAddressBookPanels},
    {"System", "y", kSystemPanels},
};

// BuildMainRibbon reads just the id, label and picture of these rows and does not pass them
// through BuildElement. A tip, key tip or menu added here would have no effect.
constexpr Row kQuickAccess[] = {
    Btn(ID_FILE_PRINT_PREVIEW, "Print Preview", kPicPrintPreview, S),
    Btn(ID_FILE_PRINT_DIRECT, "Quick Print", kPicQuickPrint, S),
};

// The Style menu at the right end of the tab row.
constexpr Row kLooksMenu[] = {
    Entry(ID_VIEW_APPLOOK_OFFICE_2007_BLUE, "Office 2007 (&blue)", kNoPic, "b"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2007_BLACK, "Office 2007 (b&lack)", kNoPic, "l"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2007_SILVER, "Office 2007 (&silver)", kNoPic, "s"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2007_AQUA, "Office 2007 (&aqua)", kNoPic, "a"),
    kSeparator,
    Entry(ID_VIEW_APPLOOK_WINDOWS_SCENIC, "&Windows Scenic", kNoPic, "w"),
    kSeparator,
    Entry(ID_VIEW_APPLOOK_OFFICE_2010_BLUE, "Office 2010 (blue)", kNoPic, "1b"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2010_BLACK, "Office 2010 (black)", kNoPic, "1l"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2010_SILVER, "Office 2010 (silver)", kNoPic, "1s"),
    kSeparator,
    Entry(ID_VIEW_APPLOOK_OFFICE_2013_WHITE, "Office 2013 (white)", kNoPic, "3w"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2013_LIGHT_GRAY, "Office 2013 (light gray)", kNoPic, "3l"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2013_DARK_GRAY, "Office 2013 (dark gray)", kNoPic, "3d"),
    kSeparator,
    Entry(ID_VIEW_APPLOOK_OFFICE_2016_COLORFUL, "Office 2016 (colorful)", kNoPic, "6c"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2016_DARK_GRAY, "Office 2016 (dark gray)", kNoPic, "6d"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2016_WHITE, "Office 2016 (white)", kNoPic, "6w"),
    Entry(ID_VIEW_APPLOOK_OFFICE_2016_BLACK, "Office 2016 (black)", kNoPic, "6b"),
};
// Style has no picture, so Menu() gives it Size::None and it shows as text. The looks in its menu
// need no tips in their rows, since BuildElement fills these in from the look table.
constexpr Row kTabRow[] = {
    Menu(Kind::MenuButton, ID_VIEW_STYLE, "Style", kNoPic, kLooksMenu, "Modify Visual Style",
         "Choose one of the following looks:\r\nBlue, Black, Silver or Aqua", "s"),
};

// --- The builder -------------------------------------------------------------

QString Text(const char* text)
{
    // Null stands for a text that was left out, and the check lets table rows omit texts freely.
    return text ? QString::fromUtf8(text) : QString();
}

// Turns one row and the rows of its menu into a tree of elements that the caller owns. The texts
// are copied into QStrings, so the finished element does not point back into the tables. The work
// goes from general to special: kind, texts, images and key tips, then the colour palette, then
// the menu.
std::unique_ptr<RibbonElement> BuildElement(const Row& row, const MainRibbonInputs& inputs)
{
    auto element = std::make_unique<RibbonElement>();
    // A kind without a case here would keep whatever kind a new element starts with, so a new Kind
    // value needs its own case.
    switch (row.kind) {
    case Kind::Button:
        element->kind = RibbonElementKind::Button;
        break;
    case Kind::CheckBox:
        element->kind = RibbonElementKind::CheckBox;
        break;
    case Kind::EditBox:
        element->kind = RibbonElementKind::EditBox;
        break;
    case Kind::MenuButton:
        element->kind = RibbonElementKind::MenuButton;
        break;
    case Kind::SplitButton:
        element->kind = RibbonElementKind::SplitButton;
        break;
    case Kind::ColorButton:
        element->kind = RibbonElementKind::ColorButton;
        break;
    case Kind::Heading:
        element->kind = RibbonElementKind::Label;
        break;
    case Kind::Separator:
        element->kind = RibbonElementKind::Separator;
        break;
    }
    element->id = row.id;
    element->label = Text(row.label);
    element->tooltip = Text(row.tip);
    element->description = Text(row.description);
    // Has to follow the texts from the row, because it overwrites them. A look named X gets the
    // title "X Look" and the description "Activate X application look", so the tips follow the
    // look table even when the label in the menu is worded differently.
    if (const ApplicationLook* look = FindLookByCommand(row.id)) {
        // The look commands' own texts: what they do and the look's name.
        const QString name = QString::fromLatin1(look->name);
        element->tooltip = name + QStringLiteral(" Look");
        element->description = QStringLiteral("Activate %1 application look").arg(name);
    }
    element->width = row.width;
    // Small leaves the large image empty. Large and AlwaysLarge put the same icon in both places.
    if (row.size != Size::None) {
        const QIcon icon = Icon(row.pic);
        element->smallImage = icon;
        if (row.size != Size::Small)
            element->largeImage = icon;
    }
    // This flag is the one thing that sets AlwaysLarge apart from Large.
    element->alwaysLarge = row.size == Size::AlwaysLarge;
    const QString keys = Text(row.keyTip);
    // For "p&w" the ampersand is at 1, giving the key tip "p" and the menu key tip "w". For "ar"
    // there is none, so the whole text is the key tip and the menu part stays empty.
    const qsizetype amp = keys.indexOf(QLatin1Char('&'));
    element->keyTip = amp < 0 ? keys : keys.left(amp);
    element->menuKeyTip = amp < 0 ? QString() : keys.mid(amp + 1);
    if (row.kind == Kind::ColorButton) {
        element->automaticLabel = QStringLiteral("Default");
        // White matches CalendarBackgroundColorRef, which treats a picked white as the default
        // background.
        element->automaticColor = QColor(Qt::white);
        // The twelve calendar colours fill two rows of six.
        element->columns = 6;
        element->paletteName = QStringLiteral("Calendar Colors");
        for (std::uint32_t ref : CalendarColorRefs())
            element->colors.push_back(ColorFromColorRef(ref));
        // 0xFF000000 is what CalendarBackgroundColorRef returns for the default background. It
        // must not be converted: ColorFromColorRef ignores the top byte and would make it black.
        // The element's colour is left unset instead.
        if (inputs.calendarBackColor != 0xFF000000)
            element->color = ColorFromColorRef(inputs.calendarBackColor);
    }
    // A row without a menu gives an empty span, so the recursion ends there. Menu rows get the
    // same treatment as top-level ones, including the texts of the look commands.
    for (const Row& item : std::span<const Row>(row.items, row.itemCount))
        element->AddItem(BuildElement(item, inputs));
    return element;
}

// Appends to the list and does not clear it, keeping the order of the rows. The lists of the
// application menu and the elements of a panel are both filled this way.
void BuildList(std::span<const Row> rows, std::vector<std::unique_ptr<RibbonElement>>& into,
               const MainRibbonInputs& inputs)
{
    for (const Row& row : rows)
        into.push_back(BuildElement(row, inputs));
}

// Sets the round of texts for the application button first, then fills the three lists of its
// menu. Since BuildList appends, the lists are expected to be empty when this starts.
void BuildApplicationMenu(CRibbonBar& ribbon, const MainRibbonInputs& inputs)
{
    RibbonApplicationButton button;
    button.id = ID_APP_MAIN_BUTTON;
    button.text = QStringLiteral("Tavmora");
    button.tooltip = QStringLiteral("Tavmora Organizer");
    button.description = QStringLiteral(
        "Open Tavmora system features, options, database backup and restore, printing, and application information.");
    button.keyTip = QStringLiteral("f");
    button.image = ProgramIcon();
    ribbon.SetApplicationButton(button);

    // Taken by reference, so the rows go into the ribbon's own menu; a copy would be filled and
    // then lost.
    RibbonApplicationMenu& menu = ribbon.ApplicationMenu();
    BuildList(kApplicationMenu, menu.items, inputs);
    BuildList(kApplicationMenuBottom, menu.bottomItems, inputs);
    menu.rightGroupLabel = QStringLiteral("Shortcuts");
    menu.rightGroupWidth = 300;
    BuildList(kApplicationMenuShortcuts, menu.rightGroup, inputs);
}

} // namespace

// The values have red in the low byte, 0xBBGGRR: the first, 0x8BBF9C, is red 0x9C, green 0xBF and
// blue 0x8B. The array is a function static, so the returned reference stays valid after the call.
const std::array<std::uint32_t, 12>& CalendarColorRefs()
{
    static const std::array<std::uint32_t, 12> colors = {0x8BBF9C, 0xAA95D1, 0xBEB6B0, 0xC0BF8C, 0xD78C8C, 0x9DC18D,
                                                         0x9696D3, 0x89BABA, 0xD899AE, 0x8DB0C3, 0xC8B690, 0x86DFFF};
    return colors;
}

// Reads red from the low byte, then green, then blue: 0x86DFFF becomes red 255, green 223, blue
// 134. The top byte is ignored, so callers must sort out 0xFF000000 before they come here.
QColor ColorFromColorRef(std::uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

// The reverse of ColorFromColorRef: red 255, green 223, blue 134 gives 0x86DFFF. Alpha is dropped
// and the top byte is always 0, so no real colour can collide with the default value 0xFF000000.
std::uint32_t ColorRefFromColor(const QColor& color)
{
    return static_cast<std::uint32_t>(color.red()) | (static_cast<std::uint32_t>(color.green()) << 8)
           | (static_cast<std::uint32_t>(color.blue()) << 16);
}

// Gives the value that BuildElement later reads from inputs.calendarBackColor, with one number
// standing for the default background however it was chosen.
std::uint32_t CalendarBackgroundColorRef(const QColor& pick)
{
    // Has to come before the conversion, because an invalid QColor reads as red, green and blue 0
    // and would be taken for a picked black.
    if (!pick.isValid())
        return 0xFF000000;
    const std::uint32_t ref = ColorRefFromColor(pick);
    // Picking pure white counts as choosing the default. Pure red gives 0x0000FF and passes
    // through unchanged.
    return ref == 0xFFFFFF ? 0xFF000000 : ref;
}

QString ClamAvUpdateDescription(bool definitionsPresent, double ageHours)
{
    // The age is not looked at when there are no definitions, so the caller may pass anything for
    // it then.
    if (!definitionsPresent)
        return QStringLiteral("Virus definitions are not installed. Click to download the latest ClamAV databases.");
    // The limit is tested on the exact age and the text is rounded afterwards: 47.6 reads "48
    // hours old", while 48 itself reads "2 days old" and 70 reads "3 days old".
    if (ageHours < 48)
        return QStringLiteral("Virus definitions are %1 hours old. Click to check for ClamAV updates.")
            .arg(ageHours, 0, 'f', 0);
    return QStringLiteral("Virus definitions are %1 days old. Click to update the ClamAV databases.")
        .arg(ageHours / 24.0, 0, 'f', 0);
}

// The version goes into the text as it was passed in; nothing is parsed or compared here.
QString YaraUpdateDescription(const QString& yaraVersion)
{
    return QStringLiteral("Installed YARA version: %1. Check for YARA engine and phishing/malware rule updates.")
        .arg(yaraVersion);
}

// Meant to run once on a new ribbon, since it adds to what is there and clears nothing. The result
// holds the plain pointers that AddCategory returned, so the caller can reach a tab by view mode
// or the System tab directly.
MainRibbonCategories BuildMainRibbon(CRibbonBar& ribbon, const MainRibbonInputs& inputs)
{
    MainRibbonCategories out;
    BuildApplicationMenu(ribbon, inputs);
    for (std::size_t c = 0; c < std::size(kCategories); ++c) {
        const CategoryRows& category = kCategories[c];
        RibbonCategory* added = ribbon.AddCategory(Text(category.name), Text(category.keyTip));
        // Categories are assigned by position: Home at index 0 goes to modes[0] and Address Book
        // at index 5 to modes[5], and what follows the modes goes to system. The order of
        // kCategories must therefore match the view modes, and a category added after System would
        // replace it in out.system.
        if (c < out.modes.size())
            out.modes[c] = added;
        else
            out.system = added;
        for (const PanelRows& panel : category.panels) {
            // The icon is converted for the panel itself; the rows then go straight into the
            // panel's own element list.
            RibbonPanel* panelAdded = added->AddPanel(Text(panel.name), Icon(panel.icon));
            BuildList(panel.rows, panelAdded->elements, inputs);
        }
    }
    // Goes past BuildElement, as the quick access bar takes an id, a text and an icon instead of
    // an element.
    for (const Row& row : kQuickAccess)
        ribbon.AddQuickAccessCommand(row.id, Text(row.label), Icon(row.pic));
    for (const Row& row : kTabRow) {
        std::unique_ptr<RibbonElement> element = BuildElement(row, inputs);
        // Set before the element is moved into the ribbon, because the local pointer is empty
        // afterwards.
        element->rightAlignedMenu = true;
        ribbon.AddTabElement(std::move(element));
    }
    // Titles and descriptions have separate switches, so the inputs can ask for tips that show the
    // title alone. Key tips have a switch of their own.
    ribbon.SetToolTipsEnabled(inputs.showToolTips, inputs.showToolTipDescription);
    ribbon.SetKeyTipsEnabled(inputs.showKeyTips);
    // The last call on the ribbon, after the categories, commands, Style menu and tip settings are
    // all in place.
    ribbon.Realize();
    return out;
}

// Adds the message and refresh panes, then the zoom text and its slider. The slider is returned
// because nothing is connected here: moving it does not yet change the "100%" text, and that link
// is left to the caller.
QSlider* BuildMainStatusBar(CRibbonStatusBar& statusBar)
{
    statusBar.AddPane(ID_STATUS_MESSAGE_PANE, QStringLiteral("Ready"), false, QIcon(), QStringLiteral("Mail status"),
                      QStringLiteral("Loading 0000 of 0000 messages"));
    // Uses the same glyph and colour as kPicUpdate and kPicSync, but asks the icon theme for a
    // different name.
    statusBar.AddPane(ID_STATUS_REFRESH, QStringLiteral("Refresh"), true,
                      ThemeIcon("view-refresh", QStringLiteral("\u21BB"), QColor(0x27, 0xAE, 0x60)),
                      QStringLiteral("Refresh"));
    statusBar.AddExtendedPane(ID_STATUS_ZOOM, QStringLiteral("100%"), true, QStringLiteral("Zoom"),
                              QStringLiteral("1000%"));
    return statusBar.AddExtendedSlider(ID_STATUS_ZOOM_SLIDER, 100, 0, 16, 8, QStringLiteral("Zoom Slider"));
}

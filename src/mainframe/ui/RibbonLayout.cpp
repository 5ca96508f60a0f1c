#include "mainframe/ui/RibbonLayout.h"

#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/RibbonImages.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"

#include <QtWidgets/QSlider>

namespace {

// A picture: the icon theme's name, and the glyph and colour of the tile
// drawn when the theme has no such icon.
struct Pic
{
    const char* theme;
    const char* glyph;
    std::uint32_t color;
};

constexpr Pic kNoPic{nullptr, nullptr, 0};

QIcon Icon(const Pic& pic)
{
    if (!pic.theme)
        return QIcon();
    return ThemeIcon(pic.theme, QString::fromUtf8(pic.glyph), QColor(QRgb(pic.color)));
}

// s and l say whether the element has a small and a large picture.
std::unique_ptr<RibbonElement> Button(int id, const QString& label, const Pic& pic, bool s, bool l,
                                      const QString& tooltip = {}, const QString& description = {})
{
    const QIcon icon = Icon(pic);
    return MakeRibbonButton(id, label, s ? icon : QIcon(), l ? icon : QIcon(), tooltip, description);
}

// Buttons with both pictures (stock icons and PNG pictures).
std::unique_ptr<RibbonElement> Picture(int id, const QString& label, const Pic& pic, const QString& tooltip,
                                       const QString& description)
{
    return Button(id, label, pic, true, true, tooltip, description);
}

std::unique_ptr<RibbonElement> Item(int id, const QString& label, const Pic& pic = kNoPic)
{
    return Button(id, label, pic, pic.theme != nullptr, false);
}

// Pictures by meaning.
constexpr Pic kPicMailNew{"mail-message-new", "\u2709", 0x2B579A};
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
constexpr Pic kPicSave{"drive-harddisk", "\u25A4", 0x5D6D7E};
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
constexpr Pic kPicBackup{"document-save", "\u21A7", 0x2B579A};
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

QIcon PanelIcon(const Pic& pic)
{
    return Icon(pic);
}

void AddAskOllama(RibbonPanel* panel)
{
    panel->Add(Button(ID_ASSISTANT_ASK_OLLAMA, QStringLiteral("Ask Ollama"), kPicAssistant, true, true,
                      QStringLiteral("Ask Ollama"),
                      QStringLiteral("Ask Ollama questions about your Tavmora data and current organizer context.")));
}

void AddGridView(RibbonPanel* panel)
{
    panel->Add(Button(ID_GRID_GROUP_BOX, QStringLiteral("Group By Box"), kPicGroupBy, true, false));
    panel->Add(Button(ID_GRID_FIELD_CHOOSER, QStringLiteral("Field Chooser"), kPicFieldChooser, true, false));
    panel->Add(MakeRibbonCheckBox(ID_GRID_COLUMN_AUTO_RESIZE, QStringLiteral("Column Auto-Resize")));
}

void AddApplicationMenu(CRibbonBar& ribbon)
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

    RibbonApplicationMenu& menu = ribbon.ApplicationMenu();
    auto add = [&](std::unique_ptr<RibbonElement> element) {
        menu.items.push_back(std::move(element));
        return menu.items.back().get();
    };
    add(Button(ID_FILE_NEW, QStringLiteral("&New"), kPicNew, true, true));
    add(Button(ID_FILE_OPEN, QStringLiteral("&Open"), kPicOpen, true, true));
    add(Button(ID_APP_OPTIONS, QStringLiteral("Opt&ions..."), kPicOptions, true, true));
    add(Button(ID_DATABASE_BACKUP, QStringLiteral("Database Backup"), kPicBackup, true, true));
    add(Button(ID_DATABASE_RESTORE, QStringLiteral("Database Restore"), kPicRestore, true, true));
    add(Button(ID_FILE_SAVE, QStringLiteral("&Save"), kPicSave, true, true));
    add(Button(ID_FILE_SAVE_AS, QStringLiteral("Save &As..."), kPicSaveAs, true, true));
    add(MakeRibbonSeparator());

    RibbonElement* print = add(Button(ID_FILE_PRINT, QStringLiteral("&Print"), kPicPrint, true, true));
    print->AddItem(MakeRibbonLabel(QStringLiteral("Preview and print the document")));
    print->AddItem(Button(ID_FILE_PRINT, QStringLiteral("&Print"), kPicPrint, true, true, QString(),
                          QStringLiteral("Select a printer, number of copies, and other printing options before printing.")));
    print->AddItem(Button(ID_FILE_PRINT_DIRECT, QStringLiteral("&Quick Print"), kPicQuickPrint, true, true, QString(),
                          QStringLiteral("Send the document directly to the default printer without making changes.")));
    print->AddItem(Button(ID_FILE_PRINT_PREVIEW, QStringLiteral("Print Pre&view"), kPicPrintPreview, true, true,
                          QString(), QStringLiteral("Preview and make changes to pages before printing.")));

    RibbonElement* prepare = add(Button(ID_FILE_PREPARE, QStringLiteral("Pr&epare"), kPicPrepare, true, true));
    prepare->AddItem(Item(ID_PREPARE_PROPERTIES, QStringLiteral("&Properties")));
    prepare->AddItem(Item(ID_PREPARE_INSPECT, QStringLiteral("&Inspect Document")));
    prepare->AddItem(Item(ID_PREPARE_ENCRYPT, QStringLiteral("&Encrypt Document")));
    prepare->AddItem(Item(ID_PREPARE_ADD_SIGNATURE, QStringLiteral("Add a Digital &Signature")));
    prepare->AddItem(Item(ID_PREPARE_MARK_FINAL, QStringLiteral("Mark as &Final")));
    prepare->AddItem(Item(ID_PREPARE_COMPATIBILITY, QStringLiteral("Run &Compatibility Checker")));

    RibbonElement* send = add(Button(ID_FILE_SEND, QStringLiteral("Sen&d"), kPicSend, true, true));
    send->AddItem(Item(ID_APP_SEND_EMAIL, QStringLiteral("&E-mail"), kPicMailNew));

    RibbonElement* publish = add(Button(ID_FILE_PUBLISH, QStringLiteral("P&ublish"), kPicPublish, true, true));
    publish->AddItem(Item(ID_PUBLISH_BLOG, QStringLiteral("&Blog")));
    publish->AddItem(Item(ID_PUBLISH_DOCUMENT_SERVER, QStringLiteral("&Document Management Server")));
    publish->AddItem(Item(ID_PUBLISH_WORKSPACE, QStringLiteral("&Create Document Workspace")));

    add(MakeRibbonSeparator());
    add(Button(ID_FILE_CLOSE, QStringLiteral("&Close"), kPicClose, true, true));
    menu.bottomItems.push_back(Button(ID_APP_EXIT, QStringLiteral("E&xit"), kPicExit, true, false));

    menu.rightGroupLabel = QStringLiteral("Shortcuts");
    menu.rightGroupWidth = 300;
    const std::pair<int, const char*> shortcuts[] = {
        {ID_VIEW_HOME, "&Home"}, {ID_VIEW_MAIL, "&Mail"}, {ID_VIEW_CALENDAR, "&Calendar"},
        {ID_VIEW_TASKS, "&Tasks"}, {ID_VIEW_PASSWORD_KEEPER, "&Password Keeper"},
        {ID_VIEW_ADDRESS_BOOK, "&Address Book"},
    };
    const Pic pics[] = {kPicHome, kPicMail, kPicCalendar, kPicTasks, kPicKeeper, kPicAddressBook};
    for (std::size_t i = 0; i < std::size(shortcuts); ++i)
        menu.rightGroup.push_back(
            Button(shortcuts[i].first, QString::fromLatin1(shortcuts[i].second), pics[i], true, false));
}

void AddHomeCategory(CRibbonBar& ribbon, MainRibbonCategories& out)
{
    RibbonCategory* home = ribbon.AddCategory(QStringLiteral("Home"), QStringLiteral("h"));
    out.modes[0] = home;
    RibbonPanel* actions = home->AddPanel(QStringLiteral("Actions"), PanelIcon(kPicMail));
    actions->Add(Button(ID_HOME_EMAIL, QStringLiteral("E-mail"), kPicMail, true, true, QStringLiteral("E-mail"),
                        QStringLiteral("Open the Mail section to read, compose, and manage e-mail.")));
    actions->Add(Button(ID_APP_OPTIONS, QStringLiteral("Options"), kPicOptions, true, true,
                        QStringLiteral("Tavmora Options"),
                        QStringLiteral("Open Tavmora Organizer settings and system options.")));
    actions->AddSeparator();
    actions->Add(Button(ID_HELP_CHECK_VERSION, QStringLiteral("Check Version Update"), kPicUpdate, true, true,
                        QStringLiteral("Check for Updates"),
                        QStringLiteral("Check whether a newer version of Tavmora Organizer is available.")));
    actions->Add(Button(ID_HELP_FORUM, QStringLiteral("Forum"), kPicForum, true, true, QStringLiteral("Tavmora Forum"),
                        QStringLiteral("Open the Tavmora support forum in your web browser.")));
    actions->Add(MakeRibbonButton(ID_HELP_ABOUT, QStringLiteral("About Tavmora Organizer"), ProgramIcon(), ProgramIcon(),
                                  QStringLiteral("About Tavmora Organizer"),
                                  QStringLiteral("Show Tavmora Organizer version and application information.")));
    AddAskOllama(home->AddPanel(QStringLiteral("Ollama"), PanelIcon(kPicAssistant)));
}

void AddMailCategory(CRibbonBar& ribbon, MainRibbonCategories& out)
{
    RibbonCategory* mail = ribbon.AddCategory(QStringLiteral("Mail"), QStringLiteral("m"));
    out.modes[1] = mail;
    RibbonPanel* actions = mail->AddPanel(QStringLiteral("Actions"), PanelIcon(kPicMailNew));
    actions->Add(Button(ID_MAIL_NEW, QStringLiteral("New"), kPicMailNew, true, true, QStringLiteral("New E-mail"),
                        QStringLiteral("Create a new e-mail message.")));
    RibbonElement* sendReceive = actions->Add(Button(
        ID_MAIL_SEND_RECEIVE, QStringLiteral("Send/Receive"), kPicSendReceive, true, true,
        QStringLiteral("Send and Receive"),
        QStringLiteral("Send queued messages and check all enabled accounts for new mail.")));
    sendReceive->alwaysLarge = true;
    actions->Add(Button(ID_MAIL_DELETE, QStringLiteral("Delete"), kPicDelete, true, true, QStringLiteral("Delete E-mail"),
                        QStringLiteral("Move the selected e-mail messages to the account's Trash folder.")));
    actions->Add(Button(ID_MAIL_MARK_UNREAD, QStringLiteral("Mark as Unread"), kPicMarkUnread, true, true,
                        QStringLiteral("Mark as Unread"),
                        QStringLiteral("Mark the selected e-mail messages as unread.")));
    actions->Add(Picture(ID_MAIL_MOVE_TO_FOLDER, QStringLiteral("Move to Folder"), kPicFolderOpen,
                         QStringLiteral("Move to Folder"),
                         QStringLiteral("Move the selected e-mail messages to another folder.")));

    RibbonPanel* ollama = mail->AddPanel(QStringLiteral("Ollama"), PanelIcon(kPicAssistant));
    AddAskOllama(ollama);
    ollama->Add(Button(ID_MAIL_SUMMARIZE, QStringLiteral("Summarize"), kPicSummarize, true, true,
                       QStringLiteral("Summarize with Ollama"),
                       QStringLiteral("Use Ollama to summarize the selected e-mail message.")));

    RibbonPanel* search = mail->AddPanel(QStringLiteral("Search"), PanelIcon(kPicFind));
    RibbonElement* edit = search->Add(MakeRibbonEditBox(ID_MAIL_SEARCH, QStringLiteral("Search"), 220));
    edit->tooltip = QStringLiteral("Search Mail");
    edit->description =
        QStringLiteral("Search cached e-mail by text, sender, recipient, date, attachment, flag, or read status.");
    search->Add(Button(ID_MAIL_CLEAR_SEARCH, QStringLiteral("Clear Search"), kPicClear, true, true,
                       QStringLiteral("Clear Mail Search"),
                       QStringLiteral("Clear the current mail search and show the normal folder contents.")));
    search->Add(Picture(ID_MAIL_SAVE_SEARCH, QStringLiteral("Save Search"), kPicSave, QStringLiteral("Save Mail Search"),
                        QStringLiteral("Save the current search criteria for reuse.")));
    search->Add(Picture(ID_MAIL_SAVED_SEARCHES, QStringLiteral("Saved Searches"), kPicFind,
                        QStringLiteral("Use a Saved Search"),
                        QStringLiteral("Choose, run, rename, or delete a saved mail search.")));

    RibbonPanel* names = mail->AddPanel(QStringLiteral("Names"), PanelIcon(kPicAddressBook));
    names->Add(Button(ID_MAIL_ADDRESS_BOOK, QStringLiteral("Address Book"), kPicAddressBook, true, true,
                      QStringLiteral("Mail Address Book"),
                      QStringLiteral("Open the e-mail address book for the available mail accounts.")));
    names->Add(Picture(ID_MAIL_CHECK_NAMES, QStringLiteral("Check Names"), kPicUsers,
                       QStringLiteral("Check Recipient Names"),
                       QStringLiteral("Validate recipient names and e-mail addresses.")));

    RibbonPanel* view = mail->AddPanel(QStringLiteral("View"), PanelIcon(kPicGroupBy));
    view->Add(Button(ID_MAIL_FILTER_NEW, QStringLiteral("New Mail"), kPicNewMail, true, false,
                     QStringLiteral("Show New Mail"),
                     QStringLiteral("Show only unread or newly received e-mail messages.")));
    view->Add(Button(ID_MAIL_FILTER_ALL, QStringLiteral("All Mail"), kPicAllMail, true, false,
                     QStringLiteral("Show All Mail"), QStringLiteral("Show all messages in the current mail folder.")));
    view->Add(Picture(ID_MAIL_FILTER_FLAGGED, QStringLiteral("Flagged"), kPicWarning, QStringLiteral("Show Flagged Mail"),
                      QStringLiteral("Show only e-mail messages marked for follow-up.")));
    view->Add(Picture(ID_MAIL_FILTER_ATTACHMENTS, QStringLiteral("Attachments"), kPicAttachment,
                      QStringLiteral("Show Mail with Attachments"),
                      QStringLiteral("Show only e-mail messages that contain attachments.")));
    view->Add(MakeRibbonCheckBox(ID_MAIL_CONVERSATIONS, QStringLiteral("Conversations"),
                                 QStringLiteral("Conversation View"),
                                 QStringLiteral("Group related e-mail messages into conversations.")));
    view->AddSeparator();
    view->Add(Button(ID_GRID_GROUP_BOX, QStringLiteral("Group By Box"), kPicGroupBy, true, false,
                     QStringLiteral("Show Group By Box"),
                     QStringLiteral("Show or hide the area used to group mail by one or more columns.")));
    view->Add(Button(ID_GRID_FIELD_CHOOSER, QStringLiteral("Field Chooser"), kPicFieldChooser, true, false,
                     QStringLiteral("Mail Field Chooser"),
                     QStringLiteral("Choose which columns are visible in the mail list.")));
    view->Add(MakeRibbonCheckBox(ID_GRID_COLUMN_AUTO_RESIZE, QStringLiteral("Column Auto-Resize"),
                                 QStringLiteral("Automatically Resize Columns"),
                                 QStringLiteral("Resize mail-list columns to fit the available width.")));

    RibbonPanel* more = mail->AddPanel(QStringLiteral("More"), PanelIcon(kPicAssistant));
    RibbonElement* menu = more->Add(MakeRibbonMenuButton(QStringLiteral("..."), Icon(kPicInfo), Icon(kPicInfo)));
    menu->tooltip = QStringLiteral("More Mail Commands");
    menu->description = QStringLiteral("Open less frequently used mail commands, grouped by topic.");
    auto heading = [&](const char* text) { menu->AddItem(MakeRibbonLabel(QString::fromLatin1(text))); };
    auto item = [&](int id, const char* label, const Pic& pic, const char* tip, const char* desc) {
        menu->AddItem(Picture(id, QString::fromLatin1(label), pic, QString::fromLatin1(tip), QString::fromLatin1(desc)));
    };
    heading("Message Tools");
    item(ID_MAIL_UNDO_SEND, "Undo Send", kPicRecycler, "Undo Send",
         "Cancel the most recently queued message before its send delay expires.");
    item(ID_MAIL_CREATE_TASK, "Create Task", kPicDocument, "Create Task from E-mail",
         "Create a task linked to the selected e-mail message.");
    item(ID_MAIL_CREATE_APPOINTMENT, "Create Appointment", kPicFolder, "Create Appointment from E-mail",
         "Create a calendar appointment from the selected e-mail message.");
    heading("Drafts and Delivery");
    item(ID_MAIL_SAVED_DRAFTS, "Drafts", kPicDraft, "Saved Drafts", "Open, continue, or delete saved e-mail drafts.");
    item(ID_MAIL_SCHEDULED_MESSAGES, "Scheduled Messages", kPicInfo, "Scheduled Messages",
         "View and manage messages scheduled to be sent later.");
    menu->AddItem(MakeRibbonCheckBox(ID_MAIL_OFFLINE_MODE, QStringLiteral("Offline Mode"), QStringLiteral("Offline Mode"),
                                     QStringLiteral("Use locally cached mail without contacting mail servers.")));
    heading("Rules");
    item(ID_MAIL_CREATE_RULE, "Create Rule", kPicRename, "Create Mail Rule",
         "Create a filtering rule based on the selected e-mail.");
    item(ID_MAIL_APPLY_RULES, "Apply Rules", kPicApplication, "Apply Mail Rules",
         "Run enabled mail rules against messages in the current folder.");
    item(ID_MAIL_EDIT_RULES, "Edit Rules", kPicOptions, "Edit Mail Rules",
         "Create, edit, reorder, enable, or delete mail filtering rules.");
    item(ID_MAIL_SIMULATE_RULES, "Simulate Rules", kPicHelp, "Simulate Mail Rules",
         "Preview which rules and actions would affect the selected messages without changing them.");
    heading("Security and Maintenance");
    item(ID_MAIL_EXPLAIN_SECURITY, "Message Security", kPicShield, "Explain Message Security",
         "Show why the selected message was classified as safe, suspicious, spam, or quarantined.");
    item(ID_SECURITY_QUARANTINE, "Quarantine", kPicQuarantine, "Quarantine",
         "View quarantined attachments and choose whether to release or permanently delete them.");
    item(ID_MAIL_IMAGE_CLEANUP, "Image Cleanup", kPicDelete, "Image Cleanup",
         "Remove cached remote e-mail images that are more than 30 days old.");
    item(ID_MAIL_CLEANUP, "Mail Cleanup", kPicRecyclerFull, "Mail Storage Cleanup",
         "Find duplicate or oversized cached mail and reclaim storage space.");
    item(ID_MAIL_STATUS, "Mail Status", kPicMailStatus, "Mail Status and Errors",
         "View the latest send, receive, account, and mail-operation status details.");
}

void AddCalendarCategory(CRibbonBar& ribbon, MainRibbonCategories& out, const MainRibbonInputs& inputs)
{
    RibbonCategory* calendar = ribbon.AddCategory(QStringLiteral("Calendar"), QStringLiteral("c"));
    out.modes[2] = calendar;
    RibbonPanel* clipboard = calendar->AddPanel(QStringLiteral("Clipboard"), PanelIcon(kPicPaste));
    clipboard->Add(Button(ID_EDIT_PASTE, QStringLiteral("Paste"), kPicPaste, true, true));
    clipboard->Add(Button(ID_EDIT_CUT, QStringLiteral("Cut"), kPicCut, true, false));
    clipboard->Add(Button(ID_EDIT_COPY, QStringLiteral("Copy"), kPicCopy, true, false));

    RibbonPanel* actions = calendar->AddPanel(QStringLiteral("Actions"), PanelIcon(kPicAppointmentNew));
    RibbonElement* newItem = actions->Add(MakeRibbonSplitButton(ID_CALENDAR_NEW_APPOINTMENT, QStringLiteral("New"),
                                                                Icon(kPicAppointmentNew), Icon(kPicAppointmentNew)));
    newItem->AddItem(Item(ID_CALENDAR_NEW_APPOINTMENT_ITEM, QStringLiteral("New &Appointment"), kPicAppointmentNew));
    newItem->AddItem(Item(ID_CALENDAR_NEW_EVENT, QStringLiteral("New All Day &Event")));
    newItem->AddItem(MakeRibbonSeparator());
    newItem->AddItem(Item(ID_CALENDAR_NEW_RECURRING_APPOINTMENT, QStringLiteral("New Recurring A&ppointment"), kPicSync));
    newItem->AddItem(Item(ID_CALENDAR_NEW_RECURRING_EVENT, QStringLiteral("New Recurring E&vent")));
    actions->Add(Button(ID_CALENDAR_OPEN, QStringLiteral("Open"), kPicOpen, true, true));
    actions->Add(Button(ID_CALENDAR_DELETE, QStringLiteral("Delete"), kPicDelete, true, true));
    actions->Add(Button(ID_CALENDAR_SYNC_GOOGLE, QStringLiteral("Sync Google"), kPicSync, true, true));
    actions->Add(Button(ID_CALENDAR_SYNC_MICROSOFT, QStringLiteral("Sync Microsoft"), kPicSync, true, true));
    RibbonElement* goTo = actions->Add(MakeRibbonMenuButton(QStringLiteral("Go To"), Icon(kPicGoTo), Icon(kPicGoTo)));
    goTo->keyTip = QStringLiteral("g");
    goTo->AddItem(Item(ID_CALENDAR_GOTO_THIS_DAY, QStringLiteral("Go to This &Day")));
    goTo->AddItem(Item(ID_CALENDAR_GOTO_TODAY, QStringLiteral("T&oday"), kPicCalendar));
    goTo->AddItem(Item(ID_CALENDAR_GOTO_DATE, QStringLiteral("Go &to Date...")));

    RibbonPanel* mode = calendar->AddPanel(QStringLiteral("Mode"), PanelIcon(kPicCalendar));
    mode->Add(Button(ID_CALENDAR_VIEW_DAY, QStringLiteral("Day"), kPicDay, true, true));
    mode->Add(Button(ID_CALENDAR_VIEW_WORK_WEEK, QStringLiteral("Work Week"), kPicWorkWeek, true, true));
    mode->Add(Button(ID_CALENDAR_VIEW_WEEK, QStringLiteral("Week"), kPicWeek, true, true));
    mode->Add(Button(ID_CALENDAR_VIEW_MONTH, QStringLiteral("Month"), kPicMonth, true, true));
    mode->Add(Button(ID_CALENDAR_VIEW_SCHEDULE, QStringLiteral("Schedule"), kPicSchedule, true, true));
    mode->Add(Button(ID_CALENDAR_VIEW_LIST, QStringLiteral("List"), kPicSchedule, true, true));

    RibbonPanel* view = calendar->AddPanel(QStringLiteral("View"), PanelIcon(kPicTimeScale));
    RibbonElement* scale = view->Add(MakeRibbonMenuButton(QStringLiteral("Time Scale"), Icon(kPicTimeScale),
                                                          Icon(kPicTimeScale), ID_CALENDAR_TIME_SCALE));
    const std::pair<int, const char*> scales[] = {
        {ID_CALENDAR_TIME_SCALE_60, "6&0 Minutes"}, {ID_CALENDAR_TIME_SCALE_30, "&30 Minutes"},
        {ID_CALENDAR_TIME_SCALE_20, "&20 Minutes"}, {ID_CALENDAR_TIME_SCALE_15, "&15 Minutes"},
        {ID_CALENDAR_TIME_SCALE_10, "10 &Minutes"}, {ID_CALENDAR_TIME_SCALE_6, "&6 Minutes"},
        {ID_CALENDAR_TIME_SCALE_5, "&5 Minutes"},
    };
    for (const auto& [id, label] : scales)
        scale->AddItem(Item(id, QString::fromLatin1(label)));
    view->Add(MakeRibbonCheckBox(ID_CALENDAR_DRAW_TIME_AS_ICONS, QStringLiteral("Draw time as icons")));
    view->Add(MakeRibbonCheckBox(ID_CALENDAR_SHOW_END_TIME, QStringLiteral("Show end time")));
    view->Add(MakeRibbonCheckBox(ID_CALENDAR_COMPRESS_WEEKEND, QStringLiteral("Compress weekend")));
    view->AddSeparator();
    RibbonElement* color = view->Add(
        MakeRibbonColorButton(ID_CALENDAR_COLOR, QStringLiteral("Background"), Icon(kPicColor), Icon(kPicColor)));
    color->alwaysLarge = true;
    color->automaticLabel = QStringLiteral("Default");
    color->automaticColor = QColor(Qt::white);
    color->columns = 6;
    color->paletteName = QStringLiteral("Calendar Colors");
    for (std::uint32_t ref : CalendarColorRefs())
        color->colors.push_back(ColorFromColorRef(ref));
    if (inputs.calendarBackColor != 0xFF000000)
        color->color = ColorFromColorRef(inputs.calendarBackColor);
    auto unlabelled = [&](int id, const char* tip, const char* glyph) {
        RibbonElement* element = view->Add(
            MakeRibbonButton(id, QString(), DrawnIcon(QString::fromUtf8(glyph), QColor(0x5D, 0x6D, 0x7E))));
        element->tooltip = QString::fromLatin1(tip);
    };
    unlabelled(ID_CALENDAR_APPOINTMENT_GRADIENT, "Appointment Gradient", "\u25E9");
    unlabelled(ID_CALENDAR_ROUNDED_CORNERS, "Appointment Rounded Corners", "\u25A2");
    unlabelled(ID_CALENDAR_VIEW_DURATION, "View Duration", "\u2195");

    AddAskOllama(calendar->AddPanel(QStringLiteral("Ollama"), PanelIcon(kPicAssistant)));
}

void AddTasksCategory(CRibbonBar& ribbon, MainRibbonCategories& out)
{
    RibbonCategory* tasks = ribbon.AddCategory(QStringLiteral("Tasks"), QStringLiteral("t"));
    out.modes[3] = tasks;
    RibbonPanel* actions = tasks->AddPanel(QStringLiteral("Actions"), PanelIcon(kPicTaskNew));
    actions->Add(Button(ID_TASKS_NEW, QStringLiteral("New"), kPicTaskNew, true, true));
    actions->Add(Button(ID_TASKS_OPEN, QStringLiteral("Open"), kPicTaskOpen, true, true));
    actions->Add(Button(ID_TASKS_DELETE, QStringLiteral("Delete"), kPicDelete, true, true));
    RibbonPanel* manage = tasks->AddPanel(QStringLiteral("Manage"), PanelIcon(kPicTaskDone));
    manage->Add(Button(ID_TASKS_MARK_COMPLETE, QStringLiteral("Mark Complete"), kPicTaskDone, true, true));
    AddGridView(tasks->AddPanel(QStringLiteral("View"), PanelIcon(kPicGroupBy)));
    AddAskOllama(tasks->AddPanel(QStringLiteral("Ollama"), PanelIcon(kPicAssistant)));
}

void AddPasswordCategory(CRibbonBar& ribbon, MainRibbonCategories& out)
{
    RibbonCategory* keeper = ribbon.AddCategory(QStringLiteral("Password Keeper"), QStringLiteral("p"));
    out.modes[4] = keeper;
    RibbonPanel* actions = keeper->AddPanel(QStringLiteral("Actions"), PanelIcon(kPicPassword));
    actions->Add(Button(ID_PASSWORD_ADD, QStringLiteral("Add Password"), kPicPassword, true, true));
    actions->Add(Button(ID_PASSWORD_ADD_FOLDER, QStringLiteral("Add Folder"), kPicFolderNew, true, true));
    actions->Add(Button(ID_PASSWORD_EDIT, QStringLiteral("Edit"), kPicPasswordEdit, true, true));
    actions->Add(Button(ID_PASSWORD_DELETE, QStringLiteral("Delete"), kPicDelete, true, true));
    RibbonPanel* security = keeper->AddPanel(QStringLiteral("Security"), PanelIcon(kPicShield));
    security->Add(Button(ID_PASSWORD_GENERATE, QStringLiteral("Generate Password"), kPicGenerate, true, true));
    security->Add(Button(ID_TASKS_PLACEHOLDER, QStringLiteral("Security Checkup"), kPicCheckup, true, false));
    AddAskOllama(keeper->AddPanel(QStringLiteral("Ollama"), PanelIcon(kPicAssistant)));
    RibbonPanel* view = keeper->AddPanel(QStringLiteral("View"), PanelIcon(kPicAllPasswords));
    view->Add(Button(ID_TASKS_PLACEHOLDER, QStringLiteral("All Passwords"), kPicAllPasswords, true, false));
    view->Add(Button(ID_TASKS_PLACEHOLDER, QStringLiteral("Favorites"), kPicFavorites, true, false));
}

void AddAddressBookCategory(CRibbonBar& ribbon, MainRibbonCategories& out)
{
    RibbonCategory* book = ribbon.AddCategory(QStringLiteral("Address Book"), QStringLiteral("a"));
    out.modes[5] = book;
    RibbonPanel* contacts = book->AddPanel(QStringLiteral("Contacts"), PanelIcon(kPicContactNew));
    contacts->Add(Picture(ID_ADDRESSBOOK_NEW_CONTACT, QStringLiteral("New Contact"), kPicContactNew,
                          QStringLiteral("New Contact"), QStringLiteral("Create a new contact in the address book.")));
    AddGridView(book->AddPanel(QStringLiteral("View"), PanelIcon(kPicGroupBy)));
}

void AddSystemCategory(CRibbonBar& ribbon, MainRibbonCategories& out, const MainRibbonInputs& inputs)
{
    RibbonCategory* system = ribbon.AddCategory(QStringLiteral("System"), QStringLiteral("y"));
    out.system = system;
    RibbonPanel* settings = system->AddPanel(QStringLiteral("Settings"), PanelIcon(kPicOptions));
    settings->Add(Button(ID_APP_OPTIONS, QStringLiteral("Options"), kPicOptions, true, true,
                         QStringLiteral("Tavmora Options"),
                         QStringLiteral("Open Tavmora Organizer settings and system options.")));
    RibbonPanel* databases = system->AddPanel(QStringLiteral("Databases"), PanelIcon(kPicBackup));
    databases->Add(Button(ID_DATABASE_BACKUP, QStringLiteral("Database Backup"), kPicBackup, true, true,
                          QStringLiteral("Database Backup"),
                          QStringLiteral("Create a backup of your Tavmora Organizer databases.")));
    databases->Add(Button(ID_DATABASE_RESTORE, QStringLiteral("Database Restore"), kPicRestore, true, true,
                          QStringLiteral("Database Restore"),
                          QStringLiteral("Restore Tavmora Organizer databases from a previous backup.")));
    databases->Add(Picture(ID_DATABASE_CHECK, QStringLiteral("Check Databases"), kPicCheckDb,
                           QStringLiteral("Check Databases"),
                           QStringLiteral("Check every Tavmora database for integrity problems.")));
    databases->Add(Picture(ID_DATABASE_REPAIR, QStringLiteral("Repair and Optimize"), kPicRepairDb,
                           QStringLiteral("Repair and Optimize Databases"),
                           QStringLiteral("Repair indexes, reclaim unused space, and optimize every Tavmora database.")));
    RibbonPanel* software = system->AddPanel(QStringLiteral("Security Software"), PanelIcon(kPicShield));
    software->Add(Button(ID_SECURITY_UPDATE_CLAMAV, QStringLiteral("Update ClamAV Database"), kPicClamAv, true, true,
                         QStringLiteral("Update ClamAV Databases"), inputs.clamAvDescription));
    software->Add(Picture(ID_SECURITY_CHECK_YARA, QStringLiteral("Check YARA Updates"), kPicYara,
                          QStringLiteral("Check YARA Updates"), inputs.yaraDescription));
    software->Add(Picture(ID_HELP_SUPPORTING_SOFTWARE, QStringLiteral("Supporting Software"), kPicSupporting,
                          QStringLiteral("Supporting Software"),
                          QStringLiteral("View software and components that support Tavmora Organizer.")));
    software->Add(Picture(ID_SYSTEM_SECURITY_DASHBOARD, QStringLiteral("Security Dashboard"), kPicDashboard,
                          QStringLiteral("Security Dashboard"),
                          QStringLiteral("Show scanner availability, versions, and definition health.")));
    RibbonPanel* activity = system->AddPanel(QStringLiteral("Activity"), PanelIcon(kPicActivity));
    activity->Add(Button(ID_SYSTEM_ACTIVITY_CENTER, QStringLiteral("Activity Center"), kPicActivity, true, true,
                         QStringLiteral("Activity Center"),
                         QStringLiteral("Show recent Tavmora background operations, results, and failures.")));
    activity->Add(Button(ID_SYSTEM_TASK_MANAGER, QStringLiteral("Task Manager"), kPicTaskManager, true, true,
                         QStringLiteral("Background Task Manager"),
                         QStringLiteral("Show live and completed background work, pause checks, cancel mail work, or retry.")));
    activity->Add(Button(ID_SYSTEM_CLEAR_COMPLETED, QStringLiteral("Clear Completed"), kPicClearCompleted, true, true,
                         QStringLiteral("Clear Completed Activity"),
                         QStringLiteral("Clear completed activity history while preserving a new journal marker.")));
    activity->Add(Button(ID_SYSTEM_NOTIFICATION_CENTER, QStringLiteral("Notification Center"), kPicNotifications, true,
                         true, QStringLiteral("Notification Center"),
                         QStringLiteral("Show recent new-mail, security, update, backup, and failure notifications.")));
    const QIcon health = CreateAccountHealthIcon();
    activity->Add(MakeRibbonButton(ID_MAIL_ACCOUNT_HEALTH, QStringLiteral("Account Health"), health, health,
                                   QStringLiteral("Account Health Dashboard"),
                                   QStringLiteral("Show the latest send, receive, progress, and error state for every account.")));
}

void AddStyleMenu(CRibbonBar& ribbon)
{
    auto style = MakeRibbonMenuButton(QStringLiteral("Style"), QIcon(), QIcon(), ID_VIEW_STYLE);
    style->rightAlignedMenu = true;
    style->tooltip = QStringLiteral("Modify Visual Style");
    style->description = QStringLiteral("Choose one of the following looks:\r\nBlue, Black, Silver or Aqua");
    const std::pair<int, const char*> looks[] = {
        {33200, "Office 2007 (&blue)"}, {33201, "Office 2007 (b&lack)"}, {33202, "Office 2007 (&silver)"},
        {33203, "Office 2007 (&aqua)"}, {0, nullptr}, {33204, "&Windows Scenic"}, {0, nullptr},
        {33205, "Office 2010 (blue)"}, {33207, "Office 2010 (black)"}, {33206, "Office 2010 (silver)"}, {0, nullptr},
        {33208, "Office 2013 (white)"}, {33209, "Office 2013 (light gray)"}, {33210, "Office 2013 (dark gray)"},
        {0, nullptr}, {33211, "Office 2016 (colorful)"}, {33212, "Office 2016 (dark gray)"},
        {33213, "Office 2016 (white)"}, {33214, "Office 2016 (black)"},
    };
    for (const auto& [id, label] : looks) {
        if (!label)
            style->AddItem(MakeRibbonSeparator());
        else
            style->AddItem(MakeRibbonButton(id, QString::fromLatin1(label)));
    }
    ribbon.AddTabElement(std::move(style));
}

} // namespace

const std::array<std::uint32_t, 12>& CalendarColorRefs()
{
    static const std::array<std::uint32_t, 12> colors = {0x8BBF9C, 0xAA95D1, 0xBEB6B0, 0xC0BF8C, 0xD78C8C, 0x9DC18D,
                                                         0x9696D3, 0x89BABA, 0xD899AE, 0x8DB0C3, 0xC8B690, 0x86DFFF};
    return colors;
}

QColor ColorFromColorRef(std::uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

std::uint32_t ColorRefFromColor(const QColor& color)
{
    return static_cast<std::uint32_t>(color.red()) | (static_cast<std::uint32_t>(color.green()) << 8) |
           (static_cast<std::uint32_t>(color.blue()) << 16);
}

std::uint32_t CalendarBackgroundColorRef(const QColor& pick)
{
    if (!pick.isValid())
        return 0xFF000000;
    const std::uint32_t ref = ColorRefFromColor(pick);
    return ref == 0xFFFFFF ? 0xFF000000 : ref;
}

QString ClamAvUpdateDescription(bool definitionsPresent, double ageHours)
{
    if (!definitionsPresent)
        return QStringLiteral("Virus definitions are not installed. Click to download the latest ClamAV databases.");
    if (ageHours < 48)
        return QStringLiteral("Virus definitions are %1 hours old. Click to check for ClamAV updates.")
            .arg(ageHours, 0, 'f', 0);
    return QStringLiteral("Virus definitions are %1 days old. Click to update the ClamAV databases.")
        .arg(ageHours / 24.0, 0, 'f', 0);
}

QString YaraUpdateDescription(const QString& yaraVersion)
{
    return QStringLiteral("Installed YARA version: %1. Check for YARA engine and phishing/malware rule updates.")
        .arg(yaraVersion);
}

const std::vector<std::pair<int, const char*>>& MainKeyTipTable()
{
    static const std::vector<std::pair<int, const char*>> table = {
        // Home
        {ID_HOME_EMAIL, "e"}, {ID_HELP_ABOUT, "a"},
        // Mail
        {ID_MAIL_NEW, "n"}, {ID_MAIL_DELETE, "d"}, {ID_MAIL_SEARCH, "f"}, {ID_MAIL_ADDRESS_BOOK, "ab"},
        {ID_MAIL_CHECK_NAMES, "m"}, {ID_GRID_GROUP_BOX, "g"}, {ID_GRID_FIELD_CHOOSER, "c"},
        {ID_GRID_COLUMN_AUTO_RESIZE, "ar"},
        // Calendar
        {ID_EDIT_PASTE, "v"}, {ID_EDIT_CUT, "x"}, {ID_EDIT_COPY, "c"}, {ID_CALENDAR_NEW_APPOINTMENT, "n"},
        {ID_CALENDAR_OPEN, "o"}, {ID_CALENDAR_DELETE, "d"}, {ID_CALENDAR_VIEW_DAY, "md"},
        {ID_CALENDAR_VIEW_WORK_WEEK, "mw"}, {ID_CALENDAR_VIEW_WEEK, "me"}, {ID_CALENDAR_VIEW_MONTH, "mm"},
        {ID_CALENDAR_VIEW_SCHEDULE, "ms"}, {ID_CALENDAR_TIME_SCALE, "t"}, {ID_CALENDAR_DRAW_TIME_AS_ICONS, "si"},
        {ID_CALENDAR_SHOW_END_TIME, "sf"}, {ID_CALENDAR_COMPRESS_WEEKEND, "sc"}, {ID_CALENDAR_COLOR, "sb"},
        {ID_CALENDAR_APPOINTMENT_GRADIENT, "sg"}, {ID_CALENDAR_ROUNDED_CORNERS, "sr"},
        {ID_CALENDAR_VIEW_DURATION, "sd"},
        // Tasks
        {ID_TASKS_NEW, "n"}, {ID_TASKS_OPEN, "o"}, {ID_TASKS_DELETE, "d"}, {ID_TASKS_MARK_COMPLETE, "m"},
        // Password Keeper
        {ID_PASSWORD_ADD, "oa"}, {ID_PASSWORD_EDIT, "lb"}, {ID_PASSWORD_GENERATE, "ao"},
        // Application menu, Style menu and looks
        {ID_FILE_PRINT, "p&w"}, {ID_VIEW_STYLE, "s"},
        {33200, "b"}, {33201, "l"}, {33202, "s"}, {33203, "a"}, {33204, "w"}, {33205, "1b"}, {33206, "1s"},
        {33207, "1l"}, {33208, "3w"}, {33209, "3l"}, {33210, "3d"}, {33211, "6c"}, {33212, "6d"}, {33213, "6w"},
        {33214, "6b"},
    };
    return table;
}

void AddMainKeyTips(CRibbonBar& ribbon)
{
    for (const auto& [id, keys] : MainKeyTipTable())
        ribbon.SetElementKeyTip(id, QString::fromLatin1(keys));
}

MainRibbonCategories BuildMainRibbon(CRibbonBar& ribbon, const MainRibbonInputs& inputs)
{
    MainRibbonCategories out;
    AddApplicationMenu(ribbon);
    AddHomeCategory(ribbon, out);
    AddMailCategory(ribbon, out);
    AddCalendarCategory(ribbon, out, inputs);
    AddTasksCategory(ribbon, out);
    AddPasswordCategory(ribbon, out);
    AddAddressBookCategory(ribbon, out);
    AddSystemCategory(ribbon, out, inputs);
    ribbon.AddQuickAccessCommand(ID_FILE_PRINT_PREVIEW, QStringLiteral("Print Preview"), Icon(kPicPrintPreview));
    ribbon.AddQuickAccessCommand(ID_FILE_PRINT_DIRECT, QStringLiteral("Quick Print"), Icon(kPicQuickPrint));
    AddStyleMenu(ribbon);
    ribbon.SetToolTipsEnabled(inputs.showToolTips, inputs.showToolTipDescription);
    ribbon.SetKeyTipsEnabled(inputs.showKeyTips);
    AddMainKeyTips(ribbon);
    ribbon.Realize();
    return out;
}

QSlider* BuildMainStatusBar(CRibbonStatusBar& statusBar)
{
    statusBar.AddPane(ID_STATUS_MESSAGE_PANE, QStringLiteral("Ready"), false, QIcon(), QStringLiteral("Mail status"),
                      QStringLiteral("Loading 0000 of 0000 messages"));
    statusBar.AddPane(ID_STATUS_REFRESH, QStringLiteral("Refresh"), true,
                      ThemeIcon("view-refresh", QStringLiteral("\u21BB"), QColor(0x27, 0xAE, 0x60)),
                      QStringLiteral("Refresh"));
    statusBar.AddExtendedPane(ID_STATUS_ZOOM, QStringLiteral("100%"), true, QStringLiteral("Zoom"),
                              QStringLiteral("1000%"));
    return statusBar.AddExtendedSlider(ID_STATUS_ZOOM_SLIDER, 100, 0, 16, 8, QStringLiteral("Zoom Slider"));
}

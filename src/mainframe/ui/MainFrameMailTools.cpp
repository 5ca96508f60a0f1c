// The Mail category's own tools: search and saved searches, the jumps to
// the address book and the mail view's helpers, and the upkeep of drafts,
// scheduled messages, the caches and the error log.

#include "mainframe/ui/MainFrame.h"

#include "core/ApplicationDefaults.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/RemotePictures.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/MailTools.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/OutlookBar.h"
#include "mainframe/ui/SendReceiveControl.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"
#include "platform/ui/RibbonBar.h"

namespace {

// Only an empty text gets the fallback. A text of blanks counts as a text and is returned
// unchanged.
CString StatusOrDefault(const CString& text, const wchar_t* fallback)
{
    return text.IsEmpty() ? CString(fallback) : text;
}

// Shared by saving and opening, so both start in the same folder with the same filter. The callers
// take an empty path from ChooseFile as a cancelled choice.
FileChoiceRequest SavedSearchDialog(FileChoiceKind kind, QWidget* owner)
{
    FileChoiceRequest request;
    request.kind = kind;
    request.directory = GetSavedSearchFolder();
    request.filter = CString(L"Tavmora Saved Searches (*.tsearch)");
    request.confirmOverwrite = true;
    request.owner = owner;
    return request;
}

} // namespace

// Commands without arguments are kept as rows of id and member function, so a new one needs only a
// row here and its handler.
void CMainFrame::BuildMailToolHandlers()
{
    const std::pair<int, void (CMainFrame::*)()> handlers[] = {
        {ID_MAIL_SEARCH, &CMainFrame::OnMailSearch},
        {ID_MAIL_CLEAR_SEARCH, &CMainFrame::OnMailClearSearch},
        {ID_MAIL_ADDRESS_BOOK, &CMainFrame::OnMailAddressBook},
        {ID_MAIL_CREATE_TASK, &CMainFrame::OnMailCreateTask},
        {ID_MAIL_CREATE_APPOINTMENT, &CMainFrame::OnMailCreateAppointment},
        {ID_MAIL_EXPLAIN_SECURITY, &CMainFrame::OnMailExplainSecurity},
        {ID_MAIL_SAVED_DRAFTS, &CMainFrame::OnMailSavedDrafts},
        {ID_MAIL_SCHEDULED_MESSAGES, &CMainFrame::OnMailScheduledMessages},
        {ID_MAIL_SAVE_SEARCH, &CMainFrame::OnMailSaveSearch},
        {ID_MAIL_SAVED_SEARCHES, &CMainFrame::OnMailSavedSearches},
        {ID_MAIL_OFFLINE_MODE, &CMainFrame::OnMailOfflineMode},
        {ID_MAIL_UNDO_SEND, &CMainFrame::OnMailUndoSend},
        {ID_MAIL_CLEANUP, &CMainFrame::OnMailCleanup},
        {ID_MAIL_IMAGE_CLEANUP, &CMainFrame::OnMailImageCleanup},
        {ID_MAIL_STATUS, &CMainFrame::OnMailStatus},
        {ID_MAIL_ACCOUNT_HEALTH, &CMainFrame::OnMailAccountHealth},
    };
    // The handler is copied into the lambda by name because C++17 can't capture a structured
    // binding directly. The copy also lets the lambda outlive this local table.
    for (const auto& [id, handler] : handlers)
        m_commands.On(id, [this, handler = handler]() { (this->*handler)(); });
    // Tasks and appointments from mail come with the task and calendar
    // stores; until those are there the commands show disabled.
    m_commands.OnUpdate(ID_MAIL_CREATE_TASK,
                        [this](CCmdUI& ui) { ui.Enable(static_cast<bool>(m_mailToolHooks.createFollowUpTasks)); });
    // The hook is looked at on each update, not once when the handlers are built, so a hook set
    // later enables the command at the next update.
    m_commands.OnUpdate(ID_MAIL_CREATE_APPOINTMENT,
                        [this](CCmdUI& ui) { ui.Enable(static_cast<bool>(m_mailToolHooks.createAppointment)); });
}

// Gives null without a document, without a mail view, and when the view is of another type.
// Callers therefore need only one test.
CMailView* CMainFrame::GetDocumentMailView() const
{
    return m_document ? dynamic_cast<CMailView*>(m_document->GetView(kViewModeMail)) : nullptr;
}

// The clock hook, when set, replaces the system time. OnMailScheduledMessages reckons its new send
// times from here, so those times follow the hook.
QDateTime CMainFrame::MailToolsNow() const
{
    return m_mailToolsClock ? m_mailToolsClock() : QDateTime::currentDateTime();
}

// Runs the search typed in the ribbon. OnMailSavedSearches calls it as well, after filling the
// same box, so the box is the only source of the text.
void CMainFrame::OnMailSearch()
{
    CString text(m_ribbon->EditText(ID_MAIL_SEARCH));
    text.Trim();
    if (!m_document)
        return;
    // The document, the navigation bar and the frame are moved to mail before the view is looked
    // up. The search then goes to the view the user is looking at.
    m_document->SetViewMode(kViewModeMail);
    m_navigation->SetActiveTab(kViewModeMail);
    OnChangeActiveTab(kViewModeMail, true);
    // An empty text goes on as it is: the view then clears its search.
    if (CMailView* view = GetDocumentMailView(); view && m_mailToolHooks.searchMail)
        m_mailToolHooks.searchMail(*view, text);
}

// The box is emptied even when there is no mail view. Unlike a search, clearing leaves the current
// view mode alone.
void CMainFrame::OnMailClearSearch()
{
    m_ribbon->SetEditText(ID_MAIL_SEARCH, QString());
    if (CMailView* view = GetDocumentMailView(); view && m_mailToolHooks.clearSearch)
        m_mailToolHooks.clearSearch(*view);
}

// Without a document the navigation bar and the frame still switch. Only the document's own mode
// is skipped.
void CMainFrame::OnMailAddressBook()
{
    if (m_document)
        m_document->SetViewMode(kViewModeAddressBook);
    m_navigation->SetActiveTab(kViewModeAddressBook);
    SwitchViewMode(kViewModeAddressBook);
}

void CMainFrame::OnMailCreateTask()
{
    CMailView* view = GetDocumentMailView();
    // The hook is tested here as well as in the update handler, since calling an empty one would
    // fail if the command came by a way that skips the update.
    if (!view || !m_mailToolHooks.createFollowUpTasks)
        return;
    // The hook returns the text for the user. An empty one means there is nothing to tell, so no
    // box opens.
    const CString result = m_mailToolHooks.createFollowUpTasks(*view);
    if (!result.IsEmpty())
        AppMessageBox(result);
}

// Works as OnMailCreateTask does, with its own hook: a missing view or hook ends it quietly, and
// an empty result shows no box.
void CMainFrame::OnMailCreateAppointment()
{
    CMailView* view = GetDocumentMailView();
    if (!view || !m_mailToolHooks.createAppointment)
        return;
    const CString result = m_mailToolHooks.createAppointment(*view);
    if (!result.IsEmpty())
        AppMessageBox(result);
}

void CMainFrame::OnMailExplainSecurity()
{
    CString text;
    CMailView* view = GetDocumentMailView();
    // The text is used on both paths. When the hook returns true it is the explanation, and when
    // it returns false anything it left there is shown instead of the default hint.
    if (view && m_mailToolHooks.explainSecurity && m_mailToolHooks.explainSecurity(*view, text)) {
        ShowDetailsWindow(this, CString(L"Message Security"), text);
        return;
    }
    AppMessageBox(StatusOrDefault(text, L"Select an e-mail first."), PromptIcon::Information);
}

// One menu picks the draft and one prompt decides its fate: Yes opens it, No deletes it, and any
// other answer leaves it stored.
void CMainFrame::OnMailSavedDrafts()
{
    std::vector<MailDraft> drafts;
    CString error;
    if (!LoadDrafts(drafts, error)) {
        AppMessageBox(error, PromptIcon::Error);
        return;
    }
    if (drafts.empty()) {
        AppMessageBox(CString(L"There are no saved drafts."));
        return;
    }
    MenuChoiceRequest menu;
    menu.items = BuildDraftMenu(drafts);
    menu.owner = this;
    const int chosen = ChooseMenuItem(menu);
    // Choices count from 1, so choice 3 is drafts[2], and 0 or a number past the end leaves. The
    // bound is the menu's size, so BuildDraftMenu must give one item for each draft, in the same
    // order.
    if (chosen < 1 || static_cast<std::size_t>(chosen) > menu.items.size())
        return;
    const MailDraft draft = drafts[static_cast<std::size_t>(chosen) - 1];
    const PromptResult answer =
        AppMessageBox(CString(L"Open this draft?\n\nChoose No to delete it, or Cancel to leave it unchanged."),
                      PromptIcon::Question, PromptButtons::YesNoCancel, PromptResult::Yes);
    if (answer == PromptResult::Yes) {
        // A window that could not be made leaves the draft stored.
        if (m_mailToolHooks.openDraftWindow)
            m_mailToolHooks.openDraftWindow(draft);
    } else if (answer == PromptResult::No) {
        // The stored draft is found by its id, not by its place in the list, so the menu's
        // numbering plays no part in the deletion.
        if (!DeleteDraft(draft.id, error))
            AppMessageBox(error, PromptIcon::Error);
    }
}

// Two menus follow each other: the first picks the message, the second what to do with it. The
// actions share one error text, which is reported once after the switch.
void CMainFrame::OnMailScheduledMessages()
{
    std::vector<OutboxMessage> messages;
    CString error;
    if (!LoadScheduledOutboxMessages(messages, error)) {
        AppMessageBox(error, PromptIcon::Error);
        return;
    }
    if (messages.empty()) {
        AppMessageBox(CString(L"There are no scheduled messages."));
        return;
    }
    MenuChoiceRequest menu;
    menu.items = BuildScheduledMessageMenu(messages);
    menu.owner = this;
    const int chosen = ChooseMenuItem(menu);
    // The same counting from 1 as for the drafts: choice 1 is messages[0].
    // BuildScheduledMessageMenu must keep the order and number of the messages.
    if (chosen < 1 || static_cast<std::size_t>(chosen) > menu.items.size())
        return;
    const OutboxMessage message = messages[static_cast<std::size_t>(chosen) - 1];
    MenuChoiceRequest actions;
    actions.items = BuildScheduledActionMenu();
    actions.owner = this;
    const int action = ChooseMenuItem(actions);

    // Emptied so that the test after the switch sees only what the chosen action reports, not
    // something left over from loading.
    error.Empty();
    switch (action) {
    case kScheduledEditMessage: {
        // The window gets the row's attachments before the row goes; the row
        // goes only once the window is up, so nothing is lost when it fails.
        const MailDraft draft = DraftFromOutboxMessage(message);
        // The order of the tests matters: without a hook, or when the hook returns false, the row
        // is not deleted.
        if (m_mailToolHooks.openDraftWindow && m_mailToolHooks.openDraftWindow(draft))
            DeleteOutboxMessage(message.id, error);
        break;
    }
    case kScheduledSendNow:
        // The row's time is changed before the send is queued. The other way round, the send could
        // look at the row while it still has its old time.
        RescheduleOutboxMessage(message.id, 0, error);
        QueueOutboxSend();
        break;
    case kScheduledIn15Minutes:
    case kScheduledIn1Hour:
    case kScheduledTomorrow:
        // The three delays share one call because the action's own value tells RescheduledTime
        // which one was picked.
        RescheduleOutboxMessageAt(message.id, RescheduledTime(action, MailToolsNow()), error);
        break;
    case kScheduledCancel:
        DeleteOutboxMessage(message.id, error);
        break;
    default:
        // Leaving the second menu without a choice ends here, with the message and its time
        // unchanged.
        return;
    }
    if (!error.IsEmpty())
        AppMessageBox(error, PromptIcon::Error);
}

void CMainFrame::OnMailSaveSearch()
{
    CString text(m_ribbon->EditText(ID_MAIL_SEARCH));
    text.Trim();
    if (text.IsEmpty()) {
        AppMessageBox(CString(L"Enter a mail search before saving it."));
        return;
    }
    // The extension is added before the test for a cancelled choice, so WithSavedSearchExtension
    // has to leave an empty path empty for the cancel to be noticed.
    const CString path = WithSavedSearchExtension(ChooseFile(SavedSearchDialog(FileChoiceKind::SaveFile, this)));
    if (path.IsEmpty())
        return;
    if (!WriteSavedSearch(path, text))
        AppMessageBox(CString(L"The saved search could not be written."), PromptIcon::Error);
}

void CMainFrame::OnMailSavedSearches()
{
    const CString path = ChooseFile(SavedSearchDialog(FileChoiceKind::OpenFile, this));
    if (path.IsEmpty())
        return;
    // The text is read into a local first, so a file that can't be read leaves the ribbon's box
    // and the current search as they were.
    CString text;
    if (!ReadSavedSearch(path, text)) {
        AppMessageBox(CString(L"The saved search could not be opened."), PromptIcon::Error);
        return;
    }
    // The box must be filled before the call, because OnMailSearch takes its text from there and
    // not from an argument.
    m_ribbon->SetEditText(ID_MAIL_SEARCH, text.q());
    OnMailSearch();
}

void CMainFrame::OnMailOfflineMode()
{
    // A reference to the shared settings, not a copy, so the change is seen at once by other
    // readers, such as OnTaskManager when it decides whether a retry is offered.
    CApplicationDefaults& defaults = GetApplicationDefaults();
    defaults.m_mailOfflineMode = !defaults.m_mailOfflineMode;
    defaults.Save();
    SetStatusText(OfflineModeStatusText(defaults.m_mailOfflineMode));
    // Asks for an idle update, so that command states depending on the mode needn't wait for some
    // other event.
    m_router->RequestIdleUpdate();
}

void CMainFrame::OnMailUndoSend()
{
    OutboxMessage message;
    CString error;
    // On failure the message is not used. The error text is shown and neither a window nor a draft
    // is made.
    if (!UndoLastSend(message, error)) {
        AppMessageBox(error);
        return;
    }
    SetStatusText(UndoSendStatusText(message.subject));
    // Undo means "not yet": the message comes back in a compose window, as
    // Edit Message does, and into Drafts when no window can be made.
    MailDraft draft = DraftFromOutboxMessage(message);
    // A true result means a window has the message, and nothing is saved. A missing hook or a
    // false result goes on to SaveDraft, so the text isn't lost.
    if (m_mailToolHooks.openDraftWindow && m_mailToolHooks.openDraftWindow(draft))
        return;
    if (!SaveDraft(draft, error))
        AppMessageBox(error, PromptIcon::Error);
}

// Runs the same analysis twice: first with false, to report, and after a Yes with true, to remove.
// The user sees the first report before being asked.
void CMainFrame::OnMailCleanup()
{
    CString report;
    CString error;
    if (!AnalyzeMailCache(false, report, error)) {
        AppMessageBox(error, PromptIcon::Error);
        return;
    }
    ShowDetailsWindow(this, CString(L"Mail Storage Analysis"), report);
    if (AppMessageBox(CString(L"Remove duplicate cached messages now?\n\nThis only removes duplicate local cache rows. "
                              L"It does not delete server mail."),
                      PromptIcon::Question, PromptButtons::YesNo, PromptResult::Yes)
        != PromptResult::Yes)
        return;
    // The report variable is used again, so the second window shows the result of the removal and
    // not the first analysis.
    if (AnalyzeMailCache(true, report, error))
        ShowDetailsWindow(this, CString(L"Mail Cleanup Complete"), report);
    else
        AppMessageBox(error, PromptIcon::Error);
}

void CMainFrame::OnMailImageCleanup()
{
    // The text is built once from the result of the pruning, so the status bar and the box say the
    // same.
    const CString text = ImageCleanupText(PruneRemoteImageCache(30));
    SetStatusText(text);
    AppMessageBox(text, PromptIcon::Information);
}

void CMainFrame::OnMailStatus()
{
    // The text is fetched before the flag is cleared. An empty log takes the early return and
    // leaves the flag untouched.
    const CString log = m_sendReceive->MailErrors().Text();
    if (log.IsEmpty()) {
        ShowDetailsWindow(this, CString(L"Mail Status"), CString(L"No mail errors have been reported."));
        return;
    }
    // Seen is not solved: the button drops its warning, the day's log stays.
    ShowDetailsWindow(this, CString(L"Mail Errors"), log);
    m_sendReceive->ClearMailErrorFlag();
}

void CMainFrame::OnMailAccountHealth()
{
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error))
        accounts.clear();
    CString text;
    for (const MailAccount& account : accounts) {
        const AccountMailStatus& status = AccountMailStatusMap()[account.id];
        // An account without an address is listed under its display name.
        const CString title = account.emailAddress.IsEmpty() ? account.displayName : account.emailAddress;
        // Each %d%% prints a number and a percent sign: a send status of Sending at 40 gives
        // "Send: Sending (40%)". Empty status texts get a default, so no line ends blank.
        text.AppendFormat(CString(L"%s\r\n  Send: %s (%d%%)\r\n  Receive: %s (%d%%)\r\n  Last check: %s\r\n  Last "
                                  L"error: %s\r\n\r\n"),
                          title, StatusOrDefault(status.sendStatus, L"Not checked"), status.sendPercent,
                          StatusOrDefault(status.receiveStatus, L"Not checked"), status.receivePercent,
                          StatusOrDefault(status.lastCheckTime, L"Never"), StatusOrDefault(status.lastError, L"None"));
    }
    // The loop has added nothing in this case, so the message replaces an empty text.
    if (accounts.empty())
        text = CString(L"No mail accounts configured.");
    ShowDetailsWindow(this, CString(L"Mail Account Health Dashboard"), text);
}

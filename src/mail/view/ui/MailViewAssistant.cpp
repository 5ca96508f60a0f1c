// What the side assistant asks of the mail view (periods, senders, the
// folder description, deselection, compose), the organizer commands that
// turn mail into tasks and appointments, and "AI Assistant" on one message
// with its background download.

#include "mail/view/ui/MailView.h"

#include "core/ApplicationDefaults.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailAssistant.h"
#include "mail/view/MailAssistantLoad.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/window/ui/MailWindowOpener.h"
#include "core/BackgroundOperation.h"
#include "mail/view/ui/MailCommandIds.h"
#include "platform/Prompter.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace {

// The text of a cell as the grid shows it.
CString Cell(const CMailReportModel& model, const MailGridRow& row, int column)
{
    return CString(model.data(model.IndexOf(&row, column), Qt::DisplayRole).toString());
}

// Reads the row through the model's display role, so tasks, appointments and the AI dialog get the
// texts the user sees in the grid, not the raw message fields. The result holds its own strings
// and does not depend on the row staying in the grid.
MailRowCells CellsOf(const CMailReportModel& model, const MailGridRow& row)
{
    MailRowCells cells;
    cells.from = Cell(model, row, kMailColFrom);
    cells.senderAddress = Cell(model, row, kMailColSenderAddress);
    cells.subject = Cell(model, row, kMailColSubject);
    cells.received = Cell(model, row, kMailColReceived);
    cells.accountId = Cell(model, row, kMailColAccountId);
    cells.folder = Cell(model, row, kMailColFolder);
    cells.uid = Cell(model, row, kMailColUid);
    return cells;
}

// The row of the message with this key, if the grid still shows it.
MailGridRow* FindRowByKey(const CMailReportModel& model, const CString& key)
{
    // An empty key is refused at once instead of being compared with the rows.
    if (key.IsEmpty())
        return nullptr;
    // A linear search over the rows. The model keeps ownership, so the returned pointer must not
    // be held across anything that can reload the grid.
    for (const auto& row : model.Rows())
        if (MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid) == key)
            return row.get();
    return nullptr;
}

} // namespace

// Connects the two ends of the AI command: the menu command that starts it and the posted message
// that brings a downloaded body back to OnAiMessageLoaded.
void CMailView::BuildAssistantCommands()
{
    // Without the mail AI dialog the command shows disabled.
    m_commands.On(ID_MAIL_SUMMARIZE, [this]() { OnAiAssistant(); });
    // The service is tested at each update, not once at set-up, so the command follows whatever is
    // installed at that moment.
    m_commands.OnUpdate(ID_MAIL_SUMMARIZE,
                        [this](CCmdUI& ui) { ui.Enable(static_cast<bool>(m_assistantServices.runMailAiDialog)); });
    m_messages.On(UM_MAIL_AI_MESSAGE_LOADED, [this](CPostedMessage& message) -> std::intptr_t {
        if (const auto* result = message.Record<MailPreviewResult>())
            OnAiMessageLoaded(*result);
        return 0;
    });
}

// --- The assistant's mail filter ---------------------------------------------------------

bool CMailView::ApplyAssistantMailFilter(const CString& request, CString& answer)
{
    // Emptied first, so a request that is not about mail returns false without leaving an earlier
    // answer behind.
    answer.Empty();
    const MailAssistantRequest parsed = ParseMailAssistantRequest(request, m_assistantServices.Today());
    switch (parsed.kind) {
    case MailAssistantRequestKind::Period: {
        // True means the request was understood, not that mail was found: a period without mail
        // still returns true with a count of 0 in the answer.
        const std::size_t count = ShowMailReceivedBetween(parsed.range.start, parsed.range.end);
        answer = FormatPeriodAnswer(count, parsed.range.label);
        return true;
    }
    case MailAssistantRequestKind::Sender:
        // Checked here because ShowMailFromSender returns 0 without a grid, and that would read as
        // "no mail from this sender".
        if (!m_grid) {
            answer = kNoActiveMailFolderAnswer;
            return true;
        }
        answer = FormatSenderAnswer(ShowMailFromSender(parsed.senderText), parsed.senderText);
        return true;
    case MailAssistantRequestKind::None:
        break;
    }
    return false;
}

// Replaces the grid's content with the mail of a period and returns how many rows were added. The
// search walks the accounts and hands each hit to AddMessageRow between BeginSearchResults and
// EndSearchResults.
std::size_t CMailView::ShowMailReceivedBetween(COleDateTime start, COleDateTime end)
{
    if (!m_grid || !IsUsableMailPeriod(start, end))
        return 0;
    BeginSearchResults(FormatPeriodSearchText(start, end));
    const MailAssistantWalkResult walk =
        RunMailPeriodSearch(start, end, [this](const ImapMailMessage& m, int accountId, const CString& folder) {
            AddMessageRow(m, accountId, folder);
        });
    // With the accounts unread there is no result to announce, so EndSearchResults is skipped. The
    // bulk insert must still be ended here, or the model would stay in the middle of it.
    if (!walk.accountsRead) {
        m_grid->Model()->EndBulkInsert();
        RefreshMailStatus();
        return 0;
    }
    EndSearchResults(walk.added);
    return walk.added;
}

// Works like ShowMailReceivedBetween, but matches on the sender. The search gets the trimmed,
// lower-case term while the caption keeps the text as given: "Billing " searches for "billing".
std::size_t CMailView::ShowMailFromSender(const CString& senderText)
{
    CString term = senderText;
    term.Trim();
    term.MakeLower();
    // Text of blanks only is empty after the trim and stops here, before the current rows are
    // replaced.
    if (term.IsEmpty() || !m_grid)
        return 0;
    BeginSearchResults(CString(L"from: ") + senderText);
    const MailAssistantWalkResult walk =
        RunMailFromSearch(term, [this](const ImapMailMessage& m, int accountId, const CString& folder) {
            AddMessageRow(m, accountId, folder);
        });
    EndSearchResults(walk.added);
    return walk.added;
}

// SearchMail reports nothing itself, so the count is taken from the view's state. Outside search
// mode m_shownCount does not describe a search result, hence the 0.
std::size_t CMailView::SearchMailAndCount(const CString& query)
{
    SearchMail(query);
    return m_searchMode ? m_shownCount : 0;
}

// --- Folder context and deselection ---------------------------------------------------------

CString CMailView::BuildAssistantFolderContext() const
{
    // Without an open folder the formatter still gets a call, with account 0 and no rows, so the
    // wording for that case stays in one place.
    if (m_accountId <= 0 || m_folderPath.IsEmpty())
        return FormatAssistantFolderContext(0, CString(), CString(), nullptr);
    // Stays "(unknown)" when the account cannot be read. An account without a display name is
    // shown by its address.
    CString label(L"(unknown)");
    MailAccount account;
    if (GetAccountById(m_accountId, account))
        label = account.displayName.IsEmpty() ? account.emailAddress : account.displayName;
    std::vector<ImapMailMessage> rows;
    CString error;
    // The rows come from the cache, not from the grid, so filters and search results do not change
    // the description. A null pointer tells the formatter that the read failed, while an empty
    // list means a folder without cached mail.
    const bool read = LoadCachedMessages(m_accountId, m_folderPath, rows, error);
    return FormatAssistantFolderContext(m_accountId, label, m_folderPath, read ? &rows : nullptr);
}

// Takes the mail of the last days out of both the selection and the check marks, and returns how
// many rows that affected. It works by collecting the rows to keep and setting those again.
int CMailView::DeselectRecentMessages(int days)
{
    if (!m_grid)
        return 0;
    const QDate today = m_assistantServices.Today();
    // Today counts as the first day. With days = 3 on 10 March the range starts on 8 March (1 - 3
    // = -2 days) and ends before 11 March; 0 or a negative value is treated as 1, which is today
    // alone.
    const qint64 from = COleDateTime::FromDate(today.addDays(1 - std::max(days, 1))).ToQDateTime().toMSecsSinceEpoch();
    const qint64 until = COleDateTime::FromDate(today.addDays(1)).ToQDateTime().toMSecsSinceEpoch();

    std::set<MailGridRow*> selected;
    for (MailGridRow* row : m_grid->SelectedRows())
        selected.insert(row);
    std::vector<MailGridRow*> keepSelected;
    std::vector<MailGridRow*> keepChecked;
    int count = 0;
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder()) {
        const bool isSelected = selected.count(row) != 0;
        // The upper bound is exclusive. A row without a date is never recent, so it keeps its
        // selection and check mark.
        const bool recent = !row->dateMissing && row->dateKey >= from && row->dateKey < until;
        if (recent) {
            // A row that is both selected and checked counts once.
            if (isSelected || row->checked)
                ++count;
            continue;
        }
        if (isSelected)
            keepSelected.push_back(row);
        if (row->checked)
            keepChecked.push_back(row);
    }
    // Setting the selection again is not a choice by the user, so the selection handling is held
    // off and a pending preview is stopped before the grid is touched.
    m_suppressSelectionEvents = true;
    m_previewTimer->stop();
    // The previous state is put back afterwards instead of plain true, so a caller that had
    // already switched painting off keeps it off.
    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    m_grid->SelectRows(keepSelected, false);
    m_grid->SetCheckedRows(keepChecked, false);
    m_grid->setUpdatesEnabled(updates);
    m_suppressSelectionEvents = false;
    m_grid->viewport()->update();
    return count;
}

// --- Compose, tasks and appointments ----------------------------------------------------------

void CMailView::ComposeMessage(QWidget* owner, const CString& to, const CString& subject, const CString& body)
{
    // The owner view gives the window its account.
    m_windowOpener->ComposeMessage(WindowOwner(owner), to, subject, body, false);
}

// Saves one task for each target message and returns how many were stored. The result text is
// filled on every path, so the assistant has something to say even when the count is 0.
int CMailView::CreateFollowUpTasks(const CString& dueDate, CString& result)
{
    result.Empty();
    const std::vector<MailGridRow*> rows = GetTargetRows();
    if (rows.empty()) {
        result = L"Select or check one or more e-mails first.";
        return 0;
    }
    const QDate today = m_assistantServices.Today();
    CString due = dueDate;
    due.Trim();
    // No due date means today, written in the same year-month-day form that is then checked like a
    // given one.
    if (due.IsEmpty())
        due = CString(today.toString(QStringLiteral("yyyy-MM-dd")));
    // The assistant passes what the language model wrote: a task store must
    // never get a due date that is no date.
    if (!IsValidTaskDate(due)) {
        result = FormatInvalidDueDateResult(due);
        return 0;
    }
    if (!m_assistantServices.saveTask) {
        result = FormatFollowUpResult(0, CString());
        return 0;
    }
    int created = 0;
    CString lastError;
    for (MailGridRow* row : rows) {
        // The target rows can include group headings, which stand for no message.
        if (row->isGroup)
            continue;
        MailFollowUpTask task = MakeFollowUpTask(CellsOf(*m_grid->Model(), *row), today, due);
        CString error;
        // A failed save does not stop the others, and just the last error is kept. With three
        // messages of which the second fails, created ends at 2 and the text carries the second
        // one's error.
        if (m_assistantServices.saveTask(task, error))
            ++created;
        else
            lastError = error;
    }
    result = FormatFollowUpResult(created, lastError);
    return created;
}

// Uses the first target row alone, even when several are selected or checked.
bool CMailView::CreateAppointmentFromMessage(CString& result)
{
    result.Empty();
    const std::vector<MailGridRow*> rows = GetTargetRows();
    if (rows.empty()) {
        result = L"Select an e-mail first.";
        return false;
    }
    const MailRowCells cells = CellsOf(*m_grid->Model(), *rows.front());
    // The test for the service comes first, because calling an empty function would throw. A
    // missing service and a failed creation give the same text.
    if (!m_assistantServices.createAppointmentFromMail
        || !m_assistantServices.createAppointmentFromMail(MakeAppointmentDescription(cells),
                                                          MakeAppointmentMemo(cells))) {
        result = L"The appointment could not be created.";
        return false;
    }
    result = L"Appointment created from the selected e-mail.";
    return true;
}

// --- AI Assistant ---------------------------------------------------------------------------------

void CMailView::OnAiAssistant()
{
    // One download at a time: while m_aiLoadBusy is set, a further command is ignored without a
    // message.
    if (!GetApplicationDefaults().IsOllamaEnabled() || m_aiLoadBusy)
        return;
    MailGridRow* row = m_grid->FocusedRow();
    if (!row || row->message.uid.IsEmpty() || row->folderPath.IsEmpty()) {
        AppMessageBox(CString(L"Select an e-mail to summarize."), PromptIcon::Information);
        return;
    }
    ImapMailBody body;
    int found = 0;
    CString error;
    // A successful read may still have found no body, so both are needed. A cached body opens the
    // dialog at once, with no account settings or thread involved.
    if (LoadCachedMessageBody(row->accountId, row->folderPath, row->message.uid, body, &found, error) && found) {
        OpenMailAiDialog(row, body);
        return;
    }
    MailAccount account;
    ImapConnectionSettings settings;
    if (!GetAccountById(row->accountId, account) || !MakeImapServerSettings(account, settings)) {
        AppMessageBox(CString(L"Unable to load this e-mail for Ollama."), PromptIcon::Warning);
        return;
    }
    m_aiLoadBusy = 1;
    // Each download gets a new number, and OnAiMessageLoaded accepts only the result that carries
    // the latest one.
    ++m_aiRequest;
    SetStatus(CString(L"Loading selected e-mail for Ollama..."));
    MailPreviewJob job;
    job.window = WindowHandle(this);
    job.request = m_aiRequest;
    // The job names the message by account, folder and uid, not by the row, because the grid can
    // change before the download ends.
    job.accountId = row->accountId;
    job.folderPath = row->folderPath;
    job.uid = row->message.uid;
    job.settings = settings;
    job.password = account.password;
    job.services = m_services;
    try {
        RunBackgroundOperation(CString(L"Load e-mail for Ollama"),
                               [job = std::move(job)]() mutable { LoadMessageForAiWorker(job); });
    } catch (const std::exception&) {
        // No thread, no result: the command stays usable.
        m_aiLoadBusy = 0;
        RefreshMailStatus();
        AppMessageBox(CString(L"Unable to load this e-mail for Ollama."), PromptIcon::Warning);
    }
}

// Takes the end of a download, good or bad. The result is used only if the focus is still on the
// same message; otherwise it is dropped silently, so no dialog opens for mail the user has left.
void CMailView::OnAiMessageLoaded(const MailPreviewResult& result)
{
    // Must come before the busy flag is cleared: a late result for request 4 would otherwise
    // release the command while request 5 is running.
    if (result.request != m_aiRequest)
        return;
    m_aiLoadBusy = 0;
    RefreshMailStatus();
    MailGridRow* row = m_grid->FocusedRow();
    if (!row || row->accountId != result.accountId || row->message.uid != result.uid
        || row->folderPath.CompareNoCase(result.folderPath) != 0)
        return;
    if (result.success) {
        OpenMailAiDialog(row, result.body);
        return;
    }
    CString text = result.log;
    text.Trim();
    // The server no longer has the message. The cached copy is deleted before the reload, since
    // reloading first would show it again; the row pointer must not be used after that.
    if (IsVanishedMessageError(text)) {
        CString error;
        DeleteCachedMessage(result.accountId, result.folderPath, result.uid, error);
        ReloadWithFilters();
        text = L"This e-mail is no longer in this server folder. The obsolete cached entry was removed.";
        Q_EMIT FolderUnreadCountChanged(result.accountId, result.folderPath.q());
    } else if (text.IsEmpty()) {
        text = L"Unable to download the selected e-mail for Ollama.";
    }
    AppMessageBox(text, PromptIcon::Warning);
}

// Common end of the cached and the downloaded path. The conditions are tested from the general to
// the particular, each with its own message, before the dialog runs and its outcome is carried
// out.
void CMailView::OpenMailAiDialog(MailGridRow* row, const ImapMailBody& body)
{
    if (!row || row->isGroup)
        return;
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    // Tested again although OnAiAssistant did so, because the option can change while a download
    // runs.
    if (!defaults.IsOllamaEnabled()) {
        AppMessageBox(CString(L"Ollama is disabled. Enable Remote AI (Ollama) or Local AI (Ollama) in Options."),
                      PromptIcon::Information);
        return;
    }
    const CString text = MailTextForAi(body);
    if (text.IsEmpty()) {
        AppMessageBox(CString(L"This e-mail does not contain text that Ollama can summarize."),
                      PromptIcon::Information);
        return;
    }
    if (defaults.GetEffectiveOllamaModel().IsEmpty()) {
        AppMessageBox(CString(L"Set an Ollama model in Options before requesting a summary."), PromptIcon::Information);
        return;
    }
    if (!m_assistantServices.runMailAiDialog)
        return;
    // The dialog runs its own event loop: the grid may change meanwhile, so
    // the row is looked up again by its key afterwards.
    const MailRowCells cells = CellsOf(*m_grid->Model(), *row);
    const CString key = MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid);
    const MailAiDialogOutcome outcome = m_assistantServices.runMailAiDialog(cells.from, cells.subject, text, this);
    if (!outcome.accepted)
        return;
    switch (outcome.choice) {
    case 1: {
        // The reply uses the texts taken before the dialog, so it works even if the row has gone.
        // When the address cell is blank, the address is taken out of the sender text.
        CString recipient = cells.senderAddress;
        recipient.Trim();
        if (recipient.IsEmpty())
            recipient = ExtractSenderAddress(cells.from);
        m_windowOpener->ComposeMessage(WindowOwner(), recipient, MakeAiReplySubject(cells.subject), outcome.answer,
                                       true);
        break;
    }
    case 2:
        // If the message has left the grid meanwhile, the suggested category is not applied.
        if (MailGridRow* current = FindRowByKey(*m_grid->Model(), key))
            SetMessageCategory(current, outcome.suggestedCategory);
        break;
    case 3:
        OnMarkAsSpam();
        break;
    default:
        break;
    }
}

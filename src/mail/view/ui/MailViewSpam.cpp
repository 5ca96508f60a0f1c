/*
 * Carries the spam side of the mail view: marking mail as spam, restoring it, trusting senders,
 * running a background analysis and explaining one message. BuildSpamCommands ties menu ids and
 * posted messages to the handlers. The analysis copies grid data into a job for a worker, whose
 * progress and result return as messages; the running flag, the shared cancel and pause flags and
 * the dialog pointer hold that run's state. The two move commands work directly instead: server
 * first, then sender lists and cache, and the grid rows last, because row pointers are used until
 * then.
 */
#include "mail/view/ui/MailView.h"

#include "core/ApplicationDefaults.h"
#include "core/Journal.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailFolderKinds.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/SpamAssassinDriver.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/MailSpamCommands.h"
#include "mail/view/SpamAnalysisRun.h"
#include "mail/view/ui/MailCommandIds.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailSpamAnalysisDialog.h"
#include "core/BackgroundOperation.h"
#include "platform/Prompter.h"
#include "platform/SettingsFile.h"

#include <QtCore/QSettings>
#include <QtCore/QThread>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Wraps the prompt request so that callers supply just text and icon for a plain notice. A caller
// that asks for other buttons should also pass a default result that belongs to them, as the
// analysis prompt does with YesNoCancel and Yes.
PromptResult ShowBox(QWidget* owner, const CString& text, PromptIcon icon, PromptButtons buttons = PromptButtons::Ok,
                     PromptResult defaultResult = PromptResult::Ok)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultResult = defaultResult;
    request.owner = owner;
    return ShowPrompt(request);
}

} // namespace

// Registers handlers, enable rules and posted-message receivers. The enable rules are deliberately
// broader than the handlers: they run on the state of the grid alone, and each handler checks its
// rows again before acting.
void CMailView::BuildSpamCommands()
{
    m_commands.On(ID_MAIL_MARK_SPAM, [this]() { OnMarkAsSpam(); });
    m_commands.On(ID_MAIL_NOT_SPAM, [this]() { OnNotSpam(); });
    m_commands.On(ID_MAIL_WHITELIST_SENDER, [this]() { OnAddSenderToWhitelist(); });
    m_commands.On(ID_MAIL_ANALYZE_SPAM, [this]() { OnAnalyzeForSpam(); });
    // Each needs a message to act on: the focused one or the checked ones.
    const auto focusedDataRow = [this]() -> const MailGridRow* {
        const MailGridRow* row = m_grid->FocusedRow();
        // A group row is a heading without a message, so focus on one counts as no focus at all.
        return row && !row->isGroup ? row : nullptr;
    };
    const auto checkedRows = [this]() {
        std::vector<const MailGridRow*> rows;
        for (const auto& row : m_grid->Model()->Rows())
            if (row->checked && !row->isGroup)
                rows.push_back(row.get());
        return rows;
    };
    m_commands.OnUpdate(ID_MAIL_MARK_SPAM, [this, focusedDataRow](CCmdUI& ui) {
        const MailGridRow* row = focusedDataRow();
        // A focused row needs a uid, but for checked rows the count alone is enough. Checked rows
        // that cannot be moved are found later by OnMarkAsSpam, which counts them as failures.
        ui.Enable((row && !row->message.uid.IsEmpty()) || m_grid->CheckedRowCount() > 0);
    });
    m_commands.OnUpdate(ID_MAIL_NOT_SPAM, [focusedDataRow, checkedRows](CCmdUI& ui) {
        // Only reads the name, so any folder whose path says spam or junk.
        const auto inSpamFolder = [](const MailGridRow* row) {
            return !row->message.uid.IsEmpty()
                   && (row->folderPath.q().contains(QLatin1String("spam"), Qt::CaseInsensitive)
                       || row->folderPath.q().contains(QLatin1String("junk"), Qt::CaseInsensitive));
        };
        const std::vector<const MailGridRow*> checked = checkedRows();
        // One matching row among the checked ones is enough: with four checked and one in a junk
        // folder the command is enabled, and OnNotSpam then picks its rows with IsSpamFolderName.
        // The focused row matters here when no checked row matches.
        if (std::any_of(checked.begin(), checked.end(), inSpamFolder)) {
            ui.Enable(true);
            return;
        }
        const MailGridRow* row = focusedDataRow();
        ui.Enable(row && inSpamFolder(row));
    });
    m_commands.OnUpdate(ID_MAIL_WHITELIST_SENDER, [this, focusedDataRow](CCmdUI& ui) {
        const MailGridRow* row = focusedDataRow();
        // Either field will do, because OnAddSenderToWhitelist falls back from the address to the
        // sender text in the same way.
        const bool sender = row && (!row->senderAddress.IsEmpty() || !row->message.sender.IsEmpty());
        ui.Enable(sender || m_grid->CheckedRowCount() > 0);
    });
    m_commands.OnUpdate(ID_MAIL_ANALYZE_SPAM, [this](CCmdUI& ui) {
        ui.Enable(!m_spamAnalysisRunning && (HasFocusedMessage() || m_grid->CheckedRowCount() > 0));
    });
    m_messages.On(UM_SPAM_ANALYSIS_PROGRESS, [this](CPostedMessage& message) -> std::intptr_t {
        // A message without a record of the expected type is dropped, so the handlers can take
        // their argument by reference.
        if (auto* progress = message.Record<SpamAnalysisProgress>())
            OnSpamAnalysisProgress(*progress);
        return 0;
    });
    m_messages.On(UM_SPAM_ANALYSIS_DONE, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* result = message.Record<SpamAnalysisResult>())
            OnSpamAnalysisDone(*result);
        return 0;
    });
}

// --- Spam analysis run -------------------------------------------------------------------

void CMailView::OnAnalyzeForSpam()
{
    // Just one run at a time: a second request brings the existing dialog forward. The dialog may
    // be gone while the run is still marked active, since StopSpamAnalysis deletes it without
    // waiting for the worker to finish.
    if (m_spamAnalysisRunning) {
        if (m_spamAnalysisDialog) {
            m_spamAnalysisDialog->show();
            m_spamAnalysisDialog->raise();
            m_spamAnalysisDialog->activateWindow();
        }
        return;
    }
    const bool spamAssassin = IsSpamAssassinAvailable(m_services.engines);
    const bool clamAv = IsClamAvInstalled(m_services.engines);
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    const bool ollama = defaults.IsOllamaEnabled();
    if (!m_grid)
        return;

    // Checked rows win over the focused one, and they are taken in display order so that the items
    // follow what the user sees. The focused row is used when nothing is checked.
    std::vector<MailGridRow*> rows;
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder())
        if (row->checked)
            rows.push_back(row);
    if (rows.empty())
        if (MailGridRow* focused = m_grid->FocusedRow())
            rows.push_back(focused);
    if (rows.empty()) {
        ShowBox(this, CString(L"Check one or more e-mails to analyze."), PromptIcon::Information);
        return;
    }

    const PromptResult mode =
        ShowBox(this,
                CString(L"Choose how to run spam analysis.\n\nYes: Dry run (analyze only; do not move mail)\nNo: "
                        L"Analyze and move detected spam\nCancel: Do nothing"),
                PromptIcon::Question, PromptButtons::YesNoCancel, PromptResult::Yes);
    // Any answer other than Yes or No counts as cancel, so nothing starts without an explicit
    // choice between dry run and moving.
    if (mode != PromptResult::Yes && mode != PromptResult::No)
        return;
    const bool dryRun = mode == PromptResult::Yes;

    std::vector<SpamAnalysisRow> analysisRows;
    // Values are copied out of the grid rows so that the job holds no pointers into the model,
    // whose rows can be removed while the worker runs.
    for (const MailGridRow* row : rows) {
        SpamAnalysisRow r;
        r.hasServerData = !row->folderPath.IsEmpty() && !row->message.uid.IsEmpty();
        r.accountId = row->accountId;
        r.folder = row->folderPath;
        r.uid = row->message.uid;
        r.senderAddress = row->senderAddress;
        r.subject = row->message.subject;
        r.to = row->message.recipients;
        r.received = row->message.date;
        analysisRows.push_back(r);
    }
    std::vector<MailAccount> accounts;
    CString error;
    LoadMailAccounts(accounts, error);
    SpamAnalysisSelection selection = SelectSpamAnalysisItems(analysisRows, dryRun, accounts);
    // The selection can reject every row, for example for lack of server data. It is also handed
    // to the text builder, which words the reason.
    if (selection.items.empty()) {
        ShowBox(this, SpamAnalysisNothingText(selection), PromptIcon::Information);
        return;
    }

    // The dialog of an earlier run may still be open and is replaced; deleting a null pointer does
    // nothing.
    delete m_spamAnalysisDialog.data();
    // Each run gets new flag objects, so a cancel or pause left over from an earlier run cannot
    // affect this one. Dialog, view and job share ownership, which keeps the flags alive for
    // whichever of them lasts longest.
    m_spamAnalysisCancel = std::make_shared<std::atomic<bool>>(false);
    m_spamAnalysisPause = std::make_shared<std::atomic<bool>>(false);
    auto* dialog = new CMailSpamAnalysisDialog(this);
    dialog->setObjectName(QStringLiteral("MailSpamAnalysisDialog"));
    dialog->SetRunFlags(m_spamAnalysisCancel, m_spamAnalysisPause);
    m_spamAnalysisDialog = dialog;
    dialog->show();
    // Set before the start so that a second request is already refused; the catch block below
    // takes it back if the operation cannot be started.
    m_spamAnalysisRunning = true;

    auto job = std::make_shared<SpamAnalysisJob>();
    job->window = WindowHandle(this);
    job->items = std::move(selection.items);
    job->dryRun = dryRun;
    job->spamAssassinAvailable = spamAssassin;
    job->clamAvAvailable = clamAv;
    job->ollamaEnabled = ollama;
    job->ollamaBaseUrl = defaults.GetEffectiveOllamaBaseUrl();
    job->ollamaModel = defaults.GetEffectiveOllamaModel();
    job->ollamaApiKey = defaults.GetOllamaApiKey();
    job->cancel = m_spamAnalysisCancel;
    job->pause = m_spamAnalysisPause;
    job->services = m_spamAnalysisServices;
    // Must follow the assignment of the whole services object, which would otherwise overwrite the
    // mail part set here.
    job->services.mail = m_services;
    // The lambda holds its own reference to the job, so the job outlives this method. If starting
    // throws, no result message can be expected, so the flag is cleared here and the dialog is
    // shown as canceled instead of waiting forever.
    try {
        RunBackgroundOperation(CString(L"Analyze e-mail for spam"), [job]() { SpamAnalysisWorker(*job); });
    } catch (...) {
        m_spamAnalysisRunning = false;
        dialog->ShowAnalysisFinished(true);
    }
}

// Passes one step to the dialog and, if the item was moved away, removes its row. The row is
// looked up again by account, folder and uid because it may have disappeared since the run began;
// in that case nothing more is done.
void CMailView::OnSpamAnalysisProgress(const SpamAnalysisProgress& progress)
{
    if (m_closing)
        return;
    if (m_spamAnalysisDialog)
        m_spamAnalysisDialog->ShowAnalysisProgress(progress);
    if (!progress.removeRow || !m_grid)
        return;
    const auto& rows = m_grid->Model()->Rows();
    const MailGridRow* target = nullptr;
    // Searches from the end and stops at the first hit, so if several rows match, the last one
    // goes. Folder names are compared without regard to case, uids exactly.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const MailGridRow& row = **it;
        if (row.accountId == progress.accountId && row.folderPath.CompareNoCase(progress.folder) == 0
            && row.message.uid == progress.uid) {
            target = &row;
            break;
        }
    }
    if (!target)
        return;
    m_grid->Model()->RemoveRowsIf([target](const MailGridRow& row) { return &row == target; });
    // The shown count is left alone in search mode, and the test against zero keeps it from
    // dropping below zero.
    if (!m_searchMode && m_shownCount > 0)
        --m_shownCount;
    // Check marks are kept because the run may still be going on; OnSpamAnalysisDone clears them
    // at the end.
    m_grid->RefreshLayoutKeepingChecks();
    m_grid->viewport()->update();
    UpdateMailCaption();
    RefreshMailStatus();
}

// Ends the run on the view's side. Clearing the running flag is what allows the next analysis to
// start, and the dialog may already be gone by now.
void CMailView::OnSpamAnalysisDone(const SpamAnalysisResult& result)
{
    if (m_closing)
        return;
    m_spamAnalysisRunning = false;
    if (m_spamAnalysisDialog)
        m_spamAnalysisDialog->ShowAnalysisFinished(result.canceled != 0);
    m_grid->ClearCheckedRows();
    ShowPreviewText(CString());
    UpdateMailCaption();
    RefreshMailStatus();
    RefreshPaneUnreadCounts();
    // Gives up the view's share of the flags. From here StopSpamAnalysis finds no flag to set,
    // while a dialog still open keeps any share it holds.
    m_spamAnalysisCancel.reset();
    m_spamAnalysisPause.reset();
}

// Asks the worker to stop by setting the shared flag and does not wait for it. When not closing,
// the running flag stays set until the result message arrives, so no new run can start while the
// old one winds down. When closing, it is cleared at once, because OnSpamAnalysisDone returns
// early for a closing view.
void CMailView::StopSpamAnalysis(bool closing)
{
    if (m_spamAnalysisCancel)
        m_spamAnalysisCancel->store(true);
    if (closing) {
        m_spamAnalysisRunning = false;
        return;
    }
    delete m_spamAnalysisDialog.data();
}

// --- Spam commands -----------------------------------------------------------------------

namespace {

// One mail queued for a move, with copies of what is needed after the server has moved it. The row
// pointer is valid only until RemoveRowsAfterSpamCommand runs; built tells whether message and
// body may be used for training.
struct SpamMoveEntry
{
    MailGridRow* row = nullptr;
    CString uid;
    CString senderAddress;
    CString subject;
    ImapMailMessage message;
    ImapMailBody body;
    bool built = false;
};

// Mails that can travel in one server request: same account, same source folder, same spam folder.
// A batch is created together with its first entry, so it is not empty when it is processed.
struct SpamMoveBatch
{
    MailAccount account;
    ImapConnectionSettings settings;
    CString sourceFolder;
    CString spamFolder;
    std::vector<SpamMoveEntry> entries;
};

const wchar_t* const kSpamMoveFailed = L"Unable to move one or more selected e-mails to the Spam folder.";

// The message of a row as the cache holds it: its header and cached body.
bool BuildMessageFromRow(const MailGridRow* row, ImapMailMessage& message, ImapMailBody& body)
{
    message = ImapMailMessage{};
    body = ImapMailBody{};
    if (!row || row->accountId < 1 || row->folderPath.IsEmpty() || row->message.uid.IsEmpty())
        return false;
    message = FullRowHeader(*row);
    CString error;
    int found = 0;
    // Reads the uid from the header filled just above, so the two steps cannot be swapped.
    LoadCachedMessageBody(row->accountId, row->folderPath, message.uid, body, &found, error);
    return true;
}

// Tells whether a row names a message on the server. Null and group rows give false, so callers
// may pass the focused row unchecked. The account id is not looked at; callers that need one test
// it themselves.
bool HasServerData(const MailGridRow* row)
{
    return row && !row->isGroup && !row->folderPath.IsEmpty() && !row->message.uid.IsEmpty();
}

// Returns the ending to append, not the whole word: with "es", a count of 1 gives "batch", while 0
// and 2 give "batches".
CString Plural(std::size_t count, const wchar_t* many)
{
    return CString(count == 1 ? L"" : many);
}

} // namespace

// Asks the server for the account's spam folder, which may create it there. An empty string means
// failure, whether of the settings or of the request. OnMarkAsSpam remembers the answer for each
// account to avoid repeating the request.
CString CMailView::FindAccountSpamFolder(const MailAccount& account)
{
    ImapConnectionSettings settings;
    if (!MakeImapServerSettings(account, settings))
        return CString();
    CString folder;
    CString log;
    if (!ImapFindOrCreateSpamFolder(settings, account.password, folder, log, m_services))
        return CString();
    return folder;
}

// Takes handled rows out of the grid and refreshes everything that depends on them. The pointers
// in moved must not be followed after this call, since the rows they name are removed from the
// model. With countSearchResults the shown count drops in search mode too.
void CMailView::RemoveRowsAfterSpamCommand(const std::vector<MailGridRow*>& moved, bool countSearchResults)
{
    const int scroll = m_grid->VerticalScrollPos();
    // Remembers whether updates were already off, so that a caller's own suspension is still in
    // force afterwards. Painting is held back while rows, checks and scroll position change
    // together.
    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    // Rows are matched by address, so the set must be complete before removal begins; a set keeps
    // each test quick when many rows are moved.
    const std::set<const MailGridRow*> gone(moved.begin(), moved.end());
    m_grid->Model()->RemoveRowsIf([&gone](const MailGridRow& row) { return gone.count(&row) > 0; });
    // Stops at zero instead of going below it: 10 shown and 3 moved leave 7, while 3 shown and 5
    // moved leave 0.
    if (!m_searchMode || countSearchResults)
        m_shownCount = m_shownCount > moved.size() ? m_shownCount - moved.size() : 0;
    m_grid->ClearCheckedRows(false);
    m_grid->RefreshLayoutKeepingChecks();
    m_grid->SetVerticalScrollPos(scroll);
    m_grid->setUpdatesEnabled(updates);
    m_grid->viewport()->update();
    ShowPreviewText(CString());
    UpdateMailCaption();
    RefreshMailStatus();
    RefreshPaneUnreadCounts();
}

// Works in two passes: the first sorts the rows into batches, the second sends one move request
// for each batch. Sender lists, training and cache are then updated for the mails that were really
// moved, so a failed batch leaves them unchanged.
void CMailView::OnMarkAsSpam()
{
    // The previous undo is dropped before anything else, even if it turns out that there is
    // nothing to move.
    ClearUndoState();
    WriteJournal(CString(L"Mail"), CString(L"Mark as Spam"));
    if (!m_grid)
        return;
    const std::vector<MailGridRow*> targets = GetTargetRows();
    if (targets.empty())
        return;
    const int total = static_cast<int>(targets.size());

    // A single mail is moved without a progress dialog; the stage helper below then does nothing,
    // so the steps need no test of their own.
    std::unique_ptr<CMailSpamAnalysisDialog> dialog;
    if (targets.size() > 1) {
        dialog = std::make_unique<CMailSpamAnalysisDialog>(this);
        dialog->setObjectName(QStringLiteral("MailSpamAnalysisDialog"));
        dialog->BeginStageProgress(CString(L"Mark as Spam"), CString(L"Preparing to move selected e-mails to Spam..."));
        dialog->ShowStageProgress(CString(L"Preparing selected e-mails"), 0, total, 0, 0, CString());
    }
    auto stage = [&dialog](const wchar_t* text, int processed, int total_, int completed, int failures,
                           const CString& detail) {
        if (dialog)
            dialog->ShowStageProgress(CString(text), processed, total_, completed, failures, detail);
    };

    std::vector<SpamMoveBatch> batches;
    std::map<int, CString> spamFolders;
    std::map<int, std::vector<CString>> blockedSenders;
    std::vector<std::pair<int, std::pair<CString, std::vector<CString>>>> cacheRemovals;
    std::vector<std::pair<ImapMailMessage, ImapMailBody>> training;
    std::vector<MailGridRow*> movedRows;
    int failures = 0;
    CString firstError;
    // Adds to the failure count but keeps just the first reason, which the closing message shows.
    // An empty text is replaced by the general one, so a failure counted here always comes with a
    // reason.
    auto fail = [&](int count, const CString& text) {
        failures += count;
        if (firstError.IsEmpty())
            firstError = text.IsEmpty() ? CString(kSpamMoveFailed) : text;
    };

    for (int n = 1; n <= total; ++n) {
        MailGridRow* row = targets[static_cast<std::size_t>(n - 1)];
        stage(L"Preparing e-mail", n, total, static_cast<int>(batches.size()), failures, row->message.subject);
        MailAccount account;
        // The tests run from left to right, so the account is looked up only for a row that could
        // be moved. A mail already in a spam folder also fails here and is counted.
        bool ok = HasServerData(row) && row->accountId >= 1 && !IsSpamFolderName(row->folderPath)
                  && GetAccountById(row->accountId, account);
        ImapConnectionSettings settings;
        if (ok) {
            // An empty answer is remembered as well. If the folder cannot be found for an account
            // with 20 selected mails, the server is asked once and all 20 are counted as failures.
            auto found = spamFolders.find(account.id);
            if (found == spamFolders.end()) {
                stage(L"Finding Spam folder", n, total, static_cast<int>(batches.size()), failures,
                      account.displayName);
                found = spamFolders.emplace(account.id, FindAccountSpamFolder(account)).first;
            }
            ok = !found->second.IsEmpty() && MakeImapServerSettings(account, settings);
            if (ok) {
                const CString& spamFolder = found->second;
                auto batch = std::find_if(batches.begin(), batches.end(), [&](const SpamMoveBatch& b) {
                    return b.account.id == account.id && b.sourceFolder.CompareNoCase(row->folderPath) == 0
                           && b.spamFolder.CompareNoCase(spamFolder) == 0;
                });
                if (batch == batches.end()) {
                    batches.push_back(SpamMoveBatch{account, settings, row->folderPath, spamFolder, {}});
                    // Adding to the vector may move its elements, which makes the old iterator
                    // invalid, so it is taken again from the end.
                    batch = batches.end() - 1;
                }
                SpamMoveEntry entry;
                entry.row = row;
                entry.uid = row->message.uid;
                entry.senderAddress = row->senderAddress;
                entry.subject = row->message.subject;
                // Header and body must be read now, because the cached copies are deleted after
                // the move and both training and undo need them.
                entry.built = BuildMessageFromRow(row, entry.message, entry.body);
                batch->entries.push_back(std::move(entry));
            }
        }
        if (!ok)
            fail(1, CString());
        stage(L"Queued for Spam move", n, total, static_cast<int>(batches.size()), failures, row->message.subject);
    }

    stage(L"Moving on server", 0, total, 0, failures,
          CString::Formatted(L"%d server batch%s", static_cast<int>(batches.size()), Plural(batches.size(), L"es")));
    int processed = 0;
    int moved = 0;
    for (SpamMoveBatch& batch : batches) {
        stage(L"Sending move request to mail server", std::min(processed + 1, total), total, moved, failures,
              CString::Formatted(L"%s -> %s (%d e-mail%s)", batch.sourceFolder, batch.spamFolder,
                                 static_cast<int>(batch.entries.size()), Plural(batch.entries.size(), L"s")));
        std::vector<CString> uids;
        for (const SpamMoveEntry& entry : batch.entries)
            uids.push_back(entry.uid);
        std::vector<CString> newUids;
        CString log;
        // A batch succeeds or fails as a whole: if a request for 3 mails fails, failures and
        // processed both grow by 3, moved stays the same and the next batch is still tried.
        if (!ImapMoveMessages(batch.settings, batch.account.password, batch.sourceFolder, batch.spamFolder, uids, log,
                              &newUids, m_services)) {
            fail(static_cast<int>(batch.entries.size()), log);
            processed += static_cast<int>(batch.entries.size());
            continue;
        }
        // Undo is offered only if everything went in one batch and the server reported a new uid
        // for each mail, since the uids are paired with the entries by position. Mails from two
        // source folders make two batches and so leave no undo.
        if (batches.size() == 1 && newUids.size() == batch.entries.size()) {
            for (std::size_t i = 0; i < batch.entries.size(); ++i) {
                const SpamMoveEntry& entry = batch.entries[i];
                MailMoveUndoEntry undo;
                undo.accountId = batch.account.id;
                undo.sourceFolder = batch.sourceFolder;
                undo.targetFolder = batch.spamFolder;
                undo.targetUid = newUids[i];
                undo.senderAddress = entry.senderAddress;
                undo.senderBlocked = 1;
                undo.training = entry.built ? 1 : 0;
                undo.header = entry.message;
                undo.body = entry.body;
                m_moveUndo.push_back(undo);
            }
            m_undoKind = kMailUndoMove;
        }
        auto removal = std::find_if(cacheRemovals.begin(), cacheRemovals.end(), [&](const auto& r) {
            return r.first == batch.account.id && r.second.first.CompareNoCase(batch.sourceFolder) == 0;
        });
        if (removal == cacheRemovals.end()) {
            cacheRemovals.push_back({batch.account.id, {batch.sourceFolder, {}}});
            removal = cacheRemovals.end() - 1;
        }
        std::vector<CString>& blocked = blockedSenders[batch.account.id];
        for (SpamMoveEntry& entry : batch.entries) {
            if (!entry.senderAddress.IsEmpty()) {
                const CString normal = NormalizeSenderPattern(entry.senderAddress);
                // Senders are compared in normalized form, so several mails from one sender add a
                // single entry, but the address is stored as the row gave it.
                const bool known = std::any_of(blocked.begin(), blocked.end(), [&normal](const CString& s) {
                    return NormalizeSenderPattern(s).CompareNoCase(normal) == 0;
                });
                if (!known)
                    blocked.push_back(entry.senderAddress);
            }
            if (entry.built)
                training.emplace_back(entry.message, entry.body);
            removal->second.second.push_back(entry.uid);
            movedRows.push_back(entry.row);
            ++processed;
            ++moved;
        }
        stage(L"Server move complete", std::min(processed, total), total, moved, failures,
              batch.entries.back().subject);
    }

    stage(L"Queuing SpamAssassin training", std::min(processed, total), total, moved, failures,
          CString::Formatted(L"%d e-mail%s", static_cast<int>(training.size()), Plural(training.size(), L"s")));
    // The last argument is the verdict: true teaches the mail as spam, while OnNotSpam passes
    // false.
    for (const auto& [message, body] : training)
        SpamTrainingOf(m_services)(message, body, true);

    stage(L"Saving blocked senders", std::min(processed, total), total, moved, failures, CString());
    for (const auto& [accountId, senders] : blockedSenders) {
        // Adding to one list goes with removal from the other, so that a sender is not left both
        // blocked and trusted. The results are ignored, as the mail itself has already been moved.
        for (const CString& sender : senders) {
            CString ignored;
            AddSpamSender(accountId, sender, ignored);
            RemoveTrustedSender(accountId, sender, ignored);
        }
    }

    stage(L"Updating local mail cache", std::min(processed, total), total, moved, failures, CString());
    // Kept apart from failures because the mails did reach the spam folder. With 4 moved and a
    // cache error, the message reports 4 moved and 0 failures, followed by the reason.
    bool cacheFailed = false;
    for (const auto& [accountId, folderAndUids] : cacheRemovals) {
        CString error;
        if (!DeleteCachedMessages(accountId, folderAndUids.first, folderAndUids.second, error)) {
            cacheFailed = true;
            if (firstError.IsEmpty())
                firstError =
                    error.IsEmpty()
                        ? CString(L"The e-mails were moved to Spam, but the local mail cache could not be updated.")
                        : error;
        }
    }

    stage(L"Refreshing mail list", std::min(processed, total), total, moved, failures, CString());
    RemoveRowsAfterSpamCommand(movedRows, true);
    // Closes the progress dialog before the warning opens. If everything worked, no message
    // follows.
    dialog.reset();

    if (failures > 0 || cacheFailed) {
        CString text = CString::Formatted(L"Mark as Spam complete.\n\nMoved: %u\nFailures: %d",
                                          static_cast<unsigned>(movedRows.size()), failures);
        if (!firstError.IsEmpty())
            text += CString(L"\n\n") + firstError;
        ShowBox(this, text, PromptIcon::Warning);
    }
}

// Moves mail back to the inbox one at a time, trains it as wanted and trusts its sender. One
// mail's failure does not stop the others, and unlike OnMarkAsSpam it reports success too.
void CMailView::OnNotSpam()
{
    if (!m_grid)
        return;
    std::vector<MailGridRow*> targets;
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder())
        if (row->checked && !row->isGroup && IsSpamFolderName(row->folderPath))
            targets.push_back(row);
    // The focused row is used when no checked row lies in a spam folder, even if other rows are
    // checked.
    if (targets.empty())
        if (MailGridRow* focused = m_grid->FocusedRow(); focused && IsSpamFolderName(focused->folderPath))
            targets.push_back(focused);
    if (targets.empty()) {
        ShowBox(this, CString(L"Check one or more messages in the Spam folder."), PromptIcon::Information);
        return;
    }

    auto dialog = std::make_unique<CMailSpamAnalysisDialog>(this);
    dialog->setObjectName(QStringLiteral("MailSpamAnalysisDialog"));
    dialog->BeginStageProgress(CString(L"Not Spam"), CString(L"Preparing to restore selected e-mail..."),
                               CString(L"Restored"));
    const int total = static_cast<int>(targets.size());
    int restored = 0;
    int failures = 0;
    CString firstError;
    std::vector<MailGridRow*> restoredRows;
    for (int n = 1; n <= total; ++n) {
        MailGridRow* row = targets[static_cast<std::size_t>(n - 1)];
        dialog->ShowCountProgress(CString(L"Restoring e-mail"), n, total, restored, failures, row->message.subject);

        MailAccount account;
        ImapConnectionSettings settings;
        if (!HasServerData(row) || !GetAccountById(row->accountId, account)
            || !MakeImapServerSettings(account, settings)) {
            ++failures;
            continue;
        }
        ImapMailMessage message;
        ImapMailBody body;
        // Read before the move, because the cached copy is deleted afterwards and training still
        // needs it.
        const bool built = BuildMessageFromRow(row, message, body);
        CString log;
        bool movedBack = false;
        // Up to three attempts with half a second between them, so a mail that keeps failing adds
        // one second of waiting. The log is emptied each time, so the reason shown comes from the
        // last attempt.
        for (int attempt = 1; attempt <= 3 && !movedBack; ++attempt) {
            log.Empty();
            movedBack = ImapMoveMessage(settings, account.password, row->folderPath, CString(L"INBOX"),
                                        row->message.uid, log, m_services);
            if (!movedBack && IsVanishedMessageError(log))
                break; // gone from the server: trying again changes nothing
            if (!movedBack && attempt < 3)
                QThread::msleep(500);
        }
        if (!movedBack) {
            ++failures;
            if (firstError.IsEmpty())
                firstError = log.IsEmpty() ? CString(L"Unable to move a message back to Inbox.") : log;
            continue;
        }
        CString ignored;
        // The cache still holds the mail under its old folder and uid, which is why the row's own
        // values are used here.
        DeleteCachedMessage(row->accountId, row->folderPath, row->message.uid, ignored);
        if (!row->senderAddress.IsEmpty()) {
            AddTrustedSender(row->accountId, row->senderAddress, ignored);
            RemoveSpamSender(row->accountId, row->senderAddress, ignored);
        }
        if (built)
            SpamTrainingOf(m_services)(message, body, false);
        ++restored;
        restoredRows.push_back(row);
    }
    RemoveRowsAfterSpamCommand(restoredRows, false);
    dialog.reset();

    CString text = CString::Formatted(L"Not Spam complete.\n\nRestored to Inbox: %d\nFailures: %d", restored, failures);
    if (!firstError.IsEmpty())
        text += CString(L"\n\n") + firstError;
    ShowBox(this, text, failures > 0 ? PromptIcon::Warning : PromptIcon::Information);
}

// Trusts the sender of the focused mail, or of the target rows when no mail has the focus. The
// focused mail comes first, so checked rows are left out as long as there is one.
void CMailView::OnAddSenderToWhitelist()
{
    std::vector<MailGridRow*> targets;
    MailGridRow* focused = m_grid ? m_grid->FocusedRow() : nullptr;
    if (focused && !focused->isGroup)
        targets.push_back(focused);
    else
        targets = GetTargetRows();
    if (targets.empty()) {
        ShowBox(this, CString(L"Select an e-mail before adding its sender to the whitelist."), PromptIcon::Information);
        return;
    }
    int added = 0;
    int notAdded = 0;
    CString firstError;
    std::set<CString> seen;
    for (MailGridRow* row : targets) {
        if (!row || row->isGroup) {
            ++notAdded;
            continue;
        }
        // A row without an account of its own uses the account currently set in the view.
        const int accountId = row->accountId != 0 ? row->accountId : m_accountId;
        const CString sender =
            NormalizeSenderPattern(row->senderAddress.IsEmpty() ? row->message.sender : row->senderAddress);
        // The account is part of the key because each account has its own list. Two mails from x
        // in account 3 both give "3|x", and the second is skipped without counting as added or
        // failed; x in account 4 is handled separately.
        CString key = CString::Formatted(L"%d|%s", accountId, sender);
        key.MakeLower();
        if (!seen.insert(key).second)
            continue;
        if (accountId <= 0 || sender.IsEmpty()) {
            ++notAdded;
            continue;
        }
        CString error;
        if (!AddTrustedSender(accountId, sender, error)) {
            ++notAdded;
            if (firstError.IsEmpty())
                firstError = error;
            continue;
        }
        // Stores the account after each successful addition, so when several accounts are
        // involved, the last one remains in the settings.
        auto settings = OpenSettings();
        settings->setValue(QStringLiteral("Mail/SpamOptionsAccountId"), accountId);
        settings->sync();
        // Reached only after the sender was added, so a failed addition leaves the blocked list
        // unchanged.
        RemoveSpamSender(accountId, sender, error);
        ++added;
    }
    if (notAdded > 0) {
        CString text =
            CString::Formatted(L"Whitelist update complete.\n\nAdded: %d\nCould not add: %d", added, notAdded);
        if (!firstError.IsEmpty())
            text += CString(L"\n\n") + firstError;
        ShowBox(this, text, PromptIcon::Warning);
    } else {
        ShowBox(this,
                added == 1 ? CString(L"The sender was added to the whitelist.")
                           : CString::Formatted(L"%d senders were added to the whitelist.", added),
                PromptIcon::Information);
    }
}

// Fills text in every case: with the explanation when it returns true, otherwise with the reason
// to show the user.
bool CMailView::BuildMessageSecurityExplanation(CString& text)
{
    text.Empty();
    const MailGridRow* row = m_grid ? m_grid->FocusedRow() : nullptr;
    if (!HasServerData(row)) {
        text = CString(L"Select an e-mail first.");
        return false;
    }
    ImapMailMessage message;
    ImapMailBody body;
    // HasServerData has already covered the folder and uid, so what can still fail here is an
    // account id below 1. A message whose body is not cached goes on to the explanation.
    if (!BuildMessageFromRow(row, message, body)) {
        text = CString(L"The selected message could not be read from the cache.");
        return false;
    }
    text = BuildSecurityExplanationText(row->accountId, row->folderPath, row->message.uid, message, body,
                                        m_services.engines);
    return true;
}

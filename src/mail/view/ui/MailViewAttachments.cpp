// Save Attachments As of the mail view, and what a read window opened from
// the view asks of it (Delete, a category).

#include "mail/view/ui/MailView.h"

#include "core/Journal.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailMessageOperations.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/window/MessageFileHelpers.h"
#include "mail/window/ui/WorkerWait.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"
#include "platform/ui/WaitCursor.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <set>

namespace {

// Gets the attachments of the focused message from the cache, or from the server on a worker
// thread when the cached ones are incomplete, and writes them to a file or folder the user picks.
// The same row test decides whether the command is enabled and whether it runs. From then on the
// message is known by account, folder and uid, because events handled during the download can
// change the grid. A read window passes the same three values for its delete and category
// requests, so these do not depend on a row being shown.
constexpr int ID_MAIL_SAVE_ATTACHMENTS_COMMAND = 33218;

// A null row, a group heading, an account id below 1 or an empty folder or uid all give false, so
// callers can pass the focused row unchecked.
bool IsWindowMessageRow(const MailGridRow* row)
{
    return row && !row->isGroup && row->accountId >= 1 && !row->folderPath.IsEmpty() && !row->message.uid.IsEmpty();
}

// Decides whether the cached list can be saved as it is. An entry with a size of 2048 but no data
// forces a download; a file of size 0 is complete without data, and a blocked entry does not force
// one merely because its data is absent.
bool NeedsDownload(const std::vector<ImapMailAttachment>& attachments)
{
    if (attachments.empty())
        return true;
    for (const ImapMailAttachment& a : attachments)
        if (IsPlaceholderAttachment(a) || (!a.securityBlocked && a.data.isEmpty() && a.size > 0))
            return true;
    return false;
}

// Downloads the message's attachments on a worker while the window keeps
// painting; false with the protocol's text.
bool DownloadAttachments(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const CString& uid, const MailServices& services, std::vector<ImapMailAttachment>& out,
                         CString& log)
{
    // The worker writes ok, out and log by reference. That holds only because RunOnWorkerAndWait
    // does not return before the worker is done.
    bool ok = false;
    const CWaitCursor wait;
    // The inputs are copies: the view may change them while events are handled.
    RunOnWorkerAndWait(CString(L"Download e-mail attachments"),
                       [&ok, &out, &log, settings, password = CString(password), folder = CString(folder),
                        uid = CString(uid), services = MailServices(services)]() {
                           ok = ImapDownloadAttachments(settings, password, folder, uid, out, log, services);
                       });
    return ok;
}

// Asks before a file is replaced; true when the path may be written.
bool MayWrite(const CString& path)
{
    const QFileInfo info(path.q());
    // exists() follows links, so a link whose target is gone reports false. The second test makes
    // such a link count as an existing entry that needs the question.
    if (!info.exists() && !info.isSymLink())
        return true;
    const CString question = CString::Formatted(L"%s already exists.\nDo you want to replace it?", info.fileName());
    return AppMessageBox(question, PromptIcon::Warning, PromptButtons::YesNo, PromptResult::No) == PromptResult::Yes;
}

// The name unchanged when this run has not used it yet, else "name (2).ext",
// "name (3).ext"...: two attachments of one message may carry the same name.
CString UniqueInRun(const CString& name, std::set<QString>& used)
{
    QString candidate = name.q();
    // Only the last dot splits the name: "a.tar.gz" becomes "a.tar (2).gz". A dot in first place
    // is no extension, so ".notes" becomes ".notes (2)".
    const int dot = candidate.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? candidate.left(dot) : candidate;
    const QString extension = dot > 0 ? candidate.mid(dot) : QString();
    // Names are compared in lower case, so "Plan.pdf" and "plan.pdf" collide, as they would on a
    // file system that ignores case. The second one becomes "plan (2).pdf".
    for (int n = 2; used.count(candidate.toLower()) != 0; ++n)
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    used.insert(candidate.toLower());
    return CString(candidate);
}

} // namespace

void CMailView::BuildAttachmentCommands()
{
    m_commands.On(ID_MAIL_SAVE_ATTACHMENTS_COMMAND, [this]() { OnSaveAttachmentsAs(); });
    m_commands.OnUpdate(ID_MAIL_SAVE_ATTACHMENTS_COMMAND,
                        [this](CCmdUI& ui) { ui.Enable(IsWindowMessageRow(m_grid->FocusedRow())); });
}

// Runs in three stages: find the message and its account, obtain complete attachments, then ask
// for a target. A single attachment gets a file dialog, several get a folder dialog.
void CMailView::OnSaveAttachmentsAs()
{
    MailGridRow* row = m_grid->FocusedRow();
    if (!IsWindowMessageRow(row))
        return;
    // Copied out of the row now, since the row may no longer exist once the download has run.
    const int accountId = row->accountId;
    const CString folder = row->folderPath;
    const CString uid = row->message.uid;
    const CString rowKey = MakeMessageRowKey(accountId, folder, uid);
    WriteJournal("Mail", "Save attachments");

    MailAccount account;
    ImapConnectionSettings settings;
    // The settings are needed before it is known whether a download will follow, so a row of
    // another account or an unusable account ends here even when its attachments are cached.
    if (accountId != GetCurrentAccountId() || !GetAccountById(accountId, account)
        || !MakeImapServerSettings(account, settings)) {
        AppMessageBox(CString(L"Unable to load attachments for this account."), PromptIcon::Warning);
        return;
    }

    std::vector<ImapMailAttachment> attachments;
    int any = 0;
    CString error;
    if (!LoadCachedAttachments(accountId, folder, uid, attachments, &any, error) || NeedsDownload(attachments)) {
        std::vector<ImapMailAttachment> downloaded;
        CString log;
        if (!DownloadAttachments(settings, account.password, folder, uid, m_services, downloaded, log)) {
            AppMessageBox(log.IsEmpty() ? CString(L"Unable to download attachments.") : log, PromptIcon::Warning);
            return;
        }
        // The download replaces the cached list as a whole, not just its missing entries. Failing
        // to store it does not stop the save, which works from the list in memory.
        attachments = std::move(downloaded);
        StoreCachedAttachments(accountId, folder, uid, attachments, error);
        // Recorded for an empty list too, so the cache learns that the message has no attachments.
        SetCachedHasAttachment(accountId, folder, uid, attachments.empty() ? 0 : 1, error);
    }
    if (attachments.empty()) {
        AppMessageBox(CString(L"This message does not have any downloadable attachments."), PromptIcon::Information);
        return;
    }
    // The row may have gone while the download ran; it is looked up again.
    for (MailGridRow* shown : m_grid->Model()->RowsInDisplayOrder()) {
        if (MakeMessageRowKey(shown->accountId, shown->folderPath, shown->message.uid) == rowKey) {
            // Reached only with a non-empty list, so the mark is true whatever the row said
            // before.
            shown->message.hasAttachments = 1;
            m_grid->Model()->RowChanged(shown);
        }
    }

    if (attachments.size() == 1) {
        const ImapMailAttachment& attachment = attachments.front();
        FileChoiceRequest request;
        request.kind = FileChoiceKind::SaveFile;
        request.caption = CString(L"Save Attachment As");
        request.fileName = MakeSafeAttachmentFileName(attachment.fileName, 1);
        request.filter = CString(L"All Files (*)");
        // MayWrite asks; the dialog does not ask a second time.
        request.confirmOverwrite = false;
        request.owner = this;
        const CString path = ChooseFile(request);
        if (path.IsEmpty() || !MayWrite(path))
            return;
        if (!CMailPreviewPane::WriteAttachmentFile(attachment, path, error))
            AppMessageBox(error.IsEmpty() ? CString(L"Unable to save the attachment.") : error, PromptIcon::Warning);
        return;
    }

    FileChoiceRequest request;
    request.kind = FileChoiceKind::Folder;
    request.caption = CString(L"Save Attachments");
    request.owner = this;
    const CString target = ChooseFile(request);
    if (target.IsEmpty())
        return;
    CString failures;
    std::set<QString> used;
    int position = 0;
    for (const ImapMailAttachment& attachment : attachments) {
        ++position;
        // The position counts from 1 over all attachments, skipped ones included. The name is
        // reserved before MayWrite asks: if replacing the first "a.txt" is declined, a second one
        // still becomes "a (2).txt".
        const CString name = UniqueInRun(MakeSafeAttachmentFileName(attachment.fileName, position), used);
        const CString path = CString(QDir(target.q()).filePath(name.q()));
        // Declining skips this one file and the rest are still offered.
        if (!MayWrite(path))
            continue;
        // A new error text for each file, so one failure cannot leak into the next. The failures
        // are gathered and shown in one message at the end.
        CString writeError;
        if (!CMailPreviewPane::WriteAttachmentFile(attachment, path, writeError))
            failures += name + L": " + (writeError.IsEmpty() ? CString(L"Unable to save the attachment.") : writeError)
                        + L"\r\n";
    }
    if (!failures.IsEmpty())
        AppMessageBox(CString(L"Some attachments could not be saved:\r\n") + failures, PromptIcon::Warning);
}

// Deletes one message by its identity, through the same list-based operation that takes several.
// Undo state, failure text, grid rows and unread counts are then updated from the outcome.
void CMailView::DeleteMessageFromWindow(int accountId, const CString& folderPath, const CString& uid)
{
    if (accountId < 1 || folderPath.IsEmpty() || uid.IsEmpty())
        return;
    // The earlier undo is dropped before the deletion, so it cannot be offered as the undo of this
    // one.
    ClearUndoState();
    WriteJournal("Mail", "Delete opened message");
    const std::vector<MailDeleteItem> items{{accountId, folderPath, uid}};
    std::vector<MailAccount> accounts;
    CString error;
    LoadMailAccounts(accounts, error);
    MailDeleteOutcome outcome;
    {
        // The block ends the wait cursor before a failure message can appear.
        const CWaitCursor wait;
        outcome = RunMailDelete(items, accounts, m_services, {});
    }
    if (!outcome.undo.empty()) {
        m_moveUndo = outcome.undo;
        m_undoKind = kMailUndoMove;
    }
    const CString failures = FormatDeleteFailureText(outcome);
    if (!failures.IsEmpty())
        AppMessageBox(failures, PromptIcon::Warning);
    // If nothing was removed, the row stays in the grid and no folder is told to count again.
    if (outcome.removed.empty())
        return;
    RemoveRowsFromGrid({MakeMessageRowKey(accountId, folderPath, uid)}, true);
    for (const auto& [groupAccount, groupFolder] : outcome.groups)
        Q_EMIT FolderUnreadCountChanged(groupAccount, groupFolder.q());
}

// A message shown in the grid goes through SetMessageCategory, so that its row changes as well;
// the first row with the key ends the search.
void CMailView::SetCategoryFromWindow(int accountId, const CString& folderPath, const CString& uid, int category)
{
    const CString key = MakeMessageRowKey(accountId, folderPath, uid);
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder())
        if (MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid) == key) {
            SetMessageCategory(row, category);
            return;
        }
    // The view shows another folder now: the cache still learns it.
    CString error;
    // Without a row there is only the cache to update, and an account id below 1 is ignored
    // silently.
    if (accountId >= 1 && !SetCachedMessageCategory(accountId, folderPath, uid, category, error))
        AppMessageBox(error.IsEmpty() ? CString("Unable to update the e-mail category.") : error, PromptIcon::Warning);
}

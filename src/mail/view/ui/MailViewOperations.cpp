// The message commands of the mail view: Delete, Move to Folder, read state,
// flags, Copy, Paste, Undo and the category. The work without windows lives
// in MailMessageOperations; this file drives it from the grid's rows.

#include "mail/view/ui/MailView.h"

#include "core/ApplicationDefaults.h"
#include "core/Journal.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailFolderKinds.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailMoveFolderDialog.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailSpamAnalysisDialog.h"
#include "mail/view/ui/MailCommandIds.h"
#include "platform/Prompter.h"
#include "platform/ui/WaitCursor.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <set>

namespace {

constexpr int ID_MAIL_TOGGLE_FLAG_COMMAND = 33222;
constexpr int ID_MAIL_MARK_READ_COMMAND = 33219;

// A row the message commands act on: not a group, with account, folder and UID.
bool IsMessageRow(const MailGridRow* row)
{
    // The null test comes first, so callers can pass a focused row that may not exist. Account ids
    // count from 1 here, so a row with id 0 or below is turned away, as is one whose folder or UID
    // is empty, because the cache and server calls below address a message by exactly those three
    // values.
    return row && !row->isGroup && row->accountId >= 1 && !row->folderPath.IsEmpty() && !row->message.uid.IsEmpty();
}

} // namespace

// Each command gets a pair: On binds the action and OnUpdate decides whether its menu entry is
// enabled. The actions collect their rows again when they run and repeat the tests they depend on,
// so the update handlers are a matter of display and not the guard for the work itself.
void CMailView::BuildOperationCommands()
{
    // Shared by Delete and Move to Folder: one focused message or one checked row is enough. The
    // lambda captures just this, so copies of it can stay in the command table after the method
    // returns.
    const auto focusedOrChecked = [this](CCmdUI& ui) {
        ui.Enable(HasFocusedMessage() || m_grid->CheckedRowCount() > 0);
    };
    m_commands.On(ID_MAIL_DELETE, [this]() { OnDelete(); });
    m_commands.OnUpdate(ID_MAIL_DELETE, focusedOrChecked);
    m_commands.On(ID_MAIL_MOVE_TO_FOLDER, [this]() { OnMoveToFolder(); });
    m_commands.OnUpdate(ID_MAIL_MOVE_TO_FOLDER, focusedOrChecked);
    m_commands.On(ID_MAIL_MARK_READ_COMMAND, [this]() { OnMarkAsRead(); });
    m_commands.OnUpdate(ID_MAIL_MARK_READ_COMMAND, [this](CCmdUI& ui) {
        const MailGridRow* row = m_grid->FocusedRow();
        ui.Enable(IsMessageRow(row) && row->accountId == GetCurrentAccountId());
    });
    m_commands.On(ID_MAIL_MARK_UNREAD, [this]() { OnMarkAsUnread(); });
    // One read message among the target rows enables the command. OnMarkAsUnread then skips the
    // rows that are unread already, so a mixed selection is fine.
    m_commands.OnUpdate(ID_MAIL_MARK_UNREAD, [this](CCmdUI& ui) {
        const std::vector<MailGridRow*> rows = GetTargetRows();
        ui.Enable(std::any_of(rows.begin(), rows.end(), [](const MailGridRow* r) { return r->message.seen != 0; }));
    });
    m_commands.On(ID_MAIL_TOGGLE_FLAG_COMMAND, [this]() { OnToggleFlag(); });
    m_commands.OnUpdate(ID_MAIL_TOGGLE_FLAG_COMMAND, [this](CCmdUI& ui) {
        const MailGridRow* row = m_grid->FocusedRow();
        const bool enabled = IsMessageRow(row) && row->accountId == GetCurrentAccountId();
        ui.Enable(enabled);
        // The enabled test guards the read of the row, which may be null when nothing is focused.
        // The caption follows the focused row, while OnToggleFlag decides from all its target
        // rows: with the focused row flagged and another target row not, the menu reads Clear Flag
        // but the command sets flags.
        ui.SetText(enabled && row->message.flagged == 1 ? CString("Clear &Flag") : CString("Set &Flag"));
    });
    m_commands.On(ID_EDIT_COPY, [this]() { OnEditCopy(); });
    m_commands.OnUpdate(ID_EDIT_COPY, [this](CCmdUI& ui) { ui.Enable(HasFocusedMessage()); });
    m_commands.On(ID_EDIT_PASTE, [this]() { OnEditPaste(); });
    // Paste needs a copied message of the account on show and an open folder as the target.
    // OnEditPaste tests the same conditions again and explains an account mismatch to the user.
    m_commands.OnUpdate(ID_EDIT_PASTE, [this](CCmdUI& ui) {
        const CopiedMailMessage& copied = GetCopiedMailMessage();
        ui.Enable(copied.copied != 0 && copied.accountId == m_accountId && !m_folderPath.IsEmpty());
    });
    m_commands.On(ID_EDIT_UNDO, [this]() { OnEditUndo(); });
    // The kind and its list must agree before Undo is offered. A kind whose list is empty counts
    // as nothing to undo.
    m_commands.OnUpdate(ID_EDIT_UNDO, [this](CCmdUI& ui) {
        ui.Enable((m_undoKind == kMailUndoRead && !m_readUndo.empty())
                  || (m_undoKind == kMailUndoFlag && !m_flagUndo.empty())
                  || (m_undoKind == kMailUndoMove && !m_moveUndo.empty()));
    });
}

// Undo reaches back one command. The three lists and the kind are cleared together, since
// OnEditUndo picks its branch from the kind and the list as a pair.
void CMailView::ClearUndoState()
{
    m_readUndo.clear();
    m_flagUndo.clear();
    m_moveUndo.clear();
    m_undoKind = kMailUndoNone;
}

void CMailView::RefreshPaneUnreadCounts()
{
    if (CMailPane* pane = MailPane())
        pane->RefreshUnreadCounts();
}

CString CMailView::FindTrashFolder(const MailAccount& account) const
{
    return FindAccountTrashFolder(account, m_services);
}

// --- Removing rows ------------------------------------------------------------------------------------------

void CMailView::RemoveRowsFromGrid(const std::set<CString>& keys, bool deleting)
{
    // Rows are remembered by address. After RemoveRowsIf the pointers in gone and before may refer
    // to destroyed rows, so from there on they serve as set keys and must not be dereferenced.
    std::set<const MailGridRow*> gone;
    const std::vector<MailGridRow*> before = m_grid->Model()->RowsInDisplayOrder();
    if (!keys.empty())
        for (const MailGridRow* row : before)
            if (keys.count(MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid)))
                gone.insert(row);
    // The display index of the first removed row; before.size() stands for no row found. It has to
    // be taken before the removal, because it decides which row is selected afterwards.
    std::size_t first = before.size();
    for (std::size_t i = 0; i < before.size(); ++i)
        if (gone.count(before[i])) {
            first = i;
            break;
        }
    // Nothing on display matched, so selection, scroll position, check marks and preview stay as
    // they are and just the status is refreshed.
    if (first == before.size()) {
        RefreshMailStatus();
        return;
    }
    // The pending preview timer is stopped and the preview blanked while the rows still exist, so
    // a delayed load does not fire for a message that is about to go.
    if (deleting) {
        ++m_previewRequest;
        m_previewTimer->stop();
        ShowPreviewText(CString());
    }
    // Removing rows and selecting another one can scroll the grid. The position is saved here and
    // put back at the end, after the new selection is in place.
    const int scroll = m_grid->VerticalScrollPos();
    // The earlier update state is saved and restored, not simply set to true, so a caller that had
    // already switched repainting off keeps it off.
    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    // Selection handling is held back from the removal until the neighbour is selected. The steps
    // in between would otherwise be handled as if the user had changed the selection. The old
    // value is restored, which keeps nested use correct.
    const bool suppressed = m_suppressSelectionEvents;
    m_suppressSelectionEvents = true;
    m_grid->Model()->RemoveRowsIf([&gone](const MailGridRow& row) { return gone.count(&row) > 0; });
    std::size_t removed = 0;
    for (const MailGridRow* row : before)
        removed += gone.count(row);
    // Search mode keeps its row total in the checked count, the plain folder view in the shown
    // count, so just one of them is lowered here.
    std::size_t& count = m_searchMode ? m_checkedCount : m_shownCount;
    // The counts are unsigned, so a plain subtraction could wrap round to a huge number. Removing
    // 3 from 10 gives 7, while removing 3 from 2 gives 0.
    count = count > removed ? count - removed : 0;
    m_grid->ClearCheckedRows(false);
    m_grid->RefreshLayoutKeepingChecks();

    // The row that took the first removed one's place, else the one before.
    const std::vector<MailGridRow*> after = m_grid->Model()->RowsInDisplayOrder();
    MailGridRow* next = nullptr;
    // With five rows and rows 1 and 2 removed, first is 1 and after[1] is the former row 3. With
    // just the last row removed, first is 4 but four rows remain, so min gives index 3, the row
    // that stood before it. An empty grid leaves next null.
    if (!after.empty())
        next = after[std::min(first, after.size() - 1)];
    if (next)
        m_grid->SelectRows({next}, false);
    else
        m_grid->selectionModel()->clearSelection();
    m_suppressSelectionEvents = suppressed;
    // The selection was changed while its events were held back, so the preview has to be brought
    // up to date by hand.
    if (deleting) {
        if (next)
            LoadPreview();
        else
            ShowPreviewText(CString());
    }
    m_grid->SetVerticalScrollPos(scroll);
    m_grid->setUpdatesEnabled(updates);
    m_grid->viewport()->update();
    RefreshMailStatus();
}

// --- Delete ---------------------------------------------------------------------------------------------------

void CMailView::OnDelete()
{
    ClearUndoState();
    WriteJournal("Mail", "Delete selected messages");
    // Account, folder and UID are held by value, so the items do not depend on grid rows staying
    // alive. The outcome names messages by their index in this vector, so its order must not
    // change before the last use of outcome.removed.
    std::vector<MailDeleteItem> items;
    for (MailGridRow* row : GetTargetRows())
        if (IsMessageRow(row))
            items.push_back({row->accountId, row->folderPath, row->message.uid});
    if (items.empty())
        return;

    std::vector<MailAccount> accounts;
    CString error;
    LoadMailAccounts(accounts, error);
    auto dialog = std::make_unique<CMailSpamAnalysisDialog>(this);
    dialog->BeginStageProgress(items.size() == 1 ? CString("Delete E-mail") : CString("Delete E-mails"),
                               "Contacting the mail server. Please wait...");
    MailDeleteOutcome outcome;
    {
        // The scope ends the wait cursor before a message box can appear. The callback holds the
        // dialog by reference, which is fine because the dialog is reset after the run has
        // returned.
        CWaitCursor wait;
        outcome = RunMailDelete(items, accounts, m_services,
                                [&dialog](const CString& label, int processed, int total, int completed, int failures,
                                          const CString& detail) {
                                    dialog->ShowCountProgress(label, processed, total, completed, failures, detail);
                                });
    }
    dialog.reset();
    // A delete is undone through the same list and kind as a move, so OnEditUndo needs no separate
    // branch for it.
    if (!outcome.undo.empty()) {
        m_moveUndo = outcome.undo;
        m_undoKind = kMailUndoMove;
    }
    const CString failures = FormatDeleteFailureText(outcome);
    if (!failures.IsEmpty())
        AppMessageBox(failures, PromptIcon::Warning);

    // A message window opened from a deleted row closes with it.
    if (CTavmoraOrganizerDoc* document = GetDocument()) {
        for (MailGridRow* row : m_grid->SelectedRows())
            document->UnregisterEditorWindow(this, MessageWindowKey(*row), true);
        for (const std::size_t index : outcome.removed)
            document->UnregisterEditorWindow(
                this, MessageWindowKey(items[index].accountId, items[index].folderPath, items[index].uid), true);
    }

    // From here the outcome is turned into row keys, so messages that could not be deleted keep
    // their rows. The count signal goes out for the folder groups of the run once at least one
    // message is gone.
    std::set<CString> removed;
    for (const std::size_t index : outcome.removed)
        removed.insert(MakeMessageRowKey(items[index].accountId, items[index].folderPath, items[index].uid));
    RemoveRowsFromGrid(removed, true);
    if (!removed.empty())
        for (const auto& [accountId, folder] : outcome.groups)
            Q_EMIT FolderUnreadCountChanged(accountId, folder.q());
}

// --- Move to Folder -----------------------------------------------------------------------------------------

MailMoveRecord CMailView::BuildMoveRecord(const MailGridRow* row) const
{
    MailMoveRecord record;
    record.accountId = row->accountId;
    record.folderPath = row->folderPath;
    record.uid = row->message.uid;
    record.senderAddress = row->senderAddress;
    record.header = FullRowHeader(*row);
    // Header and cached body, for training when the move crosses a spam folder.
    int found = 0;
    CString error;
    // A failed cache read is not an error for the move. The body is reset so that nothing half
    // filled is passed on, and the message moves without it.
    if (!LoadCachedMessageBody(row->accountId, row->folderPath, row->message.uid, record.body, &found, error))
        record.body = ImapMailBody();
    record.usable = row->accountId >= 1 && !row->folderPath.IsEmpty() && !row->message.uid.IsEmpty();
    return record;
}

void CMailView::MoveSelectionToFolder()
{
    OnMoveToFolder();
}

// Every check and the folder choice come before anything is changed, so each early return,
// including Cancel, leaves messages, grid and the previous undo state as they were.
void CMailView::OnMoveToFolder()
{
    WriteJournal("Mail", "Move selected messages");
    std::vector<MailMoveRecord> records;
    for (MailGridRow* row : GetTargetRows())
        if (IsMessageRow(row))
            records.push_back(BuildMoveRecord(row));
    if (records.empty())
        return;
    // RunMailMove takes one account and one source folder for the whole batch, so all records have
    // to agree with the first. Folder names are compared without regard to case: Work and work
    // count as the same folder.
    const MailMoveRecord& first = records.front();
    for (const MailMoveRecord& r : records)
        if (r.accountId != first.accountId || r.folderPath.CompareNoCase(first.folderPath) != 0) {
            AppMessageBox("Select messages from the same e-mail folder before moving them together.",
                          PromptIcon::Information);
            return;
        }
    MailAccount account;
    ImapConnectionSettings settings;
    // The settings come from the current account, so the selected rows must belong to it.
    // Otherwise the folder list and the move would go to a different account from the one that
    // holds the messages.
    if (!GetCurrentAccount(account) || account.id != first.accountId || !MakeImapServerSettings(account, settings)) {
        AppMessageBox("Unable to load folders for this e-mail account.", PromptIcon::Warning);
        return;
    }
    std::vector<ImapMailFolder> folders;
    {
        CWaitCursor wait;
        CString log;
        if (!ImapListFolders(settings, account.password, folders, log, m_services)) {
            AppMessageBox(log.IsEmpty() ? CString("Unable to load e-mail folders.") : log, PromptIcon::Warning);
            return;
        }
    }
    // The source folder is passed along so that it can be left out of the choices. An empty result
    // is reported here, before a dialog with nothing to pick from is opened.
    const std::vector<CString> destinations = MoveDestinations(folders, first.folderPath);
    if (destinations.empty()) {
        AppMessageBox("There are no other selectable folders for this e-mail account.", PromptIcon::Information);
        return;
    }
    CMailMoveFolderDialog dialog(this, destinations, "Move to Folder", "Move");
    if (dialog.exec() != QDialog::Accepted || dialog.ResultFolder().IsEmpty())
        return;
    const CString destination = dialog.ResultFolder();
    // The folder as the server listed it decides first, since the entry carries more than a name.
    // A name that is not in the list is judged by the name alone. The result for source and
    // destination tells RunMailMove whether the messages cross into or out of a spam folder.
    const auto isSpam = [&folders](const CString& name) {
        for (const ImapMailFolder& f : folders)
            if (f.name.CompareNoCase(name) == 0)
                return IsSpamFolder(f);
        return IsSpamFolderName(name);
    };

    MailFolderMoveOutcome outcome;
    CString error;
    bool moved = false;
    {
        CWaitCursor wait;
        moved = RunMailMove(account, first.folderPath, destination, isSpam(first.folderPath), isSpam(destination),
                            records, m_services, SpamTrainingOf(m_services), outcome, error);
    }
    if (!moved) {
        AppMessageBox(error, PromptIcon::Warning);
        return;
    }
    // The old undo state is given up only now that the move has succeeded. A cancelled or failed
    // move leaves the previous command open to Undo.
    ClearUndoState();
    if (!outcome.undo.empty()) {
        m_moveUndo = outcome.undo;
        m_undoKind = kMailUndoMove;
    }
    // The indexes refer to records, which is still in the order the rows were collected. Passing
    // false leaves the preview steps of RemoveRowsFromGrid out.
    std::set<CString> removed;
    for (const std::size_t index : outcome.removed)
        removed.insert(MakeMessageRowKey(records[index].accountId, records[index].folderPath, records[index].uid));
    RemoveRowsFromGrid(removed, false);
}

// --- Read state ------------------------------------------------------------------------------------------------

void CMailView::ShowRowReadState(MailGridRow* row, bool read)
{
    row->message.seen = read ? 1 : 0;
    m_grid->Model()->RowChanged(row);
}

// Works in two passes: unread rows of the current account are first grouped by folder and written
// to the cache, one call for each folder, and the grid is updated after that. For five unread
// messages in two folders this makes two cache calls.
void CMailView::OnMarkAsRead()
{
    const std::vector<MailGridRow*> rows = GetTargetRows();
    const int account = GetCurrentAccountId();
    if (rows.empty() || account == 0)
        return;
    std::vector<MailFolderGroup> groups;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (IsMessageRow(rows[i]) && rows[i]->accountId == account && !rows[i]->message.seen)
            AddToFolderGroup(groups, rows[i]->folderPath, rows[i]->message.uid, i);
    // No group means no target row was unread, so cache, grid and pane need no update.
    if (groups.empty())
        return;
    {
        CWaitCursor wait;
        for (const MailFolderGroup& group : groups) {
            CString error;
            if (!SetCachedMessagesSeen(account, group.folderPath, group.uids, 1, error)) {
                AppMessageBox(error.IsEmpty() ? CString("Unable to mark the selected e-mails as read.") : error,
                              PromptIcon::Warning);
                return;
            }
        }
    }
    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    for (MailGridRow* row : rows)
        if (row->accountId == account)
            ShowRowReadState(row, true);
    m_grid->setUpdatesEnabled(updates);
    m_grid->viewport()->update();
    RefreshPaneUnreadCounts();
}

// Handles the rows one at a time, unlike OnMarkAsRead, so each success gets its own undo entry and
// one failing row does not stop the rest. The 1 stored in an entry is the value to go back to,
// since just rows that were read get this far.
void CMailView::OnMarkAsUnread()
{
    m_readUndo.clear();
    m_flagUndo.clear();
    m_undoKind = kMailUndoNone;
    const std::vector<MailGridRow*> rows = GetTargetRows();
    const int account = GetCurrentAccountId();
    CString lastError;
    bool changed = false;
    for (MailGridRow* row : rows) {
        if (!IsMessageRow(row) || row->accountId != account || !row->message.seen)
            continue;
        CString error;
        if (!SetCachedMessageSeen(account, row->folderPath, row->message.uid, 0, error)) {
            lastError = error;
            continue;
        }
        m_readUndo.push_back({account, row->folderPath, row->message.uid, 1});
        m_undoKind = kMailUndoRead;
        ShowRowReadState(row, false);
        changed = true;
    }
    m_grid->viewport()->update();
    RefreshPaneUnreadCounts();
    // An error is shown when no row at all could be changed. With at least one success the
    // remaining failures stay silent, and their rows keep the read state.
    if (!changed && !lastError.IsEmpty())
        AppMessageBox(lastError, PromptIcon::Warning);
}

// --- Flags -------------------------------------------------------------------------------------------------------

void CMailView::OnToggleFlag()
{
    m_readUndo.clear();
    m_flagUndo.clear();
    m_undoKind = kMailUndoNone;
    const std::vector<MailGridRow*> rows = GetTargetRows();
    const int accountId = GetCurrentAccountId();
    if (rows.empty() || accountId == 0)
        return;
    std::vector<MailGridRow*> mine;
    for (MailGridRow* row : rows)
        if (IsMessageRow(row) && row->accountId == accountId)
            mine.push_back(row);
    // One unflagged message is enough to set the flag on all. States 1, 0, 1 give flag true and
    // end as 1, 1, 1; running the command again finds 1, 1, 1 and clears them all.
    const bool flag =
        std::any_of(mine.begin(), mine.end(), [](const MailGridRow* r) { return r->message.flagged != 1; });
    std::vector<MailFolderGroup> groups;
    std::vector<MailStateUndoEntry> undo;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // The old state is read here because the rows are overwritten below. It is reduced to 0 or
        // 1, the same test the choice of flag uses. The index i passed to the group points into
        // mine, not into rows, and leads back to the row when the group is done.
        undo.push_back({accountId, mine[i]->folderPath, mine[i]->message.uid, mine[i]->message.flagged == 1 ? 1 : 0});
        AddToFolderGroup(groups, mine[i]->folderPath, mine[i]->message.uid, i);
    }
    MailAccount account;
    if (!GetAccountById(accountId, account))
        return;
    ImapConnectionSettings settings;
    if (!MakeImapServerSettings(account, settings))
        return;
    std::vector<std::size_t> done;
    CString error;
    bool ok = false;
    {
        CWaitCursor wait;
        ok = SetFlagsByFolder(account, groups, flag, m_services, done, error);
    }
    // Groups the server and the cache took show their new flag even when a
    // later group failed: the grid never hides a change that was made.
    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    for (const std::size_t g : done)
        for (const std::size_t i : groups[g].items) {
            mine[i]->message.flagged = flag ? 1 : 0;
            m_grid->Model()->RowChanged(mine[i]);
        }
    m_grid->setUpdatesEnabled(updates);
    m_grid->viewport()->update();
    if (!ok) {
        AppMessageBox(error.IsEmpty() ? CString("Unable to update the selected e-mail flags.") : error,
                      PromptIcon::Warning);
        return;
    }
    m_flagUndo = std::move(undo);
    m_undoKind = kMailUndoFlag;
}

// --- Undo ----------------------------------------------------------------------------------------------------------

void CMailView::OnEditUndo()
{
    std::vector<MailAccount> accounts;
    CString error;
    if (m_undoKind == kMailUndoFlag && !m_flagUndo.empty()) {
        LoadMailAccounts(accounts, error);
        std::vector<MailStateUndoEntry> failed;
        CString undoError;
        {
            CWaitCursor wait;
            UndoFlags(m_flagUndo, accounts, m_services, failed, undoError);
        }
        // The reload comes before the outcome is looked at, because a partly failed undo has still
        // changed some messages and the grid must show them.
        ReloadCurrentFolder();
        // What could not be put back stays, so Undo can be tried again.
        m_flagUndo = std::move(failed);
        if (!m_flagUndo.empty()) {
            AppMessageBox(undoError, PromptIcon::Warning);
            return;
        }
        m_undoKind = kMailUndoNone;
        return;
    }
    if (m_undoKind == kMailUndoMove && !m_moveUndo.empty()) {
        LoadMailAccounts(accounts, error);
        MailUndoMoveResult result;
        CString undoError;
        {
            CWaitCursor wait;
            result = UndoMailMove(m_moveUndo, accounts, m_services, SpamTrainingOf(m_services), undoError);
        }
        // A failed undo keeps both list and kind, so the command can be run again. Any other
        // result uses the list up, but just Done reloads the folder.
        if (result == MailUndoMoveResult::Failed) {
            AppMessageBox(undoError, PromptIcon::Warning);
            return;
        }
        if (result == MailUndoMoveResult::Done)
            ReloadCurrentFolder();
        m_moveUndo.clear();
        m_undoKind = kMailUndoNone;
        return;
    }
    // With no entries left there is nothing to restore; this also covers a kind of none.
    if (m_readUndo.empty())
        return;
    for (const MailStateUndoEntry& entry : m_readUndo) {
        CString ignored;
        SetCachedMessageSeen(entry.accountId, entry.folderPath, entry.uid, entry.previousValue, ignored);
    }
    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    // The search goes through all rows of the model, not just those on display, so a row that is
    // hidden at the moment is corrected as well. Folders are compared without regard to case, UIDs
    // exactly.
    for (const auto& owned : m_grid->Model()->Rows()) {
        MailGridRow* row = owned.get();
        for (const MailStateUndoEntry& entry : m_readUndo)
            if (row->accountId == entry.accountId && row->folderPath.CompareNoCase(entry.folderPath) == 0
                && row->message.uid == entry.uid)
                ShowRowReadState(row, entry.previousValue == 1);
    }
    m_grid->setUpdatesEnabled(updates);
    m_grid->viewport()->update();
    m_readUndo.clear();
    m_undoKind = kMailUndoNone;
    RefreshPaneUnreadCounts();
}

// --- Copy and Paste ---------------------------------------------------------------------------------------------

void CMailView::OnEditCopy()
{
    if (!HasFocusedMessage())
        return;
    const MailGridRow* row = m_grid->FocusedRow();
    CopiedMailMessage& copied = GetCopiedMailMessage();
    // The record is filled before the body and the file are fetched, so Paste in the mail view
    // works even when those steps fail or the clipboard is left alone.
    copied = {1, row->accountId, row->folderPath, row->message.uid};

    ImapMailBody body;
    int found = 0;
    CString error;
    const bool haveBody =
        LoadCachedMessageBody(row->accountId, row->folderPath, row->message.uid, body, &found, error) && found;
    const CString summary =
        BuildCopySummary(row->message.sender, row->message.recipients, row->message.subject, haveBody, body);

    // Stays empty unless the message was really saved as a file. The clipboard data is built
    // either way, so an account that cannot be reached does not prevent the copy.
    QString emlPath;
    MailAccount account;
    ImapConnectionSettings settings;
    if (GetAccountById(row->accountId, account) && MakeImapServerSettings(account, settings)) {
        const QString folder = CreateCopiedMessageFolder();
        if (!folder.isEmpty()) {
            const QString path = folder + QLatin1Char('/') + MakeEmlFileName(row->message.subject);
            CWaitCursor wait;
            CString log;
            if (ImapSaveMessageAsEml(settings, account.password, row->folderPath, row->message.uid, path, log,
                                     m_services))
                emlPath = path;
        }
    }
    if (summary.IsEmpty())
        return;
    std::unique_ptr<QMimeData> mime =
        BuildCopiedMessageMimeData(row->accountId, row->folderPath, row->message.uid, row->message.subject, emlPath);
    // The clipboard takes ownership of the data object, hence the release; keeping the unique_ptr
    // in charge would delete it twice.
    QGuiApplication::clipboard()->setMimeData(mime.release());
}

void CMailView::OnEditPaste()
{
    // Taken by value, so the source stays the same during the server call even if the shared
    // record is changed meanwhile.
    const CopiedMailMessage copied = GetCopiedMailMessage();
    if (!copied.copied || m_accountId < 1 || m_folderPath.IsEmpty())
        return;
    if (copied.accountId != m_accountId) {
        AppMessageBox("Messages can only be pasted within the same e-mail account.");
        return;
    }
    MailAccount account;
    ImapConnectionSettings settings;
    if (!GetCurrentAccount(account) || !MakeImapServerSettings(account, settings))
        return;
    bool ok = false;
    {
        CWaitCursor wait;
        CString log;
        // The copy is made on the server from folder to folder, using the UID the message has in
        // its source folder. That is why source and target must belong to one account, whose
        // settings serve both.
        ok = ImapCopyMessage(settings, account.password, copied.folderPath, m_folderPath, copied.uid, log, m_services);
    }
    if (!ok) {
        AppMessageBox("Unable to paste the copied message into the selected folder.");
        return;
    }
    // The new message is not known to the grid, so the folder is loaded again to show it.
    LoadFolder(m_accountId, m_folderPath);
}

// --- Category --------------------------------------------------------------------------------------------------------

bool CMailView::SetMessageCategory(MailGridRow* row, int category)
{
    // Accepted values run from -1 to 5, both ends included; 6 or -2 returns false without touching
    // the cache or showing a message. A null row is caught by IsMessageRow.
    if (!IsMessageRow(row) || category < -1 || category > 5)
        return false;
    CString error;
    if (!SetCachedMessageCategory(row->accountId, row->folderPath, row->message.uid, category, error)) {
        AppMessageBox(error.IsEmpty() ? CString("Unable to update the e-mail category.") : error, PromptIcon::Warning);
        return false;
    }
    // The category is held in the row and in its message, and both are set so that they agree.
    // This happens after the cache has taken the value, so a failed write leaves the old category
    // on display.
    row->category = category;
    row->message.category = category;
    m_grid->Model()->RowChanged(row);
    m_grid->viewport()->update();
    return true;
}

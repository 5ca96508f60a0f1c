// The mail view's rule commands: Apply Rules over the grid's rows, Create
// Rule from the focused message's sender, Edit Rules and Simulate Rules.

#include "mail/view/ui/MailView.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/MailRules.h"
#include "mail/view/MailRuleTexts.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailRuleDialogs.h"
#include "platform/Prompter.h"
#include "platform/ui/WaitCursor.h"

#include <QtGui/QCursor>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <map>
#include <set>

namespace {

// One account's part of an Apply Rules run, loaded once per run.
struct RulesRunAccount
{
    // Becomes true once account, server settings and rules have all been loaded. An entry that
    // failed stays in the map with false, so its account is skipped for the remaining rows without
    // another attempt or another error.
    bool usable = false;
    MailAccount account;
    ImapConnectionSettings settings;
    std::vector<MailRule> rules;
    // Indexes into rules, in the order in which the rules are to be tried. Because they are
    // indexes and not pointers, they stay valid when the entry is moved into the map.
    std::vector<std::size_t> order;
};

// The rule dialogs stand over the main window, when the view shows in one.
QWidget* DialogOwner(COrganizerView* view)
{
    if (IOrganizerHost* host = view->GetHost())
        return host->GetHostWindow();
    return view;
}

// Appends a folder name unless it is blank, equals one of the account's identities or is already
// listed, each compared without regard to case. The candidate is a copy, so trimming does not
// touch the caller's text. With INBOX in the list, " Inbox " is trimmed to Inbox and then dropped,
// so the first spelling wins.
void AddUnique(std::vector<CString>& list, const std::vector<CString>& identities, CString candidate)
{
    candidate.Trim();
    if (candidate.IsEmpty())
        return;
    for (const CString& identity : identities)
        if (identity.CompareNoCase(candidate) == 0)
            return;
    for (const CString& known : list)
        if (known.CompareNoCase(candidate) == 0)
            return;
    list.push_back(candidate);
}

} // namespace

// Merges three sources: the current folder, the server's list and the cached folders. A server
// that cannot be reached still leaves the other two, so the result can be true while error holds a
// text. Callers that want to know whether there is anything to choose must look at the return
// value, not at error.
bool CMailView::GetRuleFolderList(const MailAccount& account, const CString& currentFolder, std::vector<CString>& out,
                                  CString& error) const
{
    out.clear();
    error.Empty();
    // A server or address name offered as a folder would make a rule that
    // moves mail nowhere.
    std::vector<CString> identities;
    for (CString text : {account.displayName, account.emailAddress, account.userName, account.incomingServer}) {
        text.Trim();
        if (!text.IsEmpty())
            identities.push_back(text);
    }
    // Added first, so its spelling is kept when server or cache know the folder in a different
    // case.
    AddUnique(out, identities, currentFolder);
    ImapConnectionSettings settings;
    if (MakeImapServerSettings(account, settings)) {
        std::vector<ImapMailFolder> folders;
        CString log;
        if (ImapListFolders(settings, account.password, folders, log, m_services)) {
            // Folders that cannot be selected hold no messages, so they are not offered as a
            // target for a rule.
            for (const ImapMailFolder& folder : folders)
                if (!folder.notSelectable)
                    AddUnique(out, identities, folder.name);
        } else {
            error = log;
            error.Trim();
        }
    }
    std::vector<CString> cached;
    CString cacheError;
    if (ListCachedMailFolders(account.id, cached, cacheError)) {
        for (const CString& folder : cached)
            AddUnique(out, identities, folder);
    } else if (error.IsEmpty()) {
        // The server's error takes precedence; the cache error is reported when the server left
        // none.
        error = cacheError;
    }
    // A last resort so that the dialogs have a folder to offer. It passes through the same filter,
    // so an account whose display name is INBOX ends with an empty list, and the method returns
    // false.
    if (out.empty())
        AddUnique(out, identities, CString("INBOX"));
    std::sort(out.begin(), out.end(), [](const CString& a, const CString& b) { return a.CompareNoCase(b) < 0; });
    return !out.empty();
}

// Runs every usable rule over each row on display. Server and cache are changed at once, message
// by message, while rows to be removed are merely collected and leave the grid together at the
// end. Errors do not stop the run: the first is held for the summary, and the work goes on with
// the next action or row.
void CMailView::OnApplyRules()
{
    std::vector<MailGridRow*> rows;
    // Group rows and rows without folder or UID are passed over, because a rule action could not
    // address a message there.
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder())
        if (!row->folderPath.IsEmpty() && !row->message.uid.IsEmpty())
            rows.push_back(row);
    if (rows.empty()) {
        AppMessageBox("There are no visible e-mails to apply rules to.", PromptIcon::Information);
        return;
    }

    CWaitCursor wait;
    int matched = 0, moved = 0, copied = 0, deleted = 0, markedRead = 0, flagged = 0;
    CString firstError;
    const auto holdError = [&firstError](const CString& text) {
        if (firstError.IsEmpty())
            firstError = text;
    };
    // Rows stay in the model during the loop, so the pointers in rows remain valid; removing one
    // at once would leave the loop with a dangling pointer.
    std::set<const MailGridRow*> removed;
    std::map<int, RulesRunAccount> run;
    for (MailGridRow* row : rows) {
        if (row->accountId < 1)
            continue;
        // Account, settings and rules are loaded when the first row of an account turns up and
        // reused after that. For 200 rows from two accounts this means two loads.
        auto found = run.find(row->accountId);
        if (found == run.end()) {
            RulesRunAccount entry;
            CString error;
            if (!GetAccountById(row->accountId, entry.account)) {
                holdError("Unable to load one of the e-mail accounts.");
            } else if (MakeImapServerSettings(entry.account, entry.settings)) {
                if (LoadMailRules(entry.account, entry.rules, error)) {
                    entry.usable = true;
                    entry.order = GetMailRuleEvaluationOrder(entry.rules);
                } else {
                    holdError(error.IsEmpty() ? CString("Unable to load rules for an e-mail account.") : error);
                }
            }
            found = run.emplace(row->accountId, std::move(entry)).first;
        }
        // A reference into a std::map stays valid when further accounts are inserted, so no copy
        // of the rules is needed.
        RulesRunAccount& account = found->second;
        if (!account.usable || account.rules.empty())
            continue;

        // The row's own read, flagged and attachment state, as Simulate
        // Rules sees it, so both agree on rules that test them.
        ImapMailMessage message;
        message.uid = row->message.uid;
        // The address on its own is preferred, and the sender text of the message stands in when
        // the row has none.
        message.sender = row->senderAddress.IsEmpty() ? row->message.sender : row->senderAddress;
        message.recipients = row->message.recipients;
        message.subject = row->message.subject;
        message.date = row->message.date;
        message.seen = row->message.seen;
        message.flagged = row->message.flagged;
        message.hasAttachments = row->message.hasAttachments;
        message.category = -1;
        // Copies of folder and UID, used for all actions of this row and by the lambda below.
        const CString folder = row->folderPath;
        const CString uid = row->message.uid;

        // Handles a server error that says the message no longer exists. The cached copy is
        // deleted and the row marked for removal, and true tells the caller to stop with this
        // message. It counts neither as deleted nor as a failure, because the run itself did
        // nothing to it. For any other error it returns false, and the caller records the text.
        const auto gone = [&](const CString& log) {
            if (!IsVanishedMessageError(log))
                return false;
            CString ignored;
            DeleteCachedMessage(row->accountId, folder, uid, ignored);
            removed.insert(row);
            return true;
        };

        for (const std::size_t index : account.order) {
            MailRuleResult result;
            // One rule is evaluated at a time, so a rule sees what earlier ones did to the
            // message: after a rule has marked it read, the next is tested against seen = 1.
            EvaluateMailRules(result, {account.rules[index]}, message);
            if (!result.matched)
                continue;
            CString copyTo = result.copyToFolder;
            CString moveTo = result.moveToFolder;
            copyTo.Trim();
            moveTo.Trim();
            // Copying or moving a message into the folder it is already in is no action, so the
            // target is emptied. A rule that just moves to Archive therefore does nothing to a row
            // already in Archive.
            if (copyTo.CompareNoCase(folder) == 0)
                copyTo.Empty();
            if (moveTo.CompareNoCase(folder) == 0)
                moveTo.Empty();
            // A match that has nothing left to do is not counted as matched, but its stop setting
            // still ends the rules for this message.
            if (!result.deleteMessage && !result.markRead && !result.flag && copyTo.IsEmpty() && moveTo.IsEmpty()) {
                if (result.stop)
                    break;
                continue;
            }
            // Set once the message has left its folder through a move or a delete. Its UID is then
            // no longer valid there, so no further action or rule may run on it.
            bool done = false;
            if (result.markRead) {
                CString error;
                if (SetCachedMessageSeen(row->accountId, folder, uid, 1, error)) {
                    row->message.seen = 1;
                    message.seen = 1;
                    m_grid->Model()->RowChanged(row);
                    ++markedRead;
                } else {
                    holdError(error);
                }
            }
            // Counts matching rules, not messages: a message caught by two rules adds 2, so the
            // number can exceed the number of rows.
            ++matched;
            if (result.flag) {
                CString log;
                CString error;
                // Server, cache and row are updated in that order, and each step runs after the
                // one before has succeeded. The flag counter therefore counts changes that reached
                // all three.
                if (ImapSetMessagesFlagged(account.settings, account.account.password, folder, {uid}, true, log,
                                           m_services)) {
                    if (SetCachedMessagesFlagged(row->accountId, folder, {uid}, 1, error)) {
                        row->message.flagged = 1;
                        message.flagged = 1;
                        m_grid->Model()->RowChanged(row);
                        ++flagged;
                    } else {
                        holdError(error);
                    }
                } else if (gone(log)) {
                    break;
                } else {
                    holdError(log);
                }
            }
            // The copy has to come before the move and the delete, because it reads the message
            // from the folder these take it out of.
            if (!copyTo.IsEmpty()) {
                CString log;
                if (ImapCopyMessage(account.settings, account.account.password, folder, copyTo, uid, log, m_services))
                    ++copied;
                else if (gone(log))
                    break;
                else
                    holdError(log);
            }
            if (!moveTo.IsEmpty()) {
                CString log;
                if (ImapMoveMessage(account.settings, account.account.password, folder, moveTo, uid, log, m_services)) {
                    CString ignored;
                    DeleteCachedMessage(row->accountId, folder, uid, ignored);
                    removed.insert(row);
                    ++moved;
                    done = true;
                } else if (gone(log)) {
                    break;
                } else {
                    holdError(log);
                }
            }
            // When the same rule has already moved the message, done is true and its delete is
            // skipped.
            if (!done && result.deleteMessage) {
                CString log;
                if (ImapDeleteMessage(account.settings, account.account.password, folder, uid, log, m_services)) {
                    CString ignored;
                    DeleteCachedMessage(row->accountId, folder, uid, ignored);
                    removed.insert(row);
                    ++deleted;
                    done = true;
                } else if (gone(log)) {
                    break;
                } else {
                    holdError(log);
                }
            }
            if (done || result.stop)
                break;
        }
    }

    if (!removed.empty()) {
        const std::size_t count = removed.size();
        // The set holds addresses, so the predicate compares pointers and does not look into the
        // rows. The number was saved before this call.
        m_grid->Model()->RemoveRowsIf([&removed](const MailGridRow& row) { return removed.count(&row) != 0; });
        // Lowers an unsigned count without wrapping below zero. With 10 shown, 40 in total and 3
        // removed, the counts become 7 and 37.
        const auto lower = [count](std::size_t value) { return value > count ? value - count : 0; };
        m_shownCount = lower(m_shownCount);
        m_totalCount = lower(m_totalCount);
        // In search mode the checked count equals the total. Otherwise it is just capped: 38
        // checked against a new total of 37 becomes 37, while 20 stays 20.
        m_checkedCount = m_searchMode ? m_totalCount : std::min(m_checkedCount, m_totalCount);
        m_grid->RefreshLayoutKeepingChecks();
    }
    m_grid->viewport()->update();
    RefreshMailStatus();
    RefreshPaneUnreadCounts();

    CString summary = CString::Formatted("Applied rules to visible e-mails.\n\nMatched: %d\nMoved: %d\nCopied: "
                                         "%d\nDeleted: %d\nMarked read: %d\nFlagged: %d",
                                         matched, moved, copied, deleted, markedRead, flagged);
    // Only the first error is shown, however many actions failed. It also turns the icon into a
    // warning, although the counters above it still report what was done.
    if (!firstError.IsEmpty())
        summary += CString("\n\nSome rule actions failed:\n") + firstError;
    AppMessageBox(summary, firstError.IsEmpty() ? PromptIcon::Information : PromptIcon::Warning);
}

void CMailView::OnCreateRule()
{
    const MailGridRow* row = m_grid->FocusedRow();
    if (!row || row->accountId < 1)
        return;
    // The row's own address is tried first, then one extracted from the sender text. Both are
    // trimmed, so blanks alone count as no sender.
    CString sender = row->senderAddress;
    sender.Trim();
    if (sender.IsEmpty())
        sender = ExtractSenderAddress(row->message.sender);
    sender.Trim();
    if (sender.IsEmpty()) {
        AppMessageBox("Select a message with a sender before creating a rule.", PromptIcon::Information);
        return;
    }
    MailAccount account;
    if (!GetAccountById(row->accountId, account)) {
        AppMessageBox("Unable to find the account for the selected message.", PromptIcon::Warning);
        return;
    }
    if (account.incomingProtocol != 0) {
        AppMessageBox("Rules are available for IMAP accounts.", PromptIcon::Information);
        return;
    }
    // A row without a folder belongs to the open folder, provided it is from the account on show;
    // for another account the name would be wrong, so it stays empty.
    CString current = row->folderPath;
    if (current.IsEmpty() && row->accountId == m_accountId)
        current = m_folderPath;
    std::vector<CString> folders;
    {
        CWaitCursor wait;
        CString ignored;
        // Neither the result nor the error is used: the dialog opens with whatever folders were
        // found, and an unreachable server does not prevent creating a rule.
        GetRuleFolderList(account, current, folders, ignored);
    }
    CMailRuleActionDialog dialog(folders, DialogOwner(this));
    if (dialog.exec() != QDialog::Accepted)
        return;
    CString error;
    if (CreateMailRuleFromSender(account, sender, dialog.ActionType(), dialog.Folder(), error))
        AppMessageBox("Created the TavmoraOrganizer mail rule.", PromptIcon::Information);
    else
        AppMessageBox(error.IsEmpty() ? CString("Unable to create the TavmoraOrganizer rule.") : error,
                      PromptIcon::Warning);
}

// Loads the rules of all IMAP accounts into one list, lets the dialog edit it and then saves the
// changed accounts. Nothing is written before the dialog has been accepted.
void CMailView::OnEditRules()
{
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error)) {
        AppMessageBox(error.IsEmpty() ? CString("Unable to load e-mail accounts.") : error, PromptIcon::Warning);
        return;
    }
    std::vector<MailRulesAccountEntry> entries;
    {
        CWaitCursor wait;
        for (const MailAccount& account : accounts) {
            if (account.incomingProtocol != 0)
                continue;
            MailRulesAccountEntry entry;
            entry.account = account;
            // The label falls back from display name to e-mail address to server, so an account
            // without a name can still be told apart in the dialog.
            entry.label = !account.displayName.IsEmpty()    ? account.displayName
                          : !account.emailAddress.IsEmpty() ? account.emailAddress
                                                            : account.incomingServer;
            CString ignored;
            // The open folder is passed for its own account alone; the others get an empty name,
            // which AddUnique drops.
            GetRuleFolderList(account, account.id == m_accountId ? m_folderPath : CString(), entry.folders, ignored);
            // One account whose rules cannot be loaded ends the command, so the dialog does not
            // open with a gap that looks like an empty rule list.
            if (!LoadMailRules(account, entry.rules, error)) {
                AppMessageBox(error.IsEmpty() ? CString("Unable to load TavmoraOrganizer rules.") : error,
                              PromptIcon::Warning);
                return;
            }
            entries.push_back(std::move(entry));
        }
    }
    if (entries.empty()) {
        AppMessageBox("Rules are available for IMAP accounts.", PromptIcon::Information);
        return;
    }
    // The dialog works on entries, which has to live until the saving below is finished, because
    // the changed marks and the edited rules are read from it.
    CMailRulesDialog dialog(entries, GetCurrentAccountId(), DialogOwner(this));
    if (dialog.exec() != QDialog::Accepted || !dialog.IsChanged())
        return;
    // Accounts without a change are not written. The first failed save ends the loop, and the
    // accounts saved before it keep their new rules.
    for (const MailRulesAccountEntry& entry : entries) {
        if (!entry.changed)
            continue;
        if (!SaveMailRules(entry.account, entry.rules, error)) {
            AppMessageBox(error.IsEmpty() ? CString("Unable to save TavmoraOrganizer rules.") : error,
                          PromptIcon::Warning);
            return;
        }
    }
}

// Loads the rules afresh and describes how they match the focused message. It works on a copy of
// the message and calls no server or cache action, so the message stays as it is.
void CMailView::OnSimulateRules()
{
    const MailGridRow* row = m_grid->FocusedRow();
    if (!row || row->accountId < 1) {
        AppMessageBox("Select an e-mail to simulate the rules against.", PromptIcon::Information);
        return;
    }
    MailAccount account;
    if (!GetAccountById(row->accountId, account))
        return;
    std::vector<MailRule> rules;
    CString error;
    if (!LoadMailRules(account, rules, error)) {
        AppMessageBox(error, PromptIcon::Warning);
        return;
    }
    // The read, flagged and attachment state come from the row, as in OnApplyRules, and the
    // category is set to -1 in both instead of being taken from the row.
    ImapMailMessage message;
    message.sender = row->message.sender;
    message.recipients = row->message.recipients;
    message.subject = row->message.subject;
    message.seen = row->message.seen;
    message.flagged = row->message.flagged;
    message.hasAttachments = row->message.hasAttachments;
    message.category = -1;
    AppMessageBox(DescribeMailRuleMatch(rules, message), PromptIcon::Information);
}

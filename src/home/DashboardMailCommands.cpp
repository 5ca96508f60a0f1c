/*
 * Carries out the dashboard's delete, spam and not-spam commands on the mail server, and its read
 * and flag commands through the message cache alone. A server command takes each target through
 * the account lookup, the connection settings and the move or delete; after a success the cached
 * copy is removed and the message counted. A target that fails is passed over and the rest go on,
 * so the result can be lower than the number of targets. The trash and spam folders are asked of
 * the server and may be created on the way.
 */
#include "home/DashboardMailCommands.h"

#include "home/DashboardFolders.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/MailRowBuilding.h"

#include <map>
#include <ostream>

void PrintTo(const DashboardMailTarget& target, std::ostream* os)
{
    *os << "{account " << target.accountId << ", '" << target.folder.ToStdString() << "', uid '"
        << target.uid.ToStdString() << "'}";
}

namespace {

const MailAccount* FindAccount(const std::vector<MailAccount>& accounts, int accountId)
{
    for (const MailAccount& account : accounts)
        if (account.id == accountId)
            return &account;
    return nullptr;
}

// The sender of the cached message, made plain, recorded as spam and taken
// off the trusted senders. Each step may fail on its own without stopping
// the command.
void RecordSpamSender(const DashboardMailTarget& target)
{
    std::vector<ImapMailMessage> messages;
    CString error;
    if (!LoadCachedMessages(target.accountId, target.folder, messages, error))
        return;
    for (const ImapMailMessage& message : messages) {
        if (message.uid != target.uid)
            continue;
        const CString sender = NormalizeDashboardSender(message.sender);
        AddSpamSender(target.accountId, sender, error);
        RemoveTrustedSender(target.accountId, sender, error);
        // The UID names one message in the folder, so the search ends at the first match.
        return;
    }
}

// Deleting has two stages: a message outside the trash is moved there, and one already in a trash
// folder is deleted by its UID. Without a trash folder the result is false, and the message stays
// where it is.
bool DeleteOne(const MailAccount& account, const ImapConnectionSettings& settings, const DashboardMailTarget& target,
               const MailServices& services)
{
    CString log;
    if (IsDashboardTrashFolder(target.folder))
        return ImapDeleteMessages(settings, account.password, target.folder, {target.uid}, log, services);
    const CString trash = FindDashboardTrashFolder(account, services);
    if (trash.IsEmpty())
        return false;
    return ImapMoveMessage(settings, account.password, target.folder, trash, target.uid, log, services);
}

} // namespace

// The first suitable folder in the server's list wins. If the listing fails or holds none, "Trash"
// is found or created, and the name handed back by that call is used. An empty result means that
// no folder could be had.
CString FindDashboardTrashFolder(const MailAccount& account, const MailServices& services)
{
    ImapConnectionSettings settings;
    if (!MakeImapServerSettings(account, settings))
        return CString();
    std::vector<ImapMailFolder> folders;
    CString log;
    if (ImapListFolders(settings, account.password, folders, log, services))
        for (const ImapMailFolder& folder : folders)
            if (IsDashboardTrashCandidate(folder))
                return folder.name;
    CString serverName;
    CString error;
    if (ImapFindOrCreateFolder(settings, account.password, CString(L"Trash"), serverName, error, services))
        return serverName;
    return CString();
}

CString FindDashboardSpamFolder(const MailAccount& account, const MailServices& services)
{
    ImapConnectionSettings settings;
    if (!MakeImapServerSettings(account, settings))
        return CString();
    CString folder;
    CString log;
    if (!ImapFindOrCreateSpamFolder(settings, account.password, folder, log, services))
        return CString();
    return folder;
}

int RunDashboardServerCommand(DashboardServerCommand command, const std::vector<DashboardMailTarget>& targets,
                              const MailServices& services, const DashboardSpamFolderLookup& findSpamFolder)
{
    if (targets.empty())
        return 0;
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error))
        return 0;
    // Spam folders found during this command; an empty one is looked up
    // again for the account's next message.
    std::map<int, CString> spamFolders;
    int handled = 0;
    for (const DashboardMailTarget& target : targets) {
        // Mail already in a spam folder needs no move; it is neither counted nor are the sender
        // lists touched.
        if (command == DashboardServerCommand::Spam && IsDashboardSpamFolder(target.folder))
            continue;
        const MailAccount* account = FindAccount(accounts, target.accountId);
        ImapConnectionSettings settings;
        // The account may be gone since the page was built; its messages are then passed over.
        if (!account || !MakeImapServerSettings(*account, settings))
            continue;
        bool moved = false;
        CString log;
        switch (command) {
        case DashboardServerCommand::Delete:
            moved = DeleteOne(*account, settings, target, services);
            break;
        case DashboardServerCommand::Spam: {
            // A reference into the map, so the folder found below is remembered for the account's
            // other messages. The first use of an account creates an empty entry.
            CString& spam = spamFolders[account->id];
            // A lookup given by the caller takes the place of the search on the server.
            if (spam.IsEmpty())
                spam = findSpamFolder ? findSpamFolder(*account) : FindDashboardSpamFolder(*account, services);
            // Inside the switch, continue still belongs to the loop and goes on to the next
            // target.
            if (spam.IsEmpty())
                continue;
            moved = ImapMoveMessage(settings, account->password, target.folder, spam, target.uid, log, services);
            // Must run before DeleteCachedMessage below, because the sender is read from the
            // cached copy.
            if (moved)
                RecordSpamSender(target);
            break;
        }
        case DashboardServerCommand::NotSpam:
            moved = ImapMoveMessage(settings, account->password, target.folder, CString(L"INBOX"), target.uid, log,
                                    services);
            break;
        }
        if (!moved)
            continue;
        // Reached only after the server has done its part; removing the cached copy earlier would
        // hide a message that is still in its folder.
        DeleteCachedMessage(target.accountId, target.folder, target.uid, error);
        ++handled;
    }
    return handled;
}

// Returns how many calls succeeded, not how many messages were unread before.
int MarkDashboardMailsRead(const std::vector<DashboardMailTarget>& targets)
{
    int changed = 0;
    CString error;
    for (const DashboardMailTarget& target : targets)
        if (SetCachedMessageSeen(target.accountId, target.folder, target.uid, 1, error))
            ++changed;
    return changed;
}

int FlagDashboardMails(const std::vector<DashboardMailTarget>& targets)
{
    int changed = 0;
    CString error;
    // Each message is sent in a call of its own, so one failure does not keep the others from
    // being flagged and the count stays exact per target.
    for (const DashboardMailTarget& target : targets)
        if (SetCachedMessagesFlagged(target.accountId, target.folder, {target.uid}, 1, error))
            ++changed;
    return changed;
}

#pragma once

#include "mail/backend/MailServices.h"
#include "platform/CString.h"

#include <functional>
#include <iosfwd>
#include <vector>

struct MailAccount;

// The dashboard's mail commands on the messages of its rows. The server
// commands (Delete, Spam, Not spam) take seconds per message on a slow or
// dead server, so they run off the user-interface thread: they read their
// accounts themselves and change the local cache only after the server
// succeeded. Mark as read and Set flag change the cache alone.

struct DashboardMailTarget
{
    int accountId = 0;
    CString folder;
    CString uid;

    friend bool operator==(const DashboardMailTarget&, const DashboardMailTarget&) = default;
};
void PrintTo(const DashboardMailTarget& target, std::ostream* os);

enum class DashboardServerCommand { Delete, Spam, NotSpam };

// The account's trash folder: the first selectable folder of the server's
// list that the server flags \Trash or that is named as trash; else "Trash",
// created when missing. Empty for an account that is not IMAP or when
// neither works.
CString FindDashboardTrashFolder(const MailAccount& account, const MailServices& services = DefaultMailServices());
// The account's spam or junk folder, created as "Spam" when there is none;
// empty for an account that is not IMAP or on failure.
CString FindDashboardSpamFolder(const MailAccount& account, const MailServices& services = DefaultMailServices());

// Runs the command on every target in order and returns how many messages
// it handled. Messages of unknown or POP3 accounts, and those whose server
// step fails, stay as they are.
// The spam folder of an account (FindDashboardSpamFolder unless a caller
// gives another way).
using DashboardSpamFolderLookup = std::function<CString(const MailAccount& account)>;
int RunDashboardServerCommand(DashboardServerCommand command, const std::vector<DashboardMailTarget>& targets,
                              const MailServices& services = DefaultMailServices(),
                              const DashboardSpamFolderLookup& findSpamFolder = {});

// The local cache only; the number of messages changed.
int MarkDashboardMailsRead(const std::vector<DashboardMailTarget>& targets);
int FlagDashboardMails(const std::vector<DashboardMailTarget>& targets);

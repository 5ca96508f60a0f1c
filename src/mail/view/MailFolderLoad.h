#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/IncomingMailRouting.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/PostedMessage.h"

#include <cstdint>
#include <vector>

// The background half of showing a mail folder: "Load e-mail folder"
// synchronises the folder with the server, stores new headers, bodies and
// attachments in the cache, moves mail of blocked senders to the spam folder
// and dateless INBOX mail to "Inbox - NoDate", and posts the new rows to the
// view in batches. Every record it posts carries the load's generation, so
// the view drops what a superseded load still sends.

constexpr int UM_MAIL_FOLDER_ROWS = WM_APP + 0xD2;
constexpr int UM_MAIL_FOLDER_LOADED = WM_APP + 0xD3;

// Rows worth a post, and rows the view moves into its grid per tick.
constexpr std::size_t kMailRowBatchSize = 10;
constexpr std::size_t kMailRowsPerDrainTick = 50;

struct PendingMailRow
{
    int generation = 0;
    int accountId = 0;
    CString folderPath;
    std::size_t checked = 0; // headers delivered when this one arrived
    std::size_t total = 0;   // UIDs the server search found
    ImapMailMessage message;
};

struct MailRowBatch
{
    int generation = 0;
    std::size_t checked = 0;
    std::size_t total = 0;
    std::vector<PendingMailRow> rows;
};

struct FolderLoadResult
{
    int generation = 0;
    CString log; // one line per failed step, each ended by CR LF
    bool success = false;
    std::size_t checked = 0;
    std::size_t total = 0;
};

struct LoadFolderTask
{
    WindowHandle window;
    int generation = 0;
    int accountId = 0;
    CString folderPath;
    ImapConnectionSettings settings;
    CString password;
    std::vector<CString> blockedSenders;
    std::vector<CString> trustedSenders;
    // Cached INBOX messages without a date: moved to "Inbox - NoDate".
    std::vector<CString> noDateUids;
    CancelFlag cancel;
    MailServices services;
};

// What a move of several messages left behind.
struct MailMoveOutcome
{
    CString targetFolder;          // the server's name; empty when there was none
    std::vector<CString> moved;    // gone from the source folder (moved, or no longer there)
    std::vector<CString> notMoved; // still in the source folder
};
// Moves the messages to the account's spam folder, which is created on the
// server only now that it is needed. Errors go to the log.
MailMoveOutcome MoveBlockedSenderMail(const ImapConnectionSettings& settings, const CString& password,
                                      const CString& folderPath, const std::vector<CString>& uids, CString& log,
                                      const MailServices& services = DefaultMailServices());
// Moves INBOX messages to "Inbox - NoDate" (created when first needed),
// drops the moved ones from the INBOX cache and brings the NoDate folder
// into its own cache.
MailMoveOutcome MoveDatelessInboxMail(int accountId, const ImapConnectionSettings& settings, const CString& password,
                                      const std::vector<CString>& uids, CString& log,
                                      const MailServices& services = DefaultMailServices());

// Lowers the folder's "complete through" mark below the UID, so the next
// synchronisation fetches that message again (it was left neither cached nor
// moved). Nothing when the mark is already below it.
bool LowerFolderSyncMark(int accountId, const CString& folderPath, const CString& uid, CString& error);

// The work of "Load e-mail folder". Never throws; always ends with one
// UM_MAIL_FOLDER_LOADED unless the load was cancelled.
void LoadFolderWorker(LoadFolderTask& task);

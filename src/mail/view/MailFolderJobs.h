#pragma once

#include "mail/backend/ImapSession.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"
#include "platform/PostedMessage.h"

#include <vector>

// The background work of the mail folder tree: "Load IMAP folders" lists an
// account's server folders, "Change IMAP folder" creates, renames or deletes
// one. Each posts exactly one result record, also when it fails or throws, so
// the tree never keeps a busy flag or a working dialog up.

constexpr int UM_MAIL_FOLDERS_LOADED = WM_APP + 0xF0;
constexpr int UM_MAIL_FOLDER_OPERATION_DONE = WM_APP + 0xF1;

struct MailFolderListJob
{
    WindowHandle window;
    int treeGeneration = 0;
    int accountId = 0;
    ImapConnectionSettings settings;
    CString password;
    MailServices services;
};

struct MailFolderListResult
{
    int treeGeneration = 0;
    int accountId = 0;
    std::vector<ImapMailFolder> folders;
    bool success = false;
};

enum MailFolderOperationKind : int { kFolderCreate = 1, kFolderRename = 2, kFolderDelete = 3 };

struct MailFolderOperationJob
{
    WindowHandle window;
    int kind = 0;
    ImapConnectionSettings settings;
    CString password;
    CString folder;  // the new folder's name for create, the current path otherwise
    CString newName; // rename only
    MailServices services;
};

struct MailFolderOperationResult
{
    int kind = 0;
    CString folder;
    CString newName;
    CString log;
    bool success = false;
};

void LoadImapFoldersWorker(MailFolderListJob& job);
void ChangeImapFolderWorker(MailFolderOperationJob& job);

// The working text shown while an operation runs, and the warning of a
// failure that left no log.
CString FolderOperationWorkingText(int kind);
CString FolderOperationFailureText(int kind);

// The separator of a cached folder path: "/" or "." by which comes first,
// empty when the path has neither.
CString GuessFolderSeparator(const CString& path);
// Inbox, "Inbox - NoDate" and spam or junk folders show unread counts.
bool IsUnreadTrackedFolder(const CString& folderPath);

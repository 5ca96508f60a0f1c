/*
 * Runs the folder listing and the create, rename and delete operations against the IMAP server,
 * each ending in a result posted to the job's window. The workers catch exceptions themselves, so
 * the posted result is the only report of a failure. The text helpers supply the wording for each
 * operation kind, and the path helpers work on folder names alone.
 */
#include "mail/view/MailFolderJobs.h"

#include "mail/view/MailFolderLoad.h"
#include "mail/view/MailRowBuilding.h"

#include <exception>
#include <memory>

void LoadImapFoldersWorker(MailFolderListJob& job)
{
    auto result = std::make_unique<MailFolderListResult>();
    // Returned unchanged so that the receiver can match the list to the tree generation it was
    // requested for.
    result->treeGeneration = job.treeGeneration;
    result->accountId = job.accountId;
    try {
        // Spam and "Inbox - NoDate" are not made here: the folder load makes
        // them on the server the first time a message needs them.
        CString log;
        result->success = ImapListFolders(job.settings, job.password, result->folders, log, job.services);
    } catch (...) {
        result->success = false;
        // An exception may leave a partly filled list; clearing it keeps a failed result from
        // carrying folders.
        result->folders.clear();
    }
    job.window.Post(UM_MAIL_FOLDERS_LOADED, std::move(result));
}

void ChangeImapFolderWorker(MailFolderOperationJob& job)
{
    auto result = std::make_unique<MailFolderOperationResult>();
    result->kind = job.kind;
    result->folder = job.folder;
    result->newName = job.newName;
    try {
        switch (job.kind) {
        case kFolderCreate:
            result->success = ImapCreateFolder(job.settings, job.password, job.folder, result->log, job.services);
            break;
        case kFolderRename:
            result->success =
                ImapRenameFolder(job.settings, job.password, job.folder, job.newName, result->log, job.services);
            break;
        case kFolderDelete:
            result->success = ImapDeleteFolder(job.settings, job.password, job.folder, result->log, job.services);
            break;
        default:
            result->log = "Unknown IMAP folder operation.";
            break;
        }
    } catch (const std::exception& e) {
        result->success = false;
        // The exception's text replaces whatever the operation had logged. In the handler below
        // there is no text to take, so the log stays as it is.
        result->log = CString(e.what());
    } catch (...) {
        result->success = false;
    }
    job.window.Post(UM_MAIL_FOLDER_OPERATION_DONE, std::move(result));
}

CString FolderOperationWorkingText(int kind)
{
    switch (kind) {
    case kFolderCreate:
        return "Creating the mail folder. Please wait...";
    case kFolderRename:
        return "Renaming the mail folder. Please wait...";
    case kFolderDelete:
        return "Deleting the mail folder. Please wait...";
    default:
        return "Working on the mail operation. Please wait...";
    }
}

CString FolderOperationFailureText(int kind)
{
    switch (kind) {
    case kFolderCreate:
        return "Unable to create the IMAP folder.";
    case kFolderRename:
        return "Unable to rename the IMAP folder.";
    case kFolderDelete:
        return "Unable to delete the IMAP folder.";
    default:
        return "The IMAP folder operation failed.";
    }
}

CString GuessFolderSeparator(const CString& path)
{
    const int slash = path.Find(L'/');
    const int dot = path.Find(L'.');
    // Whichever character comes first in the path wins: "INBOX/a.b" gives "/", "INBOX.a/b" gives
    // ".", and "INBOX" gives an empty string. It is a guess from one path, so a dot inside a
    // top-level folder's name also counts as a separator.
    if (slash >= 0 && (dot < 0 || slash < dot))
        return "/";
    if (dot >= 0 && (slash < 0 || dot < slash))
        return ".";
    return {};
}

bool IsUnreadTrackedFolder(const CString& folderPath)
{
    // The inbox and the no-date folder must match the whole path, ignoring case, so "INBOX/Work"
    // does not count as the inbox. Spam is left to PathMentionsSpam.
    return folderPath.CompareNoCase(L"INBOX") == 0 || folderPath.CompareNoCase(kNoDateFolderName) == 0
           || PathMentionsSpam(folderPath);
}

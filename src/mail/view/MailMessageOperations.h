#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

class QMimeData;
struct ImapMailFolder;
struct MailAccount;

// The message commands of the mail view (Delete, Move to Folder, read state,
// flags, Copy and Paste, Undo) as far as they work without a window: server
// calls, cache updates, sender lists and the clipboard's formats. The view
// owns the rows and the undo state and shows the results.

// One read-state or flag change, kept to undo it.
struct MailStateUndoEntry
{
    int accountId = 0;
    CString folderPath;
    CString uid;
    int previousValue = 0; // 1 the message was read (flagged), 0 it was not

    friend bool operator==(const MailStateUndoEntry&, const MailStateUndoEntry&) = default;
};
void PrintTo(const MailStateUndoEntry& entry, std::ostream* os);

// One moved message, kept to move it back.
struct MailMoveUndoEntry
{
    int accountId = 0;
    CString sourceFolder;
    CString targetFolder;
    CString targetUid; // its UID in the target folder
    CString senderAddress;
    int senderBlocked = 0; // 1 when the move put the sender on the blocked list
    int training = 0;      // 1 when the entry keeps the message for training
    ImapMailMessage header;
    ImapMailBody body;

    friend bool operator==(const MailMoveUndoEntry&, const MailMoveUndoEntry&) = default;
};

// What the view's Undo reverts.
enum MailUndoKind { kMailUndoNone = 0, kMailUndoRead = 1, kMailUndoFlag = 2, kMailUndoMove = 3 };

// The message the last Copy remembered, for Paste; one per process.
struct CopiedMailMessage
{
    int copied = 0; // 0 until the first Copy
    int accountId = 0;
    CString folderPath;
    CString uid;
};
CopiedMailMessage& GetCopiedMailMessage();

// Where the services send training: their own queue, else
// QueueSpamAssassinTraining with their engines.
SpamTrainingQueue SpamTrainingOf(const MailServices& services);

// The progress of a long command, shown as "label n of total: detail".
using MailCountProgress = std::function<void(const CString& label, int processed, int total, int completed,
                                             int failures, const CString& detail)>;

// --- Delete ---

// One message row to delete, in selection order.
struct MailDeleteItem
{
    int accountId = 0;
    CString folderPath; // "Outbox" for a row of the outbox
    CString uid;        // "outbox:<id>" in the outbox
};

struct MailDeleteOutcome
{
    std::vector<std::size_t> removed; // indexes of the items gone from server or outbox
    int processed = 0;
    int completed = 0;
    int permanentFailures = 0;           // kept in Trash or in the outbox
    int moveFailures = 0;                // not moved to Trash
    CString detail;                      // the first failure's server text
    std::vector<MailMoveUndoEntry> undo; // filled only for one folder moved to Trash with all new UIDs
    // The account and folder of every group, in order of first appearance.
    std::vector<std::pair<int, CString>> groups;
};

// Deletes the items: inside a Trash folder for good (25 UIDs per server
// call), from the outbox locally, elsewhere by moving them to the account's
// Trash. The cache follows what the server did. Messages the user must see at
// once (an unknown account, a cache that could not follow) go through the
// prompter.
MailDeleteOutcome RunMailDelete(const std::vector<MailDeleteItem>& items, const std::vector<MailAccount>& accounts,
                                const MailServices& services, const MailCountProgress& progress);
// The closing warning of a Delete with failures; empty without any.
CString FormatDeleteFailureText(const MailDeleteOutcome& outcome);

// The account's Trash: the first selectable folder the server flags \Trash
// or whose name says Trash; else the server is asked to find or create
// "Trash". Empty when that fails or the account is not IMAP.
CString FindAccountTrashFolder(const MailAccount& account, const MailServices& services);

// --- Move to Folder ---

struct MailMoveRecord
{
    int accountId = 0;
    CString folderPath;
    CString uid;
    CString senderAddress;
    ImapMailMessage header; // for training
    ImapMailBody body;
    bool usable = false; // header and body were built
};

struct MailFolderMoveOutcome
{
    std::vector<std::size_t> removed; // records whose cache row is gone
    std::vector<MailMoveUndoEntry> undo;
};

// Moves the records' messages from the source to the destination in one
// server call, then drops their cache rows and lets the sender lists follow a
// move into or out of a spam folder (with training). False with the error
// when the server refused; nothing else is changed then.
bool RunMailMove(const MailAccount& account, const CString& source, const CString& destination, bool sourceIsSpam,
                 bool destinationIsSpam, const std::vector<MailMoveRecord>& records, const MailServices& services,
                 const SpamTrainingQueue& training, MailFolderMoveOutcome& outcome, CString& error);

// The destinations a move offers: selectable folders in list order, trimmed,
// without the source and without repeats (any case).
std::vector<CString> MoveDestinations(const std::vector<ImapMailFolder>& folders, const CString& source);

// --- Flags and read state ---

// UIDs of one folder, with the caller's indexes of their rows.
struct MailFolderGroup
{
    CString folderPath;
    std::vector<CString> uids;
    std::vector<std::size_t> items;
};
// Adds the item to the group of its folder (any case), groups in order.
void AddToFolderGroup(std::vector<MailFolderGroup>& groups, const CString& folderPath, const CString& uid,
                      std::size_t item);

// Sets or clears the flag group by group on the server, then in the cache.
// Stops at the first failure with its text; done lists the groups that both
// accepted, so the caller can show them even when a later one failed.
bool SetFlagsByFolder(const MailAccount& account, const std::vector<MailFolderGroup>& groups, bool flagged,
                      const MailServices& services, std::vector<std::size_t>& done, CString& error);

// Puts every entry's flag back. Entries whose account is gone or not IMAP
// are dropped; those the server or cache refused are returned in failed,
// with the first error.
void UndoFlags(const std::vector<MailStateUndoEntry>& entries, const std::vector<MailAccount>& accounts,
               const MailServices& services, std::vector<MailStateUndoEntry>& failed, CString& error);

enum class MailUndoMoveResult { Done, Failed, AccountGone };
// Moves the entries' messages back in one server call (all come from one
// account and one folder pair); senders a move had blocked are trusted again
// and their messages trained as ham.
MailUndoMoveResult UndoMailMove(const std::vector<MailMoveUndoEntry>& entries, const std::vector<MailAccount>& accounts,
                                const MailServices& services, const SpamTrainingQueue& training, CString& error);

// --- Copy ---

// The clipboard's types for a copied message; the message window's paste
// reads the same two.
inline constexpr char kCopiedMessageMimeType[] = "application/x-tavmora-organizer.imapmessage";
inline constexpr char kCopiedEmlFileMimeType[] = "application/x-tavmora-organizer.emlfile";

// UTF-16 (little endian) with its terminating zero: account id, folder, UID
// and subject, separated by CR LF. The subject's line breaks become blanks;
// an empty one reads "No subject".
QByteArray BuildImapMessageClipboardBytes(int accountId, const CString& folderPath, const CString& uid,
                                          const CString& subject);
// The path as UTF-16 with its terminating zero.
QByteArray BuildEmlFileClipboardBytes(const QString& path);
// The clipboard's content for a copied message: the message record always,
// the .eml path and the file drop list when a file was written.
std::unique_ptr<QMimeData> BuildCopiedMessageMimeData(int accountId, const CString& folderPath, const CString& uid,
                                                      const CString& subject, const QString& emlPath);

// The .eml file's name for a subject: unsafe characters become "_", an
// extension is cut ("Q3 report v1.2" gives "Q3 report v1.eml").
QString MakeEmlFileName(const CString& subject);
// A new owner-only folder for one copied message, removed when the program
// ends. Empty when it cannot be made.
QString CreateCopiedMessageFolder();

// The text of an HTML body as it goes on the clipboard: HtmlToText in its
// clipboard form (CR LF between blocks, "&amp;lt;" stays "&lt;").
CString HtmlToCopyText(const CString& html);
// The text summary of a copied message: From, To and Subject lines, a blank
// line, then the cleaned body.
CString BuildCopySummary(const CString& from, const CString& to, const CString& subject, bool bodyFound,
                         const ImapMailBody& body);

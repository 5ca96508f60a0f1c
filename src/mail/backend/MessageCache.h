#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"

#include <cstdint>
#include <functional>
#include <vector>

class CSqliteDatabase;

// The local store of received mail: one SQLite file per account and folder
// with headers, bodies, attachments and their verdicts, and a full-text index.
// Every call opens the folder's file, works and closes it again.

struct QuarantinedAttachment
{
    int accountId = 0;
    CString folderPath;
    CString uid;
    int attachmentIndex = 0;
    CString fileName;
    CString messageSubject;
    CString messageSender;
    CString securityDetails;
    CString quarantinePath;

    friend bool operator==(const QuarantinedAttachment&, const QuarantinedAttachment&) = default;
};

// Paths and opening.
CString GetAccountCacheFolderName(int accountId);
CString EnsureAccountCacheFolder(int accountId, CString& error);
CString GetFolderCacheFileName(const CString& folderPath);
CString GetFolderCachePath(int accountId, const CString& folderPath);
bool OpenFolderCache(int accountId, const CString& folderPath, CSqliteDatabase& db, CString& error);
bool EnsureFolderCacheSchema(int accountId, const CString& folderPath, CString& error);
// How many cache files this process has prepared (schema created or
// checked); each file is prepared once.
int CountPreparedFolderCaches();

// Reading.
bool LoadCachedMessages(int accountId, const CString& folderPath, std::vector<ImapMailMessage>& messages,
                        CString& error);
// The last `limit` headers stored in the folder's cache, newest first: what a
// large folder shows at once, read without sorting the whole folder.
bool LoadLatestCachedMessages(int accountId, const CString& folderPath, std::size_t limit,
                              std::vector<ImapMailMessage>& messages, CString& error);
// Every cached header of the folder in storage order, handed on one at a
// time; `take` returns false to stop early (then the call returns false with
// an empty error). With parts > 1 only the share `part` (0 .. parts-1) of the
// rows is read, so several threads can read one folder together.
bool ForEachCachedMessage(int accountId, const CString& folderPath,
                          const std::function<bool(ImapMailMessage&& message)>& take, CString& error, int part = 0,
                          int parts = 1);
bool ListCachedMailFolders(int accountId, std::vector<CString>& folders, CString& error);
bool SearchCachedMessages(int accountId, const CString& folderPath, const CString& query,
                          std::vector<ImapMailMessage>& messages, CString& error);
bool LoadCachedMessageBody(int accountId, const CString& folderPath, const CString& uid, ImapMailBody& body, int* found,
                           CString& error);
// The size in bytes of the message's cached body, without reading it into
// the program (0 when none is cached), so a caller can decide where to read
// a large one.
bool CachedMessageBodyBytes(int accountId, const CString& folderPath, const CString& uid, std::int64_t& bytes,
                            CString& error);
// The first maxCharacters of the cached body, repaired as LoadCachedMessageBody
// repairs the whole; cut says whether more follows. For showing the
// beginning of a body far larger than what is shown.
bool LoadCachedMessageBodyStart(int accountId, const CString& folderPath, const CString& uid, int maxCharacters,
                                ImapMailBody& body, bool& cut, int* found, CString& error);
// Every header row of the folder with its body text as stored (empty when
// none is cached; not repaired for display, as the full-text index holds
// it), in one query: for reading a whole folder's bodies at once.
struct CachedMessageWithBody
{
    ImapMailMessage message;
    CString body;
};
bool LoadCachedMessagesWithBodies(int accountId, const CString& folderPath,
                                  std::vector<CachedMessageWithBody>& messages, CString& error);
// What a filtered read does with a row, judged from its header.
enum class CachedRowUse {
    Skip,     // left out
    Header,   // kept with an empty body
    WithBody, // kept with its body
};
// Words a header field must hold for its row to be worth a closer look: a
// first sift in the file, which passes every row whose field holds each
// word ignoring ASCII case, and every row whose field has a character
// beyond printable ASCII, for the caller to judge.
struct CachedFieldWords
{
    enum class Field { Sender, Recipients, Subject };
    Field field = Field::Subject;
    std::vector<QString> words; // ASCII letters and digits
};
// As LoadCachedMessagesWithBodies, for the rows `use` keeps: a body is read
// from the file only for a row that needs it. With sifts, `use` only sees
// the rows that pass them all.
bool LoadCachedMessagesWithBodiesWhere(int accountId, const CString& folderPath,
                                       const std::function<CachedRowUse(const ImapMailMessage&)>& use,
                                       std::vector<CachedMessageWithBody>& messages, CString& error,
                                       const std::vector<CachedFieldWords>& sifts = {});
bool LoadCachedAttachments(int accountId, const CString& folderPath, const CString& uid,
                           std::vector<ImapMailAttachment>& attachments, int* any, CString& error);
bool LoadCachedAttachmentInfo(int accountId, const CString& folderPath, const CString& uid,
                              std::vector<ImapMailAttachment>& attachments, int* any, CString& error);
// Only the parts a body can name by their content id ("cid:"), with their
// data: a message's pictures without its large attachments.
bool LoadCachedContentIdParts(int accountId, const CString& folderPath, const CString& uid,
                              std::vector<ImapMailAttachment>& parts, CString& error);
// The header of one cached message; a message the cache does not hold
// leaves it empty (no UID) and is no failure.
bool LoadCachedMessageHeader(int accountId, const CString& folderPath, const CString& uid, ImapMailMessage& message,
                             CString& error);
bool CachedMessageExists(int accountId, const CString& folderPath, const CString& uid, int* exists, CString& error);
bool CountCachedUnread(int accountId, const CString& folderPath, int* count, CString& error);
bool GetHighestCachedUid(int accountId, const CString& folderPath, CString& uid, CString& error);
bool LoadQuarantinedAttachments(int accountId, const CString& folderPath,
                                std::vector<QuarantinedAttachment>& attachments, CString& error);

// Writing.
bool StoreCachedMessageHeader(int accountId, const CString& folderPath, const ImapMailMessage& message, int* inserted,
                              CString& error);
// Stores the headers in one transaction, each as StoreCachedMessageHeader
// does; inserted gets 1 for each header that made a new row. All or
// nothing.
bool StoreCachedMessageHeaders(int accountId, const CString& folderPath, const std::vector<ImapMailMessage>& messages,
                               std::vector<int>* inserted, CString& error);
bool StoreCachedMessageBody(int accountId, const CString& folderPath, const CString& uid, const ImapMailBody& body,
                            CString& error);
bool StoreCachedAttachments(int accountId, const CString& folderPath, const CString& uid,
                            const std::vector<ImapMailAttachment>& attachments, CString& error);
bool SetCachedHasAttachment(int accountId, const CString& folderPath, const CString& uid, int hasAttachment,
                            CString& error);
bool SetCachedMessageCategory(int accountId, const CString& folderPath, const CString& uid, int category,
                              CString& error);
bool SetCachedMessageSeen(int accountId, const CString& folderPath, const CString& uid, int seen, CString& error);
bool SetCachedFolderSeen(int accountId, const CString& folderPath, int seen, CString& error);
bool SetCachedMessagesFlagged(int accountId, const CString& folderPath, const std::vector<CString>& uids, int flagged,
                              CString& error);
bool SetCachedMessagesSeen(int accountId, const CString& folderPath, const std::vector<CString>& uids, int seen,
                           CString& error);
// Removes the messages and their attachment rows.
bool DeleteCachedMessages(int accountId, const CString& folderPath, const std::vector<CString>& uids, CString& error);
bool DeleteCachedMessage(int accountId, const CString& folderPath, const CString& uid, CString& error);

// What the synchronisation keeps of a folder: its UIDVALIDITY as the server
// last reported it, and the UID through which every message was delivered
// (0 when none). When the server reports another UIDVALIDITY the cached UIDs
// mean nothing any more: the caller clears the folder's rows and saves the
// new value.
bool LoadCachedFolderSyncState(int accountId, const CString& folderPath, CString& uidValidity,
                               std::uint32_t& completeThrough, int* found, CString& error);
bool SaveCachedFolderSyncState(int accountId, const CString& folderPath, const CString& uidValidity,
                               std::uint32_t completeThrough, CString& error);
// The numeric UIDs of the folder's cached headers above the given one.
bool ListCachedUidsAbove(int accountId, const CString& folderPath, std::uint32_t above,
                         std::vector<std::uint32_t>& uids, CString& error);
// Removes every message and attachment row of the folder (the file stays).
bool ClearCachedFolder(int accountId, const CString& folderPath, CString& error);

// Quarantine records.
bool MarkAttachmentReleased(const QuarantinedAttachment& record, const CString* note, CString& error);
bool MarkAttachmentRequarantined(const QuarantinedAttachment& record, const CString& quarantinePath, CString& error);

// Maintenance.
bool AnalyzeMailCache(bool removeDuplicates, CString& report, CString& error);

CString RepairCachedBodyText(const CString& text);

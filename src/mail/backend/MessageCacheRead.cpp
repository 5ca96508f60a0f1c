/*
 * Answers the reading side of the message cache from a folder's SQLite file: headers, bodies,
 * attachments, folder names, unread counts and full-text search. Functions on one folder prepare
 * their statement through PrepareCachedFolderQuery, or through PrepareFolderRows when they want
 * header rows, and then turn rows into structures by column position. A select list and the code
 * that reads it therefore have to change together. A message that is not cached is no failure: the
 * lookups by UID return true and leave their outputs empty.
 */
#include "mail/backend/MessageCache.h"

#include "mail/backend/MessageCacheStatements.h"
#include "mail/security/QuarantineFiles.h"
#include "platform/Sqlite.h"

#include <QtCore/QDir>

#include <sqlite3.h>

#include <algorithm>

namespace {

// Numeric UIDs (IMAP) in numeric order, highest first; other UIDs (POP3
// UIDLs) after them in text order.
#define UID_ORDER_DESC(prefix)                                                                                         \
    "(" prefix "uid <> '' AND " prefix "uid NOT GLOB '*[^0-9]*') DESC, CAST(" prefix "uid AS INTEGER) DESC, " prefix   \
    "uid DESC"

// ReadHeaderRow reads these fifteen columns by position, 0 to 14, so a new one has to be added in
// both places. SearchCachedMessages spells out the same list with a table prefix and must keep the
// same order. Columns a caller appends start at 15.
#define HEADER_COLUMNS                                                                                                 \
    "uid, sender, recipient, subject, message_date, size, seen, flagged, has_attachment, category, "                   \
    "authentication_results, message_id, in_reply_to, message_references, thread_id"

// Stands in the cache as the body of a message without displayable text. ReadCachedBody compares
// against the exact wording, so changing it here would make bodies already stored with the old
// wording count as found.
const char* const kNoDisplayableBody = "(This message has no displayable text or HTML body.)";

// Needs the row's first fifteen columns in the order of HEADER_COLUMNS; further columns are left
// to the caller. Flags come out as exactly 0 or 1, whatever non-zero number the row holds.
ImapMailMessage ReadHeaderRow(const CSqliteStatement& row)
{
    ImapMailMessage m;
    m.uid = row.ColumnText(0);
    m.sender = row.ColumnText(1);
    m.recipients = row.ColumnText(2);
    m.subject = row.ColumnText(3);
    m.date = row.ColumnText(4);
    m.size = static_cast<std::uint32_t>(row.ColumnInt64(5));
    m.seen = row.ColumnInt(6) != 0 ? 1 : 0;
    m.flagged = row.ColumnInt(7) != 0 ? 1 : 0;
    m.hasAttachments = row.ColumnInt(8) != 0 ? 1 : 0;
    m.category = row.ColumnInt(9);
    m.authenticationResults = row.ColumnText(10);
    m.messageId = row.ColumnText(11);
    m.inReplyTo = row.ColumnText(12);
    m.references = row.ColumnText(13);
    m.threadKey = row.ColumnText(14);
    return m;
}

// Prepares the header rows of one folder ("SELECT <header columns><extra>
// FROM folder_messages WHERE <this folder> <tail>") with the account and the
// folder bound to the first two parameters; the tail's own parameters follow.
bool PrepareFolderRows(int accountId, const CString& folderPath, const char* extraColumns, const char* tail,
                       CachedFolderQuery& query, CString& error, bool inRowOrder = false)
{
    // In row order the planner must not read the folder through the UID
    // index, or it sorts the whole folder again.
    const QByteArray sql = QByteArray("SELECT " HEADER_COLUMNS) + extraColumns + " FROM folder_messages"
                           + (inRowOrder ? " NOT INDEXED" : "") + " WHERE account_id = ? AND folder_path = ? " + tail
                           + ';';
    if (!PrepareCachedFolderQuery(accountId, folderPath, sql.constData(), query, error))
        return false;
    // The WHERE takes parameters 1 and 2, so the first one of a tail is number 3. The tail lands
    // right behind that WHERE and has to begin with AND or ORDER BY, and extra columns have to
    // bring their own leading comma.
    query.statement.BindInt(1, accountId);
    query.statement.BindText(2, folderPath);
    return true;
}

// AttachmentRowsLoad reads all three statements with the same code, so their columns must stay in
// the same positions. Only column 4 differs in kind: the bytes themselves, or their length.
const char* const kAttachmentRows =
    "SELECT file_name, content_type, content_id, is_inline, data, security_blocked, security_details, quarantine_path "
    "FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ? ORDER BY attachment_index;";
// The same rows with the size of the data instead of the data.
const char* const kAttachmentSizeRows =
    "SELECT file_name, content_type, content_id, is_inline, length(data), security_blocked, security_details, "
    "quarantine_path FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ? ORDER BY "
    "attachment_index;";
// The rows with data of the parts a body can name by their content id.
const char* const kContentIdRows =
    "SELECT file_name, content_type, content_id, is_inline, data, security_blocked, security_details, quarantine_path "
    "FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ? AND content_id <> '' ORDER BY "
    "attachment_index;";

// Leaves clearing the list and presetting any to its callers, since any is written only after a
// successful read. contentIdsOnly wins over withData in choosing the statement, and that statement
// returns bytes, so it must be combined with withData true; otherwise column 4 would be read as a
// number.
bool AttachmentRowsLoad(int accountId, const CString& folderPath, const CString& uid,
                        std::vector<ImapMailAttachment>& attachments, int* any, bool withData, CString& error,
                        bool contentIdsOnly = false)
{
    CachedFolderQuery query;
    const char* const sql = contentIdsOnly ? kContentIdRows : withData ? kAttachmentRows : kAttachmentSizeRows;
    if (!PrepareCachedFolderQuery(accountId, folderPath, sql, query, error))
        return false;
    CSqliteStatement& select = query.statement;
    BindCacheKey(select, 1, accountId, folderPath, uid);
    const bool read = select.ReadRows(attachments, error, [withData](const CSqliteStatement& row) {
        ImapMailAttachment a;
        a.fileName = row.ColumnText(0);
        a.contentType = row.ColumnText(1);
        a.contentId = row.ColumnText(2);
        a.isInline = row.ColumnInt(3) != 0 ? 1 : 0;
        if (withData) {
            a.data = row.ColumnBlob(4);
            a.size = static_cast<std::uint64_t>(a.data.size());
        } else {
            // The length is computed by SQLite, so the bytes never reach this process's attachment
            // objects; a negative value is raised to 0 because the cast to unsigned would turn it
            // into a huge size.
            a.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.ColumnInt64(4)));
        }
        a.securityBlocked = row.ColumnInt(5) != 0 ? 1 : 0;
        a.securityDetails = row.ColumnText(6);
        a.quarantinePath = FromStoredQuarantinePath(row.ColumnText(7));
        return a;
    });
    if (!read)
        return false;
    if (any)
        *any = attachments.empty() ? 0 : 1;
    return true;
}

// Turns what the user typed into an FTS5 expression that asks for every word. For example, the
// input re: invoice-42 becomes "re" AND "invoice-42". Input without a usable character gives an
// empty string, which the caller must not pass to MATCH.
CString FtsMatchExpression(const CString& query)
{
    QString text = query.q();
    for (QChar& c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('@') && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char(' ');
    }
    // Every character but letters, digits and "@.-" is a blank now, so the
    // tokens are the runs between blanks.
    QString match;
    for (const QString& token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!match.isEmpty())
            match += QLatin1String(" AND ");
        // Each token is quoted because bare @, . and - are syntax to FTS5, and an unquoted AND, OR
        // or NOT would be taken as an operator instead of a word to look for.
        match += QLatin1Char('"') + QString(token).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    }
    return CString(match);
}

} // namespace

bool LoadCachedMessages(int accountId, const CString& folderPath, std::vector<ImapMailMessage>& messages,
                        CString& error)
{
    messages.clear();
    CachedFolderQuery query;
    // Numeric ordering matters because UIDs are stored as text: compared as text, 9 would come
    // before 10 in descending order.
    if (!PrepareFolderRows(accountId, folderPath, "", "ORDER BY " UID_ORDER_DESC(""), query, error))
        return false;
    return query.statement.ReadRows(messages, error, ReadHeaderRow);
}

// Latest here means last inserted: rows come by descending row id, which need not agree with the
// order of dates or UIDs. The newest row comes first.
bool LoadLatestCachedMessages(int accountId, const CString& folderPath, std::size_t limit,
                              std::vector<ImapMailMessage>& messages, CString& error)
{
    messages.clear();
    CachedFolderQuery query;
    // The primary key's order: no sort of the whole folder.
    if (!PrepareFolderRows(accountId, folderPath, "", "ORDER BY id DESC LIMIT ?", query, error, true))
        return false;
    // A negative LIMIT means no limit in SQLite, so a count too large for a signed 64-bit integer
    // becomes "all rows" instead of overflowing. The number 3 follows the account and folder.
    query.statement.BindInt64(3, limit > static_cast<std::size_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(limit));
    return query.statement.ReadRows(messages, error, ReadHeaderRow);
}

// Hands the folder's headers one by one to take, without collecting them. Several readers can
// share a folder by calling this with the same parts and each a different part; with parts 1 a
// single call covers it all. No order by UID or date is promised.
bool ForEachCachedMessage(int accountId, const CString& folderPath,
                          const std::function<bool(ImapMailMessage&& message)>& take, CString& error, int part,
                          int parts)
{
    // The rows are shared out in blocks of row numbers, block b to part
    // b % parts: each reader seeks to its own blocks instead of scanning the
    // whole folder, and a row stored meanwhile still belongs to one part.
    constexpr std::int64_t kBlockRows = 4096;
    // Values out of range are pulled in: parts below 1 becomes 1, and part ends up between 0 and
    // parts - 1, so the remainders below never divide by zero.
    parts = std::max(1, parts);
    part = std::clamp(part, 0, parts - 1);
    CachedFolderQuery query;
    if (!PrepareFolderRows(accountId, folderPath, "", "AND id >= ? AND id < ?", query, error, true))
        return false;
    // The bounds span the whole table, not just this folder; the main statement filters by account
    // and folder, so a block without matching rows merely yields nothing.
    CSqliteStatement bounds = query.db.Prepare("SELECT min(id), max(id) FROM folder_messages;", error);
    if (!bounds.IsValid())
        return false;
    if (bounds.Step(error) != CSqliteStatement::StepResult::Row)
        return error.IsEmpty();
    const std::int64_t firstId = bounds.ColumnInt64(0);
    const std::int64_t lastId = bounds.ColumnInt64(1);
    // The values are copied out first, as a reset ends access to the row. An unreset statement
    // would also keep its read transaction open during the whole loop.
    bounds.Reset();
    CSqliteStatement& select = query.statement;
    error.Empty();
    std::int64_t block = firstId / kBlockRows;
    // Moves forward to the first block that belongs to this part; the double remainder keeps the
    // step from going negative. With firstId 10000, parts 4 and part 1, the block starts as 2, the
    // step is ((1 - 2) % 4 + 4) % 4 = 3, and reading begins at block 5, since 5 % 4 is 1.
    block += ((part - block % parts) % parts + parts) % parts;
    for (; block * kBlockRows <= lastId; block += parts) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to come before them.
        select.Reset();
        select.BindInt(1, accountId);
        select.BindText(2, folderPath);
        select.BindInt64(3, block * kBlockRows);
        // The upper end is exclusive: block 5 covers ids 20480 to 24575, and 24576 opens block 6.
        // No row falls into two blocks.
        select.BindInt64(4, (block + 1) * kBlockRows);
        CSqliteStatement::StepResult step;
        // When take returns false the read ends at once and the function returns false too, just
        // as for a failed step. error was emptied before the loop, so it does not carry an older
        // message.
        while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row)
            if (!take(ReadHeaderRow(select)))
                return false;
        if (step != CSqliteStatement::StepResult::Done)
            return false;
    }
    return true;
}

// Holds every body of the folder in memory at once. LoadCachedMessagesWithBodiesWhere lets the
// caller choose row by row instead.
bool LoadCachedMessagesWithBodies(int accountId, const CString& folderPath,
                                  std::vector<CachedMessageWithBody>& messages, CString& error)
{
    messages.clear();
    CachedFolderQuery query;
    if (!PrepareFolderRows(accountId, folderPath, ", body_content", "ORDER BY " UID_ORDER_DESC(""), query, error))
        return false;
    return query.statement.ReadRows(messages, error, [](const CSqliteStatement& row) {
        CachedMessageWithBody m;
        m.message = ReadHeaderRow(row);
        // The body is the one extra column, so it follows the header's 0 to 14.
        m.body = row.ColumnText(15);
        return m;
    });
}

// Works in two stages: the sifts narrow the rows inside SQLite, then use judges each remaining
// header and says whether to skip the row, keep it, or keep it with its body. Rows with non-ASCII
// text in a sifted field pass whatever the words are, as LIKE folds case for ASCII only, so use
// has the final say on them.
bool LoadCachedMessagesWithBodiesWhere(int accountId, const CString& folderPath,
                                       const std::function<CachedRowUse(const ImapMailMessage&)>& use,
                                       std::vector<CachedMessageWithBody>& messages, CString& error,
                                       const std::vector<CachedFieldWords>& sifts)
{
    messages.clear();
    // Each sift: the field has a character outside printable ASCII, or it
    // holds every word (LIKE ignores ASCII case). The words are bound.
    QByteArray tail;
    // Declared before the query so that it outlives it: the patterns are bound without a copy, and
    // must neither move nor change until the statement is done.
    std::vector<QByteArray> patterns;
    for (const CachedFieldWords& sift : sifts) {
        if (sift.words.empty())
            continue;
        const char* column = sift.field == CachedFieldWords::Field::Sender       ? "sender"
                             : sift.field == CachedFieldWords::Field::Recipients ? "recipient"
                                                                                 : "subject";
        // A sift on the subject with the words tax and 2023 adds AND (subject GLOB '*[^ -~]*' OR
        // (subject LIKE ? AND subject LIKE ?)), with %tax% and %2023% as its patterns. Separate
        // sifts are joined by AND. The column name comes from the fixed choices above, never from
        // the caller's text.
        tail += QByteArray("AND (") + column + " GLOB '*[^ -~]*'";
        for (std::size_t i = 0; i < sift.words.size(); ++i) {
            tail += QByteArray(i == 0 ? " OR (" : " AND ") + column + " LIKE ?";
            patterns.push_back('%' + sift.words[i].toUtf8() + '%');
        }
        tail += ")) ";
    }
    tail += "ORDER BY " UID_ORDER_DESC("");
    CachedFolderQuery query;
    if (!PrepareFolderRows(accountId, folderPath, ", body_content", tail.constData(), query, error))
        return false;
    // The patterns were collected in the order of their question marks, so index 0 belongs to
    // parameter 3, behind the account and folder.
    for (std::size_t i = 0; i < patterns.size(); ++i)
        query.statement.BindTextUtf8Unowned(static_cast<int>(i) + 3, patterns[i]);
    // SQLite reads a row's overflow pages, where a long body lies, only
    // when the column is asked for.
    return query.statement.ForEachRow(error, [&](const CSqliteStatement& row) {
        CachedMessageWithBody m;
        m.message = ReadHeaderRow(row);
        // The decision has to fall before column 15 is touched; reading the body first would load
        // it even for rows that are thrown away. A row kept without its body has an empty body
        // field.
        const CachedRowUse what = use(m.message);
        if (what == CachedRowUse::Skip)
            return;
        if (what == CachedRowUse::WithBody)
            m.body = row.ColumnText(15);
        messages.push_back(std::move(m));
    });
}

// Gathers folder paths from the cache files themselves, since each row carries its folder's path.
// A file that cannot be opened or queried is passed over, so true means the directory could be
// read, not that each file contributed.
bool ListCachedMailFolders(int accountId, std::vector<CString>& folders, CString& error)
{
    folders.clear();
    error.Empty();
    const CString folder = EnsureAccountCacheFolder(accountId, error);
    if (folder.IsEmpty())
        return false;
    const QStringList files = QDir(folder.q()).entryList(QStringList{QStringLiteral("*.db.sqlite")}, QDir::Files);
    for (const QString& file : files) {
        CSqliteDatabase db;
        CString ignored;
        // The directory and the file name are joined as they stand, so the directory has to end
        // with a separator.
        if (!db.Open(CString(folder.q() + file), 10000, false, ignored))
            continue;
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", ignored);
        CSqliteStatement select =
            db.Prepare("SELECT DISTINCT folder_path FROM folder_messages WHERE account_id = ? AND folder_path IS NOT "
                       "NULL AND folder_path <> '' ORDER BY folder_path COLLATE NOCASE;",
                       ignored);
        if (!select.IsValid())
            continue;
        select.BindInt(1, accountId);
        // DISTINCT works within one file and is case-sensitive, so names are compared again here
        // across files and without regard to case. If one file has Inbox and a later one INBOX,
        // only Inbox is listed. The result follows the files, sorted by name only within each.
        select.ForEachRow(ignored, [&](const CSqliteStatement& row) {
            CString path = row.ColumnText(0);
            path.Trim();
            bool known = path.IsEmpty();
            for (const CString& f : folders)
                known = known || f.CompareNoCase(path) == 0;
            if (!known)
                folders.push_back(path);
        });
    }
    return true;
}

bool SearchCachedMessages(int accountId, const CString& folderPath, const CString& query,
                          std::vector<ImapMailMessage>& messages, CString& error)
{
    messages.clear();
    const CString match = FtsMatchExpression(query);
    // A query of nothing but punctuation finds nothing and succeeds, without opening the cache.
    if (match.IsEmpty())
        return true;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    {
        // Looks for the index table first, because preparing the search without it would fail with
        // a bare SQL error instead of a message a user can read. The inner scope finishes this
        // statement before the search is prepared.
        CSqliteStatement exists =
            db.Prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='folder_messages_fts';", error);
        if (!exists.IsValid())
            return false;
        if (exists.Step(error) != CSqliteStatement::StepResult::Row) {
            error = CString(L"Indexed search is not available for this cached folder.");
            return false;
        }
    }
    // The index's rowid is the message's id, which is what joins the two tables. bm25 gives better
    // matches smaller numbers, so its ascending order puts the best first, and the UID order only
    // settles ties.
    CSqliteStatement select = db.Prepare(
        "SELECT "
        "m.uid,m.sender,m.recipient,m.subject,m.message_date,m.size,m.seen,m.flagged,m.has_attachment,m.category,"
        "m.authentication_results,m.message_id,m.in_reply_to,m.message_references,m.thread_id FROM folder_messages_fts "
        "f JOIN folder_messages m ON m.id=f.rowid WHERE folder_messages_fts MATCH ? AND m.account_id=? AND "
        "m.folder_path=? ORDER BY bm25(folder_messages_fts)," UID_ORDER_DESC("m.") ";",
        error);
    if (!select.IsValid())
        return false;
    select.BindText(1, match);
    select.BindInt(2, accountId);
    select.BindText(3, folderPath);
    return select.ReadRows(messages, error, ReadHeaderRow);
}

namespace {

// Reads a message's cached body: all of it, or (maxCharacters >= 0) its
// first characters, cut saying whether more follows.
bool ReadCachedBody(int accountId, const CString& folderPath, const CString& uid, int maxCharacters, ImapMailBody& body,
                    bool& cut, int* found, CString& error)
{
    // The outputs are reset before anything can fail, so a message without a cached body returns
    // true with empty text and found 0.
    body = ImapMailBody{CString(L""), 0};
    cut = false;
    if (found)
        *found = 0;
    const bool whole = maxCharacters < 0;
    CachedFolderQuery query;
    // One character more than asked for says whether the body goes on.
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  whole
                                      ? "SELECT body_content, body_format FROM folder_messages WHERE account_id = ? "
                                        "AND folder_path = ? AND uid = ? AND body_content IS NOT NULL;"
                                      : "SELECT substr(body_content, 1, ?), body_format FROM folder_messages WHERE "
                                        "account_id = ? AND folder_path = ? AND uid = ? AND body_content IS NOT NULL;",
                                  query, error))
        return false;
    CSqliteStatement& select = query.statement;
    // The partial statement has the length as its first parameter, which shifts the key by one: it
    // starts at 2 instead of 1. For a limit of 100, 101 characters are asked for; if 101 come
    // back, cut is set and the text is trimmed to 100.
    if (!whole)
        select.BindInt(1, maxCharacters + 1);
    BindCacheKey(select, whole ? 1 : 2, accountId, folderPath, uid);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Error)
        return false;
    if (step == CSqliteStatement::StepResult::Row) {
        CString text = select.ColumnText(0);
        cut = !whole && text.GetLength() > maxCharacters;
        if (cut)
            text = text.Left(maxCharacters);
        // The repair comes after the trimming, so cut speaks of the stored text and not of the
        // repaired one.
        body.text = RepairCachedBodyText(text);
        body.format = select.ColumnInt(1) == 1 ? 1 : 0;
        // The placeholder counts as not found, though body.text still holds it and can be shown.
        if (found)
            *found = body.text == CString(kNoDisplayableBody) ? 0 : 1;
    }
    return true;
}

} // namespace

bool LoadCachedMessageBody(int accountId, const CString& folderPath, const CString& uid, ImapMailBody& body, int* found,
                           CString& error)
{
    bool cut = false;
    return ReadCachedBody(accountId, folderPath, uid, -1, body, cut, found, error);
}

bool LoadCachedMessageBodyStart(int accountId, const CString& folderPath, const CString& uid, int maxCharacters,
                                ImapMailBody& body, bool& cut, int* found, CString& error)
{
    // A negative limit would mean the whole body to ReadCachedBody, so it is raised to 0. A limit
    // of 0 returns empty text, and cut then tells whether there is a body text at all.
    return ReadCachedBody(accountId, folderPath, uid, std::max(maxCharacters, 0), body, cut, found, error);
}

// Gives the stored size in bytes, not characters; text with non-ASCII characters has more bytes
// than characters. A message without a cached body succeeds with 0.
bool CachedMessageBodyBytes(int accountId, const CString& folderPath, const CString& uid, std::int64_t& bytes,
                            CString& error)
{
    bytes = 0;
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT id FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ? "
                                  "AND body_content IS NOT NULL;",
                                  query, error))
        return false;
    CSqliteStatement& select = query.statement;
    BindCacheKey(select, 1, accountId, folderPath, uid);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Error)
        return false;
    if (step != CSqliteStatement::StepResult::Row)
        return true;
    // The value's size stands in the row's header: a blob handle reads it
    // without reading the text (which SQL's length() would).
    sqlite3_blob* blob = nullptr;
    // The id must be read while the statement still stands on its row. If the handle cannot be
    // opened, bytes stays 0 and the call still succeeds.
    if (sqlite3_blob_open(query.db.Handle(), "main", "folder_messages", "body_content", select.ColumnInt64(0), 0, &blob)
        == SQLITE_OK)
        bytes = sqlite3_blob_bytes(blob);
    // Closing a null handle does nothing in SQLite, so the failed open needs no branch of its own.
    sqlite3_blob_close(blob);
    return true;
}

bool LoadCachedAttachments(int accountId, const CString& folderPath, const CString& uid,
                           std::vector<ImapMailAttachment>& attachments, int* any, CString& error)
{
    attachments.clear();
    if (any)
        *any = 0;
    if (uid.IsEmpty()) {
        error = CString(L"Cannot load e-mail attachments without a UID.");
        return false;
    }
    return AttachmentRowsLoad(accountId, folderPath, uid, attachments, any, true, error);
}

// Loads the bytes of only those attachments that have a content id, sparing the data of ordinary
// ones. It finds none without reporting a failure.
bool LoadCachedContentIdParts(int accountId, const CString& folderPath, const CString& uid,
                              std::vector<ImapMailAttachment>& parts, CString& error)
{
    parts.clear();
    if (uid.IsEmpty())
        return false;
    return AttachmentRowsLoad(accountId, folderPath, uid, parts, nullptr, true, error, true);
}

// Fills everything but data; size comes from the stored length, so a list of attachments can be
// shown without loading them.
bool LoadCachedAttachmentInfo(int accountId, const CString& folderPath, const CString& uid,
                              std::vector<ImapMailAttachment>& attachments, int* any, CString& error)
{
    attachments.clear();
    if (any)
        *any = 0;
    if (uid.IsEmpty())
        return false;
    return AttachmentRowsLoad(accountId, folderPath, uid, attachments, any, false, error);
}

// Success does not mean the message was there: if it is not cached, message stays default-made,
// and its empty uid tells the two apart.
bool LoadCachedMessageHeader(int accountId, const CString& folderPath, const CString& uid, ImapMailMessage& message,
                             CString& error)
{
    message = ImapMailMessage{};
    CachedFolderQuery query;
    if (!PrepareFolderRows(accountId, folderPath, "", "AND uid = ? LIMIT 1", query, error))
        return false;
    query.statement.BindText(3, uid);
    const CSqliteStatement::StepResult step = query.statement.Step(error);
    if (step == CSqliteStatement::StepResult::Row)
        message = ReadHeaderRow(query.statement);
    return step != CSqliteStatement::StepResult::Error;
}

// exists is 0 both for a missing message and for a failed read, so the return value has to be
// checked as well.
bool CachedMessageExists(int accountId, const CString& folderPath, const CString& uid, int* exists, CString& error)
{
    if (exists)
        *exists = 0;
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT 1 FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ? "
                                  "LIMIT 1;",
                                  query, error))
        return false;
    CSqliteStatement& select = query.statement;
    BindCacheKey(select, 1, accountId, folderPath, uid);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (exists)
        *exists = step == CSqliteStatement::StepResult::Row ? 1 : 0;
    return step != CSqliteStatement::StepResult::Error;
}

bool CountCachedUnread(int accountId, const CString& folderPath, int* count, CString& error)
{
    if (count)
        *count = 0;
    if (accountId < 1 || folderPath.IsEmpty()) {
        error = CString(L"Cannot count unread e-mails without an account and folder.");
        return false;
    }
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT COUNT(*) FROM folder_messages WHERE account_id = ? AND folder_path = ? AND "
                                  "seen = 0;",
                                  query, error))
        return false;
    CSqliteStatement& select = query.statement;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    // COUNT(*) yields one row even for an empty folder, so anything else than a row is a failure
    // here, unlike in the lookups by UID.
    if (select.Step(error) != CSqliteStatement::StepResult::Row)
        return false;
    if (count)
        *count = select.ColumnInt(0);
    return true;
}

// Numeric UIDs win over others: with 9, 10 and abc in the folder the result is 10. Only a folder
// without numeric UIDs returns one of the others, and an empty folder gives an empty uid and true.
bool GetHighestCachedUid(int accountId, const CString& folderPath, CString& uid, CString& error)
{
    uid.Empty();
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT uid FROM folder_messages WHERE account_id = ? AND folder_path = ? "
                                  "ORDER BY " UID_ORDER_DESC("") " LIMIT 1;",
                                  query, error))
        return false;
    CSqliteStatement& select = query.statement;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Row)
        uid = select.ColumnText(0);
    return step != CSqliteStatement::StepResult::Error;
}

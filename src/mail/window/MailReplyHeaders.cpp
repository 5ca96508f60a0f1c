/*
 * Finds the Cc, Reply-To and thread ids that a reply to a received message needs.
 * ResolveReplyHeaders drives the first two: a cached row answers at once, otherwise the account's
 * settings are looked up, the header is fetched over IMAP and parsed, and the result is written
 * back to the row. A NULL cc_recipients column marks a row whose header was not read yet, and
 * loading and storing both depend on that mark. The thread ids take a separate path that reads the
 * cache and never the server.
 */
#include "mail/window/MailReplyHeaders.h"

#include "core/ApplicationDefaults.h"
#include "mail/backend/ImapOperation.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailMimeText.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheStatements.h"
#include "mail/view/MailRowBuilding.h"
#include "platform/imap/ImapClient.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"

#include <algorithm>
#include <vector>

namespace {

// SQLite keeps an empty text apart from NULL, which means "not read yet".
CString KnownText(const CString& text)
{
    // A message without a Cc is stored as empty text, so it passes the IS NOT NULL test in
    // LoadCachedReplyHeaders and its header is not fetched again.
    return text.IsNull() ? CString(L"") : text;
}

} // namespace

MailReplyHeaders ParseReplyHeaders(const QByteArray& rawHeader)
{
    MailReplyHeaders headers;
    const std::unique_ptr<CMimeEntity> entity = CMimeEntity::Parse(rawHeader);
    if (!entity)
        return headers;
    // Lists are split before their names are decoded, so a comma inside an
    // encoded name stays in it.
    headers.cc = RepairMojibakeHeader(MimeDecodeAddressListHeader(entity->RawHeader("Cc")));
    headers.replyTo = RepairMojibakeHeader(MimeDecodeAddressListHeader(entity->RawHeader("Reply-To")));
    return headers;
}

bool LoadCachedReplyHeaders(int accountId, const CString& folderPath, const CString& uid, MailReplyHeaders& out,
                            int* found, CString& error)
{
    // Both results are reset before anything can fail, so a failed or empty lookup leaves no
    // values of an earlier call behind.
    out = MailReplyHeaders();
    if (found)
        *found = 0;
    CachedFolderQuery query;
    // Testing cc_recipients alone is enough, because StoreCachedReplyHeaders writes it together
    // with reply_to in one UPDATE.
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT cc_recipients, reply_to FROM folder_messages WHERE account_id = ? AND "
                                  "folder_path = ? AND uid = ? AND cc_recipients IS NOT NULL LIMIT 1;",
                                  query, error))
        return false;
    BindCacheKey(query.statement, 1, accountId, folderPath, uid);
    switch (query.statement.Step(error)) {
    case CSqliteStatement::StepResult::Row:
        out.cc = query.statement.ColumnText(0);
        out.replyTo = query.statement.ColumnText(1);
        if (found)
            *found = 1;
        return true;
    // No matching row is a success with found still 0, so a caller has to look at found as well as
    // at the return value.
    case CSqliteStatement::StepResult::Done:
        return true;
    case CSqliteStatement::StepResult::Error:
        break;
    }
    return false;
}

bool LoadCachedThreadIds(int accountId, const CString& folderPath, const CString& uid, MailThreadIds& out,
                         CString& error)
{
    out = MailThreadIds();
    CachedFolderQuery query;
    // IFNULL turns a missing id into empty text; unlike the Cc query, this one does not need to
    // tell an unread column from an empty one.
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT IFNULL(message_id, ''), IFNULL(in_reply_to, ''), "
                                  "IFNULL(message_references, '') FROM folder_messages WHERE account_id = ? AND "
                                  "folder_path = ? AND uid = ? LIMIT 1;",
                                  query, error))
        return false;
    BindCacheKey(query.statement, 1, accountId, folderPath, uid);
    switch (query.statement.Step(error)) {
    case CSqliteStatement::StepResult::Row:
        out.messageId = query.statement.ColumnText(0);
        out.inReplyTo = query.statement.ColumnText(1);
        out.references = query.statement.ColumnText(2);
        return true;
    // A missing row succeeds with empty ids, which is why LoadReplySourceThread tests messageId
    // and not just the return value.
    case CSqliteStatement::StepResult::Done:
        return true;
    case CSqliteStatement::StepResult::Error:
        break;
    }
    return false;
}

void LoadReplySourceThread(MailReplySource& source, int accountId, const CString& folderPath, const CString& uid)
{
    MailThreadIds thread;
    CString ignored;
    // A failed read is dropped without a message, since a reply can be written without a thread.
    // The three ids are copied together or not at all, so References never gets paired with
    // another message's Message-ID.
    if (accountId < 1 || !LoadCachedThreadIds(accountId, folderPath, uid, thread, ignored)
        || thread.messageId.IsEmpty())
        return;
    source.messageId = thread.messageId;
    source.inReplyTo = thread.inReplyTo;
    source.references = thread.references;
}

bool StoreCachedReplyHeaders(int accountId, const CString& folderPath, const CString& uid,
                             const MailReplyHeaders& headers, CString& error)
{
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    int changed = 0;
    if (!RunCacheKeyedUpdate(
            db,
            "UPDATE folder_messages SET cc_recipients = ?, reply_to = ? WHERE account_id = ? AND folder_path = ? AND "
            "uid = ?;",
            [&](CSqliteStatement& s) {
                // The new values take parameters 1 and 2, so the row's key is bound from parameter
                // 3 on.
                s.BindText(1, KnownText(headers.cc));
                s.BindText(2, KnownText(headers.replyTo));
            },
            3, accountId, folderPath, uid, &changed, error))
        return false;
    // An UPDATE that matches no row is no error in SQLite; the number of changed rows is what
    // shows that the message has left the cache.
    if (changed == 0) {
        error = CString(L"The message is no longer in the local cache.");
        return false;
    }
    return true;
}

bool ImapFetchReplyHeaders(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                           const CString& uid, MailReplyHeaders& out, CString& log, const MailServices& services)
{
    out = MailReplyHeaders();
    // IMAP UIDs start at 1, which leaves 0 free to mean a text that is no valid UID.
    const std::uint32_t number = ParseImapUid(uid);
    if (number == 0) {
        log = CString(L"Cannot read the message header because the IMAP UID is invalid.");
        return false;
    }
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Pooled);
    if (!operation.Open(password, folder))
        return false;
    std::vector<ImapFetchedMessage> fetched;
    // PEEK keeps the server from setting the \Seen flag, so reading the header for a reply does
    // not mark the message as read.
    if (!operation.Imap().UidFetch(QByteArray::number(number), "(UID BODY.PEEK[HEADER])", &fetched)) {
        operation.ForgetSelectedFolder();
        log += CString(L"The message header could not be read from the server.");
        return false;
    }
    // A server may send FETCH data for other messages in between, so the answer is picked by its
    // UID and not by its position.
    const auto it =
        std::find_if(fetched.begin(), fetched.end(), [number](const ImapFetchedMessage& m) { return m.uid == number; });
    // IMAP answers a UID FETCH for a UID that is gone with OK and no data, so this case shows up
    // here and not as a failed command.
    if (it == fetched.end()) {
        log += CString::Formatted(L"Message UID %u no longer exists on the server.", number);
        return false;
    }
    out = ParseReplyHeaders(it->header);
    operation.MarkUsed();
    return true;
}

bool ResolveReplyHeaders(int accountId, const CString& folderPath, const CString& uid, MailReplyHeaders& out,
                         const MailServices& services)
{
    CString error;
    int found = 0;
    // The load also succeeds for a row without stored fields, hence the second test on found.
    if (LoadCachedReplyHeaders(accountId, folderPath, uid, out, &found, error) && found)
        return true;
    // From here on the network is needed, so offline mode and an incomplete message key end the
    // search before the accounts are loaded.
    if (accountId < 1 || folderPath.IsEmpty() || uid.IsEmpty() || GetApplicationDefaults().m_mailOfflineMode)
        return false;
    std::vector<MailAccount> accounts;
    if (!LoadMailAccounts(accounts, error))
        return false;
    const auto account =
        std::find_if(accounts.begin(), accounts.end(), [accountId](const MailAccount& a) { return a.id == accountId; });
    ImapConnectionSettings settings;
    if (account == accounts.end() || !MakeImapServerSettings(*account, settings))
        return false;
    CString log;
    if (!ImapFetchReplyHeaders(settings, account->password, folderPath, uid, out, log, services))
        return false;
    // The result of storing is ignored: out already holds what this reply needs, and a failed
    // write just means that the next reply asks the server again.
    StoreCachedReplyHeaders(accountId, folderPath, uid, out, error);
    return true;
}

/*
 * Checks how the Cc and Reply-To fields needed for a reply are parsed, cached and fetched. Parsing
 * is tested on raw header bytes alone. The cache tests run against a folder file built with an
 * older table layout, and the last group works with a real IMAP server. There a message header is
 * put in the cache first, then the fields are resolved from the server, and finally they are
 * resolved again offline to show that the cache alone is enough. Offline mode is a global setting
 * shared by the tests, so it has to be reset after each of them.
 */
#include "mail/window/MailReplyHeaders.h"

#include "core/ApplicationDefaults.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/window/MailReply.h"
#include "platform/Sqlite.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/DovecotMailView.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace {

struct HeaderRow
{
    const char* name;
    // Raw header bytes with CRLF line ends, up to and including the blank line that closes the
    // header.
    QByteArray header;
    const char* cc;
    const char* replyTo;
};

// The encoded name shows why decoding must add quotes: =2C is a comma and =C3=B6 is the letter ö,
// so the decoded name is Berg, Döra. Without quotes a later split at commas would cut that one
// recipient in two. In the folded row the line break and the blank after it become a single blank.
const HeaderRow kHeaderRows[] = {
    {"NeitherField", "From: a@example.test\r\nTo: b@example.test\r\n\r\n", "", ""},
    {"PlainLists",
     "From: a@example.test\r\nCc: c@example.test, Dora <d@example.test>\r\nReply-To: list@example.test\r\n\r\n",
     "c@example.test, Dora <d@example.test>", "list@example.test"},
    {"EncodedNameWithACommaStaysWhole", "Cc: =?UTF-8?Q?Berg=2C_D=C3=B6ra?= <d@example.test>, e@example.test\r\n\r\n",
     "\"Berg, D\u00f6ra\" <d@example.test>, e@example.test", ""},
    {"FoldedLine", "Reply-To: Team\r\n <team@example.test>\r\n\r\n", "", "Team <team@example.test>"},
};

class ReplyHeaderParseTest : public ::testing::TestWithParam<HeaderRow>
{
};

TEST_P(ReplyHeaderParseTest, DecodesCcAndReplyTo)
{
    const HeaderRow& row = GetParam();
    const MailReplyHeaders headers = ParseReplyHeaders(row.header);
    // The expected text is held as UTF-8 bytes, so it is converted explicitly to keep the
    // non-ASCII name intact.
    EXPECT_EQ(headers.cc, CString(QString::fromUtf8(row.cc)));
    EXPECT_EQ(headers.replyTo, CString(QString::fromUtf8(row.replyTo)));
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplyHeaderParseTest, ::testing::ValuesIn(kHeaderRows),
                         [](const ::testing::TestParamInfo<HeaderRow>& row) { return std::string(row.param.name); });

// The cache file of a folder as builds before the reply fields made it: one
// message row, no cc_recipients or reply_to column.
void WriteOldFolderCache(int accountId, const CString& folder, const CString& uid)
{
    CString error;
    // The folder for the account's cache is ensured before a database file is opened in it.
    ASSERT_FALSE(EnsureAccountCacheFolder(accountId, error).IsEmpty()) << error.ToStdString();
    const CString path = GetFolderCachePath(accountId, folder);
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(path, 5000, false, error)) << error.ToStdString();
    // The table is created with plain SQL instead of the cache functions, because the test needs a
    // layout without the two reply columns. Adding them here would make the upgrade check below
    // meaningless.
    ASSERT_TRUE(db.Exec(
        "CREATE TABLE folder_messages ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, "
        "folder_path TEXT NOT NULL, uid TEXT NOT NULL, sender TEXT, recipient TEXT, subject TEXT, message_date TEXT, "
        "size INTEGER NOT NULL DEFAULT 0, seen INTEGER NOT NULL DEFAULT 0, flagged INTEGER NOT NULL DEFAULT 0, "
        "has_attachment INTEGER NOT NULL DEFAULT 0, category INTEGER NOT NULL DEFAULT -1, authentication_results "
        "TEXT, message_id TEXT, in_reply_to TEXT, message_references TEXT, thread_id TEXT, body_content TEXT, "
        "body_format INTEGER, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT "
        "CURRENT_TIMESTAMP, UNIQUE(account_id, folder_path, uid));",
        error))
        << error.ToStdString();
    // Seven columns but six placeholders: body_format is written as 0 in the statement itself. The
    // columns not named take their defaults or stay null.
    CSqliteStatement insert = db.Prepare("INSERT INTO folder_messages (account_id, folder_path, uid, sender, "
                                         "subject, body_content, body_format) VALUES (?, ?, ?, ?, ?, ?, 0);",
                                         error);
    ASSERT_TRUE(insert.IsValid()) << error.ToStdString();
    // SQLite numbers its parameters from 1, in the order of the question marks above.
    insert.BindInt(1, accountId);
    insert.BindText(2, folder);
    insert.BindText(3, uid);
    insert.BindText(4, CString(L"anna@example.test"));
    insert.BindText(5, CString(L"Kept"));
    insert.BindText(6, CString(L"Old body"));
    ASSERT_TRUE(insert.Run(error)) << error.ToStdString();
}

TEST(ReplyHeaderCacheTest, AnExistingCacheFileGainsTheFieldsAndKeepsItsRows)
{
    MailAccount account;
    account.displayName = "Old";
    account.emailAddress = "old@example.test";
    account.incomingServer = "127.0.0.1";
    CString saveError;
    ASSERT_TRUE(SaveMailAccount(account, saveError)) << saveError.ToStdString();
    const int id = account.id;
    WriteOldFolderCache(id, CString(L"INBOX"), CString(L"41"));
    MailReplyHeaders headers;
    // Starts as 1 so that the check for 0 passes only if the load really writes the value.
    int found = 1;
    CString error;
    // The return value tells whether the lookup worked, and found tells whether the fields are
    // known. A row without known fields is therefore a success with found set to 0, not an error.
    ASSERT_TRUE(LoadCachedReplyHeaders(id, CString(L"INBOX"), CString(L"41"), headers, &found, error))
        << error.ToStdString();
    EXPECT_EQ(found, 0) << "a row stored before the fields knows none";

    // Known and empty is kept apart from not read yet.
    ASSERT_TRUE(StoreCachedReplyHeaders(id, CString(L"INBOX"), CString(L"41"), MailReplyHeaders{}, error))
        << error.ToStdString();
    ASSERT_TRUE(LoadCachedReplyHeaders(id, CString(L"INBOX"), CString(L"41"), headers, &found, error));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(headers, MailReplyHeaders{});

    const MailReplyHeaders stored{CString(L"carol@example.test"), CString(L"list@example.test")};
    // A second store for the same message replaces the empty fields saved before.
    ASSERT_TRUE(StoreCachedReplyHeaders(id, CString(L"INBOX"), CString(L"41"), stored, error));
    ASSERT_TRUE(LoadCachedReplyHeaders(id, CString(L"INBOX"), CString(L"41"), headers, &found, error));
    EXPECT_EQ(headers, stored);

    // The row must come through the added columns unharmed: still one message, with the subject
    // and the body written by the old layout.
    std::vector<ImapMailMessage> messages;
    ASSERT_TRUE(LoadCachedMessages(id, CString(L"INBOX"), messages, error)) << error.ToStdString();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().subject, L"Kept");
    ImapMailBody body;
    ASSERT_TRUE(LoadCachedMessageBody(id, CString(L"INBOX"), CString(L"41"), body, &found, error));
    EXPECT_EQ(body.text, L"Old body");

    // Storing only updates a row that is already there. An unknown uid is reported as a failure
    // and not turned into a new message.
    EXPECT_FALSE(StoreCachedReplyHeaders(id, CString(L"INBOX"), CString(L"999"), stored, error))
        << "a message the cache does not hold";
}

// Against the private Dovecot: the header list of a folder carries no Cc or
// Reply-To; the first reply reads them from the server and keeps them.
class ReplyHeaderDovecotTest : public DovecotAccountTest
{
protected:
    // Runs even when an assertion ends a test early, so offline mode cannot leak into the next
    // test. It is switched off before the base class does its own teardown.
    void TearDown() override
    {
        GetApplicationDefaults().m_mailOfflineMode = false;
        DovecotAccountTest::TearDown();
    }
};

TEST_F(ReplyHeaderDovecotTest, ReplyAllReadsCcAndReplyToFromTheServerOnceThenFromTheCache)
{
    // The own address appears in To in lower case and in Cc in upper case, so the reply built at
    // the end has to drop both spellings.
    ASSERT_TRUE(DovecotFixture::Shared().Append(
        m_user, "INBOX",
        "From: Anna <anna@example.test>\r\nReply-To: Team <team@example.test>\r\n"
        "To: me@example.test, Bob <bob@example.test>\r\nCc: Carol <carol@example.test>, ME@example.test\r\n"
        "Subject: Plan\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <plan@example.test>\r\n\r\nBody\r\n"));
    ImapConnectionSettings settings;
    ASSERT_TRUE(MakeImapServerSettings(m_account, settings));
    std::vector<ImapMailMessage> headers;
    CString log;
    // The sync hands over each header through the callback, and the test keeps copies of them to
    // work with after the call.
    ASSERT_TRUE(ImapSyncFolder(
        settings, m_account.password, "INBOX",
        [&](const ImapMailMessage& m, std::size_t, std::size_t) {
            headers.push_back(m);
            return true;
        },
        log, CString(), m_services))
        << log.ToStdString();
    ASSERT_EQ(headers.size(), 1u);
    const ImapMailMessage& header = headers.front();
    CString error;
    int inserted = 0;
    // The header row has to be in the cache before the fields are resolved, since reply fields can
    // only be stored for a message the cache already holds.
    ASSERT_TRUE(StoreCachedMessageHeader(m_account.id, "INBOX", header, &inserted, error)) << error.ToStdString();

    MailReplyHeaders fields;
    ASSERT_TRUE(ResolveReplyHeaders(m_account.id, "INBOX", header.uid, fields, m_services));
    EXPECT_EQ(fields.cc, L"Carol <carol@example.test>, ME@example.test");
    EXPECT_EQ(fields.replyTo, L"Team <team@example.test>");
    int found = 0;
    MailReplyHeaders cached;
    // Reads the cache directly to prove that resolving also stored what it got from the server.
    ASSERT_TRUE(LoadCachedReplyHeaders(m_account.id, "INBOX", header.uid, cached, &found, error));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(cached, fields);

    // Offline the cache answers alone.
    GetApplicationDefaults().m_mailOfflineMode = true;
    MailReplyHeaders offline;
    ASSERT_TRUE(ResolveReplyHeaders(m_account.id, "INBOX", header.uid, offline, m_services));
    EXPECT_EQ(offline, fields);

    MailReplySource source;
    source.from = header.sender;
    source.to = header.recipients;
    source.cc = fields.cc;
    source.replyTo = fields.replyTo;
    source.subject = header.subject;
    // Reply-To takes the place of the sender, so Anna is not addressed. Team comes first, then Bob
    // from To, while Carol stays in Cc. The commas of the source become semicolons in the result.
    const MailReplyRecipients all = BuildReplyRecipients(MailReplyKind::ReplyAll, source, m_account.emailAddress);
    EXPECT_EQ(all.to, L"Team <team@example.test>; Bob <bob@example.test>");
    EXPECT_EQ(all.cc, L"Carol <carol@example.test>");
    EXPECT_EQ(BuildReplyRecipients(MailReplyKind::Reply, source, m_account.emailAddress).to,
              L"Team <team@example.test>");
}

TEST_F(ReplyHeaderDovecotTest, AMessageGoneFromTheServerOrOfflineLeavesTheFieldsUnknown)
{
    // Only the cache knows this uid; no message with it was put on the server.
    ImapMailMessage header;
    header.uid = "4242";
    header.sender = "anna@example.test";
    CString error;
    int inserted = 0;
    ASSERT_TRUE(StoreCachedMessageHeader(m_account.id, "INBOX", header, &inserted, error)) << error.ToStdString();
    MailReplyHeaders fields;
    // Offline comes first and must fail because the cached row has no known fields. The second
    // call may ask the server and must fail too, as the message is not there. Neither failure may
    // store empty fields, since those would later count as known and stop further attempts.
    GetApplicationDefaults().m_mailOfflineMode = true;
    EXPECT_FALSE(ResolveReplyHeaders(m_account.id, "INBOX", header.uid, fields, m_services));
    GetApplicationDefaults().m_mailOfflineMode = false;
    EXPECT_FALSE(ResolveReplyHeaders(m_account.id, "INBOX", header.uid, fields, m_services));
    int found = 1;
    ASSERT_TRUE(LoadCachedReplyHeaders(m_account.id, "INBOX", header.uid, fields, &found, error));
    EXPECT_EQ(found, 0) << "nothing is stored for a message the server no longer has";
}

} // namespace

/*
 * Synchronises folders of a Dovecot server through both entry points: ImapSyncFolder, which takes
 * the last known UID as text, and ImapSyncFolderWithStore, which loads and saves its state through
 * hooks. The tests deliver messages, collect what the callbacks receive, and check order, decoded
 * fields and what a later run still fetches. For the second entry point Cache stands in for the
 * message cache: the hooks from StoreOf work on its state, while the callbacks fill its rows.
 */
#include "DovecotImapTest.h"

#include "mail/backend/ImapMessages.h"

#include <map>

namespace {

class ImapSyncTest : public DovecotImapTest
{
protected:
    // The tests count on a fresh mailbox numbering its messages from 1, so that message i has UID
    // i.
    void DeliverMany(int count, const QString& folder = "INBOX")
    {
        for (int i = 1; i <= count; ++i)
            ASSERT_TRUE(Dovecot().Deliver(m_user, folder, Message(i)));
    }

    // A message cache in memory: what the store hooks see.
    struct Cache
    {
        ImapFolderSyncState state;
        std::map<std::uint32_t, ImapMailMessage> rows;
        // Counts the calls of resetFolder. The number of rows cannot show a reset by itself,
        // because the folder is filled again in the same run.
        int resets = 0;
    };
    // The hooks hold a reference, so the cache must outlive the store. Each run can be given a new
    // store, since the state carried from run to run is in the cache.
    static ImapFolderSyncStore StoreOf(Cache& cache)
    {
        ImapFolderSyncStore store;
        store.load = [&cache](ImapFolderSyncState& s, CString&) {
            s = cache.state;
            return true;
        };
        store.save = [&cache](const ImapFolderSyncState& s, CString&) {
            cache.state = s;
            return true;
        };
        // Only the rows go; the state stays as it is until the synchronisation saves a new one.
        store.resetFolder = [&cache](CString&) {
            cache.rows.clear();
            ++cache.resets;
            return true;
        };
        // The bound is exclusive: with rows 71 to 120, above 0 gives all 50 and above 120 gives
        // none. The map is sorted by UID, so the result is ascending.
        store.cachedUidsAbove = [&cache](std::uint32_t above) {
            std::vector<std::uint32_t> uids;
            for (const auto& row : cache.rows)
                if (row.first > above)
                    uids.push_back(row.first);
            return uids;
        };
        return store;
    }
};

TEST_F(ImapSyncTest, NewMessagesArriveInWindowsOfFiftyNewestFirst)
{
    DeliverMany(120);
    std::vector<std::uint32_t> uids;
    std::vector<std::size_t> positions;
    std::size_t lastTotal = 0;
    CString log;
    // The empty text near the end is the watermark, meaning that nothing was fetched before, so
    // all 120 messages are new.
    ASSERT_TRUE(ImapSyncFolder(
        Settings(), Password(), "INBOX",
        [&](const ImapMailMessage& m, std::size_t position, std::size_t total) {
            uids.push_back(ParseImapUid(m.uid));
            positions.push_back(position);
            lastTotal = total;
            return true;
        },
        log, "", Services()))
        << log.ToStdString();
    ASSERT_EQ(uids.size(), 120u);
    // Position and total cover the whole run and do not start again with each window.
    EXPECT_EQ(lastTotal, 120u);
    EXPECT_EQ(positions.front(), 1u);
    EXPECT_EQ(positions.back(), 120u);
    // Windows 71-120, 21-70, 1-20, each in ascending order.
    EXPECT_EQ(uids[0], 71u);
    EXPECT_EQ(uids[49], 120u);
    EXPECT_EQ(uids[50], 21u);
    EXPECT_EQ(uids[99], 70u);
    EXPECT_EQ(uids[100], 1u);
    EXPECT_EQ(uids[119], 20u);
    EXPECT_TRUE(log.q().contains("Timing: IMAP incremental synchronization took")) << log.ToStdString();
}

TEST_F(ImapSyncTest, HeaderRecordsCarryDecodedFieldsFlagsAndThreadKey)
{
    // The last argument sets the flags of the delivered message: F for flagged and S for seen,
    // both checked below.
    ASSERT_TRUE(Dovecot().Deliver(
        m_user, "INBOX",
        "From: =?utf-8?B?SsO8cmdlbg==?= <j@example.test>\r\nTo: a@example.test\r\n"
        "Subject: =?iso-8859-1?Q?Gr=FC=DFe?= =?utf-8?Q?_aus_K=C3=B6ln?=\r\nDate: Tue, 2 Jan 2024 08:00:00 +0100\r\n"
        "Message-ID: <c@x>\r\nIn-Reply-To: <b@x>\r\nReferences: <a@x> <b@x>\r\n"
        "Authentication-Results: mx; spf=pass\r\nReceived-SPF: pass (x)\r\n"
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b--\r\n",
        "FS"));
    std::vector<ImapMailMessage> got;
    CString log;
    ASSERT_TRUE(ImapSyncFolder(
        Settings(), Password(), "INBOX",
        [&](const ImapMailMessage& m, std::size_t, std::size_t) {
            got.push_back(m);
            return true;
        },
        log, "0", Services()))
        << log.ToStdString();
    ASSERT_EQ(got.size(), 1u);
    const ImapMailMessage& m = got[0];
    EXPECT_EQ(m.sender, CString(QString::fromUtf8("Jürgen <j@example.test>")));
    // The subject is two encoded words in different charsets. The blank between adjacent encoded
    // words is dropped, and the one before "aus" comes from the underscore inside the second word.
    EXPECT_EQ(m.subject, CString(QString::fromUtf8("Grüße aus Köln")));
    // The key is the first entry of References, the start of the thread, and not the direct parent
    // <b@x> that In-Reply-To names.
    EXPECT_EQ(m.threadKey, "<a@x>");
    // Both headers end up in one field, separated by a line break; the SPF result keeps its header
    // name so that it can be told apart.
    EXPECT_EQ(m.authenticationResults, "mx; spf=pass\nReceived-SPF: pass (x)");
    EXPECT_EQ(m.seen, 1);
    EXPECT_EQ(m.flagged, 1);
    EXPECT_EQ(m.hasAttachments, 1) << "every multipart message may carry attachments";
    EXPECT_GT(m.size, 0u);
    EXPECT_EQ(m.category, -1);
}

TEST_F(ImapSyncTest, AWatermarkAtTheHighestUidGivesNoCallback)
{
    DeliverMany(3);
    int calls = 0;
    CString log;
    // An IMAP range may run in either order, and * is the highest UID present. With 3 as the
    // highest, 4:* also covers 3, so the server returns a message that the client has to filter
    // out.
    ASSERT_TRUE(ImapSyncFolder(
        Settings(), Password(), "INBOX",
        [&](const ImapMailMessage&, std::size_t, std::size_t) {
            ++calls;
            return true;
        },
        log, "3", Services()));
    EXPECT_EQ(calls, 0) << "UID 4:* matches the highest message, which is not new";
}

TEST_F(ImapSyncTest, AStoppedWalkIsCompletedByTheNextRun)
{
    DeliverMany(120);
    Cache cache;
    CString log;
    // The first run is stopped after the newest window.
    ASSERT_TRUE(ImapSyncFolderWithStore(
        Settings(), Password(), "INBOX", StoreOf(cache),
        [&](const ImapMailMessage& m, std::size_t position, std::size_t) {
            // The callback writes the row itself. The next run learns of it through
            // cachedUidsAbove, which is how a stopped walk avoids fetching the same message again.
            cache.rows[ParseImapUid(m.uid)] = m;
            // False at position 50 stops the walk with that message already kept. The stop is no
            // error, so the call still returns true.
            return position < 50;
        },
        log, Services()))
        << log.ToStdString();
    EXPECT_EQ(cache.rows.size(), 50u);
    EXPECT_EQ(cache.rows.begin()->first, 71u);
    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(121)));

    std::vector<std::uint32_t> second;
    ASSERT_TRUE(ImapSyncFolderWithStore(
        Settings(), Password(), "INBOX", StoreOf(cache),
        [&](const ImapMailMessage& m, std::size_t, std::size_t total) {
            // The total counts only what is to be fetched, 70 old messages and 1 new one, and
            // leaves out the 50 in the cache.
            EXPECT_EQ(total, 71u);
            second.push_back(ParseImapUid(m.uid));
            cache.rows[ParseImapUid(m.uid)] = m;
            return true;
        },
        log, Services()))
        << log.ToStdString();
    EXPECT_EQ(second.size(), 71u) << "UIDs 1-70 and the new 121, none twice";
    EXPECT_EQ(cache.rows.size(), 121u);
    // With the gap below 71 filled, the mark can move over the cached UIDs up to the newest
    // message.
    EXPECT_EQ(cache.state.completeThrough, 121u);

    // A third run finds nothing to do.
    int calls = 0;
    ASSERT_TRUE(ImapSyncFolderWithStore(
        Settings(), Password(), "INBOX", StoreOf(cache),
        [&](const ImapMailMessage&, std::size_t, std::size_t) {
            ++calls;
            return true;
        },
        log, Services()));
    EXPECT_EQ(calls, 0);
}

TEST_F(ImapSyncTest, AChangedUidValidityResetsTheFolder)
{
    DeliverMany(5);
    Cache cache;
    CString log;
    const auto keep = [&](const ImapMailMessage& m, std::size_t, std::size_t) {
        cache.rows[ParseImapUid(m.uid)] = m;
        return true;
    };
    ASSERT_TRUE(ImapSyncFolderWithStore(Settings(), Password(), "INBOX", StoreOf(cache), keep, log, Services()));
    const std::uint32_t firstValidity = cache.state.uidValidity;
    // UIDVALIDITY is never 0 in IMAP, so this shows that the first run saved a real value; without
    // one the comparison after the change would prove nothing.
    ASSERT_NE(firstValidity, 0u);
    // A first run has no earlier value to differ from, so it must not count as a change.
    EXPECT_EQ(cache.resets, 0);
    // Without open sessions the next run has to select the folder again, and the reply to that
    // carries the new value.
    CloseAllImapSessions();

    ASSERT_TRUE(Dovecot().ChangeUidValidity(m_user, "INBOX"));
    ASSERT_TRUE(ImapSyncFolderWithStore(Settings(), Password(), "INBOX", StoreOf(cache), keep, log, Services()))
        << log.ToStdString();
    EXPECT_EQ(cache.resets, 1);
    EXPECT_NE(cache.state.uidValidity, firstValidity);
    EXPECT_EQ(cache.rows.size(), 5u) << "every message is fetched anew under its new UID";
    EXPECT_TRUE(log.q().contains("UIDVALIDITY changed")) << log.ToStdString();
}

TEST_F(ImapSyncTest, EncodedWordsAndMisdecodedTextReadAsTheSenderWrote)
{
    // The fields from and subject are raw header bytes as sent; sender and wantedSubject are the
    // expected text in UTF-8.
    struct Case
    {
        const char* name;
        QByteArray from;
        QByteArray subject;
        const char* sender;
        const char* wantedSubject;
    };
    // The rows cover both encodings, two charsets and plain text next to encoded words. In
    // SplitMultibyte neither word is valid UTF-8 alone, so the bytes of adjacent words must be
    // joined before they are decoded.
    const std::vector<Case> cases = {
        {"Utf8Base64", "=?UTF-8?B?w5xiZXJzaWNodA==?= <u@x.test>",
         "=?UTF-8?B?w5xiZXJzaWNodA==?=", "Übersicht <u@x.test>", "Übersicht"},
        {"Utf8Q", "=?utf-8?Q?Ren=C3=A9e?= <r@x.test>", "=?utf-8?Q?Caf=C3=A9_au_lait?=", "Renée <r@x.test>",
         "Café au lait"},
        {"Latin1Q", "=?ISO-8859-1?Q?J=FCrgen?= <j@x.test>", "=?ISO-8859-1?Q?Gr=FC=DFe?= aus Bonn", "Jürgen <j@x.test>",
         "Grüße aus Bonn"},
        // The euro sign's three bytes split over two words.
        {"SplitMultibyte", "plain@x.test", "Price =?utf-8?B?4oI=?= =?utf-8?B?rA==?= 5", "plain@x.test", "Price € 5"},
        // A right single quote that went through Windows-1252 twice.
        {"DoubleEncodedQuote", "q@x.test", "=?utf-8?B?SXTDg8Kiw6LigJrCrMOi4oCewqJzIGZpbmU=?=", "q@x.test", "It's fine"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX",
                                      "From: " + c.from + "\r\nTo: =?utf-8?Q?B=C3=B6b?= <b@x.test>\r\nSubject: "
                                          + c.subject + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n"));
    std::map<std::uint32_t, ImapMailMessage> got;
    CString log;
    ASSERT_TRUE(ImapSyncFolder(
        Settings(), Password(), "INBOX",
        [&](const ImapMailMessage& m, std::size_t, std::size_t) {
            got[ParseImapUid(m.uid)] = m;
            return true;
        },
        log, "", Services()))
        << log.ToStdString();
    // This has to be fatal: the lookup below uses operator[], which would put an empty message in
    // place of a missing one.
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Messages were delivered in table order to a fresh mailbox, so case 0 has UID 1, case 1
        // has UID 2 and so on.
        const ImapMailMessage& m = got[static_cast<std::uint32_t>(i + 1)];
        EXPECT_EQ(m.sender, CString(QString::fromUtf8(cases[i].sender)));
        EXPECT_EQ(m.subject, CString(QString::fromUtf8(cases[i].wantedSubject)));
        EXPECT_EQ(m.recipients, CString(QString::fromUtf8("Böb <b@x.test>")));
    }
}

} // namespace

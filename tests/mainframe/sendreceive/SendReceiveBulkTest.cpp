#include "mainframe/SendReceiveJob.h"

#include "mail/backend/MessageCache.h"
#include "mail/security/AttachmentSecurity.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

struct CacheCounts
{
    std::size_t rows = 0;
    std::size_t withBody = 0;
    std::set<CString> uids;
};

CacheCounts Counts(int accountId)
{
    CacheCounts counts;
    std::vector<ImapMailMessage> rows;
    CString error;
    EXPECT_TRUE(LoadCachedMessages(accountId, CString("INBOX"), rows, error)) << error.ToStdString();
    counts.rows = rows.size();
    for (const ImapMailMessage& m : rows) {
        counts.uids.insert(m.uid);
        ImapMailBody body;
        int found = 0;
        if (LoadCachedMessageBody(accountId, CString("INBOX"), m.uid, body, &found, error) && found
            && !body.text.IsEmpty())
            ++counts.withBody;
    }
    return counts;
}

std::uint32_t Mark(int accountId)
{
    CString uidValidity;
    std::uint32_t through = 0;
    CString error;
    EXPECT_TRUE(LoadCachedFolderSyncState(accountId, CString("INBOX"), uidValidity, through, nullptr, error));
    return through;
}

} // namespace

// A large INBOX comes whole in one run: every message once, with its body
// and in the full-text index, its header's fields and the server's flags,
// the newest told as the new mail, and the folder's mark past all of them.
TEST_F(SendReceiveTest, ALargeInboxIsStoredWholeAndIndexedInOneRun)
{
    const MailAccount account = SavedAccount();
    const int count = 300;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", MailWithSmallFile(n),
                                    n % 3 == 0 ? QStringLiteral("F") : (n % 3 == 1 ? QStringLiteral("S") : QString())));
    dovecot.FixOwnership(user);
    services.attachmentScanner = PassEveryAttachment;

    const SendReceiveResult result = RunJob(Job({account}));
    EXPECT_EQ(result.newMessages, count);
    EXPECT_TRUE(result.firstIssue.IsEmpty()) << result.firstIssue.ToStdString();
    EXPECT_EQ(result.newMailSubject.ToStdString(), "Note 251") << "the first of the newest window is told";
    const CacheCounts counts = Counts(account.id);
    EXPECT_EQ(counts.rows, static_cast<std::size_t>(count));
    EXPECT_EQ(counts.uids.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(counts.withBody, static_cast<std::size_t>(count));
    for (const int n : {1, 150, 300}) {
        std::vector<ImapMailMessage> found;
        CString error;
        ASSERT_TRUE(SearchCachedMessages(account.id, CString("INBOX"), CString::Formatted("Word%d", n), found, error));
        ASSERT_EQ(found.size(), 1u) << n;
        const ImapMailMessage& row = found[0];
        EXPECT_EQ(row.subject, CString::Formatted("Note %d", n));
        EXPECT_EQ(row.sender, CString("Ann <ann@friends.test>"));
        EXPECT_EQ(row.recipients, CString("me@mail.test"));
        EXPECT_EQ(row.hasAttachments, 1);
        EXPECT_GT(row.size, 0);
        EXPECT_EQ(row.flagged, n % 3 == 0 ? 1 : 0) << n;
        EXPECT_EQ(row.seen, n % 3 == 1 ? 1 : 0) << n;
    }
    std::vector<ImapMailAttachment> attachments;
    CString error;
    ASSERT_TRUE(LoadCachedAttachments(account.id, CString("INBOX"), CString("150"), attachments, nullptr, error));
    EXPECT_EQ(attachments.size(), 1u);
    EXPECT_EQ(Mark(account.id), static_cast<std::uint32_t>(count));

    const SendReceiveResult again = RunJob(Job({account}));
    EXPECT_EQ(again.newMessages, 0);
    EXPECT_EQ(Counts(account.id).rows, static_cast<std::size_t>(count));
}

// A cancel while the bodies come still stores every header the walk
// passed, counted once (the bodies come beside the walk, so the cancel may
// also end the walk); the next run brings the rest and nothing twice.
TEST_F(SendReceiveTest, ACancelWhileBodiesComeKeepsEveryHeaderOnce)
{
    const MailAccount account = SavedAccount();
    const int count = 300;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", MailWithSmallFile(n)));
    dovecot.FixOwnership(user);

    CSendReceiveJob job = Job({account});
    const CancelFlag flag = job.GetCancelFlag();
    auto checked = std::make_shared<std::atomic<int>>(0);
    job.m_services.attachmentScanner = [flag, checked](const ImapMailAttachment&, AttachmentScanResult& out, CString&,
                                                       bool) {
        out = AttachmentScanResult{};
        out.scanned = 1;
        if (++*checked == 40)
            flag->store(true);
        return true;
    };
    const SendReceiveResult canceled = RunJob(job);
    EXPECT_EQ(canceled.canceled, 1);
    const CacheCounts counts = Counts(account.id);
    EXPECT_EQ(canceled.newMessages, static_cast<int>(counts.rows)) << "each stored header is told once";
    EXPECT_EQ(counts.uids.size(), counts.rows);
    EXPECT_GE(counts.rows, 50u) << "a first receive's download starts with the walk's first window of 50 headers";
    EXPECT_GE(counts.withBody, 1u);
    EXPECT_LT(counts.withBody, static_cast<std::size_t>(count)) << "the cancel stopped the bodies";

    const SendReceiveResult next = RunJob(Job({account}));
    EXPECT_EQ(next.newMessages, count - static_cast<int>(counts.rows));
    const CacheCounts after = Counts(account.id);
    EXPECT_EQ(after.rows, static_cast<std::size_t>(count));
    EXPECT_EQ(after.uids.size(), static_cast<std::size_t>(count));
}

// A first receive's header walk does not run far ahead of the download: while
// the first message's checks hold the download up, the walk waits once it
// holds its share of headers (a large folder's headers are not all held at
// once), and goes on to store every message once the download moves again.
TEST_F(SendReceiveTest, TheWalkWaitsForADownloadThatFallsFarBehind)
{
    const MailAccount account = SavedAccount();
    const int count = 3000;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", MailWithSmallFile(n)));
    dovecot.FixOwnership(user);

    struct Stall
    {
        std::mutex mutex;
        std::condition_variable moved;
        int walkPercent = 0;
        int percentWhileHeld = -1;
        std::atomic<bool> held{false};
    };
    auto stall = std::make_shared<Stall>();
    CSendReceiveJob job = Job({account});
    job.m_headersHeldAhead = 100;
    job.m_onProgress = [stall](const SendReceiveProgress& row) {
        if (row.status != CString("Downloading message"))
            return;
        {
            std::lock_guard<std::mutex> lock(stall->mutex);
            stall->walkPercent = std::max(stall->walkPercent, row.percent);
        }
        stall->moved.notify_all();
    };
    // The walk's rows run from 10 to 80 percent; 2,000 of the 3,000 headers
    // are past what the download's connections may take while it waits.
    const int pastTheBound = 10 + 2000 * 70 / count;
    job.m_services.attachmentScanner = [stall, pastTheBound](const ImapMailAttachment& attachment,
                                                             AttachmentScanResult& out, CString& error,
                                                             bool quarantine) {
        if (!stall->held.exchange(true)) {
            std::unique_lock<std::mutex> lock(stall->mutex);
            stall->moved.wait_for(lock, std::chrono::milliseconds(500),
                                  [&] { return stall->walkPercent >= pastTheBound; });
            stall->percentWhileHeld = stall->walkPercent;
        }
        return PassEveryAttachment(attachment, out, error, quarantine);
    };
    const SendReceiveResult result = RunJob(job);
    EXPECT_TRUE(result.firstIssue.IsEmpty()) << result.firstIssue.ToStdString();
    EXPECT_GE(stall->percentWhileHeld, 10);
    EXPECT_LT(stall->percentWhileHeld, pastTheBound) << "the walk ran on while the download was held";
    EXPECT_EQ(result.newMessages, count);
    const CacheCounts counts = Counts(account.id);
    EXPECT_EQ(counts.rows, static_cast<std::size_t>(count));
    EXPECT_EQ(counts.uids.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(counts.withBody, static_cast<std::size_t>(count));
    EXPECT_EQ(Mark(account.id), static_cast<std::uint32_t>(count));
}

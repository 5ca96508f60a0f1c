/*
 * Runs the view's AI assistant command against a live Dovecot server with a mail user added for
 * the test. A test delivers mail, puts only its header into the local cache, selects a row and
 * calls OnAiAssistant. A cached body opens the dialog within that call, while a missing one starts
 * a download that the test has to wait for. The outcome is read from the recorded dialog calls,
 * the message boxes taken by the test prompter, the cache and a count of the IMAP clients created.
 */
#include "MailAssistantViewSupport.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/view/MailRowBuilding.h"
#include "platform/imap/ImapClient.h"
#include "platform/imap/ImapTransport.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

// "AI Assistant" on a message of a real IMAP server: the cached body opens
// the dialog at once, anything else is downloaded first.
class MailAiAssistantDovecotTest : public MailAssistantViewTestBase
{
protected:
    // The base goes first, since the view that receives the services at the end comes from it. A
    // failed ASSERT in here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        MailAssistantViewTestBase::SetUp();
        // The prompter is shared, so boxes from an earlier test could still be in it, and the
        // tests below count on an empty start.
        TestPrompter().Clear();
        DovecotFixture& dovecot = DovecotFixture::Shared();
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        m_user = dovecot.AddUser(false);
        CString error;
        ASSERT_TRUE(SaveDovecotImapAccount(m_user, "Dovecot", m_account, error)) << error.ToStdString();
        m_services.trustedCaFile = dovecot.CaFile();
        // Counts the clients created, which lets a test prove that no connection was made. The
        // lambda holds a pointer to this fixture, so it must not be called once the fixture is
        // gone.
        m_services.imapClientFactory = [this]() {
            ++m_connections;
            return std::make_unique<CImapClient>(CreateImapSocketTransport(DovecotFixture::Shared().CaFile()));
        };
        m_view->SetMailServices(m_services);
    }
    // The wait has to come before the base is torn down. It also keeps a running download from
    // calling the client factory after this object has been destroyed.
    void TearDown() override
    {
        // A download still running must not outlive the test's folders.
        WaitFor([this]() { return !m_view->IsAiLoadBusy(); }, 30000);
        MailAssistantViewTestBase::TearDown();
        CloseAllImapSessions();
    }

    // Delivers the message and caches its header only, as a folder load does.
    CString DeliverAndCacheHeader(const QByteArray& message)
    {
        EXPECT_TRUE(DovecotFixture::Shared().Deliver(m_user, QStringLiteral("INBOX"), message));
        ImapConnectionSettings settings;
        MakeImapServerSettings(m_account, settings);
        // These services lack the counting factory, so preparing a message leaves m_connections at
        // zero.
        MailServices plain;
        plain.trustedCaFile = DovecotFixture::Shared().CaFile();
        std::vector<ImapMailMessage> headers;
        CString log;
        EXPECT_TRUE(ImapSyncFolder(
            settings, m_account.password, CString(L"INBOX"),
            [&](const ImapMailMessage& m, std::size_t, std::size_t) {
                headers.push_back(m);
                return true;
            },
            log, CString(), plain))
            << log.ToStdString();
        // Leaves no session from this preparation for the view to pick up later.
        CloseAllImapSessions();
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // string. The empty list is therefore handled by hand, as max_element would give an end
        // iterator that must not be read.
        EXPECT_FALSE(headers.empty());
        if (headers.empty())
            return CString();
        // The newest message is the one just delivered.
        const auto newest = std::max_element(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
            return a.uid.q().toUInt() < b.uid.q().toUInt();
        });
        // Only this message is cached, not the whole list, so calling the helper twice gives two
        // rows.
        Cache(m_account.id, "INBOX", {*newest});
        return newest->uid;
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void FocusOnlyRow()
    {
        m_view->LoadFolder(m_account.id, CString(L"INBOX"));
        ASSERT_EQ(Rows().size(), 1u);
        m_view->Grid()->SelectRows({Rows().front()});
    }
    // A body that is not cached is reported through found and not as a failed call, so both
    // results are needed. The answer is false for a failed read as well.
    bool CachedBody(const CString& uid, ImapMailBody& body)
    {
        int found = 0;
        CString error;
        return LoadCachedMessageBody(m_account.id, CString(L"INBOX"), uid, body, &found, error) && found;
    }
    // Reading does not empty the prompter, so a test may wait on this repeatedly and still look at
    // the boxes afterwards.
    std::vector<CString> BoxTexts() const
    {
        std::vector<CString> out;
        for (const auto& shown : TestPrompter().Taken())
            out.push_back(shown.request.text);
        return out;
    }

    // The Message-ID is the subject in hex, so "Fresh" gives 4672657368. Mails with different
    // subjects therefore get different ids.
    static QByteArray Mail(const QByteArray& subject, const QByteArray& body)
    {
        return "From: Anna <anna@example.test>\r\nTo: me@example.test\r\nSubject: " + subject
               + "\r\nDate: Wed, 15 May 2024 09:00:00 +0000\r\nMessage-ID: <" + subject.toHex()
               + "@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    }

    DovecotFixture::User m_user;
    MailAccount m_account;
    MailServices m_services;
    // Atomic, since a download may call the factory while the test thread is waiting.
    std::atomic<int> m_connections{0};
};

TEST_F(MailAiAssistantDovecotTest, ACachedBodyOpensTheDialogAtOnceAlsoOffline)
{
    const CString uid = DeliverAndCacheHeader(Mail("Cached", "Seen before."));
    CString error;
    // The cached text differs from the delivered one, so the text in the dialog tells which of the
    // two was used.
    ASSERT_TRUE(
        StoreCachedMessageBody(m_account.id, CString(L"INBOX"), uid, ImapMailBody{CString(L"Cached text."), 0}, error));
    ASSERT_TRUE(GetApplicationDefaults().m_mailOfflineMode);
    FocusOnlyRow();
    m_view->OnAiAssistant();
    // Checked without waiting: with the body in the cache, the dialog must have opened before
    // OnAiAssistant returned.
    ASSERT_EQ(m_dialogCalls.size(), 1u);
    EXPECT_EQ(m_dialogCalls[0].text, CString(L"Cached text."));
    EXPECT_FALSE(m_view->IsAiLoadBusy());
    EXPECT_EQ(m_connections.load(), 0);
}

TEST_F(MailAiAssistantDovecotTest, AnUncachedBodyIsDownloadedStoredAndThenShown)
{
    const CString uid = DeliverAndCacheHeader(Mail("Fresh", "Shall we meet on Friday?"));
    ImapMailBody body;
    // The download below would prove nothing if the body were cached already.
    ASSERT_FALSE(CachedBody(uid, body));
    FocusOnlyRow();
    // Offline mode does not stop a download the user asked for.
    m_view->OnAiAssistant();
    EXPECT_TRUE(m_view->IsAiLoadBusy());
    EXPECT_EQ(m_view->LastStatusText(), CString(L"Loading selected e-mail for Ollama..."));
    // A second request while the first runs does nothing.
    m_view->OnAiAssistant();
    // The request number is still 1, which shows that the second call was turned away before it
    // started anything.
    EXPECT_EQ(m_view->AiRequest(), 1);

    ASSERT_TRUE(WaitFor([this]() { return !m_dialogCalls.empty(); }, 30000));
    EXPECT_EQ(m_dialogCalls[0].text, CString(L"Shall we meet on Friday?"));
    EXPECT_EQ(m_dialogCalls[0].subject, CString(L"Fresh"));
    EXPECT_FALSE(m_view->IsAiLoadBusy());
    ASSERT_TRUE(CachedBody(uid, body));
    // The mail was sent with a line end after the text, so the stored body is only searched for
    // the sentence, whereas the dialog must get exactly the sentence.
    EXPECT_TRUE(body.text.q().contains(QStringLiteral("Shall we meet on Friday?")));
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(MailAiAssistantDovecotTest, AMessageGoneFromTheServerLosesItsCacheRow)
{
    DeliverAndCacheHeader(Mail("Present", "Still here."));
    // No mail with this UID was delivered, so the cache lists a message that the server does not
    // have.
    ImapMailMessage gone = Message(4242, "Anna <anna@example.test>", "Gone", QDateTime::currentDateTime());
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeader(m_account.id, CString(L"INBOX"), gone, nullptr, error));
    m_view->LoadFolder(m_account.id, CString(L"INBOX"));
    ASSERT_EQ(Rows().size(), 2u);
    m_view->Grid()->SelectRows({RowWithSubject("Gone")});

    m_view->OnAiAssistant();
    ASSERT_TRUE(WaitFor([]() { return TestPrompter().Count() > 0; }, 30000));
    EXPECT_EQ(BoxTexts(),
              (std::vector<CString>{
                  CString(L"This e-mail is no longer in this server folder. The obsolete cached entry was removed.")}));
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Warning);
    // Starts at 1, so the zero expected below must have been written by the call.
    int exists = 1;
    ASSERT_TRUE(CachedMessageExists(m_account.id, CString(L"INBOX"), CString(L"4242"), &exists, error));
    EXPECT_EQ(exists, 0);
    // Only the obsolete row goes; the message still on the server keeps its own.
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(m_dialogCalls.empty());
}

TEST_F(MailAiAssistantDovecotTest, ADownloadThatThrowsLeavesTheCommandUsable)
{
    const CString uid = DeliverAndCacheHeader(Mail("Throws", "Second time lucky."));
    FocusOnlyRow();
    // A copy with only the factory replaced, which leaves m_services intact for the second try.
    MailServices throwing = m_services;
    throwing.imapClientFactory = []() -> std::unique_ptr<CImapClient> {
        throw std::runtime_error("The test broke the IMAP client.");
    };
    m_view->SetMailServices(throwing);
    m_view->OnAiAssistant();
    ASSERT_TRUE(WaitFor([this]() { return !m_view->IsAiLoadBusy(); }, 30000));
    // The box is waited for separately, as the busy state may end before it is shown. It is
    // searched for among the texts, so further boxes do not disturb the test.
    ASSERT_TRUE(WaitFor(
        [this]() {
            const std::vector<CString> texts = BoxTexts();
            return std::find(texts.begin(), texts.end(), CString(L"Unable to download the selected e-mail for Ollama."))
                   != texts.end();
        },
        30000));
    EXPECT_TRUE(m_dialogCalls.empty());

    m_view->SetMailServices(m_services);
    m_view->OnAiAssistant();
    ASSERT_TRUE(WaitFor([this]() { return !m_dialogCalls.empty(); }, 30000));
    EXPECT_EQ(m_dialogCalls[0].text, CString(L"Second time lucky."));
    // The failed download counts as a request too, so the second try is number 2.
    EXPECT_EQ(m_view->AiRequest(), 2);
}

TEST_F(MailAiAssistantDovecotTest, AResultForAnotherFocusedRowOpensNothing)
{
    DeliverAndCacheHeader(Mail("First", "One."));
    const CString second = DeliverAndCacheHeader(Mail("Second", "Two."));
    CString error;
    // Only the second message gets a cached body, so the command on the first one has to download.
    ASSERT_TRUE(
        StoreCachedMessageBody(m_account.id, CString(L"INBOX"), second, ImapMailBody{CString(L"Two."), 0}, error));
    m_view->LoadFolder(m_account.id, CString(L"INBOX"));
    ASSERT_EQ(Rows().size(), 2u);
    m_view->Grid()->SelectRows({RowWithSubject("First")});
    m_view->OnAiAssistant();
    // The selection must change while the download is running; otherwise the result would still
    // belong to the focused row.
    ASSERT_TRUE(m_view->IsAiLoadBusy());
    m_view->Grid()->SelectRows({RowWithSubject("Second")});
    ASSERT_TRUE(WaitFor([this]() { return !m_view->IsAiLoadBusy(); }, 30000));
    EXPECT_TRUE(m_dialogCalls.empty());
    EXPECT_TRUE(BoxTexts().empty());
    // The download was stored all the same, so the next try is immediate.
    m_view->Grid()->SelectRows({RowWithSubject("First")});
    m_view->OnAiAssistant();
    ASSERT_EQ(m_dialogCalls.size(), 1u);
    EXPECT_EQ(m_dialogCalls[0].text, CString(L"One."));
}

} // namespace

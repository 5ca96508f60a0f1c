/*
 * Runs sign-in and message operations against the test server behind DovecotImapTest. The mailbox
 * tests put messages in place, call an operation with UIDs as text and then look at the folders
 * through a separate client, so that a check does not rest on the operation's own report. The
 * sign-in tests vary the settings and parts of MailServices, such as the token refresher or the
 * certificate authority. The test of a refused expunge puts a recording wire in between, whose
 * hook makes chosen commands fail.
 */
#include "DovecotImapTest.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailOAuthSettings.h"
#include "mail/operations/MailOperationsTestSupport.h"
#include "platform/SettingsFile.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <csignal>

namespace {

class ImapOperationsTest : public DovecotImapTest
{
};

TEST_F(ImapOperationsTest, SignInWithXoauth2AndRefusalsOfBadCredentials)
{
    ImapConnectionSettings oauth = Settings();
    oauth.useOAuth = true;
    {
        const auto client = NewClient();
        CImapClient& imap = *client;
        CString log;
        // With useOAuth set, the password argument carries the token. The log is checked
        // afterwards because it is text a user may see, and the token must not be in it.
        EXPECT_TRUE(ImapConnectAndLogin(imap, oauth, Dovecot().AccessTokenFor(m_user.name), log, Services()))
            << log.ToStdString();
        EXPECT_FALSE(log.q().contains(Dovecot().AccessTokenFor(m_user.name)));
    }
    {
        const auto client = NewClient();
        CImapClient& imap = *client;
        CString log;
        // The token belongs to another user than the one named in the settings, so the server
        // itself has to refuse it, and its reply must reach the log.
        EXPECT_FALSE(ImapConnectAndLogin(imap, oauth, Dovecot().AccessTokenFor("someone@else.test"), log, Services()));
        EXPECT_TRUE(log.q().contains("IMAP login failed: AUTHENTICATE XOAUTH2 failed, server replied: NO"))
            << log.ToStdString();
    }
    {
        const auto client = NewClient();
        CImapClient& imap = *client;
        CString log;
        EXPECT_FALSE(ImapConnectAndLogin(imap, Settings(), "wrong-password", log, Services()));
        EXPECT_TRUE(log.q().contains("IMAP login failed: LOGIN failed, server replied: NO [AUTHENTICATIONFAILED]"))
            << log.ToStdString();
        EXPECT_FALSE(log.q().contains("wrong-password"));
    }
    {
        // Refused before any traffic: a blank user name, or no password without OAuth.
        ImapConnectionSettings blank = Settings();
        blank.userName = "   ";
        const auto client = NewClient();
        CImapClient& imap = *client;
        CString log;
        EXPECT_FALSE(ImapConnectAndLogin(imap, blank, Password(), log, Services()));
        EXPECT_TRUE(log.q().startsWith("IMAP login was not attempted because the account user name is empty."));
        log.Empty();
        EXPECT_FALSE(ImapConnectAndLogin(imap, Settings(), "", log, Services()));
        EXPECT_TRUE(log.q().startsWith("IMAP login was not attempted because the saved password is empty"));
        // Still unconnected after both refusals, which shows that the checks come before the
        // connection is opened.
        EXPECT_FALSE(imap.IsConnected());
    }
    {
        // A refresh token goes through the refresher; its failure stops the sign-in.
        const QString userName = m_user.name;
        MailServices services = Services();
        // The refresher returns true with access filled in, or false with error filled in. It is
        // set on a copy of the services, so other sign-ins keep the usual one. The user name is
        // captured by value because the function is stored.
        services.accessTokenRefresher = [userName](bool google, const CString&, const CString&, const CString& refresh,
                                                   CString& access, CString& error) {
            EXPECT_FALSE(google);
            if (refresh != "refresh-ok") {
                error = "invalid_grant";
                return false;
            }
            access = DovecotFixture::Shared().AccessTokenFor(userName);
            return true;
        };
        const auto client = NewClient();
        CImapClient& imap = *client;
        CString log;
        EXPECT_FALSE(ImapConnectAndLogin(imap, oauth, "refresh-bad", log, services));
        EXPECT_TRUE(log.q().contains("Microsoft OAuth refresh failed: invalid_grant")) << log.ToStdString();
        EXPECT_TRUE(log.q().contains("OAuth needs to be re-authorized for this account."));
        // The log is emptied between the two attempts, so that the next check cannot be met by
        // text from the failed one.
        log.Empty();
        EXPECT_TRUE(ImapConnectAndLogin(imap, oauth, "refresh-ok", log, services)) << log.ToStdString();
        EXPECT_TRUE(log.q().contains("Microsoft OAuth access token refreshed."));
    }
}

TEST_F(ImapOperationsTest, AStoredRefreshTokenIsRenewedAtTheProviderBeforeSigningIn)
{
    // Writing to a socket whose other end has closed raises SIGPIPE, which ends the process by
    // default. Ignoring it turns this into an ordinary write error. The setting holds for the
    // whole process, not just this test.
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray access = Dovecot().AccessTokenFor(m_user.name).toUtf8();
    // Only the right path together with the token "stored-refresh" gets an access token. Anything
    // else is answered with status 400, which is how "revoked-refresh" fails further down.
    FakeHttpServer identity([access](const FakeHttpRequest& request) {
        FakeHttpResponse response;
        if (request.Path() == "/common/oauth2/v2.0/token" && request.body.contains("refresh_token=stored-refresh"))
            response.body = "{\"access_token\":\"" + access + "\",\"token_type\":\"Bearer\"}";
        else
            response = FakeHttpResponse{400, "application/json", "{\"error\":\"invalid_grant\"}", {}, 0};
        return response;
    });
    ASSERT_TRUE(identity.Start());
    // Sends the refresh request to the local server. This has to come after Start, since the base
    // URL depends on where the server listens.
    SetMailOAuthSetting("MicrosoftIdentityHost", CString(identity.BaseUrl()));
    ImapConnectionSettings oauth = Settings();
    oauth.useOAuth = true;
    oauth.oauthClientId = "11111111-2222-3333-4444-555555555555";
    const auto client = NewClient();
    CImapClient& imap = *client;
    CString log;
    EXPECT_TRUE(ImapConnectAndLogin(imap, oauth, "stored-refresh", log, Services())) << log.ToStdString();
    EXPECT_TRUE(log.q().contains("Microsoft OAuth access token refreshed.")) << log.ToStdString();
    EXPECT_FALSE(log.q().contains(QString::fromUtf8(access)));
    log.Empty();
    EXPECT_FALSE(ImapConnectAndLogin(imap, oauth, "revoked-refresh", log, Services()));
    EXPECT_TRUE(log.q().contains("Microsoft OAuth refresh failed:")) << log.ToStdString();
    // Takes the redirect away before the local server goes out of scope. Only EXPECT checks stand
    // between setting and clearing it, so a failed check still gets here.
    SetMailOAuthSetting("MicrosoftIdentityHost", "");
}

TEST_F(ImapOperationsTest, CertificatesAreCheckedAgainstTheTrustedAuthority)
{
    const MailServices untrusted; // the system's authorities only
    CImapClient imap;
    CString log;
    EXPECT_FALSE(ImapConnectAndLogin(imap, Settings(true), Password(), log, untrusted));
    EXPECT_TRUE(log.q().contains("IMAP connect failed: The certificate of 127.0.0.1 was not accepted"))
        << log.ToStdString();
    EXPECT_FALSE(ImapConnectAndLogin(imap, Settings(false, true), Password(), log, untrusted));

    // The authority handed in is trusted besides the system's.
    MailServices trusted;
    trusted.trustedCaFile = Dovecot().CaFile();
    // The client has to come from these services to know their authority. One constructed
    // directly, like the first in this test, knows nothing of trustedCaFile.
    const std::unique_ptr<CImapClient> handedIn = trusted.CreateImapClient();
    log.Empty();
    EXPECT_TRUE(ImapConnectAndLogin(*handedIn, Settings(true), Password(), log, trusted)) << log.ToStdString();

    // Without one, the authority the user set up for every protocol is trusted
    // here too: this test's subject is that setting, so it sets it, for this
    // test's settings file only, and takes it away whatever happens.
    struct SettingTakenAway
    {
        // A destructor does the removal because a failed ASSERT leaves the test by returning,
        // which would skip a plain call at the end.
        ~SettingTakenAway() { OpenSettings()->remove(QStringLiteral("Network/CaFile")); }
    } takenAway;
    OpenSettings()->setValue(QStringLiteral("Network/CaFile"), Dovecot().CaFile());
    // Built after the setting is written, and signed in with the same services that failed above,
    // so the setting is the only thing that can make the difference.
    CImapClient configured;
    log.Empty();
    EXPECT_TRUE(ImapConnectAndLogin(configured, Settings(true), Password(), log, untrusted)) << log.ToStdString();
}

TEST_F(ImapOperationsTest, MoveReportsTheNewUidsAndLeavesOtherDeletedMessagesAlone)
{
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(i)));
    // Another client marked message 4 \Deleted without expunging it yet.
    {
        auto other = SignedIn();
        ASSERT_TRUE(other->Select("INBOX"));
        // UID 4 now carries \Deleted, so a plain EXPUNGE by any later operation would remove it as
        // well. Only an expunge limited to given UIDs leaves it in place.
        ASSERT_TRUE(other->UidStore("4", "+FLAGS.SILENT", "(\\Deleted)"));
        other->Logout();
    }
    CString log;
    ASSERT_TRUE(ImapCreateFolder(Settings(), Password(), "Archive", log, Services())) << log.ToStdString();
    std::vector<CString> newUids;
    ASSERT_TRUE(
        ImapMoveMessages(Settings(), Password(), "INBOX", "Archive", {"1", "x", "3"}, log, &newUids, Services()))
        << log.ToStdString();
    EXPECT_TRUE(log.q().contains("Timing: IMAP batch move took"));
    // Archive is new, so its UIDs start at 1: message 1 becomes 1 and message 3 becomes 2. The
    // skipped entry leaves no gap, so the result does not line up by index with a request that
    // holds invalid UIDs.
    EXPECT_EQ(newUids, (std::vector<CString>{"1", "2"}));

    // After the move INBOX holds 2 and 4. Deleting 2 must leave 4, even though it is marked
    // \Deleted too.
    ASSERT_TRUE(ImapDeleteMessages(Settings(), Password(), "INBOX", {"2"}, log, Services())) << log.ToStdString();
    auto check = SignedIn();
    ASSERT_TRUE(check->Select("INBOX"));
    std::vector<std::uint32_t> left;
    ASSERT_TRUE(check->UidSearch("ALL", left));
    EXPECT_EQ(left, std::vector<std::uint32_t>{4}) << "only what the operation marked is expunged";
    // Deleting what is gone already succeeds.
    EXPECT_TRUE(ImapDeleteMessages(Settings(), Password(), "INBOX", {"2"}, log, Services())) << log.ToStdString();
    // A UID that no longer exists counts as done, but a list without one valid UID is an error: 0
    // is not a UID in IMAP, and "abc" is not a number.
    EXPECT_FALSE(ImapDeleteMessages(Settings(), Password(), "INBOX", {"0", "abc"}, log, Services()));
    EXPECT_TRUE(log.q().contains("Cannot delete messages because their IMAP UIDs are invalid."));
}

// A server that copies but refuses to expunge the originals: the copies are
// taken back, so the mailbox is as before and a retry makes no duplicates.
TEST_F(ImapOperationsTest, AMoveWhoseExpungeIsRefusedLeavesBothFoldersAsTheyWere)
{
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(i)));
    CString log;
    ASSERT_TRUE(ImapCreateFolder(Settings(), Password(), "Work", log, Services())) << log.ToStdString();
    auto wire = std::make_shared<ImapWireLog>();
    const MailServices recording = MakeRecordingServices(wire, Dovecot().CaFile());
    // Each count signs in anew, so it sees what the server holds now and not what the connection
    // used by the move remembers.
    const auto count = [this](const char* folder, const QByteArray& criteria) {
        auto check = SignedIn();
        EXPECT_TRUE(check->Select(QString::fromLatin1(folder)));
        std::vector<std::uint32_t> uids;
        EXPECT_TRUE(check->UidSearch(criteria, uids));
        return uids.size();
    };
    // MOVE is refused so the copy path runs; the first expunge is refused.
    bool expungeRefused = false;
    // Returning true refuses the command. Only the first UID EXPUNGE is refused, because taking
    // the copies back needs an expunge of its own, and that one has to pass. The flag is captured
    // by reference so that the loop below can reset it.
    wire->SetHook([&expungeRefused](const QByteArray& command) {
        if (command.contains(" UID MOVE "))
            return true;
        if (command.contains(" UID EXPUNGE ") && !expungeRefused) {
            expungeRefused = true;
            return true;
        }
        return false;
    });
    // The second round is the retry. Were the copies left behind, Work would hold 3 messages after
    // the first round and 6 after the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        log.Empty();
        std::vector<CString> newUids;
        EXPECT_FALSE(
            ImapMoveMessages(Settings(), Password(), "INBOX", "Work", {"1", "2", "3"}, log, &newUids, recording));
        EXPECT_TRUE(log.q().contains(QStringLiteral("The copies made in the target folder were removed again")))
            << log.ToStdString();
        EXPECT_EQ(count("INBOX", "ALL"), 3u);
        // The originals must lose their \Deleted mark again, or the next expunge by any client
        // would remove messages that were never moved.
        EXPECT_EQ(count("INBOX", "DELETED"), 0u);
        EXPECT_EQ(count("Work", "ALL"), 0u) << "attempt " << attempt;
        // Arms the refusal again, for the next round and, after the last one, for the
        // single-message move below.
        expungeRefused = false;
    }
    log.Empty();
    EXPECT_FALSE(ImapMoveMessage(Settings(), Password(), "INBOX", "Work", "2", log, recording));
    EXPECT_EQ(count("INBOX", "ALL"), 3u);
    EXPECT_EQ(count("Work", "ALL"), 0u);

    // Without a hook the server's own answers come through. The originals were never expunged and
    // kept their UIDs, so the same request now succeeds.
    wire->SetHook({});
    std::vector<CString> newUids;
    ASSERT_TRUE(ImapMoveMessages(Settings(), Password(), "INBOX", "Work", {"1", "2", "3"}, log, &newUids, recording))
        << log.ToStdString();
    EXPECT_EQ(count("INBOX", "ALL"), 0u);
    EXPECT_EQ(count("Work", "ALL"), 3u);
}

// A server without the folder an append names says TRYCREATE: the folder
// is made and the message stored.
TEST_F(ImapOperationsTest, AnAppendToAMissingFolderCreatesIt)
{
    CString log;
    ASSERT_TRUE(ImapAppendRawMessage(Settings(), Password(), "Sent Items", Message(1), log, Services()))
        << log.ToStdString();
    auto check = SignedIn();
    ASSERT_TRUE(check->Select(QStringLiteral("Sent Items")));
    std::vector<std::uint32_t> uids;
    // Searching for SEEN and not ALL also checks that the message was stored as already read.
    ASSERT_TRUE(check->UidSearch("SEEN", uids));
    EXPECT_EQ(uids.size(), 1u);
}

TEST_F(ImapOperationsTest, AFlagChangeIsSeenByASecondClient)
{
    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(1)));
    auto watcher = SignedIn();
    // The folder is selected before the flag changes, so the watcher has to learn of the change
    // over a connection that was already open.
    ASSERT_TRUE(watcher->Select("INBOX"));
    CString log;
    ASSERT_TRUE(ImapSetMessagesFlagged(Settings(), Password(), "INBOX", {"1"}, true, log, Services()))
        << log.ToStdString();
    std::vector<ImapFetchedMessage> fetched;
    ASSERT_TRUE(watcher->UidFetch("1", "(UID FLAGS)", &fetched));
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_TRUE(fetched[0].HasFlag("\\Flagged"));
    ASSERT_TRUE(ImapSetMessagesFlagged(Settings(), Password(), "INBOX", {"1"}, false, log, Services()));
    ASSERT_TRUE(watcher->UidFetch("1", "(UID FLAGS)", &fetched));
    EXPECT_FALSE(fetched[0].HasFlag("\\Flagged"));

    // An empty list is a success with nothing to do, whereas a list holding only an invalid UID
    // fails.
    EXPECT_TRUE(ImapSetMessagesFlagged(Settings(), Password(), "INBOX", {}, true, log, Services()));
    EXPECT_FALSE(ImapSetMessagesFlagged(Settings(), Password(), "INBOX", {"-1"}, true, log, Services()));
    EXPECT_TRUE(log.q().startsWith("IMAP update flag failed")) << log.ToStdString();
}

TEST_F(ImapOperationsTest, SavedEmlHoldsTheServersBytesUnchanged)
{
    // The bytes FC and DF are letters in iso-8859-1 but not valid UTF-8, so a detour through
    // decoded text would change them. The literal is broken after \xDF because a hex escape takes
    // in every hex digit that follows, and the "e" would be one.
    QByteArray raw = Message(1, "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n",
                             "Gr\xFC\xDF"
                             "e \x00\xFF bytes\r\n.\r\nline\r\n");
    // One line of 70000 bytes takes the message past 64 KiB, so saving it cannot depend on short
    // lines or on a single buffer of that size.
    raw.append(QByteArray(70000, 'x')).append("\r\n");
    ASSERT_TRUE(Dovecot().Append(m_user, "INBOX", raw));
    const QString path = TestFolders::Root() + QStringLiteral("/saved.eml");
    CString log;
    ASSERT_TRUE(ImapSaveMessageAsEml(Settings(), Password(), "INBOX", "1", path, log, Services())) << log.ToStdString();
    EXPECT_EQ(ReadFileBytes(path), raw);
    // UID 0 is turned down before the server is asked, and the refusal is the only text in the
    // log.
    EXPECT_FALSE(ImapSaveMessageAsEml(Settings(), Password(), "INBOX", "0", path, log, Services()));
    EXPECT_EQ(log, "Cannot copy the message because its IMAP UID is invalid.\r\n");
    // 9 is a valid UID, but the folder has no such message. The fetch brings no data, and that is
    // reported as an empty message.
    EXPECT_FALSE(ImapSaveMessageAsEml(Settings(), Password(), "INBOX", "9", path, log, Services()));
    EXPECT_TRUE(log.q().contains("The server returned an empty message.")) << log.ToStdString();
}

} // namespace

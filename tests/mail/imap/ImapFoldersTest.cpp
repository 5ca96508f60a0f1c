/*
 * Checks folder handling at three levels: whole operations against the server behind
 * DovecotImapTest, the rules for folder names and the spam folder on plain lists, and the reuse of
 * signed-in sessions over a scripted wire. Steps in the server tests depend on each other, since a
 * create, rename or delete changes what the next call must find and whether a listing may come
 * from the cache. The session test keeps one FakeImapWire across two connections and compares the
 * exact bytes sent.
 */
#include "DovecotImapTest.h"

#include "support/FakeImapTransport.h"

namespace {

class ImapFoldersTest : public DovecotImapTest
{
};

class ImapDottedFoldersTest : public DovecotImapTest
{
protected:
    bool DottedNamespace() const override { return true; }
};

TEST_F(ImapFoldersTest, FoldersAreListedCachedAndCreatedAtTheTop)
{
    CString log;
    ASSERT_TRUE(ImapCreateFolder(Settings(), Password(), QString::fromUtf8("Entwürfe/Alt"), log, Services()))
        << log.ToStdString();
    std::vector<ImapMailFolder> folders;
    ASSERT_TRUE(ImapListFolders(Settings(), Password(), folders, log, Services())) << log.ToStdString();
    EXPECT_TRUE(log.q().contains("Timing: IMAP folder discovery took"));
    // Separator and selectability are compared along with the name, so a folder listed under the
    // right name but with wrong attributes does not count.
    const auto has = [&folders](const QString& name, int notSelectable) {
        return std::any_of(folders.begin(), folders.end(), [&](const ImapMailFolder& f) {
            return f.name == CString(name) && f.separator == "/" && f.notSelectable == notSelectable;
        });
    };
    EXPECT_TRUE(has("INBOX", 0));
    EXPECT_TRUE(has(QString::fromUtf8("Entwürfe/Alt"), 0)) << "names are decoded from modified UTF-7";
    ASSERT_TRUE(ImapListFolders(Settings(), Password(), folders, log, Services()));
    // The whole log is compared, although it held the text of the first listing before: a listing
    // starts the log anew, and a cached one adds no timing line.
    EXPECT_EQ(log, "IMAP folder list loaded from the account cache.\r\n");

    // A top-level name stays at the top where the server has no INBOX namespace.
    CString server;
    ASSERT_TRUE(ImapFindOrCreateFolder(Settings(), Password(), "Archive", server, log, Services()))
        << log.ToStdString();
    EXPECT_EQ(server, "Archive");
    ASSERT_TRUE(ImapListFolders(Settings(), Password(), folders, log, Services()));
    EXPECT_FALSE(log.q().contains("account cache")) << "a creation drops the cached list";
    // The lookup ignores case and hands back the server's spelling, so "archive" finds the folder
    // made above instead of creating a second one.
    ASSERT_TRUE(ImapFindOrCreateFolder(Settings(), Password(), "archive", server, log, Services()));
    EXPECT_EQ(server, "Archive");

    ASSERT_TRUE(ImapRenameFolder(Settings(), Password(), "Archive", "Old", log, Services())) << log.ToStdString();
    ASSERT_TRUE(ImapDeleteFolder(Settings(), Password(), "Old", log, Services())) << log.ToStdString();
    // "Old" went with the first delete, so this one reaches the server and is refused there.
    // Unlike deleting messages, deleting a missing folder is a failure.
    EXPECT_FALSE(ImapDeleteFolder(Settings(), Password(), "Old", log, Services()));
    EXPECT_TRUE(log.q().startsWith("Connecting") && log.q().contains("IMAP delete folder failed: DELETE failed"))
        << log.ToStdString();
}

TEST_F(ImapFoldersTest, TheSpamFolderIsTheJunkSpecialUseFolder)
{
    CString log;
    CString spam;
    ASSERT_TRUE(ImapFindOrCreateSpamFolder(Settings(), Password(), spam, log, Services())) << log.ToStdString();
    EXPECT_EQ(spam, "Junk");
}

TEST_F(ImapDottedFoldersTest, NewTopLevelFoldersGoBelowInbox)
{
    CString log;
    CString server;
    // The caller gets the full server name back and must use that one afterwards, because
    // "Projects" alone does not name the new folder on this server.
    ASSERT_TRUE(ImapFindOrCreateFolder(Settings(), Password(), "Projects", server, log, Services()))
        << log.ToStdString();
    EXPECT_EQ(server, "INBOX.Projects");
    std::vector<ImapMailFolder> folders;
    ASSERT_TRUE(ImapListFolders(Settings(), Password(), folders, log, Services()));
    EXPECT_TRUE(std::any_of(folders.begin(), folders.end(),
                            [](const ImapMailFolder& f) { return f.name == "INBOX.Projects" && f.separator == "."; }));
}

TEST(ImapFolderRules, SpamFolderMatchesTheJunkFlagOrTheWholeLastSegment)
{
    const struct
    {
        const char* name;
        std::vector<ImapMailFolder> folders;
        // The index into folders that must be returned, or -1 when none matches. In the first row
        // index 0 is called "Spam", yet the \Junk flag at index 1 wins. In "container skipped"
        // index 0 has the right name but cannot be selected, so the answer is 1.
        int expected;
    } rows[] = {
        {"special use wins", {{"Spam", "/", 0, ""}, {"Bulk", "/", 0, "\\Junk"}}, 1},
        {"gmail", {{"[Gmail]", "/", 1, ""}, {"[Gmail]/Spam", "/", 0, ""}}, 1},
        {"dotted", {{"INBOX", ".", 0, ""}, {"INBOX.Junk", ".", 0, ""}}, 1},
        {"container skipped", {{"Spam", "/", 1, ""}, {"Spam/Junk", "/", 0, ""}}, 1},
        {"longer names are not spam",
         {{"Spam Reports", "/", 0, ""}, {"INBOX/Junkyard", "/", 0, ""}, {"Antispam", "/", 0, ""}},
         -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FindImapSpamFolder(row.folders), row.expected) << row.name;
}

TEST(ImapFolderRules, NewFolderNamesFollowTheInboxNamespace)
{
    ImapConnectionSettings settings;
    settings.host = "mail.example.test";
    const std::vector<ImapMailFolder> dotted = {{"INBOX", ".", 0, ""}, {"INBOX.Sent", ".", 0, ""}};
    const std::vector<ImapMailFolder> slash = {{"INBOX", "/", 0, ""}, {"Sent", "/", 0, ""}};
    // Blanks around the name are trimmed before the INBOX prefix and the server's separator are
    // put in front.
    EXPECT_EQ(ResolveNewFolderName(settings, " Archive ", dotted), "INBOX.Archive");
    EXPECT_EQ(ResolveNewFolderName(settings, "Archive", slash), "Archive");
    // A name that already holds a slash is kept as given: it gets no prefix, and the slash is not
    // turned into the server's dot.
    EXPECT_EQ(ResolveNewFolderName(settings, "a/b", dotted), "a/b");
    EXPECT_EQ(ResolveNewFolderName(settings, "sent", slash), "Sent");

    std::vector<ImapMailFolder> merged = {{"INBOX", ".", 0, ""}};
    // " inbox " is the same folder as "INBOX" after trimming and ignoring case. The entry already
    // there keeps its separator and stays selectable, and the blank name two lines on is dropped.
    MergeImapFolder(merged, {" inbox ", "", 1, ""});
    MergeImapFolder(merged, {"INBOX.Trash", ".", 0, ""});
    MergeImapFolder(merged, {"  ", ".", 0, ""});
    EXPECT_EQ(merged, (std::vector<ImapMailFolder>{{"INBOX", ".", 0, ""}, {"INBOX.Trash", ".", 0, ""}}));
}

TEST(ImapSessionPool, IdleSessionsAreCheckedAndClosedSessionsSayLogout)
{
    auto wire = std::make_shared<FakeImapWire>();
    MailServices services;
    // Every client made by this factory shares the one wire, so fromClient collects the commands
    // of the old and the new connection in the order they were sent.
    services.imapClientFactory = [wire]() {
        return std::make_unique<CImapClient>(std::make_unique<FakeImapTransport>(wire));
    };
    ImapConnectionSettings settings;
    settings.host = "pool.example.test";
    settings.userName = "anna";
    wire->toClient = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\nA0001 OK [CAPABILITY IMAP4rev1] Logged in\r\n";
    auto session = GetPooledImapSession(settings);
    // The lock is held for all the calls below. A std::mutex is not recursive, so
    // EnsureImapSession and ClosePooledImapSession must leave the locking to their caller.
    std::lock_guard<std::mutex> lock(session->mutex);
    CString log;
    ASSERT_TRUE(EnsureImapSession(*session, settings, "secret", log, services)) << log.ToStdString();
    EXPECT_FALSE(log.q().contains("secret"));

    // Used 59 s ago: reused as it is.
    wire->fromClient.clear();
    // Moving the tick back stands in for waiting. The unit is milliseconds, and the limit itself
    // counts as idle: 59000 sends nothing, 60000 sends a NOOP.
    session->lastUseTick = GetProtocolTickCount() - 59000;
    ASSERT_TRUE(EnsureImapSession(*session, settings, "secret", log, services));
    EXPECT_EQ(wire->fromClient, "");
    // Used 60 s ago: a NOOP first.
    session->lastUseTick = GetProtocolTickCount() - 60000;
    wire->toClient = "A0002 OK NOOP completed.\r\n";
    ASSERT_TRUE(EnsureImapSession(*session, settings, "secret", log, services));
    EXPECT_EQ(wire->fromClient, "A0002 NOOP\r\n");
    // A failing NOOP: the old connection says goodbye and a new one signs in.
    session->lastUseTick = GetProtocolTickCount() - 60000;
    // A new connection has no folder selected, so the name remembered from the old one has to be
    // cleared along with it.
    session->selectedFolder = "INBOX";
    wire->fromClient.clear();
    wire->toClient = "A0003 BAD broken\r\nA0004 OK bye\r\n";
    wire->nextConnections = {
        "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\nA0001 OK [CAPABILITY IMAP4rev1] Logged in\r\n"};
    ASSERT_TRUE(EnsureImapSession(*session, settings, "secret", log, services)) << log.ToStdString();
    // Tags are counted per connection: the old one goes on with A0003 and A0004, and the new one
    // starts again at A0001 for its LOGIN.
    EXPECT_EQ(wire->fromClient, "A0003 NOOP\r\nA0004 LOGOUT\r\nA0001 LOGIN anna secret\r\n");
    EXPECT_TRUE(session->selectedFolder.IsEmpty());
    wire->fromClient.clear();
    wire->toClient = "* BYE Logging out\r\nA0002 OK Logout completed.\r\n";
    ClosePooledImapSession(*session);
    EXPECT_EQ(wire->fromClient, "A0002 LOGOUT\r\n");
    EXPECT_FALSE(session->imap);
}

TEST(ImapSessionPool, KeysSeparateTransportsButLocksDoNot)
{
    ImapConnectionSettings a;
    a.host = "Mail.Example.test";
    a.port = 993;
    a.userName = "Anna";
    a.useSsl = true;
    // The copy differs in useSsl and in the case of the host name, but it is still the same
    // account on the same server.
    ImapConnectionSettings b = a;
    b.useSsl = false;
    b.host = "mail.example.TEST";
    EXPECT_EQ(MakeImapSessionKey(a), "mail.example.test|993|anna|1|0");
    // A session opened with one transport must not be handed out for the other, so the pool keeps
    // them apart. The operation lock is shared all the same, so work on one account can be
    // serialized across both.
    EXPECT_NE(GetPooledImapSession(a), GetPooledImapSession(b));
    EXPECT_EQ(GetAccountOperationLock(a), GetAccountOperationLock(b));
}

} // namespace

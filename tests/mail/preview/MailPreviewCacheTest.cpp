#include "mail/backend/MailAccount.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/preview/MailPreviewTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

QString MeetingMinutes(int repeats)
{
    const QString line = QStringLiteral("Minutes of the meeting, item %1.\n");
    QString text;
    for (int i = 0; i < repeats; ++i)
        text += line.arg(i);
    return text;
}

MailPreviewMessage CachedKey(int accountId, const wchar_t* uid, const wchar_t* subject)
{
    MailPreviewMessage key;
    key.accountId = accountId;
    key.folderPath = CString(L"INBOX");
    key.uid = CString(uid);
    key.from = CString(L"Bert <bert@example.test>");
    key.subject = CString(subject);
    return key;
}

// The pane finds every account as one of the given protocol (0 IMAP, 1
// POP3) on a loopback port where nothing listens.
void UseUnreachableAccount(CMailPreviewPane& pane, int incomingProtocol)
{
    pane.SetAccountLookup([incomingProtocol](int accountId, MailAccount& account) {
        account = MailAccount{};
        account.id = accountId;
        account.incomingProtocol = incomingProtocol;
        account.incomingServer = CString(L"127.0.0.1");
        account.incomingPort = 1;
        account.userName = CString(L"bert");
        account.password = CString(L"secret");
        return true;
    });
}

// A POP3 message exists only in the cache: the server keeps no copy the
// preview could download, so its cached body is what the pane shows, short
// (made at once) or long (made on a worker thread).
struct CachedBodyCase
{
    const char* name;
    int repeats; // of the body's line
};

class MailPreviewFromCache : public ::testing::TestWithParam<CachedBodyCase>
{
};

TEST_P(MailPreviewFromCache, Pop3MessageShowsTheCachedBody)
{
    const MailPreviewMessage key = CachedKey(3, L"pop3-uidl-0001", L"Minutes");
    // As a POP3 receive leaves it: the body and no attachment rows.
    ASSERT_TRUE(StorePreviewTestMessage(key, ImapMailBody{CString(MeetingMinutes(GetParam().repeats)), 0}));

    CMailPreviewPane pane;
    UseUnreachableAccount(pane, 1);
    pane.resize(800, 600);
    pane.show();
    EXPECT_TRUE(pane.LoadMessage(key));
    ASSERT_TRUE(WaitFor([&]() { return !pane.IsBuildingPage(); }, 60000));
    EXPECT_NE(pane.PreviewText(), CString(L"Unable to load preview for this account."));
    EXPECT_TRUE(pane.PreviewText().q().startsWith(QStringLiteral("Minutes of the meeting, item 0.")))
        << pane.PreviewText().ToStdString().substr(0, 200);
}

// An IMAP message received earlier, opened while its server cannot be
// reached: the download fails at once (nothing listens on the port), and the
// cached copy must be what the pane shows, not the connection's log.
TEST_P(MailPreviewFromCache, UnreachableImapServerLeavesTheCachedBodyShown)
{
    const MailPreviewMessage key = CachedKey(4, L"17", L"Minutes");
    // As a receive leaves a message without attachments: the body, no rows.
    ASSERT_TRUE(StorePreviewTestMessage(key, ImapMailBody{CString(MeetingMinutes(GetParam().repeats)), 0}));

    CMailPreviewPane pane;
    UseUnreachableAccount(pane, 0);
    QStringList statuses;
    QObject::connect(&pane, &CMailPreviewPane::StatusTextChanged, [&](const QString& status) { statuses << status; });
    pane.resize(800, 600);
    pane.show();
    EXPECT_TRUE(pane.LoadMessage(key));
    ASSERT_TRUE(WaitFor([&]() { return !statuses.isEmpty(); }, 60000));
    ASSERT_TRUE(WaitFor([&]() { return !pane.IsBuildingPage(); }, 60000));
    EXPECT_EQ(statuses.last(),
              QStringLiteral("The message is shown from the local cache; it could not be downloaded from the server."));
    EXPECT_TRUE(pane.PreviewText().q().startsWith(QStringLiteral("Minutes of the meeting, item 0.")))
        << pane.PreviewText().ToStdString().substr(0, 200);
}

// A received HTML message whose picture is one of its own parts ("cid:"):
// the cache holds the picture's row, so the pane shows the message without a
// download, and the picture must be in place rather than a broken image.
TEST_P(MailPreviewFromCache, InlinePicturesComeFromTheCachedParts)
{
    QString text = QStringLiteral("<p>Our logo:</p><img src=\"cid:logo@example.test\" width=\"1\">");
    for (int i = 0; i < GetParam().repeats; ++i)
        text += QStringLiteral("<p>Minutes of the meeting, item %1.</p>").arg(i);
    const MailPreviewMessage key = CachedKey(5, L"23", L"Logo");
    ASSERT_TRUE(StorePreviewTestMessage(key, ImapMailBody{CString(text), 1}));
    ImapMailAttachment logo;
    logo.fileName = CString(L"logo.gif");
    logo.contentType = CString(L"image/gif");
    logo.contentId = CString(L"<logo@example.test>");
    logo.isInline = 1;
    // A 1 x 1 GIF.
    logo.data = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                           "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                           43);
    CString error;
    ASSERT_TRUE(StoreCachedAttachments(key.accountId, key.folderPath, key.uid, {logo}, error)) << error.ToStdString();

    CMailPreviewPane pane;
    UseUnreachableAccount(pane, 0);
    pane.resize(800, 600);
    pane.show();
    EXPECT_TRUE(pane.LoadMessage(key));
    ASSERT_TRUE(WaitFor([&]() { return !pane.IsBuildingPage(); }, 60000));
    const QString shown = pane.PreviewText().q();
    EXPECT_FALSE(shown.contains(QLatin1String("cid:logo@example.test"))) << shown.left(300).toStdString();
    EXPECT_TRUE(shown.contains(QLatin1String("data:image/gif;base64,R0lGODlh"))) << shown.left(300).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Bodies, MailPreviewFromCache,
                         ::testing::Values(CachedBodyCase{"Short", 3}, CachedBodyCase{"Long", 4000}),
                         [](const ::testing::TestParamInfo<CachedBodyCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace

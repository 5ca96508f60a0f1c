#include "mail/backend/MailAccount.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/preview/MailPreviewTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// A POP3 message exists only in the cache: the server keeps no copy the
// preview could download, so its cached body is what the pane shows, short
// (made at once) or long (made on a worker thread).
struct Pop3PreviewCase
{
    const char* name;
    int repeats; // of the body's line
};

class MailPreviewPop3 : public ::testing::TestWithParam<Pop3PreviewCase>
{
};

TEST_P(MailPreviewPop3, ShowsTheCachedBody)
{
    const QString line = QStringLiteral("Minutes of the meeting, item %1.\n");
    QString text;
    for (int i = 0; i < GetParam().repeats; ++i)
        text += line.arg(i);

    MailPreviewMessage key;
    key.accountId = 3;
    key.folderPath = CString(L"INBOX");
    key.uid = CString(L"pop3-uidl-0001");
    key.from = CString(L"Bert <bert@example.test>");
    key.subject = CString(L"Minutes");
    // As a POP3 receive leaves it: the body and no attachment rows.
    ASSERT_TRUE(StorePreviewTestMessage(key, ImapMailBody{CString(text), 0}));

    CMailPreviewPane pane;
    pane.SetAccountLookup([](int accountId, MailAccount& account) {
        account = MailAccount{};
        account.id = accountId;
        account.incomingProtocol = 1;
        account.incomingServer = CString(L"127.0.0.1");
        account.incomingPort = 1;
        return true;
    });
    pane.resize(800, 600);
    pane.show();
    EXPECT_TRUE(pane.LoadMessage(key));
    ASSERT_TRUE(WaitFor([&]() { return !pane.IsBuildingPage(); }, 60000));
    EXPECT_NE(pane.PreviewText(), CString(L"Unable to load preview for this account."));
    EXPECT_TRUE(pane.PreviewText().q().startsWith(QStringLiteral("Minutes of the meeting, item 0.")))
        << pane.PreviewText().ToStdString().substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Bodies, MailPreviewPop3,
                         ::testing::Values(Pop3PreviewCase{"Short", 3}, Pop3PreviewCase{"Long", 4000}),
                         [](const ::testing::TestParamInfo<Pop3PreviewCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace

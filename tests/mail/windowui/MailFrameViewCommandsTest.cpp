/*
 * Opens message windows from the rows of a Mail view and checks that what happens in the window
 * reaches the row, the local cache and the server. These tests deliver messages, load the inbox,
 * look up a row by its subject and open a window with the view's services and report callbacks,
 * then run commands or reply. The remaining tests do without a delivered message: they check the
 * default window geometry against a table of screens and owners, and how the compose editor
 * follows the application look without passing it on to the message.
 */
#include "core/ui/EditCommandIds.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/DovecotMailView.h"
#include "support/TestEnvironment.h"
#include "support/MailViewLoading.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <optional>

namespace {

// What a read window opened from the Mail view does to the message and its
// row, against the private Dovecot.
class MailFrameViewCommandsTest : public DovecotMailViewTest
{
protected:
    // Installed in the constructor, which GoogleTest runs before SetUp, so the replacement is in
    // place before any window is given the services.
    MailFrameViewCommandsTest()
    {
        // Reports each attachment as scanned without running an engine. The result is reset first
        // so that nothing from an earlier scan remains in it.
        m_services.attachmentScanner = [](const ImapMailAttachment&, AttachmentScanResult& out, CString&, bool) {
            out = AttachmentScanResult{};
            out.scanned = 1;
            return true;
        };
    }

    // These point at the model's own rows, so ask again after a command that can change or remove
    // them.
    std::vector<MailGridRow*> Rows() const { return m_view->Grid()->Model()->RowsInDisplayOrder(); }
};

// Extra headers must each end in CRLF, because the Subject line follows directly. The subject in
// hex makes the Message-ID, so different subjects give different ids without blanks: "Plan"
// becomes 506c616e.
QByteArray Mail(const char* subject, const QByteArray& extraHeaders = {})
{
    return "From: Anna <anna@example.test>\r\nTo: me@example.test, Bob <bob@example.test>\r\n" + extraHeaders
           + "Subject: " + QByteArray(subject) + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <"
           + QByteArray(subject).toHex() + "@example.test>\r\n\r\nBody of " + QByteArray(subject) + "\r\n";
}

TEST_F(MailFrameViewCommandsTest, DeleteInAReadWindowMovesTheMessageToTrashAndTheRowLeaves)
{
    Deliver("INBOX", Mail("Delete me"));
    Deliver("INBOX", Mail("Keep me"));
    ASSERT_TRUE(LoadInbox());
    ASSERT_EQ(Rows().size(), 2u);
    // Compared as a difference below, so the test does not depend on Trash being empty at the
    // start.
    const std::size_t trashBefore = ServerCount("Trash");
    MailGridRow* row = RowWithSubject("Delete me");
    ASSERT_NE(row, nullptr);
    // Held in a QPointer because the delete command closes the window and may destroy it; a plain
    // pointer could then dangle in the wait at the end.
    QPointer<CMailFrame> frame = OpenMessageWindowForRow(*row, m_view.get(), m_services, m_view->WindowReports());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->GetCommandRouter()->QueryState(ID_MAIL_DELETE_ITEM).IsEnabled());
    // Deleting while the body still downloads is DeleteWhileTheBodyStillLoads below.
    ASSERT_TRUE(WaitFor([&]() { return !frame->IsBodyLoadPending(); }, 30000));

    // Emptied so that the count of zero below speaks for the delete alone: it must not ask for
    // confirmation.
    TestPrompter().Clear();
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_DELETE_ITEM));
    EXPECT_EQ(TestPrompter().Count(), 0u);
    // There is no wait between the command and these checks: row, server and cache must all be up
    // to date when Execute returns.
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0]->message.subject, L"Keep me");
    EXPECT_EQ(ServerCount("INBOX"), 1u);
    EXPECT_EQ(ServerCount("Trash"), trashBefore + 1);
    std::vector<ImapMailMessage> cached;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(m_account.id, "INBOX", cached, error));
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].subject, L"Keep me");
    // Destroyed and merely hidden both count as closed.
    EXPECT_TRUE(WaitFor([&]() { return frame.isNull() || !frame->isVisible(); }, 5000)) << "the window closes";
}

// The window goes while its body still downloads: the download's result
// finds it gone, and the web view's document requests find its control gone.
TEST_F(MailFrameViewCommandsTest, DeleteWhileTheBodyStillLoads)
{
    Deliver("INBOX", Mail("Delete me"));
    ASSERT_TRUE(LoadInbox());
    MailGridRow* row = RowWithSubject("Delete me");
    ASSERT_NE(row, nullptr);
    QPointer<CMailFrame> frame = OpenMessageWindowForRow(*row, m_view.get(), m_services, m_view->WindowReports());
    ASSERT_NE(frame, nullptr);
    // Run straight after opening, without waiting for the body as the test above does.
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_DELETE_ITEM));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(ServerCount("INBOX"), 0u);
    EXPECT_TRUE(WaitFor([&]() { return frame.isNull() || !frame->isVisible(); }, 5000));
}

TEST_F(MailFrameViewCommandsTest, ACategorySetInAReadWindowReachesTheRowAndTheCache)
{
    Deliver("INBOX", Mail("Sort me"));
    ASSERT_TRUE(LoadInbox());
    MailGridRow* row = RowWithSubject("Sort me");
    ASSERT_NE(row, nullptr);
    // -1 stands for no category.
    ASSERT_EQ(row->category, -1);
    CMailFrame* frame = OpenMessageWindowForRow(*row, m_view.get(), m_services, m_view->WindowReports());
    ASSERT_NE(frame, nullptr);
    // The steps build on each other and must keep their order. Category 2 is replaced by 5, and
    // choosing 5 again switches it off, which gives -1.
    const struct
    {
        const char* label;
        int command;
        int expected;
    } steps[] = {
        {"third category", ID_CATEGORY_FIRST + 2, 2},
        {"another one", ID_CATEGORY_FIRST + 5, 5},
        {"the same again clears it", ID_CATEGORY_FIRST + 5, -1},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(frame->GetCommandRouter()->Execute(step.command)) << step.label;
        // Looked up again after each command, so the check reads the row the model holds now and
        // not an older pointer.
        row = RowWithSubject("Sort me");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->category, step.expected) << step.label;
        const QModelIndex cell = m_view->Grid()->Model()->IndexOf(row, kMailColCategory);
        // Both sides are true or false: the cell must be blank exactly when no category is
        // expected.
        EXPECT_EQ(cell.data(Qt::DisplayRole).toString().isEmpty(), step.expected < 0) << step.label;
        std::vector<ImapMailMessage> cached;
        CString error;
        ASSERT_TRUE(LoadCachedMessages(m_account.id, "INBOX", cached, error));
        ASSERT_EQ(cached.size(), 1u);
        EXPECT_EQ(cached[0].category, step.expected) << step.label;
    }
}

TEST_F(MailFrameViewCommandsTest, ReplyToAllFromAReadWindowKeepsCcAndHonoursReplyTo)
{
    Deliver("INBOX", Mail("Plan", "Reply-To: Team <team@example.test>\r\nCc: Carol <carol@example.test>\r\n"));
    ASSERT_TRUE(LoadInbox());
    MailGridRow* row = RowWithSubject("Plan");
    ASSERT_NE(row, nullptr);
    CMailFrame* frame = OpenMessageWindowForRow(*row, m_view.get(), m_services, m_view->WindowReports());
    ASSERT_NE(frame, nullptr);
    // The argument 1 asks for a reply to all, as the recipients below show.
    CMailFrame* reply = frame->ReplyOrForwardFromWindow(1);
    ASSERT_NE(reply, nullptr);
    reply->ReadComposeFields();
    // The Reply-To address takes the place of Anna, the sender. Bob is kept from the original To
    // line and the account's own address is dropped.
    EXPECT_EQ(reply->GetComposeTo(), L"Team <team@example.test>; Bob <bob@example.test>");
    EXPECT_EQ(reply->GetComposeCc(), L"Carol <carol@example.test>");
    EXPECT_EQ(reply->GetComposeSubject(), L"RE: Plan");
}

TEST_F(MailFrameViewCommandsTest, ReplyToAllFromThePreviewKeepsCcAndHonoursReplyTo)
{
    Deliver("INBOX", Mail("Preview plan", "Reply-To: Team <team@example.test>\r\nCc: Carol <carol@example.test>\r\n"));
    ASSERT_TRUE(LoadInbox());
    MailGridRow* row = RowWithSubject("Preview plan");
    ASSERT_NE(row, nullptr);
    m_view->Grid()->SelectRows({row}, true);
    m_view->LoadPreview();
    // A reply needs the body in the cache: the preview brings it.
    ASSERT_TRUE(
        WaitFor([&]() { return m_view->PreviewPane()->PreviewText().Find(L"Body of Preview plan") >= 0; }, 20000));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_REPLY_ALL));
    CMailFrame* reply = nullptr;
    // The command hands back no window, so the reply is looked for among the open top-level ones.
    // If no compose window was opened the pointer stays null and the check below reports it.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMailFrame*>(widget); frame && frame->IsComposeMode())
            reply = frame;
    ASSERT_NE(reply, nullptr) << "the body must be cached for a reply";
    reply->ReadComposeFields();
    EXPECT_EQ(reply->GetComposeTo(), L"Team <team@example.test>; Bob <bob@example.test>");
    EXPECT_EQ(reply->GetComposeCc(), L"Carol <carol@example.test>");
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// An empty owner rectangle means there is no owner.
struct PlacementRow
{
    const char* name;
    QRect available;
    QRect owner;
    QRect expected;
};

// The small screen gets nine tenths of its size: 1024 gives 921 and 700 gives 630, centred at
// (1024 - 921) / 2 = 51 and 35. The others get 1000 by 760. Over the owner at 100,100 the centre
// is 700,500, so the window starts at 200,120. At the edge it is pushed back to 1920 - 1000 = 920
// and 1080 - 760 = 320. Under the panel the top is 40 + (984 - 760) / 2 = 152.
const PlacementRow kPlacementRows[] = {
    {"SmallScreenWithoutOwner", QRect(0, 0, 1024, 700), QRect(), QRect(51, 35, 921, 630)},
    {"LargeScreenCentredOnTheOwner", QRect(0, 0, 1920, 1080), QRect(100, 100, 1200, 800), QRect(200, 120, 1000, 760)},
    {"OwnerAtTheEdgeKeepsTheWindowOnScreen", QRect(0, 0, 1920, 1080), QRect(1700, 900, 400, 300),
     QRect(920, 320, 1000, 760)},
    {"OwnerOnAnotherScreenIsIgnored", QRect(0, 0, 1920, 1080), QRect(3000, 0, 800, 600), QRect(460, 160, 1000, 760)},
    {"ScreenWithAPanelAtTheTop", QRect(0, 40, 1280, 984), QRect(), QRect(140, 152, 1000, 760)},
};

class MailFramePlacementTest : public ::testing::TestWithParam<PlacementRow>
{
};

TEST_P(MailFramePlacementTest, OpensAtAFittingSizeOverItsOwner)
{
    const PlacementRow& row = GetParam();
    EXPECT_EQ(DefaultMailFrameGeometry(row.available, row.owner), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, MailFramePlacementTest, ::testing::ValuesIn(kPlacementRows),
                         [](const ::testing::TestParamInfo<PlacementRow>& row) { return std::string(row.param.name); });

TEST(MailFrameWindowTest, ANewWindowWithoutStoredPlacementIsNotLeftSmallInTheCorner)
{
    CMailFrame* frame = OpenNewMailWindow(nullptr);
    ASSERT_NE(frame, nullptr);
    // Taken from the screen the window actually landed on, so the expected geometry holds for
    // whatever display the test runs on.
    const QRect available = frame->screen()->availableGeometry();
    EXPECT_EQ(frame->geometry(), DefaultMailFrameGeometry(available, QRect()));
    EXPECT_NE(frame->pos(), QPoint(0, 0));
    delete frame;
}

TEST(MailFrameWindowTest, TheComposeEditorFollowsADarkLookAndTheMessageDoesNotCarryIt)
{
    // The look belongs to the whole application, so it is put back at the end for the tests that
    // follow.
    const int previous = CurrentApplicationLookTheme();
    const struct
    {
        const char* label;
        int theme;
        bool styled;
    } rows[] = {{"dark gray", 26, true}, {"light", 0, false}};
    for (const auto& row : rows) {
        // Set before the window is opened, so the editor's document is loaded under this look.
        ApplyApplicationLookTheme(row.theme);
        CMailFrame* frame = OpenNewMailWindow(nullptr);
        ASSERT_NE(frame, nullptr) << row.label;
        ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady(); }, 20000)) << row.label;
        // Empty until the callback has run, which is what the wait looks for. A failed read stores
        // an empty string, so it ends the wait instead of running into the timeout.
        std::optional<CString> shown;
        frame->GetHtmlView()->GetHtml(frame, [&](bool ok, const CString& html) { shown = ok ? html : CString(); });
        ASSERT_TRUE(WaitFor([&]() { return shown.has_value(); }, 10000)) << row.label;
        EXPECT_EQ(shown->Find(L"tavmora-editor-look") >= 0, row.styled) << row.label;
        std::optional<CString> message;
        // The first read returns the document as the editor shows it; this one returns what goes
        // into the message, where the look's marker must be gone.
        frame->ReadEditorHtml([&](bool ok, const CString& html) { message = ok ? html : CString(); });
        ASSERT_TRUE(WaitFor([&]() { return message.has_value(); }, 10000)) << row.label;
        EXPECT_EQ(message->Find(L"tavmora-editor-look"), -1) << row.label;
        // An empty string from a failed read would also lack the marker; finding the body tag
        // shows that real content was read.
        EXPECT_NE(message->Find(L"<body"), -1) << row.label;
        delete frame;
    }
    ApplyApplicationLookTheme(previous);
}

} // namespace

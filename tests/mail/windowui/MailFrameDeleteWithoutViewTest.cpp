#include "core/ui/EditCommandIds.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/MailReadingJobs.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/DovecotMailView.h"
#include "support/MailViewLoading.h"
#include "support/TestEnvironment.h"

#include <QtCore/QPointer>
#include <QtNetwork/QTcpServer>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

QByteArray PlainMail(const char* subject)
{
    return "From: Anna <anna@example.test>\r\nTo: me@example.test\r\nSubject: " + QByteArray(subject)
           + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + QByteArray(subject).toHex()
           + "@example.test>\r\n\r\nBody of " + QByteArray(subject) + "\r\n";
}

// How the read window lost (or never had) the mail view that would delete
// for it.
enum class Opener { NoView, ViewClosedAfterOpening };

struct OpenerRow
{
    const char* name;
    Opener opener;
};

// A read window whose Delete has no mail view to hand the message to, against
// the private Dovecot: the window deletes the message itself.
class MailFrameDeleteWithoutViewTest : public DovecotMailViewTest, public ::testing::WithParamInterface<OpenerRow>
{
protected:
    // Opens the message's read window the way the row says, with the body
    // downloaded, and leaves no mail view listening.
    QPointer<CMailFrame> OpenWithoutView(const char* subject, Opener opener)
    {
        const MailGridRow* row = RowWithSubject(subject);
        if (!row)
            return nullptr;
        const MailGridRow copy = *row;
        QPointer<CMailFrame> frame =
            opener == Opener::NoView ? OpenMessageWindowForRow(copy, nullptr, m_services)
                                     : OpenMessageWindowForRow(copy, m_view.get(), m_services, m_view->WindowReports());
        if (opener == Opener::ViewClosedAfterOpening)
            m_view.reset();
        if (!frame || !WaitFor([&]() { return !frame->IsBodyLoadPending(); }, 30000))
            return nullptr;
        return frame;
    }
    // Polls without running the event loop, so nothing posted to the window
    // is handled meanwhile.
    static bool WaitWithoutEvents(const std::function<bool()>& done)
    {
        for (int waited = 0; waited < 30000; waited += 10) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    std::vector<CString> CachedSubjects(const char* folder)
    {
        std::vector<ImapMailMessage> cached;
        CString error;
        EXPECT_TRUE(LoadCachedMessages(m_account.id, folder, cached, error)) << error.ToStdString();
        std::vector<CString> subjects;
        for (const ImapMailMessage& message : cached)
            subjects.push_back(message.subject);
        return subjects;
    }
};

TEST_P(MailFrameDeleteWithoutViewTest, DeleteMovesTheMessageToTrashOnTheServerAndInTheCacheThenCloses)
{
    ASSERT_TRUE(DovecotFixture::Shared().Deliver(m_user, "INBOX", PlainMail("Delete me")));
    ASSERT_TRUE(DovecotFixture::Shared().Deliver(m_user, "INBOX", PlainMail("Keep me")));
    ASSERT_TRUE(LoadInbox());
    const std::size_t trashBefore = ServerCount("Trash");
    const MailGridRow* row = RowWithSubject("Delete me");
    ASSERT_NE(row, nullptr);
    const CString uid = row->message.uid;
    QPointer<CMailFrame> frame = OpenWithoutView("Delete me", GetParam().opener);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->GetCommandRouter()->QueryState(ID_MAIL_DELETE_ITEM).IsEnabled());

    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_DELETE_ITEM));
    // The server is asked on a worker: the window waits, open, and offers
    // no second Delete meanwhile.
    if (frame && frame->IsDeletingSourceMessage()) {
        EXPECT_FALSE(frame->GetCommandRouter()->QueryState(ID_MAIL_DELETE_ITEM).IsEnabled());
    }
    // The window's own body and attachment downloads may still be under way.
    // Once the cache let the message go, their results arrive, before the
    // window is gone: they must not bring the message back as a bare row.
    ASSERT_TRUE(WaitWithoutEvents([&]() { return CachedSubjects("INBOX").size() == 1; }))
        << "the cache lets the message go";
    ASSERT_FALSE(frame.isNull());
    auto lateBody = std::make_unique<OpenedMailLoadResult>();
    lateBody->folder = CString("INBOX");
    lateBody->uid = uid;
    lateBody->accountId = m_account.id;
    lateBody->body.text = CString("Body of Delete me");
    lateBody->success = true;
    auto lateAttachments = std::make_unique<OpenedMailAttachmentsResult>();
    lateAttachments->folder = CString("INBOX");
    lateAttachments->uid = uid;
    lateAttachments->success = true;
    const WindowHandle window(frame.data());
    ASSERT_TRUE(window.Post(UM_MAIL_BODY_LOADED, std::move(lateBody)));
    ASSERT_TRUE(window.Post(UM_MAIL_ATTACHMENTS_LOADED, std::move(lateAttachments)));
    ASSERT_TRUE(WaitFor([&]() { return frame.isNull() || !frame->isVisible(); }, 30000)) << "the window closes";
    ASSERT_TRUE(WaitFor([&]() { return frame.isNull(); }, 30000)) << "the window goes, its posted results handled";

    EXPECT_EQ(TestPrompter().Count(), 0u);
    EXPECT_EQ(ServerCount("INBOX"), 1u);
    EXPECT_EQ(ServerCount("Trash"), trashBefore + 1);
    EXPECT_EQ(CachedSubjects("INBOX"), std::vector<CString>{CString("Keep me")});
}

TEST_P(MailFrameDeleteWithoutViewTest, AServerThatCannotBeReachedIsReportedAndTheMessageStays)
{
    ASSERT_TRUE(DovecotFixture::Shared().Deliver(m_user, "INBOX", PlainMail("Delete me")));
    ASSERT_TRUE(LoadInbox());
    QPointer<CMailFrame> frame = OpenWithoutView("Delete me", GetParam().opener);
    ASSERT_NE(frame, nullptr);
    // The account now points at a loopback port nobody listens on.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    MailAccount moved = m_account;
    moved.incomingPort = closedPort;
    CString error;
    ASSERT_TRUE(SaveMailAccount(moved, error)) << error.ToStdString();
    CloseAllImapSessions();

    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_DELETE_ITEM));
    ASSERT_TRUE(WaitFor([&]() { return TestPrompter().Count() > 0; }, 30000)) << "the failure is reported";
    const auto shown = TestPrompter().Taken();
    EXPECT_EQ(shown[0].request.icon, PromptIcon::Warning);
    EXPECT_FALSE(CString(shown[0].request.text).IsEmpty());
    EXPECT_TRUE(WaitFor([&]() { return frame.isNull() || !frame->isVisible(); }, 5000));

    // The message is still on the server and in the cache.
    EXPECT_EQ(ServerCount("INBOX"), 1u);
    EXPECT_EQ(CachedSubjects("INBOX"), std::vector<CString>{CString("Delete me")});
}

const OpenerRow kOpeners[] = {
    {"OpenedWithoutAView", Opener::NoView},
    {"TheViewClosedAfterOpening", Opener::ViewClosedAfterOpening},
};

INSTANTIATE_TEST_SUITE_P(Openers, MailFrameDeleteWithoutViewTest, ::testing::ValuesIn(kOpeners),
                         [](const ::testing::TestParamInfo<OpenerRow>& row) { return std::string(row.param.name); });

} // namespace

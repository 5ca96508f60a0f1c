#include "core/FrameJob.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "core/ui/ViewHost.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailCommandIds.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/MailReply.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "mail/window/ui/MailWindowOpener.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CommandRouting.h"
#include "support/DovecotMailView.h"
#include "support/MailViewLoading.h"
#include "support/TestEnvironment.h"
#include "support/WebViewSettled.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <gtest/gtest.h>

namespace {

constexpr int kRefreshTestMarkSpam = 33215;
constexpr int kRefreshTestNotSpam = 33231;
constexpr int kRefreshTestWhitelist = 33277;
constexpr int kRefreshTestAnalyzeSpam = 33230;

QByteArray RefreshTestMail(int n)
{
    return "From: Sender " + QByteArray::number(n) + " <s" + QByteArray::number(n)
           + "@example.test>\r\nTo: me@example.test\r\nSubject: Message " + QByteArray::number(n)
           + "\r\nDate: Mon, 1 Jan 2024 10:" + QByteArray::number(10 + n) + ":00 +0000\r\nMessage-ID: <r"
           + QByteArray::number(n) + "@example.test>\r\n\r\nBody " + QByteArray::number(n)
           + (n >= 20 && n < 30 ? " twenties" : "") + "\r\n";
}

// Read windows that are plain widgets, counted.
class CCountingWindowOpener final : public IMailWindowOpener
{
public:
    QWidget* OpenMessage(const MailGridRow&, const MailWindowOwner&, const MailWindowReports&) override
    {
        auto* window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        windows.emplace_back(window);
        return window;
    }
    bool OpenNewMessage(const MailWindowOwner&) override { return false; }
    bool ComposeMessage(const MailWindowOwner&, const CString&, const CString&, const CString&, bool) override
    {
        return false;
    }
    void CompleteReplySource(MailReplySource&, int, const CString&, const CString&, const MailServices&) override {}
    bool OpenReplyOrForward(int kind, const MailReplySource& source, int, const CString&,
                            const std::vector<ImapMailAttachment>&, const MailWindowOwner&) override
    {
        responses.emplace_back(kind, source);
        return false;
    }
    bool OpenMessageFile(const CString&, const MailWindowOwner&) override { return false; }

    std::vector<QPointer<QWidget>> windows;
    std::vector<std::pair<int, MailReplySource>> responses;
};

// A main window as far as the view needs one: a command route through the
// view, whose idle pass is what brings the ribbon's buttons up to date.
class CRoutingHost final : public IOrganizerHost
{
public:
    explicit CRoutingHost(const ICommandTarget& view)
    {
        router = new CCommandRouter(&window, [&view]() { return std::vector<const ICommandTarget*>{&view}; });
    }
    QWidget* GetHostWindow() override { return &window; }
    void SetCaptionBarText(const CString&) override {}
    void SetStatusText(const CString&) override {}
    CString GetStatusText() const override { return CString(); }
    CCommandRouter* GetCommandRouter() const override { return router; }
    CRibbonBar* GetRibbonBar() const override { return nullptr; }
    QWidget* GetNavigationPage(int) const override { return nullptr; }
    void SetNavigationPage(int, QWidget*) override {}
    void SwitchViewMode(int) override {}
    void DockPane(QDockWidget*, Qt::DockWidgetArea) override {}
    CFrameJobSet& GetFrameJobs() override { return jobs; }

    QWidget window;
    CCommandRouter* router = nullptr;
    CFrameJobSet jobs;
};

// A window the document can switch its modes in, so the document is in the
// mail mode as the main window's is while its mail view shows; the view under
// test stands beside it.
class CRefreshTestViewHost final : public IViewHost
{
public:
    void AddView(COrganizerView* view) override { stack.addWidget(view); }
    COrganizerView* GetActiveView() const override { return qobject_cast<COrganizerView*>(stack.currentWidget()); }
    void SetActiveView(COrganizerView* view) override
    {
        AddView(view);
        stack.setCurrentWidget(view);
    }
    void SetMessageText(const CString&) override {}

    QStackedWidget stack;
};

// The view of a document, as the main window has it, on a private Dovecot.
class MailViewRefreshTest : public DovecotAccountTest
{
protected:
    void SetUp() override
    {
        DovecotAccountTest::SetUp();
        if (HasFatalFailure())
            return;
        m_document.AdoptHomeView(&m_viewHost);
        m_document.SetViewMode(kViewModeMail);
        ASSERT_EQ(m_document.GetViewMode(), kViewModeMail);
        m_view = std::make_unique<CMailView>(&m_document);
        m_view->SetMailServices(m_services);
        m_view->SetWindowOpener(m_opener);
        m_view->resize(900, 420);
        m_view->show();
    }
    void TearDown() override
    {
        for (const QPointer<QWidget>& window : m_opener.windows)
            delete window.data();
        m_view.reset();
        DovecotAccountTest::TearDown();
    }
    MailGridRow* Row(const char* subject) const
    {
        for (MailGridRow* row : m_view->Grid()->Model()->RowsInDisplayOrder())
            if (row->message.subject == CString(subject))
                return row;
        return nullptr;
    }
    QString Focused() const
    {
        const MailGridRow* row = m_view->Grid()->FocusedRow();
        return row ? row->message.subject.q() : QString();
    }
    QStringList Selected() const
    {
        QStringList subjects;
        for (const MailGridRow* row : m_view->Grid()->SelectedRows())
            subjects << row->message.subject.q();
        subjects.sort();
        return subjects;
    }
    bool Enabled(int id) const { return m_view->QueryCommand(id).IsEnabled(); }

    CRefreshTestViewHost m_viewHost;
    CTavmoraOrganizerDoc m_document;
    CCountingWindowOpener m_opener;
    std::unique_ptr<CMailView> m_view;
};

} // namespace

// A send/receive pass reads the list again; what the user was looking at
// stays: the folder's selection, focus and scroll, and a running search.
TEST_F(MailViewRefreshTest, ASendReceiveRefreshKeepsSearchSelectionAndScroll)
{
    for (int n = 1; n <= 40; ++n)
        Deliver("INBOX", RefreshTestMail(n));
    ASSERT_TRUE(LoadFolderAndWait(*m_view, m_account.id, CString(L"INBOX")));
    m_view->Grid()->SelectRows({Row("Message 7"), Row("Message 3")});
    m_view->Grid()->verticalScrollBar()->setValue(m_view->Grid()->verticalScrollBar()->maximum() / 2);
    const int scroll = m_view->Grid()->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    Deliver("INBOX", RefreshTestMail(41));
    m_view->RefreshKeepingPlace();
    ASSERT_TRUE(WaitFor([&]() { return Row("Message 41") != nullptr; }, 30000));
    EXPECT_EQ(Focused(), QStringLiteral("Message 3"));
    EXPECT_EQ(Selected(), (QStringList{QStringLiteral("Message 3"), QStringLiteral("Message 7")}));
    EXPECT_EQ(m_view->Grid()->verticalScrollBar()->value(), scroll);

    // A word of the bodies of Message 20 to 29.
    m_view->SearchMail(CString(L"twenties"));
    ASSERT_TRUE(m_view->IsSearchMode());
    const std::size_t found = m_view->Grid()->Model()->RowCount();
    ASSERT_EQ(found, 10u);
    m_view->Grid()->SelectRows({Row("Message 21")});
    m_view->RefreshKeepingPlace();
    EXPECT_TRUE(m_view->IsSearchMode());
    EXPECT_EQ(m_view->SearchText(), CString(L"twenties"));
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), found);
    EXPECT_EQ(Focused(), QStringLiteral("Message 21"));

    // Pictures of the list as the pass leaves it, for a person to look at:
    // written only when TAVMORA_SCREENSHOT_DIR names a folder (xvfb-run).
    const QString folder = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    for (const auto& [look, theme] : {std::pair<const char*, int>{"light", 5}, {"dark", 28}}) {
        ApplyApplicationLookTheme(theme);
        for (const QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            m_view->resize(size);
            m_view->RefreshKeepingPlace();
            EXPECT_TRUE(WaitFor(
                [&]() { return m_view->PreviewPane()->PreviewText().q().contains(QStringLiteral("Body 21")); }, 15000));
            EXPECT_TRUE(WaitForWebViewSettled(m_view->PreviewPane()->WebView()->WebView()));
            EXPECT_TRUE(m_view->grab().save(QStringLiteral("%1/mail-list-search-%2-%3x%4.png")
                                                .arg(folder, QLatin1String(look))
                                                .arg(size.width())
                                                .arg(size.height())));
        }
    }
    ApplyApplicationLookTheme(5);
}

// A row chosen just before the pass ends: the refresh cancels the preview's
// delayed load, and the selected row's message still shows, never the
// "Select an e-mail" prompt beside a selected row.
TEST_F(MailViewRefreshTest, ARefreshShowsTheSelectedRowsMessage)
{
    for (int n = 1; n <= 3; ++n)
        Deliver("INBOX", RefreshTestMail(n));
    ASSERT_TRUE(LoadFolderAndWait(*m_view, m_account.id, CString(L"INBOX")));
    CMailPreviewPane* preview = m_view->PreviewPane();

    m_view->Grid()->SelectRows({Row("Message 2")});
    m_view->RefreshKeepingPlace(); // before the selection's delayed load ran
    ASSERT_EQ(Focused(), QStringLiteral("Message 2"));
    EXPECT_TRUE(WaitFor([&]() { return preview->PreviewText().q().contains(QStringLiteral("Body 2")); }, 15000))
        << "the preview shows: " << preview->PreviewText().ToStdString();
    EXPECT_EQ(preview->CurrentMessage().subject, CString(L"Message 2"));

    // A refresh with the message shown leaves the preview alone.
    m_view->RefreshKeepingPlace();
    EXPECT_TRUE(preview->PreviewText().q().contains(QStringLiteral("Body 2")));
    EXPECT_EQ(preview->CurrentMessage().subject, CString(L"Message 2"));
}

// Commands follow the list without waiting for the next click: the preview
// marking a message read enables Mark as Unread at once, and the spam
// commands want a message to act on.
TEST_F(MailViewRefreshTest, CommandsFollowTheFocusedAndCheckedRows)
{
    Deliver("INBOX", RefreshTestMail(1));
    Deliver("INBOX", RefreshTestMail(2));
    ASSERT_TRUE(LoadFolderAndWait(*m_view, m_account.id, CString(L"INBOX")));
    CRoutingHost host(*m_view);
    m_view->SetHost(&host);
    QAction* unread = host.router->Action(ID_MAIL_MARK_UNREAD);

    m_view->Grid()->setCurrentIndex(QModelIndex());
    m_view->Grid()->selectionModel()->clearSelection();
    struct Expected
    {
        int id;
        const char* name;
        bool none, focusedInbox;
    };
    const Expected rows[] = {{kRefreshTestMarkSpam, "Spam", false, true},
                             {kRefreshTestNotSpam, "Not Spam", false, false},
                             {kRefreshTestWhitelist, "Add Sender to Whitelist", false, true},
                             {kRefreshTestAnalyzeSpam, "Analyze for Spam", false, true}};
    for (const Expected& row : rows)
        EXPECT_EQ(Enabled(row.id), row.none) << row.name << " with nothing focused or checked";

    MailGridRow* message = Row("Message 1");
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->message.seen, 0);
    m_view->Grid()->SelectRows({message});
    host.router->UpdateAll(); // the click's idle pass
    EXPECT_FALSE(unread->isEnabled());
    for (const Expected& row : rows)
        EXPECT_EQ(Enabled(row.id), row.focusedInbox) << row.name << " on a focused INBOX message";

    // The preview marks it read a moment later, with no input of the user's.
    ASSERT_TRUE(WaitFor([&]() { return message->message.seen == 1; }, 15000));
    EXPECT_TRUE(WaitFor([&]() { return unread->isEnabled(); }, 5000)) << "Mark as Unread stays grey";

    // A checked message of a junk folder may be taken back.
    message->folderPath = CString(L"INBOX/Junkmail");
    m_view->Grid()->setCurrentIndex(QModelIndex());
    m_view->Grid()->SetCheckedRows({message});
    EXPECT_TRUE(Enabled(kRefreshTestNotSpam));
    EXPECT_TRUE(Enabled(kRefreshTestMarkSpam));
    m_view->SetHost(nullptr);
}

// One read window per message: opening it again brings it forward, and
// deleting the message closes it.
TEST_F(MailViewRefreshTest, AMessageHasOneWindowWhichGoesWithTheMessage)
{
    Deliver("INBOX", RefreshTestMail(1));
    Deliver("INBOX", RefreshTestMail(2));
    ASSERT_TRUE(LoadFolderAndWait(*m_view, m_account.id, CString(L"INBOX")));
    m_view->OpenMessageWindow(Row("Message 1"));
    m_view->OpenMessageWindow(Row("Message 1"));
    ASSERT_EQ(m_opener.windows.size(), 1u);
    m_view->OpenMessageWindow(Row("Message 2"));
    ASSERT_EQ(m_opener.windows.size(), 2u);

    // A reload makes new rows; the message keeps its window.
    ASSERT_TRUE(LoadFolderAndWait(*m_view, m_account.id, CString(L"INBOX")));
    m_view->OpenMessageWindow(Row("Message 1"));
    EXPECT_EQ(m_opener.windows.size(), 2u);

    m_view->Grid()->SelectRows({Row("Message 1")});
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    EXPECT_TRUE(WaitFor([&]() { return m_opener.windows[0].isNull(); }, 15000)) << "the deleted message's window";
    EXPECT_FALSE(m_opener.windows[1].isNull());
}

// Forward from the preview continues the forwarded message's thread, as the
// message's own window does.
TEST_F(MailViewRefreshTest, AForwardFromThePreviewNamesTheMessageItForwards)
{
    Deliver("INBOX", RefreshTestMail(1));
    ASSERT_TRUE(LoadFolderAndWait(*m_view, m_account.id, CString(L"INBOX")));
    CRoutingHost host(*m_view);
    m_view->SetHost(&host);
    MailGridRow* message = Row("Message 1");
    ASSERT_NE(message, nullptr);
    m_view->Grid()->SelectRows({message});
    // Forward takes the body the preview has cached, and the message the
    // preview shows.
    ASSERT_TRUE(WaitFor(
        [&]() {
            ImapMailBody body;
            int found = 0;
            CString error;
            return LoadCachedMessageBody(m_account.id, CString(L"INBOX"), message->message.uid, body, &found, error)
                   && found;
        },
        15000));
    ASSERT_TRUE(WaitFor([&]() { return Enabled(kMailForwardCommand); }, 15000));
    ASSERT_TRUE(host.router->Execute(kMailForwardCommand));
    ASSERT_EQ(m_opener.responses.size(), 1u);
    EXPECT_EQ(m_opener.responses[0].first, 2);
    EXPECT_EQ(m_opener.responses[0].second.messageId, CString(L"<r1@example.test>"));
    m_view->SetHost(nullptr);
}

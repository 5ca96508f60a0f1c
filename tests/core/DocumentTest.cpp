#include "core/AppFolders.h"
#include "core/PlannerOptions.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "core/ui/ViewHost.h"
#include "mainframe/ui/MainFrame.h"
#include "platform/SettingsFile.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QStackedWidget>
#include <gtest/gtest.h>

#include <array>

namespace {

// A view that records what the document asks of it.
class CRecordingView final : public COrganizerView
{
public:
    CRecordingView(int mode, CTavmoraOrganizerDoc* document, QWidget* parent) : COrganizerView(mode, document, parent)
    {}
    void OnInitialUpdate() override { ++initialUpdates; }
    void OnUpdate(COrganizerView*, int hint) override { updates.push_back(hint); }
    void ApplyPlannerOptions(const CPlannerOptions& options, bool) override { timeScale = options.m_timeScale; }
    bool SaveArchiveFile(const CString& folder) override
    {
        archiveFolders->push_back(folder);
        return true;
    }
    void HideColumnChooser() override { ++chooserHidden; }
    void RefreshLayout() override { ++relayouts; }

    int initialUpdates = 0;
    std::vector<int> updates;
    int timeScale = -1;
    std::vector<CString>* archiveFolders = nullptr; // outlives the view
    int chooserHidden = 0;
    int relayouts = 0;
};

class DocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int mode = 1; mode < kViewModeCount; ++mode) {
            CTavmoraOrganizerDoc::SetViewFactory(mode, [this, mode](CTavmoraOrganizerDoc* doc, QWidget* parent) {
                ++created[mode];
                auto* view = new CRecordingView(mode, doc, parent);
                view->archiveFolders = &archived;
                return view;
            });
        }
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get());
    }

    void TearDown() override
    {
        frame.reset();
        document.reset();
        for (int mode = 1; mode < kViewModeCount; ++mode)
            CTavmoraOrganizerDoc::SetViewFactory(mode, {});
    }

    CRecordingView* View(int mode) { return static_cast<CRecordingView*>(document->GetView(mode)); }

    static QVariant StoredMode() { return OpenSettings()->value(QStringLiteral("Document/Mode")); }

    std::array<int, kViewModeCount> created{};
    std::vector<CString> archived;
    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace

TEST_F(DocumentTest, EachModeViewIsCreatedOnceHoweverOftenItIsShown)
{
    EXPECT_EQ(document->GetViewMode(), kViewModeHome);
    ASSERT_NE(document->GetView(kViewModeHome), nullptr);
    EXPECT_EQ(frame->GetActiveView(), document->GetView(kViewModeHome));

    for (int round = 0; round < 3; ++round) {
        for (int mode : {3, 1, 2, 5, 4, 0, 3, 3}) {
            frame->SwitchViewMode(mode);
            EXPECT_EQ(document->GetViewMode(), mode);
            EXPECT_EQ(frame->GetActiveView(), document->GetView(mode));
            EXPECT_EQ(frame->GetActiveView()->GetPaneId(), kViewPaneFirst);
            EXPECT_EQ(document->GetTitle(), GetViewModeTitle(mode));
            EXPECT_EQ(StoredMode().toInt(), mode);
            EXPECT_EQ(OpenSettings()->value(QStringLiteral("Startup/LastViewMode")).toInt(), mode);
            for (int other = 0; other < kViewModeCount; ++other) {
                if (other != mode && document->GetView(other)) {
                    EXPECT_EQ(document->GetView(other)->GetPaneId(), kViewPaneFirst + 1 + other);
                }
            }
        }
    }
    for (int mode = 1; mode < kViewModeCount; ++mode) {
        EXPECT_EQ(created[mode], 1) << mode;
        EXPECT_EQ(View(mode)->initialUpdates, 1) << mode;
    }
    EXPECT_EQ(frame->GetViewStack()->count(), kViewModeCount);
    EXPECT_GE(View(kViewModePasswordKeeper)->relayouts, 1);
}

TEST_F(DocumentTest, ModesOutsideTheRangeChangeNothing)
{
    frame->SwitchViewMode(2);
    OpenSettings()->remove(QStringLiteral("Document/Mode"));
    for (int mode : {6, -1}) {
        document->SetViewMode(mode);
        EXPECT_EQ(document->GetViewMode(), 2);
        EXPECT_FALSE(StoredMode().isValid());
        EXPECT_EQ(document->GetOrCreateView(mode, frame.get()), nullptr);
    }
    // Showing the mode already shown still writes the profile value.
    document->SetViewMode(2);
    EXPECT_EQ(StoredMode().toInt(), 2);
    EXPECT_EQ(created[2], 1);
}

TEST_F(DocumentTest, LeavingMailOrTasksClosesTheColumnChooser)
{
    frame->SwitchViewMode(kViewModeMail);
    frame->SwitchViewMode(kViewModeCalendar);
    EXPECT_EQ(View(kViewModeMail)->chooserHidden, 1);
    frame->SwitchViewMode(kViewModeTasks);
    frame->SwitchViewMode(kViewModeHome);
    EXPECT_EQ(View(kViewModeTasks)->chooserHidden, 1);
    EXPECT_EQ(View(kViewModeCalendar)->chooserHidden, 0);
}

TEST_F(DocumentTest, OnlyTheCalendarMarksTheDocumentAndItsArchiveGoesToTheDataFolder)
{
    frame->SwitchViewMode(kViewModeMail);
    document->SetModifiedFlag(true);
    EXPECT_FALSE(document->IsCalendarModified());
    frame->SwitchViewMode(kViewModeCalendar);
    document->SetModifiedFlag(true);
    EXPECT_TRUE(document->IsCalendarModified());
    frame->SwitchViewMode(kViewModeHome);

    frame->close();
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0], GetDataFolder());
    EXPECT_EQ(document->GetView(kViewModeCalendar), nullptr); // destroyed with the frame's close
}

TEST_F(DocumentTest, DateRangeAndPlannerOptionsReachTheViews)
{
    frame->SwitchViewMode(kViewModeCalendar);
    frame->SwitchViewMode(kViewModeTasks);
    EXPECT_EQ(document->GetFirstDate(), COleDateTime::FromDate(QDate::currentDate()));
    const COleDateTime first(2026, 3, 2, 0, 0, 0);
    const COleDateTime last(2026, 3, 8, 0, 0, 0);
    document->SetDateRange(first, last);
    EXPECT_EQ(document->GetFirstDate(), first);
    EXPECT_EQ(document->GetLastDate(), last);
    EXPECT_EQ(View(kViewModeCalendar)->updates, std::vector<int>{0});
    EXPECT_EQ(View(kViewModeTasks)->updates, std::vector<int>{0});

    CPlannerOptions options;
    options.m_timeScale = 4;
    document->ApplyPlannerOptionsToViews(options);
    EXPECT_EQ(View(kViewModeCalendar)->timeScale, 4);
    EXPECT_EQ(View(kViewModeTasks)->timeScale, -1);
}

TEST_F(DocumentTest, EditorWindowRegistryKeepsOneWindowPerItem)
{
    COrganizerView* mail = document->GetOrCreateView(kViewModeMail, frame.get());
    COrganizerView* calendar = document->GetOrCreateView(kViewModeCalendar, frame.get());
    COrganizerView* tasks = document->GetOrCreateView(kViewModeTasks, frame.get());
    QWidget a;
    QWidget b;
    auto* closing = new QWidget;
    closing->setAttribute(Qt::WA_DeleteOnClose);

    EXPECT_TRUE(document->RegisterEditorWindow(mail, 7, &a));
    EXPECT_TRUE(document->RegisterEditorWindow(mail, 7, &a));
    EXPECT_FALSE(document->RegisterEditorWindow(mail, 7, &b));
    EXPECT_TRUE(document->RegisterEditorWindow(calendar, 7, &b));
    EXPECT_FALSE(document->RegisterEditorWindow(tasks, 8, &b));
    EXPECT_FALSE(document->RegisterEditorWindow(frame.get(), 8, &b));
    EXPECT_EQ(document->CloseEditorWindows(tasks), -1);
    EXPECT_EQ(document->FindEditorWindow(mail, 7), &a);
    EXPECT_EQ(document->FindEditorWindow(calendar, 7), &b);
    EXPECT_EQ(document->FindEditorWindow(mail, 99), nullptr);

    EXPECT_TRUE(document->ActivateEditorWindow(mail, 7));
    EXPECT_TRUE(a.isVisible());
    EXPECT_FALSE(document->UnregisterEditorWindow(mail, 99, false));
    EXPECT_TRUE(document->UnregisterEditorWindow(mail, 7, true));
    EXPECT_FALSE(a.isVisible());
    EXPECT_EQ(document->FindEditorWindow(mail, 7), nullptr);
    EXPECT_EQ(document->CloseEditorWindows(mail), 0);

    // A window that goes away while the registry closes it is not used again.
    QObject::connect(closing, &QObject::destroyed, [&]() { document->UnregisterEditorWindow(calendar, 9, false); });
    ASSERT_TRUE(document->RegisterEditorWindow(calendar, 9, closing));
    closing->show();
    EXPECT_EQ(document->CloseEditorWindows(calendar), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(document->FindEditorWindow(calendar, 9), nullptr);
    EXPECT_FALSE(document->ActivateEditorWindow(calendar, 9));
}

namespace {

// The least a window must offer the document: a stack of views and a line
// of status.
class CStackHost final : public IViewHost
{
public:
    void AddView(COrganizerView* view) override
    {
        QWidget* current = stack.currentWidget();
        stack.addWidget(view);
        if (current)
            stack.setCurrentWidget(current);
    }
    COrganizerView* GetActiveView() const override { return qobject_cast<COrganizerView*>(stack.currentWidget()); }
    void SetActiveView(COrganizerView* view) override
    {
        AddView(view);
        stack.setCurrentWidget(view);
    }
    void SetMessageText(const CString& text) override { messages.push_back(text); }

    QStackedWidget stack;
    std::vector<CString> messages;
};

} // namespace

TEST(DocumentViewHost, TheDocumentDrivesAnyViewHost)
{
    CTavmoraOrganizerDoc document;
    CStackHost host;
    auto* home = new CPlaceholderView(kViewModeHome, &document);
    host.stack.addWidget(home);
    document.AdoptHomeView(&host);
    EXPECT_EQ(document.GetView(kViewModeHome), home);
    EXPECT_EQ(host.GetActiveView(), home);

    document.SetViewMode(kViewModeTasks);
    COrganizerView* tasks = document.GetView(kViewModeTasks);
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(host.GetActiveView(), tasks);
    EXPECT_EQ(host.stack.count(), 2);
    EXPECT_EQ(host.messages.back(), CString(L"Ready"));

    // A view made on first use stays behind the one on show.
    EXPECT_NE(document.GetOrCreateView(kViewModeMail), nullptr);
    EXPECT_EQ(host.GetActiveView(), tasks);
    document.SetViewMode(kViewModeHome);
    EXPECT_EQ(host.GetActiveView(), home);
}

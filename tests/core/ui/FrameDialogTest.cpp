/*
 * Checks how a frame dialog lives and ends: modal runs and their results, a modeless window that
 * deletes itself, the layout stored under a registry section, and the ribbon with its quick access
 * list. DoModal blocks until the run ends, so RunModal starts a timer first and does the test's
 * work from inside the run. Owner gives such runs a parent window whose click count shows whether
 * input got through. Settings and the application look outlive a single window, so tests reopen a
 * window to see what was kept.
 */
#include "core/ui/FrameDialog.h"

#include "EditorTestFrames.h"
#include "core/ApplicationDefaults.h"
#include "core/ui/FrameDialogState.h"
#include "core/ui/QuickAccessCustomizePage.h"
#include "core/ui/RibbonBarEx.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/PropertySheet.h"
#include "support/TestEnvironment.h"

#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

namespace {

// Runs the step once the frame's modal run shows it, then returns what
// DoModal returned.
int RunModal(CFrameDialog& frame, std::function<void()> step)
{
    // Turns null by itself when the frame is deleted, which one test does in the middle of a run.
    QPointer<CFrameDialog> guard(&frame);
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [guard, poll, step]() {
        // When creation fails the frame never gets past this check: DoModal returns and the step
        // is not run.
        if (!guard || !guard->isVisible() || !guard->IsModalLoopRunning())
            return;
        // Stopped before the step, since a step may run an event loop of its own, and another tick
        // would then start it a second time.
        poll->stop();
        poll->deleteLater();
        step();
    });
    poll->start();
    const int result = frame.DoModal();
    if (poll->isActive())
        delete poll;
    return result;
}

// A visible window with one button in it. The click handler keeps a pointer to this object, so an
// Owner must stay where it was made.
struct Owner
{
    Owner()
    {
        window.setObjectName(QStringLiteral("OwnerWindow"));
        button = new QPushButton(QStringLiteral("Owner button"), &window);
        window.setCentralWidget(button);
        window.resize(400, 300);
        window.show();
        QObject::connect(button, &QPushButton::clicked, [this]() { ++clicks; });
    }
    QMainWindow window;
    QPushButton* button = nullptr;
    int clicks = 0;
};

} // namespace

TEST(FrameDialogTest, ModalRunsEndWithTheResultOfWhatEndedThem)
{
    // DoModal gives 1 for OK, 2 for Cancel and 0 when the window could not be created, in which
    // case no cancel is counted either.
    enum class End { Ok, Cancel, CloseBox, InvalidDataThenCancel, NotCreatedNoImages, NotCreatedNoBars };
    struct Row
    {
        const char* name;
        End end;
        int expected;
        int cancels;
    };
    const Row rows[] = {
        {"OK", End::Ok, 1, 0},
        {"Cancel", End::Cancel, 2, 1},
        {"close box is Cancel", End::CloseBox, 2, 1},
        {"OK with failing data exchange stays open", End::InvalidDataThenCancel, 2, 1},
        {"missing panel images", End::NotCreatedNoImages, 0, 0},
        {"header bars not made", End::NotCreatedNoBars, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Owner owner;
        // Declared after its owner and so destroyed first; a parent destroyed with this child
        // still attached would try to delete an object on the stack.
        CTestFrameDialog frame(&owner.window);
        frame.hasPanelImages = row.end != End::NotCreatedNoImages;
        frame.dialogBarsMade = row.end != End::NotCreatedNoBars;
        frame.dataValid = row.end != End::InvalidDataThenCancel;
        bool stayedOpen = false;
        const int result = RunModal(frame, [&]() {
            switch (row.end) {
            case End::Ok:
                frame.OnOK();
                break;
            case End::Cancel:
                frame.OnCancel();
                break;
            case End::CloseBox:
                frame.close();
                break;
            case End::InvalidDataThenCancel:
                frame.OnOK();
                // Gives a close that was started by mistake the chance to happen before the state
                // is read.
                QCoreApplication::processEvents();
                stayedOpen = frame.IsModalLoopRunning() && frame.isVisible();
                frame.OnCancel();
                break;
            default:
                break;
            }
        });
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(frame.cancels, row.cancels);
        EXPECT_FALSE(frame.isVisible());
        EXPECT_FALSE(frame.IsModalLoopRunning());
        if (row.end == End::InvalidDataThenCancel) {
            EXPECT_TRUE(stayedOpen);
        }
    }
}

TEST(FrameDialogTest, ModalRunBlocksInputToTheOwnerWindow)
{
    Owner owner;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner.window));
    CTestFrameDialog frame(&owner.window);
    QWindow* ownerWindow = owner.window.windowHandle();
    // The click is sent to the native window, so the centre of the button is converted to that
    // window's coordinates.
    const QPoint buttonCentre = owner.button->mapTo(&owner.window, owner.button->rect().center());
    bool modalWidget = false;
    const int result = RunModal(frame, [&]() {
        modalWidget = QApplication::activeModalWidget() == &frame;
        // Aimed at the QWindow and not at the button: Qt drops input for a blocked window on this
        // path, while a click sent to the widget itself would go past modality.
        QTest::mouseClick(ownerWindow, Qt::LeftButton, {}, buttonCentre);
        QCoreApplication::processEvents();
        frame.OnOK();
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(modalWidget);
    EXPECT_EQ(owner.clicks, 0);
    // After the run the owner takes input again.
    QTest::mouseClick(ownerWindow, Qt::LeftButton, {}, buttonCentre);
    EXPECT_EQ(owner.clicks, 1);
}

TEST(FrameDialogTest, ReentrantRunsAndDeletionDuringARunAreSurvived)
{
    Owner owner;
    CTestFrameDialog frame(&owner.window);
    int nested = 0;
    EXPECT_EQ(RunModal(frame,
                       [&]() {
                           // Called while the outer run is going, this must return -1 at once and
                           // leave that run alone, which then ends with 2 through OnCancel.
                           nested = frame.DoModal();
                           frame.OnCancel();
                       }),
              2);
    EXPECT_EQ(nested, -1);

    // Deleted by someone else while its run is going: DoModal returns -1
    // without touching the object again.
    auto* doomed = new CTestFrameDialog(&owner.window);
    EXPECT_EQ(RunModal(*doomed, [doomed]() { delete doomed; }), -1);
    // click does nothing on a disabled button, so the count also shows that the owner is enabled
    // after the run.
    owner.button->click();
    EXPECT_EQ(owner.clicks, 1);
}

TEST(FrameDialogTest, ModelessWindowDeletesItselfAfterItsCloseBoxRanCancel)
{
    Owner owner;
    auto* frame = new CTestFrameDialog(&owner.window);
    QPointer<CTestFrameDialog> guard(frame);
    ASSERT_TRUE(frame->CreateModeless(false));
    EXPECT_TRUE(frame->IsModeless());
    EXPECT_EQ(frame->GetModalResult(), -1);
    frame->show();
    // A modal run of a window already shown modelessly returns at once.
    EXPECT_EQ(frame->DoModal(), -1);
    int cancelsSeen = -1;
    // Changes from -1 to 0 when the frame is destroyed; the number is a mark and not a count of
    // cancels.
    QObject::connect(frame, &QObject::destroyed, [&]() { cancelsSeen = 0; });
    frame->close();
    // The deletion comes later, from the event loop, so the object is still there for the two
    // reads below.
    ASSERT_TRUE(guard);
    EXPECT_EQ(frame->cancels, 1);
    EXPECT_EQ(frame->GetModalResult(), 2);
    ASSERT_TRUE(WaitFor([&]() { return guard.isNull(); }));
    EXPECT_EQ(cancelsSeen, 0);

    // OK on a modeless window sets the result and closes it the same way.
    auto* second = new CTestFrameDialog(nullptr);
    QPointer<CTestFrameDialog> secondGuard(second);
    ASSERT_TRUE(second->CreateModeless(true));
    second->show();
    second->OnOK();
    ASSERT_TRUE(WaitFor([&]() { return secondGuard.isNull(); }));
}

TEST(FrameDialogTest, LayoutIsKeptUnderItsOwnSectionAndTheBaseIsPutBack)
{
    const QString base = GetWorkspaceRegistryBase();
    ASSERT_EQ(base, QStringLiteral("Settings3"));
    {
        CTestFrameDialog frame(nullptr, CString(L"MailFrm"));
        EXPECT_EQ(RunModal(frame,
                           [&]() {
                               // Size and minimized state are both changed from within the run, so
                               // that the second window can show that they were stored and read
                               // back.
                               frame.resize(640, 520);
                               frame.GetRibbonBar()->SetMinimized(true);
                               frame.OnOK();
                           }),
                  1);
        // Settings3 and the section MailFrm give Settings3/MailFrm while the window is being
        // created; once it is gone the base is plain Settings3 again.
        EXPECT_EQ(frame.baseWhileCreating, QStringLiteral("Settings3/MailFrm"));
    }
    EXPECT_EQ(GetWorkspaceRegistryBase(), base);
    {
        const std::unique_ptr<QSettings> settings = OpenSettings();
        EXPECT_TRUE(settings->contains(QStringLiteral("Settings3/MailFrm/FramePlacement")));
        EXPECT_EQ(settings->value(QStringLiteral("Settings3/MailFrm/InputMode")).toInt(), 0);
        EXPECT_TRUE(settings->contains(QStringLiteral("Settings3/MailFrm/ControlBars/DockState")));
        // The main window's own layout is not touched.
        EXPECT_FALSE(settings->contains(QStringLiteral("Settings3/FramePlacement")));
        EXPECT_FALSE(settings->contains(QStringLiteral("Settings3/InputMode")));
    }
    // The next open finds it.
    CTestFrameDialog again(nullptr, CString(L"MailFrm"));
    QSize shown;
    bool minimized = false;
    EXPECT_EQ(RunModal(again,
                       [&]() {
                           shown = again.size();
                           minimized = again.GetRibbonBar()->IsMinimized();
                           again.OnCancel();
                       }),
              2);
    EXPECT_EQ(shown, QSize(640, 520));
    EXPECT_TRUE(minimized);
    EXPECT_EQ(GetWorkspaceRegistryBase(), base);

    // A window without a section keeps nothing.
    CTestFrameDialog plain(nullptr);
    EXPECT_EQ(RunModal(plain, [&]() { plain.OnOK(); }), 1);
    EXPECT_EQ(plain.baseWhileCreating, QStringLiteral("Settings3"));
    // The keys come from the whole store, so the plain window must not have added one outside the
    // first window's section.
    const QStringList keys = OpenSettings()->allKeys();
    for (const QString& key : keys)
        EXPECT_TRUE(key.startsWith(QStringLiteral("Settings3/MailFrm/"))) << key.toStdString();
}

TEST(FrameDialogTest, RibbonHasTheApplicationButtonCategoriesAndTheLooksPicture)
{
    struct Row
    {
        const char* name;
        int theme;
        int backgroundImage;
        bool picture;
        QString label;
    };
    const Row rows[] = {
        {"Office 2013 light gray with picture 3", 20, 3, true, QString()},
        {"Office 2013 white, picture switched off", 19, 0, false, QString()},
        {"Office 2016 colorful keeps its ribbon", 25, 3, false, QString()},
        {"Windows Scenic labels the button", 12, 1, false, QStringLiteral("File")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ApplyApplicationLookTheme(row.theme);
        // The temporary QSettings is destroyed at the end of this statement, which writes the
        // value out before the frame is built.
        OpenSettings()->setValue(QStringLiteral("Settings3/BackgroundImage"), row.backgroundImage);
        CTestFrameDialog frame;
        ASSERT_TRUE(frame.LoadFrame(0, nullptr));
        auto* picture = frame.GetRibbonBar()->findChild<QLabel*>(QStringLiteral("RibbonBackground"));
        // A label that is missing, empty or hidden counts as no picture. isHidden is used because
        // the frame is never shown, and isVisible would be false in every row.
        EXPECT_EQ(picture && !picture->pixmap().isNull() && !picture->isHidden(), row.picture);
        EXPECT_EQ(frame.GetRibbonBar()->ApplicationButton().text, row.label);
        EXPECT_EQ(frame.GetRibbonBar()->ApplicationButton().keyTip, QStringLiteral("f"));
        EXPECT_EQ(frame.minimumSize(), QSize(400, 400));
    }
    ApplyApplicationLookTheme(5);

    // The Categorize button opens the six categories.
    CTestFrameDialog frame;
    ASSERT_TRUE(frame.LoadFrame(0, nullptr));
    for (int id = ID_CATEGORY_FIRST; id <= ID_CATEGORY_LAST; ++id)
        EXPECT_EQ(frame.GetRibbonBar()->FindElements(id).size(), 1u) << id;
    const std::vector<RibbonElement*> categorize = frame.GetRibbonBar()->FindElements(ID_CATEGORY_FIRST);
    ASSERT_FALSE(categorize.empty());
    EXPECT_EQ(categorize.front()->label, GetApplicationDefaults().GetCategoryName(0).q());
}

TEST(FrameDialogTest, QuickAccessCustomizePageAppliesItsListAndTheWindowKeepsIt)
{
    {
        CTestFrameDialog frame(nullptr, CString(L"AppointmentFrm"));
        ASSERT_TRUE(frame.LoadFrame(0, nullptr));
        CQuickAccessCustomizePage page(frame.GetRibbonBar());
        // The sources used here are 0 for three standard commands, 1 for commands without a place
        // on the ribbon and 2 for all of them.
        EXPECT_EQ(page.SourceCommands(0),
                  (std::vector<int>{ID_FILE_SAVE, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_DIRECT}));
        const std::vector<int> all = page.SourceCommands(2);
        EXPECT_NE(std::find(all.begin(), all.end(), ID_FILE_CLOSE), all.end());
        // Menu items are held by the ribbon but not shown on it.
        const std::vector<int> hidden = page.SourceCommands(1);
        EXPECT_NE(std::find(hidden.begin(), hidden.end(), ID_CATEGORY_FIRST), hidden.end());
        EXPECT_EQ(std::find(hidden.begin(), hidden.end(), ID_FILE_CLOSE), hidden.end());
        // The order matters, Close and then Save: index 0 is checked in this window and index 1 in
        // the second one.
        page.SetChosenCommands({ID_FILE_CLOSE, ID_FILE_SAVE});
        page.OnOK();
        ASSERT_EQ(frame.GetRibbonBar()->QuickAccessCommands().size(), 2u);
        EXPECT_EQ(frame.GetRibbonBar()->QuickAccessCommands()[0]->id, ID_FILE_CLOSE);
        frame.show();
        frame.OnCancel();
        frame.close();
    }
    CTestFrameDialog again(nullptr, CString(L"AppointmentFrm"));
    ASSERT_TRUE(again.LoadFrame(0, nullptr));
    ASSERT_EQ(again.GetRibbonBar()->QuickAccessCommands().size(), 2u);
    EXPECT_EQ(again.GetRibbonBar()->QuickAccessCommands()[1]->id, ID_FILE_SAVE);

    // The Options command opens the sheet with that page only.
    int pages = -1;
    // Execute does not return until the sheet is closed, so the look at the sheet is queued first
    // and runs in the sheet's own event loop. reject then ends that loop; if no sheet came up,
    // pages stays at -1.
    QTimer::singleShot(0, [&]() {
        auto* sheet = qobject_cast<CPropertySheet*>(QApplication::activeModalWidget());
        if (sheet) {
            pages = sheet->GetPageCount();
            sheet->reject();
        }
    });
    again.GetCommandRouter()->Execute(ID_APP_OPTIONS);
    EXPECT_EQ(pages, 1);
}

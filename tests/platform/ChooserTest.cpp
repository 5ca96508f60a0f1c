/*
 * Checks that file and menu choices are answered from the scripted queue of TestChooser, in order,
 * and count as cancelled once it is empty. It also checks that a request made on a worker thread
 * gets its answer.
 */
#include "platform/Chooser.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ChooserTest, ScriptedAnswersInOrderThenCancelled)
{
    TestChooser().ScriptFiles({{CString(L"/tmp/a.txt")}, {}, {CString(L"/tmp/b"), CString(L"/tmp/c")}});
    FileChoiceRequest request;
    request.kind = FileChoiceKind::SaveFile;
    request.caption = L"Save As";
    EXPECT_EQ(ChooseFile(request), CString(L"/tmp/a.txt"));
    EXPECT_TRUE(ChooseFile(request).IsEmpty()); // the scripted cancel
    EXPECT_EQ(ChooseFiles(request).size(), 2u);
    EXPECT_TRUE(ChooseFiles(request).empty()); // nothing left: cancelled
    // Cancelled and unanswered requests are recorded too, so all four calls count.
    ASSERT_EQ(TestChooser().FileRequests().size(), 4u);
    EXPECT_EQ(TestChooser().FileRequests()[0].caption, CString(L"Save As"));

    MenuChoiceRequest menu;
    menu.items = {{1, L"One"}, {0, {}}, {2, L"Two"}};
    TestChooser().ScriptMenu({2});
    EXPECT_EQ(ChooseMenuItem(menu), 2);
    EXPECT_EQ(ChooseMenuItem(menu), 0);
}

TEST(ChooserTest, WorkerThreadIsAnsweredOnTheUiThread)
{
    TestChooser().ScriptFile(L"/tmp/picked");
    CString chosen;
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        FileChoiceRequest request;
        chosen = ChooseFile(request);
        done = true;
    });
    // Joining first would block the thread that has to answer while the worker waits for it. The
    // flag is set after chosen is written.
    ASSERT_TRUE(WaitFor([&]() { return done.load(); }));
    worker.join();
    EXPECT_EQ(chosen, CString(L"/tmp/picked"));
}

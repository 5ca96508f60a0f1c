/*
 * Drives the task dialog through its child widgets and checks what reaches the task database, the
 * message prompts and the rest of the program. Most tests build the dialog directly and call
 * accept, then read back the dialog's task or the stored records; the window tests go through
 * OpenTaskDialog and find the windows among the open ones. Prompts and menu choices go to test
 * doubles, so nothing waits for a person. Several tests use the missing database file as proof
 * that nothing was saved.
 */
#include "records/ui/TaskDialog.h"

#include "RecordDialogTestSupport.h"
#include "core/ui/MainWindowHooks.h"
#include "platform/ui/CommandRouting.h"
#include "records/TaskChangeNotice.h"
#include "records/ui/TaskFormatBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontInfo>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

namespace {

TaskRecord TaskDialogTestRecord(const wchar_t* subject)
{
    TaskRecord task;
    task.subject = CString(subject);
    return task;
}

// A load failure is reported but does not stop the test, so callers assert the size before they
// index the result.
std::vector<TaskRecord> TaskDialogTestStored()
{
    std::vector<TaskRecord> tasks;
    CString error;
    EXPECT_TRUE(LoadTasks(tasks, error)) << error.ToStdString();
    return tasks;
}

// The texts of the prompts shown so far. Reading them leaves the prompter's count alone: the
// percent test reads one message and later expects a count of 2.
std::vector<CString> TaskDialogTestMessages()
{
    std::vector<CString> texts;
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        texts.push_back(shown.request.text);
    return texts;
}

class TaskDialogTest : public ::testing::Test
{
protected:
    // Windows from OpenTaskDialog have no parent to delete them. One left open would turn up in
    // the next test's RecordWindows and spoil its counts.
    void TearDown() override
    {
        for (CTaskDialog* dialog : RecordWindows<CTaskDialog>())
            delete dialog;
    }
};

TEST_F(TaskDialogTest, DatesReachThePickersAndComeBackAsStoredText)
{
    // A date without leading zeros is accepted and saved padded. Text that is no date, month 13,
    // and 29 February in the non-leap year 2023 all show as "no date" and are saved as empty text,
    // so the unusable original is not kept.
    const struct
    {
        const wchar_t* stored;
        QDate shown; // invalid: "no date"
        const wchar_t* saved;
    } rows[] = {
        {L"2024-2-3", QDate(2024, 2, 3), L"2024-02-03"},
        {L"2024-12-31", QDate(2024, 12, 31), L"2024-12-31"},
        {L"tomorrow", QDate(), L""},
        {L"2024-13-45", QDate(), L""},
        {L"2023-02-29", QDate(), L""},
        {L"", QDate(), L""},
    };
    for (const auto& row : rows) {
        TaskRecord task = TaskDialogTestRecord(L"Dated");
        task.start_date = CString(row.stored);
        task.due_date = CString(row.stored);
        CTaskDialog dialog(task);
        for (const char* prefix : {"start", "due"}) {
            // The prefix completes the object names, such as "startDateEdit" and
            // "startNoDateCheck", so both dates go through the same checks.
            auto* edit = RecordChild<QDateEdit>(dialog, (std::string(prefix) + "DateEdit").c_str());
            auto* noDate = RecordChild<QCheckBox>(dialog, (std::string(prefix) + "NoDateCheck").c_str());
            EXPECT_EQ(noDate->isChecked(), !row.shown.isValid()) << prefix << " " << CString(row.stored).ToStdString();
            if (row.shown.isValid()) {
                EXPECT_EQ(edit->date(), row.shown);
            }
        }
        dialog.accept();
        // Read after accept, which is when the pickers' values are expected in the task.
        EXPECT_EQ(dialog.GetTask().start_date, CString(row.saved));
        EXPECT_EQ(dialog.GetTask().due_date, CString(row.saved));
    }
    // "No date" wins over the date left in the picker.
    CTaskDialog dialog(TaskDialogTestRecord(L"Undated now"));
    RecordChild<QCheckBox>(dialog, "dueNoDateCheck")->setChecked(false);
    RecordChild<QDateEdit>(dialog, "dueDateEdit")->setDate(QDate(2025, 7, 9));
    RecordChild<QCheckBox>(dialog, "startNoDateCheck")->setChecked(true);
    dialog.accept();
    EXPECT_EQ(dialog.GetTask().due_date, CString(L"2025-07-09"));
    EXPECT_EQ(dialog.GetTask().start_date, CString(L""));
}

TEST_F(TaskDialogTest, CompleteTakes0To100AndTheArrowsStayInThatRange)
{
    CTaskDialog dialog(TaskDialogTestRecord(L"Percent"));
    auto* complete = RecordChild<CPercentCompleteBox>(dialog, "completeBox");
    complete->SetText(QStringLiteral("99"));
    // 99 plus 5 would be 104; the step stops at the upper bound instead.
    complete->stepBy(5);
    EXPECT_EQ(complete->Text(), QStringLiteral("100"));

    // Text that is set directly is not clamped like a step. It stays 101 until accept refuses it
    // with a message.
    complete->SetText(QStringLiteral("101"));
    dialog.accept();
    EXPECT_EQ(TaskDialogTestMessages(), std::vector<CString>{CString(L"Percent complete must be between 0 and 100.")});
    // The refusal comes before anything is written, so the database file has not even been
    // created.
    EXPECT_FALSE(QFileInfo::exists(GetTaskDatabasePath().q()));
    // An empty box is refused as well and not read as 0; the second prompt shows it.
    complete->SetText(QString());
    dialog.accept();
    EXPECT_EQ(TestPrompter().Count(), 2u);

    // The bound itself is allowed, and the same dialog can still be saved after two refusals.
    complete->SetText(QStringLiteral("100"));
    dialog.accept();
    const std::vector<TaskRecord> stored = TaskDialogTestStored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].percent_complete, 100);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(TaskDialogTest, BlankSubjectIsRefusedAndCancelStoresNothing)
{
    {
        CTaskDialog dialog(TaskDialogTestRecord(L""));
        // Spaces and a tab count as blank, so a subject needs more than some characters in the
        // box.
        RecordChild<QLineEdit>(dialog, "subjectEdit")->setText(QStringLiteral("   \t "));
        dialog.accept();
        EXPECT_EQ(TaskDialogTestMessages(), std::vector<CString>{CString(L"Subject is required.")});
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    {
        CTaskDialog dialog(TaskDialogTestRecord(L"Edited then dropped"));
        // Gives the dialog an unsaved change, so that cancelling really has something to drop.
        RecordChild<QTextEdit>(dialog, "bodyEdit")->setPlainText(QStringLiteral("notes"));
        RecordChild<QPushButton>(dialog, "cancelButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Checked once both dialogs are destroyed, so a save made while closing would be noticed too.
    EXPECT_FALSE(QFileInfo::exists(GetTaskDatabasePath().q()));
}

// The boxes fall back to a listed text for a value they do not know, but that text must not be
// written back unless the user picks something. Saving what the boxes show would silently replace
// the stored numbers.
TEST_F(TaskDialogTest, ValuesTheListsDoNotOfferShowAsTheGridAndSurviveAnUntouchedSave)
{
    TaskRecord task = TaskDialogTestRecord(L"Odd values");
    task.priority = 9;
    task.task_type = 5;
    task.status = 7;
    task.category = 12;
    CString error;
    ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    {
        CTaskDialog dialog(task);
        EXPECT_EQ(RecordChild<QComboBox>(dialog, "priorityBox")->currentText(), QStringLiteral("Normal"));
        EXPECT_EQ(RecordChild<QComboBox>(dialog, "typeBox")->currentText(), QStringLiteral("Task"));
        EXPECT_EQ(RecordChild<QComboBox>(dialog, "statusBox")->currentText(), QStringLiteral("Not Started"));
        EXPECT_EQ(RecordChild<QComboBox>(dialog, "categoryBox")->currentText(), QStringLiteral("None"));
        dialog.accept();
    }
    std::vector<TaskRecord> stored = TaskDialogTestStored();
    ASSERT_EQ(stored.size(), 1u);
    // The whole record is compared, so no other field may change in an untouched save either. The
    // single row shows that the save replaced the record and did not add a second one.
    EXPECT_EQ(stored[0], task);

    CTaskDialog dialog(task);
    auto* priority = RecordChild<QComboBox>(dialog, "priorityBox");
    // The box shows "Normal" for priority 9, so choosing "High" is a real change and is saved as
    // 0. Type 5 becomes 0 in the same way, while the untouched status 7 and category 12 stay.
    priority->setCurrentIndex(priority->findText(QStringLiteral("High")));
    auto* type = RecordChild<QComboBox>(dialog, "typeBox");
    type->setCurrentIndex(type->findText(QStringLiteral("To-Do")));
    dialog.accept();
    stored = TaskDialogTestStored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].priority, 0);
    EXPECT_EQ(stored[0].task_type, 0);
    EXPECT_EQ(stored[0].status, 7);
    EXPECT_EQ(stored[0].category, 12);
}

TEST_F(TaskDialogTest, BodyIsStoredAsPlainTextWithCrLfAndBoldIsNotKept)
{
    CTaskDialog dialog(TaskDialogTestRecord(L"Shopping"));
    QTextEdit* body = dialog.BodyEditor();
    body->setFocus();
    QTest::keyClicks(body, QStringLiteral("Buy milk"));
    QTest::keyClick(body, Qt::Key_Return);
    QTest::keyClicks(body, QStringLiteral("today"));
    QTextCursor cursor(body->document());
    // Positions 4 to 8 cover "milk" in "Buy milk".
    cursor.setPosition(4);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    body->setTextCursor(cursor);
    dialog.FormatBar()->Action(CTaskFormatBar::ID_BOLD)->trigger();
    // Makes sure that bold was really applied; otherwise the check on the reopened dialog would
    // prove nothing.
    EXPECT_GT(body->textCursor().charFormat().fontWeight(), QFont::Normal);
    dialog.accept();
    const std::vector<TaskRecord> stored = TaskDialogTestStored();
    ASSERT_EQ(stored.size(), 1u);
    // The editor separates lines with a single line feed, and the stored text has a carriage
    // return before it.
    EXPECT_EQ(stored[0].body, CString(L"Buy milk\r\ntoday"));

    // Opened again, the text is there and nothing of it is bold.
    CTaskDialog reopened(stored[0]);
    EXPECT_EQ(reopened.BodyEditor()->toPlainText(), QStringLiteral("Buy milk\ntoday"));
    EXPECT_FALSE(reopened.BodyEditor()->toHtml().contains(QLatin1String("font-weight:700")));
}

// The main window as far as the dialog knows it: a window with a command
// router that answers the status refresh.
class TaskDialogTestMainWindow : public ICommandTarget
{
public:
    TaskDialogTestMainWindow()
    {
        // Counts the refresh commands that arrive, so a test can tell one refresh from none or
        // several.
        m_map.On(32957, [this]() { ++refreshes; });
        // This object is the only target on the route, so the command ends up in the map above.
        m_router = new CCommandRouter(&m_window, [this]() { return std::vector<const ICommandTarget*>{this}; });
        // The hooks are global; through them the dialog can find this window without being given
        // it.
        TheMainWindowHooks().window = &m_window;
    }
    // Runs before the members are destroyed, so the global hooks never point at a dead window.
    ~TaskDialogTestMainWindow() override { TheMainWindowHooks() = {}; }

    const CCommandMap& GetCommandMap() const override { return m_map; }

    int refreshes = 0;

private:
    QWidget m_window;
    CCommandMap m_map;
    CCommandRouter* m_router = nullptr;
};

TEST_F(TaskDialogTest, SaveRefreshesTheMainWindowTellsTheTaskListsAndClosesTheWindow)
{
    TaskDialogTestMainWindow main;
    // Connected before the dialog opens, so no notice can be missed.
    QSignalSpy changed(&CTaskChangeNotice::Instance(), &CTaskChangeNotice::TasksChanged);
    ASSERT_TRUE(OpenTaskDialog(TaskDialogTestRecord(L"Call the bank"), nullptr));
    std::vector<CTaskDialog*> open = RecordWindows<CTaskDialog>();
    ASSERT_EQ(open.size(), 1u);
    // Turns null when the dialog is deleted, which makes the deletion something the test can wait
    // for.
    QPointer<CTaskDialog> dialog = open[0];
    RecordChild<QPushButton>(*dialog, "okButton")->click();
    // A window that deletes itself on close goes only once the event loop runs, so both effects
    // are waited for and not checked right after the click.
    EXPECT_TRUE(WaitFor([&]() { return main.refreshes == 1 && dialog.isNull(); }));
    EXPECT_EQ(changed.count(), 1);
    const std::vector<TaskRecord> stored = TaskDialogTestStored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].subject, CString(L"Call the bank"));
}

// The opener is passed in but must not become the parent: a child window would be closed and
// deleted along with it.
TEST_F(TaskDialogTest, OpensAsUnownedWindowsOfTheirOwnSeveralAtOnce)
{
    QWidget opener;
    opener.resize(600, 400);
    opener.show();
    TaskRecord first = TaskDialogTestRecord(L"First");
    TaskRecord second = TaskDialogTestRecord(L"Second");
    ASSERT_TRUE(OpenTaskDialog(first, &opener));
    ASSERT_TRUE(OpenTaskDialog(second, &opener));
    std::vector<CTaskDialog*> open = RecordWindows<CTaskDialog>();
    ASSERT_EQ(open.size(), 2u);
    for (CTaskDialog* dialog : open) {
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
        // With no parent, closing is what frees the window.
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Task"));
    }
    // Either window will do. The other must stay open when this one goes, and TearDown deletes it.
    QPointer<CTaskDialog> closing = open[0];
    RecordChild<QPushButton>(*closing, "cancelButton")->click();
    EXPECT_TRUE(WaitFor([&]() { return closing.isNull(); }));
    EXPECT_EQ(RecordWindows<CTaskDialog>().size(), 1u);
}

// Without Calibri (or its twin Carlito) the box shows the face the body's
// text is written in, not whatever face the list starts with.
TEST_F(TaskDialogTest, FontBoxListsScalableFacesAndStandsInForCalibri)
{
    CTaskDialog dialog(TaskDialogTestRecord(L"Fonts"));
    QFontComboBox* fonts = dialog.FormatBar()->FontNameBox();
    EXPECT_TRUE(fonts->fontFilters().testFlag(QFontComboBox::ScalableFonts));
    ASSERT_GT(fonts->count(), 0);
    // The search gives -1 when the face is missing, and each fallback is tried only then.
    int expected = fonts->findText(QStringLiteral("Calibri"), Qt::MatchFixedString);
    if (expected < 0)
        expected = fonts->findText(QStringLiteral("Carlito"), Qt::MatchFixedString);
    if (expected < 0) {
        // QFontInfo tells which font is really used, where the editor's font may only name the one
        // asked for.
        const QString written = QFontInfo(dialog.BodyEditor()->font()).family();
        expected = fonts->findText(written, Qt::MatchFixedString);
        ASSERT_GE(expected, 0) << written.toStdString() << " is not in the font box";
    }
    EXPECT_EQ(fonts->currentIndex(), expected);
    EXPECT_EQ(dialog.FormatBar()->GetFontName(), CString(fonts->currentText()));
    // A twip is a twentieth of a point, so 220 is 11 points.
    EXPECT_EQ(dialog.FormatBar()->GetFontSizeTwips(), 220);
}

TEST_F(TaskDialogTest, BodyContextMenuActsOnTheEditor)
{
    CTaskDialog dialog(TaskDialogTestRecord(L"Menu"));
    QTextEdit* body = dialog.BodyEditor();
    // Setting the text this way also clears the undo history, which is why Undo is expected to be
    // greyed.
    body->setPlainText(QStringLiteral("some notes"));
    // The scripted choice must be in place before the event is sent, since the menu is answered
    // while the event is handled. Its effect is that the whole text gets selected.
    TestChooser().ScriptMenu({57642});
    // The event goes to the viewport because a scrolling editor receives its mouse and menu events
    // there, in viewport coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), body->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(body->viewport(), &event);
    EXPECT_EQ(body->textCursor().selectedText(), QStringLiteral("some notes"));
    const std::vector<MenuChoiceRequest> menus = TestChooser().MenuRequests();
    ASSERT_EQ(menus.size(), 1u);
    // Order and state are compared together. Whether pasting is possible depends on the clipboard,
    // so that one state is taken from the editor and not fixed here.
    std::vector<std::pair<int, bool>> items;
    for (const MenuChoiceItem& item : menus[0].items)
        items.emplace_back(item.id, item.enabled);
    // Nothing was selected and nothing typed yet: Undo, Cut, Copy and Delete are greyed.
    EXPECT_EQ(items, (std::vector<std::pair<int, bool>>{{57643, false},
                                                        {0, true},
                                                        {57635, false},
                                                        {57634, false},
                                                        {57637, body->canPaste()},
                                                        {57632, false},
                                                        {0, true},
                                                        {57642, true}}));
}

} // namespace

/*
 * Builds a task dialog, two password entry dialogs and a password generator from sample values and
 * saves a picture of each in four looks. The test fills the records once; each round applies the
 * theme first, makes new dialogs and passes them to a helper that shows, grabs and hides them.
 * What is checked is that the folders are added and the files are written; how the dialogs look is
 * left to the eye.
 */
#include "RecordDialogTestSupport.h"
#include "platform/ui/ApplicationLooks.h"
#include "records/PasswordFolderStore.h"
#include "records/ui/PasswordEntryDialog.h"
#include "records/ui/PasswordGeneratorDialog.h"
#include "records/ui/TaskDialog.h"
#include "records/ui/TaskFormatBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

namespace {

// The folder must already exist, because saving a pixmap creates no directories. An invalid screen
// size leaves the dialog at the size its caller gave it.
void ShootRecordDialog(QWidget& dialog, const QString& folder, const QString& name, const QSize& screen)
{
    if (screen.isValid())
        dialog.resize(screen);
    dialog.show();
    // Runs the event loop so that layout and painting settle before the grab.
    QTest::qWait(300);
    EXPECT_TRUE(dialog.grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    dialog.hide();
}

// Pictures of the task and password dialogs for a person to look at, in a
// light and a dark look, at their own size and stretched over a small and a
// large screen. Run by hand under Xvfb with TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests.
TEST(RecordDialogsScreenshotTest, DISABLED_TaskAndPasswordDialogsInLightAndDarkLooks)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    // An empty path would make QDir mean the current directory, so the pictures would land
    // wherever the test was started.
    ASSERT_FALSE(out.isEmpty());
    CString error;
    for (const wchar_t* folder : {L"Work", L"Work\\Banking", L"Home", L"Home\\Bills"})
        ASSERT_TRUE(AddPasswordFolder(CString(folder), error));

    TaskRecord task;
    task.id = 0;
    task.task_type = 1;
    task.priority = 0;
    task.subject = CString(L"Prepare the quarterly report for the board");
    task.start_date = CString(L"2025-03-03");
    task.due_date = CString(L"2025-03-14");
    task.percent_complete = 40;
    task.status = 1;
    task.category = 1;
    task.body =
        CString(L"Collect the figures from finance.\r\nAsk Anna for the sales slides.\r\nBook the meeting room.");

    PasswordEntry entry;
    entry.id = 7;
    entry.folder_path = CString(L"Work\\Banking");
    entry.title = CString(L"Tavmora Bank");
    entry.location = CString(L"https://bank.example/login");
    entry.user_name = CString(L"anna.berg");
    entry.account_id = CString(L"DE89 3704 0044 0532 0130 00");
    entry.password = CString(L"correct-horse-battery");
    entry.comments = CString(L"Security question: first pet.\r\nPIN letter is in the blue folder.");
    // A copy, so this dialog differs from the readable one only in the password and its state.
    PasswordEntry unreadable = entry;
    unreadable.password = CString(L"");
    unreadable.password_state = StoredPasswordState::Unreadable;

    const struct
    {
        const char* name;
        int theme;
        QSize screen;
    } looks[] = {{"light", 0, QSize()},
                 {"dark", 26, QSize()},
                 {"light-1024x700", 0, QSize(1024, 700)},
                 {"dark-1920x1080", 26, QSize(1920, 1080)}};
    for (const auto& look : looks) {
        ApplyApplicationLookTheme(look.theme);
        const QString suffix = QStringLiteral("-") + QLatin1String(look.name);

        CTaskDialog taskDialog(task);
        // This size lasts only in the two looks without a screen size; in the others the helper
        // resizes the dialog again.
        taskDialog.resize(850, 520);
        QTextEdit* body = taskDialog.BodyEditor();
        QTextCursor cursor(body->document());
        // Positions 12 to 19 cover "figures" in "Collect the figures from finance.", so the
        // picture shows one bold word.
        cursor.setPosition(12);
        cursor.setPosition(19, QTextCursor::KeepAnchor);
        // The cursor is a copy; the editor's own selection changes only here, and bold needs that
        // selection.
        body->setTextCursor(cursor);
        taskDialog.FormatBar()->Action(CTaskFormatBar::ID_BOLD)->trigger();
        ShootRecordDialog(taskDialog, out, QStringLiteral("task-dialog") + suffix, look.screen);

        CPasswordEntryDialog entryDialog(entry, nullptr);
        entryDialog.resize(850, 620);
        ShootRecordDialog(entryDialog, out, QStringLiteral("password-entry") + suffix, look.screen);

        CPasswordEntryDialog unreadableDialog(unreadable, nullptr);
        unreadableDialog.resize(850, 620);
        ShootRecordDialog(unreadableDialog, out, QStringLiteral("password-entry-unreadable") + suffix, look.screen);

        CPasswordGeneratorDialog generator;
        ShootRecordDialog(generator, out, QStringLiteral("password-generator") + suffix, QSize());
    }
    // The theme belongs to the whole application, so a later test in the same process would
    // otherwise start in the last dark look.
    ApplyApplicationLookTheme(0);
}

} // namespace

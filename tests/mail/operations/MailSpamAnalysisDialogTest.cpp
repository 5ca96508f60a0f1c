/*
 * Drives one progress dialog through its two uses and checks its texts, bar, buttons and
 * visibility. BeginStageProgress opens it for a mail command, with stage or count updates and no
 * buttons; SetRunFlags ties it to a spam analysis through shared cancel and pause flags, which the
 * buttons set. No analysis runs here: the tests read the flags and call the update methods
 * themselves. A run ends with ShowAnalysisFinished, after which Cancel acts as Close.
 */
#include "mail/view/SpamAnalysisProgress.h"
#include "mail/view/ui/MailSpamAnalysisDialog.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

// Counts paints of one widget, to see that an update painted before control
// went back to any event loop.
class PaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    // Passes the event on to the base class, which doesn't consume it, so the watched widget still
    // paints as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Gives each test a new dialog over a visible owner window, so no texts, flags or counts carry
// over from one test to the next.
class MailSpamAnalysisDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_owner.resize(800, 600);
        m_owner.show();
        m_dialog = new CMailSpamAnalysisDialog(&m_owner);
    }
    // Finds a button by its object name, so renaming it in the dialog breaks these tests. The
    // result is null when nothing matches, and callers use it unchecked.
    QPushButton* Button(const char* name) const { return m_dialog->findChild<QPushButton*>(QString::fromLatin1(name)); }

    // Destroyed with the fixture, and with it its child dialogs; a dialog a test creates with this
    // owner needs no delete.
    QWidget m_owner;
    CMailSpamAnalysisDialog* m_dialog = nullptr; // owned by m_owner
};

// One update and what the dialog must show after it. The bar is a percentage, and the counters
// expect the 2 completed and 1 failed that the test passes for all rows.
struct FormatRow
{
    const char* name;
    bool stage; // stage form, else count form
    int processed;
    int total;
    const char* detail;
    const char* status;
    int bar;
    const char* counters;
};

// Percentages are cut and not rounded: 25 of 60 is 41.67 and shows 41. The bar stays within 0 and
// 100, and a total of 0 gives 0 instead of a division. The stage form also clamps the task number,
// 15 of 12 reading "Task 12 of 12", while the count form and the counters show the number as it
// came.
const FormatRow kFormatRows[] = {
    {"stage with task and detail", true, 3, 12, "INBOX", "Stage: Moving | Task 3 of 12 - INBOX", 25,
     "Processed: 3 of 12 | Completed: 2 | Failures: 1"},
    {"stage total 0 has no task and an empty bar", true, 0, 0, "", "Stage: Moving", 0,
     "Processed: 0 of 0 | Completed: 2 | Failures: 1"},
    {"stage task clamped above the total", true, 15, 12, "", "Stage: Moving | Task 12 of 12", 100,
     "Processed: 15 of 12 | Completed: 2 | Failures: 1"},
    {"stage task clamped below zero", true, -2, 12, "", "Stage: Moving | Task 0 of 12", 0,
     "Processed: -2 of 12 | Completed: 2 | Failures: 1"},
    {"count with detail", false, 25, 60, "Trash", "Deleting e-mail 25 of 60: Trash", 41,
     "Processed: 25 | Completed: 2 | Failures: 1"},
    {"count total 0", false, 0, 0, "", "Deleting e-mail 0 of 0", 0, "Processed: 0 | Completed: 2 | Failures: 1"},
    {"count past the total keeps the bar full", false, 70, 60, "", "Deleting e-mail 70 of 60", 100,
     "Processed: 70 | Completed: 2 | Failures: 1"},
};

} // namespace

TEST_F(MailSpamAnalysisDialogTest, StageAndCountFormats)
{
    m_dialog->BeginStageProgress("Delete E-mails", "Contacting the mail server. Please wait...");
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Delete E-mails"));
    EXPECT_EQ(m_dialog->StatusText(), CString("Contacting the mail server. Please wait..."));
    EXPECT_EQ(m_dialog->CountersText(), CString("Processed: 0 | Completed: 0 | Failures: 0"));
    EXPECT_TRUE(m_dialog->isVisible());
    // A mail command has no run to pause or cancel, so both buttons stay hidden in this mode.
    EXPECT_FALSE(Button("SpamAnalysisPause")->isVisible());
    EXPECT_FALSE(Button("SpamAnalysisCancel")->isVisible());

    // All rows use the same dialog in table order, so the fall from 100 to 0 between the two
    // clamped rows is tested too.
    for (const FormatRow& row : kFormatRows) {
        // A bar left high by the row before must follow a lower value too.
        if (row.stage)
            m_dialog->ShowStageProgress("Moving", row.processed, row.total, 2, 1, row.detail);
        else
            m_dialog->ShowCountProgress("Deleting e-mail", row.processed, row.total, 2, 1, row.detail);
        EXPECT_EQ(m_dialog->StatusText(), CString(row.status)) << row.name;
        EXPECT_EQ(m_dialog->ProgressValue(), row.bar) << row.name;
        EXPECT_EQ(m_dialog->CountersText(), CString(row.counters)) << row.name;
    }

    // Not Spam counts what it restored, and the next command counts afresh.
    m_dialog->BeginStageProgress("Not Spam", "Preparing to restore selected e-mail...", "Restored");
    // The third argument of BeginStageProgress replaces the word "Completed" in the counters.
    EXPECT_EQ(m_dialog->CountersText(), CString("Processed: 0 | Restored: 0 | Failures: 0"));
    m_dialog->ShowCountProgress("Restoring e-mail", 2, 3, 1, 1, "");
    // The label must last through later updates, which don't pass it again.
    EXPECT_EQ(m_dialog->CountersText(), CString("Processed: 2 | Restored: 1 | Failures: 1"));
    m_dialog->BeginStageProgress("Delete E-mail", "Contacting the mail server. Please wait...");
    // Without the third argument the label returns to "Completed", and the counts of the command
    // before are gone.
    EXPECT_EQ(m_dialog->CountersText(), CString("Processed: 0 | Completed: 0 | Failures: 0"));
}

TEST_F(MailSpamAnalysisDialogTest, UpdatesPaintWithoutAnEventLoop)
{
    m_dialog->BeginStageProgress("Delete E-mail", "Contacting the mail server. Please wait...");
    // Handles the paints still pending from showing the dialog, so that they aren't counted below.
    QCoreApplication::processEvents();
    auto* status = m_dialog->findChild<QLabel*>(QStringLiteral("SpamAnalysisStatus"));
    auto* bar = m_dialog->findChild<QProgressBar*>(QStringLiteral("SpamAnalysisProgress"));
    // Both must exist, as the next lines use them without a check.
    ASSERT_TRUE(status && bar);
    PaintCounter statusPaints;
    PaintCounter barPaints;
    // Installed after the pending events have been handled, so the counters start from a dialog at
    // rest.
    status->installEventFilter(&statusPaints);
    bar->installEventFilter(&barPaints);
    // No processEvents between the call and the checks: the command holding
    // the thread never returns to the loop.
    m_dialog->ShowCountProgress("Deleting e-mail", 10, 20, 10, 0, "INBOX");
    // Only "at least one" is asked for, since how often Qt paints for one update is not fixed.
    EXPECT_GT(statusPaints.paints, 0);
    EXPECT_GT(barPaints.paints, 0);
}

TEST_F(MailSpamAnalysisDialogTest, StageModeCancelAndEnterHideAtOnce)
{
    m_dialog->BeginStageProgress("Delete E-mail", "Contacting the mail server. Please wait...");
    // Called directly, the way QDialog handles Esc. With no run to stop, the dialog hides at the
    // first call.
    m_dialog->reject(); // Esc
    EXPECT_FALSE(m_dialog->isVisible());
    m_dialog->BeginStageProgress("Delete E-mail", "Contacting the mail server. Please wait...");
    // The second BeginStageProgress has shown the dialog again, so this checks the key and not the
    // earlier reject.
    QTest::keyClick(m_dialog, Qt::Key_Return);
    EXPECT_FALSE(m_dialog->isVisible());
    // Pause does nothing without a run.
    m_dialog->OnPauseResume();
    // No flags were set, so there is nothing to toggle, and the label must not change to "Resume".
    EXPECT_EQ(Button("SpamAnalysisPause")->text(), QStringLiteral("Pause"));
}

TEST_F(MailSpamAnalysisDialogTest, RunCancelFirstAsksThenHides)
{
    // Shared and atomic because in real use a run reads them while the dialog sets them; the test
    // keeps its own share to look at them.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto pause = std::make_shared<std::atomic<bool>>(false);
    m_dialog->SetRunFlags(cancel, pause);
    m_dialog->show();
    // SetRunFlags alone brings the first status text and the counters of an analysis, before any
    // progress has arrived.
    EXPECT_EQ(m_dialog->StatusText(), CString("Preparing spam analysis..."));
    EXPECT_EQ(m_dialog->CountersText(), CString("Processed: 0 | Spam: 0 | Moved: 0 | Failures: 0"));

    // Cancel takes two steps during a run: the first sets the flag and leaves the dialog open with
    // a new text, the second hides it. Disabling the button keeps a double click from doing both.
    Button("SpamAnalysisCancel")->click();
    EXPECT_TRUE(cancel->load());
    EXPECT_TRUE(m_dialog->isVisible()) << "the first Cancel only asks the run to stop";
    EXPECT_EQ(m_dialog->StatusText(), CString("Canceling after the current e-mail..."));
    EXPECT_FALSE(Button("SpamAnalysisCancel")->isEnabled());
    // The button is disabled, but Esc still reaches Cancel: now it hides.
    m_dialog->reject();
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(MailSpamAnalysisDialogTest, PauseResumeTogglesTheSharedFlag)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto pause = std::make_shared<std::atomic<bool>>(false);
    m_dialog->SetRunFlags(cancel, pause);
    m_dialog->show();
    QPushButton* button = Button("SpamAnalysisPause");
    // The label names what the next click will do, so it reads "Resume" while the flag is true.
    button->click();
    EXPECT_TRUE(pause->load());
    EXPECT_EQ(button->text(), QStringLiteral("Resume"));
    EXPECT_EQ(m_dialog->StatusText(), CString("Spam analysis paused."));
    button->click();
    EXPECT_FALSE(pause->load());
    EXPECT_EQ(button->text(), QStringLiteral("Pause"));
    EXPECT_EQ(m_dialog->StatusText(), CString("Resuming spam analysis..."));
    // Pausing and resuming must leave the cancel flag alone, or a resumed run would stop.
    EXPECT_FALSE(cancel->load());
}

TEST_F(MailSpamAnalysisDialogTest, AnalysisProgressAndFinishedStates)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto pause = std::make_shared<std::atomic<bool>>(false);
    m_dialog->SetRunFlags(cancel, pause);
    m_dialog->show();
    // 4 of 8 gives the bar value 50 expected below and, again, for the canceled run at the end.
    SpamAnalysisProgress progress;
    progress.stageText = "Checking with SpamAssassin";
    progress.processed = 4;
    progress.total = 8;
    progress.spam = 2;
    progress.moved = 1;
    progress.failures = 1;
    // Markup in a subject must appear as typed. The label is set to plain text for this; with Qt's
    // automatic format it could be rendered in bold instead.
    progress.subject = "Cheap <b>pills</b>";
    m_dialog->ShowAnalysisProgress(progress);
    EXPECT_EQ(m_dialog->StatusText(), CString("Checking with SpamAssassin (4 of 8): Cheap <b>pills</b>"));
    EXPECT_EQ(m_dialog->CountersText(), CString("Processed: 4 | Spam: 2 | Moved: 1 | Failures: 1"));
    EXPECT_EQ(m_dialog->ProgressValue(), 50);
    EXPECT_EQ(m_dialog->findChild<QLabel*>(QStringLiteral("SpamAnalysisStatus"))->textFormat(), Qt::PlainText);

    // Finished without cancel: full bar, Close enabled, Pause off; Cancel
    // now closes at once even though the flag was never set.
    m_dialog->ShowAnalysisFinished(false);
    EXPECT_TRUE(m_dialog->IsFinished());
    EXPECT_EQ(m_dialog->StatusText(), CString("Spam analysis complete."));
    EXPECT_EQ(m_dialog->ProgressValue(), 100);
    EXPECT_EQ(Button("SpamAnalysisCancel")->text(), QStringLiteral("Close"));
    EXPECT_TRUE(Button("SpamAnalysisCancel")->isEnabled());
    EXPECT_FALSE(Button("SpamAnalysisPause")->isEnabled());
    Button("SpamAnalysisCancel")->click();
    EXPECT_FALSE(m_dialog->isVisible());
    // Closing after the end is not a cancel, so the flag stays false.
    EXPECT_FALSE(cancel->load());

    // A canceled run keeps its bar where it stood.
    auto* other = new CMailSpamAnalysisDialog(&m_owner);
    // The flag is true from the start, as if Cancel had been pressed before the progress arrived.
    other->SetRunFlags(std::make_shared<std::atomic<bool>>(true), pause);
    other->show();
    other->ShowAnalysisProgress(progress);
    // The argument says that the run was canceled. The bar then isn't filled, so it still shows
    // how far the run came: 4 of 8, or 50.
    other->ShowAnalysisFinished(true);
    EXPECT_EQ(other->StatusText(), CString("Spam analysis canceled. Progress was saved."));
    EXPECT_EQ(other->ProgressValue(), 50);
}

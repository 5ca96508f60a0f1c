/*
 * Shows the progress of long mail commands and lets the user pause or cancel a spam analysis. The
 * progress calls turn counts and texts into a status line, a bar value and a counters line, then
 * paint at once. Pause and Cancel merely set shared atomic flags that the run has to read. Enter,
 * Esc and the Cancel button all lead to OnCancel(), which first asks the run to stop and otherwise
 * hides the window. ShowAnalysisFinished() ends the run's display and turns Cancel into Close.
 */
#include "mail/view/ui/MailSpamAnalysisDialog.h"

#include "mail/view/SpamAnalysisProgress.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// The bar's value for processed of total: 0 without a total, and never
// outside 0..100 (QProgressBar ignores such a value and keeps the old one).
int BarValue(int processed, int total)
{
    // Also keeps the division below from dividing by zero.
    if (total < 1)
        return 0;
    // The product is formed in 64 bits because processed * 100 would overflow an int from 21474837
    // on. 7 of 20 gives 35, and 12 of 10 gives 120, which the clamp brings to 100.
    const long long percent = static_cast<long long>(processed) * 100 / total;
    return static_cast<int>(std::clamp<long long>(percent, 0, 100));
}

} // namespace

CMailSpamAnalysisDialog::CMailSpamAnalysisDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MailSpamAnalysisDialog"));
    setWindowTitle(QStringLiteral("Analyze for Spam"));
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    m_status = new QLabel(QStringLiteral("Preparing spam analysis..."), this);
    m_status->setObjectName(QStringLiteral("SpamAnalysisStatus"));
    m_status->setTextFormat(Qt::PlainText); // subjects and server texts come from outside
    m_status->setMinimumWidth(480);
    m_status->setWordWrap(true); // a long subject or folder path must not widen the dialog past the screen
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("SpamAnalysisProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_counters = new QLabel(QStringLiteral("Processed: 0 | Spam: 0 | Moved: 0 | Failures: 0"), this);
    m_counters->setObjectName(QStringLiteral("SpamAnalysisCounters"));
    m_counters->setTextFormat(Qt::PlainText);
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_pause->setObjectName(QStringLiteral("SpamAnalysisPause"));
    // Push buttons in a QDialog are auto-default unless told otherwise, which would let Enter
    // press Pause.
    m_pause->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("SpamAnalysisCancel"));
    m_cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(m_counters);
    layout->addLayout(buttons);
    connect(m_pause, &QPushButton::clicked, this, &CMailSpamAnalysisDialog::OnPauseResume);
    connect(m_cancel, &QPushButton::clicked, this, &CMailSpamAnalysisDialog::OnCancel);
}

CMailSpamAnalysisDialog::~CMailSpamAnalysisDialog() = default;

// The dialog shares ownership of the flags, so they stay valid whichever of dialog and run ends
// first. With empty pointers Pause does nothing and Cancel simply hides the window.
void CMailSpamAnalysisDialog::SetRunFlags(RunFlag cancel, RunFlag pause)
{
    m_cancelFlag = std::move(cancel);
    m_pauseFlag = std::move(pause);
}

void CMailSpamAnalysisDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred at the first show only, so a later show keeps the place the user moved the dialog
    // to.
    if (m_centred)
        return;
    m_centred = true;
    // Centred on the window of the view that runs it (the main window).
    QWidget* anchor = parentWidget() ? parentWidget()->window() : nullptr;
    if (anchor && anchor != this) {
        const QRect frame = anchor->frameGeometry();
        // With the anchor's frame at x 100 and 800 wide, its centre is 499; a dialog 480 wide has
        // its own centre at 239, so it goes to x 260.
        move(frame.center() - rect().center());
    }
}

void CMailSpamAnalysisDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter acts as Cancel does; no button is the default one.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        event->accept();
        return;
    }
    // Esc takes this way: QDialog calls reject(), which is overridden to run OnCancel().
    QDialog::keyPressEvent(event);
}

// repaint() paints before it returns, whereas update() would wait for an event loop.
void CMailSpamAnalysisDialog::PaintNow()
{
    // The command holds this thread: no event loop will paint for us.
    if (isVisible())
        repaint();
}

void CMailSpamAnalysisDialog::SetBar(int processed, int total)
{
    m_progress->setValue(BarValue(processed, total));
}

void CMailSpamAnalysisDialog::BeginStageProgress(const CString& caption, const CString& status,
                                                 const CString& doneLabel)
{
    // Stored before the counters line is formatted, since that line and the later updates of this
    // command read it.
    m_doneLabel = doneLabel;
    setWindowTitle(caption.q());
    adjustSize();
    show();
    m_status->setText(status.q());
    m_counters->setText(CString::Formatted("Processed: 0 | %s: 0 | Failures: 0", m_doneLabel).q());
    m_progress->setValue(0);
    m_pause->hide();
    m_cancel->hide();
    PaintNow();
}

// Stage "Moving" with 3 of 10 and detail "Inbox" reads "Stage: Moving | Task 3 of 10 - Inbox".
void CMailSpamAnalysisDialog::ShowStageProgress(const CString& stage, int processed, int total, int completed,
                                                int failures, const CString& detail)
{
    CString status = CString::Formatted("Stage: %s", stage);
    // Without a total the task part is left out. The task number is clamped, so 12 of 10 reads
    // "Task 10 of 10", while the counters line shows the counts as given.
    if (total > 0)
        status += CString::Formatted(" | Task %d of %d", std::clamp(processed, 0, total), total);
    if (!detail.IsEmpty())
        status += CString(" - ") + detail;
    m_status->setText(status.q());
    SetBar(processed, total);
    m_counters->setText(CString::Formatted("Processed: %d of %d | %s: %d | Failures: %d", processed, total, m_doneLabel,
                                           completed, failures)
                            .q());
    PaintNow();
}

// Label "Deleting" with 3 of 10 and detail "Hello" reads "Deleting 3 of 10: Hello". The numbers
// are shown as given; only the bar is clamped.
void CMailSpamAnalysisDialog::ShowCountProgress(const CString& label, int processed, int total, int completed,
                                                int failures, const CString& detail)
{
    CString status = CString::Formatted("%s %d of %d", label, processed, total);
    if (!detail.IsEmpty())
        status += CString(": ") + detail;
    m_status->setText(status.q());
    SetBar(processed, total);
    m_counters->setText(
        CString::Formatted("Processed: %d | %s: %d | Failures: %d", processed, m_doneLabel, completed, failures).q());
    PaintNow();
}

void CMailSpamAnalysisDialog::ShowAnalysisProgress(const SpamAnalysisProgress& progress)
{
    CString status = CString::Formatted("%s (%d of %d)", progress.stageText, progress.processed, progress.total);
    if (!progress.subject.IsEmpty())
        status += CString(": ") + progress.subject;
    m_status->setText(status.q());
    SetBar(progress.processed, progress.total);
    m_counters->setText(CString::Formatted("Processed: %d | Spam: %d | Moved: %d | Failures: %d", progress.processed,
                                           progress.spam, progress.moved, progress.failures)
                            .q());
    PaintNow();
}

void CMailSpamAnalysisDialog::ShowAnalysisFinished(bool canceled)
{
    // From here on OnCancel() hides the window instead of asking for a stop.
    m_finished = true;
    if (canceled) {
        m_status->setText(QStringLiteral("Spam analysis canceled. Progress was saved."));
    } else {
        m_status->setText(QStringLiteral("Spam analysis complete."));
        // A cancelled run leaves the bar where it stopped.
        m_progress->setValue(100);
    }
    m_cancel->setText(QStringLiteral("Close"));
    // OnCancel() may have disabled this button, and as Close it has to work again.
    m_cancel->setEnabled(true);
    m_pause->setEnabled(false);
    PaintNow();
}

// The first call during a run sets the flag, disables the button and keeps the window open. When
// the run is finished, there is no flag or the flag is already set, the window is hidden, so a
// second Esc hides it while the run is still ending.
void CMailSpamAnalysisDialog::OnCancel()
{
    if (!m_finished && m_cancelFlag && !m_cancelFlag->load()) {
        m_cancelFlag->store(true);
        m_status->setText(QStringLiteral("Canceling after the current e-mail..."));
        m_cancel->setEnabled(false);
        return;
    }
    // Hidden, not destroyed: the view owns the dialog and may show it again.
    hide();
}

void CMailSpamAnalysisDialog::OnOK()
{
    OnCancel();
}

// Flips the flag and changes the texts at once, without waiting for the run to notice. The next
// progress call replaces the status line again.
void CMailSpamAnalysisDialog::OnPauseResume()
{
    if (!m_pauseFlag)
        return;
    const bool paused = !m_pauseFlag->load();
    m_pauseFlag->store(paused);
    if (paused) {
        m_pause->setText(QStringLiteral("Resume"));
        m_status->setText(QStringLiteral("Spam analysis paused."));
    } else {
        m_pause->setText(QStringLiteral("Pause"));
        m_status->setText(QStringLiteral("Resuming spam analysis..."));
    }
}

CString CMailSpamAnalysisDialog::StatusText() const
{
    return m_status->text();
}

CString CMailSpamAnalysisDialog::CountersText() const
{
    return m_counters->text();
}

int CMailSpamAnalysisDialog::ProgressValue() const
{
    return m_progress->value();
}

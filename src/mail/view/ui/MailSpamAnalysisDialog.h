#pragma once

#include "platform/CString.h"

#include <QtWidgets/QDialog>

#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
struct SpamAnalysisProgress;

// The modeless progress dialog of the mail view's long commands: a status
// line, a bar and a counters line. A command that holds the user-interface
// thread (Delete, Mark as Spam, Not Spam) uses it in stage mode, without
// Pause and Cancel, and every update paints at once since no event loop runs
// meanwhile. The spam analysis run works on its own thread and shares a
// cancel and a pause flag with the dialog.
class CMailSpamAnalysisDialog final : public QDialog
{
    Q_OBJECT

public:
    using RunFlag = std::shared_ptr<std::atomic<bool>>;

    explicit CMailSpamAnalysisDialog(QWidget* parent);
    ~CMailSpamAnalysisDialog() override;

    // The flags of a spam analysis run; both stay empty in stage mode.
    void SetRunFlags(RunFlag cancel, RunFlag pause);

    // Stage mode: caption, status, zero counters; Pause and Cancel hidden.
    // The counters name the finished items by doneLabel ("Restored" for Not
    // Spam) until the next begin.
    void BeginStageProgress(const CString& caption, const CString& status,
                            const CString& doneLabel = CString("Completed"));
    void ShowStageProgress(const CString& stage, int processed, int total, int completed, int failures,
                           const CString& detail);
    void ShowCountProgress(const CString& label, int processed, int total, int completed, int failures,
                           const CString& detail);
    // The spam analysis run.
    void ShowAnalysisProgress(const SpamAnalysisProgress& progress);
    void ShowAnalysisFinished(bool canceled);

    void OnPauseResume();
    void OnCancel();
    void OnOK();

    // What the dialog shows (tests and the view read it).
    CString StatusText() const;
    CString CountersText() const;
    int ProgressValue() const;
    bool IsFinished() const { return m_finished; }

    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetBar(int processed, int total);
    void PaintNow();

    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_counters = nullptr;
    CString m_doneLabel = CString("Completed");
    QPushButton* m_pause = nullptr;
    QPushButton* m_cancel = nullptr;
    RunFlag m_cancelFlag;
    RunFlag m_pauseFlag;
    bool m_finished = false;
    bool m_centred = false;
};

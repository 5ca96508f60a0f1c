#pragma once

#include "mail/view/MailAssistantServices.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"

#include <QtWidgets/QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CMailWebView2Ctrl;
struct MailAiResult;

constexpr int IDC_MAIL_AI_ACTION = 7101;
constexpr int IDC_MAIL_AI_INPUT = 7102;
constexpr int IDC_MAIL_AI_RESULT = 7103;
constexpr int IDC_MAIL_AI_RUN = 7104;
constexpr int IDC_MAIL_AI_COPY = 7105;
constexpr int IDC_MAIL_AI_USE_AS_REPLY = 7106;
constexpr int IDC_MAIL_AI_APPLY_CATEGORY = 7107;
constexpr int IDC_MAIL_AI_MARK_SPAM = 7108;

// The modal dialog that applies one language-model action to the selected
// e-mail (summary, question, reply draft, tasks, rewrite, category, spam
// check), shows the answer as a page and ends with the follow-up the mail
// view carries out: use the answer as a reply, apply the suggested category
// or mark the message as spam.
//
// Each Run starts a background request with a new request number; Close
// raises the number too, so an answer that arrives for an older request -
// also one made before the dialog was closed and opened again - is dropped.
class CMailAiDialog final : public QDialog
{
    Q_OBJECT

public:
    // How the dialog ended (accepted with one of the three, else none).
    enum Outcome : int { kOutcomeNone = 0, kOutcomeUseAsReply = 1, kOutcomeApplyCategory = 2, kOutcomeMarkAsSpam = 3 };

    CMailAiDialog(const CString& sender, const CString& subject, const CString& mailText, QWidget* parent = nullptr);
    ~CMailAiDialog() override;

    int GetOutcome() const { return m_outcome; }
    // The last answer, error or notice shown; what Copy copies.
    const CString& GetResultText() const { return m_resultText; }
    // The category the result text suggests (0..5), or -1.
    int FindSuggestedCategory() const;
    bool IsBusy() const { return m_busy; }
    int RequestNumber() const { return m_requestNumber; }
    // The page last handed to the result view.
    const CString& ShownPage() const { return m_shownPage; }

    void OnRun();
    void OnCopy();
    // Close: the running request's answer becomes stale.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void OnActionChanged();
    void OnResult(const MailAiResult* result);
    void Finish(int outcome);
    void LayoutMailAiDialog();
    void UpdateMailAiControls(bool busy);
    void ShowMailAiText(const CString& text);
    void ShowFailure(const CString& text);
    void CancelRunningRequest();
    int SelectedAction() const;

    CString m_sender;
    CString m_subject;
    CString m_mailText;
    CString m_resultText;
    CString m_shownPage;
    int m_outcome = kOutcomeNone;
    bool m_busy = false;
    int m_requestNumber = 0;
    CancelFlag m_cancel;

    QLabel* m_actionLabel = nullptr;
    QComboBox* m_action = nullptr;
    QLabel* m_inputLabel = nullptr;
    QLineEdit* m_input = nullptr;
    CMailWebView2Ctrl* m_result = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_useAsReply = nullptr;
    QPushButton* m_applyCategory = nullptr;
    QPushButton* m_markAsSpam = nullptr;
    QPushButton* m_close = nullptr;
};

// Runs the dialog modally over the parent and reports how it ended: what the
// Mail view's "mail AI dialog" service gives.
MailAiDialogOutcome RunMailAiDialog(const CString& sender, const CString& subject, const CString& mailText,
                                    QWidget* parent);

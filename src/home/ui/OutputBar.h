#pragma once

#include "core/ui/OrganizerHost.h"
#include "home/AssistantPrompt.h"
#include "home/ui/AssistantActionExecutor.h"
#include "platform/CancelFlag.h"
#include "platform/PostedMessage.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class CMailWebView2Ctrl;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The model's answer, posted by the request job to the pane, which frees it
// (also when it drops it as the answer of an abandoned request).
struct AssistantResult
{
    int requestNumber = 0;
    bool ok = false; // the server answered; text is its response, else the error
    CString text;
};
constexpr int UM_ASSISTANT_REPLY = WM_APP + 0xF8;

constexpr int kAssistantAskCommand = 7402;
// How long a model request may take before the pane gives up on it.
constexpr int kAssistantRequestLimitMs = 60000;

// What the pane reaches besides the main window: the executor's services
// (clock, document, settings, desktop), the time limit of a request, and
// where the model is asked (empty: the settings' connection). Tests give
// their own.
struct OutputBarServices
{
    AssistantExecutorServices executor;
    int requestLimitMs = kAssistantRequestLimitMs;
};

// The side assistant: a transcript of the conversation over a question box
// and its Ask button, in the main window's "Ollama" pane. A question is
// answered by the assistant's phrase rules, else by the Mail view's filter
// when that view is open, else by the Ollama server in the background. An
// action the server names runs only when it is one of the approved ones.
class COutputBar final : public QWidget
{
    Q_OBJECT

public:
    COutputBar(IOrganizerHost* host, QWidget* parent = nullptr, OutputBarServices services = {});
    // Abandons the pending request: its job is cancelled and posts nothing.
    ~COutputBar() override;

    // Shows the pane, puts the focus into the question box and selects its
    // text.
    void ActivateQuestionBox();

    // Command 7402: answers the question in the box.
    void OnAsk();

    // The executor of the assistant's actions (the phrase rules and the
    // model's replies run through it).
    CAssistantActionExecutor& Executor() { return *m_executor; }

    const std::vector<AssistantMessage>& History() const { return m_history; }
    bool IsBusy() const { return m_busy; }
    int RequestNumber() const { return m_requestNumber; }
    CString BuildTranscriptHtml() const;
    CMailWebView2Ctrl* Transcript() const { return m_transcript; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutControls();
    void RefreshTranscript();
    void AppendAnswer(const CString& text);
    void AbandonRequest();
    // Runs a step of asking or answering; an exception it raises clears busy
    // and is told in the transcript.
    void RunAndReportFailure(const std::function<void()>& step, const wchar_t* failedWith,
                             const wchar_t* failedUnexpectedly);
    void Ask(const CString& question);
    void StartModelRequest(const CString& question);
    void OnAssistantReply(const AssistantResult& result);
    void ApplyReply(const AssistantResult& result);
    void OnAssistantTimeout(int requestNumber);

    QLabel* m_label = nullptr;
    QPlainTextEdit* m_question = nullptr;
    QPushButton* m_ask = nullptr;
    CMailWebView2Ctrl* m_transcript = nullptr;
    CAssistantActionExecutor* m_executor = nullptr;
    OutputBarServices m_services;

    std::vector<AssistantMessage> m_history; // the whole conversation, oldest first
    bool m_busy = false;
    // The one request whose answer may still be shown; it only grows.
    int m_requestNumber = 0;
    // Raised to stop the pending request's job.
    CancelFlag m_requestCancel;
};

// The background operation of one model request: asks the server and posts
// the answer to the window unless the request was cancelled meanwhile.
struct AssistantRequestJob
{
    WindowHandle window;
    int requestNumber = 0;
    CString baseUrl;
    CString model;
    CString prompt;
    CancelFlag cancel;
};
void RunAssistantRequestJob(const AssistantRequestJob& job);

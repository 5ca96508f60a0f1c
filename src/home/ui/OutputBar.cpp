/*
 * Runs a side pane that answers typed questions from local phrase rules, the open mail view's
 * filter or an Ollama server, tried in that order. A server request is packed into a
 * self-contained job, run as a background operation, and its result comes back to the pane as a
 * posted event. The request number ties the job, its timer and its reply together: a reply or
 * time-out whose number is no longer current is ignored. The conversation history is the source of
 * the transcript page, which is rebuilt whenever an answer is added or a request starts.
 */
#include "home/ui/OutputBar.h"

#include "core/ApplicationDefaults.h"
#include "core/BackgroundOperation.h"
#include "core/OllamaClient.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "home/AssistantActions.h"
#include "home/AssistantLocalRules.h"
#include "home/AssistantReply.h"
#include "home/AssistantTranscript.h"
#include "home/ui/AssistantDataSources.h"
#include "mail/ui/MailPublic.h"

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <exception>

namespace {

const wchar_t* const kAssistantGreeting =
    L"Ask about upcoming calendar events, open tasks, deadlines, priorities, or what needs attention.";
const wchar_t* const kAssistantDisabledText =
    L"Ollama is disabled. Enable Remote AI (Ollama) or Local AI (Ollama) in Options to use Ollama.";
// The wording names 60 seconds outright, which matches the default kAssistantRequestLimitMs of
// 60000; changing that limit means changing this text too.
const wchar_t* const kAssistantTimeoutText = L"The AI request took longer than 60 seconds and was stopped. Select a "
                                             L"smaller Ollama model in Options and try again.";
const wchar_t* const kAssistantRefusedText = L"The AI requested an action that Tavmora does not allow.";
const char* const kAssistantOperationName = "Ollama side assistant";
const char* const kAssistantPlaceholder = "Show me all upcoming events";

CString ExceptionMessage(const std::exception& e)
{
    return CString::FromUtf8(e.what());
}

// The action a plain-text answer names: behind the marker, or the answer
// itself when it starts with an approved name followed by its end, ":" or
// "|". Empty when it names none.
CString FindPlainTextAction(const CString& answer)
{
    const QString& text = answer.q();
    const QLatin1String marker("TAVMORA_ACTION:");
    const qsizetype found = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (found >= 0)
        return CString(text.mid(found + marker.size()));
    // A longer word that merely begins with an approved name does not count, and the search goes
    // on to the next name. The size test comes first so that at() is not asked for a character
    // past the end.
    for (const char* name : kApprovedAssistantActions) {
        const QLatin1String approved(name);
        if (!text.startsWith(approved, Qt::CaseInsensitive))
            continue;
        if (text.size() == approved.size() || text.at(approved.size()) == QLatin1Char(':')
            || text.at(approved.size()) == QLatin1Char('|'))
            return answer;
    }
    return CString(L"");
}

// The action as the executor takes it: its first line, without the
// Markdown a model may wrap it in.
CString CleanModelAction(const CString& action)
{
    QString text = action.q();
    // Without a line break or backtick find_if gives end(), so the whole text is kept. For
    // example, "**NAME|x**" followed by a second line is cut to "**NAME|x**" here, and the trim
    // below leaves "NAME|x".
    const auto cut = std::find_if(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('`');
    });
    text.truncate(cut - text.begin());
    CString cleaned(text);
    cleaned.Trim(CString(L" \t*`"));
    return cleaned;
}

} // namespace

// Both server errors and exceptions become a result with ok false and a readable text, so a
// request that was not cancelled reports back instead of leaving the pane busy until its time-out.
// It works on the job's own data and reaches the pane through the posted message.
void RunAssistantRequestJob(const AssistantRequestJob& job)
{
    auto result = std::make_unique<AssistantResult>();
    result->requestNumber = job.requestNumber;
    try {
        CString error;
        OllamaConnectionOptions options;
        // The raw pointer stays valid during the call because the job holds a share of the flag,
        // even after the pane has dropped its own.
        options.cancel = job.cancel.get();
        result->ok = OllamaGenerate(job.baseUrl, job.model, job.prompt, result->text, error, kAssistantReplySchema,
                                    CString(L""), options);
        if (!result->ok)
            result->text = error;
    } catch (const std::exception& e) {
        result->ok = false;
        result->text = CString(L"Ollama request failed: ") + ExceptionMessage(e);
    } catch (...) {
        result->ok = false;
        result->text = CString(L"Ollama request failed because an unexpected error occurred.");
    }
    // An abandoned request tells nothing; a closed pane frees the result in
    // the post.
    if (!IsCancelled(job.cancel))
        job.window.Post(UM_ASSISTANT_REPLY, std::move(result));
}

COutputBar::COutputBar(IOrganizerHost* host, QWidget* parent, OutputBarServices services)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("AssistantOutputBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    m_executor = new CAssistantActionExecutor(host, m_services.executor, this);

    m_label = new QLabel(QStringLiteral("Ask Ollama about your data:"), this);
    m_label->setObjectName(QStringLiteral("AssistantQuestionLabel"));
    m_question = new QPlainTextEdit(this);
    m_question->setObjectName(QStringLiteral("OllamaQuestionBox"));
    m_question->setPlaceholderText(QString::fromLatin1(kAssistantPlaceholder));
    // The multi-line box keeps its placeholder while it has the focus; the
    // hint goes while the user is typing and comes back when they leave.
    m_question->installEventFilter(this);
    m_question->setAccessibleName(QStringLiteral("Question for Ollama"));
    // Tab moves on to the Ask button instead of typing a tab character into the question.
    m_question->setTabChangesFocus(true);
    m_label->setBuddy(m_question);
    m_ask = new QPushButton(QStringLiteral("Ask"), this);
    m_ask->setObjectName(QStringLiteral("AssistantAskButton"));
    m_ask->setDefault(true);
    connect(m_ask, &QPushButton::clicked, this, &COutputBar::OnAsk);
    m_transcript = new CMailWebView2Ctrl(this);
    m_transcript->setObjectName(QStringLiteral("AssistantTranscript"));
    m_transcript->setAccessibleName(QStringLiteral("Conversation with Ollama"));
    setTabOrder(m_question, m_ask);
    setMinimumSize(120, 160);

    // The greeting is an ordinary history entry, so the history is never empty when the transcript
    // is built.
    m_history.push_back({false, CString(kAssistantGreeting)});
    RefreshTranscript();
    LayoutControls();
}

COutputBar::~COutputBar()
{
    AbandonRequest();
}

void COutputBar::ActivateQuestionBox()
{
    show();
    m_question->setFocus(Qt::OtherFocusReason);
    m_question->selectAll();
    m_question->ensureCursorVisible();
}

void COutputBar::LayoutControls()
{
    const int w = width();
    const int h = height();
    // At a height of 400 the label starts at 323 and the transcript is 307 high, from 8 to 315,
    // which leaves a gap of 8. The question box then runs from 344 to 392, again 8 above the
    // bottom edge.
    const int labelTop = std::max(8, h - 77);
    const int transcriptHeight = h - 77 < 8 ? 60 : std::max(60, labelTop - 16);
    m_transcript->setGeometry(8, 8, std::max(80, w - 16), transcriptHeight);
    m_transcript->show();
    m_label->setGeometry(8, labelTop, std::max(80, w - 16), 18);
    m_question->setGeometry(8, labelTop + 21, std::max(80, w - 82), 48);
    m_ask->setGeometry(std::max(8, w - 66), labelTop + 21, 58, 25);
}

void COutputBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
}

CString COutputBar::BuildTranscriptHtml() const
{
    // The leading :: picks the free function; without it the member of the same name would hide
    // it.
    return ::BuildTranscriptHtml(m_history, m_busy);
}

void COutputBar::RefreshTranscript()
{
    m_transcript->SetHtml(BuildTranscriptHtml());
    m_transcript->SetEditable(false);
}

void COutputBar::AppendAnswer(const CString& text)
{
    m_history.push_back({false, text});
    RefreshTranscript();
}

void COutputBar::AbandonRequest()
{
    // A later answer or time-out of the request carries the old number and
    // is dropped; the job itself stops at once.
    ++m_requestNumber;
    m_busy = false;
    if (m_requestCancel)
        m_requestCancel->store(true);
    // This drops only the pane's share of the flag. The job keeps its own, so it can still read
    // the raised value.
    m_requestCancel.reset();
}

// Busy is cleared before the failure text is appended, because appending rebuilds the transcript
// from the current busy state.
void COutputBar::RunAndReportFailure(const std::function<void()>& step, const wchar_t* failedWith,
                                     const wchar_t* failedUnexpectedly)
{
    try {
        step();
    } catch (const std::exception& e) {
        m_busy = false;
        AppendAnswer(CString(failedWith) + ExceptionMessage(e));
    } catch (...) {
        m_busy = false;
        AppendAnswer(CString(failedUnexpectedly));
    }
}

void COutputBar::OnAsk()
{
    CString question = CString(m_question->toPlainText());
    question.Trim();
    if (question.IsEmpty())
        return;
    RunAndReportFailure([&]() { Ask(question); }, L"Ollama could not process the request: ",
                        L"Ollama could not process the request because an unexpected error occurred.");
}

// The question enters the history first without a refresh of its own; each way out either appends
// an answer or starts a request, and both redraw the transcript. If a step throws, the question
// stays in the history and the failure text follows it.
void COutputBar::Ask(const CString& question)
{
    // A new question replaces the pending one even when it can be answered locally. Abandoning
    // first also clears busy, so a local answer is not drawn as if a request were still running.
    if (m_busy)
        AbandonRequest();
    m_history.push_back({true, question});

    CString reply;
    CAssistantLocalRules rules(*m_executor, m_services.executor.Today());
    if (rules.TryLocalIntent(question, reply)) {
        AppendAnswer(reply);
        return;
    }
    CTavmoraOrganizerDoc* document = m_executor->GetHost() ? m_services.executor.Document() : nullptr;
    // A missing document, a missing mail view or a view of another type all give null here, and
    // the question moves on to the server.
    if (auto* mail = document ? dynamic_cast<CMailView*>(document->GetView(kViewModeMail)) : nullptr) {
        if (mail->ApplyAssistantMailFilter(question, reply)) {
            AppendAnswer(reply);
            return;
        }
    }
    if (m_services.executor.Defaults().IsOllamaEnabled()) {
        StartModelRequest(question);
        return;
    }
    AppendAnswer(CString(kAssistantDisabledText));
}

void COutputBar::StartModelRequest(const CString& question)
{
    const CApplicationDefaults& defaults = m_services.executor.Defaults();
    IOrganizerHost* host = m_executor->GetHost();
    CTavmoraOrganizerDoc* document = host ? m_services.executor.Document() : nullptr;
    // The data is gathered here, before the job starts, so the background work needs only the
    // finished prompt string and never touches the document.
    const AssistantDataSnapshot snapshot = GatherAssistantDataSnapshot(host != nullptr, document, defaults);

    AssistantRequestJob job;
    job.window = WindowHandle(this);
    job.baseUrl = defaults.GetEffectiveOllamaBaseUrl();
    job.model = defaults.GetEffectiveOllamaModel();
    // The history passed in already ends with this question, since Ask added it before coming
    // here.
    job.prompt = BuildAssistantPrompt(BuildConversationHistory(m_history),
                                      BuildDataContext(snapshot, m_services.executor.Now()), question);
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    // If request 1 is pending when a new question comes, abandoning it raises the number to 2 and
    // the new request gets 3, so a late reply carrying 1 no longer matches.
    job.requestNumber = ++m_requestNumber;
    m_busy = true;
    m_requestCancel = job.cancel;
    RefreshTranscript();

    const int number = m_requestNumber;
    // The timer is not stopped when a reply arrives; OnAssistantTimeout sorts out the outdated
    // ones. With the pane as context object, it does not fire after the pane is destroyed.
    QTimer::singleShot(m_services.requestLimitMs, this, [this, number]() { OnAssistantTimeout(number); });
    RunBackgroundOperation(CString(kAssistantOperationName), [job = std::move(job)]() { RunAssistantRequestJob(job); });
}

bool COutputBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_question) {
        if (event->type() == QEvent::FocusIn)
            m_question->setPlaceholderText(QString());
        else if (event->type() == QEvent::FocusOut)
            m_question->setPlaceholderText(QString::fromLatin1(kAssistantPlaceholder));
    }
    return QWidget::eventFilter(watched, event);
}

bool COutputBar::event(QEvent* event)
{
    if (static_cast<int>(event->type()) == UM_ASSISTANT_REPLY) {
        // The record is passed on by reference and remains with the message, so the handler must
        // copy whatever it wants to keep.
        if (auto* message = dynamic_cast<CPostedMessage*>(event); message && message->HasRecord())
            OnAssistantReply(*message->Record<AssistantResult>());
        return true;
    }
    return QWidget::event(event);
}

void COutputBar::OnAssistantTimeout(int requestNumber)
{
    // Both tests are needed: once request 4 is answered, busy is false and its timer does nothing;
    // if request 5 is running by then, busy is true and only the number tells them apart.
    if (!m_busy || requestNumber != m_requestNumber)
        return;
    AbandonRequest();
    AppendAnswer(CString(kAssistantTimeoutText));
}

void COutputBar::OnAssistantReply(const AssistantResult& result)
{
    if (result.requestNumber != m_requestNumber)
        return;
    // The request is over before its answer is applied, so the transcript is redrawn as idle and a
    // later abandon finds no flag to raise.
    m_busy = false;
    m_requestCancel.reset();
    RunAndReportFailure([&]() { ApplyReply(result); }, L"The AI response could not be applied: ",
                        L"The AI response could not be applied because an unexpected error occurred.");
}

// Plain text that names no action is shown as it came, untrimmed. When an action is named, the
// executor's reply or the refusal text replaces any response that came with it.
void COutputBar::ApplyReply(const AssistantResult& result)
{
    CString display = result.text;
    // A failed request's text is an error message (possibly the server's own
    // words): it is shown, never searched for actions.
    if (result.ok) {
        CString answer = result.text;
        answer.Trim();
        CString action;
        CString response;
        if (ParseAssistantReplyJson(answer, action, response))
            display = response.IsEmpty() ? CString(L"Ollama completed the request.") : response;
        else
            action = FindPlainTextAction(answer);
        if (!action.IsEmpty()) {
            CString reply;
            // The action is marked as coming from the model, which lets the executor tell it from
            // other origins; a false return means it was refused.
            display = m_executor->RunAssistantAction(CleanModelAction(action), AssistantActionOrigin::Model, reply)
                          ? reply
                          : CString(kAssistantRefusedText);
        }
    }
    AppendAnswer(display);
}

// The compose window's assistant: the four Ollama commands, their busy
// state, the answer put into the subject or the body, and Undo of a body an
// answer replaced.
#include "mail/window/ui/MailFrame.h"

#include "core/ApplicationDefaults.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/RibbonBarEx.h"
#include "mail/backend/MailMimeText.h"
#include "mail/window/ComposeAssistant.h"
#include "mail/window/MailCompose.h"
#include "mail/window/MailHtmlSanitizer.h"
#include "mail/window/MailReading.h"
#include "mail/window/MessageFileHelpers.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "core/ui/RibbonImages.h"
#include "platform/Prompter.h"
#include "platform/ui/RibbonStatusBar.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtCore/QVariantMap>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <exception>
#include <functional>
#include <memory>

namespace {

// A script that has not answered by then is given up; the window falls
// back on the body it last showed.
constexpr int kEditorScriptTimeoutMs = 5000;

// The idle picture of each command; while a request runs all four show the
// quarter-filled circle of work under way.
struct AssistantImage
{
    int id;
    const char* glyph;
};
// One entry per assistant command. DecorateComposeAssistantButtons uses the result of
// FindComposeAssistantCommand for each id without a null check, so an id listed here must be known
// there too.
constexpr AssistantImage kIdleImages[] = {
    {ID_MAIL_AI_DRAFT_BODY, "\u270E"},
    {ID_MAIL_AI_REWRITE, "\u21BB"},
    {ID_MAIL_AI_SUBJECT, "\u2261"},
    {ID_MAIL_AI_CHECK, "\u2713"},
};
// Plain RGB without alpha: QColor built from a QRgb ignores the alpha byte and is opaque, so the
// zero top byte does not make the glyph transparent.
constexpr QRgb kIdleColor = 0x8E44AD;
constexpr QRgb kBusyColor = 0xB9770E;
const char* const kBusyGlyph = "\u25D4";

QIcon AssistantImageFor(const AssistantImage& image, bool busy)
{
    return busy ? DrawnIcon(QString::fromUtf8(kBusyGlyph), QColor(kBusyColor))
                : DrawnIcon(QString::fromUtf8(image.glyph), QColor(kIdleColor));
}

// The body as the editor shows it now. A reply or forward page keeps what
// the user writes in its editable block, above the quoted message; a new
// message is the whole page.
const char* const kReadBodyScript = R"JS(
(function(){var d=document,b=d.getElementById('tavmora-compose-body'),e=b||d.body;
return {block:!!b,text:e?e.innerText:''};})())JS";

// Puts the answer (HTML) in place of what the user writes and returns what
// was there: the editable block's content, or the whole page, which the
// window then replaces itself.
const char* const kReplaceBodyScript = R"JS(
(function(h){var d=document,b=d.getElementById('tavmora-compose-body');
if(b){var old=b.innerHTML;b.innerHTML=h;return {block:true,html:old};}
return {block:false,html:d.documentElement.outerHTML};})(%1))JS";

// Does nothing when the page has no editable block. Like the script above it takes its argument at
// %1 and is completed by ScriptWithArgument.
const char* const kRestoreBlockScript = R"JS(
(function(h){var b=document.getElementById('tavmora-compose-body');if(b)b.innerHTML=h;})(%1))JS";

using ScriptDone = std::function<void(bool ok, const QVariantMap& result)>;

// Runs a script of the program (in its own world, never the page's) and
// hands its object to done once: with ok false after the time-out. done
// never runs once the window is gone.
void RunEditorScript(CMailWebView2Ctrl* view, QObject* window, const std::weak_ptr<int>& lifetime,
                     const QString& script, ScriptDone done)
{
    // Shared by the page's callback and the time-out timer. Whichever comes first sets finished
    // and uses up done; the later one finds the flag set and returns.
    struct Pending
    {
        bool finished = false;
        ScriptDone done;
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    auto finish = [pending, lifetime](bool ok, const QVariantMap& result) {
        // The window's lifetime token is held weakly, so once the window has released it the
        // callback is dropped. That is why callers may use the window inside done without checking
        // it.
        if (pending->finished || lifetime.expired())
            return;
        pending->finished = true;
        ScriptDone callback = std::move(pending->done);
        callback(ok, result);
    };
    // Without a page, done runs with ok false before this function returns, so a caller must have
    // its own state in order before the call.
    QWebEnginePage* page = view && view->WebView() ? view->WebView()->page() : nullptr;
    if (!page) {
        finish(false, {});
        return;
    }
    // The application world shares the document with the page but not its script variables, so a
    // script in the mail cannot replace the functions these scripts call.
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [finish](const QVariant& value) {
        // A script's object arrives as a QVariantMap. Anything else, such as the empty value left
        // by a script that threw, counts as a failure.
        if (value.typeId() == QMetaType::QVariantMap)
            finish(true, value.toMap());
        else
            finish(false, {});
    });
    // The timer is not stopped when the page answers: after a reply at 40 ms it still fires at
    // 5000 ms and finds finished set. With the window as context it does not fire once the window
    // is destroyed.
    QTimer::singleShot(kEditorScriptTimeoutMs, window, [finish]() { finish(false, {}); });
}

// The scripts have no quotes around %1, so the escaped argument has to bring its own. The script
// text must stay Latin-1, while the argument joins as a QString and keeps its Unicode characters.
// A %1 inside the argument is not replaced again.
QString ScriptWithArgument(const char* script, const CString& argument)
{
    return QString::fromLatin1(script).arg(JsonEscapeForScript(argument).q());
}

void InformAboutAssistant(const CString& text)
{
    AppMessageBox(text, PromptIcon::Information);
}

// Walks up the parents, counting the ancestor itself as inside. The web view takes its input in a
// child widget, so comparing with the view alone would miss the typing.
bool IsInsideWidget(const QObject* object, const QWidget* ancestor)
{
    for (; object; object = object->parent())
        if (object == ancestor)
            return true;
    return false;
}

// Keys that change the text being edited (a paste or cut too); moving the
// caret, selecting and copying do not.
bool EditsText(const QKeyEvent& key)
{
    // Tested before the modifiers, because the usual shortcuts for these hold Ctrl and would be
    // rejected by the next check.
    if (key.matches(QKeySequence::Paste) || key.matches(QKeySequence::Cut))
        return true;
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key.key()) {
    // These keys carry control characters or no text at all, so the printable test below would
    // miss them.
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        // For example, "a" counts as an edit; an arrow key has no text and Escape has an
        // unprintable character, so neither does.
        return !key.text().isEmpty() && key.text().at(0).isPrint();
    }
}

// Passes the input of one compose window to its assistant.
class CComposeAssistantInputFilter : public QObject
{
public:
    explicit CComposeAssistantInputFilter(CMailFrame* frame) : QObject(frame), m_frame(frame) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return m_frame->FilterComposeAssistantEvent(watched, event);
    }

private:
    CMailFrame* m_frame;
};

} // namespace

// Registers the commands in read windows too, where the update handlers keep them disabled; only
// the input filter is limited to compose windows.
void CMailFrame::InstallComposeAssistant()
{
    m_commands.OnRange(ID_MAIL_AI_FIRST, ID_MAIL_AI_LAST, [this](int id) { OnComposeAi(id); });
    m_commands.OnUpdateRange(ID_MAIL_AI_FIRST, ID_MAIL_AI_LAST,
                             [this](CCmdUI& ui) { ui.Enable(IsComposeMode() && !m_assistantBusy); });
    m_commands.On(ID_EDIT_UNDO, [this]() { UndoComposeAssistant(); });
    m_commands.OnUpdate(ID_EDIT_UNDO, [this](CCmdUI& ui) { ui.Enable(IsComposeMode() && m_assistantUndo.kept); });
    m_messages.On(UM_COMPOSE_AI_RESULT, [this](CPostedMessage& m) -> std::intptr_t {
        OnComposeAiResult(m);
        return 0;
    });
    // Whatever else puts a new body in (a template, a recovered draft) makes
    // the kept one meaningless.
    connect(this, &CMailFrame::BodyShown, this, [this]() {
        // The flag is set around this part's own ShowBody calls. Without it, showing an answer
        // would discard the body just kept for Undo.
        if (!m_assistantShowingAnswer)
            m_assistantUndo = ComposeAssistantUndo();
    });
    if (IsComposeMode()) {
        // The filter sits on the application, so it sees the input of every window and
        // FilterComposeAssistantEvent has to pick out its own. Listing it here gets it deleted
        // before the window's members.
        m_applicationInputFilters.push_back(new CComposeAssistantInputFilter(this));
        qApp->installEventFilter(m_applicationInputFilters.back());
    }
}

// Returns true, which stops the event, only for an Undo key that this window handles itself. Other
// input passes through and at most marks the answer as edited.
bool CMailFrame::FilterComposeAssistantEvent(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!m_assistantUndo.kept
        || (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::InputMethod
            && type != QEvent::Drop)
        || !m_htmlView || !watched->isWidgetType() || !IsInsideWidget(watched, m_htmlView))
        return false;
    // Text composed by an input method and dropped content change the body without a key press, so
    // they count as edits here.
    if (type == QEvent::InputMethod || type == QEvent::Drop) {
        m_assistantAnswerEdited = true;
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Undo)) {
        if (m_assistantAnswerEdited)
            return false;
        // Accepting the ShortcutOverride makes Qt deliver the keystroke as a KeyPress instead of
        // triggering a shortcut bound to it.
        event->accept();
        // One Ctrl+Z can arrive as a ShortcutOverride and then a KeyPress; acting on the second
        // alone undoes once. The call is queued so that the body is not replaced while the view's
        // key event is still being delivered.
        if (type == QEvent::KeyPress) {
            QPointer<CMailFrame> self(this);
            QMetaObject::invokeMethod(
                this,
                [self]() {
                    if (self)
                        self->UndoComposeAssistant();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    // The ShortcutOverride is left out because it only announces the key; the KeyPress that
    // follows is what changes the text.
    if (type == QEvent::KeyPress && EditsText(*key))
        m_assistantAnswerEdited = true;
    return false;
}

void CMailFrame::DecorateComposeAssistantButtons()
{
    if (!IsComposeMode() || !m_wndRibbonBar)
        return;
    for (const AssistantImage& image : kIdleImages) {
        const ComposeAssistantCommand* command = FindComposeAssistantCommand(image.id);
        const QIcon idle = AssistantImageFor(image, false);
        for (RibbonElement* element : m_wndRibbonBar->FindElements(image.id)) {
            element->tooltip = CString(command->tooltip).q();
            element->description = CString(command->description).q();
            element->smallImage = idle;
            element->largeImage = idle;
        }
    }
}

// Follows m_assistantBusy, so set the flag before calling. The pictures are changed here, while
// the enabled state comes from the update handlers registered in InstallComposeAssistant.
void CMailFrame::UpdateComposeAssistantButtons()
{
    if (!m_wndRibbonBar)
        return;
    for (const AssistantImage& image : kIdleImages) {
        const QIcon icon = AssistantImageFor(image, m_assistantBusy);
        m_wndRibbonBar->SetElementImages(image.id, icon, icon);
    }
    if (m_router)
        m_router->UpdateAll();
    m_wndRibbonBar->repaint();
}

void CMailFrame::SetComposeStatusText(const CString& text)
{
    // Without the status pane the text goes out as a plain status bar message; without a status
    // bar it is dropped.
    if (m_wndStatusBar && m_wndStatusBar->Element(ID_MAIL_STATUS_PANE)) {
        SetStatusText(text);
        m_wndStatusBar->updateGeometry();
        m_wndStatusBar->repaint();
        return;
    }
    if (m_wndStatusBar)
        m_wndStatusBar->showMessage(text.q());
}

void CMailFrame::OnComposeAi(int id)
{
    RunComposeAssistant(id);
}

void CMailFrame::RunComposeAssistant(int commandId)
{
    const ComposeAssistantCommand* command = FindComposeAssistantCommand(commandId);
    if (!IsComposeMode() || !command)
        return;
    // The ribbon disables the commands while busy, but a direct call can still get here.
    if (m_assistantBusy) {
        InformAboutAssistant(CString(L"Ollama is already working on this e-mail."));
        return;
    }
    if (!GetApplicationDefaults().IsOllamaEnabled()) {
        InformAboutAssistant(
            CString(L"Ollama is disabled. Enable Remote AI (Ollama) or Local AI (Ollama) in Options."));
        return;
    }
    // Brings the address and subject members up to date with the bar, since the prompt is built
    // from them.
    ReadComposeFields();
    // Busy from here on: reading the editor takes a moment, and a second
    // command meanwhile must meet the busy window.
    m_assistantBusy = true;
    SetComposeStatusText(CString(command->runningStatus));
    UpdateComposeAssistantButtons();
    // What the user typed since the window opened is only in the page.
    CString shown;
    // Worked out before the script runs, so a fallback text is ready if the page does not answer.
    // An HTML body is reduced to plain text for the prompt.
    if (m_bodyIsHtml)
        shown = HtmlToPlainText(m_bodyText);
    else
        GetBodyText(shown);
    if (!m_htmlViewInUse || !m_htmlView) {
        StartComposeAssistantRequest(commandId, shown);
        return;
    }
    RunEditorScript(m_htmlView, this, m_assistantLifetime, QString::fromLatin1(kReadBodyScript),
                    [this, commandId, shown](bool ok, const QVariantMap& body) {
                        // An empty text from a successful script is used as it is: the user may
                        // have cleared the editor, and the older body must not come back in its
                        // place.
                        StartComposeAssistantRequest(
                            commandId, ok ? CString(body.value(QStringLiteral("text")).toString()) : shown);
                    });
}

void CMailFrame::StartComposeAssistantRequest(int commandId, const CString& bodyText)
{
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    ComposeAssistantRequest request;
    request.window = WindowHandle(this);
    // Counts up before use, so the first request is number 1. OnComposeAiResult compares the
    // number in the result with this counter.
    request.requestNumber = ++m_assistantRequestCounter;
    request.commandId = commandId;
    request.baseUrl = defaults.GetEffectiveOllamaBaseUrl();
    request.model = defaults.GetEffectiveOllamaModel();
    request.apiKey = defaults.GetOllamaApiKey();
    request.prompt =
        BuildComposeAssistantPrompt(commandId, {m_composeTo, m_composeCc, m_composeBcc, m_composeSubject, bodyText});
    // Catches only a failure to start the job. A request that fails later comes back as a result
    // with success false, and OnComposeAiResult ends the busy state.
    try {
        RunComposeAssistantJob(std::move(request), UM_COMPOSE_AI_RESULT);
    } catch (const std::exception& e) {
        // No thread for the request: the window must not stay busy.
        m_assistantBusy = false;
        UpdateComposeAssistantButtons();
        SetComposeStatusText(CString(kComposeAssistantFailedStatus));
        AppMessageBox(CString(L"Ollama request failed: ") + CString(e.what()), PromptIcon::Warning);
    }
}

void CMailFrame::OnComposeAiResult(CPostedMessage& message)
{
    const auto* result = message.Record<ComposeAssistantResult>();
    // Only the latest request's answer counts, and only once.
    if (!result || !m_assistantBusy || result->requestNumber != m_assistantRequestCounter)
        return;
    // Cleared before the answer is applied or the warning shown, so the window is already usable
    // while the message box is open.
    m_assistantBusy = false;
    UpdateComposeAssistantButtons();
    if (result->success) {
        ApplyComposeAssistantResult(result->commandId, result->answer);
        return;
    }
    SetComposeStatusText(CString(kComposeAssistantFailedStatus));
    AppMessageBox(ComposeAssistantFailureText(result->error), PromptIcon::Warning);
}

void CMailFrame::ApplyComposeAssistantResult(int commandId, const CString& answer)
{
    const ComposeAssistantAnswer outcome = InterpretComposeAssistantAnswer(commandId, answer);
    switch (outcome.kind) {
    case ComposeAssistantAnswer::Kind::Nothing:
        break;
    case ComposeAssistantAnswer::Kind::Subject:
        // The member, the bar's value and the edit field are changed together. ReadComposeFields
        // reads back from the bar, so setting the member alone would lose the new subject at the
        // next read.
        m_composeSubject = outcome.text;
        if (m_composeBar) {
            m_composeBar->m_subject = outcome.text;
            if (QLineEdit* edit = m_composeBar->SubjectEdit())
                edit->setText(outcome.text.q());
        }
        m_dirty = true;
        OnUpdateFrameTitle();
        break;
    case ComposeAssistantAnswer::Kind::Body:
        // With the HTML view in use the body is replaced later, when the script answers, so the
        // status below can appear before the new text does.
        ReplaceComposeBody(outcome.text);
        break;
    }
    SetComposeStatusText(outcome.status);
}

// Keeps the old body for Undo and puts the answer in. A reply page has only its editable block
// changed, inside the page; otherwise the whole document is shown anew through ShowBody.
void CMailFrame::ReplaceComposeBody(const CString& text)
{
    m_dirty = true;
    QPointer<CMailFrame> self(this);
    auto showAnswerPage = [self, text](const ComposeAssistantUndo& earlier) {
        // The kept body and the cleared edit mark must be in place with the flag raised before
        // ShowBody, whose BodyShown signal would otherwise wipe the kept body.
        self->m_assistantUndo = earlier;
        self->m_assistantAnswerEdited = false;
        self->m_assistantShowingAnswer = true;
        self->ShowBody(text, false);
        self->m_assistantShowingAnswer = false;
    };
    // Kept, whole body, with the format and source last handed to the view. It lacks later typing,
    // so it serves only when the page cannot be read.
    const ComposeAssistantUndo lastShown{true, false, m_bodyIsHtml, m_bodyText};
    if (!m_htmlViewInUse || !m_htmlView) {
        ComposeAssistantUndo earlier = lastShown;
        GetBodyText(earlier.content);
        earlier.isHtml = false;
        showAnswerPage(earlier);
        return;
    }
    // The block is filled through innerHTML, so the plain answer is escaped first: a "<" in it
    // then shows as a character instead of starting a tag. ShowBody gets the unescaped text,
    // marked as not HTML.
    const CString answerHtml = HtmlEscapeWithBreaks(RepairComposeText(text));
    RunEditorScript(m_htmlView, this, m_assistantLifetime, ScriptWithArgument(kReplaceBodyScript, answerHtml),
                    [self, showAnswerPage, lastShown](bool ok, const QVariantMap& replaced) {
                        if (!ok) {
                            showAnswerPage(lastShown);
                            return;
                        }
                        const CString earlier(replaced.value(QStringLiteral("html")).toString());
                        if (replaced.value(QStringLiteral("block")).toBool()) {
                            // The quoted message below the block stays as it is.
                            self->m_assistantUndo = {true, true, true, earlier};
                            self->m_assistantAnswerEdited = false;
                            return;
                        }
                        // For a whole page the script only read the document and changed nothing.
                        // The old HTML is cleaned before it is kept, and the answer is shown as a
                        // new page.
                        showAnswerPage({true, false, true, CleanEditorHtml(earlier)});
                    });
}

void CMailFrame::UndoComposeAssistant()
{
    if (!IsComposeMode() || !m_assistantUndo.kept)
        return;
    // Copied and cleared before the body is put back, so there is one level of Undo: a second call
    // finds nothing kept and returns.
    const ComposeAssistantUndo earlier = m_assistantUndo;
    m_assistantUndo = ComposeAssistantUndo();
    m_dirty = true;
    // A kept block holds only the user's part of a reply, so it goes back into the block and the
    // quoted message stays. Its HTML came out of the editor and is sanitized before it returns to
    // the page.
    if (earlier.block && m_htmlViewInUse && m_htmlView) {
        m_htmlView->ExecuteScript(
            CString(ScriptWithArgument(kRestoreBlockScript, SanitizeMailHtmlFragment(earlier.content))));
    } else {
        m_assistantShowingAnswer = true;
        // Uses the format kept with the content, so a body that was plain text is not shown as
        // HTML.
        ShowBody(earlier.content, earlier.isHtml);
        m_assistantShowingAnswer = false;
    }
    SetComposeStatusText(CString(L"Ready"));
}

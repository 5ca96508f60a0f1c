/*
 * Opens real compose windows, runs the assistant's ribbon commands against a fake language-model
 * server, and checks both the request sent and what the answer changes in the window. The fixture
 * points the application defaults at that server and keeps each answer behind a shared gate, so a
 * test can look at the busy window before it opens the gate. Page text comes back through
 * asynchronous JavaScript, so checks on it mostly poll with WaitFor. A command that is no longer
 * busy has not necessarily finished changing the page, which is why tests wait first for idle and
 * then for the text.
 */
#include "core/ApplicationDefaults.h"
#include "core/BackgroundTaskLog.h"
#include "core/ollama/OllamaTestFixture.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/RibbonBarEx.h"
#include "mail/window/ComposeAssistant.h"
#include "mail/window/MailReply.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

// Runs a script in the program's own world of the window's page and returns
// its text (empty for anything else).
CString PageText(CMailFrame* frame, const QString& script)
{
    // The result lives in shared memory because the script's callback may still arrive after the
    // wait below has timed out and this function has returned. References to locals would dangle
    // then.
    struct State
    {
        bool done = false;
        QString text;
    };
    auto state = std::make_shared<State>();
    frame->GetHtmlView()->WebView()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                                           [state](const QVariant& value) {
                                                               state->text = value.toString();
                                                               state->done = true;
                                                           });
    // EXPECT is used because ASSERT cannot return from a function with a value. After a timeout
    // the failure is recorded and the caller gets an empty text.
    EXPECT_TRUE(WaitFor([state]() { return state->done; }));
    return CString(state->text);
}

CString BodyText(CMailFrame* frame)
{
    // While a page has no body yet the script gives an empty text instead of failing, so polling
    // callers simply try again.
    return PageText(frame, QStringLiteral("document.body?document.body.innerText:''"));
}

// Reads only the editable block that a reply has above its quoted original. A missing block gives
// "(no block)", so it cannot be mistaken for an empty one.
CString BlockText(CMailFrame* frame)
{
    return PageText(frame, QStringLiteral("(function(){var b=document.getElementById('tavmora-compose-body');"
                                          "return b?b.innerText:'(no block)';})()"));
}

// Inserts at the caret through the page's own editing command, as typing would. The ASSERT leaves
// only this helper, and callers that depend on the text wait until the page shows it.
void Type(CMailFrame* frame, const CString& text)
{
    ASSERT_TRUE(frame->GetHtmlView()->ExecCommand(CString(L"insertText"), text));
}

// Waits for the compose bar first and for the page second. If the bar never gets ready, the &&
// skips the second, longer wait.
bool WaitUntilEditable(CMailFrame* frame)
{
    return WaitFor([frame]() { return frame->GetComposeBar()->SuggestionsLoaded(); })
           && WaitFor([frame]() { return frame->IsDocumentReady(); }, 20000);
}

// A body that is not JSON, or has no prompt, gives an empty string, so a malformed request shows
// up as a failed text check in the test.
QString PromptOf(const FakeHttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("prompt")).toString();
}

// Assistant requests in the task log so far (of the whole test run).
std::size_t AssistantTasks()
{
    // The log also holds the tasks of earlier tests, so a test has to compare this count before
    // and after its own action.
    std::size_t count = 0;
    for (const BackgroundTaskRecord& task : GetBackgroundTaskSnapshot())
        count += task.name == CString(kComposeAssistantOperationName) ? 1 : 0;
    return count;
}

// Takes the first ribbon element with this id and converts its picture to one fixed format, so
// that two pictures compare by their pixels. An id without an element gives a null image. The
// caller rules that out first, since two null images would compare equal.
QImage ButtonImage(CMailFrame* frame, int id)
{
    const std::vector<RibbonElement*> elements = frame->GetRibbonBar()->FindElements(id);
    return elements.empty()
               ? QImage()
               : elements.front()->smallImage.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compose windows whose assistant talks to the binary's fake Ollama server.
// The server holds each answer until the test opens the gate, so the test
// can look at the window while the request runs.
class MailFrameAssistantTest : public OllamaTest
{
protected:
    // The complete defaults are copied before the first change, so TearDown also puts back
    // settings that a test switches later on.
    void SetUp() override
    {
        OllamaTest::SetUp();
        CApplicationDefaults& defaults = GetApplicationDefaults();
        m_savedDefaults = defaults;
        defaults.m_ollamaEnabled = true;
        defaults.m_remoteOllamaEnabled = false;
        defaults.m_ollamaUrl = BaseUrl();
        defaults.m_ollamaModel = L"llama3.2:latest";
    }
    // The order matters. Opening the gate first releases a handler that still waits, then the
    // windows go while the defaults still name the fake server, and only then do the old defaults
    // return. Windows that a test deleted itself are null here, and deleting null does nothing.
    void TearDown() override
    {
        m_gate->store(true);
        for (QPointer<CMailFrame>& frame : m_frames)
            delete frame.data();
        GetApplicationDefaults() = m_savedDefaults;
        OllamaTest::TearDown();
    }

    // The server answers with reply once the gate is open.
    void AnswerAfterGate(FakeOllamaReply reply)
    {
        // The gate shuts before the handler is installed, so a test that wants the answer at once
        // must call OpenGate after this method. The handler holds its own reference to the gate
        // and a copy of the reply instead of the fixture, so it stays valid even if it outlives
        // the test.
        m_gate->store(false);
        Server().SetHandler([gate = m_gate, reply](const FakeHttpRequest&) {
            // The limit frees the handler after 20 seconds if a test stops early and never opens
            // the gate.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!gate->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return reply;
        });
    }
    void OpenGate() { m_gate->store(true); }

    // Registers the window for deletion in TearDown before waiting for it, so it is cleaned up
    // even if it never becomes editable. A null window is recorded as a failure and handed on, and
    // callers stop on it with their own ASSERT.
    CMailFrame* Track(CMailFrame* frame)
    {
        EXPECT_NE(frame, nullptr);
        if (!frame)
            return nullptr;
        m_frames.emplace_back(frame);
        EXPECT_TRUE(WaitUntilEditable(frame));
        return frame;
    }
    CMailFrame* OpenNew() { return Track(OpenNewMailWindow(nullptr)); }
    // Opens a reply to an HTML message and puts the focus into the block above the quoted
    // original, so that text typed next lands there and not in the quotation.
    CMailFrame* OpenReply()
    {
        MailReplySource source;
        source.from = L"Anna <anna@example.com>";
        source.to = L"me@example.com";
        source.subject = L"Budget";
        source.date = L"Mon, 14 Dec 2026 09:00:00 +0100";
        source.body = L"<p>Original words from Anna</p>";
        source.bodyIsHtml = true;
        CMailFrame* frame = Track(OpenReplyOrForwardWindow(0, source, 0, CString(L"me@example.com"), nullptr));
        if (frame)
            frame->GetHtmlView()->FocusElementById(CString(L"tavmora-compose-body"));
        return frame;
    }

    // Runs the command and waits until the window is idle again.
    static void RunAndWait(CMailFrame* frame, int id)
    {
        // The gate has to be open before this call, or the wait runs against an answer that the
        // server is still holding back. Idle means that the request is finished. Callers still
        // wait for the page to show the new text.
        ASSERT_TRUE(frame->GetCommandRouter()->Execute(id));
        ASSERT_TRUE(WaitFor([frame]() { return !frame->IsComposeAssistantBusy(); }, 20000));
    }

    // Starts open and is shared with the server's handlers. It is atomic because a handler polls
    // it while the test goes on and changes it.
    std::shared_ptr<std::atomic<bool>> m_gate = std::make_shared<std::atomic<bool>>(true);
    // QPointers turn null when a test deletes its window, which keeps TearDown from deleting it a
    // second time.
    std::vector<QPointer<CMailFrame>> m_frames;
    CApplicationDefaults m_savedDefaults;
};

// All commands run one after the other in the same window, so each row starts from what the row
// before left behind. The subject row changes the subject to "Plan for Monday", and the check row
// then expects it in its prompt, so the rows cannot be reordered freely.
TEST_F(MailFrameAssistantTest, EachCommandSendsTheFieldsAndWhatWasTypedAndPutsTheAnswerIn)
{
    CMailFrame* frame = OpenNew();
    ASSERT_TRUE(frame);
    frame->SetComposeFields(CString(L"anna@example.com"), CString(L"bob@example.com"), CString(L"carol@example.com"),
                            CString(L"Plans"));
    // The idle pictures are taken before the first request. Later each button must differ from its
    // picture while its command runs and match it again afterwards.
    std::map<int, QImage> idle;
    for (int id = ID_MAIL_AI_FIRST; id <= ID_MAIL_AI_LAST; ++id) {
        idle[id] = ButtonImage(frame, id);
        ASSERT_FALSE(idle[id].isNull()) << id;
    }
    EXPECT_TRUE(frame->GetCommandRouter()->QueryState(ID_MAIL_AI_REWRITE).IsEnabled());
    EXPECT_FALSE(frame->HasComposeAssistantUndo());

    // The answers also test the tidying of model output. A last line with only the program's name
    // is dropped, in either case and with or without a full stop, and the suggested subject loses
    // its quotation marks and its final full stop. The double backslash puts a JSON escape on the
    // wire, which arrives as a line break. A null body means that the row does not check the body.
    const struct
    {
        const char* name;
        int id;
        QByteArray answer; // as JSON string content
        const wchar_t* body;
        const wchar_t* subject;
        const wchar_t* status;
    } rows[] = {
        {"draft", ID_MAIL_AI_DRAFT_BODY, "Hello Anna,\\nHere is the plan.\\n\\nTavmora.",
         L"Hello Anna,\nHere is the plan.", L"Plans", L"Ollama updated the e-mail body."},
        {"rewrite", ID_MAIL_AI_REWRITE, "Hello Anna,\\nHere is the better plan.",
         L"Hello Anna,\nHere is the better plan.", L"Plans", L"Ollama updated the e-mail body."},
        {"subject", ID_MAIL_AI_SUBJECT, "\\\"Plan for Monday.\\\"", nullptr, L"Plan for Monday",
         L"Ollama suggested a subject."},
        {"check", ID_MAIL_AI_CHECK, "Hello Anna,\\nHere is the checked plan.\\ntavmora",
         L"Hello Anna,\nHere is the checked plan.", L"Plan for Monday", L"Ollama updated the e-mail body."},
    };
    // Holds the subject that the next prompt must contain, while number counts the requests
    // finished so far in this window.
    CString subject(L"Plans");
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the requests of the previous row, so that a count of 1 and the first request
        // below both belong to this row.
        Server().Reset();
        AnswerAfterGate(OllamaGenerateReply(row.answer));
        // The text differs in each row, so finding it in the prompt proves that the current body
        // was sent and not an earlier one. The trailing space is left out of the comparisons.
        const QString typed = QStringLiteral("typed-for-%1 ").arg(QString::fromLatin1(row.name));
        Type(frame, CString(typed));
        // The command takes the body from the page, so the typed text must have arrived there
        // before the command runs.
        ASSERT_TRUE(WaitFor([&]() { return BodyText(frame).q().contains(typed.trimmed()); }));

        ASSERT_TRUE(frame->GetCommandRouter()->Execute(row.id));
        // Checked without waiting, because the window must be busy and show the running text by
        // the time Execute returns. Otherwise a second click could start another request.
        EXPECT_TRUE(frame->IsComposeAssistantBusy());
        EXPECT_EQ(frame->StatusText(), CString(FindComposeAssistantCommand(row.id)->runningStatus));
        // Once the request has arrived, the shut gate keeps the window busy for all the checks up
        // to OpenGate.
        ASSERT_TRUE(WaitFor([&]() { return Server().RequestCount() == 1; }));
        // One running request disables the whole group of commands, not just the one that was
        // started.
        for (int id = ID_MAIL_AI_FIRST; id <= ID_MAIL_AI_LAST; ++id)
            EXPECT_FALSE(frame->GetCommandRouter()->QueryState(id).IsEnabled()) << id;
        EXPECT_NE(ButtonImage(frame, row.id), idle[row.id]);

        const QString prompt = PromptOf(Server().Requests()[0]);
        EXPECT_TRUE(prompt.contains(CString(FindComposeAssistantCommand(row.id)->instruction).q()));
        // The address lines, the subject and the heading of the notes are compared as one piece,
        // which also fixes their order and the blank line between them. In the check row the
        // subject line reads "Subject: Plan for Monday".
        EXPECT_TRUE(prompt.contains(QStringLiteral("To: anna@example.com\nCc: bob@example.com\nBcc: carol@example.com\n"
                                                   "Subject: ")
                                    + subject.q() + QStringLiteral("\n\nCurrent body or notes:\n")))
            << prompt.toStdString();
        EXPECT_TRUE(prompt.contains(typed.trimmed())) << prompt.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(Server().Requests()[0].body).object().value(QStringLiteral("model")),
                  QStringLiteral("llama3.2:latest"));

        OpenGate();
        ASSERT_TRUE(WaitFor([frame]() { return !frame->IsComposeAssistantBusy(); }, 20000));
        // Each command takes exactly one number, so the four rows end at 1, 2, 3 and 4.
        EXPECT_EQ(frame->GetComposeAssistantRequestNumber(), ++number);
        EXPECT_EQ(frame->StatusText(), CString(row.status));
        EXPECT_EQ(ButtonImage(frame, row.id), idle[row.id]);
        EXPECT_TRUE(frame->GetCommandRouter()->QueryState(row.id).IsEnabled());
        // Updated before the comparison, so the same value serves this check and the next row's
        // prompt. Only the subject row changes it.
        subject = row.subject;
        EXPECT_EQ(CString(frame->GetComposeBar()->SubjectEdit()->text()), subject);
        // The new body can appear after the window has become idle, so readiness and text are
        // polled together.
        if (row.body) {
            ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady() && BodyText(frame) == row.body; }, 20000))
                << BodyText(frame).ToStdString();
            EXPECT_TRUE(frame->HasComposeAssistantUndo());
        }
    }
    EXPECT_TRUE(frame->windowTitle().endsWith(QStringLiteral("Plan for Monday")));
    EXPECT_TRUE(frame->IsDirty());
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

TEST_F(MailFrameAssistantTest, UndoBringsBackTheBodyTheAnswerReplaced)
{
    CMailFrame* frame = OpenNew();
    ASSERT_TRUE(frame);
    Type(frame, CString(L"rough notes: lunch friday"));
    AnswerAfterGate(OllamaGenerateReply("Shall we have lunch on Friday?"));
    // AnswerAfterGate has just shut the gate. Opening it before the command makes the server
    // answer without delay.
    OpenGate();
    RunAndWait(frame, ID_MAIL_AI_DRAFT_BODY);
    ASSERT_TRUE(WaitFor(
        [&]() { return frame->IsDocumentReady() && BodyText(frame) == L"Shall we have lunch on Friday?"; }, 20000));
    // Nothing was typed after the answer, so Undo here refers to the body that the answer
    // replaced.
    ASSERT_TRUE(frame->GetCommandRouter()->QueryState(ID_EDIT_UNDO).IsEnabled());

    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_EDIT_UNDO));
    ASSERT_TRUE(
        WaitFor([&]() { return frame->IsDocumentReady() && BodyText(frame) == L"rough notes: lunch friday"; }, 20000))
        << BodyText(frame).ToStdString();
    // Undo goes back to the page's own edits.
    EXPECT_FALSE(frame->HasComposeAssistantUndo());
    // The restored body is an editable message body again.
    Type(frame, CString(L" more"));
    // Looks only for the new word, because the place of the caret after the restore is not part of
    // this test.
    EXPECT_TRUE(WaitFor([&]() { return BodyText(frame).q().contains(QStringLiteral("more")); }));
}

TEST_F(MailFrameAssistantTest, CtrlZInTheEditorUndoesTheAnswerUntilTheAnswerIsEdited)
{
    CMailFrame* frame = OpenNew();
    ASSERT_TRUE(frame);
    Type(frame, CString(L"first notes"));
    AnswerAfterGate(OllamaGenerateReply("Answer one"));
    OpenGate();
    RunAndWait(frame, ID_MAIL_AI_DRAFT_BODY);
    ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady() && BodyText(frame) == L"Answer one"; }, 20000));
    // The web view takes its keys through its focus proxy, so the key events must go to that
    // widget in an active window. The proxy is looked up again for every key, since the pages
    // loaded in between may have changed it.
    const auto editor = [frame]() {
        QWidget* proxy = frame->GetHtmlView()->WebView()->focusProxy();
        QApplication::setActiveWindow(frame);
        proxy->setFocus(Qt::OtherFocusReason);
        return proxy;
    };
    QTest::keyClick(editor(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady() && BodyText(frame) == L"first notes"; }, 20000))
        << BodyText(frame).ToStdString();

    // The handler and the open gate are still in place, so this second command gets the same
    // "Answer one".
    RunAndWait(frame, ID_MAIL_AI_REWRITE);
    ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady() && BodyText(frame) == L"Answer one"; }, 20000));
    // Neither the notes nor the answer contains an x, so finding one proves that the key reached
    // the editor and that the answer now counts as edited.
    QTest::keyClick(editor(), Qt::Key_X);
    ASSERT_TRUE(WaitFor([&]() { return BodyText(frame).q().contains(QLatin1Char('x')); }));
    // Now the keys undo the typing, and the body the answer replaced stays
    // kept for the ribbon's Undo.
    QTest::keyClick(editor(), Qt::Key_Z, Qt::ControlModifier);
    // The result must be "Answer one" and not "first notes", because this Ctrl+Z takes back only
    // the typed x.
    EXPECT_TRUE(WaitFor([&]() { return BodyText(frame) == L"Answer one"; })) << BodyText(frame).ToStdString();
    EXPECT_TRUE(frame->HasComposeAssistantUndo());
}

// In a reply the assistant works on the typed block alone. The block is therefore compared
// exactly, while the whole body is only searched for the quoted parts that must survive both the
// answer and its undo.
TEST_F(MailFrameAssistantTest, AReplyKeepsItsQuotedOriginalAndUndoRestoresTheTypedBlock)
{
    CMailFrame* frame = OpenReply();
    ASSERT_TRUE(frame);
    Type(frame, CString(L"tell her yes"));
    ASSERT_TRUE(WaitFor([&]() { return BlockText(frame).q().contains(QStringLiteral("tell her yes")); }));
    AnswerAfterGate(OllamaGenerateReply("Dear Anna,\\nYes, gladly."));
    OpenGate();
    RunAndWait(frame, ID_MAIL_AI_REWRITE);

    ASSERT_EQ(Server().RequestCount(), 1u);
    const QString prompt = PromptOf(Server().Requests()[0]);
    // Checking the end of the prompt shows that nothing follows the typed words, so the quoted
    // original is not sent after them.
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("Current body or notes:\ntell her yes"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Subject: RE: Budget\n")));
    ASSERT_TRUE(WaitFor([&]() { return BlockText(frame) == L"Dear Anna,\nYes, gladly."; }))
        << BlockText(frame).ToStdString();
    EXPECT_TRUE(BodyText(frame).q().contains(QStringLiteral("Original words from Anna")));
    EXPECT_TRUE(BodyText(frame).q().contains(QStringLiteral("wrote:")));
    EXPECT_TRUE(frame->HasComposeAssistantUndo());

    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_EDIT_UNDO));
    ASSERT_TRUE(WaitFor([&]() { return BlockText(frame) == L"tell her yes"; })) << BlockText(frame).ToStdString();
    EXPECT_TRUE(BodyText(frame).q().contains(QStringLiteral("Original words from Anna")));
}

// The gate stays shut through the middle of this test, so the refusal and the stale result both
// meet a window whose first request is still running.
TEST_F(MailFrameAssistantTest, WhileARequestRunsASecondCommandIsRefusedAndAStaleResultDropped)
{
    CMailFrame* frame = OpenNew();
    ASSERT_TRUE(frame);
    frame->SetComposeFields(CString(L"anna@example.com"), CString(), CString(), CString(L"Kept"));
    AnswerAfterGate(OllamaGenerateReply("Fresh subject"));
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_AI_SUBJECT));
    ASSERT_TRUE(WaitFor([&]() { return Server().RequestCount() == 1; }));

    // The disabled button does nothing; the command itself says why.
    EXPECT_FALSE(frame->GetCommandRouter()->Execute(ID_MAIL_AI_REWRITE));
    // Calling the method directly goes around the disabled command and reaches the check inside,
    // which answers with an information box.
    frame->RunComposeAssistant(ID_MAIL_AI_REWRITE);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"Ollama is already working on this e-mail.");
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Information);

    // An answer to an earlier request number changes nothing.
    ASSERT_EQ(frame->GetComposeAssistantRequestNumber(), 1);
    // The running request has number 1 and this result carries 0. It names the same command and
    // brings a subject text, so the number is what must keep it out.
    WindowHandle(frame).Post(UM_COMPOSE_AI_RESULT,
                             std::make_unique<ComposeAssistantResult>(ComposeAssistantResult{
                                 0, ID_MAIL_AI_SUBJECT, true, CString(L"Stale subject"), CString()}));
    // Delivers the posted result now. Without this the checks below would pass just because the
    // message had not been handled yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->IsComposeAssistantBusy());
    EXPECT_EQ(CString(frame->GetComposeBar()->SubjectEdit()->text()), L"Kept");
    EXPECT_EQ(frame->StatusText(), L"Ollama is suggesting a subject...");

    OpenGate();
    ASSERT_TRUE(WaitFor([frame]() { return !frame->IsComposeAssistantBusy(); }, 20000));
    EXPECT_EQ(CString(frame->GetComposeBar()->SubjectEdit()->text()), L"Fresh subject");
    // Still one request, so the refused rewrite never reached the server.
    EXPECT_EQ(Server().RequestCount(), 1u);
}

TEST_F(MailFrameAssistantTest, OllamaSwitchedOffShowsItsBoxAndSendsNothing)
{
    CMailFrame* frame = OpenNew();
    ASSERT_TRUE(frame);
    // Switched off after the window has opened, which shows that the setting is read when the
    // command runs.
    GetApplicationDefaults().m_ollamaEnabled = false;
    GetApplicationDefaults().m_remoteOllamaEnabled = false;
    // This handler answers at once, without the gate, so a request sent by mistake would not hold
    // up the test and would still be counted.
    Server().SetHandler([](const FakeHttpRequest&) { return OllamaGenerateReply("never"); });
    const std::size_t tasksBefore = AssistantTasks();
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_AI_DRAFT_BODY));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              L"Ollama is disabled. Enable Remote AI (Ollama) or Local AI (Ollama) in Options.");
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Information);
    EXPECT_FALSE(frame->IsComposeAssistantBusy());
    // The number stays at 0 because the command is refused before it takes a request number. The
    // log and the server must not show a trace of it either.
    EXPECT_EQ(frame->GetComposeAssistantRequestNumber(), 0);
    EXPECT_EQ(frame->StatusText(), L"Ready");
    EXPECT_EQ(AssistantTasks(), tasksBefore);
    EXPECT_EQ(Server().RequestCount(), 0u);
}

TEST_F(MailFrameAssistantTest, AServerErrorShowsTheClientsTextAndLeavesTheBodyAlone)
{
    CMailFrame* frame = OpenNew();
    ASSERT_TRUE(frame);
    Type(frame, CString(L"keep me"));
    ASSERT_TRUE(WaitFor([&]() { return BodyText(frame) == L"keep me"; }));
    // The box must show the text from the error member of this reply, while the status line keeps
    // its own general wording.
    AnswerAfterGate(OllamaJsonReply(500, R"({"error":"model runner has unexpectedly stopped"})"));
    OpenGate();
    RunAndWait(frame, ID_MAIL_AI_CHECK);
    EXPECT_EQ(frame->StatusText(), L"Ollama could not update this e-mail.");
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"model runner has unexpectedly stopped");
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Warning);
    EXPECT_EQ(BodyText(frame), L"keep me");
    // An error replaces nothing, so there is no earlier body to offer for undo.
    EXPECT_FALSE(frame->HasComposeAssistantUndo());
    EXPECT_TRUE(frame->GetCommandRouter()->QueryState(ID_MAIL_AI_CHECK).IsEnabled());
}

TEST_F(MailFrameAssistantTest, AWindowClosedWhileTheRequestRunsLetsTheJobEndCleanly)
{
    CMailFrame* frame = OpenNew();
    ASSERT_TRUE(frame);
    AnswerAfterGate(OllamaGenerateReply("Nobody reads this"));
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_AI_DRAFT_BODY));
    ASSERT_TRUE(WaitFor([&]() { return Server().RequestCount() == 1; }));
    // Returns the first assistant task in the snapshot, or an empty record if there is none. Tasks
    // of earlier tests may be in the log as well, so the check for "Running" makes sure that the
    // right one was found.
    const auto assistantTask = []() {
        for (const BackgroundTaskRecord& task : GetBackgroundTaskSnapshot())
            if (task.name == CString(kComposeAssistantOperationName))
                return task;
        return BackgroundTaskRecord();
    };
    ASSERT_EQ(assistantTask().status, L"Running");

    // The window goes while the server still holds the answer, and the gate opens only afterwards.
    // The job therefore has to finish and be logged as completed without a window to report to.
    QPointer<CMailFrame> watched(frame);
    delete frame;
    ASSERT_TRUE(watched.isNull());
    OpenGate();
    ASSERT_TRUE(WaitFor([&]() { return assistantTask().status == L"Completed"; }, 20000))
        << assistantTask().status.ToStdString() << " " << assistantTask().detail.ToStdString();
    // Gives anything the job may have posted a chance to run before the test checks that no box
    // appeared.
    QCoreApplication::processEvents();
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

} // namespace

namespace {

// Pictures of a compose window with its Ollama group idle and busy, in a
// light and a dark look, on a small and a large screen, for a person to look
// at. Run by hand with TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests.
TEST_F(MailFrameAssistantTest, DISABLED_OllamaGroupIdleAndBusyInLightAndDarkLooks)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    ASSERT_FALSE(out.isEmpty());
    // Each row pairs a theme number with a window size, and its name becomes part of the picture's
    // file name.
    const struct
    {
        const char* name;
        int theme;
        QSize screen;
    } looks[] = {{"light-1024x700", 0, QSize(1024, 700)},
                 {"dark-1024x700", 26, QSize(1024, 700)},
                 {"light-1920x1080", 0, QSize(1920, 1080)},
                 {"dark-1920x1080", 26, QSize(1920, 1080)}};
    for (const auto& look : looks) {
        ApplyApplicationLookTheme(look.theme);
        CMailFrame* frame = OpenNew();
        ASSERT_TRUE(frame);
        frame->resize(look.screen);
        frame->SetComposeFields(CString(L"anna@example.com"), CString(), CString(), CString(L"Plans for Monday"));
        Type(frame, CString(L"rough notes: lunch friday, budget numbers"));
        // The gate stays shut until the busy picture has been saved. The short waits before each
        // picture keep the event loop running, so that layout and painting can settle.
        AnswerAfterGate(OllamaGenerateReply("Hello Anna,\\n\\nShall we have lunch on Friday?"));
        QTest::qWait(300);
        const QString name = QLatin1String(look.name);
        EXPECT_TRUE(frame->grab().save(QDir(out).filePath(QStringLiteral("compose-idle-") + name + ".png")));
        ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_AI_REWRITE));
        ASSERT_TRUE(WaitFor([&]() { return Server().RequestCount() > 0; }));
        QTest::qWait(300);
        EXPECT_TRUE(frame->grab().save(QDir(out).filePath(QStringLiteral("compose-busy-") + name + ".png")));
        OpenGate();
        ASSERT_TRUE(WaitFor([frame]() { return !frame->IsComposeAssistantBusy(); }, 20000));
        ASSERT_TRUE(
            WaitFor([frame]() { return frame->IsDocumentReady() && BodyText(frame).q().contains("lunch on"); }));
        QTest::qWait(600);
        EXPECT_TRUE(frame->grab().save(QDir(out).filePath(QStringLiteral("compose-answered-") + name + ".png")));
        // Clears the request count, or the wait for a request in the next round would be satisfied
        // by this one.
        Server().Reset();
        delete frame;
    }
    // The theme applies to the whole application, so it is set back for whatever runs afterwards.
    ApplyApplicationLookTheme(0);
}

} // namespace

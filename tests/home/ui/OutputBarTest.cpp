/*
 * Drives the assistant's pane through its question box and Ask button and checks what reaches its
 * history, its page, the Tasks view and a fake Ollama server. A question goes first to phrase
 * rules, which answer within the click; one they don't match becomes a request to the server,
 * whose reply is shown as text, run as an approved action or refused. The fixture shares one
 * server, one set of defaults, one organizer and one pane among its helpers, and MakePane must
 * come before Ask or the waiting helpers. Tests of dropped requests let the background jobs and
 * posted events finish before checking that nothing arrived.
 */
#include "home/ui/OutputBar.h"

#include "AssistantTestOrganizer.h"
#include "calendar/CalendarDatabase.h"
#include "core/ApplicationDefaults.h"
#include "core/BackgroundOperation.h"
#include "home/AssistantPrompt.h"
#include "records/TaskStore.h"
#include "support/FakeOllamaServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtTest/QTest>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <string>

namespace {

// The pane's first history entry, present before anything is asked. It also goes into the prompt
// as an earlier line spoken by Ollama.
const char* const kOutputBarGreeting =
    "Ask about upcoming calendar events, open tasks, deadlines, priorities, or what needs attention.";
// Shown in place of the model's own response when the action it names is not approved.
const char* const kOutputBarRefused = "The AI requested an action that Tavmora does not allow.";

class OutputBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, with pane and
        // organizer null; resetting them then does nothing.
        ASSERT_TRUE(ollama.Start()) << "the fake Ollama server did not start";
        organizer = std::make_unique<CAssistantTestOrganizer>();
        defaults.m_ollamaEnabled = true;
        defaults.m_ollamaUrl = CString(ollama.BaseUrl());
        defaults.m_ollamaModel = CString(L"test-model");
        defaults.m_remoteOllamaEnabled = false;
    }
    void TearDown() override
    {
        // The order matters: the pane was built on the organizer's pointer and services, so it
        // goes first, then the jobs it started are waited for, and only then the organizer is
        // released.
        pane.reset();
        // Every request job has ended before the next test starts.
        EXPECT_TRUE(WaitForBackgroundOperations(10000));
        organizer.reset();
    }

    // Builds the pane on the test's own defaults and organizer, replacing an earlier pane. A test
    // passes a short requestLimitMs to reach the time limit without a long wait.
    COutputBar& MakePane(int requestLimitMs = kAssistantRequestLimitMs)
    {
        OutputBarServices services;
        services.executor = organizer->Services();
        services.executor.defaults = &defaults;
        services.requestLimitMs = requestLimitMs;
        pane = std::make_unique<COutputBar>(organizer.get(), nullptr, services);
        pane->resize(300, 500);
        return *pane;
    }

    // Goes through the real widgets, found by object name, so renaming either one breaks these
    // tests. The click runs its handlers before it returns: a locally given answer is already in
    // the history afterwards, while a model's answer has to be waited for.
    void Ask(const QString& question)
    {
        pane->findChild<QPlainTextEdit*>(QStringLiteral("OllamaQuestionBox"))->setPlainText(question);
        pane->findChild<QPushButton*>(QStringLiteral("AssistantAskButton"))->click();
    }

    // Waits until the pane has answered count questions in all.
    bool WaitForMessages(std::size_t count)
    {
        // The history counts the greeting, the questions and the answers. One answered question
        // therefore makes 3 entries, and a question replaced by a second one makes 4: greeting,
        // two questions, one answer.
        return WaitFor([&]() { return pane->History().size() >= count; });
    }

    // Returns the newest entry whoever spoke it, so it is the answer only once the answer has
    // arrived.
    std::string LastAnswer() const { return pane->History().back().text.ToStdString(); }

    FakeOllamaServer ollama;
    // The pane works on this object through a pointer, so a change made between two questions
    // counts for the next one. It is declared before the pane and so outlives it.
    CApplicationDefaults defaults;
    std::unique_ptr<CAssistantTestOrganizer> organizer;
    std::unique_ptr<COutputBar> pane;
};

// The response is the model's own text, which may itself be JSON naming an action; delayMs holds
// the reply back so that a test can act while the request is pending.
FakeOllamaReply OutputBarTestAnswer(const char* response, int delayMs = 0)
{
    return OllamaModelAnswer(response, delayMs);
}

} // namespace

TEST_F(OutputBarTest, BlankAndLocallyAnsweredQuestionsSendNoRequest)
{
    MakePane();
    ASSERT_EQ(pane->History().size(), 1u);
    EXPECT_EQ(pane->History()[0], (AssistantMessage{false, CString(kOutputBarGreeting)}));

    // White space alone counts as no question: neither a question nor an answer is added.
    Ask(QStringLiteral("  \n\t "));
    EXPECT_EQ(pane->History().size(), 1u);

    Ask(QStringLiteral("  list my open tasks "));
    // No wait is needed, as a phrase rule answers inside the click. The question is stored
    // trimmed, though the box keeps its blanks.
    ASSERT_EQ(pane->History().size(), 3u);
    EXPECT_EQ(pane->History()[1], (AssistantMessage{true, CString(L"list my open tasks")}));
    EXPECT_EQ(LastAnswer(), "Showing the matching tasks in the main Tasks view.");
    EXPECT_FALSE(pane->IsBusy());
    // The question stays in the box.
    EXPECT_EQ(pane->findChild<QPlainTextEdit*>(QStringLiteral("OllamaQuestionBox"))->toPlainText(),
              QStringLiteral("  list my open tasks "));

    // Changed after the pane was made, so this also shows that the setting is looked up for each
    // question. The refusal to use Ollama is itself an answer in the history.
    defaults.m_ollamaEnabled = false;
    Ask(QStringLiteral("how are you?"));
    EXPECT_EQ(LastAnswer(),
              "Ollama is disabled. Enable Remote AI (Ollama) or Local AI (Ollama) in Options to use Ollama.");
    // Phrase rules still answer while Ollama is off.
    Ask(QStringLiteral("show completed tasks"));
    EXPECT_EQ(LastAnswer(), "Showing the matching tasks in the main Tasks view.");
    // Covers all the questions above, including the one the disabled model would have had to
    // answer.
    EXPECT_TRUE(ollama.Requests().empty());
}

TEST_F(OutputBarTest, TheQuestionBoxHidesItsHintWhileItHasTheFocus)
{
    MakePane();
    auto* box = pane->findChild<QPlainTextEdit*>(QStringLiteral("OllamaQuestionBox"));
    auto* ask = pane->findChild<QPushButton*>(QStringLiteral("AssistantAskButton"));
    const QString hint = QStringLiteral("Show me all upcoming events");
    EXPECT_EQ(box->placeholderText(), hint);
    // A widget reports the focus only in an active window, so the pane must be shown and activated
    // before the focus checks mean anything.
    pane->show();
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    ask->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&]() { return ask->hasFocus(); }));
    EXPECT_EQ(box->placeholderText(), hint);

    // Qt paints a placeholder in an empty box even when it has the focus, so the hint is hidden by
    // emptying the placeholder text itself.
    pane->ActivateQuestionBox();
    ASSERT_TRUE(WaitFor([&]() { return box->hasFocus(); }));
    EXPECT_TRUE(box->placeholderText().isEmpty()) << "the empty box with the focus shows no hint";
    // Typing and deleting one character leaves the box empty with the focus still in it, which
    // must not bring the hint back.
    QTest::keyClicks(box, QStringLiteral("x"));
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_TRUE(box->placeholderText().isEmpty()) << "emptied again while typing";

    ask->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&]() { return ask->hasFocus(); }));
    EXPECT_EQ(box->placeholderText(), hint) << "the hint is back once the focus left";
    // Enters the box by a plain focus change this time, so the hiding cannot depend on
    // ActivateQuestionBox.
    box->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(WaitFor([&]() { return box->hasFocus(); }));
    EXPECT_TRUE(box->placeholderText().isEmpty());
}

TEST_F(OutputBarTest, TheRequestCarriesTheContractTheConversationTheDataAndTheSchema)
{
    ollama.SetHandler([](const FakeHttpRequest&) {
        return OutputBarTestAnswer(R"({"action":"NONE","argument":"","response":"Nothing is due."})");
    });
    // What the data block quotes comes from the stores: the calendar's rows
    // still to come (not the one that ended yesterday) and every task.
    CalendarEntry over;
    over.entryId = CString(L"over");
    // The dates are fixed, so the expected prompt holds only while the assistant's present lies
    // between the end of this meeting and the one on 12 December.
    over.start = COleDateTime(QDateTime(QDate(2025, 12, 9), QTime(10, 0)));
    over.finish = COleDateTime(QDateTime(QDate(2025, 12, 9), QTime(11, 0)));
    over.description = CString(L"Yesterday's meeting");
    CalendarEntry coming = over;
    coming.entryId = CString(L"coming");
    coming.start = COleDateTime(QDateTime(QDate(2025, 12, 12), QTime(14, 0)));
    coming.finish = COleDateTime(QDateTime(QDate(2025, 12, 12), QTime(15, 30)));
    coming.description = CString(L"Quarterly review");
    TaskRecord task;
    task.subject = CString(L"Prepare slides");
    task.due_date = CString(L"2025-12-12");
    CString error;
    // Both stores must be filled before the question is asked, since the prompt quotes their rows.
    ASSERT_TRUE(SaveCalendarEntries({over, coming}, error)) << error.ToStdString();
    ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();

    MakePane();
    Ask(QStringLiteral(" what is due? "));
    // The click only starts the request; the pane stays busy and shows the working block until the
    // reply is delivered.
    EXPECT_TRUE(pane->IsBusy());
    EXPECT_TRUE(pane->BuildTranscriptHtml().q().contains(QLatin1String("Working on your request...")));
    ASSERT_TRUE(WaitForMessages(3));
    EXPECT_EQ(LastAnswer(), "Nothing is due.");
    EXPECT_FALSE(pane->IsBusy());

    const std::vector<FakeHttpRequest> requests = ollama.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Path(), "/api/generate");
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("test-model"));
    // Compared as a JSON value, so a missing field fails too; toBool() would turn a missing one
    // into false.
    EXPECT_EQ(body.value("stream"), QJsonValue(false));
    // Both sides are parsed first, so spacing and the order of keys in the schema text make no
    // difference.
    EXPECT_EQ(body.value("format").toObject(), QJsonDocument::fromJson(kAssistantReplySchema).object());
    const QString prompt = body.value("prompt").toString();
    EXPECT_TRUE(prompt.startsWith(QLatin1String("You are the Tavmora Organizer assistant. Return exactly one JSON")));
    // The question is already the last line of the conversation when the prompt is built, in its
    // trimmed form, and it is repeated at the very end of the prompt.
    EXPECT_TRUE(prompt.contains(QStringLiteral("RECENT CONVERSATION\nOllama: %1\nUser: what is due?\n\n\nCURRENT "
                                               "TAVMORA DATA\n\nUpcoming calendar events (next 365 days):\n")
                                    .arg(QLatin1String(kOutputBarGreeting))))
        << prompt.toStdString();
    // The coming meeting directly follows the heading, which proves that the ended one was left
    // out. The task has no start date, so its field stays blank between "start" and the semicolon.
    EXPECT_TRUE(prompt.contains(QLatin1String("(next 365 days):\n- 2025-12-12 14:00 to 2025-12-12 15:30: Quarterly "
                                              "review\n\nTasks:\n- Prepare slides; start ; due 2025-12-12;")))
        << prompt.toStdString();
    // The organizer has a document whose Mail view was never opened.
    EXPECT_TRUE(prompt.contains(QLatin1String("Active mail folder:\n- Mail view has not been opened.\n")));
    EXPECT_TRUE(prompt.endsWith(QLatin1String("\n\nUSER QUESTION:\nwhat is due?")));
}

namespace {

// One reply of the server with the outcome expected in the transcript and the Tasks view. When
// tasksFilter is negative, showsCompleted is not checked.
struct ModelReplyRow
{
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    // With 200 the text is wrapped as a model's answer; with another status it is sent as the body
    // itself.
    int status;
    const char* text;   // the model's response, or the raw body of a failure
    const char* answer; // what the transcript shows
    int tasksFilter;    // the Tasks view's filter afterwards; -1: the view was never made
    bool showsCompleted;
};

// An action is recognised as a JSON object, as a bare NAME|argument or after a TAVMORA_ACTION
// marker. So "SHOW_TASKS|all" runs, while "SHOW_TASKS all" has no bar and is shown as text. When
// an action runs, its own message replaces the model's response: the first row shows the Tasks
// message, not "Here.". The argument "all" includes completed tasks, "open" does not.
const ModelReplyRow kModelReplyRows[] = {
    {"JsonActionRunsAndItsReplyIsShown", 200, R"({"action":"SHOW_TASKS","argument":"all","response":"Here."})",
     "Showing the matching tasks in the main Tasks view.", CTasksView::kShowTasks, true},
    {"JsonNameWinsOverAction", 200, R"({"name":"SHOW_TODOS","action":"SHOW_TASKS","query":"all"})",
     "Showing the matching to-do items in the main Tasks view.", CTasksView::kShowToDo, true},
    {"JsonNoneShowsTheResponse", 200, R"({"action":"NONE","argument":"","response":"Nothing <b>due</b>."})",
     "Nothing <b>due</b>.", -1, false},
    {"JsonWithoutResponse", 200, R"({"action":"NONE","argument":"","response":""})", "Ollama completed the request.",
     -1, false},
    {"PlainNameBarArgumentRuns", 200, "SHOW_TASKS|all", "Showing the matching tasks in the main Tasks view.",
     CTasksView::kShowTasks, true},
    {"PlainNameBlankArgumentIsText", 200, "SHOW_TASKS all", "SHOW_TASKS all", -1, false},
    {"TextBeforeTheBraceIsNoJson", 200, R"(Sure: {"action":"SHOW_TASKS","argument":"all"})",
     R"(Sure: {"action":"SHOW_TASKS","argument":"all"})", -1, false},
    {"MarkerWithLowerCaseName", 200, "Here you go.\nTAVMORA_ACTION: show_tasks|open",
     "Showing the matching tasks in the main Tasks view.", CTasksView::kShowTasks, false},
    {"MarkerCutAtTheLineEndAndMarkdown", 200, "TAVMORA_ACTION: **SHOW_TODOS|all**\nThat is all.",
     "Showing the matching to-do items in the main Tasks view.", CTasksView::kShowToDo, true},
    {"JsonOpenPasswordIsRefused", 200, R"({"action":"OPEN_PASSWORD","argument":"Bank","response":"Opening."})",
     kOutputBarRefused, -1, false},
    {"MarkerOverviewIsRefused", 200, "TAVMORA_ACTION: SHOW_OVERVIEW", kOutputBarRefused, -1, false},
    {"UnlistedNameIsRefused", 200, R"({"action":"DELETE_ALL_MAIL","argument":"","response":"Done."})",
     kOutputBarRefused, -1, false},
    // A failed request's text is shown, never run, even when the server's
    // error reads like an action.
    {"ServerErrorNamingAnActionIsText", 500, R"({"error":"SHOW_TASKS|all"})", "SHOW_TASKS|all", -1, false},
};

// Each row gets a fresh fixture, so a Tasks view found afterwards can only have been made by that
// row's reply.
class OutputBarReplyTest : public OutputBarTest, public ::testing::WithParamInterface<ModelReplyRow>
{
};

} // namespace

TEST_P(OutputBarReplyTest, RunsOnlyApprovedActionsOfASuccessfulReply)
{
    const ModelReplyRow& row = GetParam();
    ollama.SetHandler([&row](const FakeHttpRequest&) {
        return row.status == 200 ? OllamaModelAnswer(row.text) : OllamaJsonReply(row.status, row.text);
    });
    MakePane();
    // The wording must match no phrase rule, or the pane would answer by itself and the row's
    // reply would never be fetched.
    Ask(QStringLiteral("please help"));
    ASSERT_TRUE(WaitForMessages(3));
    EXPECT_EQ(LastAnswer(), row.answer);
    auto* tasks = organizer->ViewOf<CTasksView>(kViewModeTasks);
    // A reply that runs nothing must leave no trace: the view was not created, and the organizer
    // was not switched to another one.
    if (row.tasksFilter < 0) {
        EXPECT_EQ(tasks, nullptr);
        EXPECT_TRUE(organizer->switchedTo.empty());
    } else {
        ASSERT_NE(tasks, nullptr);
        EXPECT_EQ(tasks->TypeFilterValue(), row.tasksFilter);
        EXPECT_EQ(tasks->ShowsCompleted(), row.showsCompleted);
    }
    // Checked for every row, though it matters most for OPEN_PASSWORD: neither the password view
    // nor an entry window may appear.
    EXPECT_EQ(organizer->ViewOf<CPasswordKeeperView>(kViewModePasswordKeeper), nullptr);
    EXPECT_TRUE(AssistantTestWindows<CPasswordEntryDialog>().empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, OutputBarReplyTest, ::testing::ValuesIn(kModelReplyRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(OutputBarTest, ASecondQuestionAbandonsTheFirstRequest)
{
    ollama.SetHandler([this](const FakeHttpRequest&) {
        // The request being answered is already counted, so the first one gives index 0.
        const std::size_t index = ollama.RequestCount() - 1;
        // The first answer would list every task, had it been waited for.
        return index == 0 ? OutputBarTestAnswer("SHOW_TASKS|all", 20000)
                          : OutputBarTestAnswer(R"({"action":"NONE","response":"Second answer."})");
    });
    MakePane();
    Ask(QStringLiteral("first question"));
    // The first request must have reached the server before the second is asked; otherwise the
    // second could be taken for index 0 and get the delayed answer.
    ASSERT_TRUE(WaitFor([&]() { return ollama.Requests().size() == 1; }));
    const int first = pane->RequestNumber();
    Ask(QStringLiteral("second question"));
    ASSERT_TRUE(WaitForMessages(4));
    // The number moves on by more than one between the first request and the second answer, so it
    // is no plain count of questions.
    EXPECT_GT(pane->RequestNumber(), first + 1);
    EXPECT_EQ(LastAnswer(), "Second answer.");
    // The first request was cancelled: its connection is closed long before
    // its answer was due, and nothing of it reaches the pane.
    EXPECT_TRUE(WaitFor([&]() { return ollama.HangUps() == 1; }));
    // The jobs must end and their posted events must be handled before the history is checked, or
    // a late delivery from the first request would go unnoticed.
    EXPECT_TRUE(WaitForBackgroundOperations(5000));
    QCoreApplication::processEvents();
    ASSERT_EQ(pane->History().size(), 4u);
    // The second question directly follows the first: the abandoned one gets no answer entry of
    // its own.
    EXPECT_EQ(pane->History()[2].text, CString(L"second question"));
    EXPECT_EQ(organizer->ViewOf<CTasksView>(kViewModeTasks), nullptr);
}

TEST_F(OutputBarTest, ARequestPastTheLimitIsStoppedAndItsLateReplyDropped)
{
    ollama.SetHandler([](const FakeHttpRequest&) { return OutputBarTestAnswer("SHOW_TASKS|all", 3000); });
    // The limit of 300 ms runs out well before the reply, which is due after 3000 ms.
    MakePane(300);
    Ask(QStringLiteral("a slow question"));
    ASSERT_TRUE(WaitForMessages(3));
    // The message names 60 seconds whatever limit the pane was given, here 300 ms.
    EXPECT_EQ(LastAnswer(), "The AI request took longer than 60 seconds and was stopped. Select a smaller Ollama "
                            "model in Options and try again.");
    EXPECT_FALSE(pane->IsBusy());
    EXPECT_TRUE(WaitFor([&]() { return ollama.HangUps() == 1; }));
    EXPECT_TRUE(WaitForBackgroundOperations(5000));
    QCoreApplication::processEvents();
    // Still greeting, question and time-out message. The late reply would have run SHOW_TASKS, so
    // the missing Tasks view shows that it was dropped as well.
    EXPECT_EQ(pane->History().size(), 3u);
    EXPECT_EQ(organizer->ViewOf<CTasksView>(kViewModeTasks), nullptr);
}

TEST_F(OutputBarTest, ClosingThePaneWhileARequestIsPendingPostsNothing)
{
    ollama.SetHandler([](const FakeHttpRequest&) { return OutputBarTestAnswer("SHOW_TASKS|all", 20000); });
    MakePane();
    Ask(QStringLiteral("a question left behind"));
    // Makes sure that a request is really open at the server when the pane is destroyed.
    ASSERT_TRUE(WaitFor([&]() { return ollama.Requests().size() == 1; }));
    pane.reset();
    EXPECT_TRUE(WaitFor([&]() { return ollama.HangUps() == 1; }));
    // The reply is due only after 20 seconds, so the jobs can end within 5 seconds only if closing
    // the pane cancelled the request.
    EXPECT_TRUE(WaitForBackgroundOperations(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ollama.AnswersSent(), 0);
    EXPECT_EQ(organizer->ViewOf<CTasksView>(kViewModeTasks), nullptr);
}

TEST_F(OutputBarTest, TheTranscriptShowsTheModelsMarkupAsTextNewestFirstUnderTheWorkingBlock)
{
    ollama.SetHandler([this](const FakeHttpRequest&) {
        const std::size_t index = ollama.RequestCount() - 1;
        // The \n is a JSON escape here, so the model's text holds a real line break, expected as a
        // br tag in the page. The second reply is held back to keep the pane busy while the page
        // is read.
        return index == 0 ? OutputBarTestAnswer(R"({"action":"NONE","response":"<script>alert(1)</script>\nok"})")
                          : OutputBarTestAnswer("later", 20000);
    });
    MakePane();
    Ask(QStringLiteral("first"));
    ASSERT_TRUE(WaitForMessages(3));
    Ask(QStringLiteral("second"));
    ASSERT_TRUE(pane->IsBusy());
    const QString page = pane->BuildTranscriptHtml().q();
    EXPECT_FALSE(page.contains(QLatin1String("<script>")));
    const qsizetype working = page.indexOf(QLatin1String("Working on your request..."));
    // The angle brackets match the question only where it is the whole text of an element, not the
    // same word elsewhere in the page.
    const qsizetype second = page.indexOf(QLatin1String(">second<"));
    const qsizetype answer = page.indexOf(QLatin1String("&lt;script&gt;alert(1)&lt;/script&gt;<br>ok"));
    const qsizetype first = page.indexOf(QLatin1String(">first<"));
    const qsizetype greeting = page.indexOf(QLatin1String(kOutputBarGreeting));
    // indexOf gives -1 for a missing text. With the first position at least 0 and each next one
    // greater, the chain proves that all five texts are present as well as their order.
    EXPECT_GE(working, 0);
    EXPECT_LT(working, second);
    EXPECT_LT(second, answer);
    EXPECT_LT(answer, first);
    EXPECT_LT(first, greeting);
}

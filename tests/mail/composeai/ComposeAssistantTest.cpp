/*
 * Checks the compose assistant from prompt to posted result: building the prompt for a command,
 * cleaning the model's text, deciding whether it becomes a subject, a body or only a status line,
 * and running the job. The text functions are tested directly, mostly with tables of inputs and
 * expected outputs. The job tests let a fake HTTP server answer, and a QObject takes the place of
 * the window. Results arrive as posted events, so those tests must run the event loop through
 * WaitFor before reading them.
 */
#include "mail/window/ComposeAssistant.h"

#include "core/ollama/OllamaTestFixture.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The job is given this number to post with, and the receiver filters on it, so both must use the
// same constant.
constexpr int kResultMessage = WM_APP + 0x142;

// Stands in for the compose window: keeps the result records posted to it.
class CResultReceiver : public QObject
{
public:
    // The type check has to come before the cast, since other events are not CPostedMessage
    // objects; those go on to QObject. The record is copied because Qt deletes a posted event
    // after delivering it.
    bool event(QEvent* e) override
    {
        if (e->type() != static_cast<QEvent::Type>(kResultMessage))
            return QObject::event(e);
        if (auto* record = static_cast<CPostedMessage*>(e)->Record<ComposeAssistantResult>())
            results.push_back(*record);
        return true;
    }
    std::vector<ComposeAssistantResult> results;
};

// The request holds a handle made from the window, not a plain pointer, so the window may be
// destroyed before the job runs. The number 7 has to come back in the result.
ComposeAssistantRequest Request(QObject* window, const CString& baseUrl)
{
    ComposeAssistantRequest request;
    request.window = WindowHandle(window);
    request.requestNumber = 7;
    request.commandId = ID_MAIL_AI_REWRITE;
    request.baseUrl = baseUrl;
    request.model = L"llama3.2";
    request.prompt = L"Rewrite this";
    return request;
}

TEST(ComposeAssistantPrompt, CarriesTheInstructionTheFieldsAndTheTrimmedBodyInOrder)
{
    // The body loses blanks and line breaks at its two ends only; the line break between "monday"
    // and "thanks" stays.
    const CString prompt = BuildComposeAssistantPrompt(
        ID_MAIL_AI_SUBJECT, {CString(L"anna@example.com"), CString(L"bob@example.com"), CString(L"carol@example.com"),
                             CString(L"Plans"), CString(L"\n  see you monday\nthanks  \n")});
    EXPECT_EQ(prompt, CString(L"You are an e-mail compose assistant. Create a short useful e-mail subject from the "
                              L"current body and recipients. Return only the subject line, with no quotes.\n\n"
                              L"Use the user's existing text as instructions when it looks like rough notes. Do not "
                              L"invent commitments, dates, prices, attachments, or facts that are not present. Do "
                              L"not include the word Tavmora in the e-mail body unless it already appears in the "
                              L"user's text.\n\nTo: anna@example.com\nCc: bob@example.com\nBcc: carol@example.com\n"
                              L"Subject: Plans\n\nCurrent body or notes:\nsee you monday\nthanks"));
    // A field holding a format sequence stays as the user wrote it.
    const CString odd = BuildComposeAssistantPrompt(ID_MAIL_AI_CHECK, {CString(L"%s"), {}, {}, CString(L"100%"), {}});
    // Empty fields keep their labels, so the layout of the prompt does not depend on what is
    // filled in.
    EXPECT_TRUE(odd.q().contains(QStringLiteral("To: %s\nCc: \nBcc: \nSubject: 100%\n"))) << odd.ToStdString();
    // An id that is not an assistant command gives an empty prompt.
    EXPECT_TRUE(BuildComposeAssistantPrompt(32900, {}).IsEmpty());
}

TEST(ComposeAssistantPrompt, EachCommandHasItsInstructionAndRunningStatus)
{
    int count = 0;
    const ComposeAssistantCommand* commands = ComposeAssistantCommands(count);
    // Must stop the test on a mismatch: the loop runs to count and indexes rows, which has four
    // entries.
    ASSERT_EQ(count, 4);
    // The ids are written as plain numbers, so renumbering a command fails here. Only the start of
    // each instruction is fixed, while the status text must match in full.
    const struct
    {
        int id;
        const wchar_t* instructionStart;
        const wchar_t* status;
    } rows[] = {
        {33241, L"Draft a complete, concise e-mail body", L"Ollama is drafting the e-mail body..."},
        {33242, L"Rewrite the current e-mail body so it is clear", L"Ollama is rewriting the e-mail body..."},
        {33243, L"Create a short useful e-mail subject", L"Ollama is suggesting a subject..."},
        {33244, L"Correct grammar, spelling, punctuation", L"Ollama is checking grammar and clarity..."},
    };
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(commands[i].id, rows[i].id);
        EXPECT_TRUE(CString(commands[i].instruction).q().startsWith(CString(rows[i].instructionStart).q()));
        EXPECT_EQ(CString(commands[i].runningStatus), CString(rows[i].status));
        const CString prompt = BuildComposeAssistantPrompt(rows[i].id, {});
        EXPECT_TRUE(prompt.q().startsWith(QStringLiteral("You are an e-mail compose assistant. ")
                                          + CString(commands[i].instruction).q()));
    }
}

// The two clean-ups of the model's text: the subject loses its quotes and
// stops, a body its trailing sign-off line.
TEST(ComposeAssistantText, CleanUpTable)
{
    using CleanUp = CString (*)(const CString&);
    const CleanUp subject = &CleanComposeAssistantSubject;
    const CleanUp signOff = &StripTrailingSignOffLine;
    // Subject rows: each CR and each LF becomes one blank, so "Team\r\nupdate" gets two, and outer
    // blanks go before the stops, so "Budget review... " loses all three. Sign-off rows: the last
    // line goes only if it is the name alone, in upper or lower case, with an optional stop or
    // comma; blank lines before it go too. When no sign-off is found, even trailing blanks stay.
    const struct
    {
        const char* name;
        CleanUp cleanUp;
        const wchar_t* input;
        const wchar_t* expected;
    } rows[] = {
        {"subject: double quotes and a full stop", subject, L"\"Quarterly numbers.\"", L"Quarterly numbers"},
        {"subject: single quotes", subject, L"'Lunch on Friday'", L"Lunch on Friday"},
        {"subject: several stops, blanks and tabs", subject, L" \t Budget review... \t", L"Budget review"},
        {"subject: line breaks become blanks", subject, L"Team\r\nupdate\nfor\rMay", L"Team  update for May"},
        {"subject: quotes inside stay", subject, L"The \"new\" office", L"The \"new\" office"},
        {"subject: a stop inside stays", subject, L"Version 2.1 notes.", L"Version 2.1 notes"},
        {"subject: nothing but quotes", subject, L"\"\"", L""},
        {"sign-off: plain name", signOff, L"Hi Anna,\nSee you.\n\nTavmora", L"Hi Anna,\nSee you."},
        {"sign-off: lower case with a full stop", signOff, L"Hi Anna,\nSee you.\ntavmora.", L"Hi Anna,\nSee you."},
        {"sign-off: upper case with a comma and blanks", signOff, L"Hi\r\n\r\n  TAVMORA ,  \r\n", L"Hi"},
        {"sign-off: only the name", signOff, L"Tavmora", L""},
        {"sign-off: carriage returns only", signOff, L"Hi\rTavmora", L"Hi"},
        {"sign-off: name inside the line stays", signOff, L"Hi\nBest, Tavmora", L"Hi\nBest, Tavmora"},
        {"sign-off: another name stays", signOff, L"Hi\nTavmoraX", L"Hi\nTavmoraX"},
        {"sign-off: none is returned unchanged", signOff, L"Hi\r\nthere \n", L"Hi\r\nthere \n"},
        {"sign-off: empty", signOff, L"", L""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.cleanUp(CString(row.input)), CString(row.expected)) << row.name;
}

TEST(ComposeAssistantAnswerTable, DecidesWhatTheWindowPutsIn)
{
    using Kind = ComposeAssistantAnswer::Kind;
    // Emptiness is judged twice. An answer of blanks reports no text at all, while "tavmora" has
    // text at first, is emptied by the sign-off clean-up and reports no usable text. The command
    // decides between subject and body.
    const struct
    {
        const char* name;
        int command;
        const wchar_t* answer;
        ComposeAssistantAnswer expected;
    } rows[] = {
        {"empty",
         ID_MAIL_AI_DRAFT_BODY,
         L" \n ",
         {Kind::Nothing, CString(), CString(L"Ollama finished but did not return any text.")}},
        {"empty subject",
         ID_MAIL_AI_SUBJECT,
         L"",
         {Kind::Nothing, CString(), CString(L"Ollama finished but did not return any text.")}},
        {"subject",
         ID_MAIL_AI_SUBJECT,
         L"  \"Plan.\"\n",
         {Kind::Subject, CString(L"Plan"), CString(L"Ollama suggested a subject.")}},
        {"body loses the sign-off",
         ID_MAIL_AI_CHECK,
         L"Hello,\n\nDone.\n\nTavmora.\n",
         {Kind::Body, CString(L"Hello,\n\nDone."), CString(L"Ollama updated the e-mail body.")}},
        {"body that is only a sign-off",
         ID_MAIL_AI_REWRITE,
         L"tavmora",
         {Kind::Nothing, CString(), CString(L"Ollama finished but did not return any usable text.")}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(InterpretComposeAssistantAnswer(row.command, CString(row.answer)), row.expected) << row.name;
    // A blank error is replaced by a general sentence; other text is shown as it came.
    EXPECT_EQ(ComposeAssistantFailureText(CString(L" ")), L"Ollama could not improve this e-mail.");
    EXPECT_EQ(ComposeAssistantFailureText(CString(L"boom")), L"boom");
}

using ComposeAssistantJobTest = OllamaTest;

TEST_F(ComposeAssistantJobTest, PostsTheAnswerWithItsRequestNumber)
{
    Server().SetHandler([](const FakeHttpRequest&) { return OllamaGenerateReply("Better words"); });
    CResultReceiver window;
    EXPECT_TRUE(ComposeAssistantJob(Request(&window, BaseUrl()), kResultMessage));
    ASSERT_TRUE(WaitFor([&]() { return !window.results.empty(); }));
    // Compares the whole record: request number, command, success flag, text and an empty error.
    EXPECT_EQ(window.results[0], (ComposeAssistantResult{7, ID_MAIL_AI_REWRITE, true, CString(L"Better words"), {}}));
    ASSERT_EQ(Server().RequestCount(), 1u);
    const QJsonObject sent = QJsonDocument::fromJson(Server().Requests()[0].body).object();
    EXPECT_EQ(sent.value(QStringLiteral("model")).toString(), QStringLiteral("llama3.2"));
    EXPECT_EQ(sent.value(QStringLiteral("prompt")).toString(), QStringLiteral("Rewrite this"));
    // Ollama's format field asks for structured output, so a request for plain text must go
    // without it.
    EXPECT_FALSE(sent.contains(QStringLiteral("format")));
}

TEST_F(ComposeAssistantJobTest, AServerErrorArrivesAsTheClientsText)
{
    Server().SetHandler([](const FakeHttpRequest&) { return OllamaJsonReply(500, R"({"error":"model crashed"})"); });
    CResultReceiver window;
    // The job returns true although the server failed: the return value tells whether the result
    // was posted, and success in the record tells how the request went.
    EXPECT_TRUE(ComposeAssistantJob(Request(&window, BaseUrl()), kResultMessage));
    ASSERT_TRUE(WaitFor([&]() { return !window.results.empty(); }));
    EXPECT_FALSE(window.results[0].success);
    EXPECT_EQ(window.results[0].error, L"model crashed");
}

TEST_F(ComposeAssistantJobTest, AWindowThatIsGoneTakesNoResult)
{
    Server().SetHandler([](const FakeHttpRequest&) { return OllamaGenerateReply("late"); });
    auto window = std::make_unique<CResultReceiver>();
    const ComposeAssistantRequest request = Request(window.get(), BaseUrl());
    // The window goes after its handle is in the request but before the job runs. The server is
    // still asked once, and only the posting fails, which makes the job return false.
    window.reset();
    EXPECT_FALSE(ComposeAssistantJob(request, kResultMessage));
    EXPECT_EQ(Server().RequestCount(), 1u);
}

} // namespace

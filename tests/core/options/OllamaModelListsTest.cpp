/*
 * Tests the model list code below the options page: the combo items, the cleaning of names and
 * URLs, the status text, the request numbers and the workers. The text functions are called
 * directly with fixed input. The workers ask a fake HTTP server and post their answer to a window
 * handle, where CMessageSink stands in for the page and keeps a copy of each list. The request
 * number travels with the answer, which lets a page tell a late one from the current one.
 */
#include "core/OllamaModelLists.h"

#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QObject>

#include <gtest/gtest.h>

namespace {

// Sets only the name and the changed flag, the two fields that the combo items and the status text
// are tested with here.
OllamaModelInfo Model(const wchar_t* name, int changed = 0)
{
    OllamaModelInfo m;
    m.name = name;
    m.changed = changed;
    return m;
}

// Collects the messages posted to it.
class CMessageSink final : public QObject
{
public:
    std::vector<int> messages;
    std::vector<OllamaModelListResult> lists;

protected:
    void customEvent(QEvent* event) override
    {
        // The cast relies on nothing but CPostedMessage events being sent to the sink. The list is
        // copied out because Qt deletes a posted event after its delivery.
        auto* message = static_cast<CPostedMessage*>(event);
        messages.push_back(message->Message());
        if (message->Message() == UM_OLLAMA_MODELS_LISTED)
            lists.push_back(*message->Record<OllamaModelListResult>());
    }
};

} // namespace

TEST(OllamaModelLists, ComboItemsListTheServerModelsThenTheMissingSuggestions)
{
    struct Row
    {
        const char* name;
        std::vector<OllamaModelInfo> models;
        std::vector<CString> expected;
    };
    // In the second row the server's two models come first, in its order and spelling.
    // "LLaMA3.2:latest" then rules out the suggestion "llama3.2:latest", which leaves five of the
    // six: seven items in all.
    const std::vector<Row> rows = {
        {"no models: the six suggestions",
         {},
         {L"gpt-oss:20b", L"phi4-mini:latest", L"llama3.2:latest", L"gemma3:4b", L"qwen3:4b", L"mistral:7b"}},
        {"a listed suggestion is not offered twice, whatever its case",
         {Model(L"LLaMA3.2:latest", 1), Model(L"tiny:1b")},
         {L"LLaMA3.2:latest (changed)", L"tiny:1b", L"gpt-oss:20b", L"phi4-mini:latest", L"gemma3:4b", L"qwen3:4b",
          L"mistral:7b"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(BuildModelComboItems(row.models), row.expected) << row.name;

    // The search ignores case but does not strip the marker, so the second call finds nothing and
    // gives -1. A caller has to strip the text first.
    EXPECT_EQ(FindModelComboItem({L"a:1", L"Mistral:7B"}, CString(L"mistral:7b")), 1);
    EXPECT_EQ(FindModelComboItem({L"mistral:7b (changed)"}, CString(L"mistral:7b")), -1);
}

TEST(OllamaModelLists, ChangedMarkersAreStrippedAndUrlsDefaulted)
{
    EXPECT_EQ(StripChangedMarker(CString(L" llama3.2:latest (changed) ")), CString(L"llama3.2:latest"));
    // Repeated markers all go, not just the last one.
    EXPECT_EQ(StripChangedMarker(CString(L"a (changed) (changed)")), CString(L"a"));
    EXPECT_EQ(ModelQueryBaseUrl(false, CString(L"  ")), CString(L"http://localhost:11434"));
    EXPECT_EQ(ModelQueryBaseUrl(true, CString()), CString(L"https://ollama.com"));
    // Blanks, the "/api" and the slashes around it are cut off, so that a path beginning with
    // "/api" can be added without doubling it.
    EXPECT_EQ(ModelQueryBaseUrl(false, CString(L" http://127.0.0.1:9/api/ ")), CString(L"http://127.0.0.1:9"));

    OllamaModelListResult listed;
    listed.success = 1;
    listed.models = {Model(L"a"), Model(L"b")};
    EXPECT_EQ(ModelListStatusText(true, listed), CString(L"2 available model(s)."));
    EXPECT_EQ(ModelListStatusText(false, listed), CString(L"2 installed model(s). Download also checks for updates."));
    // On failure the error is the whole status text, and the models still in the record are not
    // counted.
    listed.success = 0;
    listed.error = L"Unable to query installed Ollama models. Make sure Ollama is running.";
    EXPECT_EQ(ModelListStatusText(false, listed), listed.error);
}

// Begin hands out numbers from 1, and only the latest counts as current, so an answer to request 1
// is stale once request 2 has begun.
TEST(OllamaModelLists, RequestNumbersTellTheCurrentAnswer)
{
    OllamaModelQueryState state;
    EXPECT_EQ(state.Begin(), 1);
    EXPECT_EQ(state.Begin(), 2);
    EXPECT_FALSE(state.IsCurrent(1));
    EXPECT_TRUE(state.IsCurrent(2));
}

TEST(OllamaModelLists, WorkerPostsOneAnswerAndNothingToAClosedPage)
{
    FakeHttpServer server([](const FakeHttpRequest&) {
        FakeHttpResponse response;
        response.body = R"({"models":[{"name":"tiny:1b","digest":"","size":1}]})";
        return response;
    });
    ASSERT_TRUE(server.Start());
    auto sink = std::make_unique<CMessageSink>();
    const WindowHandle handle(sink.get());
    // Runs the worker on the test's own thread. The answer is only posted, though, so it reaches
    // the sink when events are handled, hence the wait. The 1 and the 7 come back as remote and
    // requestNumber.
    OllamaModelListWorker(handle, 1, 7, CString(server.BaseUrl()), CString());
    ASSERT_TRUE(WaitFor([&]() { return !sink->lists.empty(); }));
    EXPECT_EQ(sink->lists[0].remote, 1);
    EXPECT_EQ(sink->lists[0].requestNumber, 7);
    EXPECT_EQ(sink->lists[0].success, 1);
    ASSERT_EQ(sink->lists[0].models.size(), 1u);
    EXPECT_EQ(sink->lists[0].models[0].name, CString(L"tiny:1b"));

    // The page is gone: the answer is dropped (and freed) on the worker's side.
    sink.reset();
    OllamaModelListWorker(handle, 0, 8, CString(server.BaseUrl()), CString());
    // The handle does not keep the sink alive, and both workers have to return normally although
    // nobody is left to receive their messages.
    OllamaPullWorker(handle, 9, CString(server.BaseUrl()), CString(L"tiny:1b"));
    EXPECT_FALSE(handle.IsWindow());
}

/*
 * Exercises generating, listing and pulling against a shared fake server and checks both sides:
 * the request the client sends and the exact sentence or data the caller receives. Most tests set
 * a handler, call the client, then check the outcome or the recorded requests; the URL tests work
 * on strings alone. A pull that succeeds is followed by a listing, and the entry found there
 * becomes the installed model and its marker file, whose digest later listings compare with the
 * server's. Tests that check markers set OLLAMA_MODELS first, since it decides where they are
 * written.
 */
#include "core/OllamaClient.h"

#include "OllamaTestFixture.h"

#include <QtCore/QDir>

#include <chrono>

namespace {

using OllamaClient = OllamaTest;

const wchar_t* const kNoKeyChecked =
    L"Tavmora checked the process environment, user environment files (~/.config/environment.d), and machine "
    L"environment file (/etc/environment).";

// A port on which nothing listens: bound, never listened on, closed.
CString DeadBaseUrl()
{
    FakeOllamaServer probe;
    EXPECT_TRUE(probe.Start());
    const QString url = probe.BaseUrl();
    probe.Stop();
    return CString(url);
}

// The base URL ends in a slash and the model name has blanks around it, so the expected target and
// body also prove that both are tidied before sending.
TEST_F(OllamaClient, GenerateSendsTheExactRequest)
{
    // The reply's text is still JSON-escaped: it decodes to two blanks, Hello <world>, a line feed
    // and a blank, and the client trims the ends.
    Server().SetHandler([](const FakeHttpRequest&) { return OllamaGenerateReply("  Hello \\u003cworld\\u003e\\n "); });
    const CString prompt(QStringLiteral("Say hi\x01 to J\u00fcrgen \"now\"\n\t\\"));
    CString response;
    CString error;
    ASSERT_TRUE(OllamaGenerate(BaseUrl() + L"/", CString(L" llama3.2 "), prompt, response, error, nullptr, CString()))
        << error.ToStdString();
    EXPECT_EQ(response, L"Hello <world>");
    EXPECT_TRUE(error.IsEmpty());

    ASSERT_EQ(Server().RequestCount(), 1u);
    const FakeHttpRequest sent = Server().Requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/generate");
    EXPECT_EQ(sent.body, "{\"model\":\"llama3.2\",\"prompt\":\"Say hi\\u0001 to J\xc3\xbcrgen \\\"now\\\"\\n\\t\\\\\","
                         "\"stream\":false}");
    EXPECT_EQ(sent.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent.Header("User-Agent"), "TavmoraOrganizer/Ollama");
    EXPECT_TRUE(sent.Header("Authorization").isEmpty());
}

TEST_F(OllamaClient, GenerateInsertsTheFormatAndTheCallersKey)
{
    Server().SetHandler([](const FakeHttpRequest&) { return OllamaGenerateReply("{\\\"a\\\":1}"); });
    CString response;
    CString error;
    // The format argument is ready-made JSON, quotes included, and is put between prompt and
    // stream unchanged. The caller's key loses its surrounding blanks before it goes into the
    // header.
    ASSERT_TRUE(OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, "\"json\"",
                               CString(L"  sk-caller  ")));
    EXPECT_EQ(response, L"{\"a\":1}");
    const FakeHttpRequest sent = Server().Requests().front();
    EXPECT_EQ(sent.body, R"({"model":"m","prompt":"p","format":"json","stream":false})");
    EXPECT_EQ(sent.Header("Authorization"), "Bearer sk-caller");

    // An empty format is no format.
    ASSERT_TRUE(OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, "", CString()));
    EXPECT_EQ(Server().Requests().back().body, R"({"model":"m","prompt":"p","stream":false})");
}

TEST_F(OllamaClient, GenerateTurnsEveryReplyIntoOneSentence)
{
    struct Row
    {
        const char* name;
        FakeOllamaReply reply;
        CString apiKey;
        CString error;
    };
    // With status 200 a missing response field counts as unreadable, while one that is blank after
    // trimming counts as empty. A 404 or 500 shows the error field, or the bare HTTP code if that
    // field is missing or empty. A 401 without a key asks for one; a 401 or 403 with a key says it
    // was rejected. Both append the server's text if there is any: the error field, else the
    // trimmed body as it came.
    const Row rows[] = {
        {"blank response", OllamaGenerateReply(" \\n\\t "), CString(), CString(L"Ollama returned an empty response.")},
        {"no response field", OllamaJsonReply(200, R"({"model":"m","done":true})"), CString(),
         CString(L"Ollama returned an unreadable response.")},
        {"empty body", OllamaJsonReply(200, ""), CString(), CString(L"Ollama returned an unreadable response.")},
        {"500 with an error field", OllamaJsonReply(500, R"({"error":"model runner has unexpectedly stopped"})"),
         CString(), CString(L"model runner has unexpectedly stopped")},
        {"500 without one", OllamaJsonReply(500, "Internal Server Error"), CString(),
         CString(L"Ollama returned HTTP 500.")},
        {"500 with an empty error field", OllamaJsonReply(500, R"({"error":""})"), CString(),
         CString(L"Ollama returned HTTP 500.")},
        {"404 with an escaped error",
         OllamaJsonReply(404, R"({"error":"model \"x\" not found, try pulling it first"})"), CString(),
         CString(L"model \"x\" not found, try pulling it first")},
        {"401 without any key, with an error field", OllamaJsonReply(401, R"({"error":"unauthorized"})"), CString(),
         CString(L"Ollama requires a remote API key (HTTP 401). Set OLLAMA_API_KEY and restart Tavmora Organizer.\n\n")
             + kNoKeyChecked + L"\n\nOllama response: unauthorized"},
        {"401 without any key or body", OllamaJsonReply(401, ""), CString(),
         CString(L"Ollama requires a remote API key (HTTP 401). Set OLLAMA_API_KEY and restart Tavmora Organizer.\n\n")
             + kNoKeyChecked},
        {"403 with a key and a plain body", OllamaJsonReply(403, "  forbidden \n"), CString(L"sk-1"),
         CString(L"Ollama rejected the remote API key (HTTP 403).\n\nOllama response: forbidden")},
        {"401 with a key and no error field", OllamaJsonReply(401, R"({"detail":"no"})"), CString(L"sk-1"),
         CString(L"Ollama rejected the remote API key (HTTP 401).\n\nOllama response: {\"detail\":\"no\"}")},
    };
    for (const Row& row : rows) {
        const FakeOllamaReply reply = row.reply;
        Server().SetHandler([reply](const FakeHttpRequest&) { return reply; });
        // Both outputs start out stale so that a call which leaves either one alone fails the
        // checks: a failure has to empty the response and replace the error.
        CString response(L"stale");
        CString error(L"stale");
        EXPECT_FALSE(OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, nullptr, row.apiKey))
            << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_TRUE(response.IsEmpty()) << row.name;
    }
}

TEST_F(OllamaClient, ABrokenInstallIsExplainedWhereverTheErrorArrives)
{
    // An ollama program on PATH stands for the normal install.
    const QString bin = TestFolders::Root() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    WriteFileBytes(bin + QStringLiteral("/ollama"), "#!/bin/sh\n");
    QFile::setPermissions(bin + QStringLiteral("/ollama"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PATH is replaced, not extended, so an ollama in one of the machine's own PATH folders cannot
    // be found instead.
    m_env.Set("PATH", bin);
    EXPECT_EQ(FindOllamaInstallation(), CString(bin + QStringLiteral("/ollama")));

    const CString original(L"llama runner process has terminated: llama-server binary not found");
    const CString explained =
        CString(L"Ollama is running from an incomplete install and cannot start the local model "
                L"server because llama-server is missing.\n\nA normal Ollama install was found "
                L"here:\n")
        + CString(bin + QStringLiteral("/ollama"))
        + L"\n\nStop the broken Ollama process, start Ollama from that install, then try again.\n\nOriginal Ollama "
          L"error:\n"
        + original;
    // The advice is added for an error that names the missing llama-server; the other text comes
    // back unchanged. The original stays at the end, so nothing the server said is lost.
    EXPECT_EQ(ExplainOllamaError(original), explained);
    EXPECT_EQ(ExplainOllamaError(CString(L"other trouble")), L"other trouble");

    const QByteArray errorJson = R"({"error":"llama runner process has terminated: llama-server binary not found"})";
    Server().SetHandler([&](const FakeHttpRequest& request) {
        if (request.Path() == "/api/pull") {
            FakeOllamaReply reply;
            reply.contentType = "application/x-ndjson";
            reply.chunks = {errorJson + "\n"};
            return reply;
        }
        // A listing that fails with 500 reports a fixed sentence without the server's text, so the
        // tags route answers 401, a status whose message quotes it.
        return OllamaJsonReply(request.Path() == "/api/tags" ? 401 : 500, errorJson);
    });
    CString response;
    CString error;
    EXPECT_FALSE(OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, nullptr, CString()));
    EXPECT_EQ(error, explained);
    OllamaModelInfo installed;
    EXPECT_FALSE(OllamaPullModel(BaseUrl(), CString(L"m"), {}, installed, error, CString()));
    EXPECT_EQ(error, explained);
    std::vector<OllamaModelInfo> models;
    EXPECT_FALSE(OllamaListModels(BaseUrl(), models, error, CString(L"sk-1")));
    EXPECT_EQ(error, L"Ollama rejected the remote API key (HTTP 401).\n\nOllama response: " + explained);

    // Without any install the advice changes.
    m_env.Set("PATH", TestFolders::Root() + QStringLiteral("/empty"));
    // This test creates no folder of the name now in PATH, so the search comes back empty and the
    // explanation advises a repair instead of naming a path.
    EXPECT_TRUE(FindOllamaInstallation().IsEmpty());
    EXPECT_EQ(ExplainOllamaError(original),
              CString(L"Ollama is running from an incomplete install and cannot start the local model server because "
                      L"llama-server is missing.\n\nInstall or repair Ollama in its normal install location, then "
                      L"restart Ollama and try again.\n\nOriginal Ollama error:\n")
                  + original);
}

TEST_F(OllamaClient, ASilentServerRunsIntoTheTimeOut)
{
    Server().SetHandler([](const FakeHttpRequest&) {
        FakeOllamaReply reply;
        reply.silent = true;
        return reply;
    });
    OllamaConnectionOptions options;
    // A short limit keeps the test quick. The expected sentence still says 5 minutes because its
    // wording does not follow this option.
    options.receiveTimeoutMs = 300;
    CString response;
    CString error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, nullptr, CString(), options));
    EXPECT_EQ(error, L"Ollama took longer than 5 minutes. Try a smaller model in Options.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(OllamaClient, RefusesBadInputAndReportsAnUnreachableServer)
{
    CString response;
    CString error;
    EXPECT_FALSE(OllamaGenerate(CString(L"  "), CString(L"m"), CString(L"p"), response, error, nullptr, CString()));
    EXPECT_EQ(error, L"Set the Ollama server URL and model in Options.");
    EXPECT_FALSE(OllamaGenerate(BaseUrl(), CString(L" "), CString(L"p"), response, error, nullptr, CString()));
    EXPECT_EQ(error, L"Set the Ollama server URL and model in Options.");
    EXPECT_FALSE(
        OllamaGenerate(CString(L"localhost:11434"), CString(L"m"), CString(L"p"), response, error, nullptr, CString()));
    EXPECT_EQ(error, L"The Ollama server URL is invalid.");

    const CString dead = DeadBaseUrl();
    EXPECT_FALSE(OllamaGenerate(dead, CString(L"m"), CString(L"p"), response, error, nullptr, CString()));
    EXPECT_EQ(error, L"Unable to reach Ollama. Make sure Ollama is installed and running.");
    // One entry is put in beforehand, so an empty list afterwards proves that a failed call clears
    // it.
    std::vector<OllamaModelInfo> models(1);
    EXPECT_FALSE(OllamaListModels(dead, models, error, CString()));
    EXPECT_EQ(error, L"Unable to query installed Ollama models. Make sure Ollama is running.");
    EXPECT_TRUE(models.empty());
    EXPECT_FALSE(OllamaListModels(CString(L"ftp://127.0.0.1/"), models, error, CString()));
    EXPECT_EQ(error, L"The Ollama server URL is invalid.");
    OllamaModelInfo installed;
    // The server is unreachable here too, so getting this sentence shows that the name is checked
    // before the connection matters.
    EXPECT_FALSE(OllamaPullModel(dead, CString(L"  "), {}, installed, error, CString()));
    EXPECT_EQ(error, L"Select an Ollama model.");
    EXPECT_FALSE(OllamaPullModel(dead, CString(L"m"), {}, installed, error, CString()));
    EXPECT_EQ(error, L"Ollama could not download or update the selected model.");
    EXPECT_EQ(installed, OllamaModelInfo());
}

// Normalising works on text and accepts a URL without a scheme; building is stricter and answers
// with an empty string for the unusable inputs below.
TEST(OllamaBaseUrl, NormalisesAndBuildsRequestPaths)
{
    struct Row
    {
        const char* name;
        CString input;
        CString normalized;
    };
    // Trailing slashes go first and then one final /api in either letter case, which is why /API/
    // is recognised. A slash exposed by that second step stays: h//api loses /api and becomes h/.
    const Row normalize[] = {
        {"trimmed, trailing slashes", CString(L"  http://host:11434//  "), CString(L"http://host:11434")},
        {"final /api", CString(L"https://ollama.com/api"), CString(L"https://ollama.com")},
        {"final /API/ in capitals", CString(L"https://ollama.com/API/"), CString(L"https://ollama.com")},
        {"two slashes before api keep one", CString(L"http://h//api"), CString(L"http://h/")},
        {"a prefix stays", CString(L"http://h/ollama/"), CString(L"http://h/ollama")},
        {"no scheme is added", CString(L"localhost:11434"), CString(L"localhost:11434")},
    };
    for (const Row& row : normalize)
        EXPECT_EQ(NormalizeOllamaBaseUrl(row.input), row.normalized) << row.name;

    // A path prefix survives, as needed for a server behind a proxy folder: /ollama// becomes
    // /ollama/api/tags. The query is cut before the path is joined, so x?y=1 gives x/api/tags.
    const Row build[] = {
        {"bare host", CString(L"http://127.0.0.1:11434"), CString(L"http://127.0.0.1:11434/api/tags")},
        {"lone slash", CString(L"http://127.0.0.1:11434/"), CString(L"http://127.0.0.1:11434/api/tags")},
        {"path prefix", CString(L"https://proxy.example/ollama"), CString(L"https://proxy.example/ollama/api/tags")},
        {"path prefix with slashes", CString(L" https://proxy.example/ollama// "),
         CString(L"https://proxy.example/ollama/api/tags")},
        {"query dropped", CString(L"http://h/x?y=1"), CString(L"http://h/x/api/tags")},
        {"empty", CString(L""), CString(L"")},
        {"no scheme", CString(L"localhost:11434"), CString(L"")},
        {"other scheme", CString(L"ftp://h/"), CString(L"")},
        {"no host", CString(L"http:///x"), CString(L"")},
    };
    for (const Row& row : build)
        EXPECT_EQ(BuildOllamaRequestUrl(row.input, "/api/tags"), row.normalized) << row.name;
}

TEST_F(OllamaClient, ListsModelsWithTheirChangedFlags)
{
    // The marker of the first model recorded another digest; the second
    // model's empty server digest never counts as changed.
    m_env.Set("OLLAMA_MODELS", TestFolders::Root() + QStringLiteral("/models"));
    // Markers have to be written before the listing, and after OLLAMA_MODELS is set, which places
    // them in the test folder. 0123abc differs from the server's digest, so that model gets
    // changed 1.
    OllamaModelInfo{CString(L"llama3.2:latest"), CString(L"0123abc"), CString(L"t"), 1, 0}.WriteMarkerFile();
    OllamaModelInfo{CString(L"qwen2.5:0.5b"), CString(L"ffff"), CString(L"t"), 1, 0}.WriteMarkerFile();
    Server().SetHandler([](const FakeHttpRequest&) { return OllamaJsonReply(200, OllamaTagsBody()); });

    std::vector<OllamaModelInfo> models;
    CString error;
    ASSERT_TRUE(OllamaListModels(BaseUrl() + L"/", models, error, CString(L"sk-list")));
    // The time stamp is passed on as text, with its fraction and offset untouched. The second
    // model has a marker with ffff, but with no server digest to compare it stays at 0.
    const std::vector<OllamaModelInfo> expected = {
        {CString(L"llama3.2:latest"), CString(L"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72"),
         CString(L"2026-11-02T10:15:30.123456789+01:00"), 2019393189u, 1},
        {CString(L"qwen2.5:0.5b"), CString(L""), CString(L"2026-10-01T08:00:00Z"), 397821319u, 0},
    };
    EXPECT_EQ(models, expected);
    const FakeHttpRequest sent = Server().Requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/api/tags");
    EXPECT_TRUE(sent.Header("Content-Type").isEmpty());
    EXPECT_EQ(sent.Header("Authorization"), "Bearer sk-list");

    // The same digest in other letters is no change.
    OllamaModelInfo{CString(L"llama3.2:latest"),
                    CString(L"A80C4F17ACD55265FEEC403C7AEF86BE0C25983AB279D83F3BCD3ABBCB5B8B72"), CString(L"t"), 1, 0}
        .WriteMarkerFile();
    ASSERT_TRUE(OllamaListModels(BaseUrl(), models, error, CString()));
    EXPECT_EQ(models.at(0).changed, 0);

    Server().SetHandler([](const FakeHttpRequest&) { return OllamaJsonReply(200, R"({"models":[]})"); });
    ASSERT_TRUE(OllamaListModels(BaseUrl(), models, error, CString()));
    EXPECT_TRUE(models.empty());

    Server().SetHandler([](const FakeHttpRequest&) { return OllamaJsonReply(500, R"({"error":"boom"})"); });
    // Leftover entries let the final check prove that the list is cleared on failure. The server's
    // boom is not shown: unlike a 401 with a key, a 500 gives the fixed sentence.
    models.resize(2);
    EXPECT_FALSE(OllamaListModels(BaseUrl(), models, error, CString()));
    EXPECT_EQ(error, L"Unable to query installed Ollama models. Make sure Ollama is running.");
    EXPECT_TRUE(models.empty());
}

// The stream of a successful pull, cut into chunks in the middle of lines,
// its last line without a line feed.
std::vector<QByteArray> PullChunks()
{
    const QByteArray stream = "{\"status\":\"pulling manifest\"}\n"
                              "{\"status\":\"pulling dde5aa3fc5ff\",\"digest\":\"sha256:dde5aa3f\",\"total\":200,"
                              "\"completed\":50}\n"
                              "{\"status\":\"pulling dde5aa3fc5ff\",\"digest\":\"sha256:dde5aa3f\",\"total\":200,"
                              "\"completed\":300}\n"
                              "{\"status\":\"verifying sha256 digest\"}\n"
                              "{\"status\":\"success\"}\n"
                              "{\"status\":\"never examined\",\"total\":1,\"completed\":1}";
    // The first line is 30 bytes long with its line feed, so the 7-byte chunk holds no whole line
    // and the next chunk ends inside the second line. Then comes a single byte, and the 90 bytes
    // after it run past a line feed into the third line. A reader has to keep the unfinished rest
    // between chunks.
    return {stream.left(7), stream.mid(7, 60), stream.mid(67, 1), stream.mid(68, 90), stream.mid(158)};
}

FakeOllamaReply PullReply(std::vector<QByteArray> chunks)
{
    FakeOllamaReply reply;
    reply.contentType = "application/x-ndjson";
    reply.chunks = std::move(chunks);
    return reply;
}

struct Progress
{
    int percent;
    CString status;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Progress; failures then print text such as 25% pulling manifest instead of raw bytes.
void PrintTo(const Progress& p, std::ostream* os)
{
    *os << p.percent << "% " << p.status.ToStdString();
}

TEST_F(OllamaClient, PullReportsProgressLineByLineAndWritesTheMarker)
{
    m_env.Set("OLLAMA_MODELS", TestFolders::Root() + QStringLiteral("/models/"));
    Server().SetHandler([](const FakeHttpRequest& request) {
        if (request.Path() == "/api/pull")
            return PullReply(PullChunks());
        return OllamaJsonReply(200, OllamaTagsBody());
    });
    std::vector<Progress> progress;
    OllamaModelInfo installed;
    CString error(L"stale");
    // A name without a tag is listed with ":latest" afterwards.
    ASSERT_TRUE(OllamaPullModel(
        BaseUrl(), CString(L" llama3.2 "),
        [&](int percent, const CString& status) {
            progress.push_back({percent, status});
        },
        installed, error, CString()))
        << error.ToStdString();
    EXPECT_TRUE(error.IsEmpty());

    // Percent is completed against total: 50 of 200 gives 25, and 300 of 200 would be 150 but is
    // capped at 100. Lines without a total report 0, even success. The closing 100 is added by the
    // client, not taken from the stream, and the unterminated line after success is not reported.
    const std::vector<Progress> expected = {
        {0, CString(L"pulling manifest")},
        {25, CString(L"pulling dde5aa3fc5ff")},
        {100, CString(L"pulling dde5aa3fc5ff")},
        {0, CString(L"verifying sha256 digest")},
        {0, CString(L"success")},
        {100, CString(L"Model is ready.")},
    };
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(installed, (OllamaModelInfo{CString(L"llama3.2:latest"),
                                          CString(L"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72"),
                                          CString(L"2026-11-02T10:15:30.123456789+01:00"), 2019393189u, 0}));
    // The marker's name is the model name with the colon turned into an underscore, and the slash
    // at the end of OLLAMA_MODELS makes no difference. Its three lines are digest, time stamp and
    // size; the digest is what a later listing compares.
    EXPECT_EQ(ReadFileBytes(TestFolders::Root() + QStringLiteral("/models/llama3.2_latest.model")),
              "a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72\n2026-11-02T10:15:30.123456789+01:00\n"
              "2019393189\n");

    const std::vector<FakeHttpRequest> sent = Server().Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/pull");
    EXPECT_EQ(sent[0].body, R"({"model":"llama3.2","stream":true})");
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent[1].target, "/api/tags");
}

TEST_F(OllamaClient, PullFailsOnAnErrorLineABadStatusOrAMissingModel)
{
    struct Row
    {
        const char* name;
        FakeOllamaReply pull;
        QByteArray tags;
        CString error;
        std::size_t requests;
    };
    // The first error is cut inside the word error, so it can be read only once both chunks are
    // joined, and it wins over the success line behind it. One request means that no listing
    // followed; two means the pull itself went through. Errors are read from complete lines: the
    // 400 ends in a line feed and its text is shown, the 404 does not and gets the general
    // sentence.
    const Row rows[] = {
        {"error line after progress",
         PullReply({"{\"status\":\"pulling manifest\"}\n{\"err", "or\":\"pull model manifest: file does not exist\"}\n",
                    "{\"status\":\"success\"}\n"}),
         OllamaTagsBody(), CString(L"pull model manifest: file does not exist"), 1},
        {"status other than 200", OllamaJsonReply(400, "{\"error\":\"invalid model name\"}\n"), OllamaTagsBody(),
         CString(L"invalid model name"), 1},
        {"404 without a line feed", OllamaJsonReply(404, R"({"error":"not found"})"), OllamaTagsBody(),
         CString(L"Ollama could not download or update the selected model."), 1},
        {"tagged name missing afterwards", PullReply({"{\"status\":\"success\"}\n"}), R"({"models":[]})",
         CString(L"Ollama completed the request, but the model was not found afterward."), 2},
        {"listing fails afterwards", PullReply({"{\"status\":\"success\"}\n"}), QByteArray(),
         CString(L"Unable to query installed Ollama models. Make sure Ollama is running."), 2},
    };
    for (const Row& row : rows) {
        // The expected counts hold for one row, so recorded requests must not carry over from the
        // row before.
        Server().Reset();
        const FakeOllamaReply pull = row.pull;
        const QByteArray tags = row.tags;
        Server().SetHandler([pull, tags](const FakeHttpRequest& request) {
            if (request.Path() == "/api/pull")
                return pull;
            return tags.isEmpty() ? OllamaJsonReply(500, "") : OllamaJsonReply(200, tags);
        });
        // Recognisable values, so the comparison shows that a failed pull leaves the caller's
        // model alone, unlike a failed generate, which empties its response.
        const OllamaModelInfo before{CString(L"keep"), CString(), CString(), 5, 1};
        OllamaModelInfo installed = before;
        CString error;
        EXPECT_FALSE(OllamaPullModel(BaseUrl(), CString(L"llama3.2:1b"), {}, installed, error, CString())) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_EQ(installed, before) << row.name;
        EXPECT_EQ(Server().RequestCount(), row.requests) << row.name;
    }
}

TEST_F(OllamaClient, ARaisedCancelFlagStopsAPull)
{
    // One progress line, then the server keeps the connection open for good.
    Server().SetHandler([](const FakeHttpRequest&) {
        FakeOllamaReply reply = PullReply({"{\"status\":\"pulling 1\",\"total\":10,\"completed\":1}\n"});
        reply.silent = true;
        return reply;
    });
    // The flag is shared by pointer and has to outlive the call. Being atomic, it may also be
    // raised from another thread while the client waits.
    std::atomic<bool> cancel{false};
    OllamaConnectionOptions options;
    options.cancel = &cancel;
    int calls = 0;
    OllamaModelInfo installed;
    CString error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(OllamaPullModel(
        BaseUrl(), CString(L"m"),
        [&](int, const CString&) {
            ++calls;
            // Raised from inside the callback, after the only line the server sends. The pull then
            // has to end by noticing the flag, since neither more data nor an end of the stream
            // will come.
            cancel = true;
        },
        installed, error, CString(), options));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(calls, 1);
    // A cancelled pull has no sentence of its own; it reads like a failed download, so a caller
    // has to check its flag to tell them apart.
    EXPECT_EQ(error, L"Ollama could not download or update the selected model.");
    EXPECT_EQ(Server().RequestCount(), 1u);
}

} // namespace

TEST_F(OllamaClient, RepliesPastSixteenMegabytesEndWithASentence)
{
    const CString tooLarge(L"Ollama sent a reply larger than 16 MB, so Tavmora stopped reading it; try a shorter "
                           L"request or another model.");
    // Just past the bound: a reply of 16 MB and one byte more.
    const QByteArray filler(16 * 1024 * 1024, 'x');
    struct Row
    {
        const char* label;
        std::function<bool(CString& error)> call;
    };
    // The handler refers to filler and does not own it, so filler has to outlive the calls. The
    // JSON around it adds 15 bytes to the generate reply and 24 to the listing, which puts both
    // bodies over 16,777,216 bytes.
    Server().SetHandler([&filler](const FakeHttpRequest& request) {
        if (request.Path() == "/api/generate")
            return OllamaJsonReply(200, "{\"response\":\"" + filler + "\"}");
        if (request.Path() == "/api/tags")
            return OllamaJsonReply(200, "{\"models\":[{\"name\":\"" + filler + "\"}]}");
        // One stream line that never ends: sent in pieces, as a server
        // streams, with no line feed.
        std::vector<QByteArray> chunks{"{\"status\":\"pulling manifest\"}\n"};
        // Seventeen pieces of 1 MiB: the last one takes the unfinished line past the bound, so the
        // limit has to cover text still being gathered, not just finished lines.
        for (int i = 0; i < 17; ++i)
            chunks.push_back(QByteArray(1024 * 1024, 'y'));
        return PullReply(std::move(chunks));
    });
    const std::vector<Row> rows = {
        {"generate",
         [&](CString& error) {
             CString response;
             return OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, nullptr, CString());
         }},
        {"list",
         [&](CString& error) {
             std::vector<OllamaModelInfo> models;
             const bool ok = OllamaListModels(BaseUrl(), models, error, CString());
             // Checked inside the lambda because the list does not live beyond it.
             EXPECT_TRUE(models.empty());
             return ok;
         }},
        {"pull",
         [&](CString& error) {
             OllamaModelInfo installed;
             return OllamaPullModel(BaseUrl(), CString(L"m"), {}, installed, error, CString());
         }},
    };
    for (const Row& row : rows) {
        CString error;
        EXPECT_FALSE(row.call(error)) << row.label;
        EXPECT_EQ(error, tooLarge) << row.label;
    }
}

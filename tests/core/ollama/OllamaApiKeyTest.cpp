/*
 * Checks where the Ollama API key is looked up, how environment files are parsed, and that the key
 * reaches the server without turning up in error texts or stray files. The tests write files under
 * the test root and set process variables through the fixture, then call the lookup and client
 * functions and compare exact texts. The lookup tests need no server, while the last one drives
 * the shared fake server, whose handler has to be set before the calls that depend on it.
 */
#include "core/OllamaApiKey.h"
#include "core/OllamaClient.h"

#include "core/AppFolders.h"
#include "OllamaTestFixture.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>

namespace {

using OllamaApiKey = OllamaTest;

void WriteUserEnvironment(const QString& file, const QByteArray& text)
{
    const QString folder = TestFolders::ConfigHome() + QStringLiteral("/environment.d");
    QDir().mkpath(folder);
    WriteFileBytes(folder + QLatin1Char('/') + file, text);
}

// The messages still name /etc/environment, yet the content comes from this file under the test
// root, so the machine's real one plays no part.
QString MachineFile()
{
    return TestFolders::Root() + QStringLiteral("/etc-environment");
}

// Places are filled from lowest to highest precedence and not emptied again, so each new result
// proves that the later place overrides those already there.
TEST_F(OllamaApiKey, IsFoundInTheProcessThenTheUserFilesThenTheMachineFile)
{
    CString source;
    EXPECT_EQ(FindOllamaApiKey(source), L"");
    EXPECT_EQ(source, L"none");
    EXPECT_EQ(DescribeOllamaApiKeySource(),
              L"Tavmora checked the process environment, user environment files (~/.config/environment.d), and "
              L"machine environment file (/etc/environment).");

    WriteFileBytes(MachineFile(), "PATH=\"/usr/bin\"\nOLLAMA_API_KEY=\"sk-machine\"\n");
    EXPECT_EQ(FindOllamaApiKey(source), L"sk-machine");
    EXPECT_EQ(source, L"machine environment file (/etc/environment)");
    EXPECT_EQ(DescribeOllamaApiKeySource(),
              L"Tavmora can see OLLAMA_API_KEY in the machine environment file (/etc/environment).");

    // Later files override earlier ones; comments and other names are skipped.
    m_env.Set("TAVMORA_TEST_PART", QStringLiteral("user"));
    WriteUserEnvironment(QStringLiteral("10-first.conf"), "OLLAMA_API_KEY=sk-first\n");
    // The last line yields sk-user: blanks around the name and value go, the quotes go, and
    // ${TAVMORA_TEST_PART} expands to user. OLLAMA_API_KEYS has to be rejected as a different
    // name, not matched by its prefix.
    WriteUserEnvironment(
        QStringLiteral("20-second.conf"),
        "# OLLAMA_API_KEY=sk-comment\nOLLAMA_API_KEYS=sk-other\n OLLAMA_API_KEY = \"sk-${TAVMORA_TEST_PART}\" \n");
    // This name sorts after both .conf files, so its value would win if the extension were not
    // checked.
    WriteUserEnvironment(QStringLiteral("30-ignored.txt"), "OLLAMA_API_KEY=sk-not-a-conf-file\n");
    EXPECT_EQ(FindOllamaApiKey(source), L"sk-user");
    EXPECT_EQ(source, L"user environment files (~/.config/environment.d)");
    EXPECT_EQ(DescribeOllamaApiKeySource(),
              L"Tavmora can see OLLAMA_API_KEY in the user environment files (~/.config/environment.d).");

    m_env.Set("OLLAMA_API_KEY", QStringLiteral("  sk-process \t"));
    EXPECT_EQ(FindOllamaApiKey(source), L"sk-process");
    EXPECT_EQ(source, L"process environment");

    // A blank value counts as none, and the next place is asked.
    m_env.Set("OLLAMA_API_KEY", QStringLiteral("   "));
    EXPECT_EQ(FindOllamaApiKey(source), L"sk-user");
}

TEST_F(OllamaApiKey, EnvironmentFilesAreReadLineByLine)
{
    struct Row
    {
        const char* name;
        QByteArray text;
        CString value;
    };
    // Each text replaces the previous content of the same file. An absent assignment reads as an
    // empty string, and the exported row also has no final line feed, so the last line must count
    // without one.
    const Row rows[] = {
        {"plain", "OLLAMA_API_KEY=abc\n", CString(L"abc")},
        {"double quotes", "OLLAMA_API_KEY=\"a b\"\n", CString(L"a b")},
        {"exported", "export OLLAMA_API_KEY=abc", CString(L"abc")},
        {"last assignment wins", "OLLAMA_API_KEY=one\nOLLAMA_API_KEY=two\n", CString(L"two")},
        {"comment", "#OLLAMA_API_KEY=abc\n", CString(L"")},
        {"longer name", "OLLAMA_API_KEY_OLD=abc\n", CString(L"")},
        {"no assignment", "OLLAMA_API_KEY\n", CString(L"")},
    };
    for (const Row& row : rows) {
        WriteFileBytes(MachineFile(), row.text);
        EXPECT_EQ(ReadEnvironmentFileValue(CString(MachineFile()), "OLLAMA_API_KEY"), row.value) << row.name;
    }
    EXPECT_EQ(ReadEnvironmentFileValue(CString(TestFolders::Root() + QStringLiteral("/missing")), "OLLAMA_API_KEY"),
              L"");
}

TEST_F(OllamaApiKey, TheKeyIsSentButNeverShownOrJournalled)
{
    // The key comes from the user's files; the server quotes it back in every
    // error it gives.
    const QByteArray key = "sk-secret-4f2d9a7c1e";
    WriteUserEnvironment(QStringLiteral("ollama.conf"), "OLLAMA_API_KEY=" + key + "\n");
    Server().SetHandler([key](const FakeHttpRequest& request) {
        const QByteArray echo = "{\"error\":\"invalid key " + key + "\"}";
        if (request.Path() == "/api/pull") {
            FakeOllamaReply reply;
            reply.contentType = "application/x-ndjson";
            reply.chunks = {echo + "\n"};
            return reply;
        }
        return OllamaJsonReply(request.Path() == "/api/tags" ? 403 : 401, echo);
    });

    CString response;
    CString error;
    // No key is passed here, so the client has to find the one in ollama.conf; that is why a 401
    // reads as a rejected key and not as a missing one.
    EXPECT_FALSE(OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, nullptr, CString()));
    EXPECT_EQ(error,
              L"Ollama rejected the remote API key (HTTP 401).\n\nOllama response: invalid key [API key hidden]");
    std::vector<CString> errors{error};

    Server().SetHandler([key](const FakeHttpRequest&) {
        return OllamaJsonReply(500, "{\"error\":\"upstream said Bearer " + key + "\"}");
    });
    EXPECT_FALSE(OllamaGenerate(BaseUrl(), CString(L"m"), CString(L"p"), response, error, nullptr, CString()));
    errors.push_back(error);

    Server().SetHandler([key](const FakeHttpRequest& request) {
        const QByteArray echo = "{\"error\":\"invalid key " + key + "\"}";
        if (request.Path() == "/api/pull") {
            FakeOllamaReply reply;
            reply.chunks = {echo + "\n"};
            return reply;
        }
        return OllamaJsonReply(403, echo);
    });
    std::vector<OllamaModelInfo> models;
    EXPECT_FALSE(OllamaListModels(BaseUrl(), models, error, CString()));
    errors.push_back(error);
    OllamaModelInfo installed;
    EXPECT_FALSE(OllamaPullModel(BaseUrl(), CString(L"m"), {}, installed, error, CString()));
    errors.push_back(error);
    EXPECT_EQ(error, L"invalid key [API key hidden]");

    // Every request carried the key, so hiding it is no accident.
    for (const FakeHttpRequest& sent : Server().Requests())
        EXPECT_EQ(sent.Header("Authorization"), "Bearer " + key);
    // Two generate calls, one listing and one pull make four; a failed pull asks for no listing.
    // The count also keeps the loop above from passing on an empty list.
    EXPECT_EQ(Server().RequestCount(), 4u);
    for (const CString& text : errors) {
        EXPECT_FALSE(text.IsEmpty());
        EXPECT_EQ(text.Find(CString::FromUtf8(key)), -1) << text.ToStdString();
    }
    EXPECT_EQ(DescribeOllamaApiKeySource().Find(CString::FromUtf8(key)), -1);
    // Nothing the program wrote keeps it: not the journal, not any other file.
    EXPECT_FALSE(ReadFileBytes(GetJournalFilePath().q()).contains(key));
    // Hidden files are included so that a dot file cannot conceal a copy. The one file skipped is
    // the one this test wrote the key into itself.
    QDirIterator files(TestFolders::Root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.endsWith(QStringLiteral("/environment.d/ollama.conf"))) {
            EXPECT_FALSE(ReadFileBytes(path).contains(key)) << path.toStdString();
        }
    }
}

} // namespace

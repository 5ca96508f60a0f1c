#pragma once

#include "platform/CString.h"
#include "support/FakeOllamaServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

// The fake server the tests of this binary share (FakeOllamaServer.cpp
// here), started before the first test.
FakeOllamaServer& SharedOllamaServer();

// Sets and removes environment variables for one test; the old values come
// back when it ends.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (const auto& [name, old] : m_saved) {
            if (old.isNull())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), old.constData(), 1);
        }
    }
    void Set(const char* name, const QString& value)
    {
        Remember(name);
        ::setenv(name, QFile::encodeName(value).constData(), 1);
    }
    void Unset(const char* name)
    {
        Remember(name);
        ::unsetenv(name);
    }

private:
    void Remember(const char* name)
    {
        if (m_saved.count(name))
            return;
        const char* old = std::getenv(name);
        m_saved[name] = old ? QByteArray(old) : QByteArray();
    }
    std::map<std::string, QByteArray> m_saved;
};

// Every test starts with the shared fake server idle and no API key anywhere
// the lookup could find one: not in the process, not in the test's own
// environment.d (its config folder is fresh), and the machine-wide file is a
// missing file in the test's folder.
class OllamaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Server().Reset();
        m_env.Unset("OLLAMA_API_KEY");
        m_env.Unset("OLLAMA_MODELS");
        m_env.Set("TAVMORA_MACHINE_ENVIRONMENT_FILE", TestFolders::Root() + QStringLiteral("/etc-environment"));
    }
    void TearDown() override { Server().Reset(); }

    static FakeOllamaServer& Server() { return SharedOllamaServer(); }
    static CString BaseUrl() { return CString(Server().BaseUrl()); }

    ScopedEnvironment m_env;
};

// A fixed multi-line reply of the server's model list, as Ollama writes it.
inline QByteArray OllamaTagsBody()
{
    return "{\"models\":[{\"name\":\"llama3.2:latest\",\"model\":\"llama3.2:latest\",\"modified_at\":"
           "\"2026-11-02T10:15:30.123456789+01:00\",\"size\":2019393189,\"digest\":"
           "\"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72\",\"details\":{\"parent_model\":\"\","
           "\"format\":\"gguf\",\"family\":\"llama\",\"families\":[\"llama\"],\"parameter_size\":\"3.2B\","
           "\"quantization_level\":\"Q4_K_M\"}},{\"name\":\"qwen2.5:0.5b\",\"model\":\"qwen2.5:0.5b\",\"modified_at\":"
           "\"2026-10-01T08:00:00Z\",\"size\":397821319,\"digest\":\"\",\"details\":{\"format\":\"gguf\"}}]}";
}

// The fake Ollama server the tests of a binary share: started before the
// first test and stopped after the last; each test sets the handler it needs.
#include "core/ollama/OllamaTestFixture.h"

#include <gtest/gtest.h>

namespace {

FakeOllamaServer g_sharedServer;

class SharedServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(g_sharedServer.Start()) << "the fake Ollama server did not start"; }
    void TearDown() override { g_sharedServer.Stop(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SharedServerEnvironment);

} // namespace

FakeOllamaServer& SharedOllamaServer()
{
    return g_sharedServer;
}

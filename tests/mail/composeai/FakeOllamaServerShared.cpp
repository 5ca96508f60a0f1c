// The language-model client's own fake server (one per test binary), used
// here as it is so both binaries test against the same wire format.
#include "core/ollama/FakeOllamaServer.cpp"

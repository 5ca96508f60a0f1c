#pragma once

#include "platform/CString.h"

#include <cstdint>
#include <ostream>

// One model as an Ollama server lists it, and the marker files that remember
// which digest of a model the program downloaded last, so that the model
// list can flag the models that changed on the server since.
struct OllamaModelInfo
{
    CString name;        // exactly as the server gives it, e.g. "llama3.2:latest"
    CString digest;      // empty when the reply has none
    CString modified_at; // the server's text, empty when missing
    std::uint64_t size = 0;
    // 1 when the marker's digest and the server's are both known and differ
    // (ignoring case).
    int changed = 0;

    // Writes the model's marker (digest, modified_at and size, one a line)
    // into the Ollama models folder. Failures are ignored.
    void WriteMarkerFile() const;

    friend bool operator==(const OllamaModelInfo&, const OllamaModelInfo&) = default;
};

inline void PrintTo(const OllamaModelInfo& m, std::ostream* os)
{
    *os << "{" << m.name.ToStdString() << ", digest " << m.digest.ToStdString() << ", modified "
        << m.modified_at.ToStdString() << ", " << m.size << " bytes, changed " << m.changed << "}";
}

// $OLLAMA_MODELS, else ~/.ollama/models, with one trailing "/"; the folder is
// created. Empty (and nothing created) when neither can be found.
CString GetOllamaModelsFolder();

// The data folder's "Models/" from earlier versions; only read, never made.
CString GetLegacyModelsFolder();

// The model name with every character but letters, digits, "-", "." and "_"
// replaced by "_", plus ".model": "llama3.2:latest" -> "llama3.2_latest.model".
CString GetModelMarkerFileName(const CString& model);

// The marker's path in the Ollama models folder; empty when that folder is.
CString GetModelMarkerPath(const CString& model);

// The digest in the model's marker, read from the models folder or, when no
// marker opens there, from the legacy folder; empty when neither opens.
CString ReadModelMarkerDigest(const CString& model);

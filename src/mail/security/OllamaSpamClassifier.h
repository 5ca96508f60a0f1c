#pragma once

#include "platform/CString.h"

#include <ostream>
#include <vector>

struct ImapMailMessage;

// Asks the configured Ollama server whether one message is spam. The user's
// own decisions come first: a sender on the safe or the spam list gets a
// fixed verdict without any request.

struct OllamaSpamVerdict
{
    int isSpam = 0;     // 1 spam, 0 safe
    int confidence = 0; // 0 to 100
    CString reason;     // trimmed, may be empty

    friend bool operator==(const OllamaSpamVerdict&, const OllamaSpamVerdict&) = default;
};

inline void PrintTo(const OllamaSpamVerdict& v, std::ostream* os)
{
    *os << "{" << (v.isSpam ? "spam" : "safe") << ", " << v.confidence << ", \"" << v.reason.ToStdString() << "\"}";
}

// One request per message unless a sender list decides. On failure the
// verdict is (0, 0, "") and error holds one user-facing text.
bool ClassifySpamWithOllama(const CString& baseUrl, const CString& model, const ImapMailMessage& message,
                            const CString& body, const std::vector<CString>& spamSenders,
                            const std::vector<CString>& safeSenders, OllamaSpamVerdict& verdict, CString& error,
                            const CString& apiKey);

// The prompt the model is asked (bodies cut to 6000 UTF-16 units, never
// inside a surrogate pair; at most 25 senders of each list).
CString BuildSpamClassificationPrompt(const ImapMailMessage& message, const CString& body,
                                      const std::vector<CString>& spamSenders, const std::vector<CString>& safeSenders);

// A list entry as the prompt shows it: the address inside angle brackets when
// there is one, without blanks and quotes around it, lower-cased.
CString NormalizeSenderForPrompt(const CString& sender);

// The first 25 entries joined by ", ", or "(none)".
CString FormatSenderListForPrompt(const std::vector<CString>& senders);

// Reads the model's "LABEL|confidence|reason" answer (its first line only).
bool ParseSpamClassification(const CString& reply, OllamaSpamVerdict& verdict, CString& error);

// The confidence field as a percentage: the first number in it (a scale
// "0-100" copied from the question is passed over), fractions up to 1 taken
// as shares of 100, clamped to 0..100; 0 when there is no number.
int ParseSpamConfidence(const CString& field);

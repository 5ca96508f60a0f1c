#pragma once

#include "home/AssistantPrompt.h"
#include "platform/CString.h"

#include <vector>

// The side assistant's conversation as the HTML page its transcript shows:
// the newest message at the top, under the working block while a request is
// pending. Every message text is escaped, so a model's answer that holds
// markup shows as text.

// The message text for the page: the replacement character becomes a
// bullet, line ends become "<br>", and &, <, > and the double quote are
// escaped.
CString FormatTranscriptText(const CString& text);

// The whole page.
CString BuildTranscriptHtml(const std::vector<AssistantMessage>& history, bool busy);

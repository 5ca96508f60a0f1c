#pragma once

#include "core/ApplicationDefaults.h"
#include "platform/CString.h"

#include <array>

// The texts of the mail AI dialog: the seven actions it offers, the prompt it
// sends for one of them, and the page that shows the model's answer. The
// answer is outside data: every character of it reaches the page escaped,
// and only web and mail addresses become links.

constexpr int kMailAiActionCount = 7;
enum MailAiAction : int {
    kMailAiSummarize = 0,
    kMailAiAsk = 1,
    kMailAiDraftReply = 2,
    kMailAiExtractTasks = 3,
    kMailAiRewrite = 4,
    kMailAiSuggestCategory = 5,
    kMailAiAnalyzeSpam = 6,
};

using MailAiCategoryNames = std::array<CString, kMailCategoryCount>;

// The action list's item and the input label shown while it is selected;
// empty for a number outside 0..6.
CString MailAiActionName(int action);
CString MailAiInputLabel(int action);

// The six category names of the settings, index 0 to 5.
MailAiCategoryNames CurrentMailAiCategoryNames();

// The whole prompt for the action (a number outside 0..6 counts as 0) with
// the user's input (trimmed here) and the message's sender, subject and text.
CString BuildMailAiPrompt(int action, const CString& input, const CString& sender, const CString& subject,
                          const CString& mailText, const MailAiCategoryNames& categories);

// The answer as the dialog keeps it: lines trimmed, blank ones dropped, the
// rest separated by an empty line (CR LF CR LF); a replacement character
// becomes a bullet.
CString NormalizeMailAiText(const CString& text);

// The category the answer suggests, 0..5, or -1. The first line that begins
// with "CATEGORY:" decides (the name that comes first on it); without such a
// line, or when it names none, the first category in index order whose name
// occurs anywhere in the answer. Letter case never matters.
int FindSuggestedCategory(const CString& resultText, const MailAiCategoryNames& categories);

// Whether the answer, after leading blanks, begins with "SPAM: YES" in any
// letter case.
bool IsMailAiSpamVerdict(const CString& resultText);

// The text HTML-escaped, with web and mail addresses ("http://", "https://",
// "mailto:", "www.") and Markdown links to them turned into anchors; a
// "www." address is linked with "https://" in front. Anything else, a
// "javascript:" target included, stays text.
CString LinkifyMailAiText(const CString& text);

// One trimmed, non-empty line of the answer as a block of the page: a field
// row ("Label: value"), a heading ("#" lines and the first line), a bullet
// ("- ", "* " or "•") or a plain section.
CString FormatMailAiLine(const CString& line, bool first);

// The complete page for a text: the page's styles and one block per
// non-empty line.
CString BuildMailAiPage(const CString& text);

/*
 * Builds the conversation as one self-contained HTML page: the fixed head with its styles, the
 * working block if a request is pending, the messages from last to first, then the closing tags.
 * Message text passes through FormatTranscriptText before it joins the markup. The class names
 * written into the blocks must match those in the head's style rules, or a block loses its
 * colours.
 */
#include "home/AssistantTranscript.h"

namespace {

// The page's head, with the looks of the three kinds of message block and
// the pulsing dot of the working block.
const wchar_t* const kTranscriptHead =
    L"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;background:#fff;"
    L"color:#202020;font-family:'Segoe UI',sans-serif;font-size:10.5pt;line-height:1.45;}body{padding:10px;}"
    L".message{border:1px solid;border-radius:7px;margin:0 0 12px 0;padding:9px 11px;}.name{font-weight:700;"
    L"margin-bottom:5px;}.text{white-space:normal;word-wrap:break-word;}.user{background:#e8f2ff;"
    L"border-color:#7aa7d9;color:#173f68;}.tavmora{background:#eaf7ea;border-color:#78ae78;color:#234d23;}"
    L".working{background:#fff5d6;border-color:#d6a83d;color:#684b09;}.pulse{color:#d68b00;font-size:12pt;"
    L"margin-right:6px;animation:workingPulse 1s ease-in-out infinite;}@keyframes workingPulse{0%,100%"
    L"{opacity:.25}50%{opacity:1}}</style></head><body>";

const wchar_t* const kWorkingBlock =
    L"<div class=\"message working\"><div class=\"name\">Ollama</div><div class=\"text\"><span "
    L"class=\"pulse\">&#9679;</span> Working on your request...</div></div>";

} // namespace

CString FormatTranscriptText(const CString& text)
{
    QString out = text.q();
    out.replace(QChar(0xFFFD), QChar(0x2022));
    // The pair goes before the lone return: in the other order "a\r\nb" would hold two line feeds
    // and show two breaks.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Escaping comes before the break tags are put in; done after, it would turn those tags into
    // visible text.
    out = out.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return CString(out);
}

CString BuildTranscriptHtml(const std::vector<AssistantMessage>& history, bool busy)
{
    CString page(kTranscriptHead);
    if (busy)
        page += kWorkingBlock;
    for (auto message = history.rbegin(); message != history.rend(); ++message) {
        page += message->isUser ? L"<div class=\"message user\"><div class=\"name\">You</div>"
                                : L"<div class=\"message tavmora\"><div class=\"name\">Ollama</div>";
        page += L"<div class=\"text\">";
        page += FormatTranscriptText(message->text);
        page += L"</div></div>";
    }
    page += L"</body></html>";
    return page;
}

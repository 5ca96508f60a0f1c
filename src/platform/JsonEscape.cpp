#include "platform/JsonEscape.h"

QByteArray EscapeJsonStringUtf8(const CString& text, JsonBackspaceFormFeed backspaceFormFeed)
{
    static const char digits[] = "0123456789abcdef";
    const bool shortForms = backspaceFormFeed == JsonBackspaceFormFeed::ShortForms;
    const QByteArray utf8 = text.ToUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 16);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += shortForms ? "\\b" : "\\u0008";
            break;
        case '\f':
            out += shortForms ? "\\f" : "\\u000c";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += digits[byte >> 4];
                out += digits[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    return out;
}

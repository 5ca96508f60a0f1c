/*
 * Turns the model's JSON reply into an action string and a response text. It does not build a JSON
 * tree: ParseAssistantReplyJson asks for fields by name, and ReadReplyField searches the text for
 * the quoted key and decodes the value behind it. Several key names are tried per field, so a
 * reply that deviates somewhat from the schema can still be used. Nothing is kept between calls.
 */
#include "home/AssistantReply.h"

#include <initializer_list>

namespace {

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The code unit of "\uXXXX" at position (the backslash); -1 when there is
// no such escape.
int ReadUnicodeEscape(const QString& text, qsizetype position)
{
    // An escape takes six characters, and the length is checked first so that the reads below stay
    // inside the text.
    if (position + 6 > text.size() || text.at(position) != QLatin1Char('\\')
        || text.at(position + 1) != QLatin1Char('u'))
        return -1;
    int value = 0;
    for (qsizetype i = position + 2; i < position + 6; ++i) {
        const int digit = HexDigitValue(text.at(i));
        if (digit < 0)
            return -1;
        // Each digit shifts the earlier ones by four bits: 0041 runs through 0, 0, 4 and ends at
        // 65, the letter A.
        value = value * 16 + digit;
    }
    return value;
}

// The string value starting behind its opening quote; false without a
// closing quote.
bool ReadStringValue(const QString& text, qsizetype position, QString& value)
{
    QString out;
    while (position < text.size()) {
        const QChar c = text.at(position);
        if (c == QLatin1Char('"')) {
            // Assigned only once the closing quote is found, so a value cut off in the middle
            // leaves the caller's variable unchanged.
            value = out;
            return true;
        }
        if (c != QLatin1Char('\\') || position + 1 >= text.size()) {
            out += c;
            ++position;
            continue;
        }
        const QChar escaped = text.at(position + 1);
        if (escaped == QLatin1Char('u')) {
            const int unit = ReadUnicodeEscape(text, position);
            if (unit >= 0 && !QChar::isSurrogate(static_cast<char32_t>(unit))) {
                out += QChar(static_cast<char16_t>(unit));
                position += 6;
                continue;
            }
            if (unit >= 0 && QChar::isHighSurrogate(static_cast<char32_t>(unit))) {
                const int low = ReadUnicodeEscape(text, position + 6);
                if (low >= 0 && QChar::isLowSurrogate(static_cast<char32_t>(low))) {
                    out += QChar(static_cast<char16_t>(unit));
                    out += QChar(static_cast<char16_t>(low));
                    position += 12;
                    continue;
                }
            }
            // A broken escape (too few hex digits, half a surrogate pair)
            // stays as written.
            out += c;
            // Only the backslash is consumed; the u and what follows are then read as ordinary
            // characters.
            ++position;
            continue;
        }
        switch (escaped.unicode()) {
        case u'n':
            out += QLatin1Char('\n');
            break;
        case u'r':
            out += QLatin1Char('\r');
            break;
        case u't':
            out += QLatin1Char('\t');
            break;
        default:
            // \" \\ \/ and anything else: the character itself.
            out += escaped;
            break;
        }
        // Skipping both characters keeps an escaped quote from ending the string.
        position += 2;
    }
    return false;
}

CString FirstNonEmptyField(const CString& text, std::initializer_list<const wchar_t*> keys)
{
    CString value(L"");
    for (const wchar_t* key : keys) {
        // The result can be ignored because a failed read leaves value as it was, which is still
        // empty at this point.
        ReadReplyField(text, CString(key), value);
        if (!value.IsEmpty())
            break;
    }
    return value;
}

} // namespace

bool ReadReplyField(const CString& text, const CString& key, CString& value)
{
    const QString& t = text.q();
    // The quotes are part of the search, so "action" does not match inside a longer key such as
    // "reaction".
    const QString quotedKey = QLatin1Char('"') + key.q() + QLatin1Char('"');
    const qsizetype found = t.indexOf(quotedKey);
    if (found < 0)
        return false;
    const qsizetype colon = t.indexOf(QLatin1Char(':'), found + quotedKey.size());
    if (colon < 0)
        return false;
    qsizetype position = colon + 1;
    while (position < t.size() && t.at(position).isSpace())
        ++position;
    if (position >= t.size())
        return false;

    const QChar first = t.at(position);
    if (first == QLatin1Char('"')) {
        QString string;
        if (!ReadStringValue(t, position + 1, string))
            return false;
        value = CString(string);
        return true;
    }
    // Nested objects and arrays are not read as text; the field counts as not found.
    if (first == QLatin1Char('{') || first == QLatin1Char('['))
        return false;

    // A bare value ends at a comma, closing brace or line end, so "days": 7} yields "7".
    qsizetype end = position;
    while (end < t.size() && t.at(end) != QLatin1Char(',') && t.at(end) != QLatin1Char('}')
           && t.at(end) != QLatin1Char('\r') && t.at(end) != QLatin1Char('\n'))
        ++end;
    CString bare(t.mid(position, end - position));
    bare.Trim(CString(L" \t\r\n"));
    // null counts as present but empty, which lets FirstNonEmptyField go on to its next key.
    if (bare.CompareNoCase(CString(L"null")) == 0)
        bare = CString(L"");
    value = bare;
    return true;
}

bool ParseAssistantReplyJson(const CString& reply, CString& action, CString& response)
{
    CString text = reply;
    text.Trim();
    // Anything that does not start as an object is refused before action and response are touched.
    if (text.IsEmpty() || text[0] != QLatin1Char('{'))
        return false;

    response = FirstNonEmptyField(text, {L"response", L"reply", L"answer"});
    CString name = FirstNonEmptyField(text, {L"name", L"action"});
    name.Trim();
    action = CString(L"");
    // NONE or a missing name leaves the action empty, yet the reply still counts as parsed.
    if (!name.IsEmpty() && name.CompareNoCase(CString(L"NONE")) != 0) {
        CString argument = FirstNonEmptyField(text, {L"argument", L"query", L"range", L"days"});
        argument.Trim();
        // Only the name is put in upper case; the argument keeps its spelling. "show_tasks" with
        // argument "all" becomes "SHOW_TASKS|all".
        action = name.MakeUpper();
        if (!argument.IsEmpty())
            action += CString(L"|") + argument;
    }
    return true;
}

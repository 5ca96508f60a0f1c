#include "core/OllamaJson.h"

#include "platform/AsciiDigits.h"
#include "platform/JsonEscape.h"

#include <QtCore/QString>

#include <limits>

namespace {

// The quotes are part of the search key, so a search for size does not stop inside "total_size".
QByteArray QuotedName(const char* name)
{
    return '"' + QByteArray(name) + '"';
}

// The position just after the colon that follows the first quoted name, or -1.
qsizetype ValueStart(const QByteArray& reply, const char* name)
{
    const QByteArray key = QuotedName(name);
    const qsizetype at = reply.indexOf(key);
    if (at < 0)
        return -1;
    const qsizetype colon = reply.indexOf(':', at + key.size());
    return colon < 0 ? -1 : colon + 1;
}

// The four hexadecimal digits at pos as a UTF-16 unit, or -1.
int ReadHexUnit(const QByteArray& text, qsizetype pos)
{
    // Checked before any at() call, because an escape may be cut off by the end of the reply.
    if (pos + 4 > text.size())
        return -1;
    int unit = 0;
    for (qsizetype i = pos; i < pos + 4; ++i) {
        const int digit = HexDigitValue(text.at(i));
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

void AppendCodePoint(QByteArray& out, char32_t codePoint)
{
    out += QString::fromUcs4(&codePoint, 1).toUtf8();
}

bool IsHighSurrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Decodes the "\u" escape whose "u" stands at pos. Returns the position of
// the escape's last character, or -1 when the escape is not well formed.
qsizetype DecodeUnicodeEscape(const QByteArray& text, qsizetype pos, QByteArray& out)
{
    const int unit = ReadHexUnit(text, pos + 1);
    if (unit < 0)
        return -1;
    qsizetype last = pos + 4;
    if (IsHighSurrogate(unit)) {
        const bool pairFollows = last + 2 < text.size() && text.at(last + 1) == '\\' && text.at(last + 2) == 'u';
        const int low = pairFollows ? ReadHexUnit(text, last + 3) : -1;
        if (IsLowSurrogate(low)) {
            AppendCodePoint(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10)
                                     + (static_cast<char32_t>(low) - 0xDC00));
            return last + 6;
        }
        // Only the high half is consumed here, so whatever follows it, even another escape, is
        // decoded by the caller in its own right.
        AppendCodePoint(out, 0xFFFD);
        return last;
    }
    AppendCodePoint(out, IsLowSurrogate(unit) ? 0xFFFD : static_cast<char32_t>(unit));
    return last;
}

} // namespace

QByteArray JsonEscapeUtf8(const CString& text)
{
    return EscapeJsonStringUtf8(text, JsonBackspaceFormFeed::Unicode);
}

bool ReadJsonStringField(const QByteArray& reply, const char* name, CString& value)
{
    const qsizetype start = ValueStart(reply, name);
    if (start < 0)
        return false;
    const qsizetype open = reply.indexOf('"', start);
    if (open < 0)
        return false;
    // Collects raw UTF-8 bytes and converts once at the closing quote; converting byte by byte
    // would break multi-byte characters.
    QByteArray out;
    for (qsizetype i = open + 1; i < reply.size(); ++i) {
        const char c = reply.at(i);
        if (c == '"') {
            value = CString::FromUtf8(out);
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= reply.size())
            return false;
        const char escaped = reply.at(++i);
        switch (escaped) {
        case '"':
            out += '"';
            break;
        case '/':
            out += '/';
            break;
        case '\\':
            out += '\\';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            const qsizetype last = DecodeUnicodeEscape(reply, i, out);
            if (last < 0) {
                out += "\\u";
            } else {
                i = last;
            }
            break;
        }
        default:
            out += '\\';
            out += escaped;
        }
    }
    return false;
}

bool ReadJsonUnsignedField(const QByteArray& reply, const char* name, std::uint64_t& value)
{
    qsizetype i = ValueStart(reply, name);
    if (i < 0)
        return false;
    while (i < reply.size()
           && (reply.at(i) == ' ' || reply.at(i) == '\t' || reply.at(i) == '\r' || reply.at(i) == '\n'))
        ++i;
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    bool any = false;
    for (; i < reply.size() && reply.at(i) >= '0' && reply.at(i) <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(reply.at(i) - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a 5 gives exactly the maximum, while a 6 exceeds the
        // limit and saturates; further digits keep it there.
        number = number > (maximum - digit) / 10 ? maximum : number * 10 + digit;
        any = true;
    }
    if (!any)
        return false;
    value = number;
    return true;
}

void COllamaLineBuffer::Append(const char* data, std::size_t size)
{
    // Drop the lines already handed out before the buffer grows again, so a
    // long stream never keeps its history.
    if (m_start > 0) {
        m_pending.remove(0, m_start);
        m_start = 0;
    }
    m_pending.append(data, static_cast<qsizetype>(size));
}

// Advances m_start instead of erasing, so taking many lines from one piece moves no bytes. After
// "a\nb", the first call yields "a" and leaves m_start at 2; the next Append removes those two
// bytes and continues behind "b".
bool COllamaLineBuffer::TakeLine(QByteArray& line)
{
    const qsizetype end = m_pending.indexOf('\n', m_start);
    if (end < 0)
        return false;
    line = m_pending.mid(m_start, end - m_start);
    m_start = end + 1;
    return true;
}

#include "platform/mime/MimeCodecs.h"

#include "platform/AsciiDigits.h"

#include <QtCore/QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

QByteArray TrimBytes(const QByteArray& b)
{
    return b.trimmed();
}

// Splits at a separator outside double quotes (a backslash escapes the next
// character inside them).
std::vector<QByteArray> SplitOutsideQuotes(const QByteArray& text, char separator)
{
    std::vector<QByteArray> items;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            items.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    items.push_back(current);
    return items;
}

QByteArray UnquoteString(const QByteArray& value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return value;
    QByteArray out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        char c = value.at(i);
        if (c == '\\' && i + 2 < value.size())
            c = value.at(++i);
        out += c;
    }
    return out;
}

QByteArray PercentDecode(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '%' && i + 2 < text.size() + 0 && HexDigitValue(text.at(i + 1)) >= 0
            && HexDigitValue(text.at(i + 2)) >= 0) {
            out += static_cast<char>(HexDigitValue(text.at(i + 1)) * 16 + HexDigitValue(text.at(i + 2)));
            i += 2;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

bool IsAscii(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Raw header text that is not encoded words: 8-bit bytes are mostly UTF-8
// today, and older mailers wrote their local code page.
CString DecodeUnencodedHeaderBytes(const QByteArray& bytes)
{
    if (IsAscii(bytes))
        return CString(QString::fromLatin1(bytes));
    CString text;
    if (MimeDecodeUtf8Strict(bytes, text))
        return text;
    return MimeDecodeWindows1252(bytes);
}

// The next position of a needle from a position on. Asked with positions
// that only grow, it remembers its last answer while that still lies ahead,
// so a whole text is searched once however often it is asked.
class CForwardSearch
{
public:
    CForwardSearch(const QByteArray& text, QByteArrayView needle) : m_text(text), m_needle(needle) {}

    qsizetype From(qsizetype from)
    {
        if (m_valid && from >= m_from && (m_found < 0 || m_found >= from))
            return m_found;
        m_valid = true;
        m_from = from;
        m_found = m_text.indexOf(m_needle, from);
        return m_found;
    }

private:
    const QByteArray& m_text;
    QByteArrayView m_needle;
    bool m_valid = false;
    qsizetype m_from = 0;
    qsizetype m_found = -1;
};

// Finds the encoded words of one header ("=?charset?Q|B?text?=") in a single
// pass: a header full of word starts that never close costs no more than
// one that holds none.
class CEncodedWordReader
{
public:
    explicit CEncodedWordReader(const QByteArray& raw)
        : m_raw(raw), m_question(raw, "?"), m_close(raw, "?="), m_blank(raw, " "), m_tab(raw, "\t")
    {}

    // One encoded word starting at position i (asked with growing i); on
    // success the decoded bytes, the charset and the position after it.
    bool Read(qsizetype i, QByteArray& bytes, QByteArray& charset, qsizetype& end)
    {
        if (i + 1 >= m_raw.size() || m_raw.at(i) != '=' || m_raw.at(i + 1) != '?')
            return false;
        const qsizetype q1 = m_question.From(i + 2);
        if (q1 < 0 || q1 + 2 >= m_raw.size() || m_raw.at(q1 + 2) != '?')
            return false;
        const qsizetype q2 = q1 + 2;
        const qsizetype close = m_close.From(q2 + 1);
        if (close < 0)
            return false;
        // A word holds no blank.
        const qsizetype blank = m_blank.From(q2 + 1);
        const qsizetype tab = m_tab.From(q2 + 1);
        if ((blank >= 0 && blank < close) || (tab >= 0 && tab < close))
            return false;
        charset = m_raw.mid(i + 2, q1 - i - 2);
        const qsizetype star = charset.indexOf('*'); // RFC 2231 language suffix
        if (star >= 0)
            charset.truncate(star);
        const char encoding = static_cast<char>(m_raw.at(q1 + 1) | 0x20);
        const QByteArray text = m_raw.mid(q2 + 1, close - q2 - 1);
        if (encoding == 'b') {
            if (!MimeDecodeBase64(text, bytes) && !text.isEmpty())
                return false;
        } else if (encoding == 'q') {
            QByteArray underscoresAsBlanks = text;
            underscoresAsBlanks.replace('_', ' ');
            bytes = MimeDecodeQuotedPrintable(underscoresAsBlanks);
        } else {
            return false;
        }
        end = close + 2;
        return true;
    }

private:
    const QByteArray& m_raw;
    CForwardSearch m_question;
    CForwardSearch m_close;
    CForwardSearch m_blank;
    CForwardSearch m_tab;
};

bool NeedsEncoding(const CString& text)
{
    for (QChar c : text.q()) {
        if (c.unicode() >= 0x7F || c.unicode() < 0x20)
            return true;
    }
    return text.Find(CString(L"=?")) >= 0;
}

QString WithoutControls(const CString& text)
{
    QString s = text.q();
    for (auto& c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            c = QLatin1Char(' ');
    }
    return s;
}

// Encoded words of at most 75 characters, split on character boundaries
// (never inside a surrogate pair), separated by a folding blank.
QByteArray EncodeWords(const QString& text)
{
    QByteArray out;
    QByteArray chunk;
    auto flush = [&]() {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype n = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            n = 2;
        const QByteArray piece = text.mid(i, n).toUtf8();
        // 45 bytes give 60 Base64 characters, 72 with the word's frame.
        if (chunk.size() + piece.size() > 45)
            flush();
        chunk += piece;
        i += n - 1;
    }
    flush();
    return out;
}

} // namespace

namespace {

// Base64 digit values; the other bytes are kBase64Blank (skipped), kBase64Pad
// or kBase64Invalid.
constexpr signed char kBase64Blank = -2;
constexpr signed char kBase64Pad = -3;
constexpr signed char kBase64Invalid = -1;

struct Base64Table
{
    signed char value[256];
    constexpr Base64Table() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = kBase64Invalid;
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(digits[i])] = static_cast<signed char>(i);
        for (const char c : {' ', '\t', '\r', '\n'})
            value[static_cast<unsigned char>(c)] = kBase64Blank;
        value[static_cast<unsigned char>('=')] = kBase64Pad;
    }
};

constexpr Base64Table kBase64;

} // namespace

namespace {

// The one Base64 reader. Strictly, only blanks may stand between the
// digits and nothing after the padding; leniently (a body, RFC 2045 6.8),
// every byte outside the alphabet is skipped and the padding ends the data,
// whatever follows it (a signature line, a second part glued on).
bool DecodeBase64(QByteArrayView text, QByteArray& out, bool lenient)
{
    // Four digits make three bytes; written straight into a buffer sized
    // for the whole text.
    out.resize(text.size() / 4 * 3 + 3);
    char* write = out.data();
    const auto* read = reinterpret_cast<const unsigned char*>(text.constData());
    const unsigned char* const end = read + text.size();
    std::uint32_t group = 0;
    int digits = 0;
    int padding = 0;
    for (; read < end; ++read) {
        // Most of a body is whole groups of four digits between line
        // breaks: those are read a group at a time.
        if (digits == 0 && padding == 0) {
            while (end - read >= 4) {
                const signed char a = kBase64.value[read[0]];
                const signed char b = kBase64.value[read[1]];
                const signed char c = kBase64.value[read[2]];
                const signed char d = kBase64.value[read[3]];
                if ((a | b | c | d) < 0)
                    break;
                const std::uint32_t whole = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12
                                            | static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
                write[0] = static_cast<char>(whole >> 16);
                write[1] = static_cast<char>(whole >> 8);
                write[2] = static_cast<char>(whole);
                write += 3;
                read += 4;
            }
            if (read == end)
                break;
        }
        const signed char v = kBase64.value[*read];
        if (v >= 0) {
            if (padding > 0)
                break;
            group = (group << 6) | static_cast<std::uint32_t>(v);
            if (++digits == 4) {
                write[0] = static_cast<char>(group >> 16);
                write[1] = static_cast<char>(group >> 8);
                write[2] = static_cast<char>(group);
                write += 3;
                group = 0;
                digits = 0;
            }
        } else if (v == kBase64Pad) {
            // Leniently, "=" where no padding can stand is skipped.
            if (lenient && digits >= 2)
                break;
            if (!lenient)
                ++padding;
        } else if (v != kBase64Blank && !lenient) {
            break;
        }
    }
    // Strictly: a digit after the padding, a byte that is no digit, more
    // than two padding characters, or a single digit at the end.
    if (!lenient && (read != end || padding > 2 || digits == 1)) {
        out.clear();
        return false;
    }
    // A last group without its padding still gives its bytes; a single
    // digit gives none.
    if (digits == 2) {
        *write++ = static_cast<char>(group >> 4);
    } else if (digits == 3) {
        *write++ = static_cast<char>(group >> 10);
        *write++ = static_cast<char>(group >> 2);
    }
    out.resize(write - out.constData());
    return !out.isEmpty();
}

} // namespace

bool MimeDecodeBase64(const QByteArray& text, QByteArray& out)
{
    return DecodeBase64(text, out, false);
}

bool MimeDecodeBase64Body(QByteArrayView text, QByteArray& out)
{
    return DecodeBase64(text, out, true);
}

QByteArray MimeDecodeUuencode(QByteArrayView text)
{
    QByteArray out;
    qsizetype lineStart = 0;
    bool inData = false;
    while (lineStart < text.size()) {
        qsizetype lineEnd = text.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        QByteArrayView line(text.constData() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!inData) {
            inData = line.startsWith("begin ");
            continue;
        }
        if (line.isEmpty())
            continue;
        if (line == "end")
            break;
        // The first character counts the bytes of the line; then every four
        // characters carry three bytes, six bits each above the blank
        // (where "`" stands for zero).
        const auto sixBits = [](char c) { return static_cast<std::uint32_t>((c - ' ') & 0x3F); };
        const int count = static_cast<int>(sixBits(line.at(0)));
        if (count == 0)
            break;
        int written = 0;
        for (qsizetype i = 1; i < line.size() && written < count; i += 4) {
            std::uint32_t group = 0;
            for (qsizetype k = 0; k < 4; ++k)
                group = (group << 6) | (i + k < line.size() ? sixBits(line.at(i + k)) : 0u);
            for (int shift = 16; shift >= 0 && written < count; shift -= 8, ++written)
                out += static_cast<char>((group >> shift) & 0xFF);
        }
    }
    return out;
}

QByteArray MimeEncodeBase64Lines(const QByteArray& data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        out += encoded.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

qsizetype IndexOfAsciiNoCase(QByteArrayView text, QByteArrayView needle)
{
    if (needle.isEmpty())
        return 0;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                   [&](char a, char b) { return lower(a) == lower(b); });
    return found == text.end() ? -1 : found - text.begin();
}

QByteArray MimeDecodeQuotedPrintable(QByteArrayView text)
{
    // The output is never longer than the text: written straight into a
    // buffer of that size, the runs between two "=" copied whole.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* write = out.data();
    const char* read = text.data();
    const char* const end = read + text.size();
    while (read < end) {
        const char* const equals = static_cast<const char*>(std::memchr(read, '=', static_cast<size_t>(end - read)));
        const char* const runEnd = equals ? equals : end;
        std::memcpy(write, read, static_cast<size_t>(runEnd - read));
        write += runEnd - read;
        if (!equals)
            break;
        const qsizetype left = end - equals; // the "=" included
        if (left > 2 && equals[1] == '\r' && equals[2] == '\n') {
            read = equals + 3;
        } else if (left > 1 && equals[1] == '\n') {
            read = equals + 2;
        } else if (left > 2 && HexDigitValue(equals[1]) >= 0 && HexDigitValue(equals[2]) >= 0) {
            *write++ = static_cast<char>(HexDigitValue(equals[1]) * 16 + HexDigitValue(equals[2]));
            read = equals + 3;
        } else {
            *write++ = '=';
            read = equals + 1;
        }
    }
    out.truncate(write - out.constData());
    return out;
}

QByteArray MimeEncodeQuotedPrintable(const QByteArray& data)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    QByteArray line;
    auto endLine = [&](bool soft) {
        if (soft)
            line += '=';
        out += line;
        out += "\r\n";
        line.clear();
    };
    for (qsizetype i = 0; i < data.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(data.at(i));
        if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n')
            continue;
        if (c == '\n') {
            // A blank before a line break would be lost in transit.
            if (!line.isEmpty() && (line.endsWith(' ') || line.endsWith('\t'))) {
                const char last = line.back();
                line.chop(1);
                line += '=';
                line += hex[static_cast<unsigned char>(last) >> 4];
                line += hex[static_cast<unsigned char>(last) & 15];
            }
            endLine(false);
            continue;
        }
        QByteArray piece;
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
            piece = QByteArray(1, static_cast<char>(c));
        } else {
            piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
        }
        // A line starting with a dot or "From " confuses some relays.
        if (line.isEmpty() && c == '.')
            piece = "=2E";
        if (line.size() + piece.size() > 75)
            endLine(true);
        line += piece;
    }
    if (!line.isEmpty())
        endLine(false);
    return out;
}

CString MimeDecodeWindows1252(const QByteArray& bytes)
{
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    out.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes.at(i));
        out[i] = (b >= 0x80 && b < 0xA0) ? QChar(high[b - 0x80]) : QChar(b);
    }
    return CString(out);
}

bool MimeDecodeUtf8Strict(const QByteArray& bytes, CString& out)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    out = CString(std::move(text));
    return true;
}

namespace {

CString NormalCharsetName(const CString& charsetName)
{
    static const CString kAroundName(L" \t\r\n\"'");
    CString name = charsetName;
    name.Trim(kAroundName);
    name.MakeLower();
    return name;
}

bool IsUtf8CharsetName(const CString& name)
{
    return name.IsEmpty() || name == L"utf-8" || name == L"utf8" || name == L"us-ascii" || name == L"ascii";
}

} // namespace

bool MimeCharsetIsUtf8(const CString& charsetName)
{
    return IsUtf8CharsetName(NormalCharsetName(charsetName));
}

CString MimeDecodeCharset(const QByteArray& bytes, const CString& charsetName)
{
    if (bytes.isEmpty())
        return CString(L"");
    const CString name = NormalCharsetName(charsetName);
    if (IsUtf8CharsetName(name)) {
        CString text;
        if (MimeDecodeUtf8Strict(bytes, text))
            return text;
        return MimeDecodeWindows1252(bytes);
    }
    // ISO-8859-1 labels are read as Windows-1252, as every browser does: the
    // C1 range of such mail holds Windows punctuation in practice.
    if (name == L"windows-1252" || name == L"cp1252" || name == L"iso-8859-1" || name == L"latin1" || name == L"latin-1"
        || name == L"iso8859-1" || name == L"x-cp1252")
        return MimeDecodeWindows1252(bytes);
    QStringDecoder decoder(name.ToUtf8().constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return MimeDecodeWindows1252(bytes);
    return CString(decoder.decode(bytes));
}

CString MimeDecodeHeaderText(const QByteArray& raw)
{
    QString out;
    QByteArray plain;        // undecoded text waiting to be appended
    QByteArray pendingBytes; // bytes of adjacent encoded words in one charset
    QByteArray pendingCharset;
    auto flushWords = [&]() {
        if (!pendingBytes.isEmpty() || !pendingCharset.isEmpty())
            out += MimeDecodeCharset(pendingBytes, CString(QString::fromLatin1(pendingCharset))).q();
        pendingBytes.clear();
        pendingCharset.clear();
    };
    bool lastWasWord = false;
    CEncodedWordReader words(raw);
    for (qsizetype i = 0; i < raw.size();) {
        QByteArray bytes;
        QByteArray charset;
        qsizetype end = 0;
        if (raw.at(i) == '=' && words.Read(i, bytes, charset, end)) {
            const QByteArray wordCharset = charset.isEmpty() ? QByteArray("utf-8") : charset.toLower();
            // Blanks between two encoded words are not part of the text, and
            // words of one charset are joined before decoding, so a multibyte
            // character split across two words survives.
            if (lastWasWord && TrimBytes(plain).isEmpty()) {
                if (wordCharset != pendingCharset)
                    flushWords();
            } else {
                flushWords();
                out += DecodeUnencodedHeaderBytes(plain).q();
            }
            plain.clear();
            pendingCharset = wordCharset;
            pendingBytes += bytes;
            lastWasWord = true;
            i = end;
            continue;
        }
        if (lastWasWord && !IsBlank(raw.at(i))) {
            flushWords();
            lastWasWord = false;
        }
        plain += raw.at(i);
        ++i;
    }
    flushWords();
    out += DecodeUnencodedHeaderBytes(plain).q();
    return CString(out);
}

namespace {

// Decodes one display name of an address list. Only a name with encoded
// words changes form: it is unquoted, decoded and quoted again where its
// decoded text needs it; any other name is decoded as before.
CString DecodeDisplayName(const QByteArray& phrase)
{
    if (!phrase.contains("=?"))
        return MimeDecodeHeaderText(phrase);
    const QByteArray core = TrimBytes(phrase);
    const bool quoted = core.size() >= 2 && core.startsWith('"') && core.endsWith('"');
    const CString decoded = MimeDecodeHeaderText(quoted ? UnquoteString(core) : core);
    const qsizetype lead = phrase.indexOf(core);
    const QString before = QString::fromLatin1(phrase.left(lead));
    const QString after = QString::fromLatin1(phrase.mid(lead + core.size()));
    return CString(before + MimeQuoteDisplayName(decoded).q() + after);
}

// One entry of an address list: a group's name ("Team:") and the text from
// the angle bracket on are decoded as they stand, the display name between
// them by DecodeDisplayName.
CString DecodeAddressEntry(const QByteArray& entry)
{
    qsizetype nameStart = 0;
    qsizetype angle = -1;
    bool quoted = false;
    int comment = 0;
    for (qsizetype i = 0; i < entry.size() && angle < 0; ++i) {
        const char c = entry.at(i);
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"' && comment == 0) {
            quoted = true;
        } else if (c == '(') {
            ++comment;
        } else if (c == ')' && comment > 0) {
            --comment;
        } else if (c == ':' && comment == 0) {
            nameStart = i + 1;
        } else if (c == '<' && comment == 0) {
            angle = i;
        }
    }
    if (angle < 0 || quoted)
        return MimeDecodeHeaderText(entry);
    QString out = MimeDecodeHeaderText(entry.left(nameStart)).q();
    out += DecodeDisplayName(entry.mid(nameStart, angle - nameStart)).q();
    out += MimeDecodeHeaderText(entry.mid(angle)).q();
    return CString(out);
}

} // namespace

CString MimeDecodeAddressListHeader(const QByteArray& raw)
{
    // The separators are kept where they stand; the entries between them
    // are decoded one by one. Separators inside a quoted string, a comment
    // or angle brackets do not split.
    QString out;
    QByteArray current;
    bool quoted = false;
    int angle = 0;
    int comment = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < raw.size())
                current += raw.at(++i);
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"' && comment == 0)
            quoted = true;
        else if (c == '(' && angle == 0)
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (c == '<' && comment == 0)
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if ((c == ',' || c == ';') && angle == 0 && comment == 0) {
            out += DecodeAddressEntry(current).q();
            out += QLatin1Char(c);
            current.clear();
            continue;
        }
        current += c;
    }
    if (quoted || angle > 0 || comment > 0) {
        // An unbalanced quote or bracket: the list is decoded as one text,
        // as it always was.
        return MimeDecodeHeaderText(raw);
    }
    out += DecodeAddressEntry(current).q();
    return CString(out);
}

CString MimeQuoteDisplayName(const CString& name)
{
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    const QString& text = name.q();
    bool special = false;
    for (const QChar c : text)
        special = special || specials.contains(c);
    if (!special)
        return name;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return CString(quoted);
}

CString MimeUnquoteDisplayName(const CString& text)
{
    const QString trimmed = text.q().trimmed();
    if (trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('"')) && trimmed.endsWith(QLatin1Char('"'))) {
        QString out;
        for (qsizetype i = 1; i + 1 < trimmed.size(); ++i) {
            QChar c = trimmed.at(i);
            if (c == QLatin1Char('\\') && i + 2 < trimmed.size())
                c = trimmed.at(++i);
            out += c;
        }
        return CString(out.trimmed());
    }
    CString name(trimmed);
    name.Trim(CString(L" \t\r\n\"'"));
    return name;
}

QByteArray MimeEncodeHeaderText(const CString& text)
{
    const QString clean = WithoutControls(text);
    if (!NeedsEncoding(CString(clean)))
        return clean.toLatin1();
    return EncodeWords(clean);
}

QByteArray MimeEncodePhrase(const CString& name)
{
    const QString clean = WithoutControls(name).trimmed();
    if (clean.isEmpty())
        return QByteArray();
    if (NeedsEncoding(CString(clean)))
        return EncodeWords(clean);
    QByteArray quoted = "\"";
    for (QChar c : clean) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += '\\';
        quoted += static_cast<char>(c.unicode());
    }
    quoted += '"';
    return quoted;
}

QByteArray MimeEncodeMailbox(const CString& name, const CString& address)
{
    QByteArray addr = WithoutControls(address).trimmed().toUtf8();
    addr.replace(' ', "");
    const QByteArray phrase = MimeEncodePhrase(name);
    if (phrase.isEmpty())
        return addr;
    return phrase + " <" + addr + ">";
}

QByteArray MimeHeaderMainValue(const QByteArray& headerValue)
{
    const qsizetype semicolon = headerValue.indexOf(';');
    return TrimBytes(semicolon < 0 ? headerValue : headerValue.left(semicolon));
}

std::map<QByteArray, CString> MimeParseParameters(const QByteArray& headerValue)
{
    // RFC 2231: "name*" carries charset'language'percent-encoded text, and
    // "name*0", "name*1"… (each with an optional trailing star) are the
    // pieces of one long value. The extended form wins over continuations,
    // continuations over the plain "name"; a name given twice keeps its
    // first value.
    struct Segment
    {
        bool extended = false;
        QByteArray value; // still quoted when extended
    };
    struct Parameter
    {
        bool hasPlain = false;
        QByteArray plain;
        bool hasExtended = false;
        QByteArray extended;
        std::map<int, Segment> continuations;
    };
    std::map<QByteArray, Parameter> parameters;
    std::vector<QByteArray> items = SplitOutsideQuotes(headerValue, ';');
    for (size_t n = 1; n < items.size(); ++n) {
        const QByteArray item = TrimBytes(items[n]);
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray name = TrimBytes(item.left(eq)).toLower();
        const QByteArray value = TrimBytes(item.mid(eq + 1));
        bool extended = false;
        if (name.endsWith('*')) {
            extended = true;
            name.chop(1);
        }
        const qsizetype star = name.lastIndexOf('*');
        if (star > 0) {
            const QByteArray digits = name.mid(star + 1);
            bool ok = !digits.isEmpty();
            for (char c : digits)
                ok = ok && c >= '0' && c <= '9';
            const int index = ok ? digits.toInt(&ok) : 0;
            if (ok) {
                Parameter& parameter = parameters[name.left(star)];
                if (parameter.continuations.find(index) == parameter.continuations.end())
                    parameter.continuations[index] = Segment{extended, value};
                continue;
            }
        }
        if (name.isEmpty())
            continue;
        Parameter& parameter = parameters[name];
        if (extended && !parameter.hasExtended) {
            parameter.hasExtended = true;
            parameter.extended = value;
        } else if (!extended && !parameter.hasPlain) {
            parameter.hasPlain = true;
            parameter.plain = UnquoteString(value);
        }
    }

    // Splits charset'language'text off the first extended piece.
    const auto takeCharset = [](QByteArray& value, QByteArray& charset) {
        const qsizetype a = value.indexOf('\'');
        const qsizetype b = a < 0 ? -1 : value.indexOf('\'', a + 1);
        if (b > a) {
            charset = value.left(a);
            value = value.mid(b + 1);
        }
    };
    std::map<QByteArray, CString> result;
    for (const auto& [name, parameter] : parameters) {
        QByteArray charset;
        if (parameter.hasExtended) {
            QByteArray value = UnquoteString(parameter.extended);
            takeCharset(value, charset);
            result[name] = MimeDecodeCharset(PercentDecode(value), CString(QString::fromLatin1(charset)));
        } else if (!parameter.continuations.empty()) {
            QByteArray bytes;
            bool anyExtended = false;
            bool first = true;
            for (const auto& [index, segment] : parameter.continuations) {
                QByteArray value = UnquoteString(segment.value);
                if (segment.extended) {
                    if (first)
                        takeCharset(value, charset);
                    anyExtended = true;
                    bytes += PercentDecode(value);
                } else {
                    bytes += value;
                }
                first = false;
            }
            if (anyExtended)
                result[name] = MimeDecodeCharset(bytes, CString(QString::fromLatin1(charset)));
            else
                result[name] = MimeDecodeHeaderText(bytes);
        } else {
            result[name] = MimeDecodeHeaderText(parameter.plain);
        }
    }
    return result;
}

QByteArray MimeFormatParameter(const QByteArray& name, const CString& value)
{
    const QString clean = WithoutControls(value);
    bool plain = true;
    for (QChar c : clean) {
        if (c.unicode() >= 0x7F)
            plain = false;
    }
    if (plain) {
        QByteArray quoted;
        for (QChar c : clean) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                quoted += '\\';
            quoted += static_cast<char>(c.unicode());
        }
        return name + "=\"" + quoted + "\"";
    }
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (char ch : clean.toUtf8()) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return name + "*=utf-8''" + encoded;
}

/*
 * Implements a mutable text class on top of one QString, with searching, trimming, token splitting
 * and printf-style formatting. Positions and lengths count UTF-16 units, and out-of-range
 * positions are checked here before they reach Qt, which gives some of them another meaning. The
 * trimming and reversing methods change the text in place and return it, so calls can be chained.
 * Formatting runs through FormatList, which parses each conversion into a FieldSpec, takes typed
 * arguments in order, and leaves numbers to FormatNumber and text to Pad.
 */
#include "platform/CString.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

// An empty literal makes an empty text without allocating (the conversion
// from wide text would reserve room for several characters).
CString::CString(const wchar_t* s)
    : m_s(!s            ? QString()
          : *s == L'\0' ? QString::fromLatin1(QByteArrayView("", 0))
                        : QString::fromWCharArray(s))
{}

// Walks both texts in step, so an ordinary comparison builds no temporary QString. A null pointer
// equals an empty text.
bool CString::EqualsWide(const wchar_t* s) const
{
    if (!s)
        return m_s.isEmpty();
    const QChar* text = m_s.constData();
    const qsizetype length = m_s.size();
    const wchar_t* const whole = s;
    qsizetype i = 0;
    for (; *s != L'\0'; ++s) {
        const char32_t c = static_cast<char32_t>(*s);
        // A 16-bit wchar_t already holds UTF-16 units, so they compare one to one; a wider one
        // holds whole code points and needs the steps below.
        if constexpr (sizeof(wchar_t) == 2) {
            if (i >= length || text[i].unicode() != c)
                return false;
            ++i;
            continue;
        }
        // A value that is no character is compared as the conversion makes it.
        if (c > 0x10FFFF || QChar::isSurrogate(c))
            return m_s == QString::fromWCharArray(whole);
        // A code point above 0xFFFF fills two units in the text: U+1F600 must match D83D and then
        // DE00, so i moves by 2.
        if (QChar::requiresSurrogates(c)) {
            if (i + 1 >= length || text[i].unicode() != QChar::highSurrogate(c)
                || text[i + 1].unicode() != QChar::lowSurrogate(c))
                return false;
            i += 2;
        } else {
            if (i >= length || text[i].unicode() != c)
                return false;
            ++i;
        }
    }
    // The wide text has ended, so the two are equal only if this text has ended too: "abc" against
    // L"ab" stops with i at 2 and length 3.
    return i == length;
}

CString::CString(const char16_t* s) : m_s(s ? QString::fromUtf16(s) : QString()) {}

// The bytes are taken as UTF-8, as in the std::string and string_view constructors.
CString::CString(const char* s) : m_s(s ? QString::fromUtf8(s) : QString()) {}

CString::CString(const std::string& s) : m_s(QString::fromStdString(s)) {}

// The size is passed along because a string_view need not end in a zero.
CString::CString(std::string_view s) : m_s(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))) {}

CString::CString(const std::wstring& s) : m_s(QString::fromStdWString(s)) {}

CString CString::Mid(int first) const
{
    if (first < 0)
        first = 0;
    if (first >= m_s.size())
        return CString(QString(QLatin1String("")));
    return CString(m_s.mid(first));
}

// A negative first becomes 0 without shortening count, so Mid(-2, 3) gives the first three
// characters. A count that runs past the end is cut there.
CString CString::Mid(int first, int count) const
{
    if (first < 0)
        first = 0;
    if (count <= 0 || first >= m_s.size())
        return CString(QString(QLatin1String("")));
    return CString(m_s.mid(first, count));
}

// Treats chars as a set and returns the longest start of the text made only of its members: "12ab"
// with the ten digits gives "12".
CString CString::SpanIncluding(const CString& chars) const
{
    int n = 0;
    while (n < m_s.size() && chars.m_s.contains(m_s.at(n)))
        ++n;
    return Left(n);
}

// Stops at the first member of chars; when there is none, the whole text comes back.
CString CString::SpanExcluding(const CString& chars) const
{
    int n = 0;
    while (n < m_s.size() && !chars.m_s.contains(m_s.at(n)))
        ++n;
    return Left(n);
}

// Call repeatedly with the same start variable, beginning at 0, until it becomes -1. Runs of
// delimiters count as one, so no empty token is returned before the end: "a,,b" with "," gives "a"
// (start 2), "b" (start 5), then an empty text and -1.
CString CString::Tokenize(const CString& delimiters, int& start) const
{
    if (start < 0) {
        return CString(QString(QLatin1String("")));
    }
    int pos = start;
    while (pos < m_s.size() && delimiters.m_s.contains(m_s.at(pos)))
        ++pos;
    if (pos >= m_s.size()) {
        start = -1;
        return CString(QString(QLatin1String("")));
    }
    int end = pos;
    while (end < m_s.size() && !delimiters.m_s.contains(m_s.at(end)))
        ++end;
    // Steps over the delimiter that ended the token. After a last token this lies beyond the end,
    // which the next call recognises as finished.
    start = end + 1;
    return CString(m_s.mid(pos, end - pos));
}

int CString::Find(QChar c, int start) const
{
    // Qt would count a negative start from the end of the text, so it is refused here. A start
    // equal to the length is allowed.
    if (start < 0 || start > m_s.size())
        return -1;
    return static_cast<int>(m_s.indexOf(c, start));
}

int CString::Find(const CString& sub, int start) const
{
    if (start < 0 || start > m_s.size())
        return -1;
    return static_cast<int>(m_s.indexOf(sub.m_s, start));
}

// Returns the lowest position holding a member of chars; the order within chars does not matter.
int CString::FindOneOf(const CString& chars) const
{
    for (int i = 0; i < m_s.size(); ++i) {
        if (chars.m_s.contains(m_s.at(i)))
            return i;
    }
    return -1;
}

CString& CString::MakeReverse()
{
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

// isSpace adds Unicode spaces, such as the no-break space U+00A0, to the ASCII ones.
static bool IsTrimSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')
           || c == QLatin1Char('\v') || c == QLatin1Char('\f') || c.isSpace();
}

CString& CString::Trim()
{
    return TrimLeft().TrimRight();
}

CString& CString::TrimLeft()
{
    int n = 0;
    while (n < m_s.size() && IsTrimSpace(m_s.at(n)))
        ++n;
    // Counting first and removing once avoids shifting the rest of the text for each space.
    m_s.remove(0, n);
    return *this;
}

CString& CString::TrimRight()
{
    // n is the number of characters to keep, so the one examined is at n - 1, and a text of spaces
    // ends at 0.
    int n = static_cast<int>(m_s.size());
    while (n > 0 && IsTrimSpace(m_s.at(n - 1)))
        --n;
    m_s.truncate(n);
    return *this;
}

CString& CString::Trim(const CString& chars)
{
    return TrimLeft(chars).TrimRight(chars);
}

// chars is a set, not a prefix: trimming "abbac" with "ab" leaves "c".
CString& CString::TrimLeft(const CString& chars)
{
    int n = 0;
    while (n < m_s.size() && chars.m_s.contains(m_s.at(n)))
        ++n;
    m_s.remove(0, n);
    return *this;
}

CString& CString::TrimRight(const CString& chars)
{
    int n = static_cast<int>(m_s.size());
    while (n > 0 && chars.m_s.contains(m_s.at(n - 1)))
        --n;
    m_s.truncate(n);
    return *this;
}

int CString::Replace(const CString& from, const CString& to)
{
    // An empty pattern would match at every position, so it changes nothing and reports 0.
    if (from.m_s.isEmpty())
        return 0;
    const int count = static_cast<int>(m_s.count(from.m_s));
    if (count > 0)
        m_s.replace(from.m_s, to.m_s);
    return count;
}

int CString::Replace(QChar from, QChar to)
{
    // Counted before the change, since afterwards the replaced characters can no longer be told
    // from those already equal to to.
    const int count = static_cast<int>(m_s.count(from));
    if (count > 0)
        m_s.replace(from, to);
    return count;
}

int CString::Remove(QChar c)
{
    const int count = static_cast<int>(m_s.count(c));
    if (count > 0)
        m_s.remove(c);
    return count;
}

int CString::Insert(int index, const CString& text)
{
    // A negative index inserts at the front and one past the end appends. Without the clamp, Qt
    // would fill a gap past the end with spaces.
    index = std::clamp(index, 0, static_cast<int>(m_s.size()));
    m_s.insert(index, text.m_s);
    return GetLength();
}

int CString::Delete(int index, int count)
{
    // Out-of-range requests leave the text as it is. The check on index matters because Qt takes a
    // negative position from the end. A count that is too large removes up to the end.
    if (index >= 0 && count > 0 && index < m_s.size())
        m_s.remove(index, count);
    return GetLength();
}

namespace {

// One parsed conversion, filled by FormatList from left to right.
struct FieldSpec
{
    bool leftAlign = false;
    bool zeroPad = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    // -1 means not given, which differs from 0 for precision: "%.0f" prints no decimals, while
    // "%f" prints six.
    int width = -1;
    int precision = -1;
    QChar conversion;
};

// Fills with spaces only and never cuts: "abc" at width 5 gets two spaces in front, or behind when
// left-aligned.
QString Pad(const QString& body, const FieldSpec& field)
{
    if (field.width < 0 || body.size() >= field.width)
        return body;
    const QString fill(field.width - body.size(), QLatin1Char(' '));
    return field.leftAlign ? body + fill : fill + body;
}

// For "%05d" with 42 this builds "%05lld", which prints 00042. The value is first converted to the
// one C type that the rebuilt conversion expects, whatever kind the argument has, because snprintf
// cannot check the match.
QString FormatNumber(const FieldSpec& field, const CString::FormatArg& arg)
{
    // Rebuild a plain C conversion with the same flags, width and precision
    // and let snprintf do the digits.
    std::string fmt = "%";
    if (field.leftAlign)
        fmt += '-';
    if (field.zeroPad)
        fmt += '0';
    if (field.plus)
        fmt += '+';
    if (field.space)
        fmt += ' ';
    if (field.alternate)
        fmt += '#';
    if (field.width >= 0)
        fmt += std::to_string(field.width);
    if (field.precision >= 0)
        fmt += '.' + std::to_string(field.precision);

    const char conv = static_cast<char>(field.conversion.toLatin1());
    char buffer[512];
    using Kind = CString::FormatArg::Kind;
    switch (conv) {
    case 'd':
    case 'i': {
        const long long v = arg.kind == Kind::Unsigned ? static_cast<long long>(arg.u)
                            : arg.kind == Kind::Double ? static_cast<long long>(arg.d)
                                                       : static_cast<long long>(arg.i);
        fmt += "lld";
        std::snprintf(buffer, sizeof buffer, fmt.c_str(), v);
        break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        // A negative value prints as its two's complement of the width the
        // caller used; values kept as 32-bit ints look like their 32-bit form.
        unsigned long long v;
        // A stored -1 therefore prints as ffffffff with %x, while a value below INT32_MIN keeps
        // all 64 bits.
        if (arg.kind == Kind::Signed)
            v = (arg.i >= INT32_MIN && arg.i <= INT32_MAX && arg.i < 0) ? static_cast<std::uint32_t>(arg.i)
                                                                        : static_cast<unsigned long long>(arg.i);
        else if (arg.kind == Kind::Double)
            v = static_cast<unsigned long long>(arg.d);
        else
            v = arg.u;
        fmt += "ll";
        fmt += conv;
        std::snprintf(buffer, sizeof buffer, fmt.c_str(), v);
        break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
        // Whole numbers are converted too, so "%f" with 3 prints 3.000000.
        const double v = arg.kind == Kind::Double     ? arg.d
                         : arg.kind == Kind::Unsigned ? static_cast<double>(arg.u)
                                                      : static_cast<double>(arg.i);
        fmt += conv;
        std::snprintf(buffer, sizeof buffer, fmt.c_str(), v);
        break;
    }
    case 'p': {
        fmt += 'p';
        std::snprintf(buffer, sizeof buffer, fmt.c_str(), arg.p);
        break;
    }
    default:
        // The letters FormatList passes on are all handled above; this keeps the buffer a valid,
        // empty string for any other.
        buffer[0] = '\0';
        break;
    }
    return QString::fromLatin1(buffer);
}

} // namespace

QString CString::FormatList(const CString& format, const FormatArg* args, std::size_t count)
{
    const QString& f = format.m_s;
    QString out;
    out.reserve(f.size() + 16);
    std::size_t next = 0;
    // Used when the format asks for more arguments than were given, so args is never read past
    // count.
    const FormatArg missing(QString{});

    // Each call uses up one argument, so the order of calls must follow the format: "%*.*f" takes
    // the width, then the precision, then the value.
    auto takeArg = [&]() -> const FormatArg& {
        if (next < count)
            return args[next++];
        return missing;
    };

    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar c = f.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // A lone percent sign at the very end is kept as text.
        if (i + 1 >= f.size()) {
            out += c;
            break;
        }
        if (f.at(i + 1) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }

        FieldSpec field;
        // j runs ahead while i stays on the percent sign, so an unfinished or unknown conversion
        // can be copied out from i as written.
        qsizetype j = i + 1;
        // Flags may come in any order. A leading 0 is consumed here, so in "%05d" it sets zeroPad
        // and only the 5 reaches the width.
        for (; j < f.size(); ++j) {
            const QChar flag = f.at(j);
            if (flag == QLatin1Char('-'))
                field.leftAlign = true;
            else if (flag == QLatin1Char('0'))
                field.zeroPad = true;
            else if (flag == QLatin1Char('+'))
                field.plus = true;
            else if (flag == QLatin1Char(' '))
                field.space = true;
            else if (flag == QLatin1Char('#'))
                field.alternate = true;
            else
                break;
        }
        if (j < f.size() && f.at(j) == QLatin1Char('*')) {
            const FormatArg& w = takeArg();
            field.width = static_cast<int>(w.kind == FormatArg::Kind::Unsigned ? w.u : w.i);
            // As in C, a negative width argument means left alignment: -6 becomes width 6 with
            // leftAlign set.
            if (field.width < 0) {
                field.leftAlign = true;
                field.width = -field.width;
            }
            ++j;
        } else {
            while (j < f.size() && f.at(j).isDigit()) {
                // The max turns the unset -1 into 0 before the first digit, so "12" gives 1 and
                // then 12.
                field.width = std::max(field.width, 0) * 10 + f.at(j).digitValue();
                ++j;
            }
        }
        if (j < f.size() && f.at(j) == QLatin1Char('.')) {
            ++j;
            // A point without digits means precision 0.
            field.precision = 0;
            if (j < f.size() && f.at(j) == QLatin1Char('*')) {
                const FormatArg& p = takeArg();
                // A negative precision counts as not given, since later tests ask for 0 or more.
                field.precision = static_cast<int>(p.kind == FormatArg::Kind::Unsigned ? p.u : p.i);
                ++j;
            } else {
                while (j < f.size() && f.at(j).isDigit()) {
                    field.precision = field.precision * 10 + f.at(j).digitValue();
                    ++j;
                }
            }
        }
        // Length modifiers carry no meaning here: the argument's own type
        // decides its width.
        while (j < f.size()) {
            const QChar m = f.at(j);
            // I64 and I32 must be taken whole; after a bare I, the 6 or 3 would be read as the
            // conversion letter.
            if (m == QLatin1Char('I') && j + 2 < f.size()
                && ((f.at(j + 1) == QLatin1Char('6') && f.at(j + 2) == QLatin1Char('4'))
                    || (f.at(j + 1) == QLatin1Char('3') && f.at(j + 2) == QLatin1Char('2')))) {
                j += 3;
            } else if (m == QLatin1Char('h') || m == QLatin1Char('l') || m == QLatin1Char('z') || m == QLatin1Char('j')
                       || m == QLatin1Char('t') || m == QLatin1Char('L') || m == QLatin1Char('w')
                       || m == QLatin1Char('I')) {
                ++j;
            } else {
                break;
            }
        }
        // The format ended before a conversion letter, so everything from the percent sign on is
        // copied unchanged.
        if (j >= f.size()) {
            out += f.mid(i);
            break;
        }
        field.conversion = f.at(j);
        const char conv = static_cast<char>(field.conversion.toLatin1());
        // Taken before the letter is examined, so an unknown conversion uses up an argument as
        // well.
        const FormatArg& arg = takeArg();
        switch (conv) {
        // Numbers are accepted here and printed in decimal. Precision cuts the text before
        // padding: "%.3s" with "abcdef" gives "abc".
        case 's':
        case 'S': {
            QString text;
            if (arg.kind == FormatArg::Kind::String || arg.kind == FormatArg::Kind::Char)
                text = arg.text;
            else if (arg.kind == FormatArg::Kind::Unsigned)
                text = QString::number(arg.u);
            else if (arg.kind == FormatArg::Kind::Double)
                text = QString::number(arg.d);
            else if (arg.kind == FormatArg::Kind::Signed)
                text = QString::number(arg.i);
            if (field.precision >= 0)
                text.truncate(field.precision);
            out += Pad(text, field);
            break;
        }
        case 'c':
        case 'C': {
            QString text;
            // A longer text gives only its first character; a number is taken as a UTF-16 unit.
            if (arg.kind == FormatArg::Kind::Char || arg.kind == FormatArg::Kind::String)
                text = arg.text.left(1);
            else if (arg.kind == FormatArg::Kind::Unsigned)
                text = QString(QChar(static_cast<char16_t>(arg.u)));
            else
                text = QString(QChar(static_cast<char16_t>(arg.i)));
            out += Pad(text, field);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'p':
            // Text given to a numeric conversion is printed as it is, with the width applied but
            // not the precision.
            if (arg.kind == FormatArg::Kind::String) {
                out += Pad(arg.text, field);
            } else {
                out += FormatNumber(field, arg);
            }
            break;
        default:
            // Unknown conversion: keep the text as written.
            out += f.mid(i, j - i + 1);
            break;
        }
        // Leaves i on the conversion letter; the loop's own step then moves past it.
        i = j;
    }
    return out;
}

// The quotes make an empty text and spaces at either end visible.
void PrintTo(const CString& s, std::ostream* os)
{
    *os << '"' << s.ToStdString() << '"';
}

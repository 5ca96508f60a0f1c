#include "platform/imap/ImapResponse.h"

#include "platform/AsciiDigits.h"

#include <algorithm>
#include <cctype>

namespace {

// Reads a literal announcement "{n}" or "{n+}" that ends a line; -1 when the
// line does not end with one.
qsizetype LiteralLengthAtLineEnd(const QByteArray& buffer, qsizetype lineStart, qsizetype crlf)
{
    if (crlf <= lineStart || buffer[crlf - 1] != '}')
        return -1;
    qsizetype p = crlf - 2;
    if (p >= lineStart && buffer[p] == '+')
        --p;
    const qsizetype digitsEnd = p + 1;
    while (p >= lineStart && std::isdigit(static_cast<unsigned char>(buffer[p])))
        --p;
    if (p < lineStart || buffer[p] != '{' || p + 1 == digitsEnd || digitsEnd - (p + 1) > 12)
        return -1;
    return buffer.mid(p + 1, digitsEnd - (p + 1)).toLongLong();
}

// The fetch items that carry a section in brackets (RFC 3501, RFC 3516).
bool IsSectionName(const QByteArray& atom)
{
    for (const char* name : {"BODY", "BODY.PEEK", "BINARY", "BINARY.PEEK", "BINARY.SIZE"}) {
        if (atom.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

class CParser
{
public:
    // With literals, the bytes hold only the lines and each "{n}" takes the
    // next held literal; without, the literal's bytes follow its announcement.
    explicit CParser(const QByteArray& bytes, std::vector<QByteArray>* literals = nullptr)
        : m_b(bytes), m_literals(literals)
    {}

    // True when every held literal was taken by a value.
    bool TookAllLiterals() const { return !m_literals || m_nextLiteral == m_literals->size(); }

    bool AtEnd() const { return m_p >= m_b.size() || m_b[m_p] == '\r' || m_b[m_p] == '\n'; }
    char Peek() const { return m_p < m_b.size() ? m_b[m_p] : '\0'; }
    void SkipSpaces()
    {
        while (m_p < m_b.size() && m_b[m_p] == ' ')
            ++m_p;
    }

    QByteArray Word()
    {
        SkipSpaces();
        const qsizetype start = m_p;
        while (m_p < m_b.size() && m_b[m_p] != ' ' && m_b[m_p] != '\r' && m_b[m_p] != '\n')
            ++m_p;
        return m_b.mid(start, m_p - start);
    }

    // The rest of the line without its CR LF.
    QByteArray Rest()
    {
        SkipSpaces();
        qsizetype end = m_b.indexOf("\r\n", m_p);
        if (end < 0)
            end = m_b.size();
        QByteArray text = m_b.mid(m_p, end - m_p);
        m_p = end;
        return text;
    }

    // "[code] text" after a status word.
    bool CodeAndText(QByteArray& code, QByteArray& text)
    {
        SkipSpaces();
        if (Peek() == '[') {
            int depth = 0;
            const qsizetype start = m_p + 1;
            for (; m_p < m_b.size(); ++m_p) {
                const char c = m_b[m_p];
                if (c == '\r' || c == '\n')
                    return false;
                if (c == '[')
                    ++depth;
                else if (c == ']' && --depth == 0)
                    break;
            }
            if (m_p >= m_b.size())
                return false;
            code = m_b.mid(start, m_p - start);
            ++m_p;
        }
        text = Rest();
        return true;
    }

    bool Value(ImapValue& out)
    {
        SkipSpaces();
        if (AtEnd())
            return false;
        const char c = Peek();
        if (c == '(') {
            ++m_p;
            out.kind = ImapValue::Kind::List;
            for (;;) {
                SkipSpaces();
                if (Peek() == ')') {
                    ++m_p;
                    return true;
                }
                ImapValue item;
                if (!Value(item))
                    return false;
                out.items.push_back(std::move(item));
            }
        }
        if (c == '"') {
            ++m_p;
            out.kind = ImapValue::Kind::String;
            while (m_p < m_b.size()) {
                char ch = m_b[m_p++];
                if (ch == '"')
                    return true;
                if (ch == '\r' || ch == '\n')
                    return false;
                if (ch == '\\') {
                    if (m_p >= m_b.size())
                        return false;
                    ch = m_b[m_p++];
                }
                out.text += ch;
            }
            return false;
        }
        if (c == '{') {
            const qsizetype close = m_b.indexOf('}', m_p);
            if (close < 0 || close + 2 >= m_b.size() + 1 || m_b.mid(close + 1, 2) != "\r\n")
                return false;
            QByteArray digits = m_b.mid(m_p + 1, close - m_p - 1);
            if (digits.endsWith('+'))
                digits.chop(1);
            bool ok = false;
            const qsizetype length = digits.toLongLong(&ok);
            // The reader takes at most 12 digits for a literal; so does the parser.
            if (!ok || length < 0 || digits.size() > 12)
                return false;
            out.kind = ImapValue::Kind::String;
            if (m_literals) {
                if (m_nextLiteral >= m_literals->size() || (*m_literals)[m_nextLiteral].size() != length)
                    return false;
                out.text = std::move((*m_literals)[m_nextLiteral++]);
                m_p = close + 3;
                return true;
            }
            if (close + 3 + length > m_b.size())
                return false;
            out.text = m_b.mid(close + 3, length);
            m_p = close + 3 + length;
            return true;
        }
        if (c == ')')
            return false;
        const qsizetype start = m_p;
        while (m_p < m_b.size()) {
            const char ch = m_b[m_p];
            if (ch == ' ' || ch == '(' || ch == ')' || ch == '\r' || ch == '\n' || ch == '"' || ch == '{')
                break;
            if (ch == '[' && IsSectionName(m_b.mid(start, m_p - start))) {
                // Section texts such as BODY[HEADER.FIELDS (FROM TO)] belong to the atom;
                // they never span lines. Elsewhere "[" is an atom character like
                // any other: a folder may be named "Test[1".
                const qsizetype close = m_b.indexOf(']', m_p);
                if (close < 0 || std::find_if(m_b.begin() + m_p, m_b.begin() + close, [](char b) {
                                     return b == '\r' || b == '\n';
                                 }) != m_b.begin() + close)
                    return false;
                m_p = close + 1;
                continue;
            }
            ++m_p;
        }
        if (m_p == start)
            return false;
        out.text = m_b.mid(start, m_p - start);
        out.kind = out.text.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapValue::Kind::Nil : ImapValue::Kind::Atom;
        if (out.kind == ImapValue::Kind::Nil)
            out.text.clear();
        return true;
    }

private:
    const QByteArray& m_b;
    std::vector<QByteArray>* m_literals;
    std::size_t m_nextLiteral = 0;
    qsizetype m_p = 0;
};

bool IsStatusWord(const QByteArray& word)
{
    const QByteArray upper = word.toUpper();
    return upper == "OK" || upper == "NO" || upper == "BAD" || upper == "BYE" || upper == "PREAUTH";
}

void PrintBytes(const QByteArray& bytes, std::ostream* os)
{
    for (const char c : bytes) {
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else
            *os << c;
    }
}

} // namespace

bool ImapValue::IsAtom(const char* name) const
{
    return kind == Kind::Atom && text.compare(name, Qt::CaseInsensitive) == 0;
}

bool ImapValue::ToUInt32(std::uint32_t& out) const
{
    return kind == Kind::Atom && !text.isEmpty() && ParseUInt32(text, out);
}

QByteArray ImapResponse::CodeName() const
{
    const qsizetype blank = code.indexOf(' ');
    return (blank < 0 ? code : code.left(blank)).toUpper();
}

QByteArray ImapResponse::CodeArguments() const
{
    const qsizetype blank = code.indexOf(' ');
    return blank < 0 ? QByteArray() : code.mid(blank + 1).trimmed();
}

QByteArray ImapResponseBytes::WireForm() const
{
    qsizetype size = lines.size();
    for (const QByteArray& literal : literals)
        size += literal.size();
    QByteArray out;
    out.reserve(size);
    std::size_t next = 0;
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype crlf = lines.indexOf("\r\n", lineStart);
        if (crlf < 0) {
            out.append(lines.constData() + lineStart, lines.size() - lineStart);
            break;
        }
        out.append(lines.constData() + lineStart, crlf + 2 - lineStart);
        if (LiteralLengthAtLineEnd(lines, lineStart, crlf) >= 0 && next < literals.size())
            out.append(literals[next++]);
        lineStart = crlf + 2;
    }
    return out;
}

void CImapResponseReader::Append(const QByteArray& bytes)
{
    if (!m_error.isEmpty())
        return;
    if (m_start == m_buffer.size()) {
        // Everything before was taken: share the new bytes instead of copying them.
        m_buffer = bytes;
        m_start = 0;
        m_searched = 0;
        return;
    }
    if (m_start > (64 << 10)) {
        m_buffer.remove(0, m_start);
        m_searched -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

void CImapResponseReader::Refuse(const QByteArray& sentence)
{
    m_error = sentence;
    m_buffer.clear();
    m_pending = ImapResponseBytes();
    m_start = m_searched = m_pendingBytes = m_literalLeft = 0;
}

bool CImapResponseReader::Next(ImapResponseBytes& response)
{
    if (!m_error.isEmpty())
        return false;
    for (;;) {
        if (m_literalLeft > 0) {
            const qsizetype take = std::min(m_literalLeft, m_buffer.size() - m_start);
            if (!m_pending.discarded) {
                m_pending.literals.back().append(m_buffer.constData() + m_start, take);
                m_literalBytesKept += take;
            } else {
                m_pending.skipped += take;
            }
            m_start += take;
            m_searched = m_start;
            m_literalLeft -= take;
            if (m_literalLeft > 0)
                return false;
        }
        // Resume the search where the last one stopped; one byte back in case
        // CR came at the end of the previous chunk.
        const qsizetype from = std::max(m_start, m_searched - 1);
        const qsizetype crlf = m_buffer.indexOf("\r\n", from);
        const qsizetype lineLength = (crlf < 0 ? m_buffer.size() : crlf) - m_start;
        if (lineLength > kMaxImapLineBytes) {
            Refuse("The IMAP server sent a line longer than 1 MB; the connection was closed.");
            return false;
        }
        if (crlf < 0) {
            m_searched = m_buffer.size();
            return false;
        }
        const qsizetype literal = LiteralLengthAtLineEnd(m_buffer, m_start, crlf);
        m_pending.lines.append(m_buffer.constData() + m_start, crlf + 2 - m_start);
        m_pendingBytes += crlf + 2 - m_start;
        m_start = crlf + 2;
        m_searched = m_start;
        if (literal < 0) {
            response = std::move(m_pending);
            m_pending = ImapResponseBytes();
            m_pendingBytes = 0;
            return true;
        }
        if (literal > kMaxImapLiteralBytes || m_pendingBytes + literal > kMaxImapResponseBytes) {
            Refuse("The IMAP server announced " + QByteArray::number(literal)
                   + " bytes, more than the largest message this program stores (256 MB); "
                     "the connection was closed.");
            return false;
        }
        if (!m_pending.discarded && m_literalFilter && !m_literalFilter(m_pending.lines))
            m_pending.discarded = true;
        // The whole literal is set aside at once, so it is never copied while
        // it grows; a skipped one takes no room at all.
        if (m_pending.discarded)
            m_pending.literals.emplace_back();
        else
            m_pending.literals.emplace_back().reserve(literal);
        m_pendingBytes += literal;
        m_literalLeft = literal;
    }
}

bool CImapResponseReader::Next(QByteArray& response)
{
    ImapResponseBytes bytes;
    if (!Next(bytes))
        return false;
    response = bytes.WireForm();
    return true;
}

namespace {

bool ParseResponse(const QByteArray& bytes, std::vector<QByteArray>* literals, ImapResponse& out)
{
    out = ImapResponse();
    CParser parser(bytes, literals);
    const QByteArray first = parser.Word();
    if (first.isEmpty())
        return false;
    if (first == "+" || first.startsWith('+')) {
        out.kind = ImapResponse::Kind::Continuation;
        // The parser holds a reference: the tail must outlive it.
        const QByteArray tail = bytes.mid(1);
        CParser rest(tail);
        out.text = rest.Rest();
        return true;
    }
    out.kind = first == "*" ? ImapResponse::Kind::Untagged : ImapResponse::Kind::Tagged;
    if (out.kind == ImapResponse::Kind::Tagged)
        out.tag = first;
    CParser probe(bytes);
    probe.Word();
    const QByteArray second = probe.Word();
    if (IsStatusWord(second)) {
        parser.Word();
        out.status = second.toUpper();
        return parser.CodeAndText(out.code, out.text);
    }
    if (out.kind == ImapResponse::Kind::Tagged)
        return false;
    while (!parser.AtEnd()) {
        ImapValue value;
        if (!parser.Value(value))
            return false;
        out.data.push_back(std::move(value));
        parser.SkipSpaces();
    }
    return !out.data.empty() && parser.TookAllLiterals();
}

} // namespace

bool ParseImapResponse(const QByteArray& bytes, ImapResponse& out)
{
    return ParseResponse(bytes, nullptr, out);
}

bool ParseImapResponse(ImapResponseBytes&& bytes, ImapResponse& out)
{
    return ParseResponse(bytes.lines, &bytes.literals, out);
}

void PrintTo(const ImapValue& value, std::ostream* os)
{
    switch (value.kind) {
    case ImapValue::Kind::Nil:
        *os << "NIL";
        break;
    case ImapValue::Kind::Atom:
        PrintBytes(value.text, os);
        break;
    case ImapValue::Kind::String:
        *os << '"';
        PrintBytes(value.text.left(200), os);
        if (value.text.size() > 200)
            *os << "...(" << value.text.size() << " bytes)";
        *os << '"';
        break;
    case ImapValue::Kind::List:
        *os << '(';
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            if (i)
                *os << ' ';
            PrintTo(value.items[i], os);
        }
        *os << ')';
        break;
    }
}

void PrintTo(const ImapResponse& response, std::ostream* os)
{
    switch (response.kind) {
    case ImapResponse::Kind::Continuation:
        *os << "{continuation \"";
        PrintBytes(response.text, os);
        *os << "\"}";
        return;
    case ImapResponse::Kind::Tagged:
        *os << "{tagged " << response.tag.constData();
        break;
    case ImapResponse::Kind::Untagged:
        *os << "{untagged";
        break;
    }
    if (response.IsStatus()) {
        *os << " " << response.status.constData();
        if (!response.code.isEmpty())
            *os << " [" << response.code.constData() << "]";
        *os << " \"";
        PrintBytes(response.text, os);
        *os << "\"";
    }
    for (const ImapValue& v : response.data) {
        *os << ' ';
        PrintTo(v, os);
    }
    *os << '}';
}

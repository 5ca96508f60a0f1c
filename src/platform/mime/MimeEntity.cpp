#include "platform/mime/MimeEntity.h"

#include "platform/mime/MimeCodecs.h"

#include <QtCore/QUuid>

#include <cstring>

namespace {

bool IsLineBlank(QByteArrayView text, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        const char c = text.at(i);
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// Where the delimiter next stands at the start of a line, at or after
// from, or -1. The search is for the line break and the delimiter
// together, so the text between two delimiters (a large attachment,
// mostly) is passed over at memory speed however short the boundary.
qsizetype FindDelimiterLine(QByteArrayView body, const QByteArray& lineBreakAndDelimiter, qsizetype from)
{
    const QByteArrayView delimiter = QByteArrayView(lineBreakAndDelimiter).sliced(1);
    if (from == 0 && body.startsWith(delimiter))
        return 0;
    const qsizetype start = from > 0 ? from - 1 : 0;
    if (start >= body.size())
        return -1;
    const void* hit = ::memmem(body.data() + start, static_cast<size_t>(body.size() - start),
                               lineBreakAndDelimiter.constData(), static_cast<size_t>(lineBreakAndDelimiter.size()));
    return hit ? static_cast<const char*>(hit) - body.data() + 1 : -1;
}

// A field name of printable characters up to a colon; blanks may stand
// before the colon (older mail writes "Subject : text").
bool IsHeaderFieldLine(QByteArrayView text, qsizetype from, qsizetype to)
{
    qsizetype i = from;
    while (i < to) {
        const unsigned char c = static_cast<unsigned char>(text.at(i));
        if (c == ':' || c == ' ' || c == '\t' || c < 33 || c > 126)
            break;
        ++i;
    }
    if (i == from)
        return false;
    while (i < to && (text.at(i) == ' ' || text.at(i) == '\t'))
        ++i;
    return i < to && text.at(i) == ':';
}

// Folds one header line longer than 78 characters at blanks.
QByteArray FoldLine(const QByteArray& line)
{
    if (line.size() <= 78)
        return line;
    QByteArray out;
    QByteArray rest = line;
    while (rest.size() > 78) {
        qsizetype cut = rest.lastIndexOf(' ', 76);
        if (cut <= 0)
            cut = rest.indexOf(' ', 77);
        if (cut <= 0)
            break;
        out += rest.left(cut);
        out += "\r\n";
        rest = rest.mid(cut); // the blank starts the continuation line
    }
    out += rest;
    return out;
}

} // namespace

namespace {

// Where an entity's header block ends and its body starts (see
// SplitMimeHeaderBlock); false, with both at the end, when no line ends the
// header block.
bool FindMimeBodyStart(QByteArrayView entity, qsizetype& headerEnd, qsizetype& bodyStart)
{
    // The header block ends at the first empty line, written CR LF or LF, or
    // at the first line that is neither a header field nor the continuation
    // of one: that line already belongs to the body. Lines of nothing but
    // blanks before the first field (some programs save mail that way) are
    // passed over: they hold no text either way.
    qsizetype lineStart = 0;
    bool inField = false;
    while (lineStart <= entity.size()) {
        qsizetype lf = entity.indexOf('\n', lineStart);
        const qsizetype lineEnd = lf < 0 ? entity.size() : lf;
        qsizetype contentEnd = lineEnd;
        if (contentEnd > lineStart && entity.at(contentEnd - 1) == '\r')
            --contentEnd;
        if (contentEnd == lineStart && lf >= 0) {
            headerEnd = lineStart;
            bodyStart = lf + 1;
            return true;
        }
        if (contentEnd > lineStart) {
            const char first = entity.at(lineStart);
            const bool continuation =
                inField ? first == ' ' || first == '\t' : IsLineBlank(entity, lineStart, contentEnd);
            // A mailbox file's "From " separator may open the message.
            const bool separator = lineStart == 0 && entity.startsWith("From ");
            if (!continuation && !separator && !IsHeaderFieldLine(entity, lineStart, contentEnd)) {
                headerEnd = lineStart;
                bodyStart = lineStart;
                return true;
            }
            if (!continuation)
                inField = !separator;
        }
        if (lf < 0)
            break;
        lineStart = lf + 1;
    }
    headerEnd = entity.size();
    bodyStart = entity.size();
    return false;
}

// Whether a header value can hold the named parameter at all: it has a
// parameter, and the name stands somewhere in it in any case of ASCII
// letters. Most values asked for a parameter do not hold it, and need no
// parsing then.
bool MayHoldParameter(const QByteArray& value, const QByteArray& name)
{
    return value.contains(';') && IndexOfAsciiNoCase(value, name) >= 0;
}

// A field name as the message spells it. The names nearly every message
// carries are shared, not copied for each field.
QByteArray FieldName(QByteArrayView name)
{
    static const QByteArray common[] = {
        QByteArrayLiteral("Received"),
        QByteArrayLiteral("From"),
        QByteArrayLiteral("To"),
        QByteArrayLiteral("Cc"),
        QByteArrayLiteral("Subject"),
        QByteArrayLiteral("Date"),
        QByteArrayLiteral("Message-ID"),
        QByteArrayLiteral("Message-Id"),
        QByteArrayLiteral("In-Reply-To"),
        QByteArrayLiteral("References"),
        QByteArrayLiteral("Reply-To"),
        QByteArrayLiteral("Return-Path"),
        QByteArrayLiteral("Delivered-To"),
        QByteArrayLiteral("MIME-Version"),
        QByteArrayLiteral("Mime-Version"),
        QByteArrayLiteral("Content-Type"),
        QByteArrayLiteral("Content-Transfer-Encoding"),
        QByteArrayLiteral("Content-Disposition"),
        QByteArrayLiteral("Content-ID"),
        QByteArrayLiteral("Content-Language"),
        QByteArrayLiteral("DKIM-Signature"),
        QByteArrayLiteral("ARC-Seal"),
        QByteArrayLiteral("ARC-Message-Signature"),
        QByteArrayLiteral("ARC-Authentication-Results"),
        QByteArrayLiteral("Authentication-Results"),
        QByteArrayLiteral("Received-SPF"),
        QByteArrayLiteral("List-Id"),
        QByteArrayLiteral("List-Unsubscribe"),
        QByteArrayLiteral("List-Unsubscribe-Post"),
        QByteArrayLiteral("Precedence"),
        QByteArrayLiteral("Thread-Topic"),
        QByteArrayLiteral("Thread-Index"),
        QByteArrayLiteral("User-Agent"),
        QByteArrayLiteral("X-Mailer"),
        QByteArrayLiteral("X-Received"),
        QByteArrayLiteral("X-Priority"),
        QByteArrayLiteral("X-Spam-Status"),
        QByteArrayLiteral("X-Spam-Score"),
        QByteArrayLiteral("X-Original-To"),
        QByteArrayLiteral("X-MS-Has-Attach"),
    };
    for (const QByteArray& known : common)
        if (known.size() == name.size() && known == name)
            return known;
    return name.toByteArray();
}

CString ParameterOf(const QByteArray& value, const QByteArray& name)
{
    if (!MayHoldParameter(value, name))
        return CString(L"");
    const auto params = MimeParseParameters(value);
    const auto it = params.find(name.toLower());
    return it == params.end() ? CString(L"") : it->second;
}

} // namespace

bool SplitMimeHeaderBlock(const QByteArray& entity, QByteArray& headerBlock, QByteArray& body)
{
    qsizetype headerEnd = 0;
    qsizetype bodyStart = 0;
    const bool split = FindMimeBodyStart(entity, headerEnd, bodyStart);
    headerBlock = entity.left(headerEnd);
    body = entity.mid(bodyStart);
    return split;
}

std::vector<CMimeEntity::HeaderField> ParseMimeHeaderBlock(QByteArrayView block)
{
    // The lines are read in place; a field's value is made once, with its
    // folded lines, and its name is copied only when it is not a common one.
    const auto forEachLine = [&block](qsizetype from, qsizetype to, const auto& take) {
        for (qsizetype start = from; start <= to;) {
            const qsizetype lf = block.first(to).indexOf('\n', start);
            const qsizetype end = lf < 0 ? to : lf;
            QByteArrayView line = block.sliced(start, end - start);
            start = end + 1;
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                take(line, end);
        }
    };
    const auto isFolded = [](QByteArrayView line) { return line.at(0) == ' ' || line.at(0) == '\t'; };
    std::vector<CMimeEntity::HeaderField> fields;
    fields.reserve(static_cast<std::size_t>(std::min<qsizetype>(block.count('\n') + 1, 64)));
    QByteArrayView firstLine; // of the last field's value
    qsizetype foldedFrom = 0; // where the lines after it start
    qsizetype foldedTo = -1;  // and where its last folded line ends
    // The last field's value: its first line and each folded line after it
    // (lines that are no field in between are left out), joined by one blank.
    const auto makeValue = [&] {
        if (fields.empty())
            return;
        QByteArray& value = fields.back().value;
        if (foldedTo < foldedFrom) {
            value = firstLine.toByteArray();
            return;
        }
        // The folded lines' bytes bound what they add.
        value.reserve(firstLine.size() + 1 + foldedTo - foldedFrom);
        value.append(firstLine);
        forEachLine(foldedFrom, foldedTo, [&](QByteArrayView line, qsizetype) {
            const QByteArrayView piece = isFolded(line) ? line.trimmed() : QByteArrayView();
            if (piece.isEmpty())
                return;
            if (!value.isEmpty())
                value += ' ';
            value += piece;
        });
    };
    forEachLine(0, block.size(), [&](QByteArrayView line, qsizetype end) {
        if (isFolded(line)) {
            if (!line.trimmed().isEmpty())
                foldedTo = end;
            return;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return;
        makeValue();
        fields.push_back({FieldName(line.first(colon).trimmed()), QByteArray()});
        firstLine = line.sliced(colon + 1).trimmed();
        foldedFrom = end + 1;
        foldedTo = -1;
    });
    makeValue();
    return fields;
}

std::unique_ptr<CMimeEntity> CMimeEntity::Parse(const QByteArray& bytes)
{
    auto entity = std::make_unique<CMimeEntity>();
    entity->ParseInto(bytes, 0, bytes.size(), 0, false);
    return entity;
}

QByteArrayView CMimeEntity::Body() const
{
    return QByteArrayView(m_source).sliced(m_bodyStart, m_bodyLength);
}

void CMimeEntity::ParseInto(const QByteArray& source, qsizetype start, qsizetype length, int depth, bool inDigest)
{
    m_inDigest = inDigest;
    // Every entity of a message shares the message's bytes: a part is a
    // range of them, never a copy.
    m_source = source;
    const QByteArrayView entity = QByteArrayView(source).sliced(start, length);
    qsizetype headerEnd = 0;
    qsizetype bodyStart = 0;
    FindMimeBodyStart(entity, headerEnd, bodyStart);
    m_headers = ParseMimeHeaderBlock(entity.first(headerEnd));
    m_bodyStart = start + bodyStart;
    m_bodyLength = length - bodyStart;
    const QByteArray type = MediaType();
    const bool nests = type.startsWith("multipart/") || type == "message/rfc822" || type == "message/global";
    if (depth >= MaxNestingDepth) {
        m_depthLimitReached = nests;
        return;
    }
    if (type.startsWith("multipart/")) {
        m_boundary = ContentTypeParameter("boundary").q().toLatin1();
        if (!m_boundary.isEmpty())
            SplitParts(depth);
    } else if (type == "message/rfc822" || type == "message/global") {
        bool ok = true;
        const QByteArray inner = DecodedBody(&ok);
        if (ok && !inner.isEmpty()) {
            m_embedded = std::make_unique<CMimeEntity>();
            m_embedded->ParseInto(inner, 0, inner.size(), depth + 1, false);
            m_depthLimitReached = m_embedded->m_depthLimitReached;
        }
    }
}

void CMimeEntity::SplitParts(int depth)
{
    const QByteArray delimiter = "--" + m_boundary;
    const QByteArray lineBreakAndDelimiter = "\n" + delimiter;
    const bool digest = MediaType() == "multipart/digest";
    const QByteArrayView body = Body();
    const auto parse = [&](qsizetype partStart, qsizetype partLength) {
        auto part = std::make_unique<CMimeEntity>();
        part->ParseInto(m_source, m_bodyStart + partStart, partLength, depth + 1, digest);
        m_depthLimitReached = m_depthLimitReached || part->m_depthLimitReached;
        m_parts.push_back(std::move(part));
    };
    qsizetype partStart = -1;
    qsizetype pos = 0;
    bool delimiterSeen = false;
    while (pos < body.size()) {
        const qsizetype hit = FindDelimiterLine(body, lineBreakAndDelimiter, pos);
        if (hit < 0)
            break;
        pos = hit + delimiter.size();
        const bool closing = body.sliced(pos).startsWith("--");
        qsizetype lineEnd = body.indexOf('\n', pos);
        if (lineEnd < 0)
            lineEnd = body.size();
        if (!closing && !IsLineBlank(body, pos, lineEnd))
            continue; // a longer boundary that begins with this one
        delimiterSeen = true;
        if (partStart >= 0) {
            qsizetype partEnd = hit;
            if (partEnd > partStart && body.at(partEnd - 1) == '\n')
                --partEnd;
            if (partEnd > partStart && body.at(partEnd - 1) == '\r')
                --partEnd;
            parse(partStart, std::max<qsizetype>(0, partEnd - partStart));
        }
        if (closing) {
            partStart = -1;
            break;
        }
        partStart = std::min(lineEnd + 1, body.size());
        pos = partStart;
    }
    // A message cut short keeps its last part.
    if (partStart >= 0 && partStart < body.size())
        parse(partStart, body.size() - partStart);
    // A boundary that is declared but never used splits nothing: the body is
    // the text the sender wrote, and is shown as such.
    m_unsplit = !delimiterSeen;
    m_multipart = delimiterSeen;
}

QByteArray CMimeEntity::RawHeader(const QByteArray& name) const
{
    for (const HeaderField& field : m_headers) {
        if (field.name.compare(name, Qt::CaseInsensitive) == 0)
            return field.value;
    }
    return QByteArray();
}

bool CMimeEntity::HasHeader(const QByteArray& name) const
{
    for (const HeaderField& field : m_headers) {
        if (field.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

CString CMimeEntity::Header(const QByteArray& name) const
{
    return MimeDecodeHeaderText(RawHeader(name));
}

QByteArray CMimeEntity::MediaType() const
{
    if (m_unsplit)
        return "text/plain";
    QByteArray type = MimeHeaderMainValue(RawHeader("Content-Type")).toLower();
    if (type.isEmpty() || !type.contains('/'))
        return m_inDigest ? QByteArray("message/rfc822") : QByteArray("text/plain");
    return type;
}

CString CMimeEntity::ContentTypeParameter(const QByteArray& name) const
{
    return ParameterOf(RawHeader("Content-Type"), name);
}

QByteArray CMimeEntity::Disposition() const
{
    return MimeHeaderMainValue(RawHeader("Content-Disposition")).toLower();
}

CString CMimeEntity::DispositionParameter(const QByteArray& name) const
{
    return ParameterOf(RawHeader("Content-Disposition"), name);
}

CString CMimeEntity::FileName() const
{
    CString name = DispositionParameter("filename");
    if (name.Trim().IsEmpty())
        name = ContentTypeParameter("name");
    return name.Trim();
}

CString CMimeEntity::ContentId() const
{
    static const CString kAroundId(L" <>\t\r\n");
    CString id = CString(QString::fromLatin1(RawHeader("Content-ID")));
    id.Trim(kAroundId);
    return id;
}

QByteArray CMimeEntity::TransferEncoding() const
{
    return RawHeader("Content-Transfer-Encoding").trimmed().toLower();
}

QByteArray CMimeEntity::DecodedBody(bool* ok) const
{
    if (ok)
        *ok = true;
    const QByteArray encoding = TransferEncoding();
    if (encoding.contains("base64")) {
        QByteArray out;
        if (!MimeDecodeBase64Body(Body(), out) && ok)
            *ok = Body().trimmed().isEmpty();
        return out;
    }
    if (encoding.contains("quoted-printable"))
        return MimeDecodeQuotedPrintable(Body());
    if (encoding.contains("uuencode") || encoding == "x-uue")
        return MimeDecodeUuencode(Body());
    // A body that is the whole buffer is shared; a range of one is copied.
    if (m_bodyStart == 0 && m_bodyLength == m_source.size())
        return m_source;
    return Body().toByteArray();
}

CString CMimeEntity::DecodedText() const
{
    return MimeDecodeCharset(DecodedBody(), ContentTypeParameter("charset"));
}

void CMimeEntity::AddHeader(const QByteArray& name, const QByteArray& value)
{
    m_headers.push_back({name, value});
}

void CMimeEntity::SetHeader(const QByteArray& name, const QByteArray& value)
{
    for (HeaderField& field : m_headers) {
        if (field.name.compare(name, Qt::CaseInsensitive) == 0) {
            field.value = value;
            return;
        }
    }
    AddHeader(name, value);
}

void CMimeEntity::SetBody(const QByteArray& encodedBody)
{
    m_source = encodedBody;
    m_bodyStart = 0;
    m_bodyLength = encodedBody.size();
}

void CMimeEntity::PrependHeaders(const std::vector<HeaderField>& fields)
{
    m_headers.insert(m_headers.begin(), fields.begin(), fields.end());
}

void CMimeEntity::MakeMultipart(const QByteArray& subtype)
{
    m_multipart = true;
    m_boundary = "=_tavmora_" + QUuid::createUuid().toByteArray(QUuid::Id128);
    SetHeader("Content-Type", "multipart/" + subtype + "; boundary=\"" + m_boundary + "\"");
}

CMimeEntity& CMimeEntity::AddPart(std::unique_ptr<CMimeEntity> part)
{
    m_parts.push_back(std::move(part));
    return *m_parts.back();
}

QByteArray CMimeEntity::ToBytes() const
{
    QByteArray out;
    for (const HeaderField& field : m_headers) {
        const QList<QByteArray> lines = (field.name + ": " + field.value).split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            line.replace('\r', ' ');
            // A line break inside a value can only continue the field, never
            // start a new one.
            if (i > 0 && !line.startsWith(' ') && !line.startsWith('\t'))
                line.prepend(' ');
            out += FoldLine(line);
            out += "\r\n";
        }
    }
    out += "\r\n";
    if (m_multipart && !m_boundary.isEmpty()) {
        for (const auto& part : m_parts) {
            out += "--" + m_boundary + "\r\n";
            out += part->ToBytes();
            if (!out.endsWith("\r\n"))
                out += "\r\n";
        }
        out += "--" + m_boundary + "--\r\n";
    } else {
        out += Body();
    }
    return out;
}

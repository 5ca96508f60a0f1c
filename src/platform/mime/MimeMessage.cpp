/*
 * Reads MIME messages into body text, attachments and related parts, and builds new ones from
 * stored fields. Loading keeps the raw bytes, parses them into a tree and sorts its leaves into
 * lists of pointers into that tree, so those pointers hold only until the next load. Body text is
 * chosen on first request and cached. Building works from separate outgoing data: text parts are
 * wrapped in related and mixed multiparts as needed, and the message headers go onto the outermost
 * entity. A loaded message is written back as its original bytes and does not go through building.
 */
#include "platform/mime/MimeMessage.h"

#include "platform/mime/MimeAddressList.h"
#include "platform/mime/MimeCodecs.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <optional>

namespace {

// Id128 gives 32 hexadecimal digits without braces or dashes, so the token fits into a message id
// or content id without quoting.
QByteArray NewToken()
{
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

std::unique_ptr<CMimeEntity> MakeTextPart(const QByteArray& subtype, const CString& text)
{
    auto part = std::make_unique<CMimeEntity>();
    part->AddHeader("Content-Type", "text/" + subtype + "; charset=\"utf-8\"");
    part->AddHeader("Content-Transfer-Encoding", "quoted-printable");
    part->SetBody(MimeEncodeQuotedPrintable(text.ToUtf8()));
    return part;
}

// Builds a Base64 leaf. The file name goes into both Content-Type and Content-Disposition, because
// CMimeEntity::FileName looks at the disposition first and falls back to the type's name.
std::unique_ptr<CMimeEntity> MakeBinaryPart(const MimeMessagePart& item)
{
    auto part = std::make_unique<CMimeEntity>();
    QByteArray type = item.contentType.q().trimmed().toLatin1();
    // The type is written into a header as it stands, so one with a line break is replaced, as is
    // one without a slash.
    if (type.isEmpty() || !type.contains('/') || type.contains('\r') || type.contains('\n'))
        type = "application/octet-stream";
    QByteArray typeValue = type;
    if (!item.fileName.IsEmpty())
        typeValue += "; " + MimeFormatParameter("name", item.fileName);
    part->AddHeader("Content-Type", typeValue);
    part->AddHeader("Content-Transfer-Encoding", "base64");
    if (!item.contentId.IsEmpty())
        part->AddHeader("Content-ID", "<" + MimeEncodeHeaderText(item.contentId) + ">");
    // Whatever is not "inline", an empty value included, is written as an attachment.
    QByteArray disposition = item.disposition.CompareNoCase(CString(L"inline")) == 0 ? "inline" : "attachment";
    if (!item.fileName.IsEmpty())
        disposition += "; " + MimeFormatParameter("filename", item.fileName);
    part->AddHeader("Content-Disposition", disposition);
    part->SetBody(MimeEncodeBase64Lines(item.data));
    return part;
}

QByteArray EncodeMailboxList(const std::vector<MimeMailbox>& list)
{
    QByteArray out;
    for (const MimeMailbox& box : list) {
        if (box.address.IsEmpty())
            continue;
        // The test is on the output, not on the position in the list: with the first of three
        // addresses empty, the result is "b, c" without a leading comma.
        if (!out.isEmpty())
            out += ", ";
        out += MimeEncodeMailbox(box.name, box.address);
    }
    return out;
}

// The domain of the sender for the Message-ID, reduced to host-name
// characters.
QByteArray MessageIdDomain(const std::vector<MimeMailbox>& from)
{
    QByteArray domain;
    if (!from.empty()) {
        const int at = from.front().address.ReverseFind(L'@');
        if (at >= 0) {
            const QString host = from.front().address.Mid(at + 1).q();
            for (QChar c : host) {
                // Other characters are dropped, not replaced: "my_host.example" becomes
                // "myhost.example".
                if (c.isLetterOrNumber() && c.unicode() < 0x80)
                    domain += static_cast<char>(c.unicode());
                else if (c == QLatin1Char('.') || c == QLatin1Char('-'))
                    domain += static_cast<char>(c.unicode());
            }
        }
    }
    return domain.isEmpty() ? QByteArray("tavmora.localhost") : domain;
}

// A leaf part read as body text by the message's own rule: an inline text
// part without a file name.
bool IsBodyPart(const CMimeEntity& entity)
{
    const QByteArray type = entity.MediaType();
    return (type == "text/plain" || type == "text/html") && entity.Disposition() != "attachment"
           && entity.FileName().IsEmpty();
}

MimeTextKind ReadBodyPart(const CMimeEntity& entity, CString& text)
{
    if (!IsBodyPart(entity))
        return MimeTextKind::None;
    text = entity.DecodedText();
    return entity.MediaType() == "text/html" ? MimeTextKind::Html : MimeTextKind::Plain;
}

// Escaping keeps characters such as < and & as text inside the HTML, and pre-wrap keeps the line
// breaks while still wrapping long lines.
QString PlainAsHtml(const CString& plain)
{
    return QStringLiteral("<pre style=\"white-space: pre-wrap\">") + plain.q().toHtmlEscaped()
           + QStringLiteral("</pre>");
}

} // namespace

// Walks the tree recursively and leaves it to the reader to say what a leaf holds. The found
// flags, not the texts, tell whether a form exists, so an empty text part still counts as found.
// An embedded message is not a multipart and reaches the reader as a leaf; its inner text is not
// descended into here.
MimeBodyText ChooseMimeBodyText(const CMimeEntity& entity, const MimeTextPartReader& read, MimeBodyForms forms)
{
    MimeBodyText out;
    if (!entity.IsMultipart()) {
        CString text;
        const MimeTextKind kind = read(entity, text);
        if (kind == MimeTextKind::Html) {
            out.html = text;
            out.htmlFound = true;
        } else if (kind == MimeTextKind::Plain) {
            out.plain = text;
            out.plainFound = true;
        }
        return out;
    }
    const QByteArray type = entity.MediaType();
    if (type == "multipart/alternative" || type == "multipart/related") {
        // One content in several forms: first plain, last HTML. Read from
        // the last part back, HTML alone stops at the first HTML it finds.
        const auto& parts = entity.Parts();
        // Earlier parts are not read once HTML turns up. Until then each plain text replaces the
        // one before it, so without HTML the first plain part wins, as in the forward walk below.
        // Both forms can still come back: HTML followed by plain text sets both.
        if (forms == MimeBodyForms::HtmlElsePlain) {
            for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
                MimeBodyText inner = ChooseMimeBodyText(**part, read, forms);
                if (inner.plainFound) {
                    out.plain = inner.plain;
                    out.plainFound = true;
                }
                if (inner.htmlFound) {
                    out.html = inner.html;
                    out.htmlFound = true;
                    break;
                }
            }
            return out;
        }
        // The last HTML and the first plain text win: plain A, HTML B, HTML C gives A and C.
        for (const auto& part : parts) {
            MimeBodyText inner = ChooseMimeBodyText(*part, read, forms);
            if (inner.htmlFound) {
                out.html = inner.html;
                out.htmlFound = true;
            }
            if (inner.plainFound && !out.plainFound) {
                out.plain = inner.plain;
                out.plainFound = true;
            }
        }
        return out;
    }
    // Several contents one after another: every one is shown, but a part
    // of nothing but blanks (Apple Mail ends a text with an attached picture
    // so) adds no section and no rule, unless there is nothing else.
    std::vector<MimeBodyText> sections;
    std::optional<MimeBodyText> blank;
    for (const auto& part : entity.Parts()) {
        MimeBodyText inner = ChooseMimeBodyText(*part, read, forms);
        if (!inner.htmlFound && !inner.plainFound)
            continue;
        // A section is blank only if both its forms are. The HTML is tested as source, so a lone
        // <br> counts as content.
        if (inner.html.q().trimmed().isEmpty() && inner.plain.q().trimmed().isEmpty()) {
            if (!blank)
                blank = std::move(inner);
            continue;
        }
        sections.push_back(std::move(inner));
    }
    // With only blank parts the first one is returned, so its found flags still tell that the
    // message has a body.
    if (sections.empty() && blank)
        return *blank;
    // A single section is returned untouched, without separators or the <pre> wrapping.
    if (sections.size() == 1)
        return sections.front();
    static const QString plainSeparator =
        QStringLiteral("\r\n\r\n") + QString(40, QLatin1Char('-')) + QStringLiteral("\r\n\r\n");
    QString html;
    QString plain;
    // The HTML is gathered for plain sections too, since a later section may be the first with
    // HTML; it is dropped at the end if none had any. Plain "Hi" followed by HTML "<b>x</b>" gives
    // an HTML text with both, split by a rule, and the plain text "Hi".
    for (const MimeBodyText& section : sections) {
        out.htmlFound = out.htmlFound || section.htmlFound;
        if (section.plainFound) {
            if (out.plainFound)
                plain += plainSeparator;
            plain += section.plain.q();
            out.plainFound = true;
        }
        if (!html.isEmpty())
            html += QStringLiteral("\r\n<hr>\r\n");
        html += section.htmlFound ? section.html.q() : PlainAsHtml(section.plain);
    }
    if (out.htmlFound)
        out.html = CString(html);
    out.plain = CString(plain);
    return out;
}

MimeMailbox ParseMimeMailbox(const CString& text)
{
    MimeMailbox box;
    CString entry = text;
    entry.Trim();
    const int lt = entry.Find(L'<');
    const int gt = entry.Find(L'>');
    if (lt >= 0 && gt > lt) {
        box.name = entry.Left(lt);
        box.address = entry.Mid(lt + 1, gt - lt - 1);
    } else {
        box.address = entry;
    }
    box.name.Trim(CString(L" \t\r\n\"'"));
    box.name.Replace(CString(L"\\\""), CString(L"\""));
    box.address.Trim(CString(L" \t\r\n\"'"));
    return box;
}

CMimeMessage::CMimeMessage() = default;
CMimeMessage::~CMimeMessage() = default;

// Returns false for empty input, yet the message still counts as loaded: the tree exists and
// ToBytes gives back the empty bytes.
bool CMimeMessage::LoadFromBytes(const QByteArray& bytes)
{
    m_bytes = bytes;
    m_root = CMimeEntity::Parse(bytes);
    // The cached text and the lists belong to the previous tree. They have to be emptied before
    // Classify, which only appends.
    m_body.reset();
    m_attachments.clear();
    m_attachedMessages.clear();
    m_related.clear();
    Classify(*m_root);
    m_loaded = true;
    return !bytes.isEmpty();
}

// Sorts the leaves in document order. Body texts land in no list.
void CMimeMessage::Classify(const CMimeEntity& entity)
{
    if (entity.IsMultipart()) {
        const bool related = entity.MediaType() == "multipart/related";
        bool first = true;
        for (const auto& part : entity.Parts()) {
            // The first part of a multipart/related is its main content and is classified like any
            // other. Later leaves, text ones too, are taken as resources for it unless marked as
            // attachments; nested multiparts are descended into.
            if (related && !first && !part->IsMultipart() && part->Disposition() != "attachment")
                m_related.push_back(part.get());
            else
                Classify(*part);
            first = false;
        }
        return;
    }
    const QByteArray type = entity.MediaType();
    // An attached message is listed whole; its own attachments do not appear among this message's.
    if (type == "message/rfc822" || type == "message/global") {
        m_attachedMessages.push_back(&entity);
        return;
    }
    if (IsBodyPart(entity))
        return; // a body text, shown through ChooseMimeBodyText
    m_attachments.push_back(&entity);
}

CString CMimeMessage::Subject() const
{
    return m_root ? m_root->Header("Subject") : m_subject;
}

// The first call fills the cache although the method is const, so concurrent first calls need a
// lock. The reference holds until the next load.
const MimeBodyText& CMimeMessage::Body() const
{
    if (!m_body)
        m_body = m_root ? ChooseMimeBodyText(*m_root, ReadBodyPart) : MimeBodyText();
    return *m_body;
}

CString CMimeMessage::HtmlBody() const
{
    const MimeBodyText& body = Body();
    return body.htmlFound ? body.html : CString(L"");
}

CString CMimeMessage::PlainTextBody() const
{
    const MimeBodyText& body = Body();
    return body.plainFound ? body.plain : CString(L"");
}

// Returns the content id without angle brackets, which MakeBinaryPart adds; HTML refers to the
// part as "cid:" followed by this id.
CString CMimeMessage::AddRelatedData(const CString& fileName, const QByteArray& bytes, const CString& contentType)
{
    MimeMessagePart item;
    item.fileName = fileName;
    item.contentType = contentType;
    if (item.contentType.IsEmpty())
        item.contentType = CString(QMimeDatabase().mimeTypeForFileNameAndData(fileName.q(), bytes).name());
    item.contentId = CString(
        QString::fromLatin1("part" + QByteArray::number(m_relatedOut.size() + 1) + "." + NewToken() + "@tavmora"));
    item.disposition = CString(L"inline");
    item.data = bytes;
    m_relatedOut.push_back(item);
    return item.contentId;
}

bool CMimeMessage::AddFileAttachment(const CString& path, const CString& contentType, CString& error)
{
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly)) {
        error = CString::Formatted(L"The file %s could not be read.", path);
        return false;
    }
    MimeMessagePart item;
    item.data = file.readAll();
    // Only the last component of the path goes into the message, not the sender's folders.
    item.fileName = CString(QFileInfo(path.q()).fileName());
    item.contentType = contentType;
    if (item.contentType.IsEmpty())
        item.contentType = CString(QMimeDatabase().mimeTypeForFileNameAndData(path.q(), item.data).name());
    item.disposition = CString(L"attachment");
    m_filesOut.push_back(item);
    return true;
}

// The index is a position in m_filesOut, and one out of range is ignored. An empty name makes
// MakeBinaryPart leave out the name parameters.
void CMimeMessage::SetAttachmentFilename(int index, const CString& name)
{
    if (index >= 0 && index < NumBuiltAttachments())
        m_filesOut[static_cast<size_t>(index)].fileName = name;
}

void CMimeMessage::SetAttachmentDisposition(int index, const CString& disposition)
{
    if (index >= 0 && index < NumBuiltAttachments())
        m_filesOut[static_cast<size_t>(index)].disposition = disposition;
}

// Each call on a message that was not loaded builds it anew, with a fresh Message-ID, date and
// boundaries. Keep the result where the same message must be used twice.
QByteArray CMimeMessage::ToBytes() const
{
    return m_loaded ? m_bytes : Build();
}

namespace {

// The message ids of a header text, in order, each once; a text without
// angle brackets or with line breaks inside an id gives nothing for it.
QList<QByteArray> MessageIdsOf(const CString& text)
{
    // No blank or line break can match, so joining the ids in Build puts no break into a header
    // except its own.
    static const QRegularExpression id(QStringLiteral("<[^<>\\s]+@[^<>\\s]+>"));
    QList<QByteArray> ids;
    for (auto it = id.globalMatch(text.q()); it.hasNext();) {
        const QByteArray one = it.next().captured(0).toUtf8();
        if (!ids.contains(one))
            ids.append(one);
    }
    return ids;
}

} // namespace

// Replaces both lists; a text without a usable id empties its list, and Build then omits that
// header.
void CMimeMessage::SetThreadHeaders(const CString& inReplyTo, const CString& references)
{
    m_inReplyTo = MessageIdsOf(inReplyTo);
    m_references = MessageIdsOf(references);
}

// Wraps from the inside out. With both texts, a picture and a file the result is
// mixed(related(alternative(plain, html), picture), file); a level with nothing to add is left
// out.
QByteArray CMimeMessage::Build() const
{
    std::unique_ptr<CMimeEntity> body;
    const bool hasPlain = !m_plainOut.IsEmpty();
    const bool hasHtml = !m_htmlOut.IsEmpty();
    if (hasPlain && hasHtml) {
        body = std::make_unique<CMimeEntity>();
        body->MakeMultipart("alternative");
        // Alternatives run from the simplest to the richest form, and readers prefer the last one
        // they can show.
        body->AddPart(MakeTextPart("plain", m_plainOut));
        body->AddPart(MakeTextPart("html", m_htmlOut));
    } else {
        // With neither text set an empty plain part is made, so there is always an entity to carry
        // the headers.
        body = hasHtml ? MakeTextPart("html", m_htmlOut) : MakeTextPart("plain", m_plainOut);
    }
    if (!m_relatedOut.empty()) {
        auto related = std::make_unique<CMimeEntity>();
        related->MakeMultipart("related");
        // The body has to go in first: Classify, like other mail readers, takes the first related
        // part as the main content.
        related->AddPart(std::move(body));
        for (const MimeMessagePart& item : m_relatedOut)
            related->AddPart(MakeBinaryPart(item));
        body = std::move(related);
    }
    if (!m_filesOut.empty()) {
        auto mixed = std::make_unique<CMimeEntity>();
        mixed->MakeMultipart("mixed");
        mixed->AddPart(std::move(body));
        for (const MimeMessagePart& item : m_filesOut)
            mixed->AddPart(MakeBinaryPart(item));
        body = std::move(mixed);
    }

    std::vector<MimeMailbox> from;
    for (const CString& entry : SplitMimeAddressEntries(m_from)) {
        MimeMailbox box = ParseMimeMailbox(entry);
        if (!box.address.IsEmpty())
            from.push_back(box);
    }
    std::vector<CMimeEntity::HeaderField> headers;
    headers.push_back({"From", EncodeMailboxList(from)});
    if (!m_to.empty())
        headers.push_back({"To", EncodeMailboxList(m_to)});
    if (!m_cc.empty())
        headers.push_back({"Cc", EncodeMailboxList(m_cc)});
    headers.push_back({"Subject", MimeEncodeHeaderText(m_subject)});
    headers.push_back({"Date", QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1()});
    headers.push_back({"Message-ID", "<" + NewToken() + "@" + MessageIdDomain(from) + ">"});
    if (!m_inReplyTo.isEmpty())
        headers.push_back({"In-Reply-To", m_inReplyTo.join(' ')});
    // One id a line: a long thread stays within the line length limit.
    if (!m_references.isEmpty())
        headers.push_back({"References", m_references.join("\r\n ")});
    headers.push_back({"MIME-Version", "1.0"});
    // Done after all wrapping, so that the message headers stand on the outermost entity, before
    // its Content-Type, and not on an inner part.
    body->PrependHeaders(headers);
    return body->ToBytes();
}

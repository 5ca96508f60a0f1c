#include "mail/backend/MailMimeDecode.h"

#include "mail/backend/MailMimeRepair.h"
#include "mail/backend/MailMimeText.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"

#include <QtCore/QMimeDatabase>

namespace {

CString Latin1(const QByteArray& bytes)
{
    return CString(QString::fromLatin1(bytes));
}

// A leaf part that may be body text: an inline text/plain or text/html part
// (a part without a Content-Type is plain text, RFC 2045). Gives its
// decoded bytes and their charset (the one an HTML part names inside
// itself first).
MimeTextKind ReadMimeTextBytes(const CMimeEntity& part, QByteArray& bytes, CString& charset)
{
    const QByteArray type = part.MediaType();
    const bool html = type.contains("text/html");
    const bool plain = type.contains("text/plain");
    if (!html && !plain)
        return MimeTextKind::None;
    // A text file attached to the message is no body, even when it is the
    // message's only text.
    if (part.Disposition() == "attachment")
        return MimeTextKind::None;
    bool ok = true;
    bytes = part.DecodedBody(&ok);
    if (!ok)
        return MimeTextKind::None;
    charset = part.ContentTypeParameter("charset");
    if (html) {
        const CString sniffed = SniffHtmlCharset(bytes);
        if (!sniffed.IsEmpty())
            charset = sniffed;
    }
    return html ? MimeTextKind::Html : MimeTextKind::Plain;
}

// A text part's text from its bytes; None when it decodes to no text.
MimeTextKind DecodeMimeTextBytes(MimeTextKind kind, const QByteArray& bytes, const CString& charset, CString& text)
{
    text = RepairMojibakeText(DecodeCharsetBytes(bytes, charset));
    text.Trim();
    if (text.IsEmpty())
        return MimeTextKind::None;
    return kind;
}

// Reads one leaf part as body text: a text part that decodes to some text.
MimeTextKind DecodeMimeTextPart(const CMimeEntity& part, CString& text)
{
    QByteArray bytes;
    CString charset;
    const MimeTextKind kind = ReadMimeTextBytes(part, bytes, charset);
    if (kind == MimeTextKind::None)
        return kind;
    return DecodeMimeTextBytes(kind, bytes, charset, text);
}

bool IsTrimByte(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether the character of valid UTF-8 bytes[from, to) is a blank beyond
// ASCII that the text's trimming cuts (a no-break space, an em space, ...).
bool IsWideSpace(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    if (static_cast<unsigned char>(bytes.at(from)) < 0x80)
        return false;
    const QString c = QString::fromUtf8(bytes.constData() + from, to - from);
    return c.size() == 1 && c.at(0).isSpace();
}

bool StartsWithWideSpace(const QByteArray& bytes, qsizetype first)
{
    qsizetype to = first + 1;
    while (to < bytes.size() && IsContinuationByte(bytes.at(to)))
        ++to;
    return IsWideSpace(bytes, first, to);
}

bool EndsWithWideSpace(const QByteArray& bytes, qsizetype first, qsizetype end)
{
    qsizetype from = end - 1;
    while (from > first && IsContinuationByte(bytes.at(from)))
        --from;
    return IsWideSpace(bytes, from, end);
}

// The text a part's bytes decode to, as the cache stores it, taken from the
// bytes themselves where they are that text already: UTF-8 (or ASCII) that
// reads back unchanged, without a byte-order mark, with nothing to repair,
// and whose trimming cuts ASCII blanks only. False for anything else,
// which is read the usual way. An empty text is true with empty out.
bool CacheTextOfBytes(const QByteArray& bytes, const CString& charset, QByteArray& out)
{
    // Valid UTF-8 is what the strict decoder reads without a fault, and it
    // writes the same bytes back; it drops a leading byte-order mark.
    if (!MimeCharsetIsUtf8(charset) || bytes.startsWith("\xEF\xBB\xBF") || !bytes.isValidUtf8())
        return false;
    qsizetype first = 0;
    qsizetype end = bytes.size();
    while (first < end && IsTrimByte(bytes.at(first)))
        ++first;
    while (end > first && IsTrimByte(bytes.at(end - 1)))
        --end;
    if (first < end && (StartsWithWideSpace(bytes, first) || EndsWithWideSpace(bytes, first, end)))
        return false;
    if (Utf8BodyMayNeedRepair(std::string_view(bytes.constData() + first, static_cast<std::size_t>(end - first))))
        return false;
    out = (first == 0 && end == bytes.size()) ? bytes : bytes.sliced(first, end - first);
    if (out.isNull())
        out = QByteArray("");
    return true;
}

CString CleanAttachedMessageName(CString subject)
{
    subject.Trim();
    for (const wchar_t c : {L'\\', L'/', L':', L'*', L'?', L'"', L'<', L'>', L'|'})
        subject.Replace(c, L'_');
    if (subject.IsEmpty())
        subject = CString(L"Attached e-mail");
    return subject + L".eml";
}

// "attachment-N", with the extension of its type when the type is a known
// one (a calendar invitation, a picture), so the saved file opens with the
// program that reads it.
CString NumberedAttachmentName(const std::vector<ImapMailAttachment>& list, const CString& contentType)
{
    CString name = CString::Formatted(L"attachment-%Iu", list.size() + 1);
    const QString type = contentType.q().trimmed().toLower();
    if (type.isEmpty() || type == QLatin1String("application/octet-stream")
        || type.startsWith(QLatin1String("multipart/")))
        return name;
    // Invitations go by ".ics" everywhere, whatever the desktop's database
    // names first.
    if (type == QLatin1String("text/calendar"))
        return name + L".ics";
    const QMimeType known = QMimeDatabase().mimeTypeForName(type);
    if (known.isValid() && !known.preferredSuffix().isEmpty())
        name += CString(QLatin1Char('.') + known.preferredSuffix());
    return name;
}

// The name of an attachment from its headers: filename (RFC 2231 decoded),
// else the type's name.
CString HeaderFileName(const CMimeEntity& entity)
{
    CString name = entity.FileName();
    // A raw RFC 2231 value that no parser decoded: keep what follows the
    // charset and language.
    const int first = name.Find(L'\'');
    const int second = first < 0 ? -1 : name.Find(L'\'', first + 1);
    if (second > first && first >= 0 && name.Find(CString(L"%")) >= 0)
        name = name.Mid(second + 1);
    return name;
}

void ExtractFromEntity(const CMimeEntity& entity, std::vector<ImapMailAttachment>& list, const MailServices& services)
{
    const QByteArray disposition = MimeHeaderMainValue(entity.RawHeader("Content-Disposition")).toLower();
    const QByteArray dispositionValue = entity.RawHeader("Content-Disposition").toLower();
    // A multipart whose boundary is never used is the message's text; one
    // nested past the parser's limit was never read (the body says so).
    if (entity.IsUnsplitMultipart() || (!entity.IsMultipart() && entity.DepthLimitReached()))
        return;
    const CString fileName = HeaderFileName(entity);
    const bool named = dispositionValue.contains("attachment") || !fileName.IsEmpty();
    if (entity.IsMultipart() && !named) {
        for (const auto& part : entity.Parts())
            ExtractFromEntity(*part, list, services);
        return;
    }
    const QByteArray typeValue = entity.RawHeader("Content-Type");
    const QByteArray type = typeValue.toLower();
    const CString contentId = entity.ContentId();
    const bool inlineWithId = dispositionValue.contains("inline") && !contentId.IsEmpty();
    const bool other = !type.isEmpty() && !type.contains("text/plain") && !type.contains("text/html");
    if (!named && !inlineWithId && !other)
        return;
    (void)disposition;

    ImapMailAttachment attachment;
    attachment.fileName = fileName;
    attachment.contentType = Latin1(MimeHeaderMainValue(typeValue));
    if (attachment.contentType.IsEmpty())
        attachment.contentType = CString(L"application/octet-stream");
    attachment.contentId = contentId;
    attachment.isInline = inlineWithId ? 1 : 0;
    bool ok = true;
    attachment.data = entity.DecodedBody(&ok);
    if (!ok)
        attachment.data.clear();
    if (attachment.fileName.IsEmpty()) {
        if (type.contains("message/rfc822")) {
            CString subject;
            if (const CMimeEntity* embedded = entity.EmbeddedMessage())
                subject = embedded->Header("Subject");
            attachment.fileName = CleanAttachedMessageName(subject);
        } else {
            attachment.fileName = NumberedAttachmentName(list, attachment.contentType);
        }
    }
    JudgeAttachment(std::move(attachment), list, services);
}

void FinishKitAttachment(ImapMailAttachment attachment, std::vector<ImapMailAttachment>& list,
                         const MailServices& services)
{
    if (attachment.contentType.IsEmpty())
        attachment.contentType = CString(L"application/octet-stream");
    if (attachment.fileName.IsEmpty())
        attachment.fileName = NumberedAttachmentName(list, attachment.contentType);
    JudgeAttachment(std::move(attachment), list, services);
}

// The body a choice of text parts gives.
bool BodyFromChoice(const CMimeEntity& root, const MimeBodyText& slots, ImapMailBody& body)
{
    // Parts nested deeper than the parser follows are not read: the reader
    // is told, rather than shown less than the message holds without a word.
    const auto deepNotice = [] {
        return CString::Formatted(L"Parts of this message are nested more than %d levels deep and are not shown.",
                                  CMimeEntity::MaxNestingDepth);
    };
    if (slots.htmlFound) {
        body.text = slots.html;
        body.format = 1;
        if (root.DepthLimitReached())
            body.text += L"<hr><p>" + deepNotice() + L"</p>";
        return true;
    }
    if (slots.plainFound) {
        body.text = slots.plain;
        body.format = 0;
        if (root.DepthLimitReached())
            body.text += L"\r\n\r\n" + deepNotice();
        return true;
    }
    if (root.DepthLimitReached()) {
        body.text = deepNotice();
        body.format = 0;
        return true;
    }
    return false;
}

} // namespace

CString BytesToRawText(const QByteArray& bytes)
{
    return CString(QString::fromLatin1(bytes));
}

QByteArray RawTextToBytes(const CString& rawText)
{
    QByteArray bytes;
    bytes.resize(rawText.GetLength());
    for (int i = 0; i < rawText.GetLength(); ++i)
        bytes[i] = static_cast<char>(rawText.GetAt(i).unicode() & 0xFF);
    return bytes;
}

bool SplitMimeEntity(const CString& entity, CString& headerBlock, CString& body)
{
    int split = entity.Find(CString(L"\r\n\r\n"));
    int skip = 4;
    if (split < 0) {
        split = entity.Find(CString(L"\n\n"));
        skip = 2;
    }
    if (split < 0)
        return false;
    headerBlock = entity.Left(split);
    body = entity.Mid(split + skip);
    return true;
}

CString GetRawHeaderValue(const CString& headerBlock, const CString& headerName)
{
    const QByteArray wanted = RawTextToBytes(headerName).toLower();
    for (const CMimeEntity::HeaderField& field : ParseMimeHeaderBlock(RawTextToBytes(headerBlock))) {
        if (field.name.toLower() == wanted)
            return Latin1(field.value);
    }
    return CString(L"");
}

CString GetHeaderParameter(const CString& headerValue, const CString& parameterName)
{
    const auto params = MimeParseParameters(RawTextToBytes(headerValue));
    QByteArray wanted = RawTextToBytes(parameterName).toLower().trimmed();
    if (wanted.endsWith('*'))
        wanted.chop(1); // extended values are decoded under their plain name
    const auto it = params.find(wanted);
    return it == params.end() ? CString(L"") : it->second;
}

QByteArray DecodeBase64Bytes(const CString& rawText)
{
    QByteArray out;
    MimeDecodeBase64(RawTextToBytes(rawText), out);
    return out;
}

QByteArray DecodeQuotedPrintableBytes(const CString& rawText)
{
    return MimeDecodeQuotedPrintable(RawTextToBytes(rawText));
}

CString DecodeCharsetBytes(const QByteArray& bytes, const CString& charsetName)
{
    return MimeDecodeCharset(bytes, charsetName);
}

CString SniffHtmlCharset(const QByteArray& bytes)
{
    const qsizetype key = IndexOfAsciiNoCase(bytes, "charset=");
    if (key < 0)
        return CString(L"");
    qsizetype at = key + 8;
    while (at < bytes.size() && (bytes.at(at) == ' ' || bytes.at(at) == '\t'))
        ++at;
    if (at < bytes.size() && (bytes.at(at) == '"' || bytes.at(at) == '\''))
        ++at;
    qsizetype end = at;
    while (end < bytes.size()) {
        const char c = bytes.at(end);
        if (c == '"' || c == '\'' || c == ';' || c == '>' || c == ' ')
            break;
        ++end;
    }
    CString name = Latin1(bytes.mid(at, end - at));
    return name.Trim();
}

bool DecodeRawMimeBody(const CString& rawText, ImapMailBody& body)
{
    const std::unique_ptr<CMimeEntity> root = CMimeEntity::Parse(RawTextToBytes(rawText));
    return DecodeMimeTreeBody(*root, body);
}

bool DecodeMimeTreeBody(const CMimeEntity& root, ImapMailBody& body)
{
    return BodyFromChoice(root, ChooseMimeBodyText(root, DecodeMimeTextPart, MimeBodyForms::HtmlElsePlain), body);
}

bool DecodeMimeTreeBodyForCache(const CMimeEntity& root, ImapMailBody& body, QByteArray& cacheText)
{
    // A part whose bytes are its cached text already stands in the choice
    // below as a mark of its own; the choice is then made as for any other
    // message. A body that comes out as one such part is its bytes; any
    // other (sections joined, a notice added) is read again the usual way.
    if (!root.DepthLimitReached()) {
        std::vector<QByteArray> direct;
        std::vector<QString> marks;
        const auto read = [&direct, &marks](const CMimeEntity& part, CString& text) {
            QByteArray bytes;
            CString charset;
            const MimeTextKind kind = ReadMimeTextBytes(part, bytes, charset);
            if (kind == MimeTextKind::None)
                return kind;
            QByteArray utf8;
            if (!CacheTextOfBytes(bytes, charset, utf8))
                return DecodeMimeTextBytes(kind, bytes, charset, text);
            if (utf8.isEmpty())
                return MimeTextKind::None;
            marks.push_back(QStringLiteral("\uFDD0") + QString::number(marks.size()));
            text = CString(marks.back());
            direct.push_back(std::move(utf8));
            return kind;
        };
        const MimeBodyText slots = ChooseMimeBodyText(root, read, MimeBodyForms::HtmlElsePlain);
        if (direct.empty()) {
            cacheText = QByteArray();
            return BodyFromChoice(root, slots, body);
        }
        // The choice hands a part's text on as it is (shared, not copied):
        // the mark itself comes back, never a text that only reads the same.
        const QString& chosen = (slots.htmlFound ? slots.html : slots.plain).q();
        for (std::size_t i = 0; (slots.htmlFound || slots.plainFound) && i < marks.size(); ++i) {
            if (chosen.constData() == marks[i].constData() && chosen == marks[i]) {
                body.text = CString();
                body.format = slots.htmlFound ? 1 : 0;
                cacheText = std::move(direct[i]);
                return true;
            }
        }
    }
    if (!DecodeMimeTreeBody(root, body))
        return false;
    cacheText = QByteArray();
    return true;
}

void ExtractRawMimeAttachments(const CString& rawText, std::vector<ImapMailAttachment>& attachments,
                               const MailServices& services)
{
    const std::unique_ptr<CMimeEntity> root = CMimeEntity::Parse(RawTextToBytes(rawText));
    ExtractFromEntity(*root, attachments, services);
}

void ExtractMimeTreeAttachments(const CMimeEntity& root, std::vector<ImapMailAttachment>& attachments,
                                const MailServices& services)
{
    ExtractFromEntity(root, attachments, services);
}

void ExtractKitAttachments(const CMimeMessage& email, std::vector<ImapMailAttachment>& attachments,
                           const MailServices& services)
{
    attachments.clear();
    for (int i = 0; i < email.NumAttachments(); ++i) {
        const CMimeEntity& part = email.Attachment(i);
        ImapMailAttachment attachment;
        attachment.fileName = HeaderFileName(part);
        attachment.contentType = Latin1(part.MediaType());
        attachment.contentId = part.ContentId();
        const QByteArray disposition = part.RawHeader("Content-Disposition");
        if (attachment.contentType.q().startsWith(QLatin1String("multipart/"))) {
            if (!disposition.toLower().contains("attachment") && attachment.fileName.IsEmpty())
                continue;
            if (attachment.fileName.IsEmpty()) {
                attachment.fileName = CString(L"Attached e-mail.eml");
                attachment.contentType = CString(L"message/rfc822");
            }
        }
        attachment.isInline = (disposition.contains("inline") || !attachment.contentId.IsEmpty()) ? 1 : 0;
        attachment.data = part.DecodedBody();
        FinishKitAttachment(std::move(attachment), attachments, services);
    }
    for (int i = 0; i < email.NumAttachedMessages(); ++i) {
        const CMimeEntity& part = email.AttachedMessage(i);
        ImapMailAttachment attachment;
        CString name = part.DispositionParameter("filename").Trim();
        if (name.IsEmpty())
            name = part.ContentTypeParameter("name").Trim();
        if (!name.IsEmpty()) {
            if (!name.q().endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
                name += L".eml";
            attachment.fileName = name;
        } else {
            const CMimeEntity* embedded = part.EmbeddedMessage();
            attachment.fileName = CleanAttachedMessageName(embedded ? embedded->Header("Subject") : CString(L""));
        }
        attachment.contentType = CString(L"message/rfc822");
        attachment.data = part.DecodedBody();
        FinishKitAttachment(std::move(attachment), attachments, services);
    }
    for (int i = 0; i < email.NumRelatedItems(); ++i) {
        const CMimeEntity& part = email.RelatedItem(i);
        ImapMailAttachment attachment;
        attachment.fileName = HeaderFileName(part);
        attachment.contentType = Latin1(part.MediaType());
        attachment.contentId = part.ContentId();
        attachment.isInline = attachment.contentId.IsEmpty() ? 0 : 1;
        if (attachment.contentType.q().startsWith(QLatin1String("multipart/")) && attachment.fileName.IsEmpty())
            continue;
        attachment.data = part.DecodedBody();
        FinishKitAttachment(std::move(attachment), attachments, services);
    }
}

ImapMailBody GetKitDecodedBody(const CMimeMessage& email)
{
    ImapMailBody body;
    // The message's own bytes parse to the tree it holds: reading that tree
    // spares a second parse and the raw text's copies of a large message.
    if (email.Root() && DecodeMimeTreeBody(*email.Root(), body))
        return body;
    if (!email.Root()) {
        const QByteArray bytes = email.ToBytes();
        if (!bytes.isEmpty() && DecodeRawMimeBody(BytesToRawText(bytes), body))
            return body;
    }
    body = ImapMailBody{};
    const CString html = RepairMojibakeText(email.HtmlBody());
    if (html.IsEmpty()) {
        body.text = RepairMojibakeText(email.PlainTextBody());
        body.format = 0;
    } else {
        body.text = html;
        body.format = 1;
    }
    return body;
}

void JudgeAttachment(ImapMailAttachment attachment, std::vector<ImapMailAttachment>& attachments,
                     const MailServices& services)
{
    AttachmentScanResult verdict;
    CString error;
    const bool ran = services.ScanAttachment(attachment, verdict, error, true);
    if (ran && verdict.scanned) {
        attachment.securityBlocked = verdict.dangerous ? 1 : 0;
        attachment.securityDetails = verdict.findings;
        attachment.quarantinePath = verdict.quarantinePath;
        if (verdict.dangerous)
            attachment.data.clear();
    } else {
        // An attachment nobody could check is not clean: it stays blocked
        // until a scan passes it. Its bytes are kept for that later scan.
        if (error.IsEmpty())
            error = CString(L"The scan did not run to its end.");
        attachment.securityBlocked = 1;
        attachment.securityDetails = CString(L"Attachment security scan could not complete: ") + error;
        if (!verdict.findings.IsEmpty())
            attachment.securityDetails += CString(L"\n") + verdict.findings;
        attachment.quarantinePath = verdict.quarantinePath;
    }
    attachment.size = 0;
    attachments.push_back(std::move(attachment));
}

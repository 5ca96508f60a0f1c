#include "mail/backend/MailMime.h"

#include "mail/backend/MailMimeRepair.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/mime/MimeAddressList.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"

#include <mutex>

namespace {

// guards g_scanFunction (replaced by tests, read by every download thread)
std::mutex g_scanMutex;
AttachmentScanFunction g_scanFunction;

void AppendLogLine(CString& log, const CString& line)
{
    if (!log.IsEmpty() && !log.q().endsWith(QLatin1String("\r\n")))
        log += L"\r\n";
    log += line;
    log += L"\r\n";
}

CString Latin1(const QByteArray& bytes)
{
    return CString(QString::fromLatin1(bytes));
}

// Slots of the body walk: the last HTML text and the first plain text.
struct BodySlots
{
    CString html;
    bool htmlFound = false;
    CString plain;
    bool plainFound = false;
};

void DecodeMimeTextPart(const CMimeEntity& part, BodySlots& slots)
{
    // A part without a Content-Type is plain text (RFC 2045).
    const QByteArray type = part.MediaType();
    const bool html = type.contains("text/html");
    const bool plain = type.contains("text/plain");
    if (!html && !plain)
        return;
    // A text file attached to the message is no body, even when it is the
    // message's only text.
    if (part.Disposition() == "attachment")
        return;
    bool ok = true;
    const QByteArray bytes = part.DecodedBody(&ok);
    if (!ok)
        return;
    CString charset = part.ContentTypeParameter("charset");
    if (html) {
        const CString sniffed = SniffHtmlCharset(bytes);
        if (!sniffed.IsEmpty())
            charset = sniffed;
    }
    CString text = RepairMojibakeText(DecodeCharsetBytes(bytes, charset));
    text.Trim();
    if (text.IsEmpty())
        return;
    if (html) {
        slots.html = text;
        slots.htmlFound = true;
    } else if (!slots.plainFound) {
        slots.plain = text;
        slots.plainFound = true;
    }
}

void WalkMimeEntity(const CMimeEntity& entity, BodySlots& slots)
{
    if (entity.IsMultipart()) {
        for (const auto& part : entity.Parts())
            WalkMimeEntity(*part, slots);
        return;
    }
    DecodeMimeTextPart(entity, slots);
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

CString NumberedAttachmentName(const std::vector<ImapMailAttachment>& list)
{
    return CString::Formatted(L"attachment-%Iu", list.size() + 1);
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

void ExtractFromEntity(const CMimeEntity& entity, std::vector<ImapMailAttachment>& list)
{
    const QByteArray disposition = MimeHeaderMainValue(entity.RawHeader("Content-Disposition")).toLower();
    const QByteArray dispositionValue = entity.RawHeader("Content-Disposition").toLower();
    const CString fileName = HeaderFileName(entity);
    const bool named = dispositionValue.contains("attachment") || !fileName.IsEmpty();
    if (entity.IsMultipart() && !named) {
        for (const auto& part : entity.Parts())
            ExtractFromEntity(*part, list);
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
            attachment.fileName = NumberedAttachmentName(list);
        }
    }
    JudgeAttachment(std::move(attachment), list);
}

void FinishKitAttachment(ImapMailAttachment attachment, std::vector<ImapMailAttachment>& list)
{
    if (attachment.fileName.IsEmpty())
        attachment.fileName = NumberedAttachmentName(list);
    if (attachment.contentType.IsEmpty())
        attachment.contentType = CString(L"application/octet-stream");
    JudgeAttachment(std::move(attachment), list);
}

CString LowerCopy(const CString& text)
{
    CString lower = text;
    lower.MakeLower();
    return lower;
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
    const QByteArray lower = bytes.toLower();
    qsizetype at = lower.indexOf("charset=");
    if (at < 0)
        return CString(L"");
    at += 8;
    while (at < lower.size() && (lower.at(at) == ' ' || lower.at(at) == '\t'))
        ++at;
    if (at < lower.size() && (lower.at(at) == '"' || lower.at(at) == '\''))
        ++at;
    qsizetype end = at;
    while (end < lower.size()) {
        const char c = lower.at(end);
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
    BodySlots slots;
    WalkMimeEntity(*root, slots);
    if (slots.htmlFound) {
        body.text = slots.html;
        body.format = 1;
        return true;
    }
    if (slots.plainFound) {
        body.text = slots.plain;
        body.format = 0;
        return true;
    }
    return false;
}

void ExtractRawMimeAttachments(const CString& rawText, std::vector<ImapMailAttachment>& attachments)
{
    const std::unique_ptr<CMimeEntity> root = CMimeEntity::Parse(RawTextToBytes(rawText));
    ExtractFromEntity(*root, attachments);
}

void ExtractKitAttachments(const CMimeMessage& email, std::vector<ImapMailAttachment>& attachments)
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
        FinishKitAttachment(std::move(attachment), attachments);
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
        FinishKitAttachment(std::move(attachment), attachments);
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
        FinishKitAttachment(std::move(attachment), attachments);
    }
}

ImapMailBody GetKitDecodedBody(const CMimeMessage& email)
{
    ImapMailBody body;
    const QByteArray bytes = email.ToBytes();
    if (!bytes.isEmpty() && DecodeRawMimeBody(BytesToRawText(bytes), body))
        return body;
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

void SetAttachmentScanFunction(AttachmentScanFunction scan)
{
    std::lock_guard<std::mutex> lock(g_scanMutex);
    g_scanFunction = std::move(scan);
}

void JudgeAttachment(ImapMailAttachment attachment, std::vector<ImapMailAttachment>& attachments)
{
    AttachmentScanFunction scan;
    {
        std::lock_guard<std::mutex> lock(g_scanMutex);
        scan = g_scanFunction;
    }
    if (!scan)
        scan = ScanAttachment;
    AttachmentScanResult verdict;
    CString error;
    const bool ran = scan(attachment, verdict, error, true);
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

CString RepairMojibakeText(const CString& text)
{
    return RepairMisdecodedText(text, MisdecodedTextKind::Body);
}

CString RepairMojibakeHeader(const CString& text)
{
    return RepairMisdecodedText(text, MisdecodedTextKind::Header);
}

CString CleanInvisibleCharacters(const CString& text)
{
    QString s = text.q();
    static const QString sequences[] = {
        QString(QChar(0xEF)) + QChar(0xBB) + QChar(0xBF),
        QString(QChar(0xC3)) + QChar(0xAF) + QChar(0xC2) + QChar(0xBB) + QChar(0xC2) + QChar(0xBF),
        QString(QChar(0xC3)) + QChar(0xAF) + QChar(0xC2) + QChar(0xBF) + QChar(0xC2) + QChar(0xBD),
    };
    for (const QString& seq : sequences)
        s.remove(seq);
    for (const char* form :
         {"&amp;#65279;", "&#65279;", "&#xfeff;", "&#xFEFF;", "&iuml;&raquo;&iquest;",
          "&amp;iuml;&amp;raquo;&amp;iquest;", "&#239;&#187;&#191;", "&amp;#239;&amp;#187;&amp;#191;",
          "&#xEF;&#xBB;&#xBF;", "&#xef;&#xbb;&#xbf;", "&amp;#xEF;&amp;#xBB;&amp;#xBF;",
          "&amp;#xef;&amp;#xbb;&amp;#xbf;", "&amp;#65533;", "&#65533;", "&#xfffd;", "&#xFFFD;"})
        s.remove(QString::fromLatin1(form));
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u == 0xFEFF || u == 0x200B || u == 0xFFFC || u == 0xFFFD)
            continue;
        if (u >= 0x01 && u <= 0x1F && u != 0x09 && u != 0x0A)
            continue;
        if (u >= 0x7F && u <= 0x9F)
            continue;
        out += c;
    }
    return CString(out);
}

CString HtmlEscapeText(const CString& text)
{
    QString s;
    s.reserve(text.GetLength());
    for (QChar c : text.q()) {
        if (c == QLatin1Char('&'))
            s += QLatin1String("&amp;");
        else if (c == QLatin1Char('"'))
            s += QLatin1String("&quot;");
        else if (c == QLatin1Char('<'))
            s += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            s += QLatin1String("&gt;");
        else
            s += c;
    }
    return CString(s);
}

CString HtmlToPlainText(const CString& html)
{
    QString out;
    const QString& s = html.q();
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i) != QLatin1Char('<')) {
            out += s.at(i);
            continue;
        }
        const qsizetype close = s.indexOf(QLatin1Char('>'), i + 1);
        if (close < 0)
            break;
        const QString tag = s.mid(i + 1, close - i - 1).trimmed().toLower();
        auto starts = [&](const char* p) { return tag.startsWith(QLatin1String(p)); };
        if (starts("br") || tag == QLatin1String("p") || starts("p ") || tag == QLatin1String("/p") || starts("div")
            || starts("/div") || starts("li") || starts("/li") || starts("tr") || starts("/tr"))
            out += QLatin1Char('\n');
        i = close;
    }
    QString text = CleanInvisibleCharacters(CString(out)).q();
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    return CString(text).Trim();
}

std::vector<std::pair<CString, CString>> SplitAddressList(const CString& addressList)
{
    std::vector<std::pair<CString, CString>> pairs;
    const CString quoteChars(L" \t\r\n\"'");
    for (CString entry : SplitMimeAddressEntries(addressList)) {
        entry.Trim();
        if (entry.IsEmpty())
            continue;
        CString name;
        CString address;
        const int lt = entry.Find(L'<');
        const int gt = lt < 0 ? -1 : entry.Find(L'>', lt);
        if (lt >= 0 && gt > lt) {
            name = entry.Left(lt);
            address = entry.Mid(lt + 1, gt - lt - 1);
        } else {
            address = entry;
        }
        name.Trim(quoteChars);
        address.Trim(quoteChars);
        if (address.IsEmpty())
            continue;
        pairs.emplace_back(name, address);
    }
    return pairs;
}

void AddRecipientList(const CString& addressList, CMimeMessage& email, RecipientKind kind)
{
    for (const auto& [name, address] : SplitAddressList(addressList)) {
        if (kind == RecipientKind::To)
            email.AddTo(name, address);
        else if (kind == RecipientKind::Cc)
            email.AddCc(name, address);
        else
            email.AddBcc(name, address);
    }
}

CString EnsureUtf8MetaCharset(const CString& html)
{
    static const CString tag(L"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    const CString lower = LowerCopy(html);
    if (lower.Find(CString(L"charset=utf-8")) >= 0 || lower.Find(CString(L"charset=\"utf-8\"")) >= 0)
        return html;
    CString out = html;
    int at = lower.Find(CString(L"<head"));
    if (at >= 0) {
        const int close = lower.Find(L'>', at);
        if (close >= 0) {
            out.Insert(close + 1, tag);
            return out;
        }
    }
    at = lower.Find(CString(L"<html"));
    if (at >= 0) {
        const int close = lower.Find(L'>', at);
        if (close >= 0) {
            out.Insert(close + 1, CString(L"<head>") + tag + L"</head>");
            return out;
        }
    }
    at = lower.Find(CString(L"<body"));
    if (at >= 0) {
        out.Insert(at, CString(L"<head>") + tag + L"</head>");
        return out;
    }
    return html;
}

CString PrepareOutgoingHtml(const CString& text)
{
    CString html = CleanInvisibleCharacters(text);
    const CString lower = LowerCopy(html);
    const int htmlAt = lower.Find(CString(L"<html"));
    const int firstDoctype = lower.Find(CString(L"<!doctype"));
    if (htmlAt > 0 && firstDoctype >= 0 && firstDoctype < htmlAt) {
        const int secondDoctype = lower.Find(CString(L"<!doctype"), firstDoctype + 1);
        if (secondDoctype > firstDoctype && secondDoctype < htmlAt)
            html = html.Mid(secondDoctype);
    }
    return EnsureUtf8MetaCharset(html);
}

CString ImageExtensionForType(const CString& mediaType)
{
    const CString type = LowerCopy(mediaType);
    if (type == L"image/jpeg" || type == L"image/jpg")
        return CString(L".jpg");
    if (type == L"image/gif")
        return CString(L".gif");
    if (type == L"image/bmp")
        return CString(L".bmp");
    if (type == L"image/webp")
        return CString(L".webp");
    return CString(L".png");
}

bool EmbedInlineDataImages(CMimeMessage& email, CString& html, CString& log)
{
    int counter = 1;
    int position = 0;
    while (position < html.GetLength()) {
        const CString lower = LowerCopy(html);
        const int start = lower.Find(CString(L"data:image/"), position);
        if (start < 0)
            return true;
        const int comma = html.Find(L',', start);
        if (comma < 0) {
            position = start + 10;
            continue;
        }
        const CString head = html.Mid(start, comma - start);
        if (LowerCopy(head).Find(CString(L";base64")) < 0) {
            position = comma + 1;
            continue;
        }
        int end = comma + 1;
        while (end < html.GetLength()) {
            const QChar c = html.GetAt(end);
            if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char(' ')
                || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('>'))
                break;
            ++end;
        }
        CString mediaType = head.Mid(5);
        const int semicolon = mediaType.Find(L';');
        if (semicolon >= 0)
            mediaType = mediaType.Left(semicolon);
        QByteArray bytes;
        if (!MimeDecodeBase64(html.Mid(comma + 1, end - comma - 1).q().toLatin1(), bytes)) {
            AppendLogLine(log, CString(L"Could not decode an embedded image in the message body."));
            return false;
        }
        const CString name = CString::Formatted(L"tavmora-inline-image-%d%s", counter, ImageExtensionForType(mediaType));
        const CString contentId = email.AddRelatedData(name, bytes, LowerCopy(mediaType));
        if (contentId.IsEmpty()) {
            AppendLogLine(log, CString(L"Could not add an embedded image to the outgoing message."));
            return false;
        }
        const CString reference = HtmlEscapeText(CString(L"cid:") + contentId);
        html = html.Left(start) + reference + html.Mid(end);
        position = start + reference.GetLength();
        ++counter;
    }
    return true;
}

bool BuildKitEmail(const OutgoingMailMessage& message, CMimeMessage& email, CString& log)
{
    email.SetFrom(message.from);
    AddRecipientList(message.to, email, RecipientKind::To);
    AddRecipientList(message.cc, email, RecipientKind::Cc);
    AddRecipientList(message.bcc, email, RecipientKind::Bcc);
    email.SetSubject(message.subject);

    CString html = PrepareOutgoingHtml(message.body);
    const CString lower = LowerCopy(html);
    if (lower.Find(CString(L"<html")) < 0 && lower.Find(CString(L"<body")) < 0
        && lower.Find(CString(L"<!doctype html")) < 0) {
        CString text = HtmlEscapeText(html);
        text.Replace(CString(L"\r\n"), CString(L"\n"));
        text.Replace(CString(L"\r"), CString(L"\n"));
        text.Replace(CString(L"\n"), CString(L"<br>"));
        html = CString(L"<!doctype html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       L"charset=utf-8\"></head><body>")
            + text + L"</body></html>";
    }
    if (!EmbedInlineDataImages(email, html, log))
        return false;
    html = PrepareOutgoingHtml(html);
    CString plain = HtmlToPlainText(html);
    html = PrepareOutgoingHtml(html);
    plain = CleanInvisibleCharacters(plain);
    if (plain.IsEmpty())
        plain = CString(L" ");
    email.SetPlainTextBody(plain);
    email.SetHtmlBody(html);

    for (const MailFileAttachment& file : message.attachments) {
        const int before = email.NumBuiltAttachments();
        CString error;
        if (!email.AddFileAttachment(file.filePath, file.contentType, error)) {
            AppendLogLine(log, CString::Formatted(L"Could not attach %s.", file.filePath));
            return false;
        }
        if (email.NumBuiltAttachments() > before) {
            if (!file.fileName.IsEmpty())
                email.SetAttachmentFilename(before, file.fileName);
            email.SetAttachmentDisposition(before, CString(L"attachment"));
        }
    }
    return true;
}

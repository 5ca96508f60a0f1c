/*
 * Turns an OutgoingMailMessage into a filled CMimeMessage. BuildKitEmail drives the work: sender,
 * recipients, subject and thread headers go in first, then the body is brought into HTML form, its
 * data: images become related parts, and a plain-text twin is derived from the result before the
 * file attachments are added. The HTML string is handed from step to step and changed on the way,
 * so the order of the steps matters. A failed image or attachment ends the build with false and a
 * line in the protocol log, leaving the message partly filled.
 */
#include "mail/backend/MailMimeBuild.h"

#include "mail/backend/MailConnection.h"
#include "mail/backend/MailMimeText.h"
#include "platform/mime/MimeAddressList.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeMessage.h"

namespace {

CString LowerCopy(const CString& text)
{
    CString lower = text;
    lower.MakeLower();
    return lower;
}

} // namespace

// Order and duplicates are kept as SplitMimeAddressEntries gives them; entries that end up without
// an address are dropped. "Ann <a@b>" has its brackets at 4 and 8, so the name is "Ann " before
// unquoting and the address is the 3 characters from 5.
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
            // Without a complete <...> pair the whole entry is the address and the name stays
            // empty.
            address = entry;
        }
        name = MimeUnquoteDisplayName(name);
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

// Text that names utf-8 as its charset anywhere comes back unchanged. Otherwise the tag goes in
// right after <head ...>, or inside a new head placed after <html ...> or before <body. Text with
// none of these tags is returned as it is, which lets BuildKitEmail still recognise plain text.
CString EnsureUtf8MetaCharset(const CString& html)
{
    static const CString tag(L"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    // Positions found in this copy are used on the original text, so both must have the same
    // length.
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
    // When two doctypes stand before <html, everything ahead of the second is cut, so one document
    // start remains. With doctypes at 0 and 15 and <html at 30, the text is kept from 15 on.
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
    // Any other type also gets .png; the part's media type is passed on separately and is not
    // changed by this.
    return CString(L".png");
}

// Replaces each base64 data:image/ URL with a cid: reference to a related part added to the email.
// Finding none counts as success. On failure, html keeps the replacements made so far and email
// the parts already added, so the caller has to give up the message.
bool EmbedInlineDataImages(CMimeMessage& email, CString& html, CString& log)
{
    int counter = 1;
    int position = 0;
    while (position < html.GetLength()) {
        // Taken anew on each pass, because the replacement below shifts every later position.
        const CString lower = LowerCopy(html);
        const int start = lower.Find(CString(L"data:image/"), position);
        if (start < 0)
            return true;
        const int comma = html.Find(L',', start);
        if (comma < 0) {
            // Moves beyond this match, so the loop cannot find it again and spin.
            position = start + 10;
            continue;
        }
        const CString head = html.Mid(start, comma - start);
        // Data in another encoding, such as percent-escaped SVG, stays in the HTML untouched.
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
        // Skips "data:", so "data:image/png;base64" leaves "image/png" once the part from the
        // semicolon is cut.
        CString mediaType = head.Mid(5);
        const int semicolon = mediaType.Find(L';');
        if (semicolon >= 0)
            mediaType = mediaType.Left(semicolon);
        QByteArray bytes;
        if (!MimeDecodeBase64(html.Mid(comma + 1, end - comma - 1).q().toLatin1(), bytes)) {
            AppendProtocolLog(log, CString(L"Could not decode an embedded image in the message body."));
            return false;
        }
        const CString name =
            CString::Formatted(L"tavmora-inline-image-%d%s", counter, ImageExtensionForType(mediaType));
        const CString contentId = email.AddRelatedData(name, bytes, LowerCopy(mediaType));
        if (contentId.IsEmpty()) {
            AppendProtocolLog(log, CString(L"Could not add an embedded image to the outgoing message."));
            return false;
        }
        const CString reference = HtmlEscapeText(CString(L"cid:") + contentId);
        html = html.Left(start) + reference + html.Mid(end);
        // Resumes behind the new reference, whose length differs from that of the data it
        // replaced.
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
    email.SetThreadHeaders(message.inReplyTo, message.references);

    CString html = PrepareOutgoingHtml(message.body);
    const CString lower = LowerCopy(html);
    if (lower.Find(CString(L"<html")) < 0 && lower.Find(CString(L"<body")) < 0
        && lower.Find(CString(L"<!doctype html")) < 0) {
        // Escaping comes before the line breaks are turned into <br>, or those tags would be
        // escaped as well.
        CString text = HtmlEscapeText(html);
        // CRLF pairs go first: "a\r\nb" then gives one <br>, whereas replacing the lone CR first
        // would give two.
        text.Replace(CString(L"\r\n"), CString(L"\n"));
        text.Replace(CString(L"\r"), CString(L"\n"));
        text.Replace(CString(L"\n"), CString(L"<br>"));
        html = CString(L"<!doctype html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       L"charset=utf-8\"></head><body>")
               + text + L"</body></html>";
    }
    // Runs before the plain text is derived, so HtmlToPlainText works on short cid: references
    // instead of the base64 data.
    if (!EmbedInlineDataImages(email, html, log))
        return false;
    html = PrepareOutgoingHtml(html);
    CString plain = HtmlToPlainText(html);
    html = PrepareOutgoingHtml(html);
    plain = CleanInvisibleCharacters(plain);
    // The plain-text body is never set empty, even when the HTML yields no text.
    if (plain.IsEmpty())
        plain = CString(L" ");
    email.SetPlainTextBody(plain);
    email.SetHtmlBody(html);

    for (const MailFileAttachment& file : message.attachments) {
        // The count before adding is also the index of the new attachment: with 2 built, the next
        // one is number 2. If the count does not grow, that index names no new attachment, so the
        // file name and disposition are left alone.
        const int before = email.NumBuiltAttachments();
        CString error;
        if (!email.AddFileAttachment(file.filePath, file.contentType, error)) {
            AppendProtocolLog(log, CString::Formatted(L"Could not attach %s.", file.filePath));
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

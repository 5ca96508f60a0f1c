/*
 * Builds the HTML in which a message is read or composed, and determines the type of attachments
 * and writes them to disk. BuildReadHtml sends HTML mail to StyleReadHtml and puts plain text into
 * a page of its own. The editor's colours sit in one marked style element, which
 * AddEditorLookStyle replaces and RemoveEditorLookStyle takes out. BlockRemotePictures relies on
 * FindAttributeValue and IsHttpUrl to find and replace the sources of remote pictures. The HTML
 * functions edit text by searching it and do not build a tree, so the markers they search for must
 * match the text they insert.
 */
#include "mail/window/MailReading.h"

#include "core/ApplicationDefaults.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/view/MailPreviewLoad.h"

#include <QtCore/QFile>

const wchar_t* const kDownloadingBodyText = L"Downloading message body...";
const wchar_t* const kBodyNotDownloadedText =
    L"This message body is not stored in the local cache and could not be downloaded. The message may have been "
    L"deleted or moved on the mail server.";

namespace {

// Files written out for the user come from no web address; the policy gets
// one under a reserved domain that never resolves.
const wchar_t* const kAttachmentSourceUrl = L"https://attachment.tavmora.invalid/";

// The value holds red in its lowest byte, while CSS wants red first. 0x00FF8040 therefore becomes
// "#4080FF".
CString ColorText(std::uint32_t colorRef)
{
    return CString::Formatted(L"#%02X%02X%02X", static_cast<int>(colorRef & 0xFF),
                              static_cast<int>((colorRef >> 8) & 0xFF), static_cast<int>((colorRef >> 16) & 0xFF));
}

// Read at each call, so a changed default shows in the next document that is built.
CString BodyBackground()
{
    return ColorText(GetApplicationDefaults().m_mailBodyBackgroundColor);
}

// Returns the position, or -1 when there is none. Tag names in mail come in either case, so a
// plain search would miss "<IMG" or "</HEAD>".
int FindNoCase(const CString& text, const CString& what, int from = 0)
{
    return static_cast<int>(text.q().indexOf(what.q(), from, Qt::CaseInsensitive));
}

// Contains "charset=", the text StyleReadHtml tests for, so a document that has received this
// element counts as declared on a later pass.
const wchar_t* const kMetaCharset = L"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";

} // namespace

// A carriage return yields nothing and the line feed yields the break, so a Windows line end gives
// one <br>. Unlike in PlainTextToHtml, a carriage return alone makes no break, and double quotes
// are escaped too.
CString HtmlEscapeWithBreaks(const CString& text)
{
    QString out;
    out.reserve(text.GetLength() + 16);
    for (QChar c : text.q()) {
        switch (c.unicode()) {
        case '\n':
            out += QLatin1String("<br>");
            break;
        case '\r':
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        default:
            out += c;
        }
    }
    return CString(out);
}

// Adds the reading style to HTML from a mail. Margins and background are !important and override
// the mail's ordinary rules, while font and text colour are only defaults the mail may change.
CString StyleReadHtml(CString html)
{
    const CString style = CString(L"<style>html,body{margin:0!important;padding:0!important;")
                          + CString::Formatted(L"background:%s!important;", BodyBackground())
                          + L"} body{font:10pt Segoe UI,Arial,sans-serif;color:#202020;} "
                            L"table{border-collapse:collapse;}</style>";
    const QString lower = html.q().toLower();
    if (!lower.contains(QLatin1String("charset="))) {
        const int head = static_cast<int>(lower.indexOf(QLatin1String("<head")));
        // The search for the bracket steps over attributes of the head tag. In
        // "<html><head><title>" the tag starts at 6 and closes at 11, so the insertion goes to 12,
        // ahead of the mail's own styles.
        const int close = head >= 0 ? static_cast<int>(lower.indexOf(QLatin1Char('>'), head)) : -1;
        if (head >= 0 && close >= 0) {
            html.Insert(close + 1, CString(kMetaCharset) + style);
            return html;
        }
        // With no head to insert into, the whole text becomes the body of a new document.
        return CString(L"<!doctype html><html><head>") + kMetaCharset + style + L"</head><body>" + html
               + L"</body></html>";
    }
    // This is the beginning of the style above, in lower case, and it shows that the document was
    // styled before. Calling the function again then changes nothing. If the start of the style is
    // edited, this text must follow.
    if (lower.contains(QLatin1String("html,body{margin:0!important")))
        return html;
    // Before the end of the head if there is one, otherwise before the body tag, otherwise at the
    // very front.
    int at = static_cast<int>(lower.indexOf(QLatin1String("</head>")));
    if (at < 0)
        at = static_cast<int>(lower.indexOf(QLatin1String("<body")));
    if (at < 0)
        at = 0;
    html.Insert(at, style);
    return html;
}

// Text that looks like HTML is treated as HTML even if the message did not declare it so.
CString BuildReadHtml(const CString& text, bool isHtml)
{
    if (isHtml || LooksLikeHtml(text))
        return StyleReadHtml(text);
    // Escaping has to come first, or the link tags that LinkifyText adds would be escaped and
    // shown as text.
    const CString body = LinkifyText(EscapeHtmlText(text));
    // Only the background goes through Formatted. The message text is joined on afterwards, so a
    // percent sign in it is not read as a placeholder.
    return CString(L"<!doctype html><html><head>") + kMetaCharset
           + L"<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\"><style>body{font:10pt Segoe "
             L"UI,Arial,sans-serif;margin:0;padding:0;color:#202020;"
           + CString::Formatted(L"background:%s!important;}", BodyBackground())
           + L"pre{white-space:pre-wrap;word-wrap:break-word;font:10pt Consolas,monospace;margin:0;}</style></head>"
             L"<body><pre>"
           + body + L"</pre></body></html>";
}

CString BuildPlainComposeHtml(const CString& text)
{
    CString body = HtmlEscapeWithBreaks(text);
    // An empty editable body has no line of its own, so a break is put in to give the caret one.
    // The minimum height of 100vh makes the body fill the view, so a click below the last line
    // still lands in the editor.
    if (body.IsEmpty())
        body = L"<br>";
    return CString(L"<!doctype html><html><head>") + kMetaCharset
           + L"<style>html{height:100%;}body{box-sizing:border-box;margin:0;padding:0;min-height:100vh;cursor:text;"
             L"font:10pt Segoe UI,Arial,sans-serif;color:#202020;text-align:left;outline:0;background:#FFFFFF;}"
             L"</style></head><body contenteditable=\"true\">"
           + body + L"</body></html>";
}

namespace {

// The id is how RemoveEditorLookStyle recognises the element later. Documents that carry the old
// marker would keep their style if this text changed.
const wchar_t* const kEditorLookStart = L"<style id=\"tavmora-editor-look\">";

} // namespace

// The quoted original keeps the reading background and dark text instead of the editor's colours.
// Its rule is not !important, so inline colours of the quoted mail still win.
CString AddEditorLookStyle(const CString& html, const QColor& background, const QColor& text)
{
    const CString style = CString(kEditorLookStart)
                          + CString::Formatted(L"html,body,.tavmora-compose-body{background:%s!important;color:%s!"
                                               L"important;}",
                                               CString(background.name()), CString(text.name()))
                          // The reply line and the forward header carry their own text colour.
                          + CString::Formatted(L"body>*:not(.tavmora-compose-body):not(.tavmora-original-message),"
                                               L".tavmora-forward-headers td{color:%s!important;}",
                                               CString(text.name()))
                          + CString::Formatted(L".tavmora-original-message{background:%s;color:#202020;padding:"
                                               L"8px;}</style>",
                                               BodyBackground());
    // Removing the earlier look first means that repeated colour changes replace the element and
    // do not pile up copies.
    CString out = RemoveEditorLookStyle(html);
    int at = FindNoCase(out, CString(L"</head>"));
    if (at < 0)
        at = FindNoCase(out, CString(L"<body"));
    if (at < 0)
        return style + out;
    out.Insert(at, style);
    return out;
}

// Takes out each marked element, should there be several, and leaves the document's other styles
// alone.
CString RemoveEditorLookStyle(const CString& html)
{
    CString out = html;
    for (int start = FindNoCase(out, CString(kEditorLookStart)); start >= 0;
         start = FindNoCase(out, CString(kEditorLookStart))) {
        const int end = FindNoCase(out, CString(L"</style>"), start);
        // Without a closing tag nothing can be deleted and the next search would find the same
        // start again, so the loop has to stop.
        if (end < 0)
            break;
        // The 8 is the length of "</style>". With start at 20 and end at 100, 88 characters go.
        out.Delete(start, end + 8 - start);
    }
    return out;
}

bool IsHttpUrl(CString value)
{
    value.TrimLeft();
    const QString lower = value.q().toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

// On success start and end enclose the value without its quotes, end being one past the last
// character. In <img src="a.png"> they are 10 and 15. On false both are left unchanged.
bool FindAttributeValue(const CString& tag, const wchar_t* name, int& start, int& end)
{
    const QString lower = tag.q().toLower();
    const QString key = QString::fromWCharArray(name).toLower();
    int from = 0;
    while (true) {
        const int at = static_cast<int>(lower.indexOf(key, from));
        if (at < 0)
            return false;
        from = at + 1;
        // "data-src" is not "src": a remote picture named by both would
        // otherwise keep its real source.
        if (at > 0
            && (lower[at - 1].isLetterOrNumber() || lower[at - 1] == QLatin1Char('-')
                || lower[at - 1] == QLatin1Char('_') || lower[at - 1] == QLatin1Char(':')))
            continue;
        int i = at + static_cast<int>(key.size());
        while (i < lower.size() && lower[i].isSpace())
            ++i;
        // A longer name fails here: in "srcset=" the search finds "src", but the next character is
        // not an equals sign, so the search goes on.
        if (i >= lower.size() || lower[i] != QLatin1Char('='))
            continue;
        ++i;
        while (i < lower.size() && lower[i].isSpace())
            ++i;
        if (i < lower.size() && (lower[i] == QLatin1Char('"') || lower[i] == QLatin1Char('\''))) {
            const QChar quote = lower[i];
            start = i + 1;
            const int close = static_cast<int>(lower.indexOf(quote, start));
            // If the closing quote is missing, the value runs to the end of the tag text.
            end = close < 0 ? static_cast<int>(lower.size()) : close;
            return true;
        }
        // An unquoted value ends at white space or at the closing bracket.
        start = i;
        end = i;
        while (end < lower.size() && !lower[end].isSpace() && lower[end] != QLatin1Char('>'))
            ++end;
        return true;
    }
}

CString BlockRemotePictures(CString html, bool& blocked)
{
    blocked = false;
    int from = 0;
    while (true) {
        const int open = FindNoCase(html, L"<img", from);
        if (open < 0)
            break;
        const int close = html.Find(L'>', open);
        if (close < 0)
            break;
        CString tag = html.Mid(open, close - open + 1);
        int start = 0;
        int end = 0;
        // Embedded pictures, such as cid: and data: sources, stay. The search resumes behind the
        // tag, which has not changed.
        if (!FindAttributeValue(tag, L"src", start, end) || !IsHttpUrl(tag.Mid(start, end - start))) {
            from = close + 1;
            continue;
        }
        // Only the value is exchanged, so quotes around it and the other attributes remain.
        tag = tag.Left(start) + L"about:blank" + tag.Mid(end);
        // The new attribute goes in front of the last character, the closing bracket. A
        // description the mail supplied is kept.
        if (tag.Find(L"alt=") < 0 && tag.Find(L"ALT=") < 0)
            tag.Insert(tag.GetLength() - 1, L" alt=\"Remote picture blocked\"");
        html = html.Left(open) + tag + html.Mid(close + 1);
        blocked = true;
        // The replaced tag may differ in length from the old one, so the position is computed from
        // the new tag and not from close, which refers to the old text.
        from = open + tag.GetLength();
    }
    // The offer to download them is the window's own bar, outside the
    // document, where the mail cannot hide or forge it.
    return html;
}

CString FormatAttachmentSize(std::uint64_t bytes)
{
    // The window lists sizes as the preview pane does.
    return FormatPreviewAttachmentSize(bytes);
}

// Goes by the last dot and ignores case: "photo.JPG" gives image/jpeg. A name without a dot or
// with an unlisted extension gets the general binary type.
CString GetAttachmentContentType(CString fileName)
{
    const int dot = fileName.ReverseFind(L'.');
    if (dot < 0)
        return L"application/octet-stream";
    const QString ext = fileName.Mid(dot).q().toLower();
    static const struct
    {
        const char* extensions;
        const char* type;
    } table[] = {
        {".txt .log .csv", "text/plain"},
        {".htm .html", "text/html"},
        {".vcf .vcard", "text/vcard"},
        {".eml", "message/rfc822"},
        {".jpg .jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".pdf", "application/pdf"},
        {".doc .docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls .xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ppt .pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".zip", "application/zip"},
    };
    // The list is split and compared entry by entry, because a substring search would also accept
    // a bare "." from a name that ends in a dot.
    for (const auto& row : table)
        if (QString::fromLatin1(row.extensions).split(QLatin1Char(' ')).contains(ext))
            return CString(row.type);
    return L"application/octet-stream";
}

CString BlockedAttachmentText(const ImapMailAttachment& attachment)
{
    return attachment.securityDetails.IsEmpty() ? CString(L"Tavmora blocked this attachment during its security scan.")
                                                : attachment.securityDetails;
}

// The order is part of the protection: a blocked attachment is refused before a file exists, and
// the policy check runs on the finished file.
bool WriteAttachmentFile(const ImapMailAttachment& attachment, const CString& path, CString& error)
{
    error.Empty();
    if (attachment.securityBlocked) {
        error = BlockedAttachmentText(attachment);
        return false;
    }
    QFile file(path.q());
    // A new file only: an existing one is never written through (a link
    // planted there would redirect the bytes).
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = CString(file.errorString());
        return false;
    }
    // Fewer bytes than asked for, as on a full disk, count as failure. The partial file is removed
    // so it cannot pass for the whole attachment.
    if (file.write(attachment.data) != attachment.data.size()) {
        error = CString(file.errorString());
        file.close();
        QFile::remove(path.q());
        return false;
    }
    // Closing hands buffered bytes to the system, so the policy check sees the complete file. If
    // the check refuses it, the file is deleted again.
    file.close();
    if (!CheckAttachmentPolicy(path, kAttachmentSourceUrl, error)) {
        QFile::remove(path.q());
        return false;
    }
    return true;
}

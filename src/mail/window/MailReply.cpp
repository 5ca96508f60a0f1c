/*
 * Works out what a reply or forward starts with: its recipients, subject, thread headers and the
 * compose page that quotes the original. The public functions share no state and can be called in
 * any order. Address texts pass through AddAddresses, which parses, formats and filters them, and
 * then through Join; the key set handed along is what prevents repeats, even across two lists. The
 * page builder picks the body content out of an HTML message and strips some elements before
 * placing it below the typing area.
 */
#include "mail/window/MailReply.h"

#include "mail/backend/MailContacts.h"
#include "mail/backend/MailQueueRecords.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/window/MailReading.h"
#include "mail/window/MailRecipientCompletion.h"

#include <QtCore/QSet>

#include <vector>

namespace {

// One recipient as a reply names it: "Name <address>", the name quoted when
// it holds a separator, or the bare address.
CString FormatReplyEntry(const MailContact& contact)
{
    CString address = contact.emailAddress;
    address.Trim();
    CString name = contact.displayName;
    name.Trim();
    // An entry without an address comes back empty, which AddAddresses takes as a reason to skip
    // it.
    if (address.IsEmpty() || name.IsEmpty() || name.CompareNoCase(address) == 0)
        return address;
    // Quoting keeps a name such as "Doe, Ann" from being split at its comma. Quotes already in the
    // name are removed first, as one of them would end the quoted part early.
    if (name.FindOneOf(L",;") >= 0) {
        name.Remove(L'"');
        name = CString(L"\"") + name + L"\"";
    }
    return name + L" <" + address + L">";
}

// Adds the parsed entries of an address text unless they are the user's own
// address or listed already.
void AddAddresses(std::vector<CString>& out, QSet<QString>& keys, const CString& text, const CString& ownKey)
{
    std::vector<MailContact> contacts;
    ParseMailAddressList(text, contacts);
    for (const MailContact& contact : contacts) {
        const CString entry = FormatReplyEntry(contact);
        // The key comes from the bare address, so the same person under two names is listed once.
        // An empty ownKey switches the own-address test off, because empty keys are skipped
        // anyway.
        const CString key = NormalizeRecipientAddress(contact.emailAddress);
        if (entry.IsEmpty() || key.IsEmpty() || key == ownKey || keys.contains(key.q()))
            continue;
        out.push_back(entry);
        keys.insert(key.q());
    }
}

CString Join(const std::vector<CString>& entries)
{
    CString text;
    for (const CString& entry : entries) {
        if (!text.IsEmpty())
            text += L"; ";
        text += entry;
    }
    return text;
}

// Text after the element's start tag up to its end tag (or the end); empty
// without a start tag.
CString ElementContent(const CString& html, const wchar_t* name)
{
    // The search runs on a lower-cased copy while the result is cut from html, so tags match in
    // any case and the content keeps its own.
    const QString lower = html.q().toLower();
    const QString open = QStringLiteral("<") + QString::fromWCharArray(name);
    int at = 0;
    while (true) {
        at = static_cast<int>(lower.indexOf(open, at));
        if (at < 0)
            return CString();
        const int after = at + static_cast<int>(open.size());
        // The name must end here, or a search for "head" would stop at a "header" element.
        if (after < lower.size() && (lower[after] == QLatin1Char('>') || lower[after].isSpace()))
            break;
        at = after;
    }
    const int close = static_cast<int>(lower.indexOf(QLatin1Char('>'), at));
    if (close < 0)
        return CString();
    const QString endTag = QStringLiteral("</") + QString::fromWCharArray(name);
    const int end = static_cast<int>(lower.indexOf(endTag, close + 1));
    // Without an end tag the content runs to the end of the text. With the start tag's closing
    // bracket at 13 and the end tag at 16, two characters are taken from 14.
    return html.Mid(close + 1, (end < 0 ? html.GetLength() : end) - close - 1);
}

// Removes every element of the kind with its content.
CString RemoveElementBlocks(CString html, const wchar_t* name)
{
    const QString open = QStringLiteral("<") + QString::fromWCharArray(name);
    const QString endTag = QStringLiteral("</") + QString::fromWCharArray(name);
    int from = 0;
    while (true) {
        // The lower-cased copy is made anew each round because the deletion below shifts the
        // offsets.
        const QString lower = html.q().toLower();
        const int at = static_cast<int>(lower.indexOf(open, from));
        if (at < 0)
            return html;
        const int after = at + static_cast<int>(open.size());
        // A longer name that merely begins the same, such as "header" for "head", is stepped over
        // and stays in the text.
        if (after < lower.size() && lower[after] != QLatin1Char('>') && !lower[after].isSpace()
            && lower[after] != QLatin1Char('/')) {
            from = after;
            continue;
        }
        const int end = static_cast<int>(lower.indexOf(endTag, after));
        // An element that is never closed takes the rest of the text with it. For "a", a style
        // element holding "b", then "c", at is 1 and stop is 17, so 16 characters go and "ac" is
        // left.
        int stop = html.GetLength();
        if (end >= 0) {
            const int close = static_cast<int>(lower.indexOf(QLatin1Char('>'), end));
            stop = close < 0 ? html.GetLength() : close + 1;
        }
        html.Delete(at, stop - at);
        from = at;
    }
}

} // namespace

// A forward gets no recipients, a plain reply fills only the To text, and a reply to all adds the
// original To and Cc without the user's own address.
MailReplyRecipients BuildReplyRecipients(MailReplyKind kind, const MailReplySource& source, const CString& ownAddress)
{
    MailReplyRecipients result;
    if (kind == MailReplyKind::Forward)
        return result;
    const CString ownKey = NormalizeRecipientAddress(ownAddress);
    std::vector<CString> to;
    QSet<QString> keys;
    CString primary = source.replyTo;
    primary.Trim();
    // Reply-To takes precedence; From is used only when Reply-To is blank.
    if (primary.IsEmpty())
        primary = source.from;
    // The person replied to stays even when it is the user (a reply to one's
    // own message).
    AddAddresses(to, keys, primary, CString());
    if (kind == MailReplyKind::ReplyAll) {
        AddAddresses(to, keys, source.to, ownKey);
        std::vector<CString> cc;
        // The key set already holds the To recipients, so someone listed in both fields appears in
        // To only.
        AddAddresses(cc, keys, source.cc, ownKey);
        result.cc = Join(cc);
    }
    result.to = Join(to);
    // When parsing yields no usable entry, the raw sender text is used, so the field still shows
    // whom the message came from.
    if (result.to.IsEmpty()) {
        result.to = primary;
        result.to.Trim();
    }
    return result;
}

// Passes an empty own key, so the user's own address is kept here; only repeats and entries
// without an address drop out.
CString JoinReplyAddresses(const CString& addresses)
{
    std::vector<CString> entries;
    QSet<QString> keys;
    AddAddresses(entries, keys, addresses, CString());
    return Join(entries);
}

CString PrefixSubject(const CString& subject, const CString& prefix)
{
    // Only the same prefix in any case is recognised: "re: Hi" stays as it is in a reply, while
    // "FW: Hi" becomes "RE: FW: Hi".
    if (subject.q().startsWith(prefix.q(), Qt::CaseInsensitive))
        return subject;
    return prefix + L" " + subject;
}

CString ReplySubject(MailReplyKind kind, const CString& subject)
{
    return PrefixSubject(subject, kind == MailReplyKind::Forward ? L"FW:" : L"RE:");
}

CString BuildQuotedComposePage(const CString& from, const CString& to, const CString& subject, const CString& date,
                               const CString& body, bool bodyIsHtml, bool forward)
{
    CString header;
    if (forward) {
        header = CString(L"<table class=\"tavmora-forward-headers\" cellspacing=\"0\" cellpadding=\"0\">")
                 + L"<tr><td colspan=\"2\">----- Original Message -----</td></tr>" + L"<tr><td><b>From:</b></td><td>"
                 + HtmlEscapeWithBreaks(from) + L"</td></tr>" + L"<tr><td><b>To:</b></td><td>"
                 + HtmlEscapeWithBreaks(to) + L"</td></tr>" + L"<tr><td><b>Subject:</b></td><td>"
                 + HtmlEscapeWithBreaks(subject) + L"</td></tr></table>";
    } else {
        header = CString(L"<div style=\"font:10pt Segoe UI,Arial,sans-serif;color:#202020;margin:12px 0 6px 0;\">On ")
                 + HtmlEscapeWithBreaks(date) + (date.IsEmpty() ? L"" : L", ") + HtmlEscapeWithBreaks(from)
                 + L" wrote:</div>";
    }
    CString content;
    // The content is also tested, so HTML that arrives marked as plain text is quoted as a page
    // and not as visible tags.
    if (bodyIsHtml || LooksLikeHtml(body)) {
        content = ElementContent(body, L"body");
        // Empty means there is no body element or nothing inside it; the whole text is used then.
        if (content.IsEmpty())
            content = body;
        // A body without its own body element may still carry a head.
        content = RemoveElementBlocks(content, L"head");
        // Style elements go as well because the quote shares one document with the typing area,
        // where the sender's rules would apply too. Style attributes on single elements remain.
        for (const wchar_t* name : {L"script", L"iframe", L"style"})
            content = RemoveElementBlocks(content, name);
    } else {
        content = HtmlEscapeWithBreaks(body);
    }
    // The typing area comes first and is the editable part; the original is marked not editable,
    // so typing does not change the quote.
    return CString(L"<!doctype html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                   L"charset=utf-8\"><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\"><style>body{font:10pt "
                   L"Segoe UI,Arial,sans-serif;color:#202020;margin:8px;}.tavmora-compose-body{min-height:64px;margin:"
                   L"0 0 14px 0;padding:0;border:0;outline:0;background:#fff;}.tavmora-compose-body,.tavmora-compose-"
                   L"body *{outline:0!important;}.tavmora-original-message{margin:0;padding:0;overflow:visible;}."
                   L"tavmora-forward-headers{border-collapse:collapse;margin:12px 0 8px 0;}.tavmora-forward-headers "
                   L"td{border:0;padding:0 8px 2px 0;vertical-align:top;}.tavmora-original-message img{max-width:100%"
                   L"!important;height:auto!important;}</style>")
           + L"</head><body><div id=\"tavmora-compose-body\" class=\"tavmora-compose-body\" "
             L"contenteditable=\"true\"><br></div>"
           + header + L"<div class=\"tavmora-original-message\" contenteditable=\"false\">" + content
           + L"</div></body></html>";
}

MailReplyThread BuildReplyThread(const MailReplySource& source)
{
    MailReplyThread thread;
    CString id = source.messageId;
    id.Trim();
    // Without a message id there is nothing to refer to, so both thread fields stay empty.
    if (id.IsEmpty())
        return thread;
    thread.inReplyTo = id;
    CString parents = source.references;
    parents.Trim();
    if (parents.IsEmpty()) {
        // A parent that names one message it answers, and no References.
        CString answered = source.inReplyTo;
        answered.Trim();
        // Accepts exactly one bracketed id: the first closing bracket must be the last character
        // and the first opening one must be at 0. Two ids fail the first test. Empty text passes
        // it, as -1 equals -1, but fails the second.
        if (answered.Find(L'>') == answered.GetLength() - 1 && answered.Find(L'<') == 0)
            parents = answered;
    }
    // The answered message goes last: parents "A B" and id "C" give "A B C".
    thread.references = parents.IsEmpty() ? id : parents + L" " + id;
    return thread;
}

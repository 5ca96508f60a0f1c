/*
 * Converts mail text between HTML and plain text and takes out characters that went wrong or
 * cannot be seen. HtmlToText scans the HTML once, copying text, dropping tags and setting line
 * breaks, then decodes entities in the collected result. In the Mail form that result goes through
 * CleanInvisibleCharacters before the decoding, while the entity spellings looked for there are
 * still intact. The two mojibake repairs hand over to RepairMisdecodedText and differ in the kind
 * they pass.
 */
#include "mail/backend/MailMimeText.h"

#include "mail/backend/MailMimeRepair.h"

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
    // U+FEFF is EF BB BF in UTF-8: the first sequence is those bytes read as one character each,
    // the second is the same text encoded and misread once more. The third is U+FFFD, EF BF BD,
    // after the same double trip.
    static const QString sequences[] = {
        QString(QChar(0xEF)) + QChar(0xBB) + QChar(0xBF),
        QString(QChar(0xC3)) + QChar(0xAF) + QChar(0xC2) + QChar(0xBB) + QChar(0xC2) + QChar(0xBF),
        QString(QChar(0xC3)) + QChar(0xAF) + QChar(0xC2) + QChar(0xBF) + QChar(0xC2) + QChar(0xBD),
    };
    for (const QString& seq : sequences)
        s.remove(seq);
    // The search is case-sensitive, so the hex forms are listed in both spellings.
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
        // Tab and LF stay. CR is dropped, so CR LF comes out as LF alone.
        if (u >= 0x01 && u <= 0x1F && u != 0x09 && u != 0x0A)
            continue;
        // The range ends at 0x9F, so the no-break space, 0xA0, is kept.
        if (u >= 0x7F && u <= 0x9F)
            continue;
        out += c;
    }
    return CString(out);
}

CString HtmlEscapeText(const CString& text)
{
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    // The apostrophe is left as it is: an attribute that holds the result needs double quotes.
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

namespace {

// A tag that starts or ends a line of text: a line break, a paragraph, a
// block, a list item or a table row (the tag text trimmed and lower-cased).
bool IsBreakingTag(const QString& tag)
{
    // The slash is skipped, so an end tag breaks like its start tag: "/p" and "p class=x" both
    // give the word "p". Whole words are compared, so "param" is not taken for "p".
    const QStringView name = QStringView(tag).mid(tag.startsWith(QLatin1Char('/')) ? 1 : 0);
    qsizetype end = 0;
    while (end < name.size() && name.at(end).isLetterOrNumber())
        ++end;
    const QStringView word = name.left(end);
    if (tag.startsWith(QLatin1String("br")))
        return true;
    for (const char* block : {"p", "pre", "div", "li", "tr"})
        if (word == QLatin1String(block))
            return true;
    return false;
}

} // namespace

CString HtmlToText(const CString& html, HtmlTextForm form)
{
    const bool clipboard = form == HtmlTextForm::Clipboard;
    // Where a closing p meets an opening p, the Mail form gets two LFs and the Clipboard form a
    // single CR LF.
    const QLatin1String lineBreak = clipboard ? QLatin1String("\r\n") : QLatin1String("\n");
    QString out;
    const QString& s = html.q();
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i) != QLatin1Char('<')) {
            out += s.at(i);
            continue;
        }
        const qsizetype close = s.indexOf(QLatin1Char('>'), i + 1);
        // With no closing bracket left the scan ends, and the text from the open bracket on is
        // left out.
        if (close < 0)
            break;
        const QString tag = s.mid(i + 1, close - i - 1).trimmed().toLower();
        // The head, title, style sheets and scripts are not text a reader
        // sees: skip to their end tag (a head without one ends at the body).
        qsizetype nameEnd = 0;
        // An end tag begins with a slash, so its name comes out empty here and it cannot start
        // another skip.
        while (nameEnd < tag.size() && tag.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        const QString name = tag.left(nameEnd);
        if ((name == QLatin1String("head") || name == QLatin1String("title") || name == QLatin1String("style")
             || name == QLatin1String("script"))
            && !tag.endsWith(QLatin1Char('/'))) {
            qsizetype end = s.indexOf(QLatin1String("</") + name, close + 1, Qt::CaseInsensitive);
            if (end < 0 && name == QLatin1String("head"))
                end = s.indexOf(QLatin1String("<body"), close + 1, Qt::CaseInsensitive);
            // When no end is found, just the tag itself is dropped and what follows it is read as
            // text.
            if (end >= 0) {
                i = end - 1; // the end tag itself is read as a tag next
                continue;
            }
        }
        // Copied text breaks once between blocks and never before the first.
        if (IsBreakingTag(tag) && (!clipboard || (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))))
            out += lineBreak;
        i = close;
    }
    QString text = clipboard ? out : CleanInvisibleCharacters(CString(out)).q();
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    if (!clipboard) {
        text.replace(QLatin1String("&#39;"), QLatin1String("'"));
        text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    }
    // Last, so an escaped entity such as "&amp;lt;" stays "&lt;".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return clipboard ? CString(text) : CString(text).Trim();
}

CString HtmlToPlainText(const CString& html)
{
    return HtmlToText(html, HtmlTextForm::Mail);
}

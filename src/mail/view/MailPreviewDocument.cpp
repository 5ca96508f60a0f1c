/*
 * Turns the text of a mail body, plain or HTML, into the HTML document a preview shows, with
 * forced colours and remote picture addresses taken out. Plain text is escaped, then linkified,
 * then put in a page of its own; HTML is wrapped only when it lacks both an html and a body tag;
 * either way the colour style goes in next. BuildBlockedPreviewDocument runs the full path and
 * blocks last, because blocking overwrites addresses that an earlier step may still need.
 * CleanMailBodyText stands apart from this path and mends text whose apostrophes turned into
 * replacement characters.
 */
#include "mail/view/MailPreviewDocument.h"

#include "core/ApplicationDefaults.h"

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The Unicode character decoders put where input could not be read. CleanMailBodyText folds the
// other spellings it knows into this one before it decides between apostrophe and blank.
constexpr char16_t kReplacementCharacter = 0xFFFD;

const wchar_t* const kContentTypeMeta = L"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";

// Ends inside an open pre element; BuildPreviewDocument appends the text and the closing tags. The
// pre-wrap rule keeps the mail's line breaks and still lets long lines wrap.
const wchar_t* const kPlainTextHead =
    L"<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
    L"<style>body{font:10pt Segoe UI,Arial,sans-serif;margin:10px;color:#202020;}"
    L"pre{white-space:pre-wrap;word-wrap:break-word;font:10pt Segoe UI,Arial,sans-serif;}</style>"
    L"</head><body><pre>";

// A format string: the four placeholders take background, text, text and link colour in that
// order. The closing style tag must stay its last 8 characters, since ApplyPreviewColors inserts
// further rules by counting back from the end.
const wchar_t* const kColorStyle =
    L"<style>html,body{background:%s!important;color:%s!important;opacity:1!important;filter:none!important;}"
    L"body p,body div,body span,body td,body th,body li,body pre{color:%s!important;opacity:1!important;"
    L"filter:none!important;}a{color:%s!important;opacity:1!important;}</style>";

// Tells a whole tag name from the start of a longer one: after "p" a blank, ">" or "/" ends the
// name, while the "r" of "pre" does not.
bool IsTagBoundary(QChar c)
{
    return c.isSpace() || c == QLatin1Char('>') || c == QLatin1Char('/');
}

// Where "<name" starts a real tag in the lower-cased text, from a position.
qsizetype FindTag(const QString& lower, const QString& name, qsizetype from = 0)
{
    // The search is case-sensitive, so both the text and the name must arrive in lower case. The
    // name may carry a leading slash, which is how the end of a style block is found.
    const QString open = QLatin1Char('<') + name;
    for (qsizetype at = lower.indexOf(open, from); at >= 0; at = lower.indexOf(open, at + 1)) {
        const qsizetype after = at + open.size();
        // A name that runs to the very end of the text, with no character after it, does not count
        // as a tag.
        if (after < lower.size() && IsTagBoundary(lower.at(after)))
            return at;
    }
    return -1;
}

// The ">" that ends the tag starting at a "<", skipping quoted values;
// -1 when the tag does not end.
qsizetype FindTagEnd(const QString& html, qsizetype start)
{
    // A null quote means the scan is outside a value. In title="a>b" the inner ">" is passed over
    // because the double quote is still open.
    QChar quote;
    for (qsizetype i = start + 1; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A quote opens a value only after "=" (blanks between).
            qsizetype j = i - 1;
            // Steps back over blanks to the character before the quote. A stray apostrophe, as in
            // a bare word like don't, has no "=" there, so it opens nothing and the next ">" still
            // ends the tag.
            while (j > start && html.at(j).isSpace())
                --j;
            if (html.at(j) == QLatin1Char('='))
                quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

// The attribute's name start and the end of its value in a tag; false when absent.
bool FindAttribute(const QString& tag, const QString& name, qsizetype& nameStart, qsizetype& valueStart,
                   qsizetype& valueEnd)
{
    const QString lowerTag = tag.toLower();
    const QString lowerName = name.toLower();
    for (qsizetype hit = lowerTag.indexOf(lowerName); hit >= 0; hit = lowerTag.indexOf(lowerName, hit + 1)) {
        // The name must follow a blank or "<", so a search for "src" does not stop inside
        // "data-src".
        if (hit > 0 && !(tag.at(hit - 1).isSpace() || tag.at(hit - 1) == QLatin1Char('<')))
            continue;
        qsizetype i = hit + lowerName.size();
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        // Without "=" the hit is a valueless attribute or the start of a longer name: for "src" in
        // "srcset" the next character is "s", so the search goes on to a later hit.
        if (i >= tag.size() || tag.at(i) != QLatin1Char('='))
            continue;
        ++i;
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        if (i >= tag.size())
            return false;
        nameStart = hit;
        const QChar first = tag.at(i);
        if (first == QLatin1Char('"') || first == QLatin1Char('\'')) {
            valueStart = i + 1;
            // The value excludes its quotes, and valueEnd is the position just after its last
            // character. When the closing quote is missing, the value runs to the end of the tag.
            const qsizetype close = tag.indexOf(first, valueStart);
            valueEnd = close < 0 ? tag.size() : close;
        } else {
            valueStart = i;
            qsizetype j = i;
            while (j < tag.size() && !tag.at(j).isSpace() && tag.at(j) != QLatin1Char('>'))
                ++j;
            if (j == i)
                return false; // "=" with nothing after it
            valueEnd = j;
        }
        return true;
    }
    return false;
}

// Removes an attribute, its value and the blank before it.
void RemoveAttribute(QString& tag, qsizetype nameStart, qsizetype valueEnd)
{
    // For a quoted value valueEnd stands on the closing quote, which has to go too or it would be
    // left behind in the tag. Taking the blanks before the name as well turns img srcset="a"
    // alt="b" into img alt="b".
    qsizetype end = valueEnd;
    if (end < tag.size() && (tag.at(end) == QLatin1Char('"') || tag.at(end) == QLatin1Char('\'')))
        ++end;
    qsizetype start = nameStart;
    while (start > 0 && tag.at(start - 1).isSpace())
        --start;
    tag.remove(start, end - start);
}

// Every url(...) in a piece of CSS whose target is remote gets about:blank.
QString BlockCssUrls(const QString& css, int& blocked)
{
    QString out = css;
    const QString lower = css.toLower();
    // Positions are found in the unchanged input but edits go to the copy, so shift holds how far
    // the copy has moved. Replacing a 16-character address with the 11 characters of about:blank
    // makes it 5 smaller, and the next edit lands 5 places further left.
    qsizetype shift = 0;
    for (qsizetype at = lower.indexOf(QLatin1String("url(")); at >= 0;
         at = lower.indexOf(QLatin1String("url("), at + 4)) {
        qsizetype i = at + 4;
        while (i < css.size() && css.at(i).isSpace())
            ++i;
        qsizetype valueStart = i;
        qsizetype valueEnd = -1;
        if (i < css.size() && (css.at(i) == QLatin1Char('"') || css.at(i) == QLatin1Char('\''))) {
            valueStart = i + 1;
            valueEnd = css.indexOf(css.at(i), valueStart);
        } else {
            valueEnd = css.indexOf(QLatin1Char(')'), i);
        }
        if (valueEnd < 0)
            break;
        const QString value = css.mid(valueStart, valueEnd - valueStart);
        if (IsRemotePictureUrl(CString(value))) {
            const QString blank = QStringLiteral("about:blank");
            out.replace(valueStart + shift, value.size(), blank);
            shift += blank.size() - value.size();
            ++blocked;
        }
        // The loop adds 4 before it searches again, so this resumes one character after the end of
        // the value. With valueEnd at 30, at becomes 27 and the next search starts at 31.
        at = valueEnd - 3;
    }
    return out;
}

// One remote candidate makes the whole set count as remote; the caller then drops the attribute
// instead of editing the list.
bool SrcsetIsRemote(const QString& srcset)
{
    for (const QString& piece : srcset.split(QLatin1Char(','))) {
        // A candidate is an address with an optional descriptor after a blank, so "a.png 2x" is
        // tested as "a.png".
        const QString candidate = piece.trimmed().section(QLatin1Char(' '), 0, 0);
        if (IsRemotePictureUrl(CString(candidate)))
            return true;
    }
    return false;
}

// One tag with its remote pictures blocked.
QString BlockTag(const QString& tag, const QString& name, int& blocked)
{
    // Edits are made on a copy, one attribute after another. The positions below are shared by all
    // steps and go stale with every edit, so each step looks its attribute up again before using
    // them.
    QString out = tag;
    qsizetype nameStart = 0;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    bool changed = false;
    bool pictureBlocked = false;

    // Replaces the value in place and leaves the quotes around it alone. Returns true only when a
    // remote address was replaced, which decides below whether alt text is due.
    auto replaceValue = [&](const QString& attribute) {
        if (FindAttribute(out, attribute, nameStart, valueStart, valueEnd)
            && IsRemotePictureUrl(CString(out.mid(valueStart, valueEnd - valueStart)))) {
            out.replace(valueStart, valueEnd - valueStart, QStringLiteral("about:blank"));
            ++blocked;
            changed = true;
            return true;
        }
        return false;
    };
    // Drops the whole attribute and counts it once, however many remote candidates it lists.
    auto removeRemoteSet = [&](const QString& attribute) {
        if (FindAttribute(out, attribute, nameStart, valueStart, valueEnd)
            && SrcsetIsRemote(out.mid(valueStart, valueEnd - valueStart))) {
            RemoveAttribute(out, nameStart, valueEnd);
            ++blocked;
            changed = true;
            return true;
        }
        return false;
    };

    if (name == QLatin1String("img")) {
        // The alt text is for a picture that no longer shows; a remote
        // srcset beside a source that still loads takes nothing away.
        pictureBlocked = replaceValue(QStringLiteral("src"));
    }
    removeRemoteSet(QStringLiteral("srcset"));
    replaceValue(QStringLiteral("poster"));
    if (FindAttribute(out, QStringLiteral("background"), nameStart, valueStart, valueEnd)
        && IsRemotePictureUrl(CString(out.mid(valueStart, valueEnd - valueStart)))) {
        RemoveAttribute(out, nameStart, valueEnd);
        ++blocked;
        changed = true;
    }
    if (FindAttribute(out, QStringLiteral("style"), nameStart, valueStart, valueEnd)) {
        // BlockCssUrls raises the count for each address it replaces, so an unchanged count means
        // the style needs no writing back.
        const int before = blocked;
        const QString style = BlockCssUrls(out.mid(valueStart, valueEnd - valueStart), blocked);
        if (blocked != before) {
            out.replace(valueStart, valueEnd - valueStart, style);
            changed = true;
        }
    }
    if (pictureBlocked) {
        CString alt;
        // An alt the mail already has is kept, and alt="" counts as present, so nothing is added
        // then. Otherwise the text goes before the final ">", or before the "/" of a self-closing
        // tag.
        if (!FindHtmlAttributeValue(CString(out), CString(L"alt"), alt)) {
            qsizetype at = out.size() - 1;
            if (at > 0 && out.at(at - 1) == QLatin1Char('/'))
                --at;
            out.insert(at, QStringLiteral(" alt=\"Remote picture blocked\""));
        }
    }
    return changed ? out : tag;
}

} // namespace

// The colours are worked out anew on each call, so a change of palette or defaults shows in the
// next document built.
PreviewColors GetPreviewColors()
{
    if (IsHighContrastActive()) {
        // High contrast takes the desktop palette in place of the mail defaults. The closing true
        // makes ApplyPreviewColors clear the mail's panel backgrounds even when the text is dark.
        const QPalette palette = QGuiApplication::palette();
        return {palette.color(QPalette::Active, QPalette::Window),
                palette.color(QPalette::Active, QPalette::WindowText), palette.color(QPalette::Active, QPalette::Link),
                true};
    }
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    // These colour numbers keep red in the lowest byte, so 0x0000FF is red and 0xFF0000 is blue.
    // Reading them in the usual web order would swap the two.
    auto fromColorref = [](std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    return {fromColorref(defaults.m_mailBodyBackgroundColor), fromColorref(defaults.m_mailListTextColor),
            QColor(0x00, 0x5a, 0x9e)};
}

// Reads the GTK_THEME environment variable and looks for "highcontrast" anywhere in it, in any
// case, so "HighContrastInverse" counts too. An unset variable means no high contrast.
bool IsHighContrastActive()
{
    const char* theme = std::getenv("GTK_THEME");
    return theme && QString::fromUtf8(theme).contains(QLatin1String("highcontrast"), Qt::CaseInsensitive);
}

CString BuildPreviewDocument(const CString& text, bool isHtml)
{
    return BuildPreviewDocument(text, isHtml, GetPreviewColors());
}

CString BuildPreviewDocument(const CString& text, bool isHtml, const PreviewColors& colors)
{
    // The caller's flag is not the last word: text passed as plain that holds, say, a div or table
    // tag is treated as HTML and is not escaped.
    if (isHtml || LooksLikeHtml(text))
        return ApplyPreviewColors(text, colors);
    // Escaping has to come before linkifying. The other way round, the anchor tags just made would
    // be escaped and appear as text.
    const CString html = CString(kPlainTextHead) + LinkifyText(EscapeHtmlText(text)) + L"</pre></body></html>";
    return ApplyPreviewColors(html, colors);
}

CString ApplyPreviewColors(const CString& html)
{
    return ApplyPreviewColors(html, GetPreviewColors());
}

CString ApplyPreviewColors(const CString& source, const PreviewColors& colors)
{
    CString html = WrapHtmlDocument(source);
    const CString text = ColorToHtmlHex(colors.text);
    // Text colour is passed twice, for the page and for its text elements. The result ends in the
    // 8 characters of the closing style tag, and both inserts below count back from the current
    // length, so their rules land inside the element, the second after the first.
    CString style = CString::Formatted(CString(kColorStyle), ColorToHtmlHex(colors.background), text, text,
                                       ColorToHtmlHex(colors.link));
    // Light text on a dark page: the page's own parts (scroll bars, form
    // fields) are drawn dark as well.
    if (colors.text.lightnessF() > colors.background.lightnessF())
        style.Insert(style.GetLength() - 8, CString(L":root{color-scheme:dark;}"));
    // Forced text colours sit on the forced background only if the mail's
    // own panels give way: light text on a mail's white table would be
    // unreadable. With dark text on a light background they may stay.
    if (colors.highContrast || colors.text.lightnessF() > colors.background.lightnessF())
        style.Insert(style.GetLength() - 8,
                     CString(L"body *{background-color:transparent!important;background-image:none!important;}"));
    const QString lower = html.q().toLower();
    // Just before the end of the head the style follows the mail's own head styles, and between
    // equally weighted rules the later one wins. Without a closing head tag it goes before the
    // body tag, and failing that to the very front.
    qsizetype at = lower.indexOf(QLatin1String("</head>"));
    if (at < 0)
        at = lower.indexOf(QLatin1String("<body"));
    if (at < 0)
        at = 0;
    html.q().insert(at, style.q());
    return html;
}

// Adds the page frame only when neither an html nor a body tag is there, so a page is never nested
// in another. The page BuildPreviewDocument makes for plain text comes back unchanged.
CString WrapHtmlDocument(const CString& html)
{
    const QString lower = html.q().toLower();
    if (lower.contains(QLatin1String("<html")) || lower.contains(QLatin1String("<body")))
        return html;
    return CString(L"<!DOCTYPE html><html><head>") + kContentTypeMeta + L"</head><body>" + html + L"</body></html>";
}

// Takes the number with red in the lowest byte and writes red first: 0x9E5A00 becomes #005a9e.
CString ColorToHtmlHex(std::uint32_t colorref)
{
    return CString::Formatted(L"#%02x%02x%02x", colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
}

CString ColorToHtmlHex(const QColor& color)
{
    return CString::Formatted(L"#%02x%02x%02x", color.red(), color.green(), color.blue());
}

// Walks the document tag by tag and passes each opening tag through BlockTag, and the content of
// style blocks through BlockCssUrls. The count starts at zero here and counts replaced or removed
// references, not pictures: an img with a remote src and a remote srcset adds 2.
CString BlockRemotePictures(const CString& source, int& blocked)
{
    blocked = 0;
    const QString& html = source.q();
    QString out;
    out.reserve(html.size());
    // Everything before this position is already in the output. Text between tags is not copied
    // when it is passed but together with the next tag handled, or by the final append after the
    // loop.
    qsizetype copied = 0;
    qsizetype i = 0;
    QString lower;
    while (true) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), i);
        if (open < 0 || open + 1 >= html.size())
            break;
        // A comment is stepped over as a whole, so a "<" within it is not read as a tag. Its text
        // stays pending and is copied as it is.
        if (html.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), open + 4);
            if (close < 0)
                break;
            i = close + 3;
            continue;
        }
        // Closing tags, the doctype and a lone "<" in text hold no attributes to change, so the
        // scan moves on by one character.
        if (!html.at(open + 1).isLetter()) {
            i = open + 1;
            continue;
        }
        const qsizetype end = FindTagEnd(html, open);
        if (end < 0)
            break;
        qsizetype nameEnd = open + 1;
        while (nameEnd < end && !IsTagBoundary(html.at(nameEnd)))
            ++nameEnd;
        const QString name = html.mid(open + 1, nameEnd - open - 1).toLower();
        const QString tag = html.mid(open, end - open + 1);
        const QString changed = BlockTag(tag, name, blocked);
        out += html.mid(copied, open - copied);
        out += changed;
        copied = end + 1;
        i = end + 1;
        if (name == QLatin1String("style")) {
            // Lower-cased once, at the first style block, and not once per block.
            if (lower.isNull())
                lower = html.toLower();
            // The content of a style block is CSS, not markup, so it is taken in one piece up to
            // its closing tag, or to the end of the document when there is none. The scan resumes
            // at the closing tag, which is then skipped like any other.
            const qsizetype close = FindTag(lower, QStringLiteral("/style"), i);
            const qsizetype cssEnd = close < 0 ? html.size() : close;
            out += BlockCssUrls(html.mid(i, cssEnd - i), blocked);
            copied = cssEnd;
            i = cssEnd;
        }
    }
    out += html.mid(copied);
    // The notice that pictures were blocked is the program's own bar beside
    // the document, never part of it: nothing in a mail can hide it, cover
    // it or stand in its place.
    return blocked == 0 ? source : CString(out);
}

// The value comes back as written, with entities not decoded, and its position counts from the
// start of the tag. When the attribute is absent the value is empty and the two optional outputs
// keep what they held.
bool FindHtmlAttributeValue(const CString& tag, const CString& name, CString& value, int* valueStart, int* valueLength)
{
    value = CString(L"");
    qsizetype nameStart = 0;
    qsizetype start = 0;
    qsizetype end = 0;
    if (!FindAttribute(tag.q(), name.q(), nameStart, start, end))
        return false;
    value = CString(tag.q().mid(start, end - start));
    if (valueStart)
        *valueStart = static_cast<int>(start);
    if (valueLength)
        *valueLength = static_cast<int>(end - start);
    return true;
}

// A loose test for a colour name followed by ":" or "=" anywhere in the text. "background-color:"
// matches through its "color:" part, and so does ordinary text such as "Color: red".
bool SetsOwnPreviewColors(const CString& html)
{
    static const QRegularExpression own(QStringLiteral(R"((?:bgcolor|color|background)\s*[:=])"),
                                        QRegularExpression::CaseInsensitiveOption);
    return own.match(html.q()).hasMatch();
}

// Remote means http, https or an address starting with "//", which takes its scheme from the page.
// Blanks and quotes around the value are trimmed first; cid: and data: addresses and an empty
// value are not remote.
bool IsRemotePictureUrl(const CString& value)
{
    CString text = value;
    text.Trim(CString(L" \t\r\n\"'"));
    const QString lower = text.q().toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))
           || lower.startsWith(QLatin1String("//"));
}

CString EscapeHtmlText(const CString& source)
{
    CString text = source;
    // The ampersand must go first. Replaced last, it would also hit the entities made for the
    // other characters and turn "&lt;" into "&amp;lt;".
    text.Replace(CString(L"&"), CString(L"&amp;"));
    text.Replace(CString(L"<"), CString(L"&lt;"));
    text.Replace(CString(L">"), CString(L"&gt;"));
    text.Replace(CString(L"\""), CString(L"&quot;"));
    return text;
}

bool StartsWithLinkPrefix(const CString& text, int position)
{
    static const char* const kPrefixes[] = {"http://", "https://", "mailto:", "www."};
    for (const char* prefix : kPrefixes) {
        // Near the end of the text mid returns fewer characters than the prefix has, so the
        // comparison fails and no length check is needed.
        if (text.q()
                .mid(position, static_cast<qsizetype>(std::strlen(prefix)))
                .compare(QLatin1String(prefix), Qt::CaseInsensitive)
            == 0)
            return true;
    }
    return false;
}

// The apostrophe counts here as a raw character because EscapeHtmlText leaves it as it is; the
// characters that function does escape are caught as entities in LinkifyText.
bool IsLinkTerminator(QChar c)
{
    return c.isNull() || c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('<')
           || c == QLatin1Char('>');
}

// Expects text already passed through EscapeHtmlText, as the output is markup. An "&amp;" inside
// an address stays in the link and is copied to href unchanged, where the browser reads it as a
// plain "&".
CString LinkifyText(const CString& escaped)
{
    const QString& s = escaped.q();
    QString out;
    out.reserve(s.size());
    static const QString kTrimmed = QStringLiteral("),.:;]}");
    // The text was escaped first, so "<", ">" and the double quote that end
    // a link stand here as entities.
    static const QLatin1String kEscapedTerminators[] = {QLatin1String("&lt;"), QLatin1String("&gt;"),
                                                        QLatin1String("&quot;")};
    qsizetype i = 0;
    while (i < s.size()) {
        if (!StartsWithLinkPrefix(escaped, static_cast<int>(i))) {
            out += s.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < s.size() && !IsLinkTerminator(s.at(end))) {
            bool entity = false;
            for (const QLatin1String& terminator : kEscapedTerminators)
                entity = entity || s.mid(end, terminator.size()) == terminator;
            if (entity)
                break;
            ++end;
        }
        // Punctuation at the end belongs to the sentence, so a closing ")." falls outside the
        // link. It is not lost: the scan resumes at the trimmed end and copies it as text.
        while (end > i && kTrimmed.contains(s.at(end - 1)))
            --end;
        const QString link = s.mid(i, end - i);
        // A prefix with nothing after it is no link.
        const qsizetype prefixLength = link.startsWith(QLatin1String("www."), Qt::CaseInsensitive)       ? 4
                                       : link.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)  ? 7
                                       : link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ? 8
                                                                                                         : 7;
        if (link.size() <= prefixLength || !StartsWithLinkPrefix(CString(link), 0)) {
            out += s.at(i++);
            continue;
        }
        const QString target =
            link.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QLatin1String("http://") + link : link;
        out += QLatin1String("<a href=\"") + target + QLatin1String("\">") + link + QLatin1String("</a>");
        i = end;
    }
    return CString(out);
}

// One opening tag from the list anywhere in the text is enough. The name must be complete, so
// "<price" or "<brown" does not make a text HTML.
bool LooksLikeHtml(const CString& text)
{
    const QString lower = text.q().toLower();
    static const char* const kTags[] = {"html", "body", "div", "table", "p", "br"};
    for (const char* tag : kTags) {
        if (FindTag(lower, QLatin1String(tag)) >= 0)
            return true;
    }
    return false;
}

bool IsWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

namespace {

// One contraction that lost its apostrophe. Both parts are compared with case, so each
// capitalisation to be mended needs its own entry.
struct Contraction
{
    const char* word;
    const char* ending;
    // Set for the entries with "I", where a lower-case "i" is also to come out as a capital.
    const char* mended; // null: the word, an apostrophe and the ending
};

constexpr Contraction kContractions[] = {
    {"Here", "s", nullptr},   {"here", "s", nullptr},   {"There", "s", nullptr},  {"there", "s", nullptr},
    {"It", "s", nullptr},     {"it", "s", nullptr},     {"That", "s", nullptr},   {"that", "s", nullptr},
    {"What", "s", nullptr},   {"what", "s", nullptr},   {"Who", "s", nullptr},    {"who", "s", nullptr},
    {"Let", "s", nullptr},    {"let", "s", nullptr},    {"You", "re", nullptr},   {"you", "re", nullptr},
    {"We", "re", nullptr},    {"we", "re", nullptr},    {"They", "re", nullptr},  {"they", "re", nullptr},
    {"You", "ll", nullptr},   {"you", "ll", nullptr},   {"We", "ll", nullptr},    {"we", "ll", nullptr},
    {"They", "ll", nullptr},  {"they", "ll", nullptr},  {"I", "ll", "I'll"},      {"i", "ll", "I'll"},
    {"You", "ve", nullptr},   {"you", "ve", nullptr},   {"We", "ve", nullptr},    {"we", "ve", nullptr},
    {"They", "ve", nullptr},  {"they", "ve", nullptr},  {"I", "m", "I'm"},        {"i", "m", "I'm"},
    {"I", "ve", "I've"},      {"i", "ve", "I've"},      {"I", "d", "I'd"},        {"i", "d", "I'd"},
    {"Don", "t", nullptr},    {"don", "t", nullptr},    {"Can", "t", nullptr},    {"can", "t", nullptr},
    {"Won", "t", nullptr},    {"won", "t", nullptr},    {"Isn", "t", nullptr},    {"isn", "t", nullptr},
    {"Aren", "t", nullptr},   {"aren", "t", nullptr},   {"Wasn", "t", nullptr},   {"wasn", "t", nullptr},
    {"Weren", "t", nullptr},  {"weren", "t", nullptr},  {"Doesn", "t", nullptr},  {"doesn", "t", nullptr},
    {"Didn", "t", nullptr},   {"didn", "t", nullptr},   {"Couldn", "t", nullptr}, {"couldn", "t", nullptr},
    {"Wouldn", "t", nullptr}, {"wouldn", "t", nullptr},
};

// The replacement text for a word, a run of blanks that stood for lost
// apostrophes, and the word after it; null when they make no contraction.
const Contraction* FindContraction(const QString& before, const QString& after)
{
    for (const Contraction& c : kContractions) {
        if (before == QLatin1String(c.word) && after == QLatin1String(c.ending))
            return &c;
    }
    return nullptr;
}

} // namespace

// Works in passes that must keep their order: remove markers, bring replacement characters to one
// form, collapse pairs, settle single ones, then mend what was left as blanks.
CString CleanMailBodyText(const CString& source)
{
    QString s = source.q();
    static const char16_t* const kMarkers[] = {
        u"<!--[if !supportAnnotations]-->",
        u"<!--[if !supportannotations]-->",
        u"&lt;!--[if !supportAnnotations]--&gt;",
        u"&lt;!--[if !supportannotations]--&gt;",
        u"<!--[endif]-->",
        u"&lt;!--[endif]--&gt;",
    };
    // Only the markers go; the text between an opening and a closing one stays. The match is
    // case-sensitive, so each spelling is listed, raw and escaped.
    for (const char16_t* marker : kMarkers)
        s.remove(QString::fromUtf16(marker));

    const QString replacement{QChar(kReplacementCharacter)};
    static const char16_t* const kEncodedReplacements[] = {
        u"&amp;#65533;", u"&#65533;", u"&#xFFFD;", u"&#xfffd;", u"\u00C3\u00AF\u00C2\u00BF\u00C2\u00BD",
    };
    // The passes below compare single characters, so longer spellings have to shrink to one
    // character first.
    for (const char16_t* encoded : kEncodedReplacements)
        s.replace(QString::fromUtf16(encoded), replacement);

    // A pair between two word characters was one lost apostrophe.
    for (qsizetype i = 1; i + 2 < s.size(); ++i) {
        // In "it" + two replacement characters + "s" the pair stands between "t" and "s" and
        // becomes one apostrophe. A run of three fails this test, as its neighbour on one side is
        // again a replacement character, and is left to the passes below.
        if (s.at(i) == replacement.at(0) && s.at(i + 1) == replacement.at(0) && IsWordCharacter(s.at(i - 1))
            && IsWordCharacter(s.at(i + 2)))
            s.replace(i, 2, QLatin1String("'"));
    }

    // Single ones: an apostrophe where an English contraction ending
    // follows, a blank otherwise. The blanks are remembered, so the mending
    // below touches only them and never the mail's own text.
    std::vector<bool> fromReplacement(static_cast<std::size_t>(s.size()), false);
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i) != replacement.at(0))
            continue;
        const bool wordBefore = i > 0 && IsWordCharacter(s.at(i - 1));
        const bool wordAfter = i + 1 < s.size() && IsWordCharacter(s.at(i + 1));
        bool apostrophe = false;
        if (wordBefore && wordAfter) {
            const QChar next = s.at(i + 1).toLower();
            const QChar following = i + 2 < s.size() ? s.at(i + 2).toLower() : QChar();
            // The letters d, m, s and t decide alone, while l, r and v need their second letter
            // too: before "re" the character becomes an apostrophe, before "road" a blank.
            apostrophe = next == QLatin1Char('d') || next == QLatin1Char('m') || next == QLatin1Char('s')
                         || next == QLatin1Char('t') || (next == QLatin1Char('l') && following == QLatin1Char('l'))
                         || ((next == QLatin1Char('r') || next == QLatin1Char('v')) && following == QLatin1Char('e'));
        }
        // One character replaces one, so the length holds and the marks stay in line with the
        // text. The pair pass shortens the text and therefore has to be finished before the marks
        // are sized.
        s[i] = apostrophe ? QLatin1Char('\'') : QLatin1Char(' ');
        fromReplacement[static_cast<std::size_t>(i)] = !apostrophe;
    }

    // A run of such blanks between a word and a contraction ending ("Don t")
    // becomes one apostrophe; whole words are compared, so "It seems" or
    // "London town" never change.
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        if (!fromReplacement[static_cast<std::size_t>(i)]) {
            out += s.at(i++);
            continue;
        }
        qsizetype runEnd = i;
        while (runEnd < s.size() && fromReplacement[static_cast<std::size_t>(runEnd)])
            ++runEnd;
        // The word before is read from the output, not the input, so it includes anything already
        // mended. Three replacement characters between "Don" and "t" have become three marked
        // blanks by now; the run is taken whole, with "Don" before it and "t" after it.
        qsizetype wordStart = out.size();
        while (wordStart > 0 && IsWordCharacter(out.at(wordStart - 1)))
            --wordStart;
        qsizetype afterEnd = runEnd;
        while (afterEnd < s.size() && IsWordCharacter(s.at(afterEnd)))
            ++afterEnd;
        const QString before = out.mid(wordStart);
        const QString after = s.mid(runEnd, afterEnd - runEnd);
        if (const Contraction* c = FindContraction(before, after)) {
            // The word before was already written, so it is cut off again and the full contraction
            // put in its place. The scan then jumps past the ending, which is part of the new
            // text.
            out.truncate(wordStart);
            out += c->mended ? QLatin1String(c->mended) : before + QLatin1Char('\'') + after;
            i = afterEnd;
        } else {
            // No known contraction: the blanks stay, as many as there were, and the word after
            // them is copied by the normal path.
            out += s.mid(i, runEnd - i);
            i = runEnd;
        }
    }
    return CString(out);
}

CString BuildBlockedPreviewDocument(const CString& text, bool isHtml, int& blocked,
                                    const PreviewPictureSource& pictures)
{
    return BuildBlockedPreviewDocument(text, isHtml, blocked, pictures, GetPreviewColors());
}

CString BuildBlockedPreviewDocument(const CString& text, bool isHtml, int& blocked,
                                    const PreviewPictureSource& pictures, const PreviewColors& colors)
{
    CString document = BuildPreviewDocument(text, isHtml, colors);
    // The hook is optional, and its result is taken only when it returns more than zero; otherwise
    // the document stays as built.
    if (pictures.rewriteCachedRemoteImages) {
        CString rewritten;
        if (pictures.rewriteCachedRemoteImages(document, rewritten) > 0)
            document = rewritten;
    }
    // Picture addresses the hook has made local no longer test as remote, so they pass through
    // here and are not counted as blocked.
    return BlockRemotePictures(document, blocked);
}

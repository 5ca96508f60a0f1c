/*
 * Parses HTML with gumbo and writes a new document from the parsed tree, so markup reaches the
 * output only through the element and attribute rules here. Sanitize owns the tree and runs one
 * CSerializer over it, which walks the nodes in document order and appends to a single UTF-8
 * buffer. RuleFor decides the fate of an element, and Attributes passes link and picture addresses
 * through FilterMailUrl. The tree points into the UTF-8 input, so that input has to outlive the
 * walk. The script and plain text conversions at the end work alone and share no state with the
 * serializer.
 */
#include "mail/window/MailHtmlSanitizer.h"

#include <QtCore/QByteArray>

#include <gumbo.h>

#include <cstring>
#include <string_view>

// Scripts, frames and connections fall under default-src 'none', while 'unsafe-inline' admits
// style elements and style attributes but no external sheets. Style values are not inspected by
// the serializer, so this policy is what stops a url() in them from fetching a remote picture. An
// http picture source that FilterMailUrl lets through stays in the markup but does not load under
// this policy.
const wchar_t* const kMailContentSecurityPolicy =
    L"default-src 'none'; img-src data: tavmora-mail:; style-src 'unsafe-inline'; font-src data:;";

namespace {

// What becomes of an element of the mail.
enum class ElementRule {
    Keep,   // written with its allowed attributes
    Unwrap, // the tag goes, its content stays
    Drop,   // tag and content go
};

// Names are in lower case because Contains compares exactly. An element in neither this list nor
// the dropped one is unwrapped, so leaving out a text element costs its formatting and not its
// words. An element whose content must vanish has to be in the dropped list.
constexpr std::string_view kKeptElements[] = {
    "a",          "abbr",       "acronym", "address", "article", "aside", "b",       "bdi",   "bdo",
    "big",        "blockquote", "br",      "caption", "center",  "cite",  "code",    "col",   "colgroup",
    "dd",         "del",        "details", "dfn",     "div",     "dl",    "dt",      "em",    "fieldset",
    "figcaption", "figure",     "font",    "footer",  "h1",      "h2",    "h3",      "h4",    "h5",
    "h6",         "header",     "hgroup",  "hr",      "i",       "img",   "ins",     "kbd",   "label",
    "legend",     "li",         "main",    "mark",    "nav",     "nobr",  "ol",      "p",     "pre",
    "q",          "rp",         "rt",      "ruby",    "s",       "samp",  "section", "small", "span",
    "strike",     "strong",     "sub",     "summary", "sup",     "table", "tbody",   "td",    "tfoot",
    "th",         "thead",      "time",    "tr",      "tt",      "u",     "ul",      "var",   "wbr",
};

// Elements whose content must not be shown either: scripts and everything
// that loads, plays, embeds, submits or asks for input.
constexpr std::string_view kDroppedElements[] = {
    "applet",   "area",   "audio",  "base",     "basefont", "bgsound",   "button",   "canvas",   "datalist",
    "dialog",   "embed",  "frame",  "frameset", "iframe",   "input",     "keygen",   "link",     "listing",
    "map",      "math",   "menu",   "meta",     "meter",    "noembed",   "noframes", "noscript", "object",
    "optgroup", "option", "output", "param",    "picture",  "plaintext", "portal",   "progress", "script",
    "select",   "source", "svg",    "template", "textarea", "title",     "track",    "video",    "xmp",
};

// These are written without an end tag and their children are not visited. Each must also be in
// kKeptElements, or RuleFor unwraps it before this list is asked.
constexpr std::string_view kVoidElements[] = {"br", "col", "hr", "img", "wbr"};

// Presentational and table attributes; everything else (event handlers,
// form and frame attributes, srcset, target, ping …) is dropped.
constexpr std::string_view kAllowedAttributes[] = {
    "abbr",        "align", "alink",   "alt",    "axis",    "bgcolor",  "border", "bordercolor", "cellpadding",
    "cellspacing", "char",  "charoff", "class",  "clear",   "color",    "cols",   "colspan",     "compact",
    "datetime",    "dir",   "face",    "frame",  "headers", "height",   "hspace", "id",          "lang",
    "link",        "name",  "noshade", "nowrap", "open",    "reversed", "rows",   "rowspan",     "rules",
    "scope",       "size",  "span",    "start",  "style",   "summary",  "text",   "title",       "type",
    "valign",      "value", "vlink",   "vspace", "width",
};

// Taking the array by reference lets the compiler deduce its length, so a list can grow without a
// count to maintain.
template <std::size_t N> bool Contains(const std::string_view (&list)[N], std::string_view name)
{
    for (const std::string_view& item : list) {
        if (item == name)
            return true;
    }
    return false;
}

// For a tag gumbo does not know, the returned view points into the source text, not into a copy.
// It must not be used after the input buffer is gone.
std::string_view ElementName(const GumboElement& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    // The original text is the whole tag with its brackets and attributes. The call narrows the
    // piece to the name, so "<foo x=1>" becomes "foo".
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return std::string_view(piece.data, piece.length);
}

// The order of the tests matters: the namespace comes first, because a foreign element may bear
// the same name as a kept HTML element.
ElementRule RuleFor(const GumboElement& element, std::string_view name, bool fragment)
{
    // SVG and MathML can carry scripts and links of their own.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return ElementRule::Drop;
    // A style element is in neither list, since its fate depends on the mode. In a fragment it
    // goes, because its rules would apply to the whole document the piece is inserted into.
    if (name == "style")
        return fragment ? ElementRule::Drop : ElementRule::Keep;
    if (Contains(kDroppedElements, name))
        return ElementRule::Drop;
    if (Contains(kKeptElements, name))
        return ElementRule::Keep;
    // Forms lose their controls (dropped above) but keep their text; unknown
    // elements keep their content as well.
    return ElementRule::Unwrap;
}

// The parser has already decoded character references, so they must be encoded again: a source
// "&lt;b&gt;" arrives here as "<b>" and would turn into a real tag if copied as it is. Going byte
// by byte is correct for UTF-8, as the bytes of multi-byte characters are all 0x80 or higher and
// match no case.
void AppendEscaped(QByteArray& out, std::string_view text, bool attribute)
{
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // Only a double quote can end an attribute value here, because Attributes puts its values
        // in double quotes. Single quotes may therefore stay as they are.
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out += c;
            break;
        default:
            out += c;
            break;
        }
    }
}

// Holds the output of one walk. The buffer is never cleared, so one object serves one call of
// Document.
class CSerializer
{
public:
    explicit CSerializer(bool fragment) : m_fragment(fragment) {}

    QByteArray Document(const GumboNode* root)
    {
        const GumboNode* html = FindChild(root, GUMBO_TAG_HTML);
        const GumboNode* head = html ? FindChild(html, GUMBO_TAG_HEAD) : nullptr;
        const GumboNode* body = html ? FindChild(html, GUMBO_TAG_BODY) : nullptr;
        // A fragment has no head, no policy and no body tag of its own; it relies on those of the
        // document that receives it.
        if (m_fragment) {
            if (body)
                Children(body);
            return m_out;
        }
        // The doctype is written new and the source's own is not copied, so the mail is laid out
        // in standards mode whatever it declared.
        m_out += "<!doctype html><html";
        if (html)
            Attributes(html->v.element, "html");
        // A policy in a meta element does not cover what comes before it, so it has to precede the
        // styles and the body.
        m_out += "><head><meta http-equiv=\"Content-Security-Policy\" content=\"";
        AppendEscaped(m_out, CString(kMailContentSecurityPolicy).ToUtf8().toStdString(), true);
        m_out += "\"><meta charset=\"utf-8\">";
        // Only the head's styles survive; its scripts, links, bases and
        // meta elements (refresh among them) do not.
        if (head) {
            // Only direct children of the head are looked at. Styles inside the body are written
            // where they stand, by Element.
            for (unsigned i = 0; i < head->v.element.children.length; ++i) {
                const auto* child = static_cast<const GumboNode*>(head->v.element.children.data[i]);
                if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_STYLE)
                    Node(child);
            }
        }
        m_out += "</head><body";
        if (body)
            Attributes(body->v.element, "body");
        m_out += ">";
        if (body)
            Children(body);
        m_out += "</body></html>";
        return m_out;
    }

private:
    // Documents and elements keep their children in different members of a union, so the node type
    // must be checked before reading either. Only direct children are searched and the first match
    // wins; null means there is none.
    static const GumboNode* FindChild(const GumboNode* node, GumboTag tag)
    {
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag)
                return child;
        }
        return nullptr;
    }

    void Children(const GumboNode* node)
    {
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            Node(static_cast<const GumboNode*>(children.data[i]));
    }

    void Node(const GumboNode* node)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
            // Whitespace nodes are written like text: without them words in neighbouring inline
            // elements would run together and preformatted text would lose its layout.
            AppendEscaped(m_out, node->v.text.text, false);
            return;
        case GUMBO_NODE_ELEMENT:
            Element(node);
            return;
        default:
            // Comments (conditional comments among them), CDATA of foreign
            // content and templates are not shown.
            return;
        }
    }

    // Writes one element and, through Children and Node, what is below it. Recursion ends at text,
    // at void elements and at dropped ones.
    void Element(const GumboNode* node)
    {
        const GumboElement& element = node->v.element;
        const std::string_view name = ElementName(element);
        // Stray html, head and body tags inside the body.
        if (name == "html" || name == "head" || name == "body") {
            Children(node);
            return;
        }
        switch (RuleFor(element, name, m_fragment)) {
        // Nothing has been written yet and the children are not visited, so the whole subtree
        // disappears, kept elements inside it included.
        case ElementRule::Drop:
            return;
        case ElementRule::Unwrap:
            Children(node);
            return;
        case ElementRule::Keep:
            break;
        }
        m_out += '<';
        m_out.append(name.data(), static_cast<qsizetype>(name.size()));
        Attributes(element, name);
        m_out += '>';
        if (Contains(kVoidElements, name))
            return;
        if (name == "style") {
            // Style content is raw text in which browsers do not decode character references.
            // Escaping it would turn the selector "p > a" into "p &gt; a" and break the rule.
            StyleText(node);
        } else {
            // The parser drops one line break right after <pre>; keep it.
            if (name == "pre" && element.children.length > 0) {
                // For "<pre>", two line breaks and "x", the tree holds one break and "x". Writing
                // one more restores the two, of which the next parser again drops the first.
                // Without it an empty first line would be lost on each pass.
                const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
                if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE)
                    && first->v.text.text[0] == '\n')
                    m_out += '\n';
            }
            Children(node);
        }
        m_out += "</";
        m_out.append(name.data(), static_cast<qsizetype>(name.size()));
        m_out += '>';
    }

    // The text nodes are joined before the replacement, so a "</" divided between two of them is
    // found as well. "</style>" comes out as "<\/style>", which does not close the element.
    void StyleText(const GumboNode* node)
    {
        QByteArray css;
        for (unsigned i = 0; i < node->v.element.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(node->v.element.children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE)
                css += child->v.text.text;
        }
        // A style element ends at the first "</"; nothing inside may end it.
        css.replace("</", "<\\/");
        m_out += css;
    }

    // Copies an attribute only if a branch below fills in its value; the others skip to the next
    // one. The name comes from the parser and the value is always quoted and escaped anew, so the
    // source's quoting has no influence.
    void Attributes(const GumboElement& element, std::string_view elementName)
    {
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            // Attributes such as xlink:href carry a namespace and are left out before their names
            // are compared.
            if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE)
                continue;
            const std::string_view name(attribute->name);
            const std::string_view value(attribute->value);
            QByteArray kept;
            if (name == "href") {
                if (elementName != "a")
                    continue;
                // When the filter returns nothing the attribute is omitted altogether, so a
                // refused link keeps its text but leads nowhere.
                kept = FilterMailUrl(CString::FromUtf8(value.data(), static_cast<qsizetype>(value.size())), false)
                           .ToUtf8();
                if (kept.isEmpty())
                    continue;
            } else if (name == "src" || name == "background") {
                // A src counts on img only, while a background may stand on other kept elements
                // and on the body, under the stricter data: test below.
                if (name == "src" && elementName != "img")
                    continue;
                const CString url =
                    FilterMailUrl(CString::FromUtf8(value.data(), static_cast<qsizetype>(value.size())), true);
                // A background picture may only be one the message carries.
                if (url.IsEmpty() || (name == "background" && !url.q().startsWith(QLatin1String("data:"))))
                    continue;
                kept = url.ToUtf8();
            } else if (Contains(kAllowedAttributes, name)) {
                kept = QByteArray(value.data(), static_cast<qsizetype>(value.size()));
            } else {
                continue;
            }
            m_out += ' ';
            m_out.append(name.data(), static_cast<qsizetype>(name.size()));
            m_out += "=\"";
            AppendEscaped(m_out, std::string_view(kept.constData(), static_cast<std::size_t>(kept.size())), true);
            m_out += '"';
        }
    }

    bool m_fragment;
    QByteArray m_out;
};

CString Sanitize(const CString& html, bool fragment)
{
    // Gumbo does not copy its input: the original_tag read by ElementName points into this buffer.
    // It must stay alive and unchanged until the walk is over.
    const QByteArray utf8 = html.ToUtf8();
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (!output)
        return fragment ? CString(L"") : Sanitize(CString(L""), false);
    CSerializer serializer(fragment);
    const QByteArray result = serializer.Document(output->document);
    // The serializer has copied what it keeps into its own buffer, so the tree can be released
    // before the result is converted.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return CString::FromUtf8(result);
}

} // namespace

CString SanitizeMailHtml(const CString& html)
{
    return Sanitize(html, false);
}

CString SanitizeMailHtmlFragment(const CString& html)
{
    return Sanitize(html, true);
}

// Runs the cleaner on empty text instead of leaving the string empty, so even a default object
// holds a full document with the policy in its head.
CSanitizedMailDocument::CSanitizedMailDocument() : m_html(Sanitize(CString(L""), false)) {}

// Being a friend, this can set m_html, which has no public setter. The cleaning uses only local
// objects and constants, so it can run on a worker thread.
CSanitizedMailDocument SanitizeMailDocument(const CString& html)
{
    CSanitizedMailDocument document;
    document.m_html = Sanitize(html, false);
    return document;
}

// Cleans the text first and judges it afterwards, and returns the cleaned text. What was tested is
// thus exactly what lands in the attribute.
CString FilterMailUrl(const CString& url, bool isPictureSource)
{
    // Browsers ignore surrounding blanks and control characters and every
    // tab and line break inside a URL: "java\tscript:" is "javascript:".
    QString text;
    text.reserve(url.GetLength());
    for (QChar c : url.q()) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        text += c;
    }
    qsizetype first = 0;
    qsizetype last = text.size();
    // The comparison with last stops the scan when the text is nothing but blanks; the middle is
    // then empty and the URL is refused.
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    text = text.mid(first, last - first);
    if (text.isEmpty())
        return CString(L"");
    // The lower-case copy serves for comparison only. The returned text keeps its case, because
    // paths on a server may depend on it.
    const QString lower = text.toLower();

    // A jump such as "#top" stays inside the shown document. For a picture it makes no sense and
    // is refused further down.
    if (!isPictureSource && lower.startsWith(QLatin1Char('#')))
        return CString(text);
    if (lower.startsWith(QLatin1String("//")))
        return isPictureSource ? CString(QLatin1String("https:") + text) : CString(L"");

    const qsizetype colon = lower.indexOf(QLatin1Char(':'));
    // Covers both "images/a.png", where no colon is found, and ":x", where the scheme would be
    // empty.
    if (colon <= 0)
        return CString(L""); // relative: nothing to resolve against
    const QString scheme = lower.left(colon);
    for (QChar c : scheme) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return CString(L""); // "/path:x" and the like
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return CString(text);
    if (isPictureSource) {
        // "about:blank" is what BlockRemotePictures writes in place of a remote source, so a
        // blocked picture keeps its src here. Of the data: addresses only those that declare an
        // image pass.
        if (scheme == QLatin1String("cid") || lower == QLatin1String("about:blank")
            || lower.startsWith(QLatin1String("data:image/")))
            return CString(text);
        return CString(L"");
    }
    if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tavmora-mail"))
        return CString(text);
    // Whatever was not named above ends here, such as javascript:, file: and, for links, data:.
    return CString(L"");
}

// The quotes are part of the result, so it goes into a script without further quoting.
CString JsonEscapeForScript(const CString& text)
{
    QString out;
    out.reserve(text.GetLength() + 2);
    out += QLatin1Char('"');
    for (QChar c : text.q()) {
        switch (c.unicode()) {
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            // A line or paragraph separator ends a string literal in older
            // script engines; written as escapes they are safe everywhere.
            else if (c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
            break;
        }
    }
    out += QLatin1Char('"');
    return CString(out);
}

// Undoes the escapes in one pass over the characters between the first and the last. Results that
// do not begin with a quote, such as null or a number, are returned as they came.
CString DecodeScriptResultString(const CString& json)
{
    const QString& s = json.q();
    if (s.size() < 2 || s.at(0) != QLatin1Char('"'))
        return json;
    QString out;
    const qsizetype end = s.size() - 1;
    for (qsizetype i = 1; i < end; ++i) {
        const QChar c = s.at(i);
        // A backslash with nothing after it before the end is copied as an ordinary character.
        if (c != QLatin1Char('\\') || i + 1 >= end) {
            out += c;
            continue;
        }
        const QChar e = s.at(++i);
        switch (e.unicode()) {
        case 'b':
            out += QChar(0x08);
            break;
        case 'f':
            out += QChar(0x0C);
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'u':
            if (i + 4 < s.size()) {
                bool ok = false;
                const ushort unit = s.mid(i + 1, 4).toUShort(&ok, 16);
                if (ok)
                    out += QChar(unit);
                i += 4;
            }
            break;
        // A quote, a backslash and a slash stand for themselves after a backslash.
        default:
            out += e;
            break;
        }
    }
    return CString(out);
}

CString PlainTextToHtml(CString text)
{
    // The ampersand must come first: after the others it would turn the "&lt;" made from "<" into
    // "&amp;lt;". Quotes are not escaped, so the result fits element content and not an attribute
    // value.
    text.Replace(CString(L"&"), CString(L"&amp;"));
    text.Replace(CString(L"<"), CString(L"&lt;"));
    text.Replace(CString(L">"), CString(L"&gt;"));
    // The pair is reduced before single carriage returns are converted, or a Windows line end
    // would give two breaks. The <br> tags come last so that their brackets are not escaped.
    text.Replace(CString(L"\r\n"), CString(L"\n"));
    text.Replace(CString(L"\r"), CString(L"\n"));
    text.Replace(CString(L"\n"), CString(L"<br>"));
    return text;
}

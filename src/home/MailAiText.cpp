/*
 * Builds the prompts sent to the model and turns its free-text answers into a category, a spam
 * verdict, plain text or an HTML page. The action table drives the dialog's labels and
 * BuildMailAiPrompt; its wording also fixes the markers that FindSuggestedCategory and
 * IsMailAiSpamVerdict look for, so both sides must change together. For display, BuildMailAiPage
 * splits the answer into lines, FormatMailAiLine picks a block for each, and LinkifyMailAiText
 * escapes the text and adds anchors. The functions keep no state between calls.
 */
#include "home/MailAiText.h"

#include "mail/backend/MailMimeText.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace {

struct MailAiActionText
{
    const wchar_t* name;
    const wchar_t* inputLabel;
    // Some instructions end in an open lead-in ("Question: ", "Categories:\n") that
    // BuildMailAiPrompt completes, so their last characters matter.
    const wchar_t* instruction;
};

const wchar_t* const kOptionalInstructions = L"Additional instructions (optional):";

// Indexed by the action number, so the order of the rows must match the kMailAi action constants
// that BuildMailAiPrompt compares with.
const MailAiActionText kMailAiActions[kMailAiActionCount] = {
    {L"Summarize", kOptionalInstructions,
     L"Summarize this e-mail in no more than 250 words using short bullet points. Include requested actions, "
     L"deadlines, amounts, important names, and links. Do not invent facts."},
    {L"Ask about this e-mail", L"Question:",
     L"Answer the user's question using only facts present in the e-mail. If the e-mail does not contain the "
     L"answer, say so clearly.\nQuestion: "},
    {L"Draft a reply", kOptionalInstructions,
     L"Draft a concise, professional reply. Return only the reply text. Do not add a subject line or quoted "
     L"original message."},
    {L"Extract tasks and deadlines", kOptionalInstructions,
     L"Extract tasks, requested actions, owners, dates, deadlines, amounts, and follow-ups. Use a clear checklist. "
     L"Do not invent missing dates or owners."},
    {L"Rewrite text", L"Text or rewriting instructions:",
     L"Rewrite the supplied text or, if none is supplied, rewrite the e-mail more clearly. Return only the "
     L"rewritten text."},
    {L"Suggest a category", kOptionalInstructions,
     L"Choose exactly one category from the list below. Start the response with 'CATEGORY: <category name>', then "
     L"briefly explain why.\nCategories:\n"},
    {L"Analyze for spam", kOptionalInstructions,
     L"Analyze whether this e-mail is spam, phishing, suspicious, or legitimate. Start with exactly 'SPAM: YES' or "
     L"'SPAM: NO'. Then list the strongest evidence and any safety concerns."},
};

// The four places take the instruction, sender, subject and mail text, in that order;
// BuildMailAiPrompt must pass them the same way.
const wchar_t* const kMailAiPromptFormat =
    L"%s\n\nFormatting requirement: Separate every heading, section, paragraph, and bullet with two newline "
    L"characters so the result is easy to read.\n\nFrom: %s\nSubject: %s\n\nE-mail:\n%s";

// The class names here are the ones FormatMailAiLine writes. The style sheet draws the bullet sign
// itself, which is why that function strips the marker from the line.
const char* const kMailAiPageHead =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{background:#fff;color:#111;font-family:"
    "'Segoe UI',sans-serif;font-size:11pt;line-height:1.45;margin:0;padding:10px;}.section{margin:0 0 1.4em "
    "0;white-space:pre-wrap;}.heading{font-size:13pt;font-weight:700;margin:0 0 1.1em 0;padding:0 0 .35em "
    "0;border-bottom:1px solid #c8c8c8;}.field-row{margin:0 0 1em 0;white-space:pre-wrap;}.field{font-weight:700;"
    "color:#202020;}.bullet{margin:0 0 .75em 1.3em;padding-left:.2em;white-space:pre-wrap;}.bullet:before{content:"
    "'\\2022';font-weight:700;margin-left:-1.1em;display:inline-block;width:1.1em;}a{color:#0563c1;text-decoration:"
    "underline;cursor:pointer;}a:hover{color:#003e75;}</style></head><body>";

const QChar kReplacementChar(0xFFFD);
const QChar kBulletChar(0x2022);

// The schemes a link may have; anything else stays text.
const char* const kMailAiLinkPrefixes[] = {"http://", "https://", "mailto:", "www."};

// Line ends as line feeds, the replacement character as a bullet.
QString UnifyMailAiLines(const QString& text)
{
    QString unified = text;
    unified.replace(kReplacementChar, kBulletChar);
    // Pairs must go before single carriage returns, or each "\r\n" would become two line feeds.
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return unified;
}

// The length of the link prefix the text has at from, 0 when none.
int MailAiLinkPrefixAt(const QString& text, qsizetype from)
{
    for (const char* prefix : kMailAiLinkPrefixes) {
        const QLatin1String p(prefix);
        if (QStringView(text).mid(from).startsWith(p, Qt::CaseInsensitive))
            return static_cast<int>(p.size());
    }
    return 0;
}

QString MailAiLinkTarget(const QString& link)
{
    return link.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QStringLiteral("https://") + link : link;
}

// Target and text both come from the model's answer and land inside markup, so each is escaped;
// the scheme is added before escaping.
QString MailAiAnchor(const QString& target, const QString& text)
{
    return QStringLiteral("<a href=\"") + HtmlEscapeText(CString(MailAiLinkTarget(target))).q() + QStringLiteral("\">")
           + HtmlEscapeText(CString(text)).q() + QStringLiteral("</a>");
}

bool EndsBareMailAiLink(QChar c)
{
    return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('<')
           || c == QLatin1Char('>');
}

bool IsTrailingLinkPunctuation(QChar c)
{
    return QStringView(u"),.:;]}").contains(c);
}

// A "[label](target)" link starting at from: its length and the anchor, or 0.
qsizetype LabelledMailAiLink(const QString& text, qsizetype from, QString& anchor)
{
    const qsizetype close = text.indexOf(QLatin1Char(']'), from + 1);
    if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != QLatin1Char('('))
        return 0;
    const qsizetype end = text.indexOf(QLatin1Char(')'), close + 2);
    if (end < 0)
        return 0;
    const QString label = text.mid(from + 1, close - from - 1);
    const QString target = text.mid(close + 2, end - close - 2);
    // The target must begin with a known link prefix; with any other scheme the whole construct
    // stays plain text.
    if (label.isEmpty() || target.isEmpty() || MailAiLinkPrefixAt(target, 0) == 0)
        return 0;
    anchor = MailAiAnchor(target, label);
    return end + 1 - from;
}

// A bare address starting at from: its length and the anchor, or 0. An
// address left with nothing after its prefix once the trailing punctuation
// is gone ("www.") is no address.
qsizetype BareMailAiLink(const QString& text, qsizetype from, QString& anchor)
{
    const int prefix = MailAiLinkPrefixAt(text, from);
    if (prefix == 0)
        return 0;
    qsizetype end = from;
    while (end < text.size() && !EndsBareMailAiLink(text.at(end)))
        ++end;
    // Gives back the punctuation of the sentence around the address. It is not counted in the
    // returned length, so LinkifyMailAiText writes it as text after the anchor.
    while (end > from && IsTrailingLinkPunctuation(text.at(end - 1)))
        --end;
    if (end - from <= prefix)
        return 0;
    const QString link = text.mid(from, end - from);
    anchor = MailAiAnchor(link, link);
    return end - from;
}

// The colon of an address inside the line ("Portal (https://..."): taken
// for a label's colon it would cut the address in two.
bool IsLinkSchemeColon(const QString& text, qsizetype colon)
{
    return QStringView(text).mid(colon + 1).startsWith(QLatin1String("//"))
           || QStringView(text).left(colon).endsWith(QLatin1String("mailto"), Qt::CaseInsensitive);
}

// Removes each pair of asterisks, not only those at the ends, so a half-open mark left by cutting
// a line at its colon disappears too.
QString WithoutBoldMarks(QString text)
{
    text.remove(QLatin1String("**"));
    return text.trimmed();
}

} // namespace

CString MailAiActionName(int action)
{
    return action >= 0 && action < kMailAiActionCount ? CString(kMailAiActions[action].name) : CString(L"");
}

CString MailAiInputLabel(int action)
{
    return action >= 0 && action < kMailAiActionCount ? CString(kMailAiActions[action].inputLabel) : CString(L"");
}

// The position of a name is its category number, which FindSuggestedCategory returns, so the order
// must be kept.
MailAiCategoryNames CurrentMailAiCategoryNames()
{
    MailAiCategoryNames names;
    for (int i = 0; i < kMailCategoryCount; ++i)
        names[i] = GetApplicationDefaults().GetCategoryName(i);
    return names;
}

CString BuildMailAiPrompt(int action, const CString& input, const CString& sender, const CString& subject,
                          const CString& mailText, const MailAiCategoryNames& categories)
{
    // An unknown action falls back to summarizing, which also keeps the table index in range.
    if (action < 0 || action >= kMailAiActionCount)
        action = kMailAiSummarize;
    const QString trimmed = input.q().trimmed();
    QString instruction = QString::fromWCharArray(kMailAiActions[action].instruction);
    if (action == kMailAiAsk) {
        // The question is appended even when empty, straight after the instruction's closing
        // "Question: ".
        instruction += trimmed;
    } else if (action == kMailAiRewrite) {
        // With no input the line is left out, and the instruction then tells the model to rewrite
        // the e-mail itself.
        if (!trimmed.isEmpty())
            instruction += QStringLiteral("\nText or instructions: ") + trimmed;
    } else {
        if (action == kMailAiSuggestCategory)
            for (const CString& name : categories)
                instruction += QStringLiteral("- ") + name.q() + QLatin1Char('\n');
        if (!trimmed.isEmpty())
            instruction += QStringLiteral("\nAdditional instructions: ") + trimmed;
    }
    return CString::Formatted(CString(kMailAiPromptFormat), CString(instruction), sender, subject, mailText);
}

// Drops blank lines and puts exactly one between the remaining ones, so "a\n\n\nb" and "a\nb" give
// the same text. Running it again on its own result changes nothing.
CString NormalizeMailAiText(const CString& text)
{
    QStringList kept;
    for (const QString& line : UnifyMailAiLines(text.q()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    return CString(kept.join(QLatin1String("\r\n\r\n")));
}

// Returns the index into categories, or -1 when no name occurs. Both sides are compared in lower
// case.
int FindSuggestedCategory(const CString& resultText, const MailAiCategoryNames& categories)
{
    const QString lower = resultText.q().toLower();
    QStringList names;
    // Empty names stay in the list and are skipped later; dropping them would shift the indexes
    // after them.
    for (const CString& name : categories)
        names << name.q().trimmed().toLower();

    // The prompt asks for "CATEGORY: <name>" first: that line names the
    // choice, whatever the explanation mentions after it.
    for (const QString& line : UnifyMailAiLines(lower).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("category:")))
            continue;
        int best = -1;
        qsizetype bestAt = -1;
        for (int i = 0; i < names.size(); ++i) {
            if (names[i].isEmpty())
                continue;
            const qsizetype at = trimmed.indexOf(names[i]);
            // The earliest name wins; at one place the longer ("Red Category"
            // over "Red").
            if (at >= 0 && (best < 0 || at < bestAt || (at == bestAt && names[i].size() > names[best].size()))) {
                best = i;
                bestAt = at;
            }
        }
        if (best >= 0)
            return best;
        // Only the first category line counts. When it holds no known name, the search over the
        // whole answer below decides.
        break;
    }
    // Here the order of the categories decides, not the place in the text: the lowest index whose
    // name occurs anywhere wins.
    for (int i = 0; i < names.size(); ++i)
        if (!names[i].isEmpty() && lower.contains(names[i]))
            return i;
    return -1;
}

// Expects the verdict at the very start, as the prompt demands, apart from leading white space and
// letter case. An answer that opens with other words counts as not spam.
bool IsMailAiSpamVerdict(const CString& resultText)
{
    CString text = resultText;
    text.TrimLeft();
    return text.q().startsWith(QLatin1String("SPAM: YES"), Qt::CaseInsensitive);
}

// Returns HTML: what is not part of a link is escaped character by character, so callers must pass
// plain text and must not escape it before or after.
CString LinkifyMailAiText(const CString& text)
{
    const QString& s = text.q();
    QString html;
    html.reserve(s.size() + s.size() / 4);
    qsizetype i = 0;
    while (i < s.size()) {
        QString anchor;
        qsizetype length = 0;
        // A bracket that opens no labelled link leaves the length at 0 and ends up as an ordinary
        // character, and the scan goes on behind it.
        if (s.at(i) == QLatin1Char('['))
            length = LabelledMailAiLink(s, i, anchor);
        if (length == 0)
            length = BareMailAiLink(s, i, anchor);
        if (length > 0) {
            html += anchor;
            i += length;
            continue;
        }
        html += HtmlEscapeText(CString(s.at(i))).q();
        ++i;
    }
    return CString(html);
}

// Strips the list or heading marker first, then tests for a label, and only then for heading,
// bullet or plain section. A labelled line thus stays a field row even when it is the first line
// or starts with "#".
CString FormatMailAiLine(const CString& line, bool first)
{
    QString text = line.q().trimmed();
    bool bullet = false;
    // The blank after the sign is required, so that a line opening with bold marks ("**Note**") is
    // not taken for a bullet.
    if (text.startsWith(QLatin1String("- ")) || text.startsWith(QLatin1String("* "))) {
        bullet = true;
        text = text.mid(2);
    } else if (text.startsWith(kBulletChar)) {
        bullet = true;
        text = text.mid(1);
    }
    text = CString(text).TrimLeft().q();
    bool heading = false;
    // Peels off one sign at a time with the blanks behind it, so "## Tasks" becomes "Tasks"
    // whatever the heading level.
    while (text.startsWith(QLatin1Char('#'))) {
        heading = true;
        text = CString(text.mid(1)).TrimLeft().q();
    }

    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // The colon's index is the length of the label, so a label has 1 to 48 characters; a colon
    // further along is treated as part of a sentence.
    if (colon >= 1 && colon <= 48 && !text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) && !IsLinkSchemeColon(text, colon)) {
        // For "**Amount:** 5" the colon is at 8. The halves "**Amount:" and "** 5" each lose their
        // marks and give "Amount:" and "5".
        const QString label = WithoutBoldMarks(text.left(colon + 1));
        const QString value = WithoutBoldMarks(text.mid(colon + 1));
        QString html = bullet ? QStringLiteral("<div class=\"bullet\">") : QStringLiteral("<div class=\"field-row\">");
        html += QStringLiteral("<strong class=\"field\">") + LinkifyMailAiText(CString(label)).q()
                + QStringLiteral("</strong>");
        if (!value.isEmpty())
            html += QLatin1Char(' ') + LinkifyMailAiText(CString(value)).q();
        return CString(html + QStringLiteral("</div>"));
    }

    const QString linked = LinkifyMailAiText(CString(WithoutBoldMarks(text))).q();
    // Tested before the bullet, so an unlabelled first line becomes the page's heading even if it
    // carried a list marker.
    if (heading || first)
        return CString(QStringLiteral("<div class=\"heading\">") + linked + QStringLiteral("</div>"));
    if (bullet)
        return CString(QStringLiteral("<div class=\"bullet\">") + linked + QStringLiteral("</div>"));
    return CString(QStringLiteral("<div class=\"section\">") + linked + QStringLiteral("</div>"));
}

CString BuildMailAiPage(const CString& text)
{
    QString page = QString::fromLatin1(kMailAiPageHead);
    bool first = true;
    for (const QString& line : UnifyMailAiLines(text.q()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Blank lines are skipped before the flag is cleared, so the first line with text is the
        // one treated as heading. An empty answer gives a page with an empty body.
        if (trimmed.isEmpty())
            continue;
        page += FormatMailAiLine(CString(trimmed), first).q();
        first = false;
    }
    return CString(page + QStringLiteral("</body></html>"));
}

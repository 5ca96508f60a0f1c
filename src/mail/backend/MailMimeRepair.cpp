#include "mail/backend/MailMimeRepair.h"

#include <utility>
#include <vector>

namespace {

const QChar kReplacement(0xFFFD);

QString Seq(std::initializer_list<char16_t> codes)
{
    QString s;
    for (char16_t c : codes)
        s += QChar(c);
    return s;
}

// UTF-8 punctuation decoded as code page 1252, re-encoded and decoded again.
const std::vector<std::pair<QString, QString>>& DoubleEncodedPunctuation()
{
    static const std::vector<std::pair<QString, QString>> table = {
        {Seq({0xC3, 0xA2, 0xE2, 0x201A, 0xAC, 0xE2, 0x201E, 0xA2}), QStringLiteral("'")},
        {Seq({0xC3, 0xA2, 0xE2, 0x201A, 0xAC, 0xCB, 0x153}), QStringLiteral("'")},
        {Seq({0xC3, 0xA2, 0xE2, 0x201A, 0xAC, 0xC5, 0x201C}), QStringLiteral("\"")},
        {Seq({0xC3, 0xA2, 0xE2, 0x201A, 0xAC, 0x9D}), QStringLiteral("\"")},
        {Seq({0xC3, 0xA2, 0xE2, 0x201A, 0xAC, 0xE2, 0x20AC, 0x153}), QStringLiteral("-")},
        {Seq({0xC3, 0xA2, 0xE2, 0x201A, 0xAC, 0xE2, 0x20AC, 0x9D}), QStringLiteral("-")},
        {Seq({0xC3, 0x201A, 0x20}), QStringLiteral(" ")},
        {Seq({0xC3, 0x201A}), QString()},
    };
    return table;
}

const QString& DoubleEncodedReplacement()
{
    static const QString s = Seq({0xC3, 0xAF, 0xC2, 0xBF, 0xC2, 0xBD});
    return s;
}

// Contractions whose apostrophe was lost: search text (with a blank where the
// apostrophe was) and the repaired word.
std::vector<std::pair<QString, QString>> BuildBodyContractions()
{
    static const char* const words[] = {"Here's", "There's",  "It's",    "That's", "What's", "Who's",   "Let's",
                                        "You're", "We're",    "They're", "You'll", "We'll",  "They'll", "I'll",
                                        "You've", "We've",    "They've", "I'm",    "I've",   "I'd",     "Don't",
                                        "Can't",  "Won't",    "Isn't",   "Aren't", "Wasn't", "Weren't", "Doesn't",
                                        "Didn't", "Couldn't", "Wouldn't"};
    std::vector<std::pair<QString, QString>> table;
    for (const char* w : words) {
        const QString word = QString::fromLatin1(w);
        QString search = word;
        search.replace(QLatin1Char('\''), QLatin1Char(' '));
        table.push_back({search, word});
        if (word.startsWith(QLatin1String("I'")))
            table.push_back({search.toLower(), word});
        else
            table.push_back({search.toLower(), word.toLower()});
    }
    return table;
}

const std::vector<std::pair<QString, QString>>& CachedBodyContractions()
{
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("Didn t"), QStringLiteral("Didn't")},   {QStringLiteral("didn t"), QStringLiteral("didn't")},
        {QStringLiteral("Don t"), QStringLiteral("Don't")},     {QStringLiteral("don t"), QStringLiteral("don't")},
        {QStringLiteral("Can t"), QStringLiteral("Can't")},     {QStringLiteral("can t"), QStringLiteral("can't")},
        {QStringLiteral("Won t"), QStringLiteral("Won't")},     {QStringLiteral("won t"), QStringLiteral("won't")},
        {QStringLiteral("You re"), QStringLiteral("You're")},   {QStringLiteral("you re"), QStringLiteral("you're")},
        {QStringLiteral("We re"), QStringLiteral("We're")},     {QStringLiteral("we re"), QStringLiteral("we're")},
        {QStringLiteral("They re"), QStringLiteral("They're")}, {QStringLiteral("they re"), QStringLiteral("they're")},
        {QStringLiteral("I m"), QStringLiteral("I'm")},         {QStringLiteral("i m"), QStringLiteral("I'm")},
        {QStringLiteral("I ve"), QStringLiteral("I've")},       {QStringLiteral("i ve"), QStringLiteral("I've")},
        {QStringLiteral("I ll"), QStringLiteral("I'll")},       {QStringLiteral("i ll"), QStringLiteral("I'll")},
    };
    return table;
}

bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// A private-use character absent from the text marks the blanks this repair
// made out of replacement characters: only those may become apostrophes of
// contractions, so ordinary text is never rewritten.
QChar ChooseMarker(const QString& text)
{
    for (char16_t c = 0xE000; c < 0xF8FF; ++c) {
        if (!text.contains(QChar(c)))
            return QChar(c);
    }
    return QChar(0xF8FF);
}

void ReplaceReplacementCharacters(QString& text, QChar marker)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    auto wordAt = [&](qsizetype i) { return i >= 0 && i < n && IsWordChar(text.at(i)); };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != kReplacement) {
            out += c;
            continue;
        }
        // Two replacement characters for one apostrophe (a UTF-16 or doubly
        // broken quote) between two word characters.
        if (i + 1 < n && text.at(i + 1) == kReplacement && wordAt(i - 1) && wordAt(i + 2)) {
            out += QLatin1Char('\'');
            ++i;
            continue;
        }
        if (wordAt(i - 1) && wordAt(i + 1)) {
            const QChar a = text.at(i + 1).toLower();
            const QChar b = i + 2 < n ? text.at(i + 2).toLower() : QChar();
            const bool contraction = a == QLatin1Char('d') || a == QLatin1Char('m') || a == QLatin1Char('s')
                                     || a == QLatin1Char('t') || (a == QLatin1Char('l') && b == QLatin1Char('l'))
                                     || (a == QLatin1Char('r') && b == QLatin1Char('e'))
                                     || (a == QLatin1Char('v') && b == QLatin1Char('e'));
            out += contraction ? QLatin1Char('\'') : marker;
            continue;
        }
        out += marker;
    }
    text = out;
}

// A run of blanks that holds a repaired character becomes that one marker.
// In a body every other run of blanks is the writer's own (indentation,
// <pre> blocks, aligned columns) and stays as it is; a header line has every
// run collapsed.
void CollapseBlanks(QString& text, QChar marker, bool everyRun)
{
    if (!everyRun && !text.contains(marker))
        return;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c != QLatin1Char(' ') && c != marker) {
            out += c;
            ++i;
            continue;
        }
        qsizetype end = i;
        bool repaired = false;
        while (end < n && (text.at(end) == QLatin1Char(' ') || text.at(end) == marker)) {
            repaired = repaired || text.at(end) == marker;
            ++end;
        }
        if (repaired)
            out += marker;
        else if (everyRun)
            out += QLatin1Char(' ');
        else
            out += QStringView(text).mid(i, end - i);
        i = end;
    }
    text = out;
}

void FixContractions(QString& text, QChar marker, const std::vector<std::pair<QString, QString>>& table)
{
    if (!text.contains(marker))
        return;
    for (const auto& [search, word] : table) {
        QString pattern = search;
        pattern.replace(QLatin1Char(' '), marker);
        qsizetype from = 0;
        while ((from = text.indexOf(pattern, from)) >= 0) {
            const qsizetype end = from + pattern.size();
            const bool startsWord = from == 0 || !IsWordChar(text.at(from - 1));
            const bool endsWord = end >= text.size() || !IsWordChar(text.at(end));
            if (startsWord && endsWord) {
                text.replace(from, pattern.size(), word);
                from += word.size();
            } else {
                from = end;
            }
        }
    }
}

// Whether the text holds anything a repair acts on: a replacement
// character, in any of its entity forms, a character that begins the
// double-encoded forms, or (a header line) a run of blanks. Nearly all text
// holds none, and is then left as it is without a copy. Utf8BodyMayNeedRepair
// makes the same looks on UTF-8 bytes: the two change together.
bool NeedsRepair(const QString& text, MisdecodedTextKind kind)
{
    // Each look is one of Qt's vectorised searches: a long text holds none
    // of these, and is passed over at memory speed.
    const QStringView view(text);
    if (view.contains(QChar(0xFFFD)) || view.contains(QChar(0xC3)))
        return true;
    if (kind == MisdecodedTextKind::Header)
        return view.contains(u"  ");
    for (qsizetype hash = view.indexOf(u'#'); hash >= 0; hash = view.indexOf(u'#', hash + 1)) {
        const QStringView rest = view.mid(hash + 1);
        // A colour in a style sheet is the usual "#": passed over on its
        // first character.
        if (rest.isEmpty() || (rest.front() != u'6' && rest.front() != u'x'))
            continue;
        if (rest.startsWith(u"65533;") || rest.startsWith(u"xFFFD;") || rest.startsWith(u"xfffd;"))
            return true;
    }
    return false;
}

} // namespace

// The same looks as NeedsRepair makes for a body, on the UTF-8 bytes:
// U+FFFD is EF BF BD and U+00C3 is C3 83.
bool Utf8BodyMayNeedRepair(std::string_view utf8)
{
    if (utf8.find("\xEF\xBF\xBD") != std::string_view::npos || utf8.find("\xC3\x83") != std::string_view::npos)
        return true;
    for (std::size_t hash = utf8.find('#'); hash != std::string_view::npos; hash = utf8.find('#', hash + 1)) {
        const std::string_view rest = utf8.substr(hash + 1);
        if (rest.starts_with("65533;") || rest.starts_with("xFFFD;") || rest.starts_with("xfffd;"))
            return true;
    }
    return false;
}

CString RepairMisdecodedText(const CString& input, MisdecodedTextKind kind)
{
    if (!NeedsRepair(input.q(), kind))
        return input;
    QString text = input.q();
    if (kind != MisdecodedTextKind::Header) {
        for (const char* form : {"&amp;#65533;", "&#65533;", "&#xFFFD;", "&#xfffd;"})
            text.replace(QString::fromLatin1(form), QString(kReplacement));
    }
    if (kind == MisdecodedTextKind::CachedBody || kind == MisdecodedTextKind::Body)
        text.replace(DoubleEncodedReplacement(), QString(kReplacement));
    for (const auto& [from, to] : DoubleEncodedPunctuation())
        text.replace(from, to);
    if (kind == MisdecodedTextKind::Header)
        text.replace(DoubleEncodedReplacement(), QString(kReplacement));

    const QChar marker = ChooseMarker(text);
    ReplaceReplacementCharacters(text, marker);
    CollapseBlanks(text, marker, kind == MisdecodedTextKind::Header);
    if (kind == MisdecodedTextKind::Body) {
        static const std::vector<std::pair<QString, QString>> contractions = BuildBodyContractions();
        FixContractions(text, marker, contractions);
    } else if (kind == MisdecodedTextKind::CachedBody) {
        FixContractions(text, marker, CachedBodyContractions());
    }
    text.replace(marker, QLatin1Char(' '));
    return CString(text);
}

/*
 * Stores mail filter rules as one text file of key="value" lines per account and decides what they
 * do to a message. Loading turns bytes into text, text into keys and keys into rules; saving
 * applies the matching encodings in reverse, so reader and writer must change together. Folder
 * targets are written to the file as imap URIs and become plain paths when rules are evaluated.
 * Creating a rule from a sender appends to the existing bytes instead of parsing and rewriting
 * them. Evaluation changes no mail: it fills a result for the caller and writes a journal entry
 * for each matching rule.
 */
#include "mail/security/MailRules.h"

#include "core/AppFolders.h"
#include "core/Journal.h"
#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"
#include "platform/AsciiDigits.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <algorithm>
#include <climits>
#include <numeric>

namespace {

const char* const kRulesFileName = "msgFilterRules.dat";
const wchar_t* const kWriteError = L"Unable to write TavmoraOrganizer rule file:\n%s";
const wchar_t* const kSenderError = L"Select a message with a sender and choose the rule action.";

struct ActionName
{
    MailRuleActionType type;
    const char* written;
    const char* alias; // also accepted when read; may be null
};

// Links the action types to their names in the file. The first name is the one saved, so a rule
// read as "Star message" is written back as "Mark flagged". A type without a row here has no name,
// and WriteMailRulesFile then leaves the action out.
const ActionName kActionNames[] = {
    {MailRuleActionMoveToFolder, "Move to folder", nullptr},
    {MailRuleActionCopyToFolder, "Copy to folder", nullptr},
    {MailRuleActionDelete, "Delete", "Delete Message"},
    {MailRuleActionMarkRead, "Mark read", nullptr},
    {MailRuleActionMarkFlagged, "Mark flagged", "Star message"},
    {MailRuleActionStop, "Stop execution", nullptr},
};

// These are the types whose value names a folder; for the others no actionValue line is written.
bool IsMoveOrCopy(MailRuleActionType type)
{
    return type == MailRuleActionMoveToFolder || type == MailRuleActionCopyToFolder;
}

// One UTF-8 sequence starting at bytes[i]: its length and code point, or 0
// when the bytes there are no valid UTF-8.
int DecodeUtf8Sequence(const QByteArray& bytes, qsizetype i, char32_t& codePoint)
{
    const auto at = [&bytes](qsizetype k) { return static_cast<unsigned char>(bytes.at(k)); };
    // The bytes E2 82 AC show the path: the lead gives length 3 and the bits 2, the next byte
    // makes (2 << 6) | 2 = 0x82, and the last makes (0x82 << 6) | 0x2C = 0x20AC, the euro sign.
    // codePoint may hold a half-built value when 0 is returned, so callers must test the length
    // first.
    const unsigned char lead = at(i);
    int length = 0;
    // The range allowed for the second byte. Some lead bytes narrow it below; later bytes keep 80
    // to BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could encode nothing but values below 0x80, which have a
    // one-byte form.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        // F0 with a second byte under 90 would be an overlong form of a value below 0x10000, and
        // F4 with one above 8F would pass 0x10FFFF, the last code point.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data is refused before the loop could read past it.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char c = at(i + k);
        const unsigned char min = k == 1 ? low : 0x80;
        const unsigned char max = k == 1 ? high : 0xBF;
        if (c < min || c > max)
            return 0;
        codePoint = (codePoint << 6) | (c & 0x3F);
    }
    return length;
}

// Rules files written by older versions hold single-byte text; anything that
// is not valid UTF-8 is read as Latin-1, byte by byte.
QString DecodeUtf8OrLatin1(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes.at(i));
        if (b < 0x80) {
            text += QChar(b);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const int length = DecodeUtf8Sequence(bytes, i, codePoint);
        if (length == 0) {
            // One byte is taken as Latin-1, whose values equal the first 256 code points, and
            // decoding starts again at the next byte. E9 20 gives U+00E9 and a blank, although E9
            // announces three bytes.
            text += QChar(b);
            ++i;
            continue;
        }
        // Code points above 0xFFFF need two QChars, which fromUcs4 produces.
        text += QString::fromUcs4(&codePoint, 1);
        i += length;
    }
    return text;
}

// Every value lives on one line of the file: a line break or any other
// control character in it would start a line of its own, which the reader
// would take for a key of the file.
QString OneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        // U+2028 and U+2029 are separators in Unicode, not control characters, so the category
        // test alone would let them through.
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            c = QLatin1Char(' ');
    }
    return out;
}

// A ")" inside a condition group is written doubled, so that it does not end
// the group; a single ")" ends it as it always did.
QString DoubleClosingParentheses(const QString& text)
{
    QString out = text;
    // A part "a)" becomes "a))"; with the end of the group the file holds "a)))", which the reader
    // takes as one pair and then the end.
    out.replace(QLatin1String(")"), QLatin1String("))"));
    return out;
}

// Reverses the doubling for one part of a group. It must run after the group has been cut out,
// because the doubling is what tells an inner parenthesis from the closing one.
QString UndoubleClosingParentheses(const QString& text)
{
    QString out = text;
    out.replace(QLatin1String("))"), QLatin1String(")"));
    return out;
}

// Writes the value as it stands between quotes, so free text must already be on one line and
// escaped.
QString Line(const char* key, const QString& value)
{
    return QLatin1String(key) + QStringLiteral("=\"") + value + QStringLiteral("\"\n");
}

// Prepares raw text for Line. UnescapeRuleValue restores the quotes and backslashes, but control
// characters that became blanks do not come back.
QString EscapedLine(const char* key, const QString& value)
{
    return Line(key, EscapeRuleValue(CString(OneLine(value))).q());
}

// The value "a)b" for a subject gives " (subject,contains,a))b)". Commas are not escaped: the
// reader splits at the first two, so a comma may stand in the value but not in the field or the
// operator.
QString ConditionGroup(const MailRuleCondition& condition)
{
    const auto part = [](const CString& text) {
        return EscapeRuleValue(CString(DoubleClosingParentheses(OneLine(text.q())))).q();
    };
    return QStringLiteral(" (") + part(condition.field) + QLatin1Char(',') + part(condition.op) + QLatin1Char(',')
           + part(condition.value) + QLatin1Char(')');
}

// Reads blanks, one optional sign and then digits, and ignores what follows, so "12abc" is 12 and
// text without digits is 0.
int ParsePriority(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // number; hence the ASCII test.
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 0x80; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // The cap is one above INT_MAX so that "-2147483648" still reaches INT_MIN, while the same
        // digits without the sign are clamped to INT_MAX at the end. It also keeps value * 10 from
        // overflowing on long runs of digits.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The conditions of one "condition" value: groups "(field,operator,value)".
void ParseConditionGroups(const QString& text, std::vector<MailRuleCondition>& conditions)
{
    qsizetype position = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1Char('('), position);
        if (open < 0)
            return;
        qsizetype close = -1;
        for (qsizetype i = open + 1; i < text.size(); ++i) {
            if (text.at(i) != QLatin1Char(')'))
                continue;
            // Two closing parentheses in a row are one literal character of a value. Both are
            // stepped over, so in ")))" the third one ends the group.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char(')')) {
                ++i;
                continue;
            }
            close = i;
            break;
        }
        // A group that is never closed ends the parsing; the groups added before it stay.
        if (close < 0)
            return;
        position = close + 1;

        CString group(text.mid(open + 1, close - open - 1));
        group.Trim();
        // Extra opening parentheses before the field name are dropped, so "((from,is,x)" still has
        // the field "from".
        group.TrimLeft(CString(L"( \t"));
        const int first = group.Find(L',');
        const int second = first < 0 ? -1 : group.Find(L',', first + 1);
        if (second < 0)
            continue;
        CString field = group.Left(first);
        CString op = group.Mid(first + 1, second - first - 1);
        CString value = group.Mid(second + 1);
        field.Trim();
        op.Trim();
        value.Trim();
        // An empty value is accepted, while a group without a field or an operator is skipped.
        if (field.IsEmpty() || op.IsEmpty())
            continue;
        conditions.push_back(MailRuleCondition{CString(UndoubleClosingParentheses(field.q())),
                                               CString(UndoubleClosingParentheses(op.q())),
                                               CString(UndoubleClosingParentheses(value.q()))});
    }
}

// Leaves type unchanged when the name is unknown, so callers must go by the return value.
bool ActionTypeFromName(const QString& name, MailRuleActionType& type)
{
    for (const ActionName& entry : kActionNames) {
        if (name.compare(QLatin1String(entry.written), Qt::CaseInsensitive) == 0
            || (entry.alias && name.compare(QLatin1String(entry.alias), Qt::CaseInsensitive) == 0)) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

// Applied while reading a file: a rule that lacks conditions or actions is not handed to the
// caller.
bool IsUsableRule(const MailRule& rule)
{
    return !rule.conditions.empty() && !rule.actions.empty();
}

QString YesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// A rule is made for an address only: a display name alone, or text with
// blanks or line breaks in it, would become a condition that matches far more
// than the user asked for.
bool LooksLikeAddress(const QString& address)
{
    // The last "@" counts and needs at least one character on each side of it.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at >= address.size() - 1)
        return false;
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('<') || c == QLatin1Char('>')
            || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(','))
            return false;
    }
    return true;
}

// Percent-encodes the characters that would change the meaning of a folder
// URI; the decoder in ImapFolderFromUri undoes each of them.
QString EncodeUriPart(const QString& text, bool keepSlashes)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        // The percent sign itself has to be encoded, or a folder really named "a%20b" would come
        // back as "a b"; it is written as "a%2520b".
        case '%':
            out += QStringLiteral("%25");
            break;
        case ' ':
            out += QStringLiteral("%20");
            break;
        case '#':
            out += QStringLiteral("%23");
            break;
        // The decoder reads a bare "+" as a blank, so a real plus sign must not stay as it is.
        case '+':
            out += QStringLiteral("%2B");
            break;
        // With keepSlashes, used for folder paths, both kinds of slash become the separator "/".
        // Without it, used for the user name, they are encoded, since a bare slash there would be
        // taken for the start of the folder path.
        case '\\':
            out += keepSlashes ? QStringLiteral("/") : QStringLiteral("%5C");
            break;
        case '/':
            out += keepSlashes ? QStringLiteral("/") : QStringLiteral("%2F");
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// The platform's hexadecimal digit for a character; -1 also past ASCII.
int HexValue(QChar c)
{
    // Without the ASCII test the cast would cut U+0141 down to 0x41, and the letter would pass for
    // the digit "A".
    return c.unicode() < 0x80 ? HexDigitValue(static_cast<char>(c.unicode())) : -1;
}

QString PercentDecode(const QString& text)
{
    // Escaped bytes are gathered and read as UTF-8 (Latin-1 where they are
    // no UTF-8), so URIs of other programs with encoded accents read well.
    QString out;
    QByteArray pending;
    const auto flush = [&out, &pending]() {
        if (!pending.isEmpty()) {
            out += DecodeUtf8OrLatin1(pending);
            pending.clear();
        }
    };
    // "%C3%A9" gathers the bytes C3 and A9 and becomes the single character U+00E9. A percent sign
    // without two hexadecimal digits after it is kept as ordinary text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 2 < text.size() && HexValue(text.at(i + 1)) >= 0
            && HexValue(text.at(i + 2)) >= 0) {
            pending.append(static_cast<char>(HexValue(text.at(i + 1)) * 16 + HexValue(text.at(i + 2))));
            i += 2;
            continue;
        }
        // The gathered bytes come before this character in the text, so they have to be written
        // out first.
        flush();
        out += c == QLatin1Char('+') ? QChar(QLatin1Char(' ')) : c;
    }
    flush();
    return out;
}

} // namespace

void PrintTo(const MailRuleCondition& c, std::ostream* os)
{
    *os << "(" << c.field.ToStdString() << "," << c.op.ToStdString() << "," << c.value.ToStdString() << ")";
}

void PrintTo(const MailRuleAction& a, std::ostream* os)
{
    *os << "{" << static_cast<int>(a.type) << " \"" << a.value.ToStdString() << "\"}";
}

void PrintTo(const MailRule& r, std::ostream* os)
{
    *os << "{\"" << r.name.ToStdString() << "\", enabled " << r.enabled << ", any " << r.matchAny << ", priority "
        << r.priority << ", conditions";
    for (const auto& c : r.conditions) {
        *os << " ";
        PrintTo(c, os);
    }
    *os << ", actions";
    for (const auto& a : r.actions) {
        *os << " ";
        PrintTo(a, os);
    }
    *os << "}";
}

void PrintTo(const MailRuleResult& r, std::ostream* os)
{
    *os << "{matched " << r.matched << ", delete " << r.deleteMessage << ", read " << r.markRead << ", flag " << r.flag
        << ", stop " << r.stop << ", move \"" << r.moveToFolder.ToStdString() << "\", copy \""
        << r.copyToFolder.ToStdString() << "\", rule \"" << r.ruleName.ToStdString() << "\"}";
}

// Returns an empty string for a type that is not in the table.
CString GetMailRuleActionName(MailRuleActionType type)
{
    for (const ActionName& entry : kActionNames)
        if (entry.type == type)
            return CString(entry.written);
    return CString(L"");
}

// Backslashes are doubled before quotes are escaped; in the other order the backslashes added for
// the quotes would be doubled too. The text a\b" becomes a\\b\".
CString EscapeRuleValue(const CString& value)
{
    QString out = value.q();
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    out.replace(QLatin1String("\""), QLatin1String("\\\""));
    return CString(out);
}

// Blanks outside the quotes are trimmed before the quotes are removed, so blanks inside them
// survive. A value without surrounding quotes is accepted as well.
CString UnescapeRuleValue(const CString& rawValue)
{
    QString value = rawValue.q().trimmed();
    if (value.size() > 1 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    // The replacements run in the reverse order of EscapeRuleValue. A backslash followed by a
    // quote is stored as \\\", turns into \\" here and into \" on the next line.
    value.replace(QLatin1String("\\\""), QLatin1String("\""));
    value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return CString(value);
}

// Reduces a sender to the lower-cased text between the first "<" and a later ">", or to the whole
// text when there is no such pair. It does not check that the rest is an address;
// CreateMailRuleFromSender does that with LooksLikeAddress.
CString NormalizeRuleAddress(const CString& text)
{
    CString address = text;
    const int open = address.Find(L'<');
    const int close = address.Find(L'>');
    if (open >= 0 && close > open)
        address = address.Mid(open + 1, close - open - 1);
    address.Trim(CString(L"\"' \t"));
    address.MakeLower();
    return address;
}

// A saved account with id 3 gets "Account_3", which stays the same when its address changes.
// Without an id the first non-empty one of address, user name and server is used, with characters
// that file names cannot hold replaced by "_".
CString GetMailRulesAccountFolderName(const MailAccount& account)
{
    if (account.id >= 1)
        return CString::Formatted(L"Account_%d", account.id);
    CString name = account.emailAddress;
    name.Trim();
    if (name.IsEmpty()) {
        name = account.userName;
        name.Trim();
    }
    if (name.IsEmpty()) {
        name = account.incomingServer;
        name.Trim();
    }
    QString cleaned = name.q();
    for (QChar& c : cleaned) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // "." and ".." would name the rules folder itself or its parent.
    if (cleaned.isEmpty() || cleaned.count(QLatin1Char('.')) == cleaned.size())
        return CString(L"Account");
    return CString(cleaned);
}

// Creates the folders on the way but not the file, so asking for the path already changes the
// disk. On failure path is empty and error holds the text to show; on success error is left as it
// was.
bool GetMailRulesFilePath(const MailAccount& account, CString& path, CString& error)
{
    path.Empty();
    CString databases = GetDatabasesFolder();
    databases.TrimRight(CString(L"/\\"));
    const CString rulesFolder = databases.IsEmpty() ? CString() : databases + L"/MailRules";
    if (rulesFolder.IsEmpty() || !EnsureFolderExists(rulesFolder)) {
        error = CString(L"TavmoraOrganizer rules folder was not found.");
        return false;
    }
    const CString folder = rulesFolder + L"/" + GetMailRulesAccountFolderName(account);
    // A failed creation is accepted when the account folder is there all the same.
    if (!EnsureFolderExists(folder) && !QFileInfo(folder.q()).isDir()) {
        error = CString::Formatted(L"Unable to create TavmoraOrganizer rule folder:\n%s", folder);
        return false;
    }
    path = folder + L"/" + CString(kRulesFileName);
    return true;
}

// Appends to rules without clearing it first, and returns false only when the file cannot be
// opened. Lines without "=" and unknown keys such as "version" or "type" are passed over.
bool ParseMailRulesFile(const CString& path, std::vector<MailRule>& rules)
{
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();

    MailRule rule;
    bool started = false;
    // A rule has no end mark in the file: the next "name" line, or the end of the file, completes
    // it. This is why the function is called once more after the loop.
    const auto finishRule = [&]() {
        if (started && IsUsableRule(rule))
            rules.push_back(rule);
    };

    // Splitting the bytes before decoding them is sound because the byte 0x0A never occurs inside
    // a longer UTF-8 sequence.
    for (QByteArray rawLine : bytes.split('\n')) {
        if (rawLine.endsWith('\r'))
            rawLine.chop(1);
        const QString line = DecodeUtf8OrLatin1(rawLine);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (key.isEmpty())
            continue;
        const CString value = UnescapeRuleValue(CString(line.mid(equals + 1)));
        const auto is = [&key](const char* name) { return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };

        if (is("name")) {
            finishRule();
            // Starts from the defaults again, so keys missing from this rule do not keep the
            // values of the previous one. Keys that came before the first name are discarded here
            // as well.
            rule = MailRule{};
            rule.name = value;
            started = true;
        } else if (is("enabled")) {
            rule.enabled =
                (value.CompareNoCase(CString(L"no")) == 0 || value.CompareNoCase(CString(L"false")) == 0) ? 0 : 1;
        } else if (is("priority")) {
            rule.priority = ParsePriority(value.q());
        } else if (is("condition")) {
            // Anything that does not start with "OR" counts as AND. Further condition lines of the
            // same rule add their groups, and the last line decides this flag.
            rule.matchAny = value.Left(2).MakeUpper() == L"OR" ? 1 : 0;
            ParseConditionGroups(value.q(), rule.conditions);
        } else if (is("action")) {
            MailRuleActionType type = MailRuleActionMoveToFolder;
            if (ActionTypeFromName(value.q(), type))
                rule.actions.push_back(MailRuleAction{type, CString(L"")});
        } else if (is("actionValue")) {
            // The value belongs to the action read last, so the action line must come before its
            // actionValue line.
            if (!rule.actions.empty())
                rule.actions.back().value = value;
        }
    }
    finishRule();
    return true;
}

bool WriteMailRulesFile(const MailAccount& account, const CString& path, const std::vector<MailRule>& rules,
                        CString& error)
{
    // ParseMailRulesFile does not read the version, logging and type lines.
    QString text = Line("version", QStringLiteral("9")) + Line("logging", QStringLiteral("no"));
    unsigned position = 0;
    for (const MailRule& rule : rules) {
        ++position;
        // The number is the place in the list counted from 1, with named rules included, so an
        // unnamed second rule becomes "Tavmora rule 2".
        const QString name = rule.name.IsEmpty() ? CString::Formatted(L"Tavmora rule %u", position).q() : rule.name.q();
        text += EscapedLine("name", name);
        text += Line("enabled", YesNo(rule.enabled != 0));
        text += Line("priority", QString::number(rule.priority));
        text += Line("type", QStringLiteral("17"));
        for (const MailRuleAction& action : rule.actions) {
            const CString actionName = GetMailRuleActionName(action.type);
            if (actionName.IsEmpty())
                continue;
            text += EscapedLine("action", actionName.q());
            // The value may be a URI or a path. It is reduced to the path and built again, so the
            // file holds a URI made from this account's current user and server.
            if (IsMoveOrCopy(action.type) && !action.value.IsEmpty())
                text += EscapedLine("actionValue", MakeImapFolderUri(account, ImapFolderFromUri(action.value)).q());
        }
        QString condition = rule.matchAny ? QStringLiteral("OR") : QStringLiteral("AND");
        for (const MailRuleCondition& c : rule.conditions)
            condition += ConditionGroup(c);
        // Uses Line because ConditionGroup has already escaped the parts; EscapedLine would escape
        // them a second time.
        text += Line("condition", condition);
    }

    QSaveFile file(path.q());
    // QSaveFile writes to a temporary file that replaces the real one in commit. When an earlier
    // step fails, commit is not reached and the old rules stay in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        error = CString::Formatted(kWriteError, path);
        return false;
    }
    return true;
}

// Returns true on every path with error empty. No folder, no file, an empty file and a file that
// cannot be opened all give an empty list.
bool LoadMailRules(const MailAccount& account, std::vector<MailRule>& rules, CString& error)
{
    rules.clear();
    error.Empty();
    CString path;
    CString pathError;
    if (!GetMailRulesFilePath(account, path, pathError))
        return true;
    const QFileInfo info(path.q());
    if (!info.isFile() || info.size() == 0)
        return true;
    if (!ParseMailRulesFile(path, rules))
        rules.clear();
    return true;
}

// Replaces the whole file with the given list; an empty list leaves just the two header lines.
bool SaveMailRules(const MailAccount& account, const std::vector<MailRule>& rules, CString& error)
{
    error.Empty();
    CString path;
    if (!GetMailRulesFilePath(account, path, error))
        return false;
    return WriteMailRulesFile(account, path, rules, error);
}

bool CreateMailRuleFromSender(const MailAccount& account, const CString& sender, MailRuleActionType type,
                              const CString& folderPath, CString& error)
{
    error.Empty();
    CString address = NormalizeRuleAddress(sender);
    address.Trim();
    CString folder = folderPath;
    folder.Trim();
    // Checked before any folder or file is touched. Moving and copying also need a target folder.
    if (!LooksLikeAddress(address.q()) || (IsMoveOrCopy(type) && folder.IsEmpty())) {
        error = CString(kSenderError);
        return false;
    }

    CString ruleName;
    CString uri;
    switch (type) {
    case MailRuleActionMoveToFolder:
        uri = MakeImapFolderUri(account, folder);
        ruleName.Format(L"Tavmora: Move %s to %s", address, folder);
        break;
    case MailRuleActionCopyToFolder:
        uri = MakeImapFolderUri(account, folder);
        ruleName.Format(L"Tavmora: Copy %s to %s", address, folder);
        break;
    case MailRuleActionDelete:
        ruleName.Format(L"Tavmora: Delete mail from %s", address);
        break;
    case MailRuleActionMarkRead:
        ruleName.Format(L"Tavmora: Mark mail from %s as read", address);
        break;
    case MailRuleActionMarkFlagged:
        ruleName.Format(L"Tavmora: Flag mail from %s", address);
        break;
    // Stop ends up here too: a rule made from a sender has to do something to the message.
    default:
        error = CString(L"Select a supported rule action.");
        return false;
    }

    CString path;
    if (!GetMailRulesFilePath(account, path, error))
        return false;

    // Kept as raw bytes and written back unchanged, so existing rules keep their encoding and also
    // any keys this program does not read.
    QByteArray existing;
    {
        // The block closes the file before it is replaced, since some systems refuse to replace a
        // file that is still open.
        QFile current(path.q());
        if (current.exists()) {
            if (!current.open(QIODevice::ReadOnly)) {
                error = CString::Formatted(kWriteError, path);
                return false;
            }
            existing = current.readAll();
        }
    }

    QString text;
    if (existing.isEmpty()) {
        text += Line("version", QStringLiteral("9")) + Line("logging", QStringLiteral("no"));
    } else {
        // Without this line break the new name line would be glued to an unfinished last line and
        // the rule would have no start of its own. The second break leaves an empty line, which
        // the reader skips.
        if (!existing.endsWith('\n'))
            text += QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    // No priority line is written, so the rule gets the default of MailRule when read. As the last
    // one in the file it comes after the existing rules of equal priority.
    text += EscapedLine("name", ruleName.q());
    text += Line("enabled", QStringLiteral("yes"));
    text += Line("type", QStringLiteral("17"));
    text += EscapedLine("action", GetMailRuleActionName(type).q());
    if (!uri.IsEmpty())
        text += EscapedLine("actionValue", uri.q());
    text += Line("condition", QStringLiteral("AND")
                                  + ConditionGroup(MailRuleCondition{CString(L"from"), CString(L"contains"), address}));

    // The whole file is written anew and swapped in, so a failed write never
    // leaves half a rule behind.
    QSaveFile file(path.q());
    if (!file.open(QIODevice::WriteOnly) || file.write(existing) < 0 || file.write(text.toUtf8()) < 0
        || !file.commit()) {
        error = CString::Formatted(kWriteError, path);
        return false;
    }
    return true;
}

bool MailRuleConditionMatches(const MailRuleCondition& condition, const ImapMailMessage& message)
{
    // Compares without regard to case: field, operator, value and message text are all
    // lower-cased. A field that is not listed below leaves the text empty.
    const QString field = condition.field.q().trimmed().toLower();
    const auto yesNo = [](int flag) { return CString(flag ? L"yes" : L"no"); };
    CString text;
    if (field == QLatin1String("from") || field == QLatin1String("sender"))
        text = message.sender;
    else if (field == QLatin1String("to"))
        text = message.recipients;
    else if (field == QLatin1String("subject"))
        text = message.subject;
    else if (field == QLatin1String("date"))
        text = message.date;
    else if (field == QLatin1String("has attachment") || field == QLatin1String("attachment"))
        text = yesNo(message.hasAttachments);
    else if (field == QLatin1String("read") || field == QLatin1String("seen"))
        text = yesNo(message.seen);
    else if (field == QLatin1String("flagged"))
        text = yesNo(message.flagged);

    QString haystack = text.q().toLower();
    QString value = condition.value.q().toLower();
    // Both sides are reduced to the bare address, so a display name in front of a bracketed
    // address plays no part in the comparison.
    if (field == QLatin1String("from") || field == QLatin1String("sender")) {
        haystack = NormalizeRuleAddress(CString(haystack)).q();
        value = NormalizeRuleAddress(CString(value)).q();
    }

    const QString op = condition.op.q().trimmed().toLower();
    const auto is = [&op](const char* name) { return op == QLatin1String(name); };
    if (is("contains"))
        return haystack.contains(value);
    if (is("doesn't contain") || is("doesnt contain"))
        return !haystack.contains(value);
    if (is("is") || is("="))
        return haystack == value;
    if (is("isn't") || is("isnt") || is("!="))
        return haystack != value;
    if (is("begins with"))
        return haystack.startsWith(value);
    if (is("ends with"))
        return haystack.endsWith(value);
    // An unknown operator does not match, so with AND it keeps the whole rule from applying.
    return false;
}

// Returns indexes and leaves the rules in place. Lower numbers come first and equal ones keep
// their order in the list: priorities 5, 1, 5 give the order 1, 0, 2.
std::vector<std::size_t> GetMailRuleEvaluationOrder(const std::vector<MailRule>& rules)
{
    std::vector<std::size_t> order(rules.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&rules](std::size_t a, std::size_t b) { return rules[a].priority < rules[b].priority; });
    return order;
}

void EvaluateMailRules(MailRuleResult& result, const std::vector<MailRule>& rules, const ImapMailMessage& message)
{
    result = MailRuleResult{};
    for (const std::size_t index : GetMailRuleEvaluationOrder(rules)) {
        const MailRule& rule = rules[index];
        // The test for conditions matters for AND rules: with none, 0 hits would equal 0
        // conditions and the rule would match every message.
        if (!rule.enabled || rule.conditions.empty())
            continue;
        std::size_t hits = 0;
        for (const MailRuleCondition& condition : rule.conditions)
            if (MailRuleConditionMatches(condition, message))
                ++hits;
        const bool matches = rule.matchAny ? hits > 0 : hits == rule.conditions.size();
        if (!matches)
            continue;

        result.matched = 1;
        // When several rules match, the name of the last one remains, while the journal gets them
        // all.
        result.ruleName = rule.name;
        WriteJournal(CString(L"Mail Rule Matched"), rule.name);
        for (const MailRuleAction& action : rule.actions) {
            switch (action.type) {
            case MailRuleActionMoveToFolder:
                // A second move action in the same rule replaces the folder of the first; copy
                // actions behave alike.
                result.moveToFolder = ImapFolderFromUri(action.value);
                break;
            case MailRuleActionCopyToFolder:
                result.copyToFolder = ImapFolderFromUri(action.value);
                break;
            case MailRuleActionDelete:
                result.deleteMessage = 1;
                break;
            case MailRuleActionMarkRead:
                result.markRead = 1;
                break;
            case MailRuleActionMarkFlagged:
                result.flag = 1;
                break;
            case MailRuleActionStop:
                result.stop = 1;
                break;
            }
        }
        // Read and flag marks add up over several matching rules. The first rule that stops,
        // deletes, or names a folder to move or copy to ends the evaluation, though its own
        // actions have all been collected by then.
        if (result.stop || result.deleteMessage || !result.moveToFolder.IsEmpty() || !result.copyToFolder.IsEmpty())
            return;
    }
}

// Runs the real evaluation, so describing a match also writes to the journal. The text names the
// last matching rule, but the listed effects may come from earlier ones too.
CString DescribeMailRuleMatch(const std::vector<MailRule>& rules, const ImapMailMessage& message)
{
    MailRuleResult result;
    EvaluateMailRules(result, rules, message);
    if (!result.matched)
        return CString(L"No enabled rule matched this message.");
    CString text = CString(L"Matched rule: ") + result.ruleName;
    if (result.deleteMessage)
        text += L"\r\n- Delete message";
    if (result.markRead)
        text += L"\r\n- Mark read";
    if (result.flag)
        text += L"\r\n- Mark flagged";
    if (!result.moveToFolder.IsEmpty())
        text += CString(L"\r\n- Move to: ") + result.moveToFolder;
    if (!result.copyToFolder.IsEmpty())
        text += CString(L"\r\n- Copy to: ") + result.copyToFolder;
    if (result.stop)
        text += L"\r\n- Stop processing later rules";
    return text;
}

CString MakeImapFolderUri(const MailAccount& account, const CString& folderPath)
{
    CString user = account.userName;
    user.Trim();
    if (user.IsEmpty()) {
        user = account.emailAddress;
        user.Trim();
    }
    CString server = account.incomingServer;
    server.Trim();
    return CString::Formatted(L"imap://%s@%s/%s", EncodeUriPart(user.q(), false), server,
                              EncodeUriPart(folderPath.q(), true));
}

// Text without "://" is treated as a folder path from its first character on; otherwise user and
// server are dropped and the rest is the path.
CString ImapFolderFromUri(const CString& uriOrPath)
{
    QString text = uriOrPath.q().trimmed();
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        // The search starts after the two slashes of "://", so the next slash is the one that ends
        // the server name. Without one the URI names no folder and the result is empty.
        const qsizetype slash = text.indexOf(QLatin1Char('/'), scheme + 3);
        text = slash < 0 ? QString() : text.mid(slash + 1);
    }
    // Decoded after the split, so an encoded slash in the user name cannot be mistaken for the
    // start of the path.
    CString folder(PercentDecode(text));
    // Slashes and blanks at both ends are dropped, so "/Lists/" and "Lists" name the same folder.
    folder.Trim(CString(L"/ \t"));
    return folder;
}

#include "records/VCard.h"

#include "platform/mime/MimeCodecs.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QStringDecoder>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

void AppendProperty(QString& text, const char* property, const CString& value)
{
    CString trimmed = value;
    trimmed.Trim();
    if (trimmed.IsEmpty())
        return;
    text += QLatin1String(property) + QLatin1Char(':') + EscapeVCardValue(value).q() + kCrLf;
}

// Splits a structured value at the semicolons that are not escaped, and
// unescapes each part.
QStringList SplitStructured(const QString& raw)
{
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            current += c;
            current += raw.at(++i);
        } else if (c == QLatin1Char(';')) {
            parts << UnescapeVCardValue(CString(current)).q();
            current.clear();
        } else {
            current += c;
        }
    }
    parts << UnescapeVCardValue(CString(current)).q();
    return parts;
}

CString JoinedTrimmed(const QString& raw, const QString& separator)
{
    CString joined(SplitStructured(raw).join(separator));
    joined.Trim();
    return joined;
}

void ApplyLine(ContactRecord& card, const QString& name, const QString& raw)
{
    const auto is = [&](const char* property) {
        return name.compare(QLatin1String(property), Qt::CaseInsensitive) == 0;
    };
    if (is("FN")) {
        card.full_name = UnescapeVCardValue(CString(raw));
        card.display_name = card.full_name;
    } else if (is("N")) {
        if (card.full_name.IsEmpty())
            card.full_name = JoinedTrimmed(raw, QStringLiteral(" "));
    } else if (is("TITLE")) {
        card.title = UnescapeVCardValue(CString(raw));
    } else if (is("ORG")) {
        card.company = JoinedTrimmed(raw, QStringLiteral(" "));
    } else if (is("EMAIL")) {
        if (card.email.IsEmpty())
            card.email = UnescapeVCardValue(CString(raw));
    } else if (is("TEL")) {
        // Version 4 writes numbers as addresses: "tel:+1-555-0100".
        if (card.phone.IsEmpty()) {
            card.phone = UnescapeVCardValue(CString(raw));
            if (card.phone.q().startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                card.phone = CString(card.phone.q().mid(4));
        }
    } else if (is("URL")) {
        card.website = UnescapeVCardValue(CString(raw));
    } else if (is("ADR")) {
        if (card.address.IsEmpty())
            card.address = JoinedTrimmed(raw, kCrLf);
    } else if (is("NOTE")) {
        card.notes = UnescapeVCardValue(CString(raw));
    }
}

// The value of a "NAME=value" parameter of ";A=1;NAME=value;B", or empty.
CString ParameterValue(const QString& parameters, const char* name)
{
    for (const QString& parameter : parameters.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = parameter.indexOf(QLatin1Char('='));
        if (equals > 0 && parameter.left(equals).trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return CString(parameter.mid(equals + 1).trimmed());
    }
    return CString();
}

} // namespace

CString EscapeVCardValue(const CString& value)
{
    QString out;
    const QString& in = value.q();
    out.reserve(in.size() + 8);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char(';'))
            out += QStringLiteral("\\;");
        else if (c == QLatin1Char(','))
            out += QStringLiteral("\\,");
        else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\n");
            if (i + 1 < in.size() && in.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return CString(out);
}

CString UnescapeVCardValue(const CString& value)
{
    // One pass from left to right, so an escaped backslash is never read as
    // the start of another escape ("C:\\new" stays "C:\new").
    QString out;
    const QString& in = value.q();
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        const QChar next = in.at(i + 1);
        if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
            out += kCrLf;
            ++i;
        } else if (next == QLatin1Char(',') || next == QLatin1Char(';') || next == QLatin1Char('\\')
                   || next == QLatin1Char(':')) {
            // Google's exports escape the colons of addresses ("http\://").
            out += next;
            ++i;
        } else {
            out += c; // not an escape: kept as written
        }
    }
    return CString(out);
}

CString FormatVCard(const ContactRecord& contact)
{
    QString text = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\n");
    CString fullName = contact.full_name;
    fullName.Trim();
    AppendProperty(text, "FN", fullName.IsEmpty() ? contact.display_name : contact.full_name);
    AppendProperty(text, "N", contact.full_name);
    AppendProperty(text, "TITLE", contact.title);
    AppendProperty(text, "ORG", contact.company);
    AppendProperty(text, "EMAIL;TYPE=INTERNET", contact.email);
    AppendProperty(text, "TEL;TYPE=WORK,VOICE", contact.phone);
    AppendProperty(text, "URL", contact.website);
    AppendProperty(text, "ADR;TYPE=WORK", contact.address);
    AppendProperty(text, "NOTE", contact.notes);
    text += QStringLiteral("END:VCARD\r\n");
    return CString(text);
}

CString DecodeVCardBytes(const QByteArray& bytes)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (!utf8.hasError())
        return CString(text);
    return CString(QString::fromLatin1(data));
}

std::vector<ContactRecord> ParseVCardText(const CString& text)
{
    // A line end followed by a blank or a tab continues the line before.
    static const QRegularExpression fold(QStringLiteral("\r?\n[ \t]"));
    QString unfolded = text.q();
    unfolded.replace(fold, QString());

    std::vector<ContactRecord> cards;
    bool open = false;
    ContactRecord card;
    const QStringList lines = unfolded.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QString line = lines[index];
        while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        qsizetype start = 0;
        while (start < line.size() && line.at(start).isSpace())
            ++start;
        line = line.mid(start);

        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
        qsizetype end = colon;
        if (semicolon >= 0 && (end < 0 || semicolon < end))
            end = semicolon;
        if (end < 0)
            continue;
        QString name = line.left(end).trimmed();
        // "item1.EMAIL": the group only ties properties together.
        name = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
        QString raw = colon >= 0 ? line.mid(colon + 1) : QString();
        // Version 2.1 cards write values quoted-printable, in the character
        // set their parameters name; a line ending in "=" goes on in the next.
        const QString parameters = colon > end ? line.mid(end, colon - end) : QString();
        if (parameters.contains(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive)) {
            while (raw.endsWith(QLatin1Char('=')) && index + 1 < lines.size()) {
                raw.chop(1);
                QString next = lines[++index];
                while (next.endsWith(QLatin1Char('\r')))
                    next.chop(1);
                raw += next;
            }
            raw =
                MimeDecodeCharset(MimeDecodeQuotedPrintable(raw.toLatin1()), ParameterValue(parameters, "CHARSET")).q();
        }

        if (name.compare(QLatin1String("BEGIN"), Qt::CaseInsensitive) == 0
            && raw.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0) {
            if (open)
                cards.push_back(card);
            card = ContactRecord();
            open = true;
            continue;
        }
        if (name.compare(QLatin1String("END"), Qt::CaseInsensitive) == 0
            && raw.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0) {
            if (open)
                cards.push_back(card);
            card = ContactRecord();
            open = false;
            continue;
        }
        if (!open) {
            // Properties outside any card: read them as a card of their own.
            card = ContactRecord();
            open = true;
        }
        ApplyLine(card, name, raw);
    }
    if (open)
        cards.push_back(card);
    return cards;
}

bool ExportVCardFile(const ContactRecord& contact, const CString& path, CString& error)
{
    QSaveFile file(path.q());
    if (!file.open(QIODevice::WriteOnly) || file.write(FormatVCard(contact).ToUtf8()) < 0 || !file.commit()) {
        error = CString::Formatted(L"Unable to write vCard file:\n%s", path);
        return false;
    }
    return true;
}

bool ImportVCardFileContacts(const CString& path, std::vector<ContactRecord>& contacts, CString& error)
{
    contacts.clear();
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly)) {
        error = CString::Formatted(L"Unable to open vCard file:\n%s", path);
        return false;
    }
    std::vector<ContactRecord> cards = ParseVCardText(DecodeVCardBytes(file.readAll()));
    if (cards.empty())
        cards.emplace_back(); // refused below like a card without a name
    if (!SaveNewContacts(cards, error))
        return false;
    contacts = std::move(cards);
    return true;
}

bool ImportVCardFile(const CString& path, ContactRecord& contact, CString& error)
{
    contact = ContactRecord();
    std::vector<ContactRecord> contacts;
    if (!ImportVCardFileContacts(path, contacts, error))
        return false;
    contact = contacts.front();
    return true;
}

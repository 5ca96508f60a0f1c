#include "records/PasswordDropImport.h"

#include "records/PasswordStore.h"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>

#include <algorithm>
#include <vector>

namespace {

struct DropKeyField
{
    const char* key;
    CString PasswordEntry::*field;
};

const DropKeyField kDropKeyFields[] = {
    {"title", &PasswordEntry::title},          {"name", &PasswordEntry::title},
    {"entry", &PasswordEntry::title},          {"site", &PasswordEntry::title},
    {"url", &PasswordEntry::location},         {"website", &PasswordEntry::location},
    {"website url", &PasswordEntry::location}, {"location", &PasswordEntry::location},
    {"address", &PasswordEntry::location},     {"user", &PasswordEntry::user_name},
    {"username", &PasswordEntry::user_name},   {"user name", &PasswordEntry::user_name},
    {"login", &PasswordEntry::user_name},      {"login name", &PasswordEntry::user_name},
    {"account", &PasswordEntry::account_id},   {"account id", &PasswordEntry::account_id},
    {"accountid", &PasswordEntry::account_id}, {"password", &PasswordEntry::password},
    {"pass", &PasswordEntry::password},        {"pwd", &PasswordEntry::password},
};

// The field a key line fills; null for a key that names none.
CString PasswordEntry::*FieldOfKey(const CString& key)
{
    for (const DropKeyField& entry : kDropKeyFields) {
        if (key == CString(entry.key))
            return entry.field;
    }
    return nullptr;
}

bool IsPasswordLine(const QString& line)
{
    CString key;
    CString value;
    return SplitKeyValueLine(CString(line.trimmed()), key, value) && FieldOfKey(key) == &PasswordEntry::password;
}

// The dropped text as it came, less the lines that carried the password:
// every other line keeps its own line break.
CString WithoutPasswordLines(const QString& text)
{
    QString kept;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        qsizetype next = end;
        if (next < text.size())
            next += (text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n') ? 2 : 1;
        if (!IsPasswordLine(text.mid(start, end - start)))
            kept += text.mid(start, next - start);
        start = next;
    }
    return CString(kept);
}

bool IsUrlEnd(QChar c)
{
    return c.isSpace() || c == u'"' || c == u')' || c == u']';
}

CString DecodeUtf16Le(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i])
                                                    | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return CString(text);
}

// Windows-1252 is Latin-1 apart from 0x80..0x9F, where it has printable
// characters (five of the codes are unassigned and kept as they are).
CString DecodeWindows1252(const QByteArray& bytes)
{
    static const char16_t kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), QChar(u' '));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : static_cast<char16_t>(byte));
    }
    return CString(text);
}

bool DecodeValidUtf8(const QByteArray& bytes, QString& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

bool SplitKeyValueLine(const CString& line, CString& key, CString& value)
{
    const QString& text = line.q();
    qsizetype separator = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u':' || text[i] == u'=') {
            separator = i;
            break;
        }
    }
    if (separator <= 0)
        return false;
    key = CString(text.left(separator).trimmed());
    if (key.IsEmpty())
        return false;
    key.MakeLower();
    value = CString(text.mid(separator + 1).trimmed());
    return true;
}

CString FindFirstUrl(const CString& text)
{
    const QString lower = text.q().toLower();
    qsizetype start = lower.indexOf(QLatin1String("https://"));
    if (start < 0)
        start = lower.indexOf(QLatin1String("http://"));
    if (start < 0)
        return CString(L"");
    qsizetype end = start;
    while (end < text.q().size() && !IsUrlEnd(text.q()[end]))
        ++end;
    return CString(text.q().mid(start, end - start));
}

void ParseDroppedPasswordText(const CString& text, const CString& folder, PasswordEntry& entry)
{
    entry = PasswordEntry();
    entry.folder_path = folder.IsEmpty() ? CString(kAllPasswordsFolder) : folder;
    // Keeping the password out of the comments keeps it sealed: comments are
    // stored and shown as plain text.
    entry.comments = WithoutPasswordLines(text.q());

    QString normalized = text.q();
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(u'\r', u'\n');
    std::vector<CString> plainLines;
    for (const QString& raw : normalized.split(u'\n', Qt::SkipEmptyParts)) {
        const CString line(raw.trimmed());
        if (line.IsEmpty())
            continue;
        CString key;
        CString value;
        if (!SplitKeyValueLine(line, key, value)) {
            plainLines.push_back(line);
            continue;
        }
        if (CString PasswordEntry::*field = FieldOfKey(key))
            entry.*field = value;
    }

    if (entry.location.IsEmpty())
        entry.location = FindFirstUrl(text);
    if (entry.title.IsEmpty()) {
        for (const CString& line : plainLines) {
            if (line.CompareNoCase(entry.location) != 0) {
                entry.title = line;
                break;
            }
        }
    }
    if (entry.title.IsEmpty() && !entry.location.IsEmpty())
        entry.title = entry.location;
    if (entry.title.IsEmpty())
        entry.title = L"Dropped Password";
}

CString DecodeDroppedFileText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return DecodeUtf16Le(bytes.mid(2));
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF") && DecodeValidUtf8(bytes.mid(3), text))
        return CString(text);
    if (DecodeValidUtf8(bytes, text))
        return CString(text);
    return DecodeWindows1252(bytes);
}

CString ReadDroppedTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CString(L"");
    const qint64 size = file.size();
    if (size <= 0 || size > kMaxDroppedFileBytes)
        return CString(L"");
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return CString(L"");
    return DecodeDroppedFileText(bytes);
}

CString GetDroppedText(const QMimeData& data)
{
    // A file manager puts the dragged files' names beside their addresses as
    // plain text; what the user drops is the files.
    const QList<QUrl> urls = data.urls();
    const bool localFilesOnly =
        !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    if (localFilesOnly) {
        QStringList pieces;
        for (const QUrl& url : urls) {
            const QString path = url.toLocalFile();
            const CString text = ReadDroppedTextFile(path);
            pieces.append(text.IsEmpty() ? path : text.q());
        }
        return CString(pieces.join(QLatin1String("\r\n\r\n")));
    }
    if (data.hasText())
        return CString(data.text());
    return CString(L"");
}

/*
 * Holds a profile text as a list of lines, so that a rewrite keeps the lines it does not set. Load
 * fills m_lines, GetValue and SetValue look for a section header and then for a key below it, and
 * Save writes the lines back. Load has to come before SetValue and Save when the file's other
 * content must survive, because Save writes nothing but m_lines. Where a section or key occurs
 * twice, the first one is both read and replaced.
 */
#include "calendar/GoogleCalendarProfileFile.h"

#include <QtCore/QFile>
#include <QtCore/QSaveFile>

namespace {

bool IsSectionHeader(const QString& line, QString* name = nullptr)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')) || !trimmed.endsWith(QLatin1Char(']')))
        return false;
    if (name)
        *name = trimmed.mid(1, trimmed.size() - 2).trimmed();
    return true;
}

bool IsKeyLine(const QString& line, QString* key = nullptr, QString* value = nullptr)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
        return false;
    // The first equals sign divides the line, so "a=b=c" is the key "a" with the value "b=c". A
    // line such as "=x" has no key and is not a key line.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0 || line.left(equals).trimmed().isEmpty())
        return false;
    if (key)
        *key = line.left(equals).trimmed();
    if (value)
        *value = line.mid(equals + 1);
    return true;
}

QString OneLine(QString value)
{
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

} // namespace

bool CGoogleCalendarProfileFile::Load(const QString& path, CString& error)
{
    // Cleared first, so a missing or unreadable file leaves an empty profile and not the lines of
    // an earlier load.
    m_lines.clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error.Format(L"Unable to read %s. %s", CString(path), CString(file.errorString()));
        return false;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_lines = text.split(QLatin1Char('\n'));
    // The newline at the end of the file makes split yield one extra empty text: "a=1\n" becomes
    // "a=1" and "". Save puts a newline after each line, so keeping the extra one would add a
    // blank line at each rewrite.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
    return true;
}

int CGoogleCalendarProfileFile::FindSection(const QString& section) const
{
    QString name;
    for (int i = 0; i < m_lines.size(); ++i) {
        if (IsSectionHeader(m_lines[i], &name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int CGoogleCalendarProfileFile::FindKey(int header, const QString& key) const
{
    QString name;
    for (int i = header + 1; i < m_lines.size() && !IsSectionHeader(m_lines[i]); ++i) {
        if (IsKeyLine(m_lines[i], &name) && name.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// With the header at index 4, keys at 5 and 7 and a blank line at 8, the result is 8, so a new key
// goes above the blank. A section without keys gives the index after its header.
int CGoogleCalendarProfileFile::EndOfSectionKeys(int header) const
{
    int end = header + 1;
    for (int i = header + 1; i < m_lines.size() && !IsSectionHeader(m_lines[i]); ++i) {
        if (IsKeyLine(m_lines[i]))
            end = i + 1;
    }
    return end;
}

CString CGoogleCalendarProfileFile::GetValue(const QString& section, const QString& key) const
{
    const int header = FindSection(section);
    const int line = header < 0 ? -1 : FindKey(header, key);
    if (line < 0)
        return CString();
    QString value;
    IsKeyLine(m_lines[line], nullptr, &value);
    return CString(value.trimmed().left(kMaxValueLength));
}

void CGoogleCalendarProfileFile::SetValue(const QString& section, const QString& key, const CString& value)
{
    const QString line = key + QLatin1Char('=') + OneLine(value.q());
    int header = FindSection(section);
    if (header < 0) {
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        header = static_cast<int>(m_lines.size()) - 1;
    }
    const int existing = FindKey(header, key);
    if (existing >= 0)
        m_lines[existing] = line;
    else
        m_lines.insert(EndOfSectionKeys(header), line);
}

bool CGoogleCalendarProfileFile::Save(const QString& path, CString& error) const
{
    QSaveFile file(path);
    // The mode is narrowed before the first byte is written, so the content is at no time in a
    // file with wider access.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = file.errorString();
        return false;
    }
    QByteArray bytes;
    for (const QString& line : m_lines)
        bytes += line.toUtf8() + '\n';
    // The old file is replaced only by commit; returning before it discards the new content.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

/*
 * Looks up the Ollama API key in the process environment, then the user's environment files, then
 * the machine's file, and reports which place supplied it. FindOllamaApiKey stops at the first
 * place with a non-blank value. The file readers share FindAssignment, which goes through a file
 * line by line with AssignedValue and leaves the caller's value alone when nothing matches.
 * Nothing is cached between calls.
 */
#include "core/OllamaApiKey.h"

#include "platform/Environment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

namespace {

const char* const kKeyName = "OLLAMA_API_KEY";
// These texts serve both as the reported source and inside DescribeOllamaApiKeySource's sentences,
// so they must read well after "the".
const wchar_t* const kProcessSource = L"process environment";
const wchar_t* const kUserSource = L"user environment files (~/.config/environment.d)";
const wchar_t* const kMachineSource = L"machine environment file (/etc/environment)";

// The value assigned to name on one line, or null when the line assigns
// another variable or none. "export NAME=value" is read as well.
CString AssignedValue(QByteArray line, const QByteArray& name)
{
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return CString();
    // Both prefixes are 7 characters long; the second trim allows extra blanks before the name.
    if (line.startsWith("export ") || line.startsWith("export\t"))
        line = line.mid(7).trimmed();
    const qsizetype equals = line.indexOf('=');
    // Rejects a line without "=" (-1) and one with no name before it (0).
    if (equals <= 0 || line.left(equals).trimmed() != name)
        return CString();
    QByteArray value = line.mid(equals + 1).trimmed();
    // Needs two characters so that a lone quote is not taken for a pair. Quotes that do not match,
    // as in "abc', stay part of the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    CString text = CString::FromUtf8(value);
    text.Trim();
    return text;
}

bool IsNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Replaces $NAME and ${NAME} by the process environment's values (empty when
// unset), as the user session's environment generator does.
CString ExpandVariables(const CString& text)
{
    const QString& in = text.q();
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // A "$" as the last character has no name after it and is kept as it stands.
        if (in.at(i) != QLatin1Char('$') || i + 1 >= in.size()) {
            out += in.at(i);
            continue;
        }
        QString name;
        qsizetype next = i + 1;
        if (in.at(next) == QLatin1Char('{')) {
            const qsizetype close = in.indexOf(QLatin1Char('}'), next);
            // Without a closing brace the "$" is plain text, and the loop goes on to copy "{" and
            // what follows.
            if (close < 0) {
                out += in.at(i);
                continue;
            }
            // For "a${HOME}b" the brace is at 2 and its end at 7, so the name is the 4 characters
            // from 3, and reading resumes at 8.
            name = in.mid(next + 1, close - next - 1);
            next = close + 1;
        } else {
            while (next < in.size() && IsNameCharacter(in.at(next)))
                name += in.at(next++);
            if (name.isEmpty()) {
                out += in.at(i);
                continue;
            }
        }
        // The inserted value goes straight to the output and is not scanned again, so a "$" inside
        // it stays.
        out += GetEnvironmentText(name.toUtf8().constData()).q();
        // The loop's own increment then lands on next.
        i = next - 1;
    }
    return CString(out);
}

// The last value the file assigns to name; false when it assigns none or
// does not open.
bool FindAssignment(const QString& path, const char* name, CString& value)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    bool assigned = false;
    while (!file.atEnd()) {
        // A null result means the line does not concern this name. Reading on to the end lets a
        // later assignment replace an earlier one.
        const CString line = AssignedValue(file.readLine(), QByteArray(name));
        if (!line.IsNull()) {
            value = line;
            assigned = true;
        }
    }
    return assigned;
}

} // namespace

CString ReadEnvironmentFileValue(const CString& path, const char* name)
{
    CString value(L"");
    FindAssignment(path.q(), name, value);
    return value;
}

CString ReadUserEnvironmentValue(const char* name)
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/environment.d");
    // Name order decides precedence: "20-b.conf" overrides "10-a.conf". A missing folder gives an
    // empty list and so an empty value.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
    // An assignment in a later file overrides one in an earlier file.
    CString value(L"");
    for (const QString& file : files)
        FindAssignment(folder + QLatin1Char('/') + file, name, value);
    // Expansion runs once, on the winning value. The machine's file is not expanded, so a "$"
    // there is literal.
    return Trimmed(ExpandVariables(value));
}

CString ReadMachineEnvironmentValue(const char* name)
{
    CString path = GetEnvironmentText("TAVMORA_MACHINE_ENVIRONMENT_FILE");
    if (path.IsEmpty())
        path = CString(L"/etc/environment");
    return ReadEnvironmentFileValue(path, name);
}

CString FindOllamaApiKey(CString& source)
{
    // Trimmed before the test, so a variable holding nothing but blanks counts as unset and the
    // search goes on.
    CString key = Trimmed(GetEnvironmentText(kKeyName));
    if (!key.IsEmpty()) {
        source = kProcessSource;
        return key;
    }
    key = ReadUserEnvironmentValue(kKeyName);
    if (!key.IsEmpty()) {
        source = kUserSource;
        return key;
    }
    key = ReadMachineEnvironmentValue(kKeyName);
    if (!key.IsEmpty()) {
        source = kMachineSource;
        return key;
    }
    source = L"none";
    return CString(L"");
}

CString FindOllamaApiKey()
{
    CString source;
    return FindOllamaApiKey(source);
}

CString DescribeOllamaApiKeySource()
{
    CString source;
    // The key is tested for presence and left out of the sentence.
    if (!FindOllamaApiKey(source).IsEmpty())
        return CString::Formatted(L"Tavmora can see OLLAMA_API_KEY in the %s.", source);
    return CString::Formatted(L"Tavmora checked the %s, %s, and %s.", kProcessSource, kUserSource, kMachineSource);
}

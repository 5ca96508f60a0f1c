#include "core/OllamaModelMarkers.h"

#include "platform/Environment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>

namespace {

// Longer values cannot name a folder on this system and count as unset.
constexpr int kMaxEnvironmentPath = 4095;

// The variable's value trimmed and without trailing slashes (either kind);
// empty when unset or too long.
CString FolderFromEnvironment(const char* name)
{
    CString value = GetEnvironmentText(name);
    if (value.GetLength() > kMaxEnvironmentPath)
        return CString(L"");
    value.Trim();
    value.TrimRight(CString(L"/\\"));
    return value;
}

// The first line of the file, trimmed; false when the file does not open.
bool ReadFirstLine(const CString& path, CString& line)
{
    QFile file(path.q());
    if (path.IsEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    line = CString::FromUtf8(file.readLine());
    line.Trim();
    return true;
}

} // namespace

CString GetOllamaModelsFolder()
{
    CString folder = FolderFromEnvironment("OLLAMA_MODELS");
    if (folder.IsEmpty()) {
        const CString home = FolderFromEnvironment("HOME");
        if (home.IsEmpty())
            return CString(L"");
        folder = home + L"/.ollama/models";
    }
    // Creation failures surface later as a marker that cannot be written,
    // which is ignored as well.
    QDir().mkpath(folder.q());
    return folder + L"/";
}

CString GetLegacyModelsFolder()
{
    return GetLocalAppDataBase() + L"/TavmoraOrganizer/Models/";
}

CString GetModelMarkerFileName(const CString& model)
{
    QString name = model.q();
    for (QChar& c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return CString(name + QStringLiteral(".model"));
}

CString GetModelMarkerPath(const CString& model)
{
    const CString folder = GetOllamaModelsFolder();
    if (folder.IsEmpty())
        return CString(L"");
    return folder + GetModelMarkerFileName(model);
}

CString ReadModelMarkerDigest(const CString& model)
{
    CString digest(L"");
    if (!ReadFirstLine(GetModelMarkerPath(model), digest))
        ReadFirstLine(GetLegacyModelsFolder() + GetModelMarkerFileName(model), digest);
    return digest;
}

void OllamaModelInfo::WriteMarkerFile() const
{
    const CString path = GetModelMarkerPath(name);
    if (path.IsEmpty())
        return;
    QSaveFile file(path.q());
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray text =
        digest.ToUtf8() + '\n' + modified_at.ToUtf8() + '\n' + QByteArray::number(static_cast<qulonglong>(size)) + '\n';
    file.write(text);
    file.commit();
}

/*
 * Holds the shared default engine record and turns a configured path or a program name into the
 * path to run.
 */
#include "mail/security/SecurityEngineLocations.h"

#include "platform/ProcessRunner.h"

#include <QtCore/QFileInfo>

const SecurityEngineLocations& DefaultSecurityEngineLocations()
{
    static const SecurityEngineLocations locations;
    return locations;
}

CString ResolveEngineProgram(const CString& configured, const QString& name, const char* variable)
{
    if (configured.IsEmpty())
        return CString(FindEngineProgram(name, variable));
    const QFileInfo info(configured.q());
    // A bad configured path yields an empty string, with no fallback to the lookup.
    return info.isFile() && info.isExecutable() ? CString(info.absoluteFilePath()) : CString();
}

/*
 * Runs the engine jobs, each calling its driver and returning the answer as a result record.
 */
#include "mainframe/SecurityEngineJobs.h"

#include "core/Journal.h"
#include "mail/security/YaraDriver.h"

YaraActivationResult CYaraActivationJob::Run() const
{
    YaraActivationResult result;
    result.success = ActivateStagedYaraUpdate(result.message, m_engines);
    if (!result.success || !result.message.IsEmpty())
        WriteJournal(CString(L"YARA"), result.message);
    return result;
}

ClamAvStatusResult CClamAvStatusJob::Run() const
{
    ClamAvStatusResult result;
    result.databasesPresent = GetClamAvDatabaseStatus(result.status);
    return result;
}

YaraVersionResult CYaraVersionJob::Run() const
{
    YaraVersionResult result;
    // Checked before the engine is asked; a job cancelled by then returns an empty version, as no
    // later check stops the call.
    if (!IsCancelRequested())
        result.version = GetYaraVersion(m_engines);
    return result;
}

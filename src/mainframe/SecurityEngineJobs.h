#pragma once

#include "mail/security/ClamAvDriver.h"
#include "core/FrameJob.h"
#include "platform/CString.h"

#include <ostream>

// The main window's jobs around the scanning engines: what the ribbon says
// about them, and the staged YARA update activated at start-up.

struct YaraActivationResult
{
    bool success = true;
    CString message; // empty when nothing was staged

    friend bool operator==(const YaraActivationResult&, const YaraActivationResult&) = default;
};

struct ClamAvStatusResult
{
    bool databasesPresent = false;
    ClamAvDatabaseStatus status;

    friend bool operator==(const ClamAvStatusResult&, const ClamAvStatusResult&) = default;
};

struct YaraVersionResult
{
    CString version;

    friend bool operator==(const YaraVersionResult&, const YaraVersionResult&) = default;
};

inline void PrintTo(const YaraActivationResult& r, std::ostream* os)
{
    *os << "{success " << r.success << ", message \"" << r.message.ToStdString() << "\"}";
}

inline void PrintTo(const ClamAvStatusResult& r, std::ostream* os)
{
    *os << "{present " << r.databasesPresent << ", status ";
    PrintTo(r.status, os);
    *os << "}";
}

inline void PrintTo(const YaraVersionResult& r, std::ostream* os)
{
    *os << "{version \"" << r.version.ToStdString() << "\"}";
}

// Activates a YARA engine or rules update staged by the update script. A
// failure, or any message, is written to the journal as "YARA".
class CYaraActivationJob : public CFrameJob<CYaraActivationJob, YaraActivationResult>
{
public:
    static CString Name() { return CString(L"Activate staged YARA update"); }
    YaraActivationResult Run() const;
    SecurityEngineLocations m_engines;
};

// The age of the ClamAV definitions, for the Update ClamAV button.
class CClamAvStatusJob : public CFrameJob<CClamAvStatusJob, ClamAvStatusResult>
{
public:
    static CString Name() { return CString(L"Read ClamAV database status"); }
    ClamAvStatusResult Run() const;
};

// The installed YARA version, for the Check YARA button; asking the engine
// starts a process, which the user-interface thread must not wait for.
class CYaraVersionJob : public CFrameJob<CYaraVersionJob, YaraVersionResult>
{
public:
    static CString Name() { return CString(L"Read YARA version"); }
    YaraVersionResult Run() const;
    SecurityEngineLocations m_engines;
};

// A job of the engines (these, CCheckClamAvDatabasesJob,
// CUpdateClamAvDatabasesJob, CCheckYaraUpdatesJob) that finds them where the
// locations say.
template <typename Job> Job MakeEngineJob(const SecurityEngineLocations& engines)
{
    Job job;
    job.m_engines = engines;
    return job;
}

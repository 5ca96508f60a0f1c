#pragma once

#include "core/FrameJob.h"
#include "core/ProductSite.h"
#include "mail/security/ClamAvDriver.h"
#include "platform/CString.h"

#include <functional>
#include <ostream>

// What the main window keeps current: the ClamAV definitions (checked at
// start-up, updated on command), the YARA engine and rules (checked on
// command, activated at the next start) and the program's version (checked
// at start-up and on command against a text file on the product site).

extern const char* const kBuiltInVersion; // "1.1.4.69"

// The site's "latest-version.txt".
CString GetVersionFileUrl();

// A GET of a short text file: true only for a 2xx reply whose body (at most
// 64 KiB, UTF-8) is not empty. Time-outs: 5 s to connect and send, the
// given time without progress while receiving. The server must be vouched
// for by caFile; empty: the configured authority (GetHttpCaFile).
bool HttpGetText(const CString& url, CString& body, int receiveTimeoutMs = 10000, const CString& caFile = CString());

// Reads one dot-separated number from position on; past the end it reads 0.
bool ParseVersionPart(const CString& text, int& position, int& value);
// Compares four numeric parts; a text that is not dot-separated numbers is
// compared as text, case-insensitively.
int CompareVersionStrings(const CString& a, const CString& b);
CString FirstLineTrimmed(CString text);

// Records posted to the main window.
struct ClamAvStartupCheckResult
{
    int checkRan = 0;
    int updated = 0;
    int success = 0;
    ClamAvDatabaseStatus status;
    CString output;
    CString error;

    friend bool operator==(const ClamAvStartupCheckResult&, const ClamAvStartupCheckResult&) = default;
};

struct YaraUpdateResult
{
    int success = 0;
    CString output;
    CString error;

    friend bool operator==(const YaraUpdateResult&, const YaraUpdateResult&) = default;
};

struct VersionCheckResult
{
    int success = 0;
    CString text;

    friend bool operator==(const VersionCheckResult&, const VersionCheckResult&) = default;
};

struct ClamAvUpdateResult
{
    int success = 0;
    CString output;
    CString error;

    friend bool operator==(const ClamAvUpdateResult&, const ClamAvUpdateResult&) = default;
};

void PrintTo(const ClamAvStartupCheckResult& r, std::ostream* os);
void PrintTo(const VersionCheckResult& r, std::ostream* os);

// The result of the update command, which runs in the background as well.
constexpr int UM_CLAMAV_UPDATE_RESULT = 0x80F2;

// What the window does with a result: status text, journal line, box.
struct ClamAvCheckReport
{
    CString statusText;  // empty: unchanged
    CString journalText; // empty: no line ("ClamAV" / text)
    CString warningText; // empty: no box
    // The update's own log, behind the box's Details button.
    CString warningDetails;

    friend bool operator==(const ClamAvCheckReport&, const ClamAvCheckReport&) = default;
};
void PrintTo(const ClamAvCheckReport& r, std::ostream* os);
ClamAvCheckReport DescribeClamAvCheckResult(const ClamAvStartupCheckResult& result);

struct VersionReport
{
    bool showBox = false; // only a newer version is shown at start-up
    bool warning = false; // the command's failures are warnings
    CString boxText;
    CString journalText;
    bool journalIsError = false;

    friend bool operator==(const VersionReport&, const VersionReport&) = default;
};
void PrintTo(const VersionReport& r, std::ostream* os);
CString NewerVersionText(const CString& builtIn, const CString& website);
VersionReport DescribeStartupVersionResult(const VersionCheckResult& result);
// The Check Version command: always a box.
VersionReport DescribeVersionCommandResult(bool success, const CString& body);

// The texts of the YARA result: the details text and the journal line.
CString YaraResultDetails(const YaraUpdateResult& result);
CString ClamAvUpdateDetails(const ClamAvUpdateResult& result);

// Jobs. Each takes value inputs and returns its record; the window starts
// them with RunFrameJobDetached, since freshclam and the update script may
// take minutes and must not hold up the window's closing.
class CCheckClamAvDatabasesJob : public CFrameJob<CCheckClamAvDatabasesJob, ClamAvStartupCheckResult>
{
public:
    static CString Name() { return CString(L"Check ClamAV databases"); }
    ClamAvStartupCheckResult Run() const;
    SecurityEngineLocations m_engines;
};

class CUpdateClamAvDatabasesJob : public CFrameJob<CUpdateClamAvDatabasesJob, ClamAvUpdateResult>
{
public:
    static CString Name() { return CString(L"Update ClamAV databases"); }
    ClamAvUpdateResult Run() const;
    SecurityEngineLocations m_engines;
};

class CCheckYaraUpdatesJob : public CFrameJob<CCheckYaraUpdatesJob, YaraUpdateResult>
{
public:
    static CString Name() { return CString(L"Check YARA updates"); }
    YaraUpdateResult Run() const;
    // The check itself (the update script by default).
    std::function<bool(CString& output, CString& error)> m_check;
    // Where the default check finds the YARA engine.
    SecurityEngineLocations m_engines;
};

class CCheckVersionJob : public CFrameJob<CCheckVersionJob, VersionCheckResult>
{
public:
    static CString Name() { return CString(L"Check Tavmora version at startup"); }
    VersionCheckResult Run() const;
    CString m_url;
    int m_receiveTimeoutMs = 10000;
    // Empty: the configured authority.
    CString m_caFile;
};

// Runs the job as a named background operation on a detached thread and
// posts its record unless the job was cancelled.
template <typename Job>
void RunFrameJobDetached(const CString& name, const Job& job, const WindowHandle& window, int message)
{
    RunBackgroundOperation(name, [job, window, message]() {
        typename Job::ResultType result = job.Run();
        if (!job.IsCancelRequested())
            window.Post(message, std::make_unique<typename Job::ResultType>(std::move(result)));
    });
}

// One YARA check at a time: false, and nothing started, while one runs.
bool StartYaraUpdateCheck(const CCheckYaraUpdatesJob& job, const WindowHandle& window, int message);
bool IsYaraUpdateCheckRunning();

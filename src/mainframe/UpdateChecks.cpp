/*
 * Fetches the published version, runs the ClamAV and YARA jobs, and turns their records into texts
 * for the window. A job's Run fills a plain record in the background; the Describe and Details
 * functions then choose the wording from the record without touching the window. The version path
 * goes from HttpGetText through FirstLineTrimmed to CompareVersionStrings. The one piece of shared
 * state is the atomic flag that keeps a second YARA check from starting while one runs.
 */
#include "mainframe/UpdateChecks.h"

#include "mail/security/YaraDriver.h"
#include "platform/http/HttpClient.h"

#include <QtCore/QRegularExpression>

#include <atomic>

// Keep this to dot-separated numbers: a part that is not numeric can push the comparison with the
// website's version into plain text order.
const char* const kBuiltInVersion = "1.1.4.69";

namespace {

constexpr std::int64_t kMaxVersionFileBytes = 64 * 1024;

// Set while a YARA check runs; the script stages files and must not run
// twice at once.
std::atomic<bool> g_yaraCheckRunning{false};

} // namespace

CString GetVersionFileUrl()
{
    return GetProductSiteUrl() + L"latest-version.txt";
}

// The body is emptied first and filled only at the end, so each false return leaves it empty. For
// that reason url and caFile must not refer to the same string as body.
bool HttpGetText(const CString& url, CString& body, int receiveTimeoutMs, const CString& caFile)
{
    body.Empty();
    HttpRequest request;
    request.url = url;
    request.caFile = caFile;
    request.userAgent = CString(L"TavmoraOrganizer/1.0");
    request.connectTimeoutMs = 5000;
    request.sendTimeoutMs = 5000;
    request.receiveTimeoutMs = receiveTimeoutMs;
    request.maxResponseBytes = kMaxVersionFileBytes;
    // A site that moved its file (or went from http to https) answers with
    // a redirect; the version is where it leads.
    request.followRedirects = true;
    HttpResponse response;
    if (!SendHttpRequest(request, response))
        return false;
    // An error page also has a body; without this test its text would be taken for the version.
    if (response.status < 200 || response.status > 299)
        return false;
    const CString text = CString::FromUtf8(response.body);
    if (text.IsEmpty())
        return false;
    body = text;
    return true;
}

bool ParseVersionPart(const CString& text, int& position, int& value)
{
    value = 0;
    const QString& s = text.q();
    if (position >= s.size())
        return true;
    std::int64_t number = 0;
    int digits = 0;
    while (position < s.size() && s[position] != QLatin1Char('.')) {
        const QChar c = s[position];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Capping at the largest int after each digit keeps the 64-bit product from overflowing
        // and makes the later cast exact. Two parts beyond the cap therefore count as equal.
        number = std::min<std::int64_t>(number * 10 + (c.unicode() - u'0'), 0x7FFFFFFF);
        ++digits;
        ++position;
    }
    // An empty part, as in "1..2", is not a number. A single dot at the very end passes, because
    // the next call starts past the end and reads 0.
    if (digits == 0)
        return false;
    value = static_cast<int>(number);
    if (position < s.size() && s[position] == QLatin1Char('.'))
        ++position;
    return true;
}

int CompareVersionStrings(const CString& a, const CString& b)
{
    int positionA = 0;
    int positionB = 0;
    for (int part = 0; part < 4; ++part) {
        int valueA = 0;
        int valueB = 0;
        // The fallback applies only if the unreadable part is reached: "2.x" against "1.0" is
        // already decided by 2 > 1.
        if (!ParseVersionPart(a, positionA, valueA) || !ParseVersionPart(b, positionB, valueB)) {
            const int c = a.CompareNoCase(b);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        if (valueA < valueB)
            return -1;
        if (valueA > valueB)
            return 1;
    }
    return 0;
}

// The first trim drops leading blank lines, so the cut falls after the first line with text; the
// second removes blanks left before the cut. "\r\n1.2 \r\nnotes" gives "1.2".
CString FirstLineTrimmed(CString text)
{
    text.Trim();
    const qsizetype cut = text.q().indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (cut >= 0)
        text.Truncate(static_cast<int>(cut));
    text.Trim();
    return text;
}

// The output field is not printed, so two records that differ only there look alike here while
// operator== tells them apart.
void PrintTo(const ClamAvStartupCheckResult& r, std::ostream* os)
{
    *os << "{ran " << r.checkRan << ", updated " << r.updated << ", success " << r.success << ", status ";
    PrintTo(r.status, os);
    *os << ", error \"" << r.error.ToStdString() << "\"}";
}

void PrintTo(const VersionCheckResult& r, std::ostream* os)
{
    *os << "{success " << r.success << ", text \"" << r.text.ToStdString() << "\"}";
}

void PrintTo(const ClamAvCheckReport& r, std::ostream* os)
{
    *os << "{status \"" << r.statusText.ToStdString() << "\", journal \"" << r.journalText.ToStdString()
        << "\", warning \"" << r.warningText.ToStdString() << "\", details \"" << r.warningDetails.ToStdString()
        << "\"}";
}

void PrintTo(const VersionReport& r, std::ostream* os)
{
    *os << "{box " << r.showBox << (r.warning ? " warning" : "") << " \"" << r.boxText.ToStdString() << "\", journal"
        << (r.journalIsError ? " error" : "") << " \"" << r.journalText.ToStdString() << "\"}";
}

// The first matching case wins: a completed update hides the age of the definitions, and very old
// definitions raise the warning box even if the check also failed. When no case applies the report
// stays empty, which tells the window to change nothing.
ClamAvCheckReport DescribeClamAvCheckResult(const ClamAvStartupCheckResult& result)
{
    ClamAvCheckReport report;
    const ClamAvDatabaseStatus& status = result.status;
    if (result.updated) {
        report.statusText = CString(L"ClamAV virus definitions updated automatically.");
        report.journalText = CString(L"Automatic database update completed");
    } else if (status.veryOld) {
        CString text;
        // Without databases there is no age to quote. With them, 240 hours are shown as 10 days.
        if (status.databasesPresent)
            text.Format(CString(L"ClamAV virus definitions are %.0f days old. Tavmora will continue using them, but "
                                L"malware protection may be outdated."),
                        status.ageHours / 24.0);
        else
            text = CString(L"ClamAV virus definitions are not installed. Tavmora will continue to work, but malware "
                           L"scanning cannot provide current protection.");
        // The box says what it means in a sentence; freshclam's log (tens of
        // lines offline) waits behind its Details button and in the journal.
        report.warningText = text;
        report.warningDetails = result.error;
        report.statusText = CString(L"ClamAV virus definitions need attention.");
        report.journalText = text;
        if (!result.error.IsEmpty())
            report.journalText += CString(L"\n\nThe automatic update could not complete:\n") + result.error;
    } else if (result.checkRan && !result.success) {
        // checkRan matters because success is also 0 when no check took place, and that is not a
        // failure. Definitions that are not very old get no warning box here.
        report.statusText = CString(L"ClamAV update unavailable; continuing with existing definitions.");
        report.journalText = result.error.IsEmpty() ? CString(L"Automatic database update failed") : result.error;
    } else if (status.databasesPresent) {
        report.statusText.Format(CString(L"ClamAV virus definitions are current (%.0f hours old)."), status.ageHours);
    }
    return report;
}

// The site's address is appended after formatting, so a percent sign in it could not be taken for
// a placeholder.
CString NewerVersionText(const CString& builtIn, const CString& website)
{
    return CString::Formatted(CString(L"A newer Tavmora Organizer version is available.\n\nCurrent version: "
                                      L"%s\nLatest version: %s\n\nDownload it from "),
                              builtIn, website)
           + GetProductSiteUrl();
}

VersionReport DescribeStartupVersionResult(const VersionCheckResult& result)
{
    VersionReport report;
    const CString builtIn(kBuiltInVersion);
    // A reply of nothing but blanks counts as success for the download and is trimmed to nothing
    // afterwards, hence the second test. Failures at start-up go to the journal, without a box.
    if (result.success && !result.text.IsEmpty()) {
        if (CompareVersionStrings(builtIn, result.text) < 0) {
            report.showBox = true;
            report.boxText = NewerVersionText(builtIn, result.text);
        } else {
            report.journalText.Format(CString(L"Current %s; website %s"), builtIn, result.text);
        }
    } else {
        report.journalIsError = true;
        report.journalText = CString(L"The website version could not be read.");
    }
    return report;
}

VersionReport DescribeVersionCommandResult(bool success, const CString& body)
{
    VersionReport report;
    report.showBox = true;
    const CString builtIn(kBuiltInVersion);
    if (!success) {
        report.warning = true;
        report.boxText = CString(L"Tavmora Organizer could not check for version updates.\n\nPlease verify your "
                                 L"internet connection and try again.");
        return report;
    }
    // The command passes the raw body, whereas the start-up record already holds the trimmed first
    // line.
    const CString website = FirstLineTrimmed(body);
    if (website.IsEmpty()) {
        report.warning = true;
        report.boxText = CString(L"Tavmora Organizer could not read the latest version number from the update server.");
        return report;
    }
    const int c = CompareVersionStrings(builtIn, website);
    if (c < 0)
        report.boxText = NewerVersionText(builtIn, website);
    else if (c == 0)
        report.boxText.Format(CString(L"Tavmora Organizer is up to date.\n\nCurrent version: %s"), builtIn);
    else
        report.boxText.Format(CString(L"You are using a newer Tavmora Organizer version than the website currently "
                                      L"lists.\n\nCurrent version: %s\nWebsite version: %s"),
                              builtIn, website);
    return report;
}

// The result is never empty: blank output or a blank error is replaced by a general sentence.
CString YaraResultDetails(const YaraUpdateResult& result)
{
    CString text = result.success ? result.output : result.error;
    text.Trim();
    if (text.IsEmpty())
        text =
            result.success ? CString(L"The YARA update check completed.") : CString(L"The YARA update check failed.");
    return text;
}

CString ClamAvUpdateDetails(const ClamAvUpdateResult& result)
{
    if (result.success)
        return result.output.IsEmpty() ? CString(L"ClamAV databases updated successfully.") : result.output;
    CString text = result.error;
    text.Trim();
    return text.IsEmpty() ? CString(L"Tavmora could not update the ClamAV databases.") : text;
}

ClamAvStartupCheckResult CCheckClamAvDatabasesJob::Run() const
{
    ClamAvStartupCheckResult result;
    // A job cancelled before it starts returns the default record, which RunFrameJobDetached does
    // not post.
    if (IsCancelRequested())
        return result;
    result.success =
        RunClamAvAutomaticUpdate(result.checkRan, result.updated, result.status, result.output, result.error, m_engines)
            ? 1
            : 0;
    return result;
}

ClamAvUpdateResult CUpdateClamAvDatabasesJob::Run() const
{
    ClamAvUpdateResult result;
    result.success = UpdateClamAvDatabases(result.output, result.error, m_engines) ? 1 : 0;
    return result;
}

YaraUpdateResult CCheckYaraUpdatesJob::Run() const
{
    YaraUpdateResult result;
    const bool success =
        m_check ? m_check(result.output, result.error) : CheckYaraUpdates(result.output, result.error, m_engines);
    result.success = success ? 1 : 0;
    return result;
}

VersionCheckResult CCheckVersionJob::Run() const
{
    VersionCheckResult result;
    CString body;
    result.success =
        HttpGetText(m_url.IsEmpty() ? GetVersionFileUrl() : m_url, body, m_receiveTimeoutMs, m_caFile) ? 1 : 0;
    // After a failed download body is empty, so text is too.
    result.text = FirstLineTrimmed(body);
    return result;
}

bool StartYaraUpdateCheck(const CCheckYaraUpdatesJob& job, const WindowHandle& window, int message)
{
    bool expected = false;
    // Test and set are one atomic step, so of two simultaneous callers only one gets past this
    // line.
    if (!g_yaraCheckRunning.compare_exchange_strong(expected, true))
        return false;
    try {
        RunBackgroundOperation(CCheckYaraUpdatesJob::Name(), [job, window, message]() {
            // The flag drops whatever the check does, before the result is
            // shown, so the window may start the next one from its handler.
            struct Release
            {
                ~Release() { g_yaraCheckRunning.store(false); }
            };
            YaraUpdateResult result;
            {
                Release release;
                result = job.Run();
            }
            if (!job.IsCancelRequested())
                window.Post(message, std::make_unique<YaraUpdateResult>(std::move(result)));
        });
    } catch (...) {
        // If launching throws, the lambda's Release never runs; without this reset every later
        // check would be refused.
        g_yaraCheckRunning.store(false);
        throw;
    }
    return true;
}

// The answer may be outdated as soon as it is returned; the return value of StartYaraUpdateCheck
// is what decides.
bool IsYaraUpdateCheckRunning()
{
    return g_yaraCheckRunning.load();
}

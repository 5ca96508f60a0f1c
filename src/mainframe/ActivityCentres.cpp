#include "mainframe/ActivityCentres.h"

#include "core/ApplicationDefaults.h"
#include "core/BackgroundTaskLog.h"
#include "core/DatabaseHealth.h"
#include "core/Journal.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/SpamAssassinDriver.h"
#include "mail/security/YaraDriver.h"
#include "mainframe/UpdateChecks.h"
#include "platform/SettingsFile.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace {

constexpr qint64 kBlockSize = 64 * 1024;

CString JoinOldestFirst(const std::vector<CString>& newestFirst)
{
    CString text;
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
        text += *it + L"\r\n";
    return text;
}

CString LineOf(const QByteArray& bytes)
{
    // The journal is written with LF; a file edited elsewhere may carry CR LF.
    if (bytes.endsWith('\r'))
        return CString::FromUtf8(bytes.constData(), bytes.size() - 1);
    return CString::FromUtf8(bytes);
}

} // namespace

bool ForEachLineFromEnd(const CString& path, const std::function<bool(const CString& line)>& visit)
{
    // QFile takes no lock: the journal's writers go on appending meanwhile,
    // and what they add after the size was read is simply not shown.
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qint64 position = file.size();
    QByteArray pending; // the start of the file's unread part ends here
    bool atEnd = true;  // the file's last line end closes a line, it opens none
    while (position > 0) {
        const qint64 take = std::min(kBlockSize, position);
        position -= take;
        if (!file.seek(position))
            return true;
        const QByteArray block = file.read(take);
        if (block.size() != take)
            return true;
        pending.prepend(block);
        qsizetype lineEnd = pending.lastIndexOf('\n');
        while (lineEnd >= 0) {
            const QByteArray line = pending.mid(lineEnd + 1);
            pending.truncate(lineEnd);
            const bool skip = atEnd && line.isEmpty();
            atEnd = false;
            if (!skip && !visit(LineOf(line)))
                return true;
            lineEnd = pending.lastIndexOf('\n');
        }
    }
    if (!(atEnd && pending.isEmpty()))
        visit(LineOf(pending));
    return true;
}

CString ReadLastLines(const CString& path, std::size_t maxLines)
{
    std::vector<CString> lines;
    if (maxLines == 0)
        return CString();
    ForEachLineFromEnd(path, [&](const CString& line) {
        lines.push_back(line);
        return lines.size() < maxLines;
    });
    return JoinOldestFirst(lines);
}

CString ReadNotificationLines(const CString& path, std::size_t maxLines)
{
    static const std::array<QString, 6> words = {QStringLiteral("error"),    QStringLiteral("new mail"),
                                                 QStringLiteral("security"), QStringLiteral("version"),
                                                 QStringLiteral("backup"),   QStringLiteral("quarantine")};
    std::vector<CString> lines;
    if (maxLines == 0)
        return CString();
    ForEachLineFromEnd(path, [&](const CString& line) {
        const QString lower = line.q().toLower();
        if (std::any_of(words.begin(), words.end(), [&](const QString& word) { return lower.contains(word); }))
            lines.push_back(line);
        return lines.size() < maxLines;
    });
    return JoinOldestFirst(lines);
}

CString BuildActivityCenterText(const CString& journalPath)
{
    const CString text = ReadLastLines(journalPath, kActivityCenterLines);
    return text.IsEmpty() ? CString(L"No background activity has been recorded yet.") : text;
}

CString BuildNotificationCenterText(const CString& journalPath)
{
    const CString text = ReadNotificationLines(journalPath, kNotificationCenterLines);
    return text.IsEmpty() ? CString(L"There are no recent notifications.") : text;
}

void ClearCompletedActivity(const CString& journalPath)
{
    {
        QFile file(journalPath.q());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.close();
    }
    WriteJournal(CString(L"Activity Center"), CString(L"Completed activity history cleared"));
}

SecurityDashboardState ReadSecurityDashboardState(const SecurityEngineLocations& engines)
{
    SecurityDashboardState state;
    ClamAvDatabaseStatus status;
    state.definitionsPresent = GetClamAvDatabaseStatus(status) && status.databasesPresent != 0;
    state.definitionsStale = status.stale != 0;
    state.definitionAgeHours = status.ageHours;
    state.clamAvVersion = GetClamAvVersion(engines);
    state.yaraVersion = GetYaraVersion(engines);
    state.spamAssassinAvailable = IsSpamAssassinAvailable(engines);
    state.spamAssassinVersion = GetSpamAssassinVersion(engines);
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    state.ollamaEnabled = defaults.IsOllamaEnabled();
    state.ollamaProvider = defaults.GetOllamaProviderLabel();
    state.ollamaModel = defaults.GetEffectiveOllamaModel();
    return state;
}

CString FormatSecurityDashboard(const SecurityDashboardState& state)
{
    const CString definitions = !state.definitionsPresent ? CString(L"Not installed")
                                : state.definitionsStale  ? CString(L"Installed but stale")
                                                          : CString(L"Current");
    // Definitions that are not there have no age: "0.0 hours" would read as
    // brand new ones.
    const CString age =
        state.definitionsPresent ? CString::Formatted(L"%.1f hours", state.definitionAgeHours) : CString(L"none");
    return CString::Formatted(
        CString(L"ClamAV\r\n  Engine: %s\r\n  Definitions: %s\r\n  Definition age: %s\r\n\r\nYARA\r\n  "
                L"Engine: %s\r\n\r\nSpamAssassin\r\n  Status: %s\r\n  Version: %s\r\n\r\nOllama\r\n  Status: "
                L"%s\r\n  Provider: %s\r\n  Model: %s\r\n"),
        state.clamAvVersion, definitions, age, state.yaraVersion,
        CString(state.spamAssassinAvailable ? L"Available" : L"Unavailable"), state.spamAssassinVersion,
        CString(state.ollamaEnabled ? L"Enabled" : L"Disabled"), state.ollamaProvider, state.ollamaModel);
}

std::vector<SupportingSoftwareRow> BuildSupportingSoftwareRows(const CString& webEngineVersion,
                                                               const SecurityEngineLocations& engines)
{
    struct Row
    {
        const char* key; // the row's setting in "SupportingSoftware"
        const wchar_t* name;
        const wchar_t* defaultUrl;
    };
    static constexpr std::array<Row, 9> rows = {{
        {"SpamAssassin", L"Apache SpamAssassin", L"https://spamassassin.apache.org/"},
        {"SQLite", L"SQLite", L"https://www.sqlite.org/"},
        {"ClamAV", L"ClamAV", L"https://www.clamav.net/"},
        {"YARA", L"YARA", L"https://virustotal.github.io/yara/"},
        {"AMSI", L"Microsoft AMSI", L"https://learn.microsoft.com/windows/win32/amsi/"},
        {"OpenPhish", L"OpenPhish", L"https://openphish.com/"},
        {"PhishStats", L"PhishStats", L"https://phishstats.info/"},
        {"URLhaus", L"URLhaus", L"https://urlhaus.abuse.ch/"},
        {"WebEngine", L"Qt WebEngine", L"https://doc.qt.io/qt-6/qtwebengine-index.html"},
    }};
    const std::array<CString, 9> versions = {
        GetSpamAssassinVersion(engines),
        CString::Formatted(CString(L"SQLite %S"), sqlite3_libversion()),
        GetClamAvVersion(engines),
        GetYaraVersion(engines),
        CString(L"Not available on Linux"),
        CString(L"Community feed"),
        CString(L"Live feed"),
        CString(L"Live feed"),
        CString(L"Qt WebEngine ") + webEngineVersion,
    };
    const std::unique_ptr<QSettings> settings = OpenSettings();
    std::vector<SupportingSoftwareRow> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CString url(settings->value(QStringLiteral("SupportingSoftware/") + QLatin1String(rows[i].key)).toString());
        url.Trim();
        if (url.IsEmpty())
            url = CString(rows[i].defaultUrl);
        out.push_back({CString(rows[i].name), versions[i], url});
    }
    return out;
}

CString GetSupportForumUrl()
{
    CString url(OpenSettings()->value(QStringLiteral("Network/SupportForum")).toString());
    url.Trim();
    return url.IsEmpty() ? GetProductSiteUrl() + L"forum/" : url;
}

bool IsWebLink(const CString& url)
{
    const QUrl parsed(url.q(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

DatabaseToolOutcome RunDatabaseTool(bool repair)
{
    const std::int64_t task =
        BeginBackgroundTask(CString(repair ? L"Repair and optimize databases" : L"Check databases"));
    DatabaseToolOutcome outcome;
    std::vector<DatabaseCheckResult> results;
    outcome.allGood =
        repair ? RepairAndOptimizeDatabases(results, outcome.summary) : CheckDatabases(results, outcome.summary);
    if (outcome.allGood)
        CompleteBackgroundTask(task);
    else
        FailBackgroundTask(task, outcome.summary);
    return outcome;
}

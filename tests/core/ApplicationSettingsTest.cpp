/*
 * Checks that application defaults and planner options survive storage, and that bad stored values
 * are corrected on load. Most tests follow one path: put raw values into the settings file, load a
 * fresh object, then compare its fields. Two model names also live in a second place, a settings
 * table, and loading reconciles the two. The tests share one settings file, so the table-driven
 * ones delete it before each row. Sender matching and link opening are tested on objects set up
 * directly in memory.
 */
#include "core/ApplicationDefaults.h"
#include "core/ApplicationSettingsStore.h"
#include "core/PlannerOptions.h"
#include "platform/DesktopServices.h"
#include "platform/SettingsFile.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFile>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Both prefixes end in a slash because the tests append the bare key name to them.
const QString kDefaults = QStringLiteral("Settings3/ApplicationDefaults/");
const QString kPlanner = QStringLiteral("Settings3/Options/Planner/");

// Writes past the classes under test, so a test can plant values that their own Save would have
// clamped or corrected.
void Store(const QString& key, const QVariant& value)
{
    OpenSettings()->setValue(key, value);
}

// Reads the raw stored value, which shows what Save really wrote before any correction by Load
// could hide it.
QVariant Stored(const QString& key)
{
    return OpenSettings()->value(key);
}

// Reads a row of the settings table rather than the settings file. A missing row is reported with
// its key through EXPECT_TRUE, since the ASSERT macros cannot be used in a function that returns a
// value; the caller then goes on with whatever the string holds.
CString TableValue(const wchar_t* key)
{
    CString value;
    EXPECT_TRUE(ReadApplicationSetting(CString(key), value)) << CString(key).ToStdString();
    return value;
}

// Starts from a new object each time, so a value seen in the result comes from storage or from the
// defaults, not from an object used earlier in the test.
CApplicationDefaults Loaded()
{
    CApplicationDefaults defaults;
    defaults.Load();
    return defaults;
}

} // namespace

TEST(ApplicationDefaults, FirstLoadGivesTheDefaultsAndMirrorsTheModels)
{
    const CApplicationDefaults d = Loaded();
    EXPECT_TRUE(d.m_ollamaEnabled);
    EXPECT_FALSE(d.m_remoteOllamaEnabled);
    EXPECT_EQ(d.m_lastBackupStatus, CString(L"Never run"));
    EXPECT_EQ(d.m_mailCheckIntervalMinutes, 10);
    EXPECT_EQ(d.GetCategoryName(2), CString(L"Orange Category"));
    EXPECT_EQ(d.GetCategoryBackgroundColor(2), 0x5998F4u);
    // Loading alone is enough to fill the table: nothing has called Save at this point, yet both
    // model rows can be read.
    EXPECT_EQ(TableValue(L"OllamaModel"), CString(L"llama3.2:latest"));
    EXPECT_EQ(TableValue(L"RemoteOllamaModel"), CString(L"llama3.2:latest"));
}

TEST(ApplicationDefaults, LoadClampsAndCorrectsStoredValues)
{
    // One stored value and the field it should turn into. The field is fetched through a function
    // because the rows look at members and getters of different types.
    struct Row
    {
        const char* key;
        QVariant stored;
        std::function<QVariant(const CApplicationDefaults&)> field;
        QVariant expected;
    };
    // Numbers outside a range move to its nearest end, so 0 minutes becomes 1 and 5000 becomes
    // 1440, while text that is no number gives the default of 10. An unknown browser mode is not
    // clamped: 7 and -1 both fall back to 0. Blank text gives the default, other text is trimmed.
    // Category keys count from 1 but the getters count from 0, so MailCategoryName4 is read with
    // index 3. The colour 4278190080 is above the signed 32-bit maximum and must stay unsigned.
    const std::vector<Row> rows = {
        {"MailCheckIntervalMinutes", 0, [](const auto& d) { return d.m_mailCheckIntervalMinutes; }, 1},
        {"MailCheckIntervalMinutes", 5000, [](const auto& d) { return d.m_mailCheckIntervalMinutes; }, 1440},
        {"MailCheckIntervalMinutes", "not a number", [](const auto& d) { return d.m_mailCheckIntervalMinutes; }, 10},
        {"MailServerTimeoutSeconds", 1, [](const auto& d) { return d.m_mailServerTimeoutSeconds; }, 5},
        {"BackupIntervalHours", 9999, [](const auto& d) { return d.m_backupIntervalHours; }, 720},
        {"MailListTextPointSize", 30, [](const auto& d) { return d.m_mailListTextPointSize; }, 24},
        {"BrowserMode", 7, [](const auto& d) { return d.m_browserMode; }, 0},
        {"BrowserMode", -1, [](const auto& d) { return d.m_browserMode; }, 0},
        {"BrowserMode", 3, [](const auto& d) { return d.m_browserMode; }, 3},
        {"CustomBrowserPath", "  /opt/browser  ", [](const auto& d) { return d.m_customBrowserPath.q(); },
         "/opt/browser"},
        {"OllamaEnabled", 5, [](const auto& d) { return d.m_ollamaEnabled; }, true},
        {"OllamaEnabled", 0, [](const auto& d) { return d.m_ollamaEnabled; }, false},
        {"OllamaUrl", "   ", [](const auto& d) { return d.m_ollamaUrl.q(); }, "http://localhost:11434"},
        {"RemoteOllamaUrl", "", [](const auto& d) { return d.m_remoteOllamaUrl.q(); },
         QString::fromWCharArray(kDefaultRemoteOllamaUrl)},
        {"MailCategoryName4", "  ", [](const auto& d) { return d.GetCategoryName(3).q(); }, "Purple Category"},
        {"MailCategoryDomain1", " a.com; b.org ", [](const auto& d) { return d.GetCategoryDomains(0).q(); },
         "a.com; b.org"},
        {"MailListTextColor", 4278190080u, [](const auto& d) { return d.m_mailListTextColor; }, 4278190080u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.stored.toString().toStdString());
        // Several rows use the same key or depend on defaults, so a value left by the row before
        // would spoil the next one.
        QFile::remove(GetSettingsFilePath());
        Store(kDefaults + QLatin1String(row.key), row.stored);
        // Compared as text so that a field and its expected value may have different numeric
        // types, such as int and unsigned, and still match.
        EXPECT_EQ(row.field(Loaded()).toString(), row.expected.toString());
    }
}

TEST(ApplicationDefaults, BothOllamaModesOnLoadWithTheRemoteOneOff)
{
    Store(kDefaults + QStringLiteral("OllamaEnabled"), 1);
    Store(kDefaults + QStringLiteral("RemoteOllamaEnabled"), 1);
    // With both flags stored as 1 the local mode wins and the remote one is switched off in the
    // loaded object.
    EXPECT_FALSE(Loaded().m_remoteOllamaEnabled);

    // Only the local flag is rewritten. The remote mode comes on in the next load because its
    // stored 1 was left alone by the correction above.
    Store(kDefaults + QStringLiteral("OllamaEnabled"), 0);
    const CApplicationDefaults remote = Loaded();
    EXPECT_TRUE(remote.m_remoteOllamaEnabled);
    EXPECT_EQ(remote.GetOllamaProviderLabel(), CString(L"Remote AI (Ollama)"));
    EXPECT_EQ(remote.GetEffectiveOllamaBaseUrl(), CString(L"https://ollama.com"));
}

TEST(ApplicationDefaults, MirroredModelNamesWinOverTheSettingsFile)
{
    // The table row is written with spaces around the name to show that it is trimmed as well as
    // preferred over the file's qwen2:latest.
    ASSERT_TRUE(WriteApplicationSetting(CString(L"OllamaModel"), CString(L" mistral:7b ")));
    Store(kDefaults + QStringLiteral("OllamaModel"), "qwen2:latest");
    Store(kDefaults + QStringLiteral("RemoteOllamaModel"), "LLAMA3.2:3B");

    const CApplicationDefaults d = Loaded();
    EXPECT_EQ(d.m_ollamaModel, CString(L"mistral:7b"));
    // The remote name has no table row yet, so the file's LLAMA3.2:3B is considered, but it is
    // replaced by the default model. The table then receives the replacement, not the text from
    // the file.
    EXPECT_EQ(d.m_remoteOllamaModel, CString(L"llama3.2:latest"));
    EXPECT_EQ(TableValue(L"RemoteOllamaModel"), CString(L"llama3.2:latest"));

    // A row that was never written comes from the file and is mirrored.
    ASSERT_TRUE(WriteApplicationSetting(CString(L"OllamaModel"), CString(L"phi3")));
    // The file still says qwen2:latest here, so getting phi3 shows that the table is consulted
    // again on every load.
    EXPECT_EQ(Loaded().m_ollamaModel, CString(L"phi3"));
}

TEST(ApplicationDefaults, SaveAndLoadRoundTripEveryValue)
{
    CApplicationDefaults d;
    d.m_mailCheckIntervalMinutes = 5000; // stored clamped
    d.SetMailServerTimeoutSeconds(120);
    d.m_mailOfflineMode = true;
    d.m_backupSchedulerEnabled = false;
    d.m_backupIntervalHours = 48;
    // The comma has to survive storage: a path that came back split into a list would no longer
    // equal the original.
    d.m_lastBackupPath = CString(L"/backups/a, b.zip");
    d.m_lastBackupStatus = CString(L"Completed");
    d.m_browserMode = 4;
    d.m_customBrowserPath = CString(L"/usr/bin/firefox");
    d.m_ollamaEnabled = false;
    // The local mode is off above, so load has no conflict to correct and the remote model becomes
    // the effective one.
    d.m_remoteOllamaEnabled = true;
    d.m_remoteOllamaModel = CString(L"gpt-oss:20b");
    d.m_mailListTextColor = 0x123456;
    d.SetMailListTextPointSize(11);
    // Set with surrounding spaces and expected back as plain Family.
    d.SetCategoryName(5, CString(L"  Family  "));
    d.SetCategoryDomains(5, CString(L"example.com, example.org"));
    d.SetCategoryTextColor(5, 0xFFFFFF);
    d.Save();

    const CApplicationDefaults loaded = Loaded();
    EXPECT_EQ(loaded.m_mailCheckIntervalMinutes, 1440);
    // Looks at the raw value because Load clamps too; without this line a Save that wrote 5000
    // would go unnoticed.
    EXPECT_EQ(Stored(kDefaults + QStringLiteral("MailCheckIntervalMinutes")).toInt(), 1440);
    EXPECT_EQ(loaded.m_mailServerTimeoutSeconds, 120);
    EXPECT_TRUE(loaded.m_mailOfflineMode);
    EXPECT_FALSE(loaded.m_backupSchedulerEnabled);
    EXPECT_EQ(loaded.m_backupIntervalHours, 48);
    EXPECT_EQ(loaded.m_lastBackupPath, d.m_lastBackupPath);
    EXPECT_EQ(loaded.m_lastBackupStatus, CString(L"Completed"));
    // Mode 4 makes the custom path the browser to run.
    EXPECT_EQ(loaded.GetBrowserExecutable(), CString(L"/usr/bin/firefox"));
    EXPECT_FALSE(loaded.m_ollamaEnabled);
    EXPECT_TRUE(loaded.m_remoteOllamaEnabled);
    EXPECT_EQ(loaded.GetEffectiveOllamaModel(), CString(L"gpt-oss:20b"));
    EXPECT_EQ(TableValue(L"RemoteOllamaModel"), CString(L"gpt-oss:20b"));
    EXPECT_EQ(loaded.m_mailListTextColor, 0x123456u);
    EXPECT_EQ(loaded.GetMailListTextPointSize(), 11);
    EXPECT_EQ(loaded.GetCategoryName(5), CString(L"Family"));
    EXPECT_EQ(loaded.GetCategoryDomains(5), CString(L"example.com, example.org"));
    EXPECT_EQ(loaded.GetCategoryTextColor(5), 0xFFFFFFu);
    // Category 6 was never changed, so it shows that setting the colour of category 5 did not
    // spill over to its neighbour.
    EXPECT_EQ(loaded.GetCategoryTextColor(6), 0u);
    // An index outside the categories is answered with white instead of reading out of bounds.
    EXPECT_EQ(loaded.GetCategoryBackgroundColor(-1), 0xFFFFFFu);
}

TEST(ApplicationDefaults, SafeStartupOverridesAreNeverSaved)
{
    // Remote mode is stored as on, so that the override has something to switch off and the
    // original value can be recognised later.
    Store(kDefaults + QStringLiteral("OllamaEnabled"), 0);
    Store(kDefaults + QStringLiteral("RemoteOllamaEnabled"), 1);
    CApplicationDefaults d = Loaded();
    d.BeginSafeStartup();
    EXPECT_FALSE(d.m_backgroundMailCheckingEnabled);
    EXPECT_FALSE(d.m_backupSchedulerEnabled);
    // The object was loaded with the remote mode on, so false here comes from the override.
    EXPECT_FALSE(d.IsOllamaEnabled());

    // A save during the run (Options confirmed, offline switched) keeps the
    // values from before the run.
    d.m_mailOfflineMode = true;
    d.Save();
    // Loads a second object because d still carries the overrides; only a fresh load shows what
    // the save put into storage.
    const CApplicationDefaults midRun = Loaded();
    EXPECT_TRUE(midRun.m_backgroundMailCheckingEnabled);
    EXPECT_TRUE(midRun.m_backupSchedulerEnabled);
    EXPECT_FALSE(midRun.m_ollamaEnabled);
    EXPECT_TRUE(midRun.m_remoteOllamaEnabled);
    EXPECT_TRUE(midRun.m_mailOfflineMode);

    d.m_backgroundMailCheckingEnabled = true; // changed during the run: dropped
    // Ending safe startup brings back the values held before it began, so d agrees with the file
    // again without being reloaded.
    d.EndSafeStartup();
    EXPECT_TRUE(d.m_backgroundMailCheckingEnabled);
    EXPECT_TRUE(d.m_backupSchedulerEnabled);
    EXPECT_FALSE(d.m_ollamaEnabled);
    EXPECT_TRUE(d.m_remoteOllamaEnabled);
    EXPECT_FALSE(d.IsSafeStartupActive());
}

TEST(ApplicationDefaults, FindsTheCategoryOfASender)
{
    CApplicationDefaults d;
    d.SetCategoryDomains(0, CString(L"ample.com"));
    // The quotes, the @ and the capitals are all ignored when the list is matched.
    d.SetCategoryDomains(2, CString(L"\"@Example.COM\", other.net"));
    d.SetCategoryDomains(4, CString(L"other.net"));
    struct Row
    {
        const wchar_t* sender;
        int expected;
    };
    for (const Row& row : std::initializer_list<Row>{
             {L"\"Jane Doe\" <Jane@Mail.EXAMPLE.com>", 2},
             {L"bob@example.com", 2},
             {L"bob@notexample.com", -1},
             {L"x@ample.com", 0},
             {L"'x@other.net'", 2},
             {L"no address", -1},
             {L"trailing@", -1},
         }) {
        SCOPED_TRACE(CString(row.sender).ToStdString());
        EXPECT_EQ(d.FindCategoryForSender(CString(row.sender)), row.expected);
    }
}

TEST(ApplicationDefaults, OpensOnlyWebAndMailLinks)
{
    std::vector<QUrl> opened;
    DesktopServices desktop;
    // Stands in for the real desktop and records each link, so no browser or mail program starts
    // and the test can see what was passed on.
    desktop.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    CApplicationDefaults d;
    EXPECT_TRUE(OpenUrlInBrowser(CString(L"  https://example.com/a?b=c  "), d, desktop));
    EXPECT_TRUE(OpenUrlInBrowser(CString(L"mailto:jane@example.com"), d, desktop));
    for (const wchar_t* refused :
         {L"", L"file:///etc/passwd", L"javascript:alert(1)", L"/usr/bin/xterm", L"ftp://host/x"})
        EXPECT_FALSE(OpenUrlInBrowser(CString(refused), d, desktop)) << CString(refused).ToStdString();
    // Exactly two links arrived, so the refused ones were stopped before the desktop was asked,
    // not merely reported as failed.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/a?b=c")));

    // A chosen browser gets the link as its one argument, never through a shell.
    const QString script = TestFolders::Root() + QStringLiteral("/browser.sh");
    const QString record = TestFolders::Root() + QStringLiteral("/browser-args.txt");
    // The script prints each argument followed by a bar. One argument gives a single bar at the
    // end, whereas a link split in two would show a second bar.
    WriteFileBytes(script, QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1'\n").arg(record).toUtf8());
    // The script is started directly as a program, so it needs the execute permission.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    d.m_browserMode = 4;
    d.m_customBrowserPath = CString(script);
    // A shell would end the command at the semicolon and run the part in $(...). The record has to
    // contain these characters unchanged.
    ASSERT_TRUE(OpenUrlInBrowser(CString(L"https://example.com/x;$(id)"), d));
    // The browser runs as its own process, so its output may come later. The redirection creates
    // the file empty before printf fills it, which is why the wait is for content and not for
    // existence.
    EXPECT_TRUE(WaitFor([&]() { return !ReadFileBytes(record).isEmpty(); }));
    EXPECT_EQ(ReadFileBytes(record), QByteArray("https://example.com/x;$(id)|"));
}

TEST(PlannerOptions, LoadAppliesTheValidityRules)
{
    struct Row
    {
        const char* name;
        // Keys relative to the planner prefix with the raw integers to store. Keys not listed stay
        // absent and take their defaults.
        std::vector<std::pair<const char*, int>> stored;
        std::function<bool(const CPlannerOptions&)> check;
    };
    // Work hours are stored as hour times 100 plus minutes and loaded as h.mm, so 230 means 2.30.
    // One bad hour resets the pair to 9.00 and 18.00: 2430 lies past 24.00, 860 has 60 minutes,
    // and 1900 comes after the default end of 18.00. View hours must differ, so 5 and 5 become 0
    // and 23. Other values out of range fall back singly, the first weekday to -1 and the type and
    // time scale to 0.
    const std::vector<Row> rows = {
        {"defaults",
         {},
         [](const CPlannerOptions& o) {
             return o.m_hourFirst == 9.0 && o.m_hourLast == 18.0 && o.m_viewHourLast == 23 && o.m_showToolTip == 2
                    && o.m_useOwnImages && o.m_calendarWeekNumbers;
         }},
        {"type 7 becomes 0", {{"Type", 7}}, [](const CPlannerOptions& o) { return o.m_type == 0; }},
        {"type 6 stays", {{"Type", 6}}, [](const CPlannerOptions& o) { return o.m_type == 6; }},
        {"first day 9",
         {{"Work/FirstDayOfWeek", 9}},
         [](const CPlannerOptions& o) { return o.m_firstDayOfWeek == -1; }},
        {"first day 6", {{"Work/FirstDayOfWeek", 6}}, [](const CPlannerOptions& o) { return o.m_firstDayOfWeek == 6; }},
        {"hour 24.30 resets both",
         {{"Work/HourFirst", 2430}, {"Work/HourLast", 2400}},
         [](const CPlannerOptions& o) { return o.m_hourFirst == 9.0 && o.m_hourLast == 18.0; }},
        {"minutes 60 reset",
         {{"Work/HourFirst", 860}},
         [](const CPlannerOptions& o) { return o.m_hourFirst == 9.0 && o.m_hourLast == 18.0; }},
        {"first after last resets",
         {{"Work/HourFirst", 1900}},
         [](const CPlannerOptions& o) { return o.m_hourFirst == 9.0 && o.m_hourLast == 18.0; }},
        {"half hours kept",
         {{"Work/HourFirst", 230}, {"Work/HourLast", 2400}},
         [](const CPlannerOptions& o) { return std::lround(o.m_hourFirst * 100) == 230 && o.m_hourLast == 24.0; }},
        {"view hours 5 and 5",
         {{"Work/ViewHourFirst", 5}, {"Work/ViewHourLast", 5}},
         [](const CPlannerOptions& o) { return o.m_viewHourFirst == 0 && o.m_viewHourLast == 23; }},
        {"view hours 7 and 20",
         {{"Work/ViewHourFirst", 7}, {"Work/ViewHourLast", 20}},
         [](const CPlannerOptions& o) { return o.m_viewHourFirst == 7 && o.m_viewHourLast == 20; }},
        {"time scale 11", {{"Day/TimeScale", 11}}, [](const CPlannerOptions& o) { return o.m_timeScale == 0; }},
        {"time scale -1", {{"Day/TimeScale", -1}}, [](const CPlannerOptions& o) { return o.m_timeScale == 0; }},
        {"default images",
         {{"DefaultImages", 1}},
         [](const CPlannerOptions& o) { return o.m_defaultImages && !o.m_useOwnImages && o.m_useOwnClockIcons; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, an hour stored by one row would still be there for the next and could
        // change which pair is judged valid.
        QFile::remove(GetSettingsFilePath());
        for (const auto& [key, value] : row.stored)
            Store(kPlanner + QLatin1String(key), value);
        CPlannerOptions options;
        options.Load();
        EXPECT_TRUE(row.check(options));
    }
}

TEST(PlannerOptions, SaveAndLoadKeepHalfHours)
{
    // h.mm x 100, rounded: 2.30 x 100 is 229.99... in binary and must not become 229.
    const struct
    {
        double hour;
        int stored;
    } rows[] = {{2.30, 230}, {8.15, 815}, {9.45, 945}, {0.59, 59}, {17.10, 1710}, {0.29, 29}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hour);
        // Checks the conversion by itself first, so a rounding error is told apart from a fault in
        // storing or loading.
        EXPECT_EQ(WorkHourToStored(row.hour), row.stored);
        CPlannerOptions options;
        options.m_hourFirst = row.hour;
        // Late enough to follow every start hour in the table; otherwise the load would reset both
        // hours.
        options.m_hourLast = 23.59;
        options.m_backColor = 0x00FF8040;
        options.m_monthCompressWeekend = false;
        options.Save();
        EXPECT_EQ(Stored(kPlanner + QStringLiteral("Work/HourFirst")).toInt(), row.stored);
        CPlannerOptions loaded;
        loaded.Load();
        // The loaded hour is compared with the stored integer divided by 100, for example 815 /
        // 100.0 for 8.15.
        EXPECT_DOUBLE_EQ(loaded.m_hourFirst, row.stored / 100.0);
        EXPECT_EQ(loaded.m_backColor, 0x00FF8040u);
        EXPECT_FALSE(loaded.m_monthCompressWeekend);
    }
    // Each pass saves the same end hour, so one check after the loop is enough.
    EXPECT_EQ(Stored(kPlanner + QStringLiteral("Work/HourLast")).toInt(), 2359);
    // 24.0 itself is allowed as the end of the day; one minute more is not.
    EXPECT_TRUE(IsValidWorkHour(24.0));
    EXPECT_FALSE(IsValidWorkHour(24.01));
    EXPECT_FALSE(IsValidWorkHour(-1.0));
}

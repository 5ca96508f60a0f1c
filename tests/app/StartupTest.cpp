#include "records/AddressBookStore.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace {

QString DataFolder()
{
    return TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer");
}

QString JournalPath()
{
    return DataFolder() + QStringLiteral("/diagnostics/tavmora-journal.log");
}

QString MarkerPath()
{
    return DataFolder() + QStringLiteral("/diagnostics/startup-incomplete.marker");
}

QString SettingsPath()
{
    return TestFolders::ConfigHome() + QStringLiteral("/Tavmora/Organizer/TavmoraOrganizer.ini");
}

// The journal's lines without their time stamps ("Startup | Started").
QStringList JournalEntries()
{
    QStringList entries;
    for (const QByteArray& line : ReadFileBytes(JournalPath()).split('\n')) {
        if (line.size() > 22)
            entries << QString::fromUtf8(line.mid(22));
    }
    return entries;
}

// The program's own lines: the offscreen platform the tests run on says
// through Qt's warnings which window functions it lacks, and those reach the
// journal too.
QStringList ProgramEntries()
{
    QStringList entries = JournalEntries();
    entries.removeIf([](const QString& entry) {
        // The offscreen platform has no OpenGL: the plugin and the web engine
        // of the assistant's pane say so. The version check runs two seconds
        // after the start, against a closed loopback port here; its line may
        // or may not be there yet.
        return entry.startsWith(QStringLiteral("Qt warning | This plugin does not support"))
               || entry.startsWith(QStringLiteral("Qt warning | WebEngineContext used before"))
               || entry.startsWith(QStringLiteral("Qt warning | No suitable graphics backend found"))
               || entry.startsWith(QStringLiteral("Startup version check | "));
    });
    return entries;
}

int CountEntries(const QString& entry)
{
    return static_cast<int>(JournalEntries().count(entry));
}

// The real program on the offscreen platform, with this test's folders.
class COrganizer
{
public:
    explicit COrganizer(QStringList arguments = {}, bool unattended = true,
                        const std::vector<std::pair<QString, QString>>& environment = {})
    {
        m_process.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/TavmoraOrganizer"));
        m_process.setArguments(arguments);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Without definitions the start-up ClamAV check warns in a box of its
        // own; these starts are about the start itself.
        env.insert(QStringLiteral("TAVMORA_CLAMSCAN"), TestFolders::Root() + QStringLiteral("/no-clamscan"));
        if (unattended)
            env.insert(QStringLiteral("TAVMORA_UNATTENDED"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("TAVMORA_UNATTENDED"));
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        m_process.setProcessEnvironment(env);
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }

    ~COrganizer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void Signal(int signalNumber) { ::kill(static_cast<pid_t>(m_process.processId()), signalNumber); }

    bool WaitForExit(int timeoutMs)
    {
        return WaitFor([&]() { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }
    int ExitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return m_process.exitStatus(); }
    QByteArray Stderr() { return m_stderr += m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_stderr;
};

// A cold start of the whole program takes 3 s on an idle machine and was
// measured at 10 to 45 s with eight starts at once on a loaded one (the
// dynamic loading of the libraries alone took up to 5 s); a fixed 30 s wait
// failed there now and then. Waits for the program's own steps get the
// headroom of ctest's 300 s limit, so only a program that never gets there fails.
const int kProgramStepMs = 120000;

bool WaitForEntryCount(const QString& entry, int count, int timeoutMs = kProgramStepMs)
{
    return WaitFor([&]() { return CountEntries(entry) >= count; }, timeoutMs);
}

// What the journal says, for failure messages.
std::string Journal()
{
    return JournalEntries().join(QLatin1Char('\n')).toStdString();
}

std::vector<ContactRecord> Contacts()
{
    std::vector<ContactRecord> contacts;
    CString error;
    EXPECT_TRUE(LoadContacts(contacts, error)) << error.ToStdString();
    return contacts;
}

// Whether the address book holds a contact yet, read while the program may
// be writing it: a read that finds the file busy only means "not yet".
bool HasContacts()
{
    std::vector<ContactRecord> contacts;
    CString error;
    return LoadContacts(contacts, error) && !contacts.empty();
}

QString WriteCard(const char* fileName, const char* name)
{
    const QString path = TestFolders::Root() + QLatin1Char('/') + QLatin1String(fileName);
    WriteFileBytes(path, QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEND:VCARD\r\n");
    return path;
}

} // namespace

TEST(Startup, NormalStartJournalsInOrderAndSigtermSavesTheSettings)
{
    COrganizer organizer;
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 1));
    EXPECT_EQ(ProgramEntries(),
              (QStringList{QStringLiteral("Process start | Diagnostics initialized"),
                           QStringLiteral("Startup | Started"), QStringLiteral("Startup | Completed")}));
    EXPECT_FALSE(QFileInfo::exists(MarkerPath()));
    EXPECT_TRUE(QFileInfo(DataFolder() + QStringLiteral("/databases")).isDir());
    EXPECT_FALSE(QSettings(SettingsPath(), QSettings::IniFormat).contains(QStringLiteral("Settings3/ShowToolTips")));

    QElapsedTimer clock;
    clock.start();
    organizer.Signal(SIGTERM);
    ASSERT_TRUE(organizer.WaitForExit(5000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(organizer.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(organizer.ExitCode(), 0);

    // The signal took the path of the user's close: the window journalled
    // it and saved its layout, which only that path does.
    EXPECT_EQ(CountEntries(QStringLiteral("Main window | Close requested")), 1);
    QSettings settings(SettingsPath(), QSettings::IniFormat);
    bool layoutSaved = false;
    for (const QString& key : settings.allKeys())
        layoutSaved =
            layoutSaved || (key.startsWith(QStringLiteral("MainWindow/")) && key.endsWith(QStringLiteral("/Geometry")));
    EXPECT_TRUE(layoutSaved) << "the close path saves the window layout";
    EXPECT_EQ(settings.value(QStringLiteral("Settings3/ApplicationDefaults/MailCheckIntervalMinutes")).toInt(), 10);
    EXPECT_EQ(settings.value(QStringLiteral("Settings3/Options/Planner/Work/HourLast")).toInt(), 1800);
    EXPECT_EQ(settings.value(QStringLiteral("Settings3/ShowToolTips")).toInt(), 1);
    EXPECT_EQ(settings.value(QStringLiteral("Document/Mode")).toInt(), 0);
    EXPECT_FALSE(organizer.Stderr().contains("display settings")) << organizer.Stderr().constData();
    // The lock is free again: the next start runs as a first instance.
    COrganizer next;
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 2));
    next.Signal(SIGINT);
    ASSERT_TRUE(next.WaitForExit(5000));
    EXPECT_EQ(next.ExitCode(), 0);
}

TEST(Startup, StartKilledMidwayMakesTheNextStartSafeWithoutSavingTheOverrides)
{
    {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Settings3/ApplicationDefaults/BackgroundMailCheckingEnabled"), 1);
        settings.setValue(QStringLiteral("Settings3/ApplicationDefaults/BackupSchedulerEnabled"), 1);
        settings.setValue(QStringLiteral("Settings3/ApplicationDefaults/OllamaEnabled"), 0);
        settings.setValue(QStringLiteral("Settings3/ApplicationDefaults/RemoteOllamaEnabled"), 1);
    }
    const QString card = WriteCard("stuck.vcf", "Stuck Start");
    {
        // With real message boxes the start waits on the import's box, after
        // the marker was written and before it is removed; it dies there.
        COrganizer interrupted({card}, false);
        ASSERT_TRUE(WaitFor(HasContacts, kProgramStepMs)) << Journal() << interrupted.Stderr().constData();
        EXPECT_TRUE(QFileInfo::exists(MarkerPath()));
        EXPECT_EQ(CountEntries(QStringLiteral("Startup | Completed")), 0);
        interrupted.Signal(SIGKILL);
        ASSERT_TRUE(interrupted.WaitForExit(kProgramStepMs));
    }
    EXPECT_TRUE(QFileInfo::exists(MarkerPath()));

    COrganizer safe;
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 1)) << Journal() << safe.Stderr().constData();
    EXPECT_EQ(CountEntries(QStringLiteral("Safe startup | Previous startup did not complete; background mail, "
                                          "backup, and Ollama disabled for this run")),
              1);
    EXPECT_FALSE(QFileInfo::exists(MarkerPath()));
    safe.Signal(SIGTERM);
    ASSERT_TRUE(safe.WaitForExit(kProgramStepMs)) << Journal();
    EXPECT_EQ(CountEntries(QStringLiteral("Safe startup | Original settings restored before save")), 1);

    QSettings settings(SettingsPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Settings3/ApplicationDefaults/BackgroundMailCheckingEnabled")).toInt(), 1);
    EXPECT_EQ(settings.value(QStringLiteral("Settings3/ApplicationDefaults/BackupSchedulerEnabled")).toInt(), 1);
    EXPECT_EQ(settings.value(QStringLiteral("Settings3/ApplicationDefaults/OllamaEnabled")).toInt(), 0);
    EXPECT_EQ(settings.value(QStringLiteral("Settings3/ApplicationDefaults/RemoteOllamaEnabled")).toInt(), 1);

    // A start after a clean one is not safe again.
    COrganizer normal;
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 2))
        << Journal() << normal.Stderr().constData();
    normal.Signal(SIGTERM);
    ASSERT_TRUE(normal.WaitForExit(kProgramStepMs)) << Journal();
    EXPECT_EQ(CountEntries(QStringLiteral("Safe startup | Original settings restored before save")), 1);
}

TEST(Startup, FirstInstanceImportsACommandLineVCardAndShowsTheAddressBook)
{
    const QString card = WriteCard("Jane.VCF", "Jane Doe");
    COrganizer organizer({QLatin1Char('"') + card + QLatin1Char('"')});
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 1));
    const std::vector<ContactRecord> contacts = Contacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].display_name, CString(L"Jane Doe"));
    EXPECT_TRUE(WaitFor([&]() { return organizer.Stderr().contains("Added Jane Doe to the Address Book."); }));
    organizer.Signal(SIGTERM);
    ASSERT_TRUE(organizer.WaitForExit(5000));
    QSettings settings(SettingsPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Startup/LastViewMode")).toInt(), 5);
    EXPECT_EQ(settings.value(QStringLiteral("Document/Mode")).toInt(), 5);
}

TEST(Startup, SecondStartHandsOverAndEndsAtOnceWithoutSavingAnything)
{
    // The daily backup would save its time into the settings file while the
    // first instance runs.
    QSettings(SettingsPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Settings3/ApplicationDefaults/BackupSchedulerEnabled"), 0);
    COrganizer first;
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 1));

    const QString card = WriteCard("second.vcf", "Second Start");
    const QByteArray settingsBefore = ReadFileBytes(SettingsPath());
    // The second start hands over without waiting for an answer: it ends
    // even while the first cannot answer at all (busy, or hung), and does
    // not go on as a first instance. How long a start takes depends on the
    // machine's load, so no time figure is compared.
    first.Signal(SIGSTOP);
    COrganizer second({card});
    const bool secondEnded = second.WaitForExit(kProgramStepMs);
    first.Signal(SIGCONT);
    ASSERT_TRUE(secondEnded) << "the second start waited for the first" << second.Stderr().constData();
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(second.Stderr().contains("Added Second Start to the Address Book.")) << second.Stderr().constData();
    EXPECT_FALSE(second.Stderr().contains("already running"));
    ASSERT_EQ(Contacts().size(), 1u);
    EXPECT_EQ(CountEntries(QStringLiteral("Startup | Started")), 1);
    EXPECT_EQ(ReadFileBytes(SettingsPath()), settingsBefore);
    EXPECT_TRUE(first.IsRunning());

    // A start without a file says it when nobody takes the hand-over, so
    // its silence shows the running first instance took it.
    COrganizer third;
    ASSERT_TRUE(third.WaitForExit(kProgramStepMs));
    EXPECT_EQ(third.ExitCode(), 0);
    EXPECT_FALSE(third.Stderr().contains("already running"));
    EXPECT_EQ(ReadFileBytes(SettingsPath()), settingsBefore);

    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitForExit(kProgramStepMs));
    EXPECT_TRUE(QSettings(SettingsPath(), QSettings::IniFormat).contains(QStringLiteral("Settings3/ShowToolTips")));
}

namespace {

// An executable shell script in the test's folder.
QString WriteStartupScript(const char* name, const QByteArray& body)
{
    const QString path = TestFolders::Root() + QLatin1Char('/') + QLatin1String(name);
    WriteFileBytes(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// An update server that takes the version request and never answers, as a
// network that swallows packets does; it counts the requests it holds.
class CSilentUpdateServer
{
public:
    CSilentUpdateServer()
        : m_server([this](const FakeHttpRequest&) {
              ++m_held;
              FakeHttpResponse response;
              response.delayMs = 600000;
              return response;
          })
    {
        EXPECT_TRUE(m_server.Start());
    }
    QString Url() const { return m_server.BaseUrl() + QLatin1Char('/'); }
    int Held() const { return m_held.load(); }

private:
    std::atomic<int> m_held{0};
    FakeHttpServer m_server;
};

} // namespace

// Offline with ClamAV but no definitions: the start-up asks its question
// while the window is being made, and the start still gets to its window
// with the box saying one thing and keeping freshclam's log for Details.
TEST(Startup, AQuestionDuringStartUpIsAnsweredAndTheWindowShows)
{
    CSilentUpdateServer updates;
    QByteArray log;
    for (int i = 1; i <= 30; ++i)
        log += "echo \"ERROR: Can't connect to database.clamav.net, attempt " + QByteArray::number(i) + "\"\n";
    const std::vector<std::pair<QString, QString>> environment{
        {QStringLiteral("TAVMORA_CLAMSCAN"), WriteStartupScript("clamscan", "echo 'ClamAV 1.0.7'\n")},
        {QStringLiteral("TAVMORA_FRESHCLAM"), WriteStartupScript("freshclam", log + "exit 1\n")},
        {QStringLiteral("TAVMORA_PRODUCT_SITE"), updates.Url()},
    };
    COrganizer organizer({}, true, environment);
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 1)) << Journal();
    ASSERT_TRUE(WaitFor([&]() { return organizer.Stderr().contains("definitions are not installed"); }, kProgramStepMs))
        << organizer.Stderr().constData();
    const QByteArray stderrText = organizer.Stderr();
    EXPECT_FALSE(stderrText.contains("Can't connect")) << stderrText.constData();
    EXPECT_TRUE(organizer.IsRunning());
    organizer.Signal(SIGTERM);
    ASSERT_TRUE(organizer.WaitForExit(kProgramStepMs));
    EXPECT_EQ(organizer.ExitCode(), 0);
}

// Closing while the version check waits on a silent server, then starting
// again at once: the closing program stops its transfer instead of waiting it
// out, lets go of the single-instance lock first, and the new start waits
// for it instead of handing over to it, then shows its own window.
TEST(Startup, StartingAgainRightAfterAnOfflineCloseShowsTheWindow)
{
    CSilentUpdateServer updates;
    const std::vector<std::pair<QString, QString>> environment{{QStringLiteral("TAVMORA_PRODUCT_SITE"), updates.Url()}};
    COrganizer first({}, true, environment);
    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 1)) << Journal();
    ASSERT_TRUE(WaitFor([&]() { return updates.Held() >= 1; }, kProgramStepMs));

    QElapsedTimer clock;
    clock.start();
    first.Signal(SIGTERM);
    COrganizer second({}, true, environment);
    ASSERT_TRUE(first.WaitForExit(kProgramStepMs));
    // The transfer ended at curl's next progress call, not at its time-out.
    EXPECT_LT(clock.elapsed(), 8000) << Journal();
    EXPECT_EQ(first.ExitCode(), 0);

    ASSERT_TRUE(WaitForEntryCount(QStringLiteral("Startup | Completed"), 2))
        << Journal() << second.Stderr().constData();
    EXPECT_TRUE(second.IsRunning());
    EXPECT_FALSE(second.Stderr().contains("already running")) << second.Stderr().constData();
    EXPECT_EQ(CountEntries(QStringLiteral("Main window | Close requested")), 1);
    second.Signal(SIGTERM);
    ASSERT_TRUE(second.WaitForExit(kProgramStepMs));
    EXPECT_EQ(second.ExitCode(), 0);
}

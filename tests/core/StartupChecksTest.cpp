/*
 * Tests the checks made at program start: a damaged settings file, a secret key that opens no
 * stored password, and a full disk. The first two build each bad state on disk from a table row,
 * run the check, compare the exact text for the user, and then run the check again to see that it
 * has nothing more to say. The key test steers a registered probe through a global flag that says
 * whether secrets are stored. The full-disk test leaves the work to a child program and compares
 * what it prints.
 */
#include "core/StartupChecks.h"

#include "platform/SecretProtection.h"
#include "platform/SettingsFile.h"

#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

namespace {

// What the registered probe answers: whether the test keeps stored secrets.
std::atomic<bool> g_startupChecksSecretsStored{false};

// The static local registers the probe once per process, however often this is called. The probe
// reads the flag at each call, so a test can change the answer after registering.
void RegisterStartupChecksProbe()
{
    static const bool registered = [] {
        AddStoredSecretProbe([] { return g_startupChecksSecretsStored.load(); });
        return true;
    }();
    (void)registered;
}

QStringList StartupChecksFilesBeside(const QString& path, const QString& pattern)
{
    // The file's name and the pattern together form the wildcard, searched in the file's own
    // folder. AllEntries also finds folders, which matters when a folder stood in the key's place
    // and was moved aside.
    return QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + pattern}, QDir::AllEntries);
}

int StartupChecksMode(const QString& path)
{
    // Zeroed first, so a failed stat gives mode 0, which matches none of the expected modes.
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type and keeps the nine permission bits.
    return static_cast<int>(info.st_mode & 0777);
}

} // namespace

TEST(StartupChecks, ADamagedSettingsFileIsKeptBesideItAndReportedOnce)
{
    struct Row
    {
        const char* label;
        QByteArray bytes;
        bool damaged;
    };
    // The two damaged forms are a tail of 64 zero bytes and a last line that stops inside a key
    // name, with neither a value nor a line end. Both keep LastViewMode=3 readable.
    const Row rows[] = {
        {"whole", "[Startup]\nLastViewMode=3\n", false},
        {"zero bytes", QByteArray("[Startup]\nLastViewMode=3\n") + QByteArray(64, '\0'), true},
        {"cut off", "[Startup]\nLastViewMode=3\n[Mail]\nSpamOptionsAcc", true},
    };
    const QString path = GetSettingsFilePath();
    for (const Row& row : rows) {
        // Every round starts with an empty folder, so a copy kept in an earlier round is not
        // counted again.
        QDir(QFileInfo(path).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteFileBytes(path, row.bytes);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        CString notice;
        EXPECT_EQ(RepairDamagedSettingsFile(notice), row.damaged) << row.label;
        // The file was set to 0644 just before, so 0600 shows that the check narrows the mode, for
        // a whole file as well.
        EXPECT_EQ(StartupChecksMode(path), 0600) << row.label;
        const QStringList kept = StartupChecksFilesBeside(path, QStringLiteral(".damaged-*"));
        if (!row.damaged) {
            EXPECT_TRUE(notice.IsEmpty()) << row.label;
            EXPECT_TRUE(kept.isEmpty()) << row.label;
            continue;
        }
        // Fatal, because front() needs an entry.
        ASSERT_EQ(kept.size(), 1) << row.label;
        const QString keptPath = QFileInfo(path).absolutePath() + QLatin1Char('/') + kept.front();
        EXPECT_EQ(notice, CString::Formatted(L"The settings file was damaged; Tavmora Organizer kept it as %s and uses "
                                             L"the settings it could read, with defaults for the rest.",
                                             CString(keptPath)))
            << row.label;
        // The kept copy must be the damaged file byte for byte, so that nothing is lost by the
        // repair.
        EXPECT_EQ(ReadFileBytes(keptPath), row.bytes) << row.label;
        // What could be read carries over.
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("Startup/LastViewMode")).toInt(), 3)
            << row.label;
        CString again;
        EXPECT_FALSE(RepairDamagedSettingsFile(again)) << row.label << ": said once";
        EXPECT_TRUE(again.IsEmpty()) << row.label;
    }
}

TEST(StartupChecks, AKeyThatOpensNoPasswordIsNamedAndCanBeMadeAnew)
{
    RegisterStartupChecksProbe();
    const QString key = GetSecretKeyFilePath().q();
    struct Row
    {
        const char* label;
        // Puts the key path into the state under test; the empty functions leave the key missing.
        std::function<void()> make;
        bool secretsStored;
        const wchar_t* why; // null: nothing to ask
        // How many old keys ReplaceSecretKey must set aside: 0 where there was nothing to move.
        qsizetype keptAside;
    };
    // A missing key is judged by the probe: with stored passwords it leads to a question, on a new
    // profile it does not. A key of the wrong length or a folder in its place leads to the
    // question in these rows.
    const Row rows[] = {
        {"usable",
         [] {
             CString sealed, error;
             // Sealing any text makes the key when there is none, which is all this row needs; the
             // sealed result is dropped.
             ProtectSecret(CString(L"x"), sealed, error);
         },
         true, nullptr, 0},
        {"wrong length", [&] { WriteFileBytes(key, QByteArray(10, 'k')); }, true, L"does not have the length of a key",
         1},
        {"a folder", [&] { QDir().mkpath(key); }, true, L"is not a file", 1},
        {"missing while passwords are stored", [] {}, true, L"is missing", 0},
        {"missing on a new profile", [] {}, false, nullptr, 0},
    };
    for (const Row& row : rows) {
        // The key's folder is emptied before make() runs, so that no key or set-aside copy carries
        // over from the row before.
        QDir(QFileInfo(key).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(key).absolutePath());
        row.make();
        g_startupChecksSecretsStored = row.secretsStored;
        CString question;
        EXPECT_EQ(CheckSecretKeyAtStartup(question), row.why != nullptr) << row.label;
        if (!row.why) {
            EXPECT_TRUE(question.IsEmpty()) << row.label;
            continue;
        }
        EXPECT_EQ(question, CString::Formatted(L"Stored passwords cannot be opened because the secret key file %s %s: "
                                               L"make a new key now, knowing that passwords stored with the old key "
                                               L"stay unreadable and must be entered again?",
                                               CString(key), CString(row.why)))
            << row.label;
        // The user said yes: the bad key is kept aside and a new one seals
        // and opens secrets again.
        CString error;
        ASSERT_TRUE(ReplaceSecretKey(error)) << row.label << ": " << error.ToStdString();
        EXPECT_EQ(CheckSecretKey(), SecretKeyState::Usable) << row.label;
        EXPECT_EQ(StartupChecksFilesBeside(key, QStringLiteral(".unusable-*")).size(), row.keptAside) << row.label;
        CString sealed;
        // Sealing and opening a text shows that the new key really works, beyond having the right
        // form.
        ASSERT_TRUE(ProtectSecret(CString(L"hunter2"), sealed, error)) << row.label << ": " << error.ToStdString();
        EXPECT_EQ(UnprotectSecret(sealed), CString(L"hunter2")) << row.label;
        EXPECT_FALSE(CheckSecretKeyAtStartup(question)) << row.label;
    }
    // The probe stays registered for the life of the process, so the flag goes back to its
    // starting value for later tests.
    g_startupChecksSecretsStored = false;
}

// A start on a disk with no room left, in a child process that mounts a
// small file system of its own (in a mount namespace of its own, so nothing
// outside the test's folder ever sees it) and fills it.
TEST(StartupChecks, OnAFullDiskTheDatabasesAreReadReadOnlyAndTheUserIsTold)
{
    const QString mountPoint = TestFolders::Root() + QStringLiteral("/small-disk");
    QDir().mkpath(mountPoint);
    QProcess child;
    child.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/full_disk_child"));
    child.setArguments({mountPoint});
    child.start();
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    // Checked before the lines, so that a child that failed early shows its own output.
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString() << errors.toStdString();
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The whole output is compared, order included: after the notice the stored account and
    // message can still be read, and the save is refused.
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("disk full: yes"),
                           QStringLiteral("notice: The disk that holds Tavmora Organizer's data (%1/localappdata/"
                                          "TavmoraOrganizer/) is full, so its databases are opened read-only: mail can "
                                          "be read, but nothing new can be saved until you free some space and restart "
                                          "the program.")
                               .arg(mountPoint),
                           QStringLiteral("accounts: 1 Full Disk"), QStringLiteral("messages: 1 Kept subject"),
                           QStringLiteral("save: refused")}))
        << errors.toStdString();
}

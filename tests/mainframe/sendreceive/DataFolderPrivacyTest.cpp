#include "core/DatabaseBackup.h"
#include "mail/backend/MessageCache.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "platform/SettingsFile.h"
#include "platform/Sqlite.h"
#include "support/OrganizerProcess.h"

#include <QtCore/QDirIterator>

#include <csignal>
#include <sys/stat.h>

namespace {

// Everything below the folder that another local user could read, enter or
// write, with its mode.
QStringList OpenToOthers(const QString& folder)
{
    QStringList open;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{folder};
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        if (info.st_mode & 077)
            open << QStringLiteral("%1 %2").arg(info.st_mode & 0777, 0, 8).arg(path);
    }
    return open;
}

void RunOrganizerOnce(int startsSoFar)
{
    COrganizerProcess organizer;
    ASSERT_TRUE(organizer.WaitForJournalEntry(QStringLiteral("Startup | Completed"), startsSoFar + 1))
        << organizer.Stderr().constData();
    organizer.Signal(SIGTERM);
    ASSERT_TRUE(organizer.WaitForExit(30000));
}

// Restores the test process's file creation mask.
class CPrivacyTestMask
{
public:
    explicit CPrivacyTestMask(mode_t mask) : m_old(::umask(mask)) {}
    ~CPrivacyTestMask() { ::umask(m_old); }
    CPrivacyTestMask(const CPrivacyTestMask&) = delete;
    CPrivacyTestMask& operator=(const CPrivacyTestMask&) = delete;

private:
    mode_t m_old;
};

} // namespace

// The program on an empty profile, then a receive with a quarantined
// attachment, a backup and a restore made under the usual file creation mask
// (022), then the program again: nothing in the data folder, nor the settings
// file, can be read by another user.
TEST_F(SendReceiveTest, TheDataFolderAndTheSettingsAreOwnerOnly)
{
    const CPrivacyTestMask usualMask(022);
    const QString data = TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer");
    RunOrganizerOnce(0);
    EXPECT_EQ(OpenToOthers(data), QStringList());

    const MailAccount account = SavedAccount();
    ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Ann <ann@friends.test>", "Hello")));
    ASSERT_TRUE(dovecot.Deliver(
        user, "INBOX",
        "From: Bob <bob@friends.test>\r\nTo: me@mail.test\r\nSubject: Tool\r\nDate: Mon, 1 Jan 2024 10:00:00 "
        "+0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
        "text/plain\r\n\r\nSee.\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
        "filename=\"tool.exe\"\r\n\r\nMZ program\r\n--b--\r\n"));
    dovecot.FixOwnership(user);
    EXPECT_EQ(RunJob(Job({account})).newMessages, 2);
    CString backup;
    CString error;
    ASSERT_TRUE(CreateDatabaseBackupZip(backup, error, CString(kManualBackupPrefix))) << error.ToStdString();
    const DatabaseRestoreOutcome restore = RunDatabaseRestore(backup);
    ASSERT_TRUE(restore.success) << restore.error.ToStdString();
    CSqliteDatabase::CloseParkedConnections();
    CloseAllImapSessions();

    // The next start puts the restore in place and mends the modes.
    RunOrganizerOnce(1);
    EXPECT_EQ(OpenToOthers(data), QStringList());
    EXPECT_EQ(OpenToOthers(QFileInfo(GetSettingsFilePath()).absolutePath()), QStringList());
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/databases/settings.db.sqlite")));
}

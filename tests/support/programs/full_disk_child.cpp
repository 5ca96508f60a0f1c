// Starts the organizer's stores on a disk with no room left: mounts a small
// file system of its own on the folder it is given (in a mount namespace of
// its own, which ends with the process), makes a profile there with one
// account and one cached message, fills the disk, and then does what a start
// does. Prints what it found, one line each, for the full-disk test.
#include "core/StartupChecks.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "platform/DiskSpace.h"
#include "platform/Sqlite.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int Fail(const char* step)
{
    std::fprintf(stderr, "%s failed\n", step);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Fail("arguments");
    const QString root = QString::fromLocal8Bit(argv[1]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail("a mount namespace (run as root)");
    if (::mount("tmpfs", argv[1], "tmpfs", 0, "size=4m,nr_inodes=400") != 0)
        return Fail("the small file system");
    ::setenv("LOCALAPPDATA", QFile::encodeName(root + QStringLiteral("/localappdata")).constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")).constData(), 1);
    QCoreApplication app(argc, argv);

    MailAccount account;
    account.displayName = L"Full Disk";
    account.emailAddress = L"full@disk.test";
    account.incomingServer = L"127.0.0.1";
    account.userName = L"full";
    account.password = L"secret";
    CString error;
    if (!SaveMailAccount(account, error))
        return Fail("saving the account");
    ImapMailMessage message;
    message.uid = L"7";
    message.subject = L"Kept subject";
    message.date = L"Mon, 1 Jan 2024 10:00:00 +0000";
    if (!StoreCachedMessageHeader(account.id, CString(L"INBOX"), message, nullptr, error))
        return Fail("storing a message");
    // The program ends: its files are closed, the logs copied into them, and
    // an empty log goes with its index, as the last writer's close leaves it.
    CSqliteDatabase::CloseParkedConnections();
    const QString settings = GetSettingsDatabasePath().q();
    if (QFileInfo(settings + QStringLiteral("-wal")).size() == 0) {
        QFile::remove(settings + QStringLiteral("-wal"));
        QFile::remove(settings + QStringLiteral("-shm"));
    }

    {
        // Every last byte: blocks, then smaller pieces down to one byte.
        const int fd = ::open(QFile::encodeName(root + QStringLiteral("/filler")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return Fail("the filler");
        const QByteArray block(65536, 'f');
        for (qsizetype size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.constData(), static_cast<size_t>(size)) == size) {
            }
        }
        ::close(fd);
        // And every last file entry, so no log file can be made either.
        for (int i = 0;; ++i) {
            const int entry = ::open(QFile::encodeName(root + QStringLiteral("/entry-%1").arg(i)).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (entry < 0)
                break;
            ::close(entry);
        }
    }

    Say(QStringLiteral("disk full: %1").arg(IsDiskFullAt(root) ? QStringLiteral("yes") : QStringLiteral("no")));
    CString notice;
    CheckDataFolderDiskSpace(notice);
    Say(QStringLiteral("notice: ") + notice.q());
    std::vector<MailAccount> accounts;
    if (LoadMailAccounts(accounts, error))
        Say(QStringLiteral("accounts: %1 %2")
                .arg(accounts.size())
                .arg(accounts.empty() ? QString() : accounts[0].displayName.q()));
    else
        Say(QStringLiteral("accounts: ") + error.q());
    std::vector<ImapMailMessage> messages;
    if (LoadCachedMessages(account.id, CString(L"INBOX"), messages, error))
        Say(QStringLiteral("messages: %1 %2")
                .arg(messages.size())
                .arg(messages.empty() ? QString() : messages[0].subject.q()));
    else
        Say(QStringLiteral("messages: ") + error.q());
    account.displayName = L"Renamed";
    Say(SaveMailAccount(account, error) ? QStringLiteral("save: stored") : QStringLiteral("save: refused"));
    return 0;
}

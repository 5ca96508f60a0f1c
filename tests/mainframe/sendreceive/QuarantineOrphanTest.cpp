#include "mail/backend/MessageCache.h"
#include "mail/security/QuarantineFiles.h"
#include "mail/security/QuarantineRelease.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "platform/Sqlite.h"

#include <QtCore/QProcess>

#include <csignal>

namespace {

// A message with a program attached: its static checks alone quarantine it.
QByteArray OrphanTestMail(int n)
{
    return "From: Ann <ann@friends.test>\r\nTo: me@mail.test\r\nSubject: Tool " + QByteArray::number(n)
           + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee the tool.\r\n"
             "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"tool"
           + QByteArray::number(n) + ".exe\"\r\n\r\n" + (QByteArray("MZ") + QByteArray(600, 'p')).toBase64()
           + "\r\n--b--\r\n";
}

int OrphanTestFileCount()
{
    return static_cast<int>(QDir(GetQuarantineFolder().q()).entryList(QDir::Files | QDir::Hidden).size());
}

// The INBOX rows stored so far, read on a connection of its own while the
// receive writes.
int OrphanTestRowCount(int accountId)
{
    const CString path = GetFolderCachePath(accountId, CString(L"INBOX"));
    if (!QFileInfo::exists(path.q()))
        return 0;
    CSqliteDatabase db;
    CString error;
    if (!db.OpenReadOnly(path, 1000, error))
        return 0;
    CSqliteStatement count = db.Prepare("SELECT COUNT(*) FROM folder_messages;", error);
    return count.IsValid() && count.Step(error) == CSqliteStatement::StepResult::Row ? count.ColumnInt(0) : 0;
}

} // namespace

// A receive with quarantined attachments killed five times at different
// points: after the next start, every file in the quarantine has its row,
// and none is left under a temporary name.
TEST_F(SendReceiveTest, ReceivesKilledWhileQuarantiningLeaveNoFileWithoutARow)
{
    const MailAccount account = SavedAccount();
    const int count = 1500;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", OrphanTestMail(n)));
    dovecot.FixOwnership(user);

    // Each run is killed either once so many new quarantine files are
    // written (before its rows are stored, or between batches), or right
    // after one more batch of rows is stored (while the next batch's files
    // wait for theirs); each run takes up what the ones before left out.
    struct Kill
    {
        int newFiles;
        int newRows;
    };
    const Kill kills[] = {{30, 0}, {0, 1}, {400, 0}, {0, 1}, {100, 0}};
    int recorded = 0;
    for (const Kill& kill : kills) {
        const int after = kill.newFiles;
        const int before = OrphanTestFileCount();
        const int rowsBefore = OrphanTestRowCount(account.id);
        QProcess child;
        child.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/quarantine_receive_child"));
        child.setArguments({QString::number(account.id), services.trustedCaFile.q()});
        child.start();
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(WaitFor(
            [&] {
                if (child.state() == QProcess::NotRunning)
                    return true;
                return kill.newFiles > 0 ? OrphanTestFileCount() >= before + kill.newFiles
                                         : OrphanTestRowCount(account.id) >= rowsBefore + kill.newRows;
            },
            240000))
            << "kill after " << after;
        ASSERT_EQ(child.state(), QProcess::Running)
            << "the receive ended before it could be killed: " << child.readAllStandardError().constData();
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));

        // What the next start does before anything else.
        CSqliteDatabase::CloseParkedConnections();
        RecoverQuarantineFolder();

        QuarantineListing listing;
        CString error;
        ASSERT_TRUE(LoadQuarantineListing(listing, error)) << error.ToStdString();
        recorded = 0;
        for (const QuarantinedAttachment& row : listing.rows) {
            EXPECT_FALSE(IsRecoveredQuarantineFile(row))
                << "kill after " << after << ": " << row.quarantinePath.ToStdString() << " has no row";
            if (!IsRecoveredQuarantineFile(row)) {
                ++recorded;
                EXPECT_TRUE(QFileInfo::exists(row.quarantinePath.q())) << row.quarantinePath.ToStdString();
            }
        }
        EXPECT_EQ(OrphanTestFileCount(), recorded) << "kill after " << after;
    }
    EXPECT_GT(recorded, 0) << "the runs stored quarantined attachments";
}

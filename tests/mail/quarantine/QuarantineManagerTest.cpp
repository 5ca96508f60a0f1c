/*
 * Runs the quarantine manager dialog against real files, a real message cache and a real scan, and
 * checks that the three stay in agreement. A test quarantines EICAR text through the scanner,
 * stores the message record that names the file, opens the dialog and works it by its widgets'
 * object names. Box answers and save paths are scripted before a click, since the click runs the
 * whole action. The results are then read from the list, the store and the disk. Later tests go
 * below the dialog, to restored backups, a moved profile and start-up recovery.
 */
#include "core/AppFolders.h"
#include "core/DatabaseBackup.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailServices.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/QuarantineFiles.h"
#include "mail/security/QuarantineRelease.h"
#include "mail/security/ui/QuarantineManagerDialog.h"
#include "mail/security/SecurityTestSupport.h"
#include "platform/Sqlite.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/ProcessTestSupport.h"

#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/xattr.h>

namespace {

// Boxes are compared with these as whole texts, so a change of wording in the product has to be
// made here too. The table of failures also uses kNotCleared to choose its clean-up.
const CString kCopyFailed(L"Tavmora could not copy the quarantined attachment to the selected location.");
const CString kReleased(L"The attachment was released. Its saved copy stays marked as coming from e-mail.");
const CString kNotCleared(L"The released copy was removed because Tavmora could not clear the quarantine file.");

// Returns the origin mark of a file, or an empty string when it has none. A missing mark still
// counts as supported, so it fails the test; only a file system without such attributes lets the
// caller skip the check.
QString OriginOf(const QString& path, bool& supported)
{
    char value[256] = {};
    // The call returns a length and adds no terminating zero, so the text is built from that
    // length. A value longer than the buffer makes it fail, which reads as an empty string.
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", value, sizeof value);
    // errno means something only after a failed call, so the size is tested first.
    supported = size >= 0 || errno != ENOTSUP;
    return size < 0 ? QString() : QString::fromUtf8(value, static_cast<int>(size));
}

// The manager over real quarantined attachments: EICAR, made at run time,
// judged by the real clamscan with a signature database the test writes.
class QuarantineManagerTest : public ::testing::Test
{
protected:
    // m_services is a member and thus already built at this point; a missing clamscan is reported
    // here, before a test could use it.
    void SetUp() override
    {
        ASSERT_FALSE(FindClamAvTool(CString(L"clamscan")).IsEmpty()) << "clamscan (Debian package clamav) is missing";
        WriteClamAvTestDatabase(GetClamAvDatabaseFolder().q());
        m_work = TestFolders::Root() + QStringLiteral("/Downloads");
        QDir().mkpath(m_work);
    }

    // Returns the id the account has after saving. An empty address is allowed, and the list then
    // shows the display name.
    int AddAccount(const char* name, const char* address)
    {
        MailAccount account;
        account.displayName = CString(name);
        account.emailAddress = CString(address);
        account.incomingServer = "127.0.0.1";
        account.userName = "user";
        CString error;
        EXPECT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
        return account.id;
    }

    // A cached message with one attachment that the real scan quarantined.
    QuarantinedAttachment Quarantine(int accountId, const char* folder, const char* uid, const char* fileName,
                                     const char* subject, const char* date)
    {
        ImapMailAttachment attachment;
        attachment.fileName = CString(fileName);
        attachment.contentType = "text/plain";
        attachment.data = EicarText();
        AttachmentScanResult scan;
        CString error;
        // The scan writes the quarantine file under a pending name; the path in its result is the
        // final one, which the file bears once its record is stored.
        EXPECT_TRUE(m_services.ScanAttachment(attachment, scan, error, true)) << error.ToStdString();
        EXPECT_FALSE(scan.quarantinePath.IsEmpty()) << "the scan must quarantine EICAR";
        // The record goes into the cache without the bytes, as a blocked attachment: from here on
        // the quarantine file holds the content.
        attachment.data.clear();
        attachment.securityBlocked = 1;
        attachment.securityDetails = scan.findings;
        attachment.quarantinePath = scan.quarantinePath;

        ImapMailMessage message;
        message.uid = CString(uid);
        message.sender = "Sender <sender@example.test>";
        message.subject = CString(subject);
        message.date = CString(date);
        message.hasAttachments = 1;
        EXPECT_TRUE(StoreCachedMessageHeader(accountId, CString(folder), message, nullptr, error))
            << error.ToStdString();
        EXPECT_TRUE(StoreCachedAttachments(accountId, CString(folder), message.uid, {attachment}, error))
            << error.ToStdString();

        // The same row as the dialog should build from the store. Tests look it up with ==, so the
        // fields have to match what the store gives back.
        QuarantinedAttachment row;
        row.accountId = accountId;
        row.folderPath = CString(folder);
        row.uid = message.uid;
        row.fileName = attachment.fileName;
        row.messageSubject = message.subject;
        row.messageSender = message.sender;
        row.securityDetails = scan.findings;
        row.quarantinePath = scan.quarantinePath;
        return row;
    }

    // Reads the first attachment of the message back from the store. A message without any gives
    // an empty one, so an empty quarantine path means either a released file or a record that is
    // gone.
    static ImapMailAttachment Stored(const QuarantinedAttachment& row)
    {
        std::vector<ImapMailAttachment> attachments;
        int any = 0;
        CString error;
        EXPECT_TRUE(LoadCachedAttachmentInfo(row.accountId, row.folderPath, row.uid, attachments, &any, error));
        return attachments.empty() ? ImapMailAttachment{} : attachments.front();
    }

    // Joins the cells of each row with " | ", so a test can compare a row as one string. Every
    // cell needs an item, as a missing one would be a null pointer here.
    static QStringList RowTexts(CQuarantineManagerDialog& dialog)
    {
        auto* list = dialog.findChild<QTableWidget*>(QStringLiteral("QuarantineList"));
        QStringList rows;
        for (int r = 0; r < list->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells << list->item(r, c)->text();
            rows << cells.join(QStringLiteral(" | "));
        }
        return rows;
    }
    static void Select(CQuarantineManagerDialog& dialog, int row)
    {
        dialog.findChild<QTableWidget*>(QStringLiteral("QuarantineList"))->selectRow(row);
    }
    // A click on a disabled button does nothing in Qt, so the button is required to be enabled;
    // otherwise a test could go on as if the action had run.
    static void Click(CQuarantineManagerDialog& dialog, const char* name)
    {
        auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        button->click();
    }
    static bool UndoEnabled(CQuarantineManagerDialog& dialog)
    {
        return dialog.findChild<QPushButton*>(QStringLiteral("QuarantineUndoRelease"))->isEnabled();
    }
    // The last box shown since the prompter was cleared.
    static CString LastBox()
    {
        const auto taken = TestPrompter().Taken();
        return taken.empty() ? CString() : taken.back().request.text;
    }
    static QString QuarantineFolder() { return GetSecurityFolder(CString(L"Quarantine")).q(); }

    QString m_work;
    // The real clamscan quarantines; no YARA and no database updater.
    MailServices m_services = []() {
        // Setting the two other engines to paths where no program is put keeps tools installed on
        // the machine out of the result.
        MailServices services;
        services.engines.clamscan = CString(QStandardPaths::findExecutable(QStringLiteral("clamscan")));
        services.engines.yara = CString(TestFolders::Root() + QStringLiteral("/no-yara"));
        services.engines.freshclam = CString(TestFolders::Root() + QStringLiteral("/no-freshclam"));
        return services;
    }();
};

} // namespace

TEST_F(QuarantineManagerTest, TitleCountsTheRowsAndTheRowsShowEveryAccount)
{
    {
        CQuarantineManagerDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tavmora Quarantine - 0 attachments"));
        EXPECT_TRUE(RowTexts(dialog).isEmpty());
    }
    const int work = AddAccount("Work", "work@example.test");
    // No address, so the list has to fall back to the name.
    const int home = AddAccount("Home only", "");
    Quarantine(work, "INBOX", "7", "invoice.txt", "Invoice", "Mon, 1 Jan 2024 10:00:00 +0000");
    {
        // A new dialog is opened after the store changed, and the one before has left its scope.
        // The title also has to switch to the singular for one row.
        CQuarantineManagerDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tavmora Quarantine - 1 attachment"));
        EXPECT_EQ(RowTexts(dialog),
                  QStringList{QStringLiteral("work@example.test | INBOX | Invoice | invoice.txt | - ClamAV detected "
                                             "Tavmora.Test.Eicar.UNOFFICIAL. - The attachment was moved to Tavmora "
                                             "quarantine.")})
            << "line ends of the details become blanks";
    }
    Quarantine(home, "Archive/2024", "9", "notes.txt", "Notes", "Tue, 2 Jan 2024 10:00:00 +0000");
    CQuarantineManagerDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tavmora Quarantine - 2 attachments"));
    const QStringList rows = RowTexts(dialog);
    ASSERT_EQ(rows.size(), 2);
    // Accounts in the store's order (by name), an account without an address
    // under its name.
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("Home only | Archive/2024 | Notes | notes.txt")))
        << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("work@example.test | INBOX | Invoice"))) << rows[1].toStdString();

    // Release and Delete without a chosen row only ask for one.
    TestPrompter().Clear();
    dialog.findChild<QTableWidget*>(QStringLiteral("QuarantineList"))->clearSelection();
    // Both buttons stay enabled without a selection, as Click insists on that; the refusal comes
    // as a box.
    Click(dialog, "QuarantineRelease");
    Click(dialog, "QuarantineDelete");
    ASSERT_EQ(TestPrompter().Count(), 2u);
    EXPECT_EQ(LastBox(), CString(L"Select a quarantined attachment first."));
    EXPECT_TRUE(TestChooser().FileRequests().empty());
}

TEST_F(QuarantineManagerTest, ReleaseThenUndoThenUndoAgain)
{
    const int account = AddAccount("Work", "work@example.test");
    const QuarantinedAttachment row =
        Quarantine(account, "INBOX", "7", "invoice.txt", "Invoice", "Mon, 1 Jan 2024 10:00:00 +0000");
    const QString saved = m_work + QStringLiteral("/invoice.txt");
    // The target exists already, so the release has to replace it. The question about that is left
    // to the chooser, which confirmOverwrite below shows.
    WriteFileBytes(saved, "an older file the user agreed to replace");

    CQuarantineManagerDialog dialog;
    EXPECT_FALSE(UndoEnabled(dialog));
    Select(dialog, 0);
    TestPrompter().Clear();
    // Yes confirms the release, Ok closes the box that reports it.
    TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
    TestChooser().ScriptFile(CString(saved));
    Click(dialog, "QuarantineRelease");

    const auto requests = TestChooser().FileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileChoiceKind::SaveFile);
    EXPECT_EQ(requests[0].fileName, CString(L"invoice.txt"));
    EXPECT_TRUE(requests[0].confirmOverwrite);
    const auto boxes = TestPrompter().Taken();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].request.text.q().startsWith(QStringLiteral("Release 'invoice.txt' from quarantine?")));
    EXPECT_EQ(boxes[0].request.icon, PromptIcon::Warning);
    EXPECT_EQ(boxes[1].request.text, kReleased);

    // The user holds a private, marked copy; the bytes wait in the undo file.
    EXPECT_EQ(ReadFileBytes(saved), EicarText());
    EXPECT_EQ(FileMode(saved), 0600);
    bool xattrs = false;
    const QString origin = OriginOf(saved, xattrs);
    // On a file system without user attributes the mark cannot be kept, so it is checked only
    // where they work.
    if (xattrs) {
        EXPECT_EQ(origin, QString::fromWCharArray(kQuarantineReleaseSource));
    }
    // The bytes moved from the quarantine path to the undo path, and the record lost its path,
    // which is what takes the row off the list.
    EXPECT_FALSE(QFileInfo::exists(row.quarantinePath.q()));
    EXPECT_EQ(ReadFileBytes(GetQuarantineUndoPath(row.quarantinePath).q()), EicarText());
    EXPECT_TRUE(RowTexts(dialog).isEmpty());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tavmora Quarantine - 0 attachments"));
    EXPECT_TRUE(Stored(row).quarantinePath.IsEmpty());
    EXPECT_TRUE(UndoEnabled(dialog));

    TestPrompter().Clear();
    Click(dialog, "QuarantineUndoRelease");
    EXPECT_EQ(TestPrompter().Count(), 0u) << "a successful undo says nothing";
    // Undo removes the released copy but does not bring back the older file that the release
    // replaced.
    EXPECT_FALSE(QFileInfo::exists(saved)) << "the released copy is gone";
    EXPECT_EQ(ReadFileBytes(row.quarantinePath.q()), EicarText());
    EXPECT_FALSE(QFileInfo::exists(GetQuarantineUndoPath(row.quarantinePath).q()));
    EXPECT_EQ(RowTexts(dialog).size(), 1);
    // Kept whole, so that the second undo can be shown to change nothing in the record.
    const ImapMailAttachment stored = Stored(row);
    EXPECT_EQ(stored.quarantinePath, row.quarantinePath);
    EXPECT_EQ(stored.securityBlocked, 1);
    // The note is added as a new last line; the findings of the scan stay before it.
    EXPECT_TRUE(stored.securityDetails.q().endsWith(QStringLiteral("\nRelease undone; returned to quarantine.")))
        << stored.securityDetails.ToStdString();
    EXPECT_FALSE(UndoEnabled(dialog));

    // A second undo finds nothing to take back.
    dialog.OnUndoRelease();
    // The slot was called directly because the button is disabled by now. The prompter was last
    // cleared before the first undo, so zero covers both.
    EXPECT_EQ(TestPrompter().Count(), 0u);
    EXPECT_EQ(ReadFileBytes(row.quarantinePath.q()), EicarText());
    EXPECT_EQ(Stored(row), stored);
    EXPECT_EQ(RowTexts(dialog).size(), 1);
}

TEST_F(QuarantineManagerTest, DeleteRemovesTheCopyAlsoWhenItWasRemovedOutside)
{
    const int account = AddAccount("Work", "work@example.test");
    const QuarantinedAttachment first =
        Quarantine(account, "INBOX", "7", "one.txt", "One", "Mon, 1 Jan 2024 10:00:00 +0000");
    const QuarantinedAttachment second =
        Quarantine(account, "INBOX", "8", "two.txt", "Two", "Tue, 2 Jan 2024 10:00:00 +0000");
    // The first record now names a file that is no longer there; deleting its row must still work.
    ASSERT_TRUE(QFile::remove(first.quarantinePath.q()));

    CQuarantineManagerDialog dialog;
    ASSERT_EQ(dialog.Rows().size(), 2u);
    ASSERT_EQ(dialog.Rows()[1].fileName, CString(L"one.txt")) << "newest message first";
    // The lower row goes first, so index 0 still means two.txt afterwards. Index 1 is the row
    // whose file is already missing, index 0 the ordinary case.
    for (int index : {1, 0}) {
        Select(dialog, index);
        TestPrompter().Clear();
        TestPrompter().Script({PromptResult::Yes});
        Click(dialog, "QuarantineDelete");
        // The confirmation is the single box; a deletion that worked is not reported.
        ASSERT_EQ(TestPrompter().Count(), 1u) << LastBox().ToStdString();
        EXPECT_TRUE(LastBox().q().startsWith(QStringLiteral("Permanently delete the quarantined copy of '")));
    }
    EXPECT_TRUE(RowTexts(dialog).isEmpty());
    // The path is cleared but the block stays, so the message goes on showing that its attachment
    // was dangerous.
    for (const QuarantinedAttachment& row : {first, second}) {
        EXPECT_FALSE(QFileInfo::exists(row.quarantinePath.q()));
        const ImapMailAttachment stored = Stored(row);
        EXPECT_TRUE(stored.quarantinePath.IsEmpty());
        EXPECT_EQ(stored.securityBlocked, 1) << "the message keeps its warning";
        EXPECT_TRUE(stored.securityDetails.q().endsWith(
            QStringLiteral("The quarantined copy was permanently deleted by the user.")));
    }
}

TEST_F(QuarantineManagerTest, FailuresLeaveTheFilesAndTheRowsAgreeing)
{
    const int account = AddAccount("Work", "work@example.test");
    // One way for a release to fail. An empty box means that the text comes from the store, and
    // then the icon is checked instead.
    struct Case
    {
        const char* label;
        // Breaks something before the release; returns the save path.
        std::function<QString(const QuarantinedAttachment&)> arrange;
        CString box;
    };
    // A plain file used as if it were a folder: nothing can be created below it.
    const QString inTheWay = m_work + QStringLiteral("/a-file");
    WriteFileBytes(inTheWay, "x");
    const Case cases[] = {
        {"target folder cannot take files", [&](const QuarantinedAttachment&) { return inTheWay + "/copy.txt"; },
         kCopyFailed},
        {"target is a folder",
         [&](const QuarantinedAttachment&) {
             // The folder has something in it, so it can be neither replaced by a rename nor
             // removed as an empty one.
             QDir().mkpath(m_work + "/taken/inner");
             return m_work + "/taken";
         },
         kCopyFailed},
        {"target is the quarantined file", [&](const QuarantinedAttachment& r) { return r.quarantinePath.q(); },
         kCopyFailed},
        {"target beside it in the quarantine",
         [&](const QuarantinedAttachment&) { return QuarantineFolder() + "/../Quarantine/copy.txt"; }, kCopyFailed},
        {"quarantine cannot be cleared",
         [&](const QuarantinedAttachment& r) {
             // A folder with content at the undo path keeps the quarantined file from being moved
             // there, after the copy itself could be made.
             QDir().mkpath(GetQuarantineUndoPath(r.quarantinePath).q() + "/blocker");
             return m_work + "/copy.txt";
         },
         kNotCleared},
        {"record gone",
         [&](const QuarantinedAttachment& r) {
             // The dialog already listed the row; the store loses it.
             CString error;
             DeleteCachedMessage(r.accountId, r.folderPath, r.uid, error);
             return m_work + "/copy.txt";
         },
         CString()},
    };
    int uid = 100;
    for (const Case& c : cases) {
        // The uid is raised before use, so the cases run as 101 to 106 and do not overwrite one
        // another's messages.
        const QuarantinedAttachment row = Quarantine(account, "INBOX", QByteArray::number(++uid).constData(), "bad.txt",
                                                     "Bad", "Mon, 1 Jan 2024 10:00:00 +0000");
        CQuarantineManagerDialog dialog;
        // Rows of earlier cases are still listed and have the same date, so the position is looked
        // up instead of assumed. A row not found gives the size of the list, which the next check
        // rejects.
        const int index =
            static_cast<int>(std::find(dialog.Rows().begin(), dialog.Rows().end(), row) - dialog.Rows().begin());
        ASSERT_LT(index, static_cast<int>(dialog.Rows().size())) << c.label;
        // The dialog has already read its rows. In the last case it therefore holds a row whose
        // record is deleted under it.
        const QString target = c.arrange(row);
        Select(dialog, index);
        TestPrompter().Clear();
        TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
        TestChooser().ScriptFile(CString(target));
        Click(dialog, "QuarantineRelease");

        // The confirmation and one box with the failure.
        ASSERT_EQ(TestPrompter().Count(), 2u) << c.label;
        if (c.box.IsEmpty()) {
            // The store's own sentence, as a warning: the file went back.
            EXPECT_EQ(TestPrompter().Taken().back().request.icon, PromptIcon::Warning) << c.label;
        } else {
            EXPECT_EQ(LastBox(), c.box) << c.label;
        }
        EXPECT_FALSE(UndoEnabled(dialog)) << c.label;
        EXPECT_EQ(ReadFileBytes(row.quarantinePath.q()), EicarText()) << c.label << ": the quarantined bytes stay";
        // When the target is the quarantined file itself, it has to be there still. isFile is
        // false for a folder, so the case that leaves a folder at the target passes too.
        if (target != row.quarantinePath.q()) {
            EXPECT_FALSE(QFileInfo(target).isFile()) << c.label << ": no released copy is left";
        }
        const bool listed = std::find(dialog.Rows().begin(), dialog.Rows().end(), row) != dialog.Rows().end();
        const bool stored = !Stored(row).quarantinePath.IsEmpty();
        // Either both hold or neither does: a failed release keeps row and record, and a record
        // that is gone takes its row with it.
        EXPECT_EQ(listed, stored) << c.label;
        if (c.box == kNotCleared)
            QDir(GetQuarantineUndoPath(row.quarantinePath).q()).removeRecursively();
    }
}

TEST_F(QuarantineManagerTest, FailedUndoAndDeleteKeepTheirState)
{
    const int account = AddAccount("Work", "work@example.test");
    const QuarantinedAttachment row =
        Quarantine(account, "INBOX", "7", "bad.txt", "Bad", "Mon, 1 Jan 2024 10:00:00 +0000");
    const QString saved = m_work + QStringLiteral("/bad.txt");

    CQuarantineManagerDialog dialog;
    Select(dialog, 0);
    TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
    TestChooser().ScriptFile(CString(saved));
    Click(dialog, "QuarantineRelease");
    // The tests below need a finished release that can still be undone.
    ASSERT_TRUE(UndoEnabled(dialog));

    // Something took the quarantine file's place: the bytes cannot return.
    QDir().mkpath(row.quarantinePath.q() + "/blocker");
    // The folder now standing at the quarantine path has content, so the file cannot be moved over
    // it.
    TestPrompter().Clear();
    Click(dialog, "QuarantineUndoRelease");
    EXPECT_EQ(LastBox(), CString(L"Tavmora could not return the released file to quarantine."));
    EXPECT_TRUE(UndoEnabled(dialog)) << "the undo can be tried again";
    EXPECT_EQ(ReadFileBytes(saved), EicarText());
    // The failed undo leaves all three as the release left them: the copy with the user, the undo
    // offered, and the record without a path.
    EXPECT_TRUE(Stored(row).quarantinePath.IsEmpty());

    // With the obstacle gone the same undo works, which puts the row back for the second half.
    QDir(row.quarantinePath.q()).removeRecursively();
    Click(dialog, "QuarantineUndoRelease");
    ASSERT_EQ(RowTexts(dialog).size(), 1);

    // A quarantine file that cannot be deleted keeps its row.
    const QString parked = row.quarantinePath.q() + ".parked";
    // The real file is put aside and a folder with content takes its name, which a file deletion
    // cannot remove.
    ASSERT_TRUE(QFile::rename(row.quarantinePath.q(), parked));
    QDir().mkpath(row.quarantinePath.q() + "/blocker");
    Select(dialog, 0);
    TestPrompter().Clear();
    // Yes confirms the deletion, Ok closes the box about its failure.
    TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
    Click(dialog, "QuarantineDelete");
    EXPECT_EQ(LastBox(), CString(L"Tavmora could not delete the quarantine file."));
    EXPECT_EQ(RowTexts(dialog).size(), 1);
    // The record still names the file, so a later attempt can find it.
    EXPECT_EQ(Stored(row).quarantinePath, row.quarantinePath);
}

TEST_F(QuarantineManagerTest, ClosingEndsTheUndoAndTheUndoFilesStayListedAsRecovered)
{
    const int account = AddAccount("Work", "work@example.test");
    const QuarantinedAttachment first =
        Quarantine(account, "INBOX", "7", "one.txt", "One", "Mon, 1 Jan 2024 10:00:00 +0000");
    const QuarantinedAttachment second =
        Quarantine(account, "INBOX", "8", "two.txt", "Two", "Tue, 2 Jan 2024 10:00:00 +0000");

    {
        CQuarantineManagerDialog dialog;
        dialog.show();
        // The newest message is listed first, so row 0 is two.txt; once it is released, one.txt
        // moves up to row 0.
        for (const char* name : {"two.txt", "one.txt"}) {
            Select(dialog, 0);
            TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
            TestChooser().ScriptFile(CString(m_work + "/" + name));
            Click(dialog, "QuarantineRelease");
        }
        // Only the last release can be taken back; the earlier one is final,
        // and its bytes stay in the quarantine folder.
        EXPECT_TRUE(QFileInfo::exists(GetQuarantineUndoPath(second.quarantinePath).q()));
        EXPECT_TRUE(QFileInfo::exists(GetQuarantineUndoPath(first.quarantinePath).q()));

        Click(dialog, "QuarantineClose");
        EXPECT_FALSE(dialog.isVisible());
        // Closing ends the undo in the release state itself, so it does not depend on the dialog
        // being destroyed.
        EXPECT_FALSE(dialog.ReleaseState().CanUndo());
    }
    // Both are undo files, one of a release that was final already and one that became final on
    // closing.
    EXPECT_EQ(FilesIn(QuarantineFolder()).size(), 2) << "the undo files stay after the dialog";
    EXPECT_EQ(ReadFileBytes(m_work + "/one.txt"), EicarText());
    EXPECT_EQ(ReadFileBytes(m_work + "/two.txt"), EicarText());

    // The next time they are listed as recovered files, and can be deleted.
    CQuarantineManagerDialog next;
    next.show();
    const QString firstUndo = QFileInfo(GetQuarantineUndoPath(first.quarantinePath).q()).fileName();
    const QString secondUndo = QFileInfo(GetQuarantineUndoPath(second.quarantinePath).q()).fileName();
    // Account and folder are empty, which leaves " |  | " in front of the subject column. The file
    // name shown is that of the undo file, not of the attachment.
    const QString recovered = QStringLiteral(" |  | (recovered) | %1 | Recovered: no message record names this "
                                             "quarantined file.");
    QStringList expected{recovered.arg(firstUndo), recovered.arg(secondUndo)};
    // Both lists are sorted, as the order of recovered rows is not what is tested.
    expected.sort();
    QStringList shown = RowTexts(next);
    shown.sort();
    EXPECT_EQ(shown, expected);
    for (int i = 0; i < 2; ++i) {
        // Row 0 both times, because the second row moves up when the first is deleted.
        Select(next, 0);
        TestPrompter().Script({PromptResult::Yes});
        Click(next, "QuarantineDelete");
    }
    EXPECT_TRUE(RowTexts(next).isEmpty());
    EXPECT_TRUE(FilesIn(QuarantineFolder()).isEmpty());
}

// A record may name any file (a restored backup can carry one): Delete and
// Release act only on files of the quarantine folder and say why they leave
// the others alone; the document itself stays as it was.
TEST_F(QuarantineManagerTest, RecordsNamingFilesOutsideTheQuarantineLeaveThemUntouchedAfterARestoreToo)
{
    const int account = AddAccount("Work", "work@example.test");
    const QString documents = TestFolders::LocalAppData() + QStringLiteral("/Documents");
    QDir().mkpath(documents);
    const QString document = documents + QStringLiteral("/report.txt");
    WriteFileBytes(document, "the user's report");
    QDir().mkpath(QuarantineFolder());
    const QString link = QuarantineFolder() + QStringLiteral("/quarantine-link.bin");
    ASSERT_TRUE(QFile::link(document, link));
    // The stored path goes into the record as it is; the shown one is what the dialog makes of it
    // and prints in its refusal.
    struct Row
    {
        const char* uid;
        QString stored;
        QString shown; // the path the refusal names
    };
    // Three ways out of the folder: a whole path, a climb, and a link whose own name looks
    // harmless. The quarantine lies in TavmoraOrganizer/Security/Quarantine below LocalAppData, so
    // three steps up reach LocalAppData, where Documents is. The refusal shows the climb
    // unresolved.
    const Row rows[] = {
        {"1", document, document},
        {"2", QStringLiteral("../../../Documents/report.txt"),
         QuarantineFolder() + QStringLiteral("/../../../Documents/report.txt")},
        {"3", QStringLiteral("quarantine-link.bin"), link},
    };
    for (const Row& row : rows) {
        ImapMailMessage message;
        message.uid = CString(row.uid);
        message.subject = CString(QStringLiteral("Crafted %1").arg(QLatin1String(row.uid)));
        // The uid serves as the day too, giving the three messages different dates.
        message.date = CString(QStringLiteral("Mon, %1 Jan 2024 10:00:00 +0000").arg(QLatin1String(row.uid)));
        ImapMailAttachment attachment;
        attachment.fileName = CString(L"report.txt");
        attachment.securityBlocked = 1;
        attachment.securityDetails = CString(L"- crafted");
        attachment.quarantinePath = CString(row.stored);
        CString error;
        ASSERT_TRUE(StoreCachedMessageHeader(account, CString("INBOX"), message, nullptr, error));
        ASSERT_TRUE(StoreCachedAttachments(account, CString("INBOX"), message.uid, {attachment}, error));
    }

    // The records come back with a restore.
    CString backupPath;
    CString error;
    ASSERT_TRUE(CreateDatabaseBackupZip(backupPath, error, CString(kManualBackupPrefix))) << error.ToStdString();
    // Parked connections would keep the database files open while they are deleted and replaced.
    CSqliteDatabase::CloseParkedConnections();
    // With the databases removed, the rows seen later can come only from the backup.
    ASSERT_TRUE(QDir(GetDatabasesFolder().q()).removeRecursively());
    ASSERT_TRUE(RestoreDatabaseBackup(backupPath, error)) << error.ToStdString();
    CString message;
    // The restore has two steps: the backup is first staged, and this call puts it in place.
    ASSERT_TRUE(ApplyStagedDatabaseRestore(message)) << message.ToStdString();

    CQuarantineManagerDialog dialog;
    dialog.show();
    ASSERT_EQ(RowTexts(dialog).size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString detail = RowTexts(dialog)[i];
        // The row is matched by the number in its subject, so the test does not rely on the order
        // of the list.
        const Row& row = *std::find_if(std::begin(rows), std::end(rows), [&](const Row& r) {
            return detail.contains(QStringLiteral("Crafted %1").arg(QLatin1String(r.uid)));
        });
        const CString why = CString::Formatted(L"Tavmora left the file untouched because its quarantine record names "
                                               L"a file outside the quarantine folder: %s",
                                               CString(row.shown));
        Select(dialog, i);
        TestPrompter().Clear();
        // The second answer is there for the refusal, and LastBox reads that one, whatever was
        // asked before it.
        TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
        Click(dialog, "QuarantineDelete");
        EXPECT_EQ(LastBox(), why) << row.uid;
        // Selected again, since the refused deletion may have left the list without a selection.
        Select(dialog, i);
        TestPrompter().Clear();
        TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
        TestChooser().ScriptFile(CString(m_work + "/released.txt"));
        Click(dialog, "QuarantineRelease");
        EXPECT_EQ(LastBox(), why) << row.uid;
        EXPECT_FALSE(QFileInfo::exists(m_work + "/released.txt")) << row.uid;
        // Reading the document after each round shows that neither action followed the link or the
        // path to it.
        EXPECT_EQ(ReadFileBytes(document), QByteArray("the user's report")) << row.uid;
        // The link lies inside the quarantine but leads out of it, so it is left in place as well.
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << row.uid;
    }
    EXPECT_EQ(RowTexts(dialog).size(), 3) << "the records are left as they are";
}

// A record keeps its file's name only, so a profile restored elsewhere (or
// moved) still finds its quarantined files; names of an earlier version
// (whole paths into a quarantine folder) are found too.
TEST_F(QuarantineManagerTest, RecordsKeepTheFileNameAndFollowTheProfile)
{
    const int account = AddAccount("Work", "work@example.test");
    const QuarantinedAttachment row =
        Quarantine(account, "INBOX", "7", "one.txt", "One", "Mon, 1 Jan 2024 10:00:00 +0000");
    // The file name without its folder, which is all the record should hold.
    const QString name = QFileInfo(row.quarantinePath.q()).fileName();
    CSqliteDatabase::CloseParkedConnections();
    {
        CSqliteDatabase db;
        CString error;
        // The table is read directly, because the listing already turns the stored name into a
        // whole path.
        ASSERT_TRUE(db.OpenReadOnly(GetFolderCachePath(account, CString("INBOX")), 1000, error));
        CSqliteStatement select = db.Prepare("SELECT quarantine_path FROM message_attachments;", error);
        ASSERT_EQ(select.Step(error), CSqliteStatement::StepResult::Row);
        EXPECT_EQ(select.ColumnText(0), CString(name));
    }
    CSqliteDatabase::CloseParkedConnections();
    // The whole profile moves to another place.
    const QString moved = TestFolders::Root() + QStringLiteral("/other-profile");
    // The databases move along with the quarantine folder, so their connections had to be closed
    // just before.
    ASSERT_TRUE(QDir().rename(TestFolders::LocalAppData(), moved));
    // From here to the end of the test the program looks for its data in the moved folder.
    CScopedEnvironment elsewhere("LOCALAPPDATA", moved);
    QuarantineListing listing;
    CString error;
    ASSERT_TRUE(LoadQuarantineListing(listing, error)) << error.ToStdString();
    ASSERT_EQ(listing.rows.size(), 1u);
    // The path is made from the present profile and the stored name; nothing of the old place is
    // left in it.
    EXPECT_EQ(listing.rows[0].quarantinePath,
              CString(moved + QStringLiteral("/TavmoraOrganizer/Security/Quarantine/") + name));
    EXPECT_EQ(ReadFileBytes(listing.rows[0].quarantinePath.q()), EicarText());
    // A whole path from another profile comes down to its file name too, and so leads to the same
    // file.
    EXPECT_EQ(
        FromStoredQuarantinePath(CString(QStringLiteral("/old/profile/TavmoraOrganizer/Security/Quarantine/") + name)),
        listing.rows[0].quarantinePath);
}

// A file whose record was never committed (the receive died between the
// two) is removed at the next start; one whose record was committed but
// which had not taken its final name yet takes it then.
TEST_F(QuarantineManagerTest, StartUpFinishesOrRemovesFilesLeftUnderTheirTemporaryNames)
{
    const int account = AddAccount("Work", "work@example.test");
    const QuarantinedAttachment kept =
        Quarantine(account, "INBOX", "7", "one.txt", "One", "Mon, 1 Jan 2024 10:00:00 +0000");
    // Committed, not yet renamed.
    ASSERT_TRUE(QFile::rename(kept.quarantinePath.q(), GetPendingQuarantinePath(kept.quarantinePath).q()));
    // Never committed.
    ImapMailAttachment orphan;
    orphan.fileName = CString(L"two.txt");
    orphan.data = EicarText();
    AttachmentScanResult scan;
    CString error;
    // Scanned but not stored: without a record the file stays under its pending name, as the next
    // check confirms.
    ASSERT_TRUE(m_services.ScanAttachment(orphan, scan, error, true)) << error.ToStdString();
    ASSERT_TRUE(QFileInfo::exists(GetPendingQuarantinePath(scan.quarantinePath).q()));

    RecoverQuarantineFolder();
    // One of the two files is left, and under its final name: the pending file with a record was
    // renamed, the one without was removed.
    EXPECT_EQ(FilesIn(QuarantineFolder()), QStringList{QFileInfo(kept.quarantinePath.q()).fileName()});
    QuarantineListing listing;
    ASSERT_TRUE(LoadQuarantineListing(listing, error));
    ASSERT_EQ(listing.rows.size(), 1u);
    // The row comes from the message record, not from a file found without one.
    EXPECT_FALSE(IsRecoveredQuarantineFile(listing.rows[0]));
}

// Pictures of the manager with a quarantined attachment, a record that names
// a file outside the quarantine (after a refused Delete) and a recovered
// file, in a light and a dark look, for a person to look at. Run by hand
// under Xvfb with TAVMORA_SCREENSHOT_DIR set and --gtest_also_run_disabled_tests.
TEST_F(QuarantineManagerTest, DISABLED_ListWithRecoveredAndRefusedRowsInLightAndDarkLooks)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    // Without a folder for the pictures the test stops before it creates anything.
    ASSERT_FALSE(out.isEmpty());
    const int account = AddAccount("Work", "work@example.test");
    Quarantine(account, "INBOX", "7", "invoice.pdf.exe", "Your invoice", "Mon, 1 Jan 2024 10:00:00 +0000");
    ImapMailMessage message;
    message.uid = CString(L"8");
    message.subject = CString(L"Restored from an old backup");
    message.date = CString(L"Tue, 2 Jan 2024 10:00:00 +0000");
    ImapMailAttachment attachment;
    attachment.fileName = CString(L"report.txt");
    attachment.securityBlocked = 1;
    attachment.securityDetails = CString(L"- The attachment was moved to Tavmora quarantine.");
    attachment.quarantinePath = CString(TestFolders::Root() + QStringLiteral("/Documents/report.txt"));
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeader(account, CString("INBOX"), message, nullptr, error));
    ASSERT_TRUE(StoreCachedAttachments(account, CString("INBOX"), message.uid, {attachment}, error));
    // No record names this file, so the manager lists it as recovered.
    WriteFileBytes(QuarantineFolder() + QStringLiteral("/quarantine-4242-17.bin"), "left by an older version");
    const struct
    {
        const char* name;
        int theme;
    } looks[] = {{"light", 0}, {"dark", 26}};
    for (const auto& look : looks) {
        // The look is set before the dialog is made, so its widgets are created under it.
        ApplyApplicationLookTheme(look.theme);
        CQuarantineManagerDialog dialog;
        dialog.show();
        Select(dialog, 0); // the newest message: the record that names a document
        TestPrompter().Script({PromptResult::Yes, PromptResult::Ok});
        // The deletion is refused and changes no record, so the second look starts from the same
        // three rows.
        Click(dialog, "QuarantineDelete");
        // The wait runs the event loop, so that the window is painted before its picture is taken.
        QTest::qWait(300);
        EXPECT_TRUE(dialog.grab().save(QDir(out).filePath(QStringLiteral("quarantine-%1.png").arg(look.name))));
    }
    // Look and prompter are shared by the whole process, so they are reset for tests that follow.
    ApplyApplicationLookTheme(0);
    TestPrompter().Clear();
}

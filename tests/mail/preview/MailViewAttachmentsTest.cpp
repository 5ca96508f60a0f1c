/*
 * Drives the Save Attachments command of a live mail view and checks what reaches the disk, the
 * cache and the user. A test delivers raw MIME messages to the Dovecot inbox, loads it, focuses a
 * row by its subject and runs the command. The test chooser and prompter stand in for the dialogs:
 * answers are scripted before the command runs, and the requests they recorded are read
 * afterwards. The files written under the test root are then compared with the bytes that were
 * sent.
 */
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/SecurityTestSupport.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/DovecotMailView.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/MailViewLoading.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace {

// The tests pass this number to QueryCommand and ExecuteCommand, so it has to match the id the
// view gives the command.
constexpr int kSaveAttachments = 33218;

// The name goes unescaped into quoted header parameters, so a quote or line break in it would
// break the message. The data is raw; MailWith encodes it.
struct Part
{
    QByteArray name;
    QByteArray data;
};

// Builds a multipart/mixed message whose first part is the text body. The fixed boundary cannot
// collide with attachment data, since base64 has no hyphen and so no data line can read "--b1".
QByteArray MailWith(const QByteArray& subject, const std::vector<Part>& parts)
{
    QByteArray m = "From: Alice <alice@example.test>\r\nTo: me@example.test\r\nSubject: " + subject
                   + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                     "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the files.\r\n";
    // Parts keep the order of the vector, and two parts may carry the same name.
    for (const Part& part : parts)
        m += "--b1\r\nContent-Type: text/plain; name=\"" + part.name
             + "\"\r\nContent-Disposition: attachment; filename=\"" + part.name
             + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + part.data.toBase64() + "\r\n";
    return m + "--b1--\r\n";
}

// Save Attachments As of the Mail view against the private Dovecot, with the
// real attachment scan (clamscan with a test signature database).
class MailViewAttachmentsTest : public DovecotMailViewTest
{
protected:
    MailViewAttachmentsTest() { m_viewSize = QSize(1000, 700); }
    // A failed assertion here keeps the test body from running. The signature database is in place
    // before the base class starts its own set-up.
    void SetUp() override
    {
        ASSERT_FALSE(FindClamAvTool(CString(L"clamscan")).IsEmpty()) << "clamscan (Debian package clamav) is missing";
        WriteClamAvTestDatabase(GetClamAvDatabaseFolder().q());
        DovecotMailViewTest::SetUp();
    }

    void Deliver(const QByteArray& message) { DovecotMailViewTest::Deliver("INBOX", message); }
    // Focuses the row of the subject; false when there is none.
    bool Focus(const char* subject)
    {
        MailGridRow* row = RowWithSubject(subject);
        if (!row)
            return false;
        m_view->Grid()->SelectRows({row}, true);
        // The grid is asked again, so true means that the row really took the focus, not just that
        // it was found.
        return m_view->Grid()->FocusedRow() == row;
    }
    // Only the header stays cached, so the command has to download.
    void ForgetAttachments(const char* subject)
    {
        MailGridRow* row = RowWithSubject(subject);
        ASSERT_NE(row, nullptr);
        CString error;
        // An assertion in a helper leaves the helper but not the test that called it.
        ASSERT_TRUE(ForgetCachedBodyAndAttachments(m_account.id, CString(L"INBOX"), row->message.uid, error))
            << error.ToStdString();
    }
};

TEST_F(MailViewAttachmentsTest, SeveralAttachmentsGoIntoTheChosenFolderSafelyAndNothingIsReplacedSilently)
{
    // One message carries all the cases: a name used twice, a file the scan blocks, a name that
    // climbs out of the folder, and a name already taken in the target.
    Deliver(MailWith("Files", {{"notes.txt", "first notes"},
                               {"eicar.txt", EicarText()},
                               {"notes.txt", "second notes"},
                               {"../../escape.txt", "stay inside"},
                               {"table.csv", "new table"}}));
    ASSERT_TRUE(LoadInbox());
    ForgetAttachments("Files");
    ASSERT_TRUE(Focus("Files"));
    ASSERT_TRUE(m_view->QueryCommand(kSaveAttachments).IsEnabled());

    // Two levels below the root, so that "../../escape.txt" taken literally would land in
    // Root()/escape.txt and a single step up in Root()/saved. Both places are checked to be empty
    // below.
    const QString target = TestFolders::Root() + QStringLiteral("/saved/inner");
    ASSERT_TRUE(QDir().mkpath(target));
    WriteFileBytes(target + QStringLiteral("/table.csv"), "old table");
    TestChooser().ScriptFile(CString(target));
    // The answers are used in order: No keeps the old table.csv, Ok closes the list of failures.
    TestPrompter().Script({PromptResult::No, PromptResult::Ok});
    ASSERT_TRUE(m_view->ExecuteCommand(kSaveAttachments));

    ASSERT_EQ(TestChooser().FileRequests().size(), 1u);
    EXPECT_EQ(TestChooser().FileRequests().front().kind, FileChoiceKind::Folder);
    const struct
    {
        const char* file;
        QByteArray content; // empty: not written
    } expected[] = {
        {"notes.txt", "first notes"},
        {"notes (2).txt", "second notes"},
        {"escape.txt", "stay inside"},
        {"table.csv", "old table"},
        {"eicar.txt", {}},
    };
    for (const auto& row : expected) {
        const QString path = target + QLatin1Char('/') + QLatin1String(row.file);
        // One comparison covers both directions: a file with expected content must exist, and
        // eicar.txt, with none, must not.
        EXPECT_EQ(QFileInfo::exists(path), !row.content.isEmpty()) << row.file;
        if (row.content.isEmpty())
            continue;
        EXPECT_EQ(ReadFileBytes(path), row.content) << row.file;
        // The old table was written by the test itself, so its mode says nothing about the
        // command. The saved files must be readable and writable by their owner alone.
        if (row.content != "old table") {
            EXPECT_EQ(FileMode(path), 0600) << row.file;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(TestFolders::Root() + QStringLiteral("/escape.txt")));
    EXPECT_FALSE(QFileInfo::exists(TestFolders::Root() + QStringLiteral("/saved/escape.txt")));

    // Two boxes in all: the second notes.txt gets its number without a question.
    ASSERT_EQ(TestPrompter().Count(), 2u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"table.csv already exists.\nDo you want to replace it?");
    const CString failures = TestPrompter().Taken()[1].request.text;
    EXPECT_TRUE(failures.q().startsWith(QStringLiteral("Some attachments could not be saved:\r\neicar.txt: ")))
        << failures.ToStdString();
    EXPECT_TRUE(failures.q().contains(QStringLiteral("ClamAV"))) << failures.ToStdString();

    // The download was kept: the row shows its attachment and the cache has the files.
    std::vector<ImapMailAttachment> cached;
    int any = 0;
    CString error;
    ASSERT_TRUE(LoadCachedAttachments(m_account.id, CString(L"INBOX"), m_view->Grid()->FocusedRow()->message.uid,
                                      cached, &any, error));
    // The blocked and the declined attachment count too: the cache holds all five parts, whatever
    // was saved.
    EXPECT_EQ(cached.size(), 5u);
    EXPECT_EQ(m_view->Grid()->FocusedRow()->message.hasAttachments, 1);
}

TEST_F(MailViewAttachmentsTest, OneAttachmentOrNoneAsksAsTheSingleSaveDoes)
{
    Deliver(MailWith("One", {{"report.txt", "the report"}}));
    Deliver("From: Alice <alice@example.test>\r\nTo: me@example.test\r\nSubject: None\r\n"
            "Date: Mon, 1 Jan 2024 11:00:00 +0000\r\n\r\nNo files here.\r\n");
    ASSERT_TRUE(LoadInbox());

    ASSERT_TRUE(Focus("None"));
    ASSERT_TRUE(m_view->ExecuteCommand(kSaveAttachments));
    EXPECT_TRUE(TestChooser().FileRequests().empty());
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"This message does not have any downloadable attachments.");

    TestPrompter().Clear();
    // The file exists beforehand, so that saving onto it has to ask first.
    const QString path = TestFolders::Root() + QStringLiteral("/report-copy.txt");
    WriteFileBytes(path, "older");
    ASSERT_TRUE(Focus("One"));
    // The order matters: the declined run must find "older" still there, and the confirmed run
    // then replaces it.
    const struct
    {
        const char* label;
        PromptResult answer;
        QByteArray content;
    } rows[] = {{"declined", PromptResult::No, "older"}, {"confirmed", PromptResult::Yes, "the report"}};
    for (const auto& row : rows) {
        // Both recorders start empty in each round, so the counts of one below belong to this
        // round alone.
        TestChooser().Clear();
        TestPrompter().Clear();
        TestChooser().ScriptFile(CString(path));
        TestPrompter().Script({row.answer});
        ASSERT_TRUE(m_view->ExecuteCommand(kSaveAttachments)) << row.label;
        ASSERT_EQ(TestChooser().FileRequests().size(), 1u) << row.label;
        EXPECT_EQ(TestChooser().FileRequests().front().kind, FileChoiceKind::SaveFile) << row.label;
        EXPECT_EQ(TestChooser().FileRequests().front().fileName, L"report.txt") << row.label;
        // The question about replacing is the single box; a successful save adds none.
        ASSERT_EQ(TestPrompter().Count(), 1u) << row.label;
        EXPECT_EQ(ReadFileBytes(path), row.content) << row.label;
    }
}

TEST_F(MailViewAttachmentsTest, AMessageOfAnotherAccountThanTheShownOneIsRefused)
{
    Deliver(MailWith("Other", {{"a.txt", "a"}}));
    ASSERT_TRUE(LoadInbox());
    ASSERT_TRUE(Focus("Other"));
    // A row of another account than the one the view shows (as All Inboxes
    // or a search shows them).
    m_view->Grid()->FocusedRow()->accountId = m_account.id + 1;
    // The command still reports true, as it was handled; the refusal shows in the box and in the
    // chooser not being asked.
    ASSERT_TRUE(m_view->ExecuteCommand(kSaveAttachments));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"Unable to load attachments for this account.");
    EXPECT_TRUE(TestChooser().FileRequests().empty());
}

} // namespace

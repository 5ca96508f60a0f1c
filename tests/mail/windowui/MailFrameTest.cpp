/*
 * Opens read and compose message windows with a saved test account and drives them through their
 * command router and widgets, checking what the user would see: enabled commands, labels, titles,
 * completions and attachment rows. The fixture saves the account before each test, and its open
 * helpers create a window, put it on a list that teardown deletes from, and return it once it is
 * ready to be checked. Whatever a compose window is meant to suggest must therefore be stored
 * before it is opened. The tests run commands by id or send keys and clicks, then compare the
 * window's own state with its widgets.
 */
#include "core/ui/EditCommandIds.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailContacts.h"
#include "mail/backend/MessageCache.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/view/ui/MailCommandIds.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "core/ui/RibbonBarEx.h"
#include "support/RibbonChecks.h"
#include "support/TestEnvironment.h"
#include "MailFrameTestAccount.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

class MailFrameTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so a test never runs without its
    // account; TearDown still runs.
    void SetUp() override { ASSERT_TRUE(SaveMailFrameTestAccount(m_account)); }
    void TearDown() override
    {
        // The list holds QPointers because a window may already have been destroyed during the
        // test. Its entry is then null, and deleting null does nothing.
        for (QPointer<CMailFrame>& frame : m_frames)
            delete frame.data();
    }
    CMailFrame* Open(CMailFrame* frame)
    {
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A window that
        // fails to open is still put on the list below and deleted at the end.
        EXPECT_TRUE(frame->CreateModeless(false));
        m_frames.emplace_back(frame);
        return frame;
    }
    CMailFrame* OpenCompose()
    {
        auto* frame = Open(new CMailFrame(true, nullptr));
        // The suggestion worker reads the databases; let it finish inside the test.
        EXPECT_TRUE(WaitFor([frame]() { return frame->GetComposeBar()->SuggestionsLoaded(); }, 10000));
        return frame;
    }
    CMailFrame* OpenRead()
    {
        auto* frame = Open(new CMailFrame("Anna <anna@example.test>", "me@example.test", "Mon, 1 Jan 2024", "Plan",
                                          false, -1, nullptr));
        frame->GetCommandRouter()->UpdateAll();
        return frame;
    }
    static bool Enabled(CMailFrame* frame, int id) { return frame->GetCommandRouter()->QueryState(id).IsEnabled(); }

    MailAccount m_account;
    std::vector<QPointer<CMailFrame>> m_frames;
};

TEST_F(MailFrameTest, CommandsFollowTheModeAndThoseWithoutWorkAreDisabled)
{
    CMailFrame* read = OpenRead();
    CMailFrame* compose = OpenCompose();
    // The name only labels failures; the two flags are the enabled state expected in a read and in
    // a compose window. Reply, for example, is true then false: it has work to do on a received
    // message but none on one being written.
    const struct
    {
        const char* name;
        int id;
        bool inRead;
        bool inCompose;
    } rows[] = {
        {"Check Names", ID_MAIL_CHECK_NAMES, false, false},
        {"Move to Folder", ID_MAIL_MOVE_TO_FOLDER_ITEM, false, false},
        {"Other Actions", ID_MAIL_OTHER_ACTIONS, false, false},
        {"Mark Unread", ID_MAIL_MARK_UNREAD_ITEM, false, false},
        {"Save As", ID_MAIL_SAVE_AS, false, false},
        {"Follow Up Today", 32848, false, false},
        {"Reply", ID_MAIL_REPLY, true, false},
        {"Reply to All", ID_MAIL_REPLY_ALL, true, false},
        {"Forward", ID_MAIL_FORWARD, true, false},
        {"Attach File", ID_MAIL_ATTACH_FILE, false, true},
        {"Show Bcc", ID_MAIL_SHOW_BCC, false, true},
        {"Plain Text", ID_MAIL_FORMAT_PLAIN, false, true},
        {"Print", ID_FILE_PRINT, true, true},
        {"Close", ID_FILE_CLOSE, true, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Enabled(read, row.id), row.inRead) << row.name << " in a read window";
        EXPECT_EQ(Enabled(compose, row.id), row.inCompose) << row.name << " in a compose window";
    }
    // Running a disabled command does nothing, also through the router.
    EXPECT_FALSE(read->GetCommandRouter()->Execute(ID_MAIL_MARK_UNREAD_ITEM));
}

// A button of a message window that shows grey has a tip that says more
// than its label, in a read and in a compose window.
TEST_F(MailFrameTest, GreyButtonsSayWhy)
{
    // The braced list is built before the first pass, so both windows are already open while the
    // read window is checked.
    for (CMailFrame* frame : {OpenRead(), OpenCompose()}) {
        frame->GetCommandRouter()->UpdateAll();
        // Filled in by the helper with the number of grey commands it met.
        int grey = 0;
        const QStringList silent = GreyCommandsWithoutReason(
            frame->GetRibbonBar()->Categories(), [frame](int id) { return Enabled(frame, id); }, grey);
        EXPECT_TRUE(silent.isEmpty()) << (frame->IsComposeMode() ? "compose: " : "read: ")
                                      << silent.join(QStringLiteral(", ")).toStdString();
        // An empty list of silent buttons would also come from a ribbon with nothing grey in it;
        // this makes sure there was something to check.
        EXPECT_GE(grey, 2);
    }
}

TEST_F(MailFrameTest, NewComposeWindowHidesBccAndFromUntilShown)
{
    CMailFrame* frame = OpenCompose();
    CMailDialogBar2* bar = frame->GetComposeBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->BccCombo()->isHidden());
    EXPECT_TRUE(bar->FromCombo()->isHidden());
    // The command's text names what the next run will do, so it reads Show while the row is hidden
    // and turns to Hide once it is visible.
    EXPECT_EQ(frame->GetCommandRouter()->QueryState(ID_MAIL_SHOW_BCC).Text(), std::optional<CString>("Show Bcc"));
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SHOW_BCC));
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SHOW_FROM));
    EXPECT_FALSE(bar->BccCombo()->isHidden());
    EXPECT_FALSE(bar->FromCombo()->isHidden());
    EXPECT_EQ(frame->GetCommandRouter()->QueryState(ID_MAIL_SHOW_BCC).Text(), std::optional<CString>("Hide Bcc"));
    EXPECT_EQ(frame->GetCommandRouter()->QueryState(ID_MAIL_SHOW_FROM).Text(), std::optional<CString>("Hide From"));
    EXPECT_EQ(bar->FromCombo()->currentText(), QStringLiteral("Me <me@example.test>"));
    // Showing the From row fills in the saved account in the header bar but leaves the frame's own
    // account id at 0, so the two ids must not be taken for each other.
    EXPECT_EQ(frame->GetAccountId(), 0);
    EXPECT_EQ(bar->GetFromAccountId(), m_account.id);
}

TEST_F(MailFrameTest, TypingCompletesFromContactsAndNeverFromSpamOrJunkSenders)
{
    CString error;
    // Stored before the window opens, because the compose window loads its suggestions on opening.
    // This recipient is the source of the Anna completion below.
    ASSERT_TRUE(RecordSentRecipients(m_account.id, "Anna Berg <anna@example.test>", error)) << error.ToStdString();
    // The senders are chosen to compete: Andy also starts with "an" and Jo Prize with "jo", so an
    // entry leaking from Junk or Spam could turn up in the completions below. Only the INBOX
    // sender may be offered.
    for (const auto& [folder, sender] : {std::pair<const char*, const char*>{"Junk", "Andy <andy@junk.example>"},
                                         {"INBOX", "Jonas <jonas@example.test>"},
                                         {"Spam", "Jo Prize <jo@spam.example>"}}) {
        ImapMailMessage m;
        m.uid = "1";
        m.sender = sender;
        int inserted = 0;
        ASSERT_TRUE(StoreCachedMessageHeader(m_account.id, folder, m, &inserted, error)) << error.ToStdString();
    }
    CMailFrame* frame = OpenCompose();
    CMailDialogBar2* bar = frame->GetComposeBar();
    // This loop would pass on an empty list too; the completions typed below prove that there are
    // suggestions.
    for (const CString& entry : bar->Suggestions()) {
        EXPECT_EQ(entry.Find(L"junk.example"), -1);
        EXPECT_EQ(entry.Find(L"spam.example"), -1);
    }
    QLineEdit* to = bar->ToCombo()->lineEdit();
    to->setFocus();
    QTest::keyClicks(to, "an");
    EXPECT_EQ(to->text(), QStringLiteral("Anna Berg <anna@example.test>"));
    // The two typed letters stay outside the selection and the added rest is selected, so typing
    // on would replace it. The text also takes the entry's own capitals: "an" becomes "An".
    EXPECT_EQ(to->selectedText(), QStringLiteral("na Berg <anna@example.test>"));
    // End takes the completion; typing on after the separator completes again.
    QTest::keyClick(to, Qt::Key_End);
    // Completion works on the part after the last separator, so "jo" is matched alone and the
    // first recipient stays as it is.
    QTest::keyClicks(to, "; jo");
    EXPECT_EQ(to->text(), QStringLiteral("Anna Berg <anna@example.test>; Jonas <jonas@example.test>"));
    EXPECT_TRUE(frame->IsDirty());
    // Brings the header fields over from the bar's widgets; the getter below is read after it.
    frame->ReadComposeFields();
    EXPECT_EQ(frame->GetComposeTo(), CString("Anna Berg <anna@example.test>; Jonas <jonas@example.test>"));
}

TEST_F(MailFrameTest, AttachmentsToSendKeepOneRowPerFile)
{
    CMailFrame* frame = OpenCompose();
    const QString path = QDir(TestFolders::Root()).filePath("notes.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
    file.close();
    frame->AddAttachmentPath(CString(path));
    // Blanks around the path must not make it a different file. With the plain repeat below, three
    // calls name one file and leave one row.
    frame->AddAttachmentPath(CString(QStringLiteral("  ") + path + QStringLiteral(" ")));
    frame->AddAttachmentPath(CString(path));
    // Fatal on purpose: the next line reads the first element.
    ASSERT_EQ(frame->GetAttachmentsToSend().size(), 1u);
    // The file name and the content type are derived from the path: notes.txt gives text/plain.
    EXPECT_EQ(frame->GetAttachmentsToSend()[0], (MailAttachmentToSend{CString(path), "notes.txt", "text/plain"}));
    QTreeWidget* list = frame->AttachmentList();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // 2048 bytes divided by 1024 gives 2.0.
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("2.0 KB"));
    EXPECT_EQ(frame->AttachmentTabs()->tabText(0), QStringLiteral("Attachments *"));

    // Delete without a selection asks for one; with it the row goes.
    TestPrompter().Clear();
    list->clearSelection();
    // Clearing the selection leaves Qt's current item in place, so both are reset to give the
    // button no row to act on.
    list->setCurrentItem(nullptr);
    QTest::mouseClick(frame->AttachmentDeleteButton(), Qt::LeftButton);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString("Select an attachment to delete."));
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(frame->AttachmentDeleteButton(), Qt::LeftButton);
    // Deleting the row also takes the file off the list to send, and the tab loses the asterisk
    // that marked it as filled.
    EXPECT_TRUE(frame->GetAttachmentsToSend().empty());
    EXPECT_EQ(frame->AttachmentTabs()->tabText(0), QStringLiteral("Attachments"));
}

TEST_F(MailFrameTest, SmallWindowsKeepTheBodyAboveTheAttachments)
{
    CMailFrame* frame = OpenRead();
    // The same window is shrunk from a roomy size to a cramped one, so the second pass also covers
    // a layout that has to give space back.
    for (const QSize size : {QSize(900, 700), QSize(420, 400)}) {
        frame->resize(size);
        QTest::qWait(50);
        // Laid out explicitly after the resize events have had time to run, so the rectangles read
        // below belong to the new size.
        frame->LayoutWindow();
        const QRect body = frame->BodyRect();
        const QRect attachments = frame->AttachmentAreaRect();
        EXPECT_GE(body.height(), 80) << size.height();
        // QRect::bottom() is the last row inside the rectangle, so areas that touch have a bottom
        // one less than the next top.
        EXPECT_LE(body.bottom(), attachments.top()) << size.height();
        EXPECT_GE(attachments.height(), 60) << size.height();
    }
}

TEST_F(MailFrameTest, TitleNamesTheFormatAndTheSubject)
{
    CMailFrame* read = OpenRead();
    EXPECT_EQ(read->windowTitle(), QStringLiteral("Message (HTML) - Plan"));
    CMailFrame* compose = OpenCompose();
    // A new message has no subject yet, so the title shows a placeholder in its place.
    EXPECT_EQ(compose->windowTitle(), QStringLiteral("Message (HTML) - Untitled"));
    compose->GetCommandRouter()->Execute(ID_MAIL_FORMAT_PLAIN);
    // Typed key by key and not set as text, so the title has to follow the edits as a user makes
    // them.
    QTest::keyClicks(compose->GetComposeBar()->SubjectEdit(), "Hello");
    EXPECT_EQ(compose->windowTitle(), QStringLiteral("Message (Plain Text) - Hello"));
    EXPECT_EQ(compose->GetCommandRouter()->QueryState(ID_MAIL_FORMAT_PLAIN).Check(), std::optional<int>(1));
}

} // namespace

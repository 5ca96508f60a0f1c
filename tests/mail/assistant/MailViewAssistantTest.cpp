/*
 * Checks what the assistant can do through the mail view: filter mail by a plain request, describe
 * the shown folder, deselect recent rows, create tasks and appointments, open compose windows and
 * run the AI dialog. The fixture caches three messages in each of two accounts, dated relative to
 * the fixed noon. A typical test loads a folder, selects rows, calls one view method and compares
 * the returned text with the grid or with what a recording slot received. Slots that a test needs
 * beyond the clock and the dialog are added to Services() and handed over with
 * SetAssistantServices.
 */
#include "MailAssistantViewSupport.h"

#include "mail/view/MailAssistant.h"
#include "mail/window/ui/MailFrame.h"
#include "mainframe/ui/MainCommandIds.h"
#include "support/TestEnvironment.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<CString>;

// Six messages in two accounts and two different folders, so a search that stayed within one
// account or folder would miss some of them.
class MailViewAssistantTest : public MailAssistantViewTestBase
{
protected:
    void SetUp() override
    {
        MailAssistantViewTestBase::SetUp();
        m_work = SaveAccount("Work", "me@work.test");
        // The display name is left empty on purpose: the folder context test expects the address
        // to be shown in its place.
        m_home = SaveAccount("", "me@home.test");
        const QDateTime noon = Noon();
        // The offsets sit close to midnight. Eleven hours before noon is 01:00 today, while
        // thirteen hours before is 23:00 on 14 May, so a filter that counted hours instead of
        // calendar days would put the second message in today.
        Cache(m_work.id, "INBOX",
              {Message(1, "Anna Berg <anna@example.test>", "Today early", noon.addSecs(-11 * 3600)),
               Message(2, "Bob <bob@example.test>", "Yesterday late", noon.addSecs(-13 * 3600)),
               Message(3, "Anna Berg <anna@example.test>", "Last week", noon.addDays(-8))});
        // Six days ago is 9 May, the first day of a seven-day period that ends on 15 May. The
        // sender of uid 10 is a bare address, unlike Anna's other messages.
        Cache(m_home.id, "Archive",
              {Message(10, "anna@example.test", "Archived today", noon.addSecs(-3600)),
               Message(11, "Carl <carl@example.test>", "Six days ago", noon.addDays(-6)),
               Message(12, "Carl <carl@example.test>", "Undated", QDateTime())});
    }

    MailAccount m_work;
    MailAccount m_home;
};

// --- The assistant's mail filter -----------------------------------------------------------------

TEST_F(MailViewAssistantTest, PeriodRequestsShowEveryAccountsMailOfThatPeriod)
{
    struct Row
    {
        const char* request;
        const char* answer;
        Strings subjects;
    };
    // The last 7 days run from 9 to 15 May with today included, so "Last week" on 7 May falls
    // outside. This week starts on Sunday 12 May, which keeps yesterday but drops 9 May. The
    // undated message belongs to no period. The yesterday row also covers the singular "1 e-mail".
    const Row rows[] = {
        {"show mail from today",
         "Showing 2 e-mails received today across all cached mail.",
         {"Archived today", "Today early"}},
        {"Any messages yesterday?", "Showing 1 e-mail received yesterday across all cached mail.", {"Yesterday late"}},
        {"email of the past 7 days",
         "Showing 4 e-mails received the last 7 days across all cached mail.",
         {"Archived today", "Six days ago", "Today early", "Yesterday late"}},
        {"mail this week",
         "Showing 3 e-mails received this week across all cached mail.",
         {"Archived today", "Today early", "Yesterday late"}},
    };
    for (const Row& row : rows) {
        CString answer;
        ASSERT_TRUE(m_view->ApplyAssistantMailFilter(CString(row.request), answer)) << row.request;
        EXPECT_EQ(answer, CString(row.answer)) << row.request;
        EXPECT_EQ(Subjects(Rows()), row.subjects) << row.request;
        EXPECT_TRUE(m_view->IsSearchMode());
    }
    // The text left by the last request, "mail this week". It names the first and last day that
    // are covered, here Sunday through today.
    EXPECT_EQ(m_view->SearchText(), CString(L"received: 2024-05-12 through 2024-05-15"));
}

TEST_F(MailViewAssistantTest, SenderRequestsShowThatSendersMail)
{
    CString answer;
    ASSERT_TRUE(m_view->ApplyAssistantMailFilter(CString(L"show me mail from anna"), answer));
    EXPECT_EQ(answer, CString(L"Showing 3 messages from \"anna\" across all cached mail."));
    EXPECT_EQ(Subjects(Rows()), (Strings{"Archived today", "Last week", "Today early"}));
    EXPECT_EQ(m_view->SearchText(), CString(L"from: anna"));

    // "last week" is not taken as a period here but as a sender's name. The cached message with
    // the subject "Last week" does not match either, because the search looks at the sender. An
    // empty result still counts as a handled request, and the grid is emptied.
    ASSERT_TRUE(m_view->ApplyAssistantMailFilter(CString(L"list my mail from last week"), answer));
    EXPECT_EQ(answer,
              CString(L"No messages from \"last week\" were found in cached mail. The report shows no matches."));
    EXPECT_TRUE(Rows().empty());

    // A request that is not understood returns false and clears the answer, so a caller cannot
    // show text from an earlier request.
    answer = "stale";
    EXPECT_FALSE(m_view->ApplyAssistantMailFilter(CString(L"show me everything from anna"), answer));
    EXPECT_TRUE(answer.IsEmpty());
}

TEST_F(MailViewAssistantTest, AnEmptyOrBackwardPeriodLeavesTheGridAsItWas)
{
    m_view->LoadFolder(m_work.id, CString(L"INBOX"));
    ASSERT_EQ(Rows().size(), 3u);
    const COleDateTime day = COleDateTime::FromDate(QDate(2024, 5, 15));
    // Equal bounds make an empty period, not a one-day period. Both this and the backward period
    // must return 0 without entering search mode, or the loaded folder would be lost from the
    // grid.
    EXPECT_EQ(m_view->ShowMailReceivedBetween(day, day), 0u);
    EXPECT_EQ(m_view->ShowMailReceivedBetween(day, day - COleDateTimeSpan(1.0)), 0u);
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_FALSE(m_view->IsSearchMode());

    CString answer;
    ASSERT_TRUE(m_view->ApplyAssistantMailFilter(CString(L"mail from today"), answer));
    // Search mode is on from the request above. "from:carl" finds the undated message as well,
    // since no date is involved. The empty search then returns 0 and leaves search mode.
    EXPECT_EQ(m_view->SearchMailAndCount(CString(L"from:carl")), 2u);
    EXPECT_EQ(m_view->SearchMailAndCount(CString()), 0u);
    EXPECT_FALSE(m_view->IsSearchMode());
}

// --- Folder context and deselection -----------------------------------------------------------------

TEST_F(MailViewAssistantTest, FolderContextDescribesTheShownFolder)
{
    // Nothing has been loaded yet, and the context says so instead of being empty.
    EXPECT_EQ(m_view->BuildAssistantFolderContext(), CString(L"Active mail folder:\n- No active mail folder.\n"));
    std::vector<ImapMailMessage> many;
    // Uids 100 to 597 make 498 messages, which with the three already cached gives 501, one more
    // than the context lists.
    for (int uid = 100; uid <= 597; ++uid)
        many.push_back(Message(uid, "List <list@example.test>", "Digest", Noon().addDays(-30)));
    Cache(m_home.id, "Archive", many); // 3 + 498 rows
    m_view->LoadFolder(m_home.id, CString(L"Archive"));
    const CString text = m_view->BuildAssistantFolderContext();
    EXPECT_TRUE(text.q().startsWith(QStringLiteral(
        "Active mail folder:\n- Account: me@home.test\n- Folder: Archive\n- Cached messages: 501\n\nMessages:\n"
        "- From: List <list@example.test> | Subject: Digest | Date: ")))
        << text.ToStdString();
    // The header gives the full count of 501, but 500 messages are written out. The one left out
    // is uid 10, even though its date is the newest: the order goes by uid, not by date.
    EXPECT_EQ(text.q().count(QStringLiteral("\n- From: ")), 500);
    // Newest UID first: the oldest message is the one left out.
    EXPECT_FALSE(text.q().contains(QStringLiteral("Subject: Archived today")));
    EXPECT_TRUE(text.q().endsWith(QStringLiteral("- 1 older messages omitted from AI context.\n")));

    m_view->LoadFolder(m_work.id, CString(L"INBOX"));
    EXPECT_TRUE(m_view->BuildAssistantFolderContext().q().startsWith(
        QStringLiteral("Active mail folder:\n- Account: Work\n- Folder: INBOX\n- Cached messages: 3\n")));
}

// A row counts once even when it is both selected and checked, and it loses both marks together.
TEST_F(MailViewAssistantTest, DeselectRecentMessagesCountsAndClearsOnlyTheRecentRows)
{
    struct Row
    {
        int days;
        int counted;
        Strings stillSelected;
    };
    // "Archived today", "Six days ago" and the undated row; today is
    // Wednesday 2024-05-15.
    const Row rows[] = {
        {0, 1, {"Six days ago", "Undated"}},
        {-1, 1, {"Six days ago", "Undated"}},
        {1, 1, {"Six days ago", "Undated"}},
        {7, 2, {"Undated"}},
    };
    m_view->LoadFolder(m_home.id, CString(L"Archive"));
    ASSERT_EQ(Rows().size(), 3u);
    for (const Row& row : rows) {
        // Each pass has to select everything again, because the pass before took rows out of the
        // selection.
        m_view->SelectAllMessages();
        EXPECT_EQ(m_view->DeselectRecentMessages(row.days), row.counted) << row.days;
        EXPECT_EQ(Subjects(m_view->Grid()->SelectedRows()), row.stillSelected) << row.days;
        std::vector<MailGridRow*> checked;
        for (MailGridRow* r : Rows())
            if (r->checked)
                checked.push_back(r);
        EXPECT_EQ(Subjects(checked), row.stillSelected) << row.days;
    }
    // Rows that are neither selected nor checked are not counted.
    m_view->Grid()->SelectRows({RowWithSubject("Undated")});
    m_view->Grid()->ClearCheckedRows();
    EXPECT_EQ(m_view->DeselectRecentMessages(7), 0);
    EXPECT_EQ(Subjects(m_view->Grid()->SelectedRows()), (Strings{"Undated"}));
}

// --- Tasks and appointments ---------------------------------------------------------------------------

TEST_F(MailViewAssistantTest, FollowUpTasksForThreeRowsWithOneFailingSave)
{
    std::vector<MailFollowUpTask> saved;
    int calls = 0;
    MailAssistantServices services = Services();
    // The second of three saves fails. The view must go on to the third row, so the saved tasks
    // get the ids 1 and 3. The captured locals have to outlive the calls made through this slot.
    services.saveTask = [&](MailFollowUpTask& task, CString& error) {
        if (++calls == 2) {
            error = "SQLite error: database is locked";
            return false;
        }
        task.id = calls;
        saved.push_back(task);
        return true;
    };
    m_view->SetAssistantServices(services);
    m_view->LoadFolder(m_home.id, CString(L"Archive"));
    m_view->SelectAllMessages();

    CString result;
    // An empty due date means today by the view's clock, so start and due date are both
    // 2024-05-15. When at least one task was saved, the result gives the number created and does
    // not mention the failure.
    EXPECT_EQ(m_view->CreateFollowUpTasks(CString(), result), 2);
    EXPECT_EQ(result, CString(L"Created 2 follow-up tasks from selected e-mails."));
    ASSERT_EQ(saved.size(), 2u);
    for (const MailFollowUpTask& task : saved) {
        EXPECT_EQ(task.startDate, CString(L"2024-05-15"));
        EXPECT_EQ(task.dueDate, CString(L"2024-05-15"));
        EXPECT_EQ(task.taskType, 1);
        EXPECT_EQ(task.status, 0);
        EXPECT_TRUE(task.subject.q().startsWith(QStringLiteral("Follow up: ")));
        // "Uid: 1" is matched as a beginning, which fits the folder's uids 10, 11 and 12 alike.
        EXPECT_TRUE(
            task.body.q().contains(QStringLiteral("\r\nAccountId: %1\r\nFolder: Archive\r\nUid: 1").arg(m_home.id)))
            << task.body.ToStdString();
    }

    // Every save failing: the last error is told.
    services.saveTask = [](MailFollowUpTask&, CString& error) {
        error = "SQLite error: disk I/O error";
        return false;
    };
    m_view->SetAssistantServices(services);
    // The due date is valid here, so the zero comes from the failing saves and not from the date
    // check.
    EXPECT_EQ(m_view->CreateFollowUpTasks(CString(L"2024-06-01"), result), 0);
    EXPECT_EQ(result, CString(L"No follow-up tasks were created: SQLite error: disk I/O error"));
}

TEST_F(MailViewAssistantTest, AnInvalidDueDateWritesNoTask)
{
    int calls = 0;
    MailAssistantServices services = Services();
    services.saveTask = [&](MailFollowUpTask&, CString&) {
        ++calls;
        return true;
    };
    m_view->SetAssistantServices(services);
    m_view->LoadFolder(m_home.id, CString(L"Archive"));

    CString result;
    // With no row selected or checked, the user is asked to select first and the save slot is not
    // called.
    EXPECT_EQ(m_view->CreateFollowUpTasks(CString(), result), 0);
    EXPECT_EQ(result, CString(L"Select or check one or more e-mails first."));

    m_view->SelectAllMessages();
    // The three cases are plain words, a day that does not exist and a date with a time attached.
    // Each is refused before the first row is saved, so a bad date cannot leave part of the tasks
    // written.
    for (const char* due : {"next Friday", "2024-02-30", "2024-06-01T10:00"}) {
        EXPECT_EQ(m_view->CreateFollowUpTasks(CString(due), result), 0) << due;
        EXPECT_EQ(result, CString(L"No follow-up tasks were created: the due date \"") + CString(due)
                              + CString(L"\" is not a valid date in the form yyyy-MM-dd."));
    }
    EXPECT_EQ(calls, 0);
    // Spaces around a valid date are accepted, and all three selected rows get a task.
    EXPECT_EQ(m_view->CreateFollowUpTasks(CString(L" 2024-06-01 "), result), 3);
    EXPECT_EQ(result, CString(L"Created 3 follow-up tasks from selected e-mails."));
}

TEST_F(MailViewAssistantTest, AppointmentFromTheFirstTargetRow)
{
    std::vector<std::pair<CString, CString>> calls;
    bool succeed = true;
    MailAssistantServices services = Services();
    // succeed is captured by reference, so the test can make the same slot fail later without
    // setting the services again.
    services.createAppointmentFromMail = [&](const CString& description, const CString& memo) {
        calls.emplace_back(description, memo);
        return succeed;
    };
    m_view->SetAssistantServices(services);
    m_view->LoadFolder(m_work.id, CString(L"INBOX"));

    CString result;
    EXPECT_FALSE(m_view->CreateAppointmentFromMessage(result));
    EXPECT_EQ(result, CString(L"Select an e-mail first."));

    // This pointer is used again below to find the row's index, so the folder must not be reloaded
    // in between.
    MailGridRow* row = RowWithSubject("Yesterday late");
    m_view->Grid()->SelectRows({row});
    EXPECT_TRUE(m_view->CreateAppointmentFromMessage(result));
    EXPECT_EQ(result, CString(L"Appointment created from the selected e-mail."));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, CString(L"Yesterday late"));
    // The expected time is read from the grid's own column, which avoids fixing a date format here
    // and checks that the memo shows the same text as the grid.
    const QString received =
        m_view->Grid()->Model()->data(m_view->Grid()->Model()->IndexOf(row, kMailColReceived)).toString();
    EXPECT_EQ(calls[0].second.q(),
              QStringLiteral("Created from e-mail.\r\n\r\nFrom: Bob <bob@example.test>\r\nReceived: "
                             "%1\r\nFolder: INBOX\r\nUID: 2")
                  .arg(received));

    succeed = false;
    EXPECT_FALSE(m_view->CreateAppointmentFromMessage(result));
    EXPECT_EQ(result, CString(L"The appointment could not be created."));
    // A missing slot gives the same message as a slot that returns false, and it must be checked
    // before the call, since calling an empty std::function throws.
    m_view->SetAssistantServices(Services()); // no calendar
    EXPECT_FALSE(m_view->CreateAppointmentFromMessage(result));
    EXPECT_EQ(result, CString(L"The appointment could not be created."));
}

TEST_F(MailViewAssistantTest, ComposeMessageOpensAFilledInComposeWindow)
{
    m_view->LoadFolder(m_work.id, CString(L"INBOX"));
    m_view->ComposeMessage(m_view.get(), CString(L"anna@example.test"), CString(L"Lunch"), CString(L"See you at one."));
    CMailFrame* frame = nullptr;
    // ComposeMessage is not used for a return value here, so the window is looked up among the
    // visible top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CMailFrame*>(w); found && found->isVisible())
            frame = found;
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsComposeMode());
    EXPECT_TRUE(frame->IsModeless());
    EXPECT_EQ(frame->GetComposeTo(), CString(L"anna@example.test"));
    EXPECT_EQ(frame->GetComposeSubject(), CString(L"Lunch"));
    CString body;
    frame->GetBodyText(body);
    EXPECT_TRUE(body.q().contains(QStringLiteral("See you at one."))) << body.ToStdString();
    // QPointer turns null when the window is destroyed. The wait covers a deletion that happens
    // later in the event loop, and it keeps the window from being found by another test.
    const QPointer<CMailFrame> alive(frame);
    frame->SetDirty(false);
    frame->close();
    EXPECT_TRUE(WaitFor([&]() { return alive.isNull(); }, 10000));
}

// --- AI Assistant with a cached body ---------------------------------------------------------------------

TEST_F(MailViewAssistantTest, AiAssistantShowsDisabledWithoutTheDialog)
{
    // An empty set of services has no dialog slot, and that alone disables the command, as Ollama
    // is switched on in SetUp.
    MailAssistantServices none;
    m_view->SetAssistantServices(none);
    EXPECT_FALSE(m_view->QueryCommand(ID_MAIL_SUMMARIZE).IsEnabled());
    m_view->SetAssistantServices(Services());
    EXPECT_TRUE(m_view->QueryCommand(ID_MAIL_SUMMARIZE).IsEnabled());
    // The program has no dialog yet.
    EXPECT_FALSE(static_cast<bool>(DefaultMailAssistantServices().runMailAiDialog));
    EXPECT_FALSE(static_cast<bool>(DefaultMailAssistantServices().saveTask));
    EXPECT_FALSE(static_cast<bool>(DefaultMailAssistantServices().createAppointmentFromMail));
}

TEST_F(MailViewAssistantTest, AiAssistantBoxesBeforeTheDialog)
{
    m_view->LoadFolder(m_work.id, CString(L"INBOX"));
    // ExecuteCommand returns true although nothing is selected: the command was handled, and the
    // box tells the user what to do.
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_SUMMARIZE));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Select an e-mail to summarize."));

    CString error;
    // A style block and a line break leave no readable text once the markup is removed, so the
    // body is cached but there is nothing to summarize.
    ImapMailBody markup{CString(L"<style>p{}</style><br>"), 1};
    ASSERT_TRUE(StoreCachedMessageBody(m_work.id, CString(L"INBOX"), CString(L"1"), markup, error));
    m_view->Grid()->SelectRows({RowWithSubject("Today early")});
    TestPrompter().Clear();
    m_view->OnAiAssistant();
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"This e-mail does not contain text that Ollama can summarize."));

    ImapMailBody text{CString(L"Lunch at noon?"), 0};
    ASSERT_TRUE(StoreCachedMessageBody(m_work.id, CString(L"INBOX"), CString(L"1"), text, error));
    // A model name made of a space counts as not set. The message has text by now, so this check
    // is the one that stops the command.
    GetApplicationDefaults().m_ollamaModel = " ";
    TestPrompter().Clear();
    m_view->OnAiAssistant();
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"Set an Ollama model in Options before requesting a summary."));
    EXPECT_TRUE(m_dialogCalls.empty());

    // Ollama switched off: the command does nothing at all.
    GetApplicationDefaults().m_ollamaModel = "llama3.2:latest";
    // The row is still selected and has text and a model, so the switch alone explains why neither
    // a box nor the dialog appears.
    GetApplicationDefaults().m_ollamaEnabled = false;
    TestPrompter().Clear();
    m_view->OnAiAssistant();
    EXPECT_EQ(TestPrompter().Count(), 0u);
    EXPECT_TRUE(m_dialogCalls.empty());
}

TEST_F(MailViewAssistantTest, ApplyCategoryAndUseAsReplyActOnTheMessage)
{
    CString error;
    ImapMailBody body{CString(L"<p>Lunch &amp; a walk?</p>"), 1};
    ASSERT_TRUE(StoreCachedMessageBody(m_work.id, CString(L"INBOX"), CString(L"2"), body, error));
    m_view->LoadFolder(m_work.id, CString(L"INBOX"));
    m_view->Grid()->SelectRows({RowWithSubject("Yesterday late")});

    // With 2 as its second value, the outcome stores the category 3 on the message. The dialog
    // must receive the body as plain text, with the tags gone and "&amp;" turned into "&".
    m_outcome = {true, 2, CString(L"This is about Work."), 3};
    m_view->OnAiAssistant();
    ASSERT_EQ(m_dialogCalls.size(), 1u);
    EXPECT_EQ(m_dialogCalls[0].sender, CString(L"Bob <bob@example.test>"));
    EXPECT_EQ(m_dialogCalls[0].subject, CString(L"Yesterday late"));
    EXPECT_EQ(m_dialogCalls[0].text, CString(L"Lunch & a walk?"));
    std::vector<ImapMailMessage> cached;
    ASSERT_TRUE(LoadCachedMessages(m_work.id, CString(L"INBOX"), cached, error));
    // Read back from the cache rather than the grid, to show that the category was stored. Uids 1
    // and 3 must keep -1.
    for (const ImapMailMessage& m : cached)
        EXPECT_EQ(m.category, m.uid == CString(L"2") ? 3 : -1) << m.uid.ToStdString();

    // Use as Reply: a modal compose window to the sender with the answer.
    m_outcome = {true, 1, CString(L"Yes, gladly."), -1};
    CString to, subject, shownBody;
    bool modal = false;
    // Queued before OnAiAssistant, because that call blocks in the reply window's modal loop and
    // this callback can run only from inside it. The fields are copied before EndDialog, as the
    // window is gone once the call returns.
    QTimer::singleShot(0, [&]() {
        WaitFor(
            [&]() {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* frame = qobject_cast<CMailFrame*>(w); frame && frame->IsModalLoopRunning()) {
                        modal = true;
                        to = frame->GetComposeTo();
                        subject = frame->GetComposeSubject();
                        frame->GetBodyText(shownBody);
                        frame->EndDialog(2);
                        return true;
                    }
                return false;
            },
            20000);
    });
    m_view->OnAiAssistant();
    EXPECT_TRUE(modal);
    EXPECT_EQ(to, CString(L"bob@example.test"));
    EXPECT_EQ(subject, CString(L"RE: Yesterday late"));
    EXPECT_TRUE(shownBody.q().contains(QStringLiteral("Yes, gladly."))) << shownBody.ToStdString();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<CMailFrame*>(w), nullptr) << "the reply window is destroyed when it closes";

    // A dialog closed without a result changes nothing.
    m_outcome = {};
    m_view->OnAiAssistant();
    // The dialog was still opened this time. The three calls are the category, the reply and this
    // one.
    EXPECT_EQ(m_dialogCalls.size(), 3u);
}

} // namespace

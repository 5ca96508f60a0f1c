/*
 * Runs the mail tool commands of the frame against a real settings database and mail cache, with
 * scripted menus, file dialogs and prompts in place of a user. A command usually reads its rows,
 * offers them in a menu, then acts on the choice, and the tests compare the prompts, windows,
 * status text and stored rows afterwards. Hooks on the frame stand in for compose windows,
 * searches and mail view helpers, and what a hook returns decides whether a row may be removed.
 * Scripts and hooks have to be in place before Run, and recorded requests pile up until they are
 * cleared.
 */
#include "core/AppFolders.h"
#include "core/ui/OrganizerView.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/RemotePictures.h"
#include "mainframe/MailTools.h"
#include "mainframe/tools/ToolsFrameSupport.h"
#include "mainframe/ui/OutlookBar.h"
#include "platform/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace {

// A failed load is reported with the store's own error text and the list is returned as it stands.
// EXPECT is used because ASSERT cannot return from a function that gives back a value. The two
// outbox helpers below work the same way.
std::vector<MailDraft> Drafts()
{
    std::vector<MailDraft> drafts;
    CString error;
    EXPECT_TRUE(LoadDrafts(drafts, error)) << error.ToStdString();
    return drafts;
}

// Reads the store anew on each call and returns a copy, so a caller that keeps a pointer into the
// rows has to keep the list in a variable.
std::vector<OutboxMessage> Scheduled()
{
    std::vector<OutboxMessage> rows;
    CString error;
    EXPECT_TRUE(LoadScheduledOutboxMessages(rows, error)) << error.ToStdString();
    return rows;
}

// The counterpart of Scheduled: a message moved forward by Send Now leaves that list and appears
// in this one.
std::vector<OutboxMessage> Due()
{
    std::vector<OutboxMessage> rows;
    CString error;
    EXPECT_TRUE(LoadDueOutboxMessages(rows, error)) << error.ToStdString();
    return rows;
}

// Queues a message to be sent delaySeconds from now, so 3600 means in an hour. It returns the same
// object that was given to the queue, and the tests use its id to find the row again.
OutboxMessage Schedule(const wchar_t* subject, int delaySeconds, std::vector<MailFileAttachment> attachments = {})
{
    OutboxMessage m;
    m.accountId = 1;
    m.recipient = CString(L"ann@example.test");
    m.cc = CString(L"cc@example.test");
    m.subject = CString(subject);
    m.body = CString(L"<p>Later.</p>");
    m.sendDelay = delaySeconds;
    m.attachments = std::move(attachments);
    CString error;
    EXPECT_TRUE(EnqueueOutboxMessage(m, error)) << error.ToStdString();
    return m;
}

// The result points into rows and is valid only as long as that list lives; null means that no row
// has the id. Passing a temporary is fine for a comparison with null, but not for reading the row.
const OutboxMessage* FindRow(const std::vector<OutboxMessage>& rows, int id)
{
    for (const OutboxMessage& row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Keeps the order of the menu. A separator appears as an empty text, as in the action menu of the
// scheduled messages.
std::vector<std::string> MenuTexts(const MenuChoiceRequest& menu)
{
    std::vector<std::string> texts;
    for (const MenuChoiceItem& item : menu.items)
        texts.push_back(item.text.ToStdString());
    return texts;
}

} // namespace

TEST_F(ToolsFrameTest, SavedDraftsListTheNewestHundredAndOpenDeleteOrKeepTheChosenOne)
{
    Run(ID_MAIL_SAVED_DRAFTS);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{Box(PromptIcon::None, PromptButtons::Ok, "There are no saved drafts.")});
    EXPECT_TRUE(TestChooser().MenuRequests().empty());

    // One draft more than the menu takes, so the limit of 100 is really met. The last one has a
    // subject of spaces to show how a blank subject is listed.
    for (int n = 1; n <= 101; ++n) {
        MailDraft draft;
        draft.accountId = 1;
        draft.recipient = CString(L"bob@example.test");
        draft.subject = n == 101 ? CString(L"   ") : CString(QStringLiteral("Draft %1").arg(n));
        draft.body = CString(L"<p>Body</p>");
        CString error;
        ASSERT_TRUE(SaveDraft(draft, error)) << error.ToStdString();
    }
    {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(OpenSettingsDatabase(db, error)) << error.ToStdString();
        // Drafts saved in a quick loop could share a time, so each gets one derived from its id to
        // fix the order. Id 101 becomes 10:01:41 (101 / 60 = 1, remainder 41) and id 2 becomes
        // 10:00:02.
        ASSERT_TRUE(
            db.Exec("UPDATE email_drafts SET updated_at = printf('2026-02-03 10:%02d:%02d', id / 60, id % 60);", error))
            << error.ToStdString();
    }
    std::vector<MailDraft> opened;
    frame->m_mailToolHooks.openDraftWindow = [&opened](const MailDraft& draft) {
        opened.push_back(draft);
        return true;
    };

    // The two counts are totals after the step, not changes. The steps build on each other, so the
    // window opened in the second step still counts in the third.
    struct Step
    {
        const char* name;
        int item;
        PromptResult answer;
        std::size_t draftsAfter;
        std::size_t windowsAfter;
    };
    const Step steps[] = {
        {"cancel keeps it", 1, PromptResult::Cancel, 101, 0},
        {"yes opens it", 1, PromptResult::Yes, 101, 1},
        {"no deletes it", 2, PromptResult::No, 100, 1},
    };
    for (const Step& step : steps) {
        // Both recorders are emptied for each step, so the first menu and the prompts found below
        // belong to this step alone.
        TestPrompter().Clear();
        TestChooser().Clear();
        TestChooser().ScriptMenu({step.item});
        TestPrompter().Script({step.answer});
        Run(ID_MAIL_SAVED_DRAFTS);
        ASSERT_EQ(TestChooser().MenuRequests().size(), 1u) << step.name;
        const std::vector<std::string> menu = MenuTexts(TestChooser().MenuRequests().front());
        // The menu is built before the answer acts, so even the step that deletes a draft has 101
        // to choose from and lists 100.
        ASSERT_EQ(menu.size(), 100u) << step.name;
        EXPECT_EQ(Boxes(),
                  std::vector<std::string>{Box(PromptIcon::Question, PromptButtons::YesNoCancel,
                                               "Open this draft?\n\nChoose No to delete it, or Cancel to leave it "
                                               "unchanged.")})
            << step.name;
        EXPECT_EQ(Drafts().size(), step.draftsAfter) << step.name;
        EXPECT_EQ(opened.size(), step.windowsAfter) << step.name;
    }
    // The newest first, a blank subject as "(No subject)"; the oldest draft
    // is not on the menu at all.
    const std::vector<std::string> menu = MenuTexts(TestChooser().MenuRequests().front());
    // This is the menu of the last step, taken before its deletion. The newest 100 of 101 run from
    // the blank draft down to Draft 2, which leaves out Draft 1.
    EXPECT_EQ(menu.front(), "(No subject)  \u2014  2026-02-03 10:01:41");
    EXPECT_EQ(menu.back(), "Draft 2  \u2014  2026-02-03 10:00:02");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].subject, CString(L"   "));
    EXPECT_EQ(opened[0].recipient, CString(L"bob@example.test"));
    const std::vector<MailDraft> left = Drafts();
    // Item 2 was Draft 100, so after its deletion Draft 99 follows the blank one. The draft that
    // was opened is still stored, because opening does not remove it.
    EXPECT_EQ(left.front().subject, CString(L"   "));
    EXPECT_EQ(left[1].subject, CString(L"Draft 99")) << "the second newest was deleted";

    // A dismissed menu asks nothing.
    TestPrompter().Clear();
    // Item 0 stands for closing the menu without a choice.
    TestChooser().ScriptMenu({0});
    Run(ID_MAIL_SAVED_DRAFTS);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ToolsFrameTest, ScheduledMessagesListAndRescheduleFromTheClock)
{
    Run(ID_MAIL_SCHEDULED_MESSAGES);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{Box(PromptIcon::None, PromptButtons::Ok, "There are no scheduled messages.")});

    // Delays of one, two and three hours fix the order of the list. The subjects differ on
    // purpose: two spaces are shown as they are, and only a truly empty subject becomes "(No
    // subject)", unlike in the drafts menu, where spaces count as empty too.
    const OutboxMessage blank = Schedule(L"  ", 3600);
    const OutboxMessage report = Schedule(L"Report", 7200);
    const OutboxMessage empty = Schedule(L"", 10800);
    // Half past eleven at night makes the cases differ: 15 minutes stay on the same day, one hour
    // crosses midnight to 00:30, and tomorrow keeps the time of day.
    const QDateTime clock(QDate(2031, 3, 14), QTime(23, 30));
    frame->m_mailToolsClock = [clock]() { return clock; };

    // Picks the first message, then closes the action menu, so both menus are recorded and no row
    // changes.
    TestChooser().ScriptMenu({1, 0});
    Run(ID_MAIL_SCHEDULED_MESSAGES);
    ASSERT_EQ(TestChooser().MenuRequests().size(), 2u);
    const std::vector<OutboxMessage> rows = Scheduled();
    EXPECT_EQ(MenuTexts(TestChooser().MenuRequests()[0]),
              (std::vector<std::string>{"    \u2014  " + rows[0].sendAfter.ToStdString(),
                                        "Report  \u2014  " + rows[1].sendAfter.ToStdString(),
                                        "(No subject)  \u2014  " + rows[2].sendAfter.ToStdString()}));
    EXPECT_EQ(MenuTexts(TestChooser().MenuRequests()[1]),
              (std::vector<std::string>{"Edit Message", "Send Now", "Reschedule in 15 Minutes", "Reschedule in 1 Hour",
                                        "Reschedule Tomorrow", "", "Cancel Scheduled Message"}));

    struct Row
    {
        int item;
        int action;
        int id;
        QDateTime localTime;
    };
    const Row rows2[] = {
        {2, kScheduledIn15Minutes, report.id, QDateTime(QDate(2031, 3, 14), QTime(23, 45))},
        {1, kScheduledIn1Hour, blank.id, QDateTime(QDate(2031, 3, 15), QTime(0, 30))},
        {1, kScheduledTomorrow, empty.id, QDateTime(QDate(2031, 3, 15), QTime(23, 30))},
    };
    for (const Row& row : rows2) {
        // The list is ordered by send time: find the row's place first.
        const std::vector<OutboxMessage> before = Scheduled();
        // Each reschedule moves its row to a new place. Report, for example, goes from second to
        // last once its time is in 2031. Menu items count from 1, hence the index plus one, and 0
        // means that the row was not found.
        int item = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i].id == row.id)
                item = static_cast<int>(i) + 1;
        ASSERT_GT(item, 0);
        TestChooser().ScriptMenu({item, row.action});
        Run(ID_MAIL_SCHEDULED_MESSAGES);
        // The list stays alive while the row found in it is read.
        const std::vector<OutboxMessage> after = Scheduled();
        const OutboxMessage* moved = FindRow(after, row.id);
        ASSERT_NE(moved, nullptr) << row.action;
        // The stored text is in UTC but carries no zone, so parsing takes it for local time.
        // Setting the spec relabels the same digits as UTC, and the conversion afterwards gives
        // the local time to compare.
        QDateTime stored = QDateTime::fromString(moved->sendAfter.q(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        stored.setTimeSpec(Qt::UTC);
        EXPECT_EQ(stored.toLocalTime(), row.localTime) << row.action << " " << moved->sendAfter.ToStdString();
    }
    // The single box is the one from the empty list at the start, since rescheduling shows none.
    EXPECT_TRUE(Boxes().size() == 1) << "no errors";

    // Cancel deletes the row.
    const int first = Scheduled().front().id;
    TestChooser().ScriptMenu({1, kScheduledCancel});
    Run(ID_MAIL_SCHEDULED_MESSAGES);
    EXPECT_EQ(FindRow(Scheduled(), first), nullptr);
    // Three messages were queued and one is canceled; the rescheduled ones are still waiting.
    EXPECT_EQ(Scheduled().size(), 2u);
}

TEST_F(ToolsFrameTest, EditMessageHandsTheRowToTheWindowAndDeletesItOnlyOnceShown)
{
    // The second file has no content type, which checks that an empty one passes through
    // unchanged.
    const std::vector<MailFileAttachment> files = {
        {CString(L"/spool/7/plan.pdf"), CString(L"plan.pdf"), CString(L"application/pdf")},
        {CString(L"/spool/7/photo.jpg"), CString(L"photo.jpg"), CString()}};
    const OutboxMessage row = Schedule(L"With files", 3600, files);

    bool windowShows = false;
    std::vector<MailDraft> given;
    bool rowExistedWhenGiven = false;
    // Looks into the outbox while the window is being opened. This proves the order: the row is
    // still stored at that moment and is removed after the hook has returned true. Removing it
    // earlier would lose the message whenever no window appears. The result is captured by
    // reference, so the test can switch it between the two runs.
    frame->m_mailToolHooks.openDraftWindow = [&](const MailDraft& draft) {
        given.push_back(draft);
        rowExistedWhenGiven = FindRow(Scheduled(), row.id) != nullptr;
        return windowShows;
    };
    TestChooser().ScriptMenu({1, kScheduledEditMessage});
    Run(ID_MAIL_SCHEDULED_MESSAGES);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_NE(FindRow(Scheduled(), row.id), nullptr) << "a window that did not show keeps the row queued";

    windowShows = true;
    TestChooser().ScriptMenu({1, kScheduledEditMessage});
    Run(ID_MAIL_SCHEDULED_MESSAGES);
    ASSERT_EQ(given.size(), 2u);
    EXPECT_TRUE(rowExistedWhenGiven);
    EXPECT_EQ(given[1], DraftFromOutboxMessage(row));
    EXPECT_EQ(given[1].attachments, files);
    // The draft has id 0 and not the id of the outbox row.
    EXPECT_EQ(given[1].id, 0);
    EXPECT_TRUE(Scheduled().empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ToolsFrameTest, SendNowMakesTheMessageDueAndQueuesASendOnlyRunEvenWhenTheStoreFails)
{
    SaveAccount(L"me@example.test");
    const OutboxMessage row = Schedule(L"Now please", 3600);
    // The run is captured and not carried out. That leaves the message in the outbox for the Due
    // checks and keeps the control busy for the second half of the test.
    CaptureSendReceiveRuns();
    TestChooser().ScriptMenu({1, kScheduledSendNow});
    Run(ID_MAIL_SCHEDULED_MESSAGES);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].m_fullCheck) << "a send-only run";
    // The run already carries the message, so it was made due before the run was put together.
    ASSERT_EQ(runs[0].m_dueMessages.size(), 1u);
    EXPECT_EQ(runs[0].m_dueMessages[0].id, row.id);
    ASSERT_EQ(Due().size(), 1u);
    EXPECT_EQ(Due()[0].id, row.id);
    EXPECT_TRUE(Scheduled().empty());
    EXPECT_TRUE(Boxes().empty());

    // The store fails between the menus: the error is shown and the send is
    // still queued behind the run in progress.
    Schedule(L"Later again", 3600);
    // The captured run has not ended, so a further send can only wait behind it; the pending check
    // at the end relies on this.
    ASSERT_TRUE(frame->GetSendReceiveControl()->IsBusy());
    const QString database = GetDatabaseFilePath(CString(L"settings.db.sqlite")).q();
    // Acts at step 1, once the list has been read and a message chosen. Moving the file away is
    // not enough, because opening the path could create a new database; a folder of the same name
    // makes the open fail.
    auto chooser = std::make_shared<CChooserWithStep>([&database](int menu) {
        if (menu == 1) {
            ASSERT_TRUE(QFile::rename(database, database + QStringLiteral(".away")));
            ASSERT_TRUE(QDir().mkdir(database));
        }
    });
    {
        // The braces limit how long the special chooser is installed. The script is set after it
        // is in place, so that it applies to this chooser.
        CScopedChooser scoped(chooser);
        TestChooser().ScriptMenu({1, kScheduledSendNow});
        Run(ID_MAIL_SCHEDULED_MESSAGES);
    }
    // The database is put back before the checks, because Scheduled reads from it. The folder has
    // to go first to free the name.
    ASSERT_TRUE(QDir().rmdir(database));
    ASSERT_TRUE(QFile::rename(database + QStringLiteral(".away"), database));
    ASSERT_EQ(TestPrompter().Taken().size(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Error);
    EXPECT_FALSE(TestPrompter().Taken()[0].request.text.IsEmpty());
    EXPECT_TRUE(frame->GetSendReceiveControl()->IsPending());
    EXPECT_EQ(Scheduled().size(), 1u) << "the failed reschedule left the row as it was";
}

TEST_F(ToolsFrameTest, UndoSendCancelsTheNewestPendingMessage)
{
    // Both messages have the same delay, so the one queued last counts as the newest and is
    // canceled first. The other has no subject, and its status text therefore ends without a
    // colon.
    Schedule(L"", 600);
    Schedule(L"Lunch?", 600);
    Run(ID_MAIL_UNDO_SEND);
    EXPECT_EQ(Status(), "Send canceled: Lunch?");
    Run(ID_MAIL_UNDO_SEND);
    EXPECT_EQ(Status(), "Send canceled");
    EXPECT_TRUE(Boxes().empty());
    // Both messages are gone by now, so the third command finds nothing to cancel and says so.
    Run(ID_MAIL_UNDO_SEND);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           Box(PromptIcon::None, PromptButtons::Ok, "There is no message in the Undo Send period.")});
}

// Undo Send means "not yet": the message comes back in a compose window with
// everything it had, or waits in Drafts when no window can be made.
TEST_F(ToolsFrameTest, UndoSendBringsTheMessageBackToEdit)
{
    const std::vector<MailFileAttachment> files = {
        {CString(L"/spool/9/plan.pdf"), CString(L"plan.pdf"), CString(L"application/pdf")}};
    const OutboxMessage row = Schedule(L"Second thoughts", 600, files);
    std::vector<MailDraft> given;
    frame->m_mailToolHooks.openDraftWindow = [&given](const MailDraft& draft) {
        given.push_back(draft);
        return true;
    };
    Run(ID_MAIL_UNDO_SEND);
    EXPECT_EQ(Status(), "Send canceled: Second thoughts");
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0], DraftFromOutboxMessage(row));
    EXPECT_EQ(given[0].attachments, files);
    EXPECT_TRUE(Scheduled().empty());
    // A message handed to a window is not also saved as a draft; that is left for the case below,
    // where no window opens.
    EXPECT_TRUE(Drafts().empty());

    Schedule(L"No window", 600, files);
    // Here the window refuses the message. Unlike Edit Message, which then keeps the row queued,
    // undo still takes it out of the outbox, since it must not be sent, and stores it as a draft
    // with its attachments.
    frame->m_mailToolHooks.openDraftWindow = [](const MailDraft&) { return false; };
    Run(ID_MAIL_UNDO_SEND);
    EXPECT_TRUE(Scheduled().empty());
    ASSERT_EQ(Drafts().size(), 1u);
    EXPECT_EQ(Drafts()[0].subject, CString(L"No window"));
    EXPECT_EQ(Drafts()[0].attachments, files);
    EXPECT_TRUE(Boxes().empty());
}

// A row the server accepted while the menu was open is not sent again by
// Send Now, and the list never offers it.
TEST_F(ToolsFrameTest, SendNowLeavesAMessageTheServerAcceptedAlone)
{
    SaveAccount(L"me@example.test");
    const OutboxMessage row = Schedule(L"Taken by the run", 600);
    CaptureSendReceiveRuns();
    // Marks the row as sent after the list was built but before the chosen action runs, which is
    // what happens when a run finishes while the menu is open.
    auto chooser = std::make_shared<CChooserWithStep>([&row](int menu) {
        CString error;
        if (menu == 1) {
            ASSERT_TRUE(MarkOutboxMessageSent(row.id, error)) << error.ToStdString();
        }
    });
    {
        CScopedChooser scoped(chooser);
        TestChooser().ScriptMenu({1, kScheduledSendNow});
        Run(ID_MAIL_SCHEDULED_MESSAGES);
    }
    EXPECT_TRUE(Due().empty());
    // Loops over whatever runs were captured, so the test holds whether or not one was started:
    // none may carry the message.
    for (const CSendReceiveJob& run : runs)
        EXPECT_TRUE(run.m_dueMessages.empty());
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(PromptIcon::Error, PromptButtons::Ok,
                                                    "The message has already been sent or is no longer in the "
                                                    "outbox.")});
    TestPrompter().Clear();
    // A fresh list leaves out the sent row, so the command ends with the notice and shows no menu.
    Run(ID_MAIL_SCHEDULED_MESSAGES);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{Box(PromptIcon::None, PromptButtons::Ok, "There are no scheduled messages.")});
}

TEST_F(ToolsFrameTest, OfflineModeTogglesSavesAndSaysSo)
{
    // The frame starts online, so the first command switches to offline and the second one back.
    const std::pair<bool, const char*> steps[] = {{true, "Offline Mode \u2014 using cached mail only"},
                                                  {false, "Online Mode \u2014 server operations enabled"}};
    for (const auto& [offline, status] : steps) {
        Run(ID_MAIL_OFFLINE_MODE);
        EXPECT_EQ(GetApplicationDefaults().m_mailOfflineMode, offline);
        // Loaded anew on each pass, so the value comes from the store and not from the defaults in
        // memory.
        CApplicationDefaults saved;
        saved.Load();
        EXPECT_EQ(saved.m_mailOfflineMode, offline) << "saved at once";
        EXPECT_EQ(Status(), status);
        // The check mark of the menu command has to follow the setting as well.
        EXPECT_EQ(frame->GetCommandRouter()->QueryState(ID_MAIL_OFFLINE_MODE).Check(), offline ? 1 : 0);
    }
}

TEST_F(ToolsFrameTest, ImageCleanupRemovesPicturesOlderThan30Days)
{
    const QDir cache(GetRemoteImageCacheFolder().q());
    // Writes the file first and sets its age afterwards, because writing would renew the
    // modification time. The file has to be open for its time to be changed.
    auto addPicture = [&cache](const QString& name, int ageDays) {
        const QString path = cache.filePath(name);
        WriteFileBytes(path, "picture");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime));
    };
    for (const char* name : {"a.img", "b.img", "c.img"})
        addPicture(QString::fromLatin1(name), 40);
    // The ages lie on both sides of the limit of 30 days: 40 and 31 are removed and 2 is kept.
    addPicture(QStringLiteral("fresh.img"), 2);
    Run(ID_MAIL_IMAGE_CLEANUP);
    EXPECT_EQ(Status(), "Removed 3 cached images older than 30 days.");
    // The first three pictures are already gone, so the second run counts just this one, which
    // also checks the singular wording.
    addPicture(QStringLiteral("d.img"), 31);
    Run(ID_MAIL_IMAGE_CLEANUP);
    EXPECT_EQ(Status(), "Removed 1 cached image older than 30 days.");
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{
                  Box(PromptIcon::Information, PromptButtons::Ok, "Removed 3 cached images older than 30 days."),
                  Box(PromptIcon::Information, PromptButtons::Ok, "Removed 1 cached image older than 30 days.")}));
    EXPECT_TRUE(QFileInfo::exists(cache.filePath(QStringLiteral("fresh.img"))));
}

TEST_F(ToolsFrameTest, MailCleanupReportsFirstAndRemovesDuplicatesOnlyWhenAsked)
{
    const MailAccount account = SaveAccount(L"me@example.test");
    // Two cache rows with different uids but the same message id, sender and subject: one message
    // stored twice, which counts as one duplicate.
    for (const char* uid : {"1", "2"}) {
        ImapMailMessage m;
        m.uid = CString(uid);
        m.sender = CString(L"ann@example.test");
        m.subject = CString(L"Twice");
        m.messageId = CString(L"<same@example.test>");
        m.size = 2048;
        CString error;
        ASSERT_TRUE(StoreCachedMessageHeader(account.id, CString(L"INBOX"), m, nullptr, error)) << error.ToStdString();
    }
    // Counts the rows in the store at the time of the call, so it can be compared before and after
    // the cleanup.
    auto cached = [&account]() {
        std::vector<ImapMailMessage> list;
        CString error;
        EXPECT_TRUE(LoadCachedMessages(account.id, CString(L"INBOX"), list, error)) << error.ToStdString();
        return list.size();
    };
    const std::string question = "Remove duplicate cached messages now?\n\nThis only removes duplicate local cache "
                                 "rows. It does not delete server mail.";

    // The analysis is shown whatever the answer is. No leaves both rows in place, so the next run
    // meets the same duplicate.
    TestPrompter().Script({PromptResult::No});
    Run(ID_MAIL_CLEANUP);
    EXPECT_EQ(DetailsTitle(), "Mail Storage Analysis");
    EXPECT_NE(Details().find("Cached duplicates: 1\r\n"), std::string::npos) << Details();
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(PromptIcon::Question, PromptButtons::YesNo, question)});
    EXPECT_EQ(cached(), 2u);

    TestPrompter().Script({PromptResult::Yes});
    Run(ID_MAIL_CLEANUP);
    EXPECT_EQ(DetailsTitle(), "Mail Cleanup Complete");
    EXPECT_NE(Details().find("Duplicates removed: 1"), std::string::npos) << Details();
    // One of the two copies is kept.
    EXPECT_EQ(cached(), 1u);
}

TEST_F(ToolsFrameTest, MailStatusShowsTheErrorsAndRelabelsTheButtonButKeepsTheLog)
{
    CSendReceiveControl* control = frame->GetSendReceiveControl();
    // Looks the button up on each call, so it gives the label at that moment.
    auto label = [this]() { return frame->GetRibbonBar()->FindElements(ID_MAIL_STATUS).front()->label.toStdString(); };

    Run(ID_MAIL_STATUS);
    EXPECT_EQ(DetailsTitle(), "Mail Status");
    EXPECT_EQ(Details(), "No mail errors have been reported.");
    CloseDetails();

    control->RecordMailError(CString(L"me@example.test: login refused"));
    ASSERT_EQ(label(), "Mail Errors");
    Run(ID_MAIL_STATUS);
    EXPECT_EQ(DetailsTitle(), "Mail Errors");
    EXPECT_EQ(Details(), "me@example.test: login refused");
    EXPECT_EQ(label(), "Mail Status");
    // Showing the errors marks them as seen and restores the label, but their text can still be
    // shown again.
    EXPECT_FALSE(control->MailErrors().HasErrors());
    Run(ID_MAIL_STATUS);
    const std::string twice = Details();
    // The window was left open, so the second showing is added to the first. The error text holds
    // one '@', which makes two in all; a log emptied by the first showing would leave one.
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '@'), 2) << "shown again: " << twice;
}

TEST_F(ToolsFrameTest, AccountHealthListsEveryAccountWithItsLastState)
{
    Run(ID_MAIL_ACCOUNT_HEALTH);
    EXPECT_EQ(DetailsTitle(), "Mail Account Health Dashboard");
    EXPECT_EQ(Details(), "No mail accounts configured.");
    CloseDetails();

    const MailAccount first = SaveAccount(L"me@example.test", L"Anna");
    // This account has no address, so it is listed under its name, whereas the first one is listed
    // under its address although it has a name too.
    const MailAccount second = SaveAccount(L"", L"Shared Box");
    AccountMailStatus status;
    status.sendStatus = CString(L"Sent");
    status.sendPercent = 100;
    status.receiveStatus = CString(L"Failed");
    status.receivePercent = 40;
    status.lastCheckTime = CString(L"2026-02-03 10:00:00");
    status.lastError = CString(L"Login refused");
    // Only the first account gets a state, so the second shows the defaults: not checked, 0%,
    // never and none.
    AccountMailStatusMap()[first.id] = status;
    Run(ID_MAIL_ACCOUNT_HEALTH);
    EXPECT_EQ(Details(),
              "me@example.test\r\n  Send: Sent (100%)\r\n  Receive: Failed (40%)\r\n  Last check: 2026-02-03 "
              "10:00:00\r\n  Last error: Login refused\r\n\r\nShared Box\r\n  Send: Not checked (0%)\r\n  "
              "Receive: Not checked (0%)\r\n  Last check: Never\r\n  Last error: None\r\n\r\n");
    // The test stored nothing for this account, so the entry was created while the dashboard was
    // being built.
    EXPECT_EQ(AccountMailStatusMap().count(second.id), 1u) << "the empty entry stays";
}

TEST_F(ToolsFrameTest, SavedSearchesWriteUtf8AndRunTheSearchTheyHold)
{
    std::vector<std::string> searches;
    frame->m_mailToolHooks.searchMail = [&searches](CMailView&, const CString& text) {
        searches.push_back(text.ToStdString());
    };
    const CString folder = GetSavedSearchFolder();

    // An empty box writes nothing and opens no dialog.
    SetSearchBox(QStringLiteral("   "));
    Run(ID_MAIL_SAVE_SEARCH);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           Box(PromptIcon::None, PromptButtons::Ok, "Enter a mail search before saving it.")});
    EXPECT_TRUE(TestChooser().FileRequests().empty());

    // Chosen without an extension, so the command has to add ".tsearch" itself. The umlaut checks
    // that the file name survives as well as the content.
    const CString chosen = AppendPathComponent(folder, CString(L"Jürgen"));
    SetSearchBox(QStringLiteral("  from:jürgen 東京  "));
    TestChooser().ScriptFile(chosen);
    Run(ID_MAIL_SAVE_SEARCH);
    ASSERT_EQ(TestChooser().FileRequests().size(), 1u);
    const FileChoiceRequest save = TestChooser().FileRequests()[0];
    EXPECT_EQ(save.kind, FileChoiceKind::SaveFile);
    EXPECT_EQ(save.directory, folder);
    EXPECT_EQ(save.filter, CString(L"Tavmora Saved Searches (*.tsearch)"));
    EXPECT_TRUE(save.confirmOverwrite);
    const QString file = chosen.q() + QStringLiteral(".tsearch");
    // The file holds just the trimmed text as UTF-8, with no mark in front and no line end after
    // it.
    EXPECT_EQ(ReadFileBytes(file), QStringLiteral("from:jürgen 東京").toUtf8());

    // Emptied first, so the text found in the box afterwards can only have come from the file.
    SetSearchBox(QString());
    TestChooser().ScriptFile(CString(file));
    Run(ID_MAIL_SAVED_SEARCHES);
    EXPECT_EQ(TestChooser().FileRequests()[1].kind, FileChoiceKind::OpenFile);
    EXPECT_EQ(SearchBox(), CString(QStringLiteral("from:jürgen 東京")));
    EXPECT_EQ(searches, std::vector<std::string>{"from:jürgen 東京"});
    // Running a saved search also brings up the Mail view and moves the navigation tab along with
    // it.
    EXPECT_EQ(document->GetViewMode(), kViewModeMail);
    EXPECT_EQ(frame->GetNavigationBar()->GetActiveTab(), kViewModeMail);

    // A first line that is empty runs an empty search, which clears it.
    const QString blankFirst = folder.q() + QStringLiteral("/blank.tsearch");
    // Only the first line is the search. It is empty here, so the words on the second line must
    // not be used.
    WriteFileBytes(blankFirst, "\nlater words\n");
    TestChooser().ScriptFile(CString(blankFirst));
    Run(ID_MAIL_SAVED_SEARCHES);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches.back(), "");
    EXPECT_TRUE(SearchBox().IsEmpty());

    // Files that cannot be read say so and search nothing.
    const QString empty = folder.q() + QStringLiteral("/empty.tsearch");
    WriteFileBytes(empty, QByteArray());
    // A file of zero bytes has no first line at all and is treated like a missing file, unlike the
    // file above, whose first line exists but is empty.
    for (const QString& path : {empty, folder.q() + QStringLiteral("/gone.tsearch")}) {
        TestPrompter().Clear();
        TestChooser().ScriptFile(CString(path));
        Run(ID_MAIL_SAVED_SEARCHES);
        EXPECT_EQ(Boxes(), std::vector<std::string>{
                               Box(PromptIcon::Error, PromptButtons::Ok, "The saved search could not be opened.")});
    }
    // Still the two searches from before, so neither failed file ran one.
    EXPECT_EQ(searches.size(), 2u);
}

TEST_F(ToolsFrameTest, SearchClearSearchAndTheAddressBookJump)
{
    std::vector<std::string> calls;
    frame->m_mailToolHooks.searchMail = [&calls](CMailView&, const CString& text) {
        calls.push_back("search " + text.ToStdString());
    };
    frame->m_mailToolHooks.clearSearch = [&calls](CMailView&) { calls.push_back("clear"); };

    // Without the Mail view nothing is cleared in it.
    SetSearchBox(QStringLiteral("old"));
    Run(ID_MAIL_CLEAR_SEARCH);
    EXPECT_TRUE(SearchBox().IsEmpty());
    EXPECT_TRUE(calls.empty());

    // Searching trims the text and switches to the Mail view, which is why the clear command after
    // it does reach the hook.
    SetSearchBox(QStringLiteral("  invoice  "));
    Run(ID_MAIL_SEARCH);
    EXPECT_EQ(document->GetViewMode(), kViewModeMail);
    Run(ID_MAIL_CLEAR_SEARCH);
    EXPECT_EQ(calls, (std::vector<std::string>{"search invoice", "clear"}));
    EXPECT_EQ(document->GetViewMode(), kViewModeMail) << "clearing keeps the view";

    Run(ID_MAIL_ADDRESS_BOOK);
    EXPECT_EQ(document->GetViewMode(), kViewModeAddressBook);
    EXPECT_EQ(frame->GetNavigationBar()->GetActiveTab(), kViewModeAddressBook);
}

TEST_F(ToolsFrameTest, MailViewHelpersShowTheirResults)
{
    // The helpers hand back the sentence to show, and an empty one means there is nothing to say.
    frame->m_mailToolHooks.createFollowUpTasks = [](CMailView&) { return CString(L"2 follow-up tasks created."); };
    frame->m_mailToolHooks.createAppointment = [](CMailView&) { return CString(); };
    bool explained = false;
    // The return value tells whether there is an explanation. The flag is captured by reference,
    // so the test can turn the same hook from failing to succeeding.
    frame->m_mailToolHooks.explainSecurity = [&explained](CMailView&, CString& text) {
        text = explained ? CString(L"SPF pass; links checked.") : CString();
        return explained;
    };

    // No Mail view yet: the helpers do nothing, the explanation asks for a message.
    Run(ID_MAIL_CREATE_TASK);
    Run(ID_MAIL_EXPLAIN_SECURITY);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{Box(PromptIcon::Information, PromptButtons::Ok, "Select an e-mail first.")});

    TestPrompter().Clear();
    // Creates the Mail view, which the helpers need before they call their hooks.
    frame->SwitchViewMode(kViewModeMail);
    ASSERT_NE(frame->GetDocumentMailView(), nullptr);
    Run(ID_MAIL_CREATE_TASK);
    Run(ID_MAIL_CREATE_APPOINTMENT);
    Run(ID_MAIL_EXPLAIN_SECURITY);
    // Three commands give two boxes, because the appointment helper returned an empty text.
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{Box(PromptIcon::None, PromptButtons::Ok, "2 follow-up tasks created."),
                                        Box(PromptIcon::Information, PromptButtons::Ok, "Select an e-mail first.")}));
    // With an explanation at hand the command fills the details window and no longer asks for a
    // message.
    explained = true;
    Run(ID_MAIL_EXPLAIN_SECURITY);
    EXPECT_EQ(DetailsTitle(), "Message Security");
    EXPECT_EQ(Details(), "SPF pass; links checked.");
}

/*
 * These tests call the helper functions behind the mail menus, saved searches and status texts,
 * and compare what comes back with literal values. Most of them walk a table of rows, passing the
 * row's name or action to the failure message so that a broken row can be told apart. No window or
 * document is created. The saved search tests do touch the disk: they write files below the test's
 * data folders, then read them back through the reader and, in one case, as raw bytes as well.
 */
#include "mainframe/MailTools.h"

#include "core/AppFolders.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

TEST(MailToolMenus, RowsReadSubjectAndTimeWithBlankSubjectsAsTheirKindSays)
{
    struct Row
    {
        const char* name;
        const wchar_t* subject;
        const wchar_t* draftText;
        const wchar_t* scheduledText;
    };
    // The two menus treat blanks differently. A draft's subject is trimmed first, so three blanks
    // count as no subject, while a scheduled message's subject is used as it stands and only a
    // truly empty one is replaced. "  Hello  " therefore keeps its two trailing blanks before the
    // two of the separator, giving four in front of the dash.
    const Row rows[] = {
        {"plain", L"Quarterly report", L"Quarterly report  \u2014  T", L"Quarterly report  \u2014  T"},
        {"padded", L"  Hello  ", L"Hello  \u2014  T", L"  Hello    \u2014  T"},
        {"blanks only", L"   ", L"(No subject)  \u2014  T", L"     \u2014  T"},
        {"empty", L"", L"(No subject)  \u2014  T", L"(No subject)  \u2014  T"},
    };
    for (const Row& row : rows) {
        MailDraft draft;
        draft.subject = CString(row.subject);
        // The time is plain text to both functions: "T" is no date, yet it must reach the row
        // unchanged.
        draft.updatedAt = CString(L"T");
        OutboxMessage message;
        message.subject = CString(row.subject);
        message.sendAfter = CString(L"T");
        EXPECT_EQ(DraftMenuText(draft), CString(row.draftText)) << row.name;
        EXPECT_EQ(ScheduledMessageMenuText(message), CString(row.scheduledText)) << row.name;
    }
}

TEST(MailToolMenus, AtMostTheFirstHundredRowsGetIdsInListOrder)
{
    // One draft more than the menu takes. Ids are the index plus one, so subject "0" gets id 1,
    // subject "99" gets id 100, and the draft with subject "100" is dropped.
    std::vector<MailDraft> drafts(101);
    for (std::size_t i = 0; i < drafts.size(); ++i)
        drafts[i].subject = CString(QString::number(i));
    const std::vector<MenuChoiceItem> items = BuildDraftMenu(drafts);
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items.front().id, 1);
    EXPECT_TRUE(items.front().text.q().startsWith(QStringLiteral("0  ")));
    EXPECT_EQ(items.back().id, 100);
    EXPECT_TRUE(items.back().text.q().startsWith(QStringLiteral("99  ")));

    const std::vector<MenuChoiceItem> actions = BuildScheduledActionMenu();
    std::vector<std::pair<int, std::string>> shown;
    for (const MenuChoiceItem& item : actions)
        shown.emplace_back(item.id, item.text.ToStdString());
    // The pair with id 0 and no text is the separator. It takes a place in the list but no number,
    // so the row after it continues with 6.
    EXPECT_EQ(shown, (std::vector<std::pair<int, std::string>>{{1, "Edit Message"},
                                                               {2, "Send Now"},
                                                               {3, "Reschedule in 15 Minutes"},
                                                               {4, "Reschedule in 1 Hour"},
                                                               {5, "Reschedule Tomorrow"},
                                                               {0, ""},
                                                               {6, "Cancel Scheduled Message"}}));
}

TEST(MailToolMenus, ReschedulingCountsFromTheClockAndKeepsTheTimeOfDay)
{
    // Half an hour before midnight, so that 15 minutes stay on the 14th (23:45) while one hour
    // crosses to 00:30 on the 15th. UTC keeps daylight saving shifts out of the sums.
    const QDateTime now(QDate(2030, 6, 14), QTime(23, 30), QTimeZone::utc());
    struct Row
    {
        int action;
        QDateTime expected;
    };
    // Actions that do not move the message yield an invalid QDateTime, which a caller can tell
    // from a real time.
    const Row rows[] = {
        {kScheduledIn15Minutes, QDateTime(QDate(2030, 6, 14), QTime(23, 45), QTimeZone::utc())},
        {kScheduledIn1Hour, QDateTime(QDate(2030, 6, 15), QTime(0, 30), QTimeZone::utc())},
        {kScheduledTomorrow, QDateTime(QDate(2030, 6, 15), QTime(23, 30), QTimeZone::utc())},
        {kScheduledSendNow, QDateTime()},
        {kScheduledCancel, QDateTime()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RescheduledTime(row.action, now), row.expected) << row.action;
}

TEST(MailToolMenus, EditingAScheduledMessageKeepsEverythingButTheRow)
{
    OutboxMessage message;
    message.id = 7;
    message.accountId = 3;
    message.recipient = CString(L"a@x.test");
    message.cc = CString(L"c@x.test");
    message.bcc = CString(L"b@x.test");
    message.subject = CString(L"S");
    message.body = CString(L"<p>B</p>");
    message.sendAfter = CString(L"2030-01-01 10:00:00");
    message.attachments = {{CString(L"/spool/1/a.pdf"), CString(L"a.pdf"), CString(L"application/pdf")}};
    // The row id 7 and the send time are deliberately not carried over here: the expected draft
    // sets just the account, addresses, subject, body and attachments.
    MailDraft expected;
    expected.accountId = 3;
    expected.recipient = message.recipient;
    expected.cc = message.cc;
    expected.bcc = message.bcc;
    expected.subject = message.subject;
    expected.body = message.body;
    expected.attachments = message.attachments;
    EXPECT_EQ(DraftFromOutboxMessage(message), expected);
}

TEST(SavedSearchFile, TextRoundTripsAsUtf8WithoutALineEnd)
{
    // The folder has to exist once the call returns, because the write below does not create
    // missing folders.
    const CString folder = GetSavedSearchFolder();
    EXPECT_TRUE(QFileInfo(folder.q()).isDir());
    EXPECT_EQ(QFileInfo(folder.q()).fileName(), QStringLiteral("Saved Mail Searches"));
    EXPECT_TRUE(folder.q().startsWith(GetDataFolder().q()));

    // Letters outside ASCII appear in both the file name and the text, so a wrong conversion of
    // either one shows.
    const CString path = AppendPathComponent(folder, CString(L"Größe.tsearch"));
    const CString text(QStringLiteral("from:jürgen Überweisung 東京 \u2014 ok"));
    ASSERT_TRUE(WriteSavedSearch(path, text));
    // The raw bytes are compared because the reader stops at the first line end: a stray line feed
    // after the text would go unnoticed in the round trip below.
    EXPECT_EQ(ReadFileBytes(path.q()), text.ToUtf8());
    CString read;
    ASSERT_TRUE(ReadSavedSearch(path, read));
    EXPECT_EQ(read, text);

    // A path through folders that do not exist makes the write report failure.
    EXPECT_FALSE(WriteSavedSearch(AppendPathComponent(folder, CString(L"no/such/folder.tsearch")), text));
}

TEST(SavedSearchFile, OnlyTheFirstLineIsTheSearch)
{
    struct Row
    {
        const char* name;
        QByteArray bytes;
        bool readable;
        const char* text;
    };
    // An empty first line and an empty file both give empty text, but the first counts as a
    // successful read and the second as a failed one. With CR LF the carriage return must go too,
    // so "first\r\nsecond" gives "first".
    const Row rows[] = {
        {"old ASCII file", "invoice 2024", true, "invoice 2024"},
        {"later lines ignored", "first\nsecond\n", true, "first"},
        {"CR LF", "first\r\nsecond", true, "first"},
        {"empty first line", "\nlater text", true, ""},
        {"empty file", "", false, ""},
    };
    for (const Row& row : rows) {
        const QString path = TestFolders::Root() + QStringLiteral("/row.tsearch");
        WriteFileBytes(path, row.bytes);
        // Starts with old content so that the empty file row proves the output is cleared even
        // when the read fails.
        CString text(L"stale");
        EXPECT_EQ(ReadSavedSearch(CString(path), text), row.readable) << row.name;
        EXPECT_EQ(text, CString(row.text)) << row.name;
    }
    CString text;
    EXPECT_FALSE(ReadSavedSearch(CString(TestFolders::Root() + QStringLiteral("/missing.tsearch")), text));
}

TEST(SavedSearchFile, TheSaveDialogsNameGetsTheExtension)
{
    // The extension is added just where the name has none: "mine.txt" keeps its own, and an empty
    // path stays empty rather than turning into a bare ".tsearch".
    EXPECT_EQ(WithSavedSearchExtension(CString(L"/d/mine")), CString(L"/d/mine.tsearch"));
    EXPECT_EQ(WithSavedSearchExtension(CString(L"/d/mine.tsearch")), CString(L"/d/mine.tsearch"));
    EXPECT_EQ(WithSavedSearchExtension(CString(L"/d/mine.txt")), CString(L"/d/mine.txt"));
    EXPECT_EQ(WithSavedSearchExtension(CString()), CString());
}

TEST(MailToolTexts, StatusTextsReadAsTheUserSeesThem)
{
    // Without a subject the colon goes as well, so the text does not end in a dangling ": ".
    EXPECT_EQ(UndoSendStatusText(CString()), CString(L"Send canceled"));
    EXPECT_EQ(UndoSendStatusText(CString(L"Lunch?")), CString(L"Send canceled: Lunch?"));
    // Zero takes the plural; the singular is for exactly one.
    EXPECT_EQ(ImageCleanupText(0), CString(L"Removed 0 cached images older than 30 days."));
    EXPECT_EQ(ImageCleanupText(1), CString(L"Removed 1 cached image older than 30 days."));
    EXPECT_EQ(ImageCleanupText(3), CString(L"Removed 3 cached images older than 30 days."));
    EXPECT_EQ(OfflineModeStatusText(true), CString(L"Offline Mode \u2014 using cached mail only"));
    EXPECT_EQ(OfflineModeStatusText(false), CString(L"Online Mode \u2014 server operations enabled"));
}

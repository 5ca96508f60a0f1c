/*
 * Gathers what the dashboard shows from the stores and the mail cache into one DashboardContent.
 * The sections are filled in turn, and each registers its real rows with the shared item list and
 * keeps the returned key, while a row that only informs gets key 0. All sections draw on the same
 * item limit, so the ones filled first take their keys first. Mail is picked in two passes: a
 * bounded heap ranks the cached rows by date and UID, then the fields to show are read for the
 * rows kept. A store that fails to load does not stop the other sections.
 */
#include "home/DashboardContent.h"

#include "calendar/CalendarDatabase.h"
#include "core/ApplicationDefaults.h"
#include "home/DashboardFolders.h"
#include "home/DashboardMailDate.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/cache/MailCacheDashboardRead.h"
#include "records/TaskStore.h"

#include <algorithm>

namespace {

// Seventeen significant digits are enough for a double to be read back as exactly the same value,
// so the text can stand for the entry's time.
CString OleNumberText(double value)
{
    CString text;
    text.Format(L"%s", QString::number(value, 'g', 17));
    return text;
}

// The parts run from year to minute and are padded with zeros, so for four-digit years the text
// order is the time order. SelectDashboardAppointments sorts by this text.
CString MinuteText(const COleDateTime& value)
{
    CString text;
    text.Format(L"%04d-%02d-%02d %02d:%02d", value.GetYear(), value.GetMonth(), value.GetDay(), value.GetHour(),
                value.GetMinute());
    return text;
}

void AddStatusLines(DashboardContent& content, const CApplicationDefaults& defaults, std::size_t accountCount,
                    int unread)
{
    CString line;
    line.Format(L"Background mail check: %s every %d minute(s)",
                defaults.m_backgroundMailCheckingEnabled ? L"On" : L"Off", defaults.m_mailCheckIntervalMinutes);
    content.statusLines.push_back(line);
    line.Format(L"Mail accounts: %Iu   Unread inbox mail: %d", accountCount, unread);
    content.statusLines.push_back(line);
    line.Format(L"Backup scheduler: %s once a day", defaults.m_backupSchedulerEnabled ? L"On" : L"Off");
    content.statusLines.push_back(line);
    CString status = defaults.m_lastBackupStatus;
    status.Trim();
    if (status.IsEmpty())
        status = CString(L"Never run");
    CString time = defaults.m_lastBackupTime;
    time.Trim();
    // The joining word goes in only with a time after it: an empty status and time give "Last
    // backup: Never run".
    line.Format(L"Last backup: %s%s%s", status, time.IsEmpty() ? CString() : CString(L" at "), time);
    content.statusLines.push_back(line);
    if (!defaults.m_lastBackupPath.IsEmpty())
        content.statusLines.push_back(CString(L"Backup file: ") + defaults.m_lastBackupPath);
}

void AddTasks(DashboardContent& content)
{
    std::vector<TaskRecord> tasks;
    CString error;
    if (!LoadTasks(tasks, error)) {
        content.tasks.push_back({0, CString(L"Error"), CString(L"Unable to load tasks"), CString()});
        return;
    }
    // The selected pointers point into `tasks`, so that vector must stay alive and unchanged until
    // the loop ends.
    for (const TaskRecord* task : SelectDashboardTasks(tasks, kDashboardTaskLimit)) {
        // The key is 0 once the item list is full; the row is still shown, but stands for no item.
        const int key =
            content.items.AddDashboardItem(CString(L"task"), task->id, 0, CString(), CString(), CString(), CString());
        content.tasks.push_back({key, CString(L"Open"),
                                 task->subject.IsEmpty() ? CString(L"(Untitled task)") : task->subject,
                                 DashboardTaskDueText(*task)});
    }
    if (content.tasks.empty())
        content.tasks.push_back({0, CString(L"Info"), CString(L"No incomplete tasks"), CString()});
}

void AddAppointments(DashboardContent& content, const COleDateTime& now)
{
    std::vector<CalendarEntry> entries;
    CString error;
    if (!LoadCalendarEntries(entries, error))
        entries.clear();
    const std::vector<DashboardAppointmentRow> rows = SelectDashboardAppointments(entries, now);
    // The cut comes after the selection has sorted the rows, so with more than 80 of them the
    // latest starts are the ones left out.
    const std::size_t shown = std::min<std::size_t>(rows.size(), kDashboardAppointmentLimit);
    for (std::size_t i = 0; i < shown; ++i) {
        const DashboardAppointmentRow& row = rows[i];
        const int key = content.items.AddDashboardItem(CString(L"appointment"), 0, 0, CString(), row.entryId, row.start,
                                                       row.finish);
        content.appointments.push_back(
            {key, CString(L"Open"), row.description.IsEmpty() ? CString(L"(Untitled appointment)") : row.description,
             row.startText});
    }
    // The 30 in this text is kDashboardCalendarDays written out, so the two must change together.
    if (content.appointments.empty())
        content.appointments.push_back(
            {0, CString(L"Info"), CString(L"No appointments in the next 30 days"), CString()});
}

void AddMailGroups(DashboardContent& content)
{
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error)) {
        content.mailGroups.push_back({CString(L"E-Mails"), {}, CString(L"Unable to load e-mail accounts")});
        return;
    }
    if (accounts.empty()) {
        content.mailGroups.push_back({CString(L"E-Mails"), {}, CString(L"No e-mail accounts configured")});
        return;
    }
    for (const MailAccount& account : accounts) {
        DashboardMailGroup group;
        group.caption = DashboardMailCaption(account);
        for (DashboardMailRow& row : LoadNewestDashboardMail(account, kDashboardMailLimit)) {
            DashboardMailLine line;
            // A mail item is found again by account, folder and UID together, so all three are
            // stored; the task id stays 0.
            line.key = content.items.AddDashboardItem(CString(L"mail"), 0, account.id, row.folder, row.message.uid,
                                                      CString(), CString());
            line.unread = row.message.seen == 0;
            line.status = line.unread ? CString(L"New") : CString(L"Viewed");
            line.from = row.message.sender;
            line.subject = row.message.subject.IsEmpty() ? CString(L"(No subject)") : row.message.subject;
            line.date = FormatDashboardMailDate(row.message.date);
            group.rows.push_back(std::move(line));
        }
        if (group.rows.empty())
            group.line = CString(L"No e-mails in Inbox");
        content.mailGroups.push_back(std::move(group));
    }
}

// Ranks a candidate among the newest rows: the later key first, and among
// equal keys the one read first.
struct RankedMailRow
{
    DashboardMailRow row;
    // Position in the reading order over all the folders, the last tie-break.
    std::size_t sequence = 0;
    // Index into the account's folder list; with rowId it ties the candidate to its row in the
    // second read.
    std::size_t folderIndex = 0;
    std::int64_t rowId = 0;
    // Set when the second read has delivered the row's fields.
    bool found = false;
};

// Tests the keys in both directions before it falls back to the sequence. As no two candidates
// share a sequence, there are no ties, and the result does not depend on how the heap moves its
// elements.
bool RanksBefore(const RankedMailRow& a, const RankedMailRow& b)
{
    if (DashboardMailKeyBefore(a.row.key, b.row.key))
        return true;
    if (DashboardMailKeyBefore(b.row.key, a.row.key))
        return false;
    return a.sequence < b.sequence;
}

} // namespace

DashboardContent BuildDashboardContent(const DashboardBuildInputs& inputs)
{
    DashboardContent content;
    std::vector<MailAccount> accounts;
    CString error;
    // A failed load counts as no accounts in the status lines. AddMailGroups loads the accounts
    // again and puts the failure into words on the page.
    if (!LoadMailAccounts(accounts, error))
        accounts.clear();
    const CApplicationDefaults& defaults = inputs.defaults ? *inputs.defaults : GetApplicationDefaults();
    AddStatusLines(content, defaults, accounts.size(), CountDashboardUnreadMail(accounts));
    AddTasks(content);
    AddAppointments(content, inputs.now);
    AddMailGroups(content);
    return content;
}

CString DashboardTaskDueText(const TaskRecord& task)
{
    CString text;
    if (!task.due_date.IsEmpty())
        text.Format(L"Due %s", task.due_date);
    else if (!task.start_date.IsEmpty())
        text.Format(L"Starts %s", task.start_date);
    else
        text = CString(L"No due date");
    return text;
}

// Sorts the caller's vector in place and returns pointers into it, so they hold only until that
// vector is changed or destroyed. Due dates are compared as text: "2024-05-09" comes before
// "2024-05-10", and an empty date comes before both. Tasks with equal dates keep their order.
std::vector<const TaskRecord*> SelectDashboardTasks(std::vector<TaskRecord>& tasks, int limit)
{
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const TaskRecord& a, const TaskRecord& b) { return a.due_date.Compare(b.due_date) < 0; });
    std::vector<const TaskRecord*> open;
    for (const TaskRecord& task : tasks) {
        // Tested before a task is added, so a limit of zero or less gives an empty list.
        if (static_cast<int>(open.size()) >= limit)
            break;
        // Either mark closes a task: one at 100 percent is left out whatever its status, and one
        // with status 2 whatever its percentage.
        if (task.status != 2 && task.percent_complete < 100)
            open.push_back(&task);
    }
    return open;
}

// Works in OLE dates, where 1.0 is a day. With now at 45000.6 the window runs from 45000 to 45030:
// an entry from 44999.9 to 45000.1 is taken, one that starts at 45030 is not.
std::vector<DashboardAppointmentRow> SelectDashboardAppointments(const std::vector<CalendarEntry>& entries,
                                                                 const COleDateTime& now)
{
    const double today = now.GetDatePart();
    const double end = today + kDashboardCalendarDays;
    // Half a second as a part of a day: 2 * 86400 = 172800. A start at the closing midnight that
    // rounding has left slightly too low still counts as outside.
    constexpr double kHalfSecond = 1.0 / 172800.0;
    std::vector<DashboardAppointmentRow> rows;
    for (const CalendarEntry& entry : entries) {
        // The finish is compared with midnight and not with the present time, so an entry that
        // ended earlier today stays in the list.
        if (entry.finish < today || entry.start >= end - kHalfSecond)
            continue;
        DashboardAppointmentRow row;
        row.entryId = entry.entryId;
        row.description = entry.description;
        row.startText = MinuteText(COleDateTime(entry.start));
        row.finishText = MinuteText(COleDateTime(entry.finish));
        row.start = OleNumberText(entry.start);
        row.finish = OleNumberText(entry.finish);
        rows.push_back(std::move(row));
    }
    // Seconds do not take part: entries that start within the same minute keep the order in which
    // they were given.
    std::stable_sort(rows.begin(), rows.end(), [](const DashboardAppointmentRow& a, const DashboardAppointmentRow& b) {
        return a.startText.Compare(b.startText) < 0;
    });
    return rows;
}

// LoadNewestDashboardMail derives its keys in the same way from the raw columns. The two must stay
// alike, or rows sorted by one would not match the order of the other.
DashboardMailKey MakeDashboardMailKey(const ImapMailMessage& message)
{
    return {DashboardMailDateSeconds(ParseMailDateText(message.date)), message.uid};
}

bool DashboardMailKeyBefore(const DashboardMailKey& a, const DashboardMailKey& b)
{
    if (a.seconds != b.seconds)
        return a.seconds > b.seconds;
    return b.uid.Compare(a.uid) < 0;
}

// Reads only the keys, so they must be filled in beforehand; rows with equal keys keep their
// order.
void SortDashboardMailRows(std::vector<DashboardMailRow>& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const DashboardMailRow& a, const DashboardMailRow& b) {
        return DashboardMailKeyBefore(a.key, b.key);
    });
}

std::vector<DashboardMailRow> LoadNewestDashboardMail(const MailAccount& account, std::size_t limit)
{
    const CString label = account.displayName.IsEmpty() ? account.emailAddress : account.displayName;
    // A heap of the best `limit` rows so far, the one that ranks last on top.
    // Only the key is read for every row; the rest for the rows kept.
    std::vector<RankedMailRow> best;
    std::size_t sequence = 0;
    std::vector<CString> folders;
    ListDashboardInboxFolders(account.id, folders);
    for (std::size_t f = 0; f < folders.size(); ++f) {
        CString error;
        ForEachCachedMessageDate(
            account.id, folders[f],
            [&](std::int64_t rowId, const QByteArray& uid, const QByteArray& date) {
                RankedMailRow candidate;
                candidate.row.key.seconds = DashboardMailDateSeconds(ParseMailDateText(CString::FromUtf8(date)));
                candidate.row.key.uid = CString::FromUtf8(uid);
                // Counted for every row read, also for those dropped below, so that among equal
                // keys the row read first wins across folders.
                candidate.sequence = sequence++;
                // With limit 2 and kept rows of 100 and 300 seconds, the row of 100 is on top: a
                // candidate of 200 replaces it, one of 50 is dropped.
                if (best.size() >= limit) {
                    // The test for limit 0 must come first, since front() on an empty vector is
                    // undefined.
                    if (limit == 0 || !RanksBefore(candidate, best.front()))
                        return;
                    // pop_heap only moves the row that ranks last to the back; pop_back then
                    // removes it, which keeps the heap at `limit` rows at most.
                    std::pop_heap(best.begin(), best.end(), RanksBefore);
                    best.pop_back();
                }
                candidate.folderIndex = f;
                candidate.rowId = rowId;
                best.push_back(std::move(candidate));
                std::push_heap(best.begin(), best.end(), RanksBefore);
            },
            error);
    }
    // Leaves the row that ranks first at the front. From here on `best` is a sorted list and no
    // longer a heap, and the steps below keep its order.
    std::sort_heap(best.begin(), best.end(), RanksBefore);

    // The shown fields of the rows kept, folder by folder.
    for (std::size_t f = 0; f < folders.size(); ++f) {
        std::vector<std::int64_t> rowIds;
        for (const RankedMailRow& ranked : best)
            if (ranked.folderIndex == f)
                rowIds.push_back(ranked.rowId);
        std::vector<CachedMessageSummary> summaries;
        CString error;
        // Folders that kept no row are skipped without a read. If the read fails, that folder's
        // rows stay without `found` and drop out at the end.
        if (rowIds.empty() || !LoadCachedMessageSummaries(account.id, folders[f], rowIds, summaries, error))
            continue;
        // Matching by folder and row id lets the summaries arrive in any order without disturbing
        // the ranking.
        for (CachedMessageSummary& summary : summaries)
            for (RankedMailRow& ranked : best)
                if (ranked.folderIndex == f && ranked.rowId == summary.rowId) {
                    ranked.found = true;
                    ImapMailMessage& m = ranked.row.message;
                    m.uid = std::move(summary.uid);
                    m.sender = std::move(summary.sender);
                    m.subject = std::move(summary.subject);
                    m.date = std::move(summary.date);
                    m.seen = summary.seen;
                }
    }
    std::vector<DashboardMailRow> rows;
    rows.reserve(best.size());
    for (RankedMailRow& ranked : best) {
        // A row removed between the two reads is left out.
        if (!ranked.found)
            continue;
        ranked.row.accountId = account.id;
        ranked.row.accountLabel = label;
        ranked.row.folder = folders[ranked.folderIndex];
        rows.push_back(std::move(ranked.row));
    }
    return rows;
}

CString DashboardMailCaption(const MailAccount& account)
{
    CString name = account.displayName;
    if (name.IsEmpty())
        name = account.emailAddress;
    if (name.IsEmpty())
        name.Format(L"Account %d", account.id);
    CString caption;
    caption.Format(L"E-Mails - %s / Inbox", name);
    return caption;
}

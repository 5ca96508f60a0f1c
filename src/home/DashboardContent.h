#pragma once

#include "home/DashboardItems.h"
#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <cstdint>
#include <vector>

class CApplicationDefaults;
struct CalendarEntry;
struct MailAccount;
struct TaskRecord;

// What one build of the dashboard shows, read from the task store, the
// calendar store, the mail accounts and the message cache. The page's
// window only lays it out.

constexpr int kDashboardTaskLimit = 50;
constexpr int kDashboardAppointmentLimit = 80;
constexpr int kDashboardMailLimit = 80;
constexpr int kDashboardCalendarDays = 30;

// One row of the Tasks or Calendar grid; key 0 for a row that stands for no
// item ("No incomplete tasks").
struct DashboardGridLine
{
    int key = 0;
    CString status;
    CString text;
    CString when;

    friend bool operator==(const DashboardGridLine&, const DashboardGridLine&) = default;
};

struct DashboardMailLine
{
    int key = 0;
    CString status; // "New" or "Viewed"
    CString from;
    CString subject;
    CString date;
    bool unread = false;

    friend bool operator==(const DashboardMailLine&, const DashboardMailLine&) = default;
};

struct DashboardMailGroup
{
    CString caption;
    std::vector<DashboardMailLine> rows; // empty: the group shows `line`
    CString line;
};

struct DashboardContent
{
    std::vector<CString> statusLines;
    std::vector<DashboardGridLine> tasks;
    std::vector<DashboardGridLine> appointments;
    std::vector<DashboardMailGroup> mailGroups;
    CDashboardItems items;
};

struct DashboardBuildInputs
{
    COleDateTime now; // local time; the calendar's 30 days start on its day
    const CApplicationDefaults* defaults = nullptr;
};

DashboardContent BuildDashboardContent(const DashboardBuildInputs& inputs);

// --- Parts of the build ---------------------------------------------------------------

// "Due <date>", else "Starts <date>", else "No due date".
CString DashboardTaskDueText(const TaskRecord& task);
// Open tasks (not completed, below 100 %) in due-text order, at most `limit`.
std::vector<const TaskRecord*> SelectDashboardTasks(std::vector<TaskRecord>& tasks, int limit);

struct DashboardAppointmentRow
{
    CString entryId;
    CString description;
    CString startText;  // "%Y-%m-%d %H:%M"
    CString finishText; // likewise
    CString start;      // the OLE date, "%.17g"
    CString finish;

    friend bool operator==(const DashboardAppointmentRow&, const DashboardAppointmentRow&) = default;
};
// The entries still running or starting within 30 days of now's day, by
// start minute.
std::vector<DashboardAppointmentRow> SelectDashboardAppointments(const std::vector<CalendarEntry>& entries,
                                                                 const COleDateTime& now);

// The order of mail rows: newest first by the date in whole seconds, then
// by UID text, larger first ('9' before '10'). A strict weak ordering for
// any texts, as std::stable_sort needs.
struct DashboardMailKey
{
    std::int64_t seconds = 0;
    CString uid;
};
DashboardMailKey MakeDashboardMailKey(const ImapMailMessage& message);
bool DashboardMailKeyBefore(const DashboardMailKey& a, const DashboardMailKey& b);

struct DashboardMailRow
{
    int accountId = 0;
    CString accountLabel;
    CString folder;
    ImapMailMessage message;
    DashboardMailKey key;
};
void SortDashboardMailRows(std::vector<DashboardMailRow>& rows);
// The newest `limit` cached messages over the account's inbox folders, in
// mail order; reads every row's header but keeps only `limit` of them.
std::vector<DashboardMailRow> LoadNewestDashboardMail(const MailAccount& account, std::size_t limit);

// "E-Mails - %s / Inbox" with the display name, else the address, else
// "Account %d".
CString DashboardMailCaption(const MailAccount& account);

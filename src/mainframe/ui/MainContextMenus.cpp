/*
 * Builds the popup menus of the mail, planner, task and password areas as lists of command ids and
 * labels and registers them with the context menu manager in one call. The planner's lists are
 * built on one another: the new-item rows start the day menu, the day menu starts the week menu,
 * and the week menu starts the month menu. A row changed in an inner list therefore changes in the
 * menus built on it too. The order of a list is the order of the rows in its menu.
 */
#include "mainframe/ui/MainContextMenus.h"

#include "core/ui/EditCommandIds.h"
#include "core/ui/OrganizerContextMenus.h"
#include "mainframe/ui/MainCommandIds.h"
#include "platform/ui/ContextMenuManager.h"

namespace {

using Items = std::vector<ContextMenuItem>;

// Labels follow Qt's menu text convention: the letter after an ampersand is the access key, and
// text after a tab, as in the planner's Paste row, is the shortcut shown beside it. The text is
// read as UTF-8.
ContextMenuItem Row(int id, const char* text)
{
    return ContextMenuItem{id, QString::fromUtf8(text)};
}

// A divider is an item left at its defaults, so it carries no command id and no label of its own.
ContextMenuItem Separator()
{
    return ContextMenuItem{};
}

// The first list is taken by value, so it can grow in place without touching the caller's. The
// rows of the second follow in their own order. The month menu, for example, has 4 new-item rows,
// 7 more from the day menu, 4 from the week menu and 1 of its own, 16 in all.
Items Join(Items first, const Items& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The mail list's rows; the dashboard's mail grid shows the same menu.
Items MailMenu()
{
    // Rows with a bare number use it as their command id. 32876 and 32874 stand in the Tasks menu
    // as well, with the same labels, so a changed id has to be changed in both places.
    return {Row(ID_MAIL_SEND_RECEIVE, "Send/&Receive"),
            Separator(),
            Row(ID_EDIT_COPY, "&Copy"),
            Row(ID_EDIT_PASTE, "&Paste"),
            Row(ID_EDIT_SELECT_ALL, "Select &All"),
            Row(ID_MAIL_DELETE, "&Delete"),
            Row(ID_MAIL_MOVE_TO_FOLDER, "Move to &Folder..."),
            Row(33219, "Mark as &Read"),
            Row(ID_MAIL_MARK_UNREAD, "Mark as &Unread"),
            Row(33222, "Set &Flag"),
            Row(33221, "Search From This &Sender"),
            Row(ID_MAIL_FILTER_FLAGGED, "Show &Flagged Mail"),
            Row(ID_MAIL_FILTER_ATTACHMENTS, "Show Mail With &Attachments"),
            Separator(),
            Row(33215, "&Spam"),
            Row(33231, "&Not Spam"),
            Row(33277, "Add Sender to &Whitelist"),
            Row(33230, "Analyze for Spam"),
            Row(ID_MAIL_SIMULATE_RULES, "Simulate &Rules"),
            Row(33218, "Save Attachments &As..."),
            Row(ID_MAIL_SUMMARIZE, "AI &Assistant"),
            Separator(),
            Row(32876, "&Expand All Items"),
            Row(32874, "&Collapse All Items"),
            Separator(),
            Row(ID_GRID_GROUP_BOX, "\"&Group By\" Box"),
            Row(ID_GRID_FIELD_CHOOSER, "&Field Chooser"),
            Separator(),
            Row(ID_GRID_COLUMN_AUTO_RESIZE, "Column &Auto-Resize")};
}

// Shared by the planner's backgrounds and its time bar, which puts the time scales below these
// rows.
Items NewAppointmentRows()
{
    return {Row(ID_CALENDAR_NEW_APPOINTMENT_ITEM, "New &Appointment"), Row(ID_CALENDAR_NEW_EVENT, "New All Day &Event"),
            Row(ID_CALENDAR_NEW_RECURRING_APPOINTMENT, "New Recurring A&ppointment"),
            Row(ID_CALENDAR_NEW_RECURRING_EVENT, "New Recurring E&vent")};
}

// The planner's background of a day-based layout: new items, editing, moving.
Items PlannerDayMenu()
{
    return Join(NewAppointmentRows(),
                {Separator(), Row(ID_EDIT_CUT, "Cu&t"), Row(ID_EDIT_COPY, "&Copy"),
                 Row(ID_EDIT_PASTE, "&Paste\tCtrl+V"), Separator(), Row(ID_CALENDAR_GOTO_TODAY, "T&oday"),
                 Row(ID_CALENDAR_GOTO_DATE, "Go &to Date...")});
}

// The day menu ends with its two go-to rows, so the third one added here joins their group; the
// divider comes after it.
Items PlannerWeekMenu()
{
    return Join(PlannerDayMenu(), {Row(ID_CALENDAR_GOTO_THIS_DAY, "Go to This &Day"), Separator(),
                                   Row(ID_CALENDAR_SHOW_END_TIME, "Show &End Time"),
                                   Row(ID_CALENDAR_DRAW_TIME_AS_ICONS, "Show Time As &Clocks")});
}

} // namespace

// To add a menu, add an entry to the table; the loop below registers whatever stands there, in
// table order.
bool RegisterMainContextMenus(CContextMenuManager& manager)
{
    struct Registration
    {
        const char* name;
        int id;
        Items items;
    };
    // Work week and schedule show the day menu's rows, but are registered under ids of their own,
    // so one of them can get other rows without changing the rest.
    const Registration menus[] = {
        {"Mail", IDR_POPUP_MAIL, MailMenu()},
        {"Planner Appointment",
         IDR_POPUP_PLANNER_APPOINTMENT,
         {Row(ID_CALENDAR_OPEN, "&Open"), Row(ID_EDIT_CUT, "Cu&t"), Row(ID_EDIT_COPY, "&Copy"),
          Row(ID_CALENDAR_DELETE, "&Delete")}},
        {"Planner Time Bar", IDR_POPUP_PLANNER_TIME_BAR,
         Join(NewAppointmentRows(),
              {Separator(), Row(ID_CALENDAR_TIME_SCALE_60, "6&0 Minutes"),
               Row(ID_CALENDAR_TIME_SCALE_30, "&30 Minutes"), Row(ID_CALENDAR_TIME_SCALE_20, "&20 Minutes"),
               Row(ID_CALENDAR_TIME_SCALE_15, "&15 Minutes"), Row(ID_CALENDAR_TIME_SCALE_10, "10 &Minutes"),
               Row(ID_CALENDAR_TIME_SCALE_6, "&6 Minutes"), Row(ID_CALENDAR_TIME_SCALE_5, "&5 Minutes")})},
        {"Planner Day View", IDR_POPUP_PLANNER_DAY, PlannerDayMenu()},
        {"Planner Work Week View", IDR_POPUP_PLANNER_WORK_WEEK, PlannerDayMenu()},
        {"Planner Week View", IDR_POPUP_PLANNER_WEEK, PlannerWeekMenu()},
        {"Planner Month View", IDR_POPUP_PLANNER_MONTH,
         Join(PlannerWeekMenu(), {Row(ID_CALENDAR_COMPRESS_WEEKEND, "Compress &Weekend Days")})},
        {"Planner Schedule View", IDR_POPUP_PLANNER_SCHEDULE, PlannerDayMenu()},
        {"Tasks",
         IDR_POPUP_TASKS,
         {Row(ID_TASKS_NEW, "&New Task"), Row(ID_TASKS_OPEN, "&Open"), Row(ID_TASKS_DELETE, "&Delete"), Separator(),
          Row(32876, "&Expand All Items"), Row(32874, "&Collapse All Items"), Separator(),
          Row(ID_GRID_GROUP_BOX, "\"&Group By\" Box"), Row(ID_GRID_FIELD_CHOOSER, "&Field Chooser"), Separator(),
          Row(ID_GRID_COLUMN_AUTO_RESIZE, "Column &Auto-Resize")}},
        {"Password Keeper",
         IDR_POPUP_PASSWORD_KEEPER,
         {Row(ID_PASSWORD_ADD, "&New Password"), Row(ID_PASSWORD_ADD_FOLDER, "New &Folder"), Separator(),
          Row(ID_PASSWORD_EDIT, "&Edit"), Row(ID_PASSWORD_DELETE, "&Delete")}},
    };
    bool all = true;
    // AddMenu stands to the left of the &&, so it runs for the remaining menus even after one has
    // failed. With the operands swapped, the first failure would skip the registrations after it.
    for (const Registration& menu : menus)
        all = manager.AddMenu(QString::fromLatin1(menu.name), menu.id, menu.items) && all;
    return all;
}

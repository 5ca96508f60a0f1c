#pragma once

#include "platform/PostedMessage.h"

// Messages of the Home view: a grid asks it to open a row (wParam = the
// row's key) or to run a command of the mail menu on a grid (wParam = the
// command id, the record names the grid); a finished mail command reports
// back.
constexpr int UM_DASHBOARD_OPEN_ITEM = WM_APP + 0x13A;
constexpr int UM_DASHBOARD_COMMAND = WM_APP + 0x13B;
constexpr int UM_DASHBOARD_COMMAND_DONE = WM_APP + 0x13C;

// The grids of one build.
constexpr int IDC_DASHBOARD_TASKS_GRID = 34100;
constexpr int IDC_DASHBOARD_CALENDAR_GRID = 34120;
constexpr int IDC_DASHBOARD_MAIL_GRID_FIRST = 34200;

// The commands of the mail list's menu the dashboard runs itself (the menu
// is the mail area's, so are the numbers).
constexpr int ID_DASHBOARD_MAIL_DELETE = 32909;
constexpr int ID_DASHBOARD_MAIL_MARK_SPAM = 33215;
constexpr int ID_DASHBOARD_MAIL_SEND_RECEIVE = 33216;
constexpr int ID_DASHBOARD_MAIL_MARK_READ = 33219;
constexpr int ID_DASHBOARD_MAIL_TOGGLE_FLAG = 33222;
constexpr int ID_DASHBOARD_MAIL_ANALYZE_SPAM = 33230;
constexpr int ID_DASHBOARD_MAIL_NOT_SPAM = 33231;
constexpr int ID_DASHBOARD_EDIT_SELECT_ALL = 57642;

// Commands the page's lines may send to the view that belong to another
// view: the view passes them to the main window, after the command that
// shows their view (the numbers are the main window's and the areas').
constexpr int ID_DASHBOARD_MAIL_NEW = 32908;
constexpr int ID_DASHBOARD_CALENDAR_NEW_APPOINTMENT = 32936;
constexpr int ID_DASHBOARD_CALENDAR_VIEW_LIST = 33227;
constexpr int ID_DASHBOARD_TASKS_SHOW_TASKS = 32965;
constexpr int ID_DASHBOARD_TASKS_SHOW_TODO = 32966;
constexpr int ID_DASHBOARD_VIEW_HOME = 33100;
constexpr int ID_DASHBOARD_VIEW_MAIL = 33101;
constexpr int ID_DASHBOARD_VIEW_CALENDAR = 33102;
constexpr int ID_DASHBOARD_VIEW_TASKS = 33103;
constexpr int ID_DASHBOARD_VIEW_PASSWORD_KEEPER = 33104;

#pragma once

#include "core/ui/CommandIds.h"

// Commands of the Tasks, Password Keeper and Address Book ribbon
// categories, their pages of the navigation bar and the password folder
// tree's private messages. The numbers are the program's own and stay fixed.

// Tasks and Password Keeper.
constexpr int ID_TASKS_PLACEHOLDER = 32800;
constexpr int ID_PASSWORD_ADD = 32802;
constexpr int ID_PASSWORD_EDIT = 32803;
constexpr int ID_PASSWORD_DELETE = 32804;
constexpr int ID_PASSWORD_GENERATE = 32805;
constexpr int ID_TASKS_MARK_COMPLETE = 32960;
constexpr int ID_TASKS_NEW = 32961;
constexpr int ID_TASKS_OPEN = 32962;
constexpr int ID_TASKS_DELETE = 32963;
constexpr int ID_TASKS_SHOW_ALL = 32964;
constexpr int ID_TASKS_SHOW_TASKS = 32965;
constexpr int ID_TASKS_SHOW_TODO = 32966;
constexpr int ID_PASSWORD_ADD_FOLDER = 33217;

// The task list's groups.
constexpr int ID_GRID_COLLAPSE_ALL = 32874;
constexpr int ID_GRID_EXPAND_ALL = 32876;

// Address Book.
constexpr int ID_ADDRESSBOOK_NEW_CONTACT = 33276;

// The password folder tree's context menu.
constexpr int ID_PASSWORD_FOLDER_CREATE = 64001;
constexpr int ID_PASSWORD_FOLDER_RENAME = 64002;
constexpr int ID_PASSWORD_FOLDER_DELETE = 64003;

// The navigation bar's Tasks and Password pages and what the folder tree reports.
constexpr int IDC_TASKS_PAGE = 1137;
constexpr int IDC_PASSWORD_PAGE = 1162;
constexpr int UM_PASSWORD_FOLDER_SELECTED = 0x8066;
constexpr int UM_PASSWORD_FOLDERS_CHANGED = 0x8067;

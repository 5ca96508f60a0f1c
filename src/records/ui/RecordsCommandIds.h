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
constexpr int ID_PASSWORD_ADD_FOLDER = 33217;

// Address Book.
constexpr int ID_ADDRESSBOOK_NEW_CONTACT = 33276;

// The navigation bar's Tasks and Password pages and what the folder tree reports.
constexpr int IDC_TASKS_PAGE = 1137;
constexpr int IDC_PASSWORD_PAGE = 1162;
constexpr int UM_PASSWORD_FOLDER_SELECTED = 0x8066;
constexpr int UM_PASSWORD_FOLDERS_CHANGED = 0x8067;

#pragma once

#include <functional>

class CContextMenuManager;
class QMenu;
class QPoint;
class QWidget;

// The context menus of the organizer's windows, by menu id.
constexpr int IDR_POPUP_EDIT = 199;
constexpr int IDR_POPUP_MAIL = 213;
constexpr int IDR_POPUP_OUTPUT = 214;
constexpr int IDR_POPUP_PLANNER_APPOINTMENT = 217;
constexpr int IDR_POPUP_PLANNER_DAY = 218;
constexpr int IDR_POPUP_PLANNER_MONTH = 219;
constexpr int IDR_POPUP_PLANNER_WEEK = 220;
constexpr int IDR_POPUP_PLANNER_WORK_WEEK = 221;
constexpr int IDR_POPUP_PLANNER_TIME_BAR = 224;
constexpr int IDR_POPUP_TASKS = 226;
constexpr int IDR_POPUP_PLANNER_SCHEDULE = 288;
constexpr int IDR_POPUP_PASSWORD_KEEPER = 294;

// Registers every menu of the table with the manager under its name and id;
// false when one of them was already registered.
using OrganizerContextMenuTable = std::function<bool(CContextMenuManager& manager)>;

// The areas' context menus: the program's main sets the table before the
// application starts, since the menus name the areas' commands and core
// names no area.
void SetOrganizerContextMenuTable(OrganizerContextMenuTable table);

// Registers every context menu of the program with the manager: core's own
// (the editor windows' body, the assistant pane) and the areas' table;
// false when one of them was already registered.
bool RegisterOrganizerContextMenus(CContextMenuManager& manager);

// Shows the registered menu for the owner at the point (see
// CContextMenuManager::ShowPopupMenu). A process without the application
// object (a tool, a test) registers the menus when it asks for one it lacks.
QMenu* ShowOrganizerContextMenu(int menuId, const QPoint& globalPos, QWidget* owner);

#pragma once

class CContextMenuManager;

// The context menus of the areas' windows (the mail list, the planner's
// layouts, the task list, the password keeper), with each area's commands.
// The program's main sets this table in core (SetOrganizerContextMenuTable),
// which adds the menus of its own windows; false when one of the menus was
// already registered.
bool RegisterMainContextMenus(CContextMenuManager& manager);

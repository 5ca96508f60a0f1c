#pragma once

// Command ids every window of the program shares: the framework's, the
// application button's, the grids' and the font dialog's. The numbers are the
// program's own and stay fixed: profiles, key tips and stored toolbars use
// them. An area keeps its own ids in its own folder.

// Framework commands.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_SAVE_AS = 57604;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_DIRECT = 57608;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;

// Application button and menu.
constexpr int ID_APP_MAIN_BUTTON = 32910;
constexpr int ID_APP_OPTIONS = 32967;

// Grids (the mail list, the task list).
constexpr int ID_GRID_COLUMN_AUTO_RESIZE = 32875;
constexpr int ID_GRID_FIELD_CHOOSER = 32877;
constexpr int ID_GRID_GROUP_BOX = 32878;

// Editor windows.
constexpr int ID_FORMAT_FONT_DIALOG = 32855;

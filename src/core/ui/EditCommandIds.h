#pragma once

#include "core/ui/CommandIds.h"

// Command ids of the editor windows (the message and appointment windows)
// beside the framework ones the main window already names. The numbers are
// the program's own: key tips, shortcuts and stored toolbars use them.
constexpr int ID_EDIT_CLEAR = 57632;
constexpr int ID_EDIT_FIND = 57636;
constexpr int ID_EDIT_REPEAT = 57640;
constexpr int ID_EDIT_REPLACE = 57641;
constexpr int ID_EDIT_SELECT_ALL = 57642;
constexpr int ID_EDIT_REDO = 57644;
constexpr int ID_EDIT_FIND_NEXT = 32808;
constexpr int ID_EDIT_FIND_PREVIOUS = 32809;
constexpr int ID_EDIT_GOTO_LINE = 32810;

constexpr int ID_CATEGORY_FIRST = 32794;
constexpr int ID_CATEGORY_LAST = 32799;

constexpr int ID_FORMAT_BULLETS = 32817;
constexpr int ID_FORMAT_CENTER = 32818;
constexpr int ID_FORMAT_ALIGN_LEFT = 32819;
constexpr int ID_FORMAT_ALIGN_RIGHT = 32820;
constexpr int ID_FORMAT_BOLD = 32854;
constexpr int ID_FORMAT_CLEAR = 32857;
constexpr int ID_FORMAT_FONT_COLOR = 32858;
constexpr int ID_FORMAT_SHRINK_FONT = 32859;
constexpr int ID_FORMAT_FONT = 32860;
constexpr int ID_FORMAT_GROW_FONT = 32861;
constexpr int ID_FORMAT_ITALIC = 32862;
constexpr int ID_FORMAT_FONT_SIZE = 32868;
constexpr int ID_FORMAT_STRIKETHROUGH = 32869;
constexpr int ID_FORMAT_HIGHLIGHT = 32872;
constexpr int ID_FORMAT_UNDERLINE = 32873;

// The first pane of a frame (the body view of an editor window).
constexpr int ID_BODY_PANE = 59648;
// The first header bar of an editor window.
constexpr int ID_DIALOG_BAR = 59397;

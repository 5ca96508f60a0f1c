#pragma once

#include "platform/CString.h"
#include "platform/Prompter.h"

class QPoint;
class QTextEdit;
class QWidget;

// What the task and password dialogs share: their message boxes and the
// context menu of their rich-text editors.

// A box captioned with the application title, owned by the dialog.
PromptResult ShowRecordMessage(QWidget* owner, const CString& text, PromptIcon icon = PromptIcon::None,
                               PromptButtons buttons = PromptButtons::Ok,
                               PromptResult defaultResult = PromptResult::Ok);

// Undo, Cut, Copy, Paste, Delete and Select All for the editor's selection,
// each greyed when it cannot act; at the point (global) or, for a menu
// asked for from the keyboard, at the editor's centre.
void ShowRichEditContextMenu(QTextEdit& editor, const QPoint& globalPos, bool fromKeyboard);

// Makes a dialog a window of its own: no owner, its own task-bar entry,
// minimise and maximise boxes, deleted when closed; sized and centred over
// the window it was opened from (when there is one).
void MakeTopLevelRecordWindow(QWidget& dialog, QWidget* openedFrom, int width, int height);

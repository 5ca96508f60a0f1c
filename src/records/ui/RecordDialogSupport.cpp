/*
 * Gives the record dialogs their message box, the context menu of their text editors and the
 * set-up that turns a dialog into an independent window. The functions keep no state between calls
 * and work on the widgets passed in. The menu both offers the commands and carries out the chosen
 * one on the editor, so its caller has nothing left to do.
 */
#include "records/ui/RecordDialogSupport.h"

#include "core/ui/EditCommandIds.h"
#include "platform/Chooser.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QTextCursor>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

namespace {

// The framework's edit command numbers.
constexpr int kEditCopy = 57634;
constexpr int kEditCut = 57635;
constexpr int kEditPaste = 57637;
constexpr int kEditSelectAll = 57642;
constexpr int kEditUndo = 57643;

} // namespace

PromptResult ShowRecordMessage(QWidget* owner, const CString& text, PromptIcon icon, PromptButtons buttons,
                               PromptResult defaultResult)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultResult = defaultResult;
    request.owner = owner;
    return ShowPrompt(request);
}

void ShowRichEditContextMenu(QTextEdit& editor, const QPoint& globalPos, bool fromKeyboard)
{
    // A right click can land on an editor without the focus; a menu opened from the keyboard
    // leaves the focus alone.
    if (!fromKeyboard)
        editor.setFocus(Qt::MouseFocusReason);
    const bool selection = editor.textCursor().hasSelection();
    MenuChoiceRequest request;
    // Cut and Delete need a selection and a writable editor, while Copy works in a read-only one
    // as well. The entries with id 0 are separators.
    request.items = {
        {kEditUndo, CString(L"&Undo"), editor.document()->isUndoAvailable()},
        {0, CString(L""), true},
        {kEditCut, CString(L"Cu&t"), selection && !editor.isReadOnly()},
        {kEditCopy, CString(L"&Copy"), selection},
        {kEditPaste, CString(L"&Paste"), editor.canPaste()},
        {ID_EDIT_CLEAR, CString(L"&Delete"), selection && !editor.isReadOnly()},
        {0, CString(L""), true},
        {kEditSelectAll, CString(L"Select &All"), true},
    };
    const QPoint at = fromKeyboard ? editor.mapToGlobal(editor.rect().center()) : globalPos;
    request.hasPosition = true;
    request.x = at.x();
    request.y = at.y();
    request.owner = &editor;
    switch (ChooseMenuItem(request)) {
    case kEditUndo:
        editor.undo();
        break;
    case kEditCut:
        editor.cut();
        break;
    case kEditCopy:
        editor.copy();
        break;
    case kEditPaste:
        editor.paste();
        break;
    case ID_EDIT_CLEAR:
        // textCursor() returns a copy, but removing through it edits the shared document, so the
        // cursor need not be set back. Unlike Cut, this leaves the clipboard alone.
        editor.textCursor().removeSelectedText();
        break;
    case kEditSelectAll:
        editor.selectAll();
        break;
    default:
        break;
    }
}

void MakeTopLevelRecordWindow(QWidget& dialog, QWidget* openedFrom, int width, int height)
{
    // setParent resets the window flags, so they are set afterwards. Both calls hide the widget,
    // so the caller has to show it after this function.
    dialog.setParent(nullptr);
    dialog.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                          | Qt::WindowCloseButtonHint);
    // Closing now deletes the dialog, so it must have been created with new and not on the stack.
    dialog.setAttribute(Qt::WA_DeleteOnClose);
    // A screen smaller than the window keeps it whole.
    QScreen* screen = openedFrom ? openedFrom->screen() : QGuiApplication::primaryScreen();
    // A window of 900 by 1200 on a screen with 1920 by 1040 available becomes 900 by 1040.
    QSize size(width, height);
    if (screen)
        size = size.boundedTo(screen->availableSize());
    dialog.resize(size);
    // Without an opener the empty rectangle is invalid and the screen's free area takes its place;
    // with neither, the window is not moved. Around a centre of (800, 500), a 600 by 400 window is
    // placed at (500, 300).
    QRect around = openedFrom ? openedFrom->window()->frameGeometry() : QRect();
    if (!around.isValid() && screen)
        around = screen->availableGeometry();
    if (around.isValid())
        dialog.move(around.center() - QPoint(size.width() / 2, size.height() / 2));
}

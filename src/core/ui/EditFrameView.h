#pragma once

#include "platform/ui/CommandRouting.h"

#include <QtCore/QMarginsF>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>

#include <memory>

class CEditFindCommands;
class CFrameDialog;
class CTextEditFindTarget;
class QComboBox;
class QPrinter;

// The body of the editor windows: a rich-text edit that applies the "Format
// Text" tab's commands to the selection, reading the font, size and colour
// from its window's ribbon. Text it pastes itself; pictures on the clipboard
// go to the window. A mouse selection brings up a mini toolbar, a right
// click the context menu; it prints and previews its text.
class CEditFrameView : public QTextEdit, public ICommandTarget
{
    Q_OBJECT

public:
    CEditFrameView(CFrameDialog* frame, QWidget* parent = nullptr);
    ~CEditFrameView() override;

    const CCommandMap& GetCommandMap() const override { return m_commands; }

    // Print margins, then the ribbon's font and size, plain characters in
    // the automatic colour.
    void OnInitialUpdate();

    void OnFont();
    void OnFontSize();
    void OnGrowFont();
    void OnShrinkFont();
    void OnFontColor();
    void OnClearFormatting();
    void OnPaste();
    bool CanPaste() const;

    // Prints onto the printer (a PDF file in the tests) with the view's
    // margins; false when the printer could not be opened.
    bool PrintTo(QPrinter& printer);
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();
    bool IsPrintPreviewActive() const { return m_preview != nullptr; }
    void ClosePrintPreview();

    // Reads a size text ("10.5", " 12 ") as twips, in the C locale whatever
    // the user's locale: blanks and tabs around a decimal number, nothing
    // else. False for anything that is not such a number.
    static bool ParseFontSizeTwips(const QString& text, int& twips);

    QWidget* GetMiniToolbar() const { return m_miniToolbar; }
    QMenu* GetContextMenu() const { return m_contextMenu; }
    // Shows the context menu at the global point; false when the view's
    // window is not a ribbon frame.
    bool ShowContextMenu(const QPoint& globalPos);

    bool m_bPrintingEnded = false;
    QMarginsF m_printMarginsTwips{720, 720, 720, 720};

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void BuildCommandMap();
    QComboBox* RibbonCombo(int id) const;
    void ApplySizeText(const QString& text);
    void StepFontSize(int step);
    void ClearForeground();
    bool RoutePictureToFrame(const QMimeData* source);
    void ShowMiniToolbar(const QPoint& globalPos);
    void OnBeginPrinting();
    void OnEndPrinting();

    QPointer<CFrameDialog> m_frame;
    CCommandMap m_commands;
    QPointer<QWidget> m_miniToolbar;
    QPointer<QMenu> m_contextMenu;
    QPointer<QDialog> m_preview;
    std::unique_ptr<CTextEditFindTarget> m_findTarget;
    std::unique_ptr<CEditFindCommands> m_find;
};

#pragma once

#include "platform/CString.h"

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QToolBar>

#include <map>
#include <vector>

class QAction;
class QComboBox;
class QFontComboBox;
class QMenu;
class QTextEdit;
class QToolButton;

// The rich-text formatting tool bar of the task and signature editors: font
// name and size boxes, a text colour button, bold, italic, underline, three
// alignments and bullets. Each control reports its command id through
// CommandTriggered; ApplyCommand carries the command out on an editor.
class CTaskFormatBar : public QToolBar
{
    Q_OBJECT

public:
    static constexpr int ID_FONT_NAME = 6261;
    static constexpr int ID_FONT_SIZE = 6262;
    static constexpr int ID_ALIGN_LEFT = 6263;
    static constexpr int ID_ALIGN_CENTER = 6264;
    static constexpr int ID_ALIGN_RIGHT = 6265;
    static constexpr int ID_BULLETS = 32817;
    static constexpr int ID_BOLD = 32854;
    static constexpr int ID_TEXT_COLOR = 32858;
    static constexpr int ID_ITALIC = 32862;
    static constexpr int ID_UNDERLINE = 32873;

    explicit CTaskFormatBar(QWidget* parent = nullptr);

    // Buttons with their images and the text colour picker.
    void InitializeButtons();
    // What the font box shows when "Calibri" is not installed: the name as
    // typed, which the editor maps to a face it has, or a face of the box
    // (Carlito, else the face of text that has none of its own, else the
    // first).
    enum class MissingFace { KeepName, FirstEntry };
    // "Calibri" in the font box; the usual sizes with 11 chosen.
    void InitializeFontCombos(MissingFace missing = MissingFace::KeepName);

    // The face chosen in the font box; empty when none.
    CString GetFontName() const;
    // The size chosen in points x 20; -1 when it is not a positive number.
    int GetFontSizeTwips() const;
    // The colour the colour button applies; invalid for the automatic colour.
    QColor GetTextColor() const { return m_textColor; }
    void SetTextColor(const QColor& color);

    // The document being edited: the colour menu lists the colours its text
    // uses under "Document's Colors".
    void SetEditedDocument(QTextDocument* document) { m_document = document; }
    // The colour button's menu, rebuilt each time it opens: "Automatic",
    // the document's colours, "More Colors...".
    QMenu* ColorMenu() const { return m_colorMenu; }
    void RebuildColorMenu();
    // The text colours a document uses, each once, in the order they first
    // appear; text in the automatic colour adds none.
    static std::vector<QColor> DocumentTextColors(const QTextDocument& document);

    QAction* Action(int id) const;
    QFontComboBox* FontNameBox() const { return m_fontName; }
    QComboBox* FontSizeBox() const { return m_fontSize; }

    // Carries a command out on the editor's selection and gives the editor
    // the focus: effects toggle, the colour, face and size of the bar are
    // applied, alignments set, bullets toggle.
    void ApplyCommand(QTextEdit& editor, int id);
    // Shows the state of the editor's selection in the buttons and boxes.
    void ShowEditorState(const QTextEdit& editor);

Q_SIGNALS:
    void CommandTriggered(int id);

private:
    QAction* AddCommand(int id, const char* objectName, const char* text, const char* iconName, bool checkable);
    void ChooseMoreColors();
    void ChooseColor(const QColor& color);
    void UpdateColorIcon();

    QFontComboBox* m_fontName = nullptr;
    QComboBox* m_fontSize = nullptr;
    QToolButton* m_colorButton = nullptr;
    QMenu* m_colorMenu = nullptr;
    QPointer<QTextDocument> m_document;
    std::map<int, QAction*> m_actions;
    QColor m_textColor;
    bool m_showingState = false;
};

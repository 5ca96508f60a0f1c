/*
 * Offers a toolbar of text formatting commands and carries them out on a rich-text editor.
 * Buttons, font boxes and the colour menu do not touch an editor themselves: they emit
 * CommandTriggered with an id, and the owner answers by calling ApplyCommand with its editor.
 * ApplyCommand changes the format and then calls ShowEditorState, which copies the format at the
 * cursor back into the bar. While the bar is being filled that way, m_showingState keeps the font
 * boxes from sending commands. InitializeButtons and InitializeFontCombos have to be called after
 * construction, since the constructor makes just the two empty-handed font boxes.
 */
#include "records/ui/TaskFormatBar.h"

#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextList>
#include <QtGui/QActionGroup>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

#include <algorithm>

namespace {

// Must keep 11, which InitializeFontCombos looks up by its text as the starting size.
const int kTaskFontSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

// More colours than this in one document would make the menu too long to
// use; the first ones are listed.
constexpr std::size_t kMaxDocumentColors = 16;

// The frame keeps a colour close to the menu's background visible. drawRect with a one-pixel pen
// covers one pixel more than its size, so 13 here matches the 14 by 14 fill.
QIcon ColorSwatch(const QColor& color, const QColor& frame)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(QRect(1, 1, 14, 14), color);
    painter.setPen(frame);
    painter.drawRect(QRect(1, 1, 13, 13));
    painter.end();
    return QIcon(pixmap);
}

// The picture of a button when the icon theme has none: a letter for the
// character effects, lines for the alignments and bullets.
QIcon DrawnFormatIcon(int id, const QColor& ink)
{
    // Drawn at twice the bar's 16 pixel icon size, so it stays sharp when scaled.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(ink);
    QFont font = painter.font();
    font.setPixelSize(24);
    // Applies the font at the moment of drawing, so a case must set bold, italic or underline
    // before calling it.
    const auto letter = [&](const QString& text) {
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, text);
    };
    // Four bars, 3 high and 6 apart, kept between x 3 and 29. A width of 18 starts at 29 - 18 = 11
    // when aligned right, and a width of 16 at (32 - 16) / 2 = 8 when centred.
    const auto lines = [&](const int(&widths)[4], Qt::Alignment align, int left) {
        for (int row = 0; row < 4; ++row) {
            const int width = widths[row];
            const int x = align == Qt::AlignHCenter ? (32 - width) / 2 : align == Qt::AlignRight ? 29 - width : left;
            painter.fillRect(QRect(x, 6 + row * 6, width, 3), ink);
        }
    };
    switch (id) {
    case CTaskFormatBar::ID_BOLD:
        font.setBold(true);
        letter(QStringLiteral("B"));
        break;
    case CTaskFormatBar::ID_ITALIC:
        font.setItalic(true);
        font.setFamily(QStringLiteral("Serif"));
        letter(QStringLiteral("I"));
        break;
    case CTaskFormatBar::ID_UNDERLINE:
        font.setUnderline(true);
        letter(QStringLiteral("U"));
        break;
    case CTaskFormatBar::ID_ALIGN_LEFT:
        lines({26, 18, 26, 14}, Qt::AlignLeft, 3);
        break;
    case CTaskFormatBar::ID_ALIGN_CENTER:
        lines({26, 16, 26, 12}, Qt::AlignHCenter, 3);
        break;
    case CTaskFormatBar::ID_ALIGN_RIGHT:
        lines({26, 18, 26, 14}, Qt::AlignRight, 3);
        break;
    case CTaskFormatBar::ID_BULLETS:
        painter.setBrush(ink);
        for (int row = 0; row < 3; ++row)
            painter.drawEllipse(QPointF(6, 8 + row * 8), 2.5, 2.5);
        painter.setPen(Qt::NoPen);
        for (int row = 0; row < 3; ++row)
            painter.fillRect(QRect(12, 7 + row * 8, 17, 3), ink);
        break;
    // An id without a drawing gets a fully transparent picture.
    default:
        break;
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace

CTaskFormatBar::CTaskFormatBar(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("taskFormatBar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonIconOnly);

    m_fontName = new QFontComboBox(this);
    m_fontName->setObjectName(QStringLiteral("fontNameBox"));
    m_fontName->setToolTip(tr("Font"));
    // Faces that scale to every size the size box offers.
    m_fontName->setFontFilters(QFontComboBox::ScalableFonts);
    m_fontName->setMinimumContentsLength(12);
    m_fontName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    addWidget(m_fontName);
    // activated comes from a user's choice and not from setCurrentIndex or setEditText; the flag
    // is a second guard while the bar is being filled.
    connect(m_fontName, &QComboBox::activated, this, [this]() {
        if (!m_showingState)
            Q_EMIT CommandTriggered(ID_FONT_NAME);
    });

    m_fontSize = new QComboBox(this);
    m_fontSize->setObjectName(QStringLiteral("fontSizeBox"));
    m_fontSize->setToolTip(tr("Font Size"));
    m_fontSize->setEditable(true);
    // A typed size such as 10.5 is used without being added to the list.
    m_fontSize->setInsertPolicy(QComboBox::NoInsert);
    m_fontSize->setMinimumContentsLength(3);
    addWidget(m_fontSize);
    connect(m_fontSize, &QComboBox::activated, this, [this]() {
        if (!m_showingState)
            Q_EMIT CommandTriggered(ID_FONT_SIZE);
    });
    // activated covers a choice from the list; a size typed by hand is reported here, on Enter or
    // when the box loses the focus.
    connect(m_fontSize->lineEdit(), &QLineEdit::editingFinished, this, [this]() {
        if (!m_showingState)
            Q_EMIT CommandTriggered(ID_FONT_SIZE);
    });
    addSeparator();
}

// Creates one button and registers it under its id, where Action() and ShowEditorState find it.
// The theme's icon is preferred and the drawn one is the fallback.
QAction* CTaskFormatBar::AddCommand(int id, const char* objectName, const char* text, const char* iconName,
                                    bool checkable)
{
    QAction* action =
        addAction(QIcon::fromTheme(QLatin1String(iconName), DrawnFormatIcon(id, palette().color(QPalette::ButtonText))),
                  tr(text));
    action->setObjectName(QLatin1String(objectName));
    action->setToolTip(QString(tr(text)).remove(QLatin1Char('&')));
    action->setCheckable(checkable);
    action->setData(id);
    // triggered, not toggled: ShowEditorState calls setChecked, which emits toggled but not
    // triggered, so mirroring the editor does not send the command back to it.
    connect(action, &QAction::triggered, this, [this, id]() { Q_EMIT CommandTriggered(id); });
    m_actions[id] = action;
    return action;
}

void CTaskFormatBar::InitializeButtons()
{
    // The filled map doubles as the "already done" mark, so a second call adds no second set of
    // buttons.
    if (!m_actions.empty())
        return;
    // The colour button applies its colour with a click; its menu changes it.
    m_colorButton = new QToolButton(this);
    m_colorButton->setObjectName(QStringLiteral("textColorButton"));
    m_colorButton->setToolTip(tr("Text Color..."));
    m_colorButton->setPopupMode(QToolButton::MenuButtonPopup);
    QAction* apply = new QAction(tr("Text Color..."), m_colorButton);
    apply->setData(ID_TEXT_COLOR);
    connect(apply, &QAction::triggered, this, [this]() { Q_EMIT CommandTriggered(ID_TEXT_COLOR); });
    m_colorButton->setDefaultAction(apply);
    m_colorMenu = new QMenu(m_colorButton);
    m_colorMenu->setObjectName(QStringLiteral("textColorMenu"));
    // Rebuilt on each opening, because the colours used in the document change as the user edits.
    connect(m_colorMenu, &QMenu::aboutToShow, this, [this]() { RebuildColorMenu(); });
    RebuildColorMenu();
    m_colorButton->setMenu(m_colorMenu);
    addWidget(m_colorButton);
    m_actions[ID_TEXT_COLOR] = apply;
    // Has to follow setDefaultAction, since the icon is painted onto the button's default action.
    SetTextColor(QColor(Qt::red));

    QAction* bold = AddCommand(ID_BOLD, "boldAction", "&Bold", "format-text-bold", true);
    bold->setShortcut(QKeySequence::Bold);
    QAction* italic = AddCommand(ID_ITALIC, "italicAction", "&Italic", "format-text-italic", true);
    italic->setShortcut(QKeySequence::Italic);
    QAction* underline = AddCommand(ID_UNDERLINE, "underlineAction", "&Underline", "format-text-underline", true);
    underline->setShortcut(QKeySequence::Underline);
    // With this context the keys work while the focus is in a widget that carries the action or in
    // one of its children, not throughout the window.
    for (QAction* action : {bold, italic, underline})
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addSeparator();
    // An action group is exclusive by default, so checking one alignment clears the other two.
    auto* alignments = new QActionGroup(this);
    alignments->addAction(AddCommand(ID_ALIGN_LEFT, "alignLeftAction", "Align &Left", "format-justify-left", true));
    alignments->addAction(AddCommand(ID_ALIGN_CENTER, "alignCenterAction", "&Center", "format-justify-center", true));
    alignments->addAction(AddCommand(ID_ALIGN_RIGHT, "alignRightAction", "Align &Right", "format-justify-right", true));
    m_actions[ID_ALIGN_LEFT]->setChecked(true);
    addSeparator();
    AddCommand(ID_BULLETS, "bulletsAction", "&Bullets", "view-list-bullet", true);
}

// Chooses the starting face and fills the size list. The parameter decides what a system without
// Calibri shows: a face from the list, or the name Calibri as mere text, which GetFontName then
// returns like any other.
void CTaskFormatBar::InitializeFontCombos(MissingFace missing)
{
    m_showingState = true;
    const int calibri = m_fontName->findText(QStringLiteral("Calibri"), Qt::MatchFixedString);
    if (calibri >= 0) {
        m_fontName->setCurrentIndex(calibri);
    } else if (missing == MissingFace::FirstEntry && m_fontName->count() > 0) {
        // Without Calibri the box shows a face text is really written in:
        // Carlito (Calibri's free twin, same widths), else the face of text
        // with no face of its own. The list's first face is often a symbol
        // or mathematics face.
        int standIn = m_fontName->findText(QStringLiteral("Carlito"), Qt::MatchFixedString);
        if (standIn < 0)
            standIn = m_fontName->findText(QFontInfo(QGuiApplication::font()).family(), Qt::MatchFixedString);
        // If neither lookup succeeds, standIn is -1 and the first entry is taken.
        m_fontName->setCurrentIndex(std::max(standIn, 0));
    } else
        m_fontName->setEditText(QStringLiteral("Calibri"));
    // Cleared first, so a repeated call does not list the sizes twice.
    m_fontSize->clear();
    for (const int size : kTaskFontSizes)
        m_fontSize->addItem(QString::number(size));
    m_fontSize->setCurrentIndex(m_fontSize->findText(QStringLiteral("11")));
    m_showingState = false;
}

CString CTaskFormatBar::GetFontName() const
{
    return CString(m_fontName->currentText().trimmed());
}

// Reads the size box in twentieths of a point: 11 gives 220 and 10.5 gives 210. Empty or
// non-numeric text, zero, negative numbers and sizes above 1638 give -1, which ApplyCommand takes
// as "leave the size alone".
int CTaskFormatBar::GetFontSizeTwips() const
{
    bool ok = false;
    const double points = m_fontSize->currentText().trimmed().toDouble(&ok);
    if (!ok || points <= 0 || points > 1638)
        return -1;
    return qRound(points * 20);
}

// An invalid QColor is a legal value here and stands for the automatic colour.
void CTaskFormatBar::SetTextColor(const QColor& color)
{
    m_textColor = color;
    UpdateColorIcon();
}

void CTaskFormatBar::UpdateColorIcon()
{
    // The button does not exist before InitializeButtons; the colour is still remembered.
    if (!m_colorButton)
        return;
    // An "A" over a bar of the colour, as word processors draw it.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(22);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(QRect(0, -2, 32, 26), Qt::AlignCenter, QStringLiteral("A"));
    painter.fillRect(QRect(3, 25, 26, 6), m_textColor.isValid() ? m_textColor : palette().color(QPalette::Text));
    painter.end();
    m_colorButton->defaultAction()->setIcon(QIcon(pixmap));
}

void CTaskFormatBar::ChooseMoreColors()
{
    const QColor chosen =
        QColorDialog::getColor(m_textColor.isValid() ? m_textColor : QColor(Qt::black), window(), tr("Text Color"));
    // A cancelled dialog returns an invalid colour. Passing that on would select the automatic
    // colour instead of changing nothing.
    if (chosen.isValid())
        ChooseColor(chosen);
}

void CTaskFormatBar::ChooseColor(const QColor& color)
{
    // Stored before the signal goes out, because ApplyCommand reads m_textColor and the signal
    // carries just the id.
    SetTextColor(color);
    Q_EMIT CommandTriggered(ID_TEXT_COLOR);
}

void CTaskFormatBar::RebuildColorMenu()
{
    if (!m_colorMenu)
        return;
    // Also deletes the old entries the menu owns, along with the caption and its label, so no
    // pointer to them may be kept between openings.
    m_colorMenu->clear();
    // The default QColor is invalid, which ApplyCommand treats as "remove the text's own colour".
    QAction* automatic = m_colorMenu->addAction(tr("Automatic"), this, [this]() { ChooseColor(QColor()); });
    automatic->setObjectName(QStringLiteral("automaticColorAction"));
    const std::vector<QColor> colors = m_document ? DocumentTextColors(*m_document) : std::vector<QColor>();
    if (!colors.empty()) {
        m_colorMenu->addSeparator();
        // A caption in the menu's own text colour: a disabled entry would
        // read as something that cannot be chosen.
        auto* caption = new QWidgetAction(m_colorMenu);
        caption->setObjectName(QStringLiteral("documentColorsCaption"));
        caption->setText(tr("Document's Colors"));
        auto* label = new QLabel(tr("Document's Colors"), m_colorMenu);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        label->setContentsMargins(8, 4, 8, 2);
        caption->setDefaultWidget(label);
        m_colorMenu->addAction(caption);
        const QColor frame = palette().color(QPalette::Mid);
        for (const QColor& color : colors) {
            const QString name = color.name(QColor::HexRgb).toUpper();
            QAction* action =
                m_colorMenu->addAction(ColorSwatch(color, frame), name, this, [this, color]() { ChooseColor(color); });
            action->setData(color);
            action->setObjectName(QStringLiteral("documentColorAction"));
        }
    }
    m_colorMenu->addSeparator();
    QAction* more = m_colorMenu->addAction(tr("More Colors..."), this, [this]() { ChooseMoreColors(); });
    more->setObjectName(QStringLiteral("moreColorsAction"));
}

// Lists the distinct text colours in the order they first appear, by walking the fragments of each
// block. Text with no colour of its own has no solid brush and is passed over; the walk ends early
// once kMaxDocumentColors are found.
std::vector<QColor> CTaskFormatBar::DocumentTextColors(const QTextDocument& document)
{
    std::vector<QColor> colors;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QBrush brush = it.fragment().charFormat().foreground();
            if (brush.style() != Qt::SolidPattern)
                continue;
            // QColor's comparison also looks at the colour model, so converting to RGB lets the
            // same colour set in two ways match.
            const QColor color = brush.color().toRgb();
            if (std::find(colors.begin(), colors.end(), color) != colors.end())
                continue;
            colors.push_back(color);
            if (colors.size() == kMaxDocumentColors)
                return colors;
        }
    }
    return colors;
}

// Null for ids without a button, such as ID_FONT_NAME and ID_FONT_SIZE, and for the rest until
// InitializeButtons has run.
QAction* CTaskFormatBar::Action(int id) const
{
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// Carries out one command on the editor's selection, or on the text typed next when nothing is
// selected. "change" holds just the property being altered, so merging it leaves the other
// properties of a mixed selection as they are.
void CTaskFormatBar::ApplyCommand(QTextEdit& editor, int id)
{
    QTextCharFormat current = editor.currentCharFormat();
    QTextCharFormat change;
    switch (id) {
    case ID_BOLD:
        // Anything heavier than Medium counts as bold, so a demi-bold text turns normal.
        // ShowEditorState uses the same test, which keeps the button in agreement.
        change.setFontWeight(current.fontWeight() > QFont::Medium ? QFont::Normal : QFont::Bold);
        editor.mergeCurrentCharFormat(change);
        break;
    case ID_ITALIC:
        change.setFontItalic(!current.fontItalic());
        editor.mergeCurrentCharFormat(change);
        break;
    case ID_UNDERLINE:
        change.setFontUnderline(!current.fontUnderline());
        editor.mergeCurrentCharFormat(change);
        break;
    case ID_TEXT_COLOR:
        if (m_textColor.isValid()) {
            change.setForeground(m_textColor);
            editor.mergeCurrentCharFormat(change);
        } else {
            // The automatic colour is no colour of its own: the text follows
            // the reader's.
            QTextCursor cursor = editor.textCursor();
            // Merging can add or replace a property but not take one away, so the whole format is
            // set with its foreground cleared.
            QTextCharFormat format = current;
            format.clearForeground();
            if (cursor.hasSelection())
                cursor.setCharFormat(format);
            editor.setCurrentCharFormat(format);
        }
        break;
    case ID_FONT_NAME: {
        // The name is cut to 31 characters; an empty box leaves the font unchanged.
        const CString name = GetFontName().Left(31);
        if (!name.IsEmpty()) {
            change.setFontFamilies(QStringList{name.q()});
            editor.mergeCurrentCharFormat(change);
        }
        break;
    }
    case ID_FONT_SIZE: {
        const int twips = GetFontSizeTwips();
        if (twips > 0) {
            // Divided as a double to keep half points: 210 twips give 10.5, where integer division
            // would give 10.
            change.setFontPointSize(twips / 20.0);
            editor.mergeCurrentCharFormat(change);
        }
        break;
    }
    case ID_ALIGN_LEFT:
        editor.setAlignment(Qt::AlignLeft);
        break;
    case ID_ALIGN_CENTER:
        editor.setAlignment(Qt::AlignHCenter);
        break;
    case ID_ALIGN_RIGHT:
        editor.setAlignment(Qt::AlignRight);
        break;
    case ID_BULLETS: {
        QTextCursor cursor = editor.textCursor();
        // Groups the changes to the paragraphs, so one undo takes them back together.
        cursor.beginEditBlock();
        // The paragraph at the cursor decides for the whole selection whether bullets are removed
        // or added.
        if (cursor.currentList()) {
            // Every paragraph of the selection leaves the list.
            QTextCursor walker = cursor;
            const int end = cursor.selectionEnd();
            // Setting the position also drops the walker's selection, so each step formats a
            // single paragraph.
            walker.setPosition(cursor.selectionStart());
            while (true) {
                QTextBlock block = walker.block();
                if (block.textList())
                    block.textList()->remove(block);
                // Read after the removal, so the format no longer refers to the list. Qt adds the
                // list's indent to a block it removes; the reset to 0 brings the paragraph back to
                // the margin.
                QTextBlockFormat format = walker.blockFormat();
                format.setIndent(0);
                walker.setBlockFormat(format);
                // With a selection from 5 to 20 and paragraphs starting at 0, 12 and 25, the first
                // two are handled and 25 ends the loop. A paragraph starting exactly at the end is
                // included, and a failed move means the document has no further one.
                if (!walker.movePosition(QTextCursor::NextBlock) || walker.position() > end)
                    break;
            }
        } else {
            cursor.createList(QTextListFormat::ListDisc);
        }
        cursor.endEditBlock();
        break;
    }
    default:
        // An unknown id leaves the editor, its focus and the bar untouched.
        return;
    }
    // Clicking a button or using a box may have taken the focus, so it is returned for typing to
    // continue. The refresh matters because a checkable button flips itself on a click, whatever
    // the editor's real state.
    editor.setFocus();
    ShowEditorState(editor);
}

// Copies the format at the cursor into the buttons and boxes; it changes nothing in the editor.
// Buttons not yet created are skipped.
void CTaskFormatBar::ShowEditorState(const QTextEdit& editor)
{
    m_showingState = true;
    const QTextCharFormat format = editor.currentCharFormat();
    auto check = [this](int id, bool on) {
        if (QAction* action = Action(id))
            action->setChecked(on);
    };
    check(ID_BOLD, format.fontWeight() > QFont::Medium);
    check(ID_ITALIC, format.fontItalic());
    check(ID_UNDERLINE, format.fontUnderline());
    const Qt::Alignment align = editor.alignment() & Qt::AlignHorizontal_Mask;
    check(ID_ALIGN_CENTER, (align & Qt::AlignHCenter) != 0);
    check(ID_ALIGN_RIGHT, (align & Qt::AlignRight) != 0);
    // Left is the remainder: whatever is neither centred nor right, justified text included, shows
    // as left.
    check(ID_ALIGN_LEFT, (align & (Qt::AlignHCenter | Qt::AlignRight)) == 0);
    check(ID_BULLETS, editor.textCursor().currentList() != nullptr);
    // Text without an explicit family, or without a point size below, leaves the box showing its
    // previous entry.
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty())
        m_fontName->setEditText(families.first());
    if (format.fontPointSize() > 0)
        m_fontSize->setEditText(QString::number(format.fontPointSize()));
    m_showingState = false;
}

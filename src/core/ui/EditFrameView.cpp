/*
 * Runs the rich-text body of an editor window, which answers commands by id. The constructor fills
 * a command map that binds ids to handlers, and the formatting handlers change the selection or,
 * with nothing selected, the format used for typing. The font, size and colour handlers take no
 * value: they read it from the matching ribbon control, so that control must be set before the
 * command is executed. A pasted picture is passed to the frame's command map, while text is
 * inserted here. Direct printing, the print dialog and the preview all end in PrintTo, which lays
 * out a clone of the document.
 */
#include "core/ui/EditFrameView.h"

#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFindDialog.h"
#include "core/ui/FrameDialog.h"
#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/RibbonBarEx.h"

#include <QtCore/QMimeData>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrintPreviewDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <cmath>

namespace {

// A null source counts as no picture, so callers may pass clipboard data without testing it first.
bool HasPicture(const QMimeData* source)
{
    return source
           && (source->hasImage() || source->hasFormat(QStringLiteral("image/png"))
               || source->hasFormat(QStringLiteral("image/bmp")));
}

// One run of characters inside the selection with its format.
struct SelectedRun
{
    // Document positions, already cut to the selection; end is the position just after the last
    // character.
    int start;
    int end;
    QTextCharFormat format;
};

// Walks the blocks the selection touches and cuts their fragments to its bounds. With 5 to 12
// selected over fragments 0 to 8 and 8 to 20, the runs are 5 to 8 and 8 to 12. An empty selection
// gives no runs, and paragraph breaks belong to no fragment, so empty paragraphs add none.
std::vector<SelectedRun> SelectedRuns(const QTextDocument* document, const QTextCursor& cursor)
{
    std::vector<SelectedRun> runs;
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            // The first and last blocks can hold fragments wholly outside the selection; for
            // those, from is not below to and they are dropped.
            if (from < to)
                runs.push_back({from, to, fragment.charFormat()});
        }
    }
    return runs;
}

// The floating bar of formatting commands shown over a mouse selection. It
// goes away at the next click elsewhere or key.
class CMiniToolbar final : public QFrame
{
public:
    // Builds its controls from the ribbon's elements, so an id the ribbon lacks gets no control
    // here. The frame must have a ribbon, which ShowMiniToolbar checks beforehand.
    CMiniToolbar(CFrameDialog* frame, QWidget* parent) : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("MiniToolbar"));
        // A new bar is made for each showing, so closing must also free the old one; otherwise
        // hidden bars would pile up as children of the view with their event filters still
        // running.
        setAttribute(Qt::WA_DeleteOnClose);
        // The editor window stays active, so typing goes on reaching the text.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFrameShape(QFrame::StyledPanel);
        setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(3, 3, 3, 3);
        layout->setSpacing(1);
        CRibbonBar* ribbon = frame->GetRibbonBar();
        CCommandRouter* router = frame->GetCommandRouter();
        for (int id : {ID_FORMAT_FONT, ID_FORMAT_FONT_SIZE}) {
            const std::vector<RibbonElement*> found = ribbon->FindElements(id);
            QComboBox* source =
                found.empty() || !found.front()->widget ? nullptr : found.front()->widget->findChild<QComboBox*>();
            if (!source)
                continue;
            auto* combo = new QComboBox(this);
            combo->setObjectName(QStringLiteral("mini_%1").arg(id));
            for (int i = 0; i < source->count(); ++i)
                combo->addItem(source->itemText(i));
            combo->setCurrentText(source->currentText());
            combo->setFixedWidth(id == ID_FORMAT_FONT ? 120 : 52);
            // The ribbon's combo is not owned here and may go first; the guarded pointer then
            // turns null and the choice is dropped.
            QPointer<QComboBox> target = source;
            connect(combo, &QComboBox::activated, this, [target, router, id](int index) {
                if (!target)
                    return;
                // The command reads the ribbon's combo, not this copy, so the choice must be
                // carried over before Execute. The index fits both because the items were copied
                // in order.
                target->setCurrentIndex(index);
                router->Execute(id);
            });
            layout->addWidget(combo);
        }
        for (int id : {ID_FORMAT_GROW_FONT, ID_FORMAT_SHRINK_FONT, ID_FORMAT_BOLD, ID_FORMAT_ITALIC,
                       ID_FORMAT_UNDERLINE, ID_FORMAT_HIGHLIGHT, ID_FORMAT_FONT_COLOR}) {
            const std::vector<RibbonElement*> found = ribbon->FindElements(id);
            if (found.empty())
                continue;
            auto* button = new QToolButton(this);
            button->setObjectName(QStringLiteral("mini_%1").arg(id));
            button->setAutoRaise(true);
            button->setIcon(found.front()->smallImage);
            button->setToolTip(found.front()->tooltip);
            QAction* action = router->Action(id);
            auto sync = [button, action]() {
                button->setEnabled(action->isEnabled());
                // Must come before setChecked, since a button that is not checkable ignores a
                // checked state.
                button->setCheckable(action->isCheckable());
                const QSignalBlocker block(button);
                button->setChecked(action->isChecked());
            };
            sync();
            // The button is the context object, so the connection ends with it and an action that
            // outlives the bar never calls into a deleted button.
            connect(action, &QAction::changed, button, sync);
            connect(button, &QToolButton::clicked, this, [router, id]() { router->Execute(id); });
            layout->addWidget(button);
        }
        // Installed on the application because the clicks and keys that end the bar go to other
        // widgets. Qt drops the filter when the bar is destroyed.
        qApp->installEventFilter(this);
    }

protected:
    // Watches without consuming: the event goes on to its target, so the click or key that closes
    // the bar still does its normal work. Presses are ignored while a popup is open, or picking
    // from the bar's own combo lists would close it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && !QApplication::activePopupWidget()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // A press on one of the bar's controls has the bar as its window and leaves it open.
            // Watched objects that are not widgets give null from the cast and are skipped.
            if (widget && widget->window() != this)
                close();
        } else if (event->type() == QEvent::KeyPress) {
            close();
        }
        return QFrame::eventFilter(watched, event);
    }
};

} // namespace

// The frame may be null; the ribbon lookups then find nothing and their handlers return early.
// With a frame, changes in undo, redo or copy availability ask the router to refresh the command
// states.
CEditFrameView::CEditFrameView(CFrameDialog* frame, QWidget* parent) : QTextEdit(parent), m_frame(frame)
{
    setAcceptRichText(true);
    BuildCommandMap();
    if (frame) {
        connect(this, &QTextEdit::undoAvailable, frame->GetCommandRouter(), &CCommandRouter::RequestIdleUpdate);
        connect(this, &QTextEdit::redoAvailable, frame->GetCommandRouter(), &CCommandRouter::RequestIdleUpdate);
        connect(this, &QTextEdit::copyAvailable, frame->GetCommandRouter(), &CCommandRouter::RequestIdleUpdate);
    }
}

CEditFrameView::~CEditFrameView() = default;

// Called once, from the constructor. The handlers capture this view, so the map must not be
// executed after the view is gone.
void CEditFrameView::BuildCommandMap()
{
    m_commands.On(ID_FORMAT_FONT_DIALOG, [this]() {
        // open() returns at once and the font arrives later through fontSelected, so the dialog
        // lives on the heap and frees itself on closing. Cancelling emits no such signal and
        // changes nothing.
        auto* dialog = new QFontDialog(currentFont(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont& font) {
            QTextCharFormat format;
            format.setFont(font);
            mergeCurrentCharFormat(format);
        });
        dialog->open();
    });
    m_commands.On(ID_EDIT_PASTE, [this]() { OnPaste(); });
    m_commands.OnUpdate(ID_EDIT_PASTE, [this](CCmdUI& ui) { ui.Enable(CanPaste()); });
    m_commands.On(ID_FORMAT_FONT_COLOR, [this]() { OnFontColor(); });
    // Accepted so its button stays enabled; changes nothing.
    m_commands.On(ID_FORMAT_HIGHLIGHT, []() {});
    m_commands.On(ID_FORMAT_FONT, [this]() { OnFont(); });
    m_commands.On(ID_FORMAT_FONT_SIZE, [this]() { OnFontSize(); });
    m_commands.On(ID_FORMAT_GROW_FONT, [this]() { OnGrowFont(); });
    m_commands.On(ID_FORMAT_SHRINK_FONT, [this]() { OnShrinkFont(); });
    m_commands.On(ID_FORMAT_CLEAR, [this]() { OnClearFormatting(); });

    // One row per on/off effect: has reads it from a format and set writes it. A further effect
    // needs just a new row, as the loop below supplies both the command and its check mark.
    struct Effect
    {
        int id;
        bool (*has)(const QTextCharFormat&);
        void (*set)(QTextCharFormat&, bool);
    };
    static const Effect effects[] = {
        {ID_FORMAT_BOLD, [](const QTextCharFormat& f) { return f.fontWeight() >= QFont::Bold; },
         [](QTextCharFormat& f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); }},
        {ID_FORMAT_ITALIC, [](const QTextCharFormat& f) { return f.fontItalic(); },
         [](QTextCharFormat& f, bool on) { f.setFontItalic(on); }},
        {ID_FORMAT_UNDERLINE, [](const QTextCharFormat& f) { return f.fontUnderline(); },
         [](QTextCharFormat& f, bool on) { f.setFontUnderline(on); }},
        {ID_FORMAT_STRIKETHROUGH, [](const QTextCharFormat& f) { return f.fontStrikeOut(); },
         [](QTextCharFormat& f, bool on) { f.setFontStrikeOut(on); }},
    };
    for (const Effect& effect : effects) {
        // On for the whole selection unless all of it has the effect already.
        auto allHave = [this, effect]() {
            const QTextCursor cursor = textCursor();
            // With no selection, the typing format decides.
            if (!cursor.hasSelection())
                return effect.has(currentCharFormat());
            for (const SelectedRun& run : SelectedRuns(document(), cursor))
                if (!effect.has(run.format))
                    return false;
            // A selection of nothing but paragraph breaks has no runs and so ends up here as well.
            return true;
        };
        // The format carries a single property, so the merge leaves each run's other properties
        // alone. Over one bold and one normal run, allHave is false and both turn bold; the next
        // press finds it true and both turn normal.
        m_commands.On(effect.id, [this, effect, allHave]() {
            QTextCharFormat format;
            effect.set(format, !allHave());
            mergeCurrentCharFormat(format);
        });
        m_commands.OnUpdate(effect.id, [allHave](CCmdUI& ui) { ui.SetCheck(allHave() ? 1 : 0); });
    }

    struct Alignment
    {
        int id;
        Qt::Alignment alignment;
    };
    for (const Alignment& align :
         {Alignment{ID_FORMAT_CENTER, Qt::AlignHCenter}, Alignment{ID_FORMAT_ALIGN_LEFT, Qt::AlignLeft},
          Alignment{ID_FORMAT_ALIGN_RIGHT, Qt::AlignRight}}) {
        m_commands.On(align.id, [this, align]() { setAlignment(align.alignment); });
        m_commands.OnUpdate(align.id, [this, align](CCmdUI& ui) {
            // The mask removes vertical flags, which would spoil the comparison. Justified text
            // matches none of the three, so no button is checked.
            ui.SetCheck((alignment() & Qt::AlignHorizontal_Mask) == align.alignment ? 1 : 0);
        });
    }
    m_commands.On(ID_FORMAT_BULLETS, [this]() {
        QTextCursor cursor = textCursor();
        // Inside a list the command removes the bullets of the whole list, not just of the
        // selected items.
        if (QTextList* list = cursor.currentList()) {
            // Counts down because removing an item shifts the indices of those after it.
            for (int i = list->count() - 1; i >= 0; --i)
                list->removeItem(i);
            // Qt adds the list's indent to a paragraph that leaves the list, so the indent is set
            // back to zero for the paragraphs under the cursor.
            QTextBlockFormat block = cursor.blockFormat();
            block.setIndent(0);
            cursor.setBlockFormat(block);
        } else {
            cursor.createList(QTextListFormat::ListDisc);
        }
    });
    m_commands.OnUpdate(ID_FORMAT_BULLETS, [this](CCmdUI& ui) { ui.SetCheck(textCursor().currentList() ? 1 : 0); });

    // The edit commands a rich-text control answers itself.
    m_commands.On(ID_EDIT_CUT, [this]() { cut(); });
    m_commands.OnUpdate(ID_EDIT_CUT, [this](CCmdUI& ui) { ui.Enable(textCursor().hasSelection() && !isReadOnly()); });
    m_commands.On(ID_EDIT_COPY, [this]() { copy(); });
    m_commands.OnUpdate(ID_EDIT_COPY, [this](CCmdUI& ui) { ui.Enable(textCursor().hasSelection()); });
    m_commands.On(ID_EDIT_UNDO, [this]() { undo(); });
    m_commands.OnUpdate(ID_EDIT_UNDO, [this](CCmdUI& ui) { ui.Enable(document()->isUndoAvailable()); });
    m_commands.On(ID_EDIT_REDO, [this]() { redo(); });
    m_commands.OnUpdate(ID_EDIT_REDO, [this](CCmdUI& ui) { ui.Enable(document()->isRedoAvailable()); });
    m_commands.On(ID_EDIT_SELECT_ALL, [this]() { selectAll(); });
    // The target comes first because the find commands are constructed on a reference to it.
    m_findTarget = std::make_unique<CTextEditFindTarget>(*this);
    m_find = std::make_unique<CEditFindCommands>(*m_findTarget, this);
    m_find->Install(m_commands, []() { return true; });

    m_commands.On(ID_FILE_PRINT, [this]() { OnFilePrint(); });
    m_commands.On(ID_FILE_PRINT_DIRECT, [this]() { OnFilePrintDirect(); });
    m_commands.On(ID_FILE_PRINT_PREVIEW, [this]() { OnFilePrintPreview(); });
}

// Finds the combo inside the first ribbon element with this id. Null covers a missing frame,
// ribbon, element or widget and an element of another kind; callers take it as nothing to do.
QComboBox* CEditFrameView::RibbonCombo(int id) const
{
    CRibbonBar* ribbon = m_frame ? m_frame->GetRibbonBar() : nullptr;
    if (!ribbon)
        return nullptr;
    const std::vector<RibbonElement*> found = ribbon->FindElements(id);
    if (found.empty() || found.front()->kind != RibbonElementKind::ComboBox || !found.front()->widget)
        return nullptr;
    return found.front()->widget->findChild<QComboBox*>();
}

// Sets the starting format from the ribbon. OnFont and OnFontSize must run before the current
// format is read, because that format also supplies the document's default font.
void CEditFrameView::OnInitialUpdate()
{
    // A twip is 1/1440 inch, so 720 is half an inch, or 12.7 mm, on each side.
    m_printMarginsTwips = QMarginsF(720, 720, 720, 720);
    OnFont();
    OnFontSize();
    QTextCharFormat format = currentCharFormat();
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setFontStrikeOut(false);
    format.clearForeground();
    setCurrentCharFormat(format);
    // Text set as a whole later (a stored body) starts in the same font.
    document()->setDefaultFont(format.font());
}

void CEditFrameView::OnFont()
{
    QComboBox* combo = RibbonCombo(ID_FORMAT_FONT);
    if (!combo || combo->currentIndex() < 0)
        return;
    QTextCharFormat format;
    // At most the first 31 characters of the name are used.
    format.setFontFamilies(QStringList{combo->currentText().left(31)});
    mergeCurrentCharFormat(format);
}

// Reads a size in points and returns it in twips, 20 to the point: " 10.5 " gives 210. On false,
// twips is left untouched. A negative number is read successfully as 0, which ApplySizeText then
// refuses as too small.
bool CEditFrameView::ParseFontSizeTwips(const QString& text, int& twips)
{
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text.at(from)))
        ++from;
    while (to > from && isBlank(text.at(to - 1)))
        --to;
    const QString number = text.mid(from, to - from);
    if (number.isEmpty())
        return false;
    // Digits, one point and a sign only: what the size box offers, read the
    // same under every locale.
    for (QChar c : number)
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-')
            && c != QLatin1Char('+') && c != QLatin1Char('e') && c != QLatin1Char('E'))
            return false;
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(number, &ok);
    if (!ok || !std::isfinite(value))
        return false;
    if (value < 0) {
        twips = 0;
        return true;
    }
    const double scaled = value * 20;
    // Converting a double beyond the int range is undefined, so large values are capped first.
    // Fractions of a twip are cut off: 10.53 points is 210.6 and becomes 210.
    twips = scaled >= 2147483647.0 ? 2147483647 : static_cast<int>(scaled);
    return true;
}

void CEditFrameView::ApplySizeText(const QString& text)
{
    int twips = 0;
    // The limits are 1 and 1638 points (32760 / 20). Text that cannot be read or lies outside them
    // leaves the format as it was.
    if (!ParseFontSizeTwips(text, twips) || twips < 20 || twips > 32760)
        return;
    QTextCharFormat format;
    // Dividing by 20.0 keeps half points: 210 gives 10.5, where integer division would give 10.
    format.setFontPointSize(twips / 20.0);
    mergeCurrentCharFormat(format);
}

void CEditFrameView::OnFontSize()
{
    QComboBox* combo = RibbonCombo(ID_FORMAT_FONT_SIZE);
    if (!combo)
        return;
    // An editable box can hold a typed size that matches no entry, so its text counts even at
    // index -1. A plain list with no choice yields empty text, which the parser refuses.
    ApplySizeText(combo->currentIndex() < 0 && !combo->isEditable() ? QString() : combo->currentText());
}

// Moves the ribbon's size box by one entry and applies the result, so the step follows the box's
// list and not a fixed number of points. From 11 in a list of 10, 11, 12, growing gives 12. At the
// end of the list it returns without applying anything.
void CEditFrameView::StepFontSize(int step)
{
    QComboBox* combo = RibbonCombo(ID_FORMAT_FONT_SIZE);
    if (!combo)
        return;
    const int index = combo->currentIndex();
    if (step > 0 && index < combo->count() - 1)
        combo->setCurrentIndex(index + 1);
    else if (step < 0 && index > 0)
        combo->setCurrentIndex(index - 1);
    else
        return;
    OnFontSize();
}

void CEditFrameView::OnGrowFont()
{
    StepFontSize(1);
}

void CEditFrameView::OnShrinkFont()
{
    StepFontSize(-1);
}

// Merging a format can add or overwrite a property but not remove one. The text is therefore
// rewritten run by run, each with its own full format less the foreground, so fonts and effects
// survive.
void CEditFrameView::ClearForeground()
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        QTextCharFormat format = currentCharFormat();
        format.clearForeground();
        setCurrentCharFormat(format);
        return;
    }
    // The edit block makes all the runs a single undo step.
    cursor.beginEditBlock();
    // The runs are collected before the first change, so editing cannot disturb the walk. Their
    // positions stay valid because a format change does not alter the text length.
    for (SelectedRun run : SelectedRuns(document(), cursor)) {
        QTextCursor part(document());
        part.setPosition(run.start);
        part.setPosition(run.end, QTextCursor::KeepAnchor);
        run.format.clearForeground();
        part.setCharFormat(run.format);
    }
    cursor.endEditBlock();
}

void CEditFrameView::OnFontColor()
{
    CRibbonBar* ribbon = m_frame ? m_frame->GetRibbonBar() : nullptr;
    if (!ribbon)
        return;
    const std::vector<RibbonElement*> found = ribbon->FindElements(ID_FORMAT_FONT_COLOR);
    if (found.empty() || found.front()->kind != RibbonElementKind::ColorButton)
        return;
    const QColor color = found.front()->color;
    // An invalid colour in the button stands for no colour of its own: the property is removed and
    // the text falls back to the default.
    if (!color.isValid()) {
        ClearForeground();
        return;
    }
    QTextCharFormat format;
    format.setForeground(color);
    mergeCurrentCharFormat(format);
}

void CEditFrameView::OnClearFormatting()
{
    // Takes the format by value, so the caller's run is untouched and a cleaned copy comes back.
    auto plain = [](QTextCharFormat format) {
        // Face and size stay as they are.
        format.setFontWeight(QFont::Normal);
        format.setFontItalic(false);
        format.setFontUnderline(false);
        format.setFontStrikeOut(false);
        format.clearForeground();
        return format;
    };
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        setCurrentCharFormat(plain(currentCharFormat()));
        return;
    }
    cursor.beginEditBlock();
    // Works run by run as in ClearForeground: a single format for the whole selection would level
    // the differing faces and sizes that must be kept.
    for (const SelectedRun& run : SelectedRuns(document(), cursor)) {
        QTextCursor part(document());
        part.setPosition(run.start);
        part.setPosition(run.end, QTextCursor::KeepAnchor);
        part.setCharFormat(plain(run.format));
    }
    cursor.endEditBlock();
}

// True means the data held a picture and the paste is finished, even when there is no frame to
// receive it; the caller must then insert nothing. Data offering both text and a picture counts as
// a picture.
bool CEditFrameView::RoutePictureToFrame(const QMimeData* source)
{
    if (!HasPicture(source))
        return false;
    // Pictures are the window's to paste. A window without its own Paste
    // handler gets nothing: the command never comes back to the body.
    if (m_frame)
        m_frame->GetCommandMap().Execute(ID_EDIT_PASTE);
    return true;
}

// Serves the Paste command. Qt's own paste key reaches insertFromMimeData without passing here,
// which is why both make the picture test.
void CEditFrameView::OnPaste()
{
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    if (RoutePictureToFrame(clip))
        return;
    paste();
}

bool CEditFrameView::CanPaste() const
{
    if (canPaste())
        return true;
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    // The clipboard can return no data object, hence the null test.
    return clip && (clip->hasText() || HasPicture(clip) || clip->hasFormat(QStringLiteral("text/rtf")));
}

// Qt's own test does not accept bare images. Without this override a paste holding just a picture
// would be refused before insertFromMimeData could pass it to the frame.
bool CEditFrameView::canInsertFromMimeData(const QMimeData* source) const
{
    return HasPicture(source) || QTextEdit::canInsertFromMimeData(source);
}

void CEditFrameView::insertFromMimeData(const QMimeData* source)
{
    if (RoutePictureToFrame(source))
        return;
    // Rich Text Format has no reader here: HTML or plain text is pasted.
    QTextEdit::insertFromMimeData(source);
}

void CEditFrameView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class runs first because it completes the selection that is tested below.
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || QApplication::activePopupWidget())
        return;
    if (textCursor().hasSelection())
        ShowMiniToolbar(event->globalPosition().toPoint());
}

void CEditFrameView::ShowMiniToolbar(const QPoint& globalPos)
{
    if (!m_frame || !m_frame->GetRibbonBar())
        return;
    // Closes the earlier bar first, so that one is shown at a time.
    if (m_miniToolbar)
        m_miniToolbar->close();
    auto* toolbar = new CMiniToolbar(m_frame, this);
    m_miniToolbar = toolbar;
    // The size must be settled before the move, which uses the height. A bar 30 high for a release
    // at (100, 200) goes to (108, 162), above and to the right of the pointer.
    toolbar->adjustSize();
    toolbar->move(globalPos + QPoint(8, -toolbar->height() - 8));
    toolbar->show();
}

void CEditFrameView::contextMenuEvent(QContextMenuEvent* event)
{
    // Dropped while a popup menu is open.
    if (QApplication::activePopupWidget())
        return;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        QTextCursor cursor = textCursor();
        // A selection of two or more characters is kept so the menu can act on it. With one
        // character or none, the caret moves to the clicked place.
        if (cursor.selectionEnd() - cursor.selectionStart() <= 1)
            setTextCursor(cursorForPosition(event->pos()));
    } else {
        // Opened from the keyboard, the menu goes below the caret. cursorRect is in viewport
        // coordinates, so the viewport does the mapping.
        at = viewport()->mapToGlobal(cursorRect().bottomLeft());
    }
    // Without a frame or a menu of the program's own, Qt's standard edit menu is shown.
    if (!ShowContextMenu(at))
        QTextEdit::contextMenuEvent(event);
}

bool CEditFrameView::ShowContextMenu(const QPoint& globalPos)
{
    if (!m_frame)
        return false;
    if (m_contextMenu)
        m_contextMenu->close();
    // Popped up without a loop of its own, so nothing can close the window
    // under it; the chosen command runs through the frame's route.
    m_contextMenu = ShowOrganizerContextMenu(IDR_POPUP_EDIT, globalPos, this);
    return m_contextMenu != nullptr;
}

void CEditFrameView::OnBeginPrinting()
{
    // PrintTo calls this at its start and OnEndPrinting at its end, so the flag is false while
    // pages are produced.
    m_bPrintingEnded = false;
}

void CEditFrameView::OnEndPrinting()
{
    m_bPrintingEnded = true;
}

// Prints synchronously, so the printer need only live until it returns. The margins must be set
// before the page size is read, because the printer's width and height are those of the area
// inside them.
bool CEditFrameView::PrintTo(QPrinter& printer)
{
    OnBeginPrinting();
    constexpr double kTwipsPerMillimetre = 1440.0 / 25.4;
    printer.setPageMargins(QMarginsF(m_printMarginsTwips.left() / kTwipsPerMillimetre,
                                     m_printMarginsTwips.top() / kTwipsPerMillimetre,
                                     m_printMarginsTwips.right() / kTwipsPerMillimetre,
                                     m_printMarginsTwips.bottom() / kTwipsPerMillimetre),
                           QPageLayout::Millimeter);
    // Laid out for the printer's page inside the margins, with no margin of
    // the document's own.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    // Text is measured with the printer's resolution instead of the screen's. The clone takes
    // these settings, so the document being edited is not laid out anew.
    copy->documentLayout()->setPaintDevice(&printer);
    copy->setDocumentMargin(0);
    // With a page size set, Qt prints the pages as laid out here; otherwise it would paginate by
    // itself and add its own margins and page numbers.
    copy->setPageSize(QSizeF(printer.width(), printer.height()));
    copy->print(&printer);
    OnEndPrinting();
    // print() returns nothing, so success is judged from the printer's state afterwards.
    return printer.printerState() != QPrinter::Error && printer.printerState() != QPrinter::Aborted;
}

void CEditFrameView::OnFilePrint()
{
    // open() returns before the user decides, so the printer cannot be a local object; the lambda
    // shares its ownership until the dialog and its connection are gone.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    auto* dialog = new QPrintDialog(printer.get(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QPrintDialog declares its own accepted signal with a printer argument; the cast and the
    // QDialog signal select the plain one.
    connect(static_cast<QDialog*>(dialog), &QDialog::accepted, this, [this, printer]() { PrintTo(*printer); });
    dialog->open();
}

void CEditFrameView::OnFilePrintDirect()
{
    QPrinter printer(QPrinter::HighResolution);
    // Uses the default printer without asking. With no usable printer, nothing is printed.
    if (printer.isValid())
        PrintTo(printer);
}

void CEditFrameView::OnFilePrintPreview()
{
    // A second request brings the open preview forward instead of creating another.
    if (m_preview) {
        m_preview->raise();
        return;
    }
    auto* preview = new QPrintPreviewDialog(this);
    preview->setObjectName(QStringLiteral("PrintPreview"));
    preview->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted whenever the preview needs its pages, for example after a change of orientation, so
    // PrintTo can run many times for one dialog.
    connect(preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) { PrintTo(*printer); });
    m_preview = preview;
    preview->open();
}

// Does nothing when no preview is open. Closing also deletes the dialog, through the attribute set
// when it was created.
void CEditFrameView::ClosePrintPreview()
{
    if (m_preview)
        m_preview->close();
}

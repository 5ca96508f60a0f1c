/*
 * Sets up what editor windows have in common: the body view, the Format Text ribbon category,
 * colour palettes, key tips, shortcuts and the item's flags. InitColorLists has to fill the colour
 * lists before AddFormatTextCategory builds the font colour palette from them, and DecoratePalette
 * then works on the finished widgets once the base class has loaded the frame. Print commands are
 * passed on to the body view, and a control with a choice of its own runs its command through the
 * router. The toggles just change a field, and their update handlers turn that field into a check
 * mark.
 */
#include "core/ui/EditFrameDialog.h"

#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFrameView.h"
#include "core/ui/RibbonBarEx.h"
#include "core/ui/RibbonImages.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

#include <map>

namespace {

// The colour has red in its lowest byte and blue in its third, as ColorFromColorRef reads it,
// which is the reverse of the usual RRGGBB notation.
struct NamedColor
{
    std::uint32_t colorRef;
    const char* name;
};

// The position of an entry is its palette column. InitColorLists takes the first part of a shade's
// name from here, so the order has to match the columns of kShadeColors.
const NamedColor kThemeColors[] = {
    {0xFFFFFF, "White, Background 1"},   {0x000000, "Black, Text 1"},    {0xE1ECEE, "Tan, Background 2"},
    {0x7D491F, "Dark Blue, Text 2"},     {0xBD814F, "Blue, Accent 1"},   {0x4D50C0, "Red, Accent 2"},
    {0x59BB9B, "Olive Green, Accent 3"}, {0xA26480, "Purple, Accent 4"}, {0xC6AC4B, "Aqua, Accent 5"},
    {0x4696F5, "Orange, Accent 6"},
};

// Five rows of ten; column c is a shade of theme colour c.
const std::uint32_t kShadeColors[5][10] = {
    {0xF2F2F2, 0x7F7F7F, 0xCAD4D6, 0xE5DAD2, 0xF0E4D9, 0xDADBF4, 0xDDF1EA, 0xEBDFE5, 0xF2EDD8, 0xDAEAFF},
    {0xD7D7D7, 0x595959, 0xA7B0B1, 0xC9B4A1, 0xE2CAB3, 0xB6B8E9, 0xBCE2D5, 0xD7BFCB, 0xE7DCB0, 0xB5D4FF},
    {0xBEBEBE, 0x414141, 0x707576, 0xAF8F73, 0xD5B18F, 0x9395DE, 0x9BD5C0, 0xC5A0B1, 0xDACB89, 0x91BFFF},
    {0xA3A3A3, 0x2A2A2A, 0x3B3D3D, 0x5C3914, 0x8B6036, 0x3C3F95, 0x478B72, 0x774C61, 0x928029, 0x3B70BE},
    {0x7E7E7E, 0x141414, 0x1C1D1D, 0x402811, 0x5E4226, 0x2B2C64, 0x315D4D, 0x513543, 0x63561F, 0x2A4D7E},
};

// The word and percentage of a shade, by column group and row.
const char* const kShadeColumn0[5] = {"Darker 5%", "Darker 15%", "Darker 25%", "Darker 35%", "Darker 50%"};
// Column 1 belongs to black, so its shades get lighter throughout.
const char* const kShadeColumn1[5] = {"Lighter 50%", "Lighter 35%", "Lighter 25%", "Lighter 15%", "Lighter 5%"};
// Column 2 belongs to the tan background colour and gets darker throughout.
const char* const kShadeColumn2[5] = {"Darker 10%", "Darker 25%", "Darker 35%", "Darker 50%", "Darker 90%"};
// Shared by columns 3 to 9: three lighter shades first, then two darker ones.
const char* const kShadeOthers[5] = {"Lighter 80%", "Lighter 60%", "Lighter 40%", "Darker 25%", "Darker 50%"};

// Fills the highlight palette and the last ten places of the font colour palette. DecoratePalette
// counts on there being ten.
const NamedColor kStandardColors[] = {
    {0x120FC8, "Dark Red"},    {0x1814FF, "Red"},    {0x28BFFF, "Orange"},     {0x31FFFF, "Yellow"},
    {0x57CF8A, "Light Green"}, {0x54AF00, "Green"},  {0xEEAE00, "Light Blue"}, {0xBD6F00, "Blue"},
    {0x5F2400, "Black"},       {0x9D3272, "Purple"},
};

// DecoratePalette selects the entry at index 4, which is "12"; a size put in before it would
// change the starting size.
const char* const kFontSizes[] = {"8",  "9",  "10", "11", "12", "14", "16", "18",
                                  "20", "22", "24", "26", "28", "36", "48", "72"};

// Created at the first call and shared by all editor windows, since the names belong to colours
// and not to a window.
std::map<std::uint32_t, CString>& ColorNameTable()
{
    static std::map<std::uint32_t, CString> table;
    return table;
}

// Here rgb is in RRGGBB order, unlike the colour tables above: 0x5D6D7E has red 0x5D.
QIcon Picture(const char* themeName, const QString& glyph, unsigned rgb)
{
    return ThemeIcon(themeName, glyph, QColor(QRgb(rgb)));
}

std::unique_ptr<RibbonElement> SmallButton(int id, const QString& tip, const QIcon& icon)
{
    // Tool bar buttons: the picture alone, the name in the tip. Pictures are
    // drawn tiles where the icon theme's would be dark on a dark look.
    return MakeRibbonButton(id, QString(), icon, {}, tip);
}

// Returns the first combo box found inside an element with this id. An element may have no widget,
// and the result is null when none holds a combo box.
QComboBox* RibbonCombo(CRibbonBar* ribbon, int id)
{
    for (RibbonElement* element : ribbon->FindElements(id))
        if (element->widget)
            if (auto* combo = element->widget->findChild<QComboBox*>())
                return combo;
    return nullptr;
}

} // namespace

CEditFrameDialog::CEditFrameDialog() : CEditFrameDialog(0, false, false, nullptr) {}

// Maps the commands before a body view exists; the handlers look at m_pBodyView when they run, not
// here.
CEditFrameDialog::CEditFrameDialog(int resourceId, bool composeMode, bool isNewItem, QWidget* parent)
    : CFrameDialog(resourceId, parent), m_composeMode(composeMode ? 1 : 0), m_isNewItem(isNewItem ? 1 : 0)
{
    setObjectName(QStringLiteral("EditFrameDialog"));
    BuildCommandMap();
}

CEditFrameDialog::~CEditFrameDialog() = default;

// Connects the commands this class handles itself. The loop copies id into its handler, so the
// three print commands stay distinct.
void CEditFrameDialog::BuildCommandMap()
{
    for (int id : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW})
        m_commands.On(id, [this, id]() { PostToBodyView(id); });
    m_commands.On(ID_FILE_CLOSE, [this]() { OnCancel(); });
    m_commands.OnRange(ID_CATEGORY_FIRST, ID_CATEGORY_LAST, [this](int id) { OnCategoryCommand(id); });
    // Marks the entry whose place in the range equals m_categoryIndex. The six ids give 0 to 5, so
    // an index of -1 marks none.
    m_commands.OnUpdateRange(ID_CATEGORY_FIRST, ID_CATEGORY_LAST,
                             [this](CCmdUI& ui) { ui.SetRadio(ui.m_nID - ID_CATEGORY_FIRST == m_categoryIndex); });
}

// Queues the command for the body view, so it runs from the event loop after the present handler
// has returned. Without a body view nothing is queued.
void CEditFrameDialog::PostToBodyView(int id)
{
    QPointer<CEditFrameView> view = m_pBodyView;
    if (!view)
        return;
    QMetaObject::invokeMethod(
        view,
        [view, id]() {
            // The view may be destroyed between the posting and the call, so the guarded pointer
            // is tested again.
            if (view)
                view->GetCommandMap().Execute(id);
        },
        Qt::QueuedConnection);
}

bool CEditFrameDialog::OnCreateClient()
{
    m_pBodyView = new CEditFrameView(this, this);
    m_pBodyView->setObjectName(QStringLiteral("EditFrameView"));
    m_pBodyView->setProperty("paneId", ID_BODY_PANE);
    // The window takes ownership of the view here and deletes it with itself.
    setCentralWidget(m_pBodyView);
    return m_pBodyView != nullptr;
}

const ICommandTarget* CEditFrameDialog::GetActiveViewTarget() const
{
    return m_pBodyView;
}

// The base class builds the frame first; after a failure there, neither the palette nor the view
// is touched. The view gets its initial update before it takes the focus.
bool CEditFrameDialog::LoadFrame(int resourceId, QWidget* owner)
{
    if (!CFrameDialog::LoadFrame(resourceId, owner))
        return false;
    DecoratePalette();
    if (m_pBodyView) {
        m_pBodyView->OnInitialUpdate();
        m_pBodyView->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// The lists have to be ready before the base class goes on, because the font colour button copies
// them when it is built.
bool CEditFrameDialog::CreateRibbonBar()
{
    InitColorLists();
    return CFrameDialog::CreateRibbonBar();
}

// Takes the colour apart from the lowest byte up: 0x7D491F gives red 0x1F, green 0x49 and blue
// 0x7D, the dark blue of the theme row.
QColor CEditFrameDialog::ColorFromColorRef(std::uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

// Looks up without adding an entry; an unknown colour gives an empty name.
CString CEditFrameDialog::GetColorName(std::uint32_t colorRef)
{
    const auto& table = ColorNameTable();
    auto it = table.find(colorRef);
    return it == table.end() ? CString() : it->second;
}

// A second name for the same colour replaces the first, in all editor windows.
void CEditFrameDialog::SetColorName(std::uint32_t colorRef, const CString& name)
{
    ColorNameTable()[colorRef] = name;
}

// Fills the three lists in palette order and names each colour for its tip. The lists are cleared
// first, so a repeated call does not double them.
void CEditFrameDialog::InitColorLists()
{
    m_themeColors.clear();
    m_shadeColors.clear();
    m_standardColors.clear();
    for (const NamedColor& color : kThemeColors) {
        m_themeColors.push_back(color.colorRef);
        SetColorName(color.colorRef, CString(color.name));
    }
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 10; ++column) {
            // The first three columns have wordings of their own and the rest share one. Row 1,
            // column 3 becomes "Dark Blue, Text 2, Lighter 60%".
            const char* shade = column == 0   ? kShadeColumn0[row]
                                : column == 1 ? kShadeColumn1[row]
                                : column == 2 ? kShadeColumn2[row]
                                              : kShadeOthers[row];
            const std::uint32_t colorRef = kShadeColors[row][column];
            // Stored row by row, so the shade at row 1, column 3 has index 13 and falls under its
            // theme colour in a palette ten columns wide.
            m_shadeColors.push_back(colorRef);
            SetColorName(colorRef, CString(QStringLiteral("%1, %2").arg(QLatin1String(kThemeColors[column].name),
                                                                        QLatin1String(shade))));
        }
    }
    for (const NamedColor& color : kStandardColors) {
        m_standardColors.push_back(color.colorRef);
        SetColorName(color.colorRef, CString(color.name));
    }
}

// The base class adds its categories first, so Format Text stands after them.
void CEditFrameDialog::AddRibbonCategories()
{
    CFrameDialog::AddRibbonCategories();
    AddFormatTextCategory();
}

// Builds the clipboard, font and editing panels. Elements are made with their command ids, by
// which DecoratePalette, the key tips and the router find them later.
void CEditFrameDialog::AddFormatTextCategory()
{
    CRibbonBar& ribbon = *m_wndRibbonBar;
    // An index past the end of the loaded images gives an empty icon, so the panel is still built.
    auto panelImage = [this](int index) { return index < m_PanelImages.size() ? m_PanelImages[index] : QIcon(); };
    RibbonCategory* category = ribbon.AddCategory(QStringLiteral("Format Text"), QStringLiteral("o"));

    RibbonPanel* clipboard = category->AddPanel(QStringLiteral("Clipboard"), panelImage(0));
    const QIcon paste = Picture("edit-paste", QStringLiteral("\u2398"), 0x5D6D7E);
    clipboard->Add(MakeRibbonButton(ID_EDIT_PASTE, QStringLiteral("Paste"), paste, paste))->description =
        QStringLiteral("Paste what the clipboard holds at the cursor.");
    clipboard
        ->Add(MakeRibbonButton(ID_EDIT_CUT, QStringLiteral("Cut"),
                               Picture("edit-cut", QStringLiteral("\u2702"), 0x5D6D7E)))
        ->description = QString::fromLatin1(kCutTextDescription);
    clipboard
        ->Add(MakeRibbonButton(ID_EDIT_COPY, QStringLiteral("Copy"),
                               Picture("edit-copy", QStringLiteral("\u2750"), 0x5D6D7E)))
        ->description = QString::fromLatin1(kCopyTextDescription);

    RibbonPanel* font = category->AddPanel(QStringLiteral("Font"), panelImage(1));
    QStringList families = QFontDatabase::families();
    // Arial is added where the system lacks it, because DecoratePalette selects it by name and a
    // list without it would keep another font. The list is sorted again just in that case.
    if (!families.contains(QStringLiteral("Arial"))) {
        families.append(QStringLiteral("Arial"));
        families.sort(Qt::CaseInsensitive);
    }
    font->Add(MakeRibbonComboBox(ID_FORMAT_FONT, QString(), 150, families))->tooltip = QStringLiteral("Font");
    QStringList sizes;
    for (const char* size : kFontSizes)
        sizes << QLatin1String(size);
    font->Add(MakeRibbonComboBox(ID_FORMAT_FONT_SIZE, QString(), 56, sizes))->tooltip = QStringLiteral("Font Size");
    // The boxes stand in a column of their own, the tool bar's buttons beside.
    font->AddSeparator();
    font->Add(SmallButton(ID_FORMAT_GROW_FONT, QStringLiteral("Grow Font"),
                          DrawnIcon(QStringLiteral("A+"), QColor(0x2B, 0x57, 0x9A))));
    font->Add(SmallButton(ID_FORMAT_SHRINK_FONT, QStringLiteral("Shrink Font"),
                          DrawnIcon(QStringLiteral("A-"), QColor(0x2B, 0x57, 0x9A))));
    font->AddSeparator();
    font->Add(SmallButton(ID_FORMAT_CLEAR, QStringLiteral("Clear Formatting"),
                          Picture("edit-clear-all", QStringLiteral("\u232B"), 0x7F8C8D)));
    font->AddSeparator();
    font->Add(
        SmallButton(ID_FORMAT_BOLD, QStringLiteral("Bold"), DrawnIcon(QStringLiteral("B"), QColor(0x3C, 0x3C, 0x3C))));
    font->Add(SmallButton(ID_FORMAT_ITALIC, QStringLiteral("Italic"),
                          DrawnIcon(QStringLiteral("I"), QColor(0x3C, 0x3C, 0x3C))));
    font->Add(SmallButton(ID_FORMAT_UNDERLINE, QStringLiteral("Underline"),
                          DrawnIcon(QStringLiteral("U"), QColor(0x3C, 0x3C, 0x3C))));
    font->Add(SmallButton(ID_FORMAT_STRIKETHROUGH, QStringLiteral("Strikethrough"),
                          DrawnIcon(QStringLiteral("S"), QColor(0x3C, 0x3C, 0x3C))));
    font->AddSeparator();
    RibbonElement* highlight = font->Add(MakeRibbonColorButton(
        ID_FORMAT_HIGHLIGHT, QString(), Picture("format-text-highlight", QStringLiteral("ab"), 0xD4A017), {}));
    highlight->tooltip = QStringLiteral("Text Highlight Color");
    // Ten colours in five columns make two rows.
    highlight->columns = 5;
    for (const NamedColor& color : kStandardColors)
        highlight->colors << ColorFromColorRef(color.colorRef);
    highlight->color = QColor(Qt::white);
    RibbonElement* fontColor = font->Add(MakeRibbonColorButton(
        ID_FORMAT_FONT_COLOR, QString(), Picture("format-text-color", QStringLiteral("A"), 0xC0392B), {}));
    fontColor->tooltip = QStringLiteral("Font Color");
    fontColor->automaticLabel = QStringLiteral("&Automatic");
    fontColor->automaticColor = QColor(Qt::black);
    fontColor->paletteName = QStringLiteral("Theme Colors");
    fontColor->columns = 10;
    // The order is fixed: 10 theme colours, 50 shades, 10 standard colours. In ten columns these
    // 70 make seven rows, and DecoratePalette relies on the standard colours coming last.
    for (std::uint32_t colorRef : m_themeColors)
        fontColor->colors << ColorFromColorRef(colorRef);
    for (std::uint32_t colorRef : m_shadeColors)
        fontColor->colors << ColorFromColorRef(colorRef);
    for (std::uint32_t colorRef : m_standardColors)
        fontColor->colors << ColorFromColorRef(colorRef);

    RibbonPanel* editing = category->AddPanel(QStringLiteral("Editing"), panelImage(2));
    editing
        ->Add(MakeRibbonButton(ID_EDIT_UNDO, QStringLiteral("Undo"),
                               Picture("edit-undo", QStringLiteral("\u21B6"), 0x5D6D7E)))
        ->description = QStringLiteral("Take back the last change to the text.");
    editing
        ->Add(MakeRibbonButton(ID_EDIT_REDO, QStringLiteral("Redo"),
                               Picture("edit-redo", QStringLiteral("\u21B7"), 0x5D6D7E)))
        ->description = QStringLiteral("Make again the change that Undo took back.");
    editing
        ->Add(MakeRibbonButton(ID_EDIT_REPEAT, QStringLiteral("Repeat"),
                               Picture("view-refresh", QStringLiteral("\u21BB"), 0x5D6D7E)))
        ->description = QStringLiteral("Find the text of the last search again. Available after a search.");
    editing->AddSeparator();
    editing->Add(MakeRibbonButton(ID_EDIT_FIND, QStringLiteral("Find"),
                                  Picture("edit-find", QStringLiteral("\u2315"), 0x2E86C1)));
    editing->Add(MakeRibbonButton(ID_EDIT_REPLACE, QStringLiteral("Replace"),
                                  Picture("edit-find-replace", QStringLiteral("\u21C4"), 0x2E86C1)));
    editing->Add(MakeRibbonButton(ID_EDIT_SELECT_ALL, QStringLiteral("Select All"),
                                  Picture("edit-select-all", QStringLiteral("\u25A3"), 0x2E86C1)));
}

// Finishes the font boxes and the font colour menu, which needs the widgets that the ribbon has
// made by then. A missing ribbon, box or menu is passed over.
void CEditFrameDialog::DecoratePalette()
{
    CRibbonBar* ribbon = m_wndRibbonBar;
    if (!ribbon)
        return;
    if (QComboBox* fonts = RibbonCombo(ribbon, ID_FORMAT_FONT)) {
        // Each name in its own typeface.
        for (int i = 0; i < fonts->count(); ++i)
            fonts->setItemData(i, QFont(fonts->itemText(i)), Qt::FontRole);
        fonts->setCurrentText(QStringLiteral("Arial"));
    }
    if (QComboBox* sizes = RibbonCombo(ribbon, ID_FORMAT_FONT_SIZE)) {
        // Editable, so a size that is not in the list can be typed; NoInsert keeps typed sizes out
        // of the list.
        sizes->setEditable(true);
        sizes->setInsertPolicy(QComboBox::NoInsert);
        sizes->setCurrentIndex(4);
        // Return in the edit field runs the size command, so typing a size takes effect without a
        // choice from the list.
        connect(sizes->lineEdit(), &QLineEdit::returnPressed, this,
                [this]() { m_router->Execute(ID_FORMAT_FONT_SIZE); });
    }
    for (RibbonElement* element : ribbon->FindElements(ID_FORMAT_FONT_COLOR)) {
        auto* button = qobject_cast<QToolButton*>(element->widget.data());
        QMenu* menu = button ? button->menu() : nullptr;
        // Starts with the menu's first direct child; the loop below then prefers a widget that has
        // a grid layout, at whatever depth it lies.
        QWidget* grid = menu ? menu->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        for (QWidget* child : menu ? menu->findChildren<QWidget*>() : QList<QWidget*>())
            if (qobject_cast<QGridLayout*>(child->layout()))
                grid = child;
        auto* layout = grid ? qobject_cast<QGridLayout*>(grid->layout()) : nullptr;
        if (!layout)
            continue;
        // Names as tips; the last row under its own heading, and a way to
        // any other colour below.
        const int total = static_cast<int>(element->colors.size());
        int lastRow = 0;
        for (int i = 0; i < total; ++i) {
            // Swatches are found by object name, whose last number is the colour's index in
            // element->colors.
            auto* swatch =
                grid->findChild<QToolButton*>(QStringLiteral("ribbon_%1_color_%2").arg(ID_FORMAT_FONT_COLOR).arg(i));
            if (!swatch)
                continue;
            const QColor color = element->colors[i];
            // The reverse of ColorFromColorRef: puts red back in the lowest byte, so the value
            // matches the keys of the name table.
            const std::uint32_t colorRef = static_cast<std::uint32_t>(color.red())
                                           | (static_cast<std::uint32_t>(color.green()) << 8)
                                           | (static_cast<std::uint32_t>(color.blue()) << 16);
            swatch->setToolTip(GetColorName(colorRef).q());
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            layout->getItemPosition(layout->indexOf(swatch), &row, &column, &rowSpan, &columnSpan);
            // The last ten swatches, the standard colours, move down one row to leave a free row
            // for the heading. With 70 colours these are indexes 60 to 69; if they stood in row 6,
            // they go to row 7.
            if (i >= total - 10) {
                layout->removeWidget(swatch);
                layout->addWidget(swatch, row + 1, column);
                row += 1;
            }
            lastRow = std::max(lastRow, row);
        }
        auto* heading = new QLabel(QStringLiteral("<b>Standard Colors</b>"), grid);
        // lastRow is now the row of the moved swatches, so the row above it is the one set free:
        // row 6 when lastRow is 7. The More button then goes to row 8.
        layout->addWidget(heading, lastRow - 1, 0, 1, element->columns);
        auto* more = new QToolButton(grid);
        more->setObjectName(QStringLiteral("ribbon_%1_more").arg(ID_FORMAT_FONT_COLOR));
        more->setText(QStringLiteral("&More Colors..."));
        more->setToolTip(QStringLiteral("More Colors"));
        more->setAutoRaise(true);
        layout->addWidget(more, lastRow + 1, 0, 1, element->columns);
        connect(more, &QToolButton::clicked, this, [this, menu]() {
            // The menu is closed first, so it does not stay open behind the colour dialog.
            menu->close();
            // Not run in a loop of its own: the window may close meanwhile.
            auto* dialog = new QColorDialog(m_wndRibbonBar->ElementColor(ID_FORMAT_FONT_COLOR), this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& color) {
                // The button gets the colour before the command runs, so a handler that reads the
                // button's colour finds the new one.
                m_wndRibbonBar->SetElementColor(ID_FORMAT_FONT_COLOR, color);
                m_router->Execute(ID_FORMAT_FONT_COLOR);
            });
            // open() returns at once and the answer comes through colorSelected; a cancelled
            // dialog changes nothing and deletes itself.
            dialog->open();
        });
    }
}

void CEditFrameDialog::AddQuickAccessCommands()
{
    m_wndRibbonBar->AddQuickAccessCommand(ID_EDIT_UNDO, QStringLiteral("Undo"),
                                          Picture("edit-undo", QStringLiteral("\u21B6"), 0x5D6D7E));
    m_wndRibbonBar->AddQuickAccessCommand(ID_EDIT_REPEAT, QStringLiteral("Repeat"),
                                          Picture("view-refresh", QStringLiteral("\u21BB"), 0x5D6D7E));
}

// Pairs command ids, written as plain numbers, with their key tips; 57634 is ID_EDIT_COPY, for
// example. A tip need not be unique in the table: "g" stands for both 32810 and 32878. The table
// is built at the first call, and the reference stays valid afterwards.
const std::vector<std::pair<int, const char*>>& CEditFrameDialog::KeyTipTable()
{
    static const std::vector<std::pair<int, const char*>> table = {
        {57664, "a"},  {32997, "s"},  {57607, "p&w"}, {57637, "v"},  {57634, "c"},  {57635, "x"},  {57636, "fd"},
        {57641, "r"},  {57642, "sa"}, {32810, "g"},   {32805, "ao"}, {32812, "ai"}, {32826, "b"},  {32816, "nb"},
        {32821, "pb"}, {32803, "lb"}, {32806, "oe"},  {32802, "oa"}, {32813, "ln"}, {32980, "ws"}, {57643, "u"},
        {57644, "d"},  {57640, "p"},  {32860, "ff"},  {32868, "fs"}, {32861, "fg"}, {32859, "fk"}, {32857, "e"},
        {32854, "1"},  {32862, "2"},  {32873, "3"},   {32869, "4"},  {32870, "5"},  {32871, "6"},  {32856, "7"},
        {32872, "i"},  {32858, "fc"}, {32863, "fq"},  {32878, "g"},  {32877, "c"},  {32875, "ar"}, {33200, "b"},
        {33201, "l"},  {33202, "s"},  {33203, "a"},   {33204, "w"},  {33205, "1b"}, {33206, "1s"}, {33207, "1l"},
        {33208, "3w"}, {33209, "3l"}, {33210, "3d"},  {33211, "6c"}, {33212, "6d"}, {33213, "6w"}, {33214, "6b"},
    };
    return table;
}

// The tips of the base class are set first and those of the table after them.
void CEditFrameDialog::AddKeyTips()
{
    CFrameDialog::AddKeyTips();
    for (const auto& [id, tip] : KeyTipTable())
        m_wndRibbonBar->SetElementKeyTip(id, QString::fromLatin1(tip));
}

// Lists the shortcuts of the editor windows and does not add those of the base class. A command
// may appear twice, as Copy does with Ctrl+C and Ctrl+Insert.
std::vector<CFrameDialog::Accelerator> CEditFrameDialog::GetAccelerators() const
{
    return {
        {ID_EDIT_SELECT_ALL, QKeySequence(Qt::CTRL | Qt::Key_A)},
        {ID_FORMAT_BOLD, QKeySequence(Qt::CTRL | Qt::Key_B)},
        {ID_EDIT_COPY, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {ID_EDIT_COPY, QKeySequence(Qt::CTRL | Qt::Key_Insert)},
        {ID_FORMAT_CENTER, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {ID_EDIT_FIND, QKeySequence(Qt::CTRL | Qt::Key_F)},
        {ID_EDIT_GOTO_LINE, QKeySequence(Qt::CTRL | Qt::Key_G)},
        {ID_EDIT_REPLACE, QKeySequence(Qt::CTRL | Qt::Key_H)},
        {ID_FORMAT_ITALIC, QKeySequence(Qt::CTRL | Qt::Key_I)},
        {ID_FORMAT_ALIGN_LEFT, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {ID_FORMAT_ALIGN_RIGHT, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {ID_FORMAT_UNDERLINE, QKeySequence(Qt::CTRL | Qt::Key_U)},
        {ID_EDIT_PASTE, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {ID_EDIT_PASTE, QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
        {ID_EDIT_CUT, QKeySequence(Qt::CTRL | Qt::Key_X)},
        {ID_EDIT_CUT, QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
        {ID_EDIT_UNDO, QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {ID_EDIT_UNDO, QKeySequence(Qt::ALT | Qt::Key_Backspace)},
        {ID_EDIT_FIND_NEXT, QKeySequence(Qt::Key_F3)},
        {ID_EDIT_FIND_PREVIOUS, QKeySequence(Qt::SHIFT | Qt::Key_F3)},
    };
}

// Without a body view the answer is false.
bool CEditFrameDialog::IsPrintPreviewActive() const
{
    return m_pBodyView && m_pBodyView->IsPrintPreviewActive();
}

void CEditFrameDialog::ClosePrintPreview()
{
    if (m_pBodyView)
        m_pBodyView->ClosePrintPreview();
}

void CEditFrameDialog::SetBodyText(const CString& text)
{
    if (m_pBodyView)
        m_pBodyView->setPlainText(text.q());
}

void CEditFrameDialog::GetBodyText(CString& text) const
{
    // The caller's string is overwritten in either case, so no old text remains in it when there
    // is no body view.
    text = m_pBodyView ? CString(m_pBodyView->toPlainText()) : CString();
}

void CEditFrameDialog::OnDeleteItem()
{
    // Set before OnCancel, which would otherwise see an ordinary cancel.
    m_deleteRequested = 1;
    // The derived window's Cancel deletes the item when it sees the flag.
    OnCancel();
}

void CEditFrameDialog::OnUpdateDeleteItem(CCmdUI& cmdUI) const
{
    // An item that is still new cannot be deleted, so the command is greyed.
    cmdUI.Enable(m_isNewItem == 0);
}

// One field holds the importance: 1 is high, 2 is low, 0 is neither. High and low therefore
// exclude each other: from 2 this goes straight to 1, and a second call goes back to 0.
void CEditFrameDialog::OnToggleHighImportance()
{
    m_importance = m_importance == 1 ? 0 : 1;
}

void CEditFrameDialog::OnUpdateHighImportance(CCmdUI& cmdUI) const
{
    cmdUI.SetCheck(m_importance == 1 ? 1 : 0);
}

// The counterpart for low: 0 or 1 becomes 2, and 2 becomes 0.
void CEditFrameDialog::OnToggleLowImportance()
{
    m_importance = m_importance == 2 ? 0 : 2;
}

void CEditFrameDialog::OnUpdateLowImportance(CCmdUI& cmdUI) const
{
    cmdUI.SetCheck(m_importance == 2 ? 1 : 0);
}

void CEditFrameDialog::OnTogglePrivate()
{
    m_isPrivate = m_isPrivate ? 0 : 1;
}

void CEditFrameDialog::OnUpdatePrivate(CCmdUI& cmdUI) const
{
    // The field is an int, so it is reduced to the 0 or 1 of a check mark.
    cmdUI.SetCheck(m_isPrivate ? 1 : 0);
}

void CEditFrameDialog::OnSaveAndClose()
{
    OnOK();
}

void CEditFrameDialog::OnCategoryCommand(int id)
{
    const int index = id - ID_CATEGORY_FIRST;
    // Choosing the current category again clears it. Id 32796 gives index 2; a second choice sets
    // -1, and the update handler then marks no entry.
    m_categoryIndex = index == m_categoryIndex ? -1 : index;
}

/*
 * These tests check the editor window through a test frame: its colour palettes, category,
 * importance and private commands, deletion, the Format Text tab and the body text. Most of them
 * load a frame without running it, send command ids through its router, and compare the frame's
 * members with the state the router reports for the same commands. The deletion test instead runs
 * the window modally and ends it from a timer, because DoModal does not return before that.
 */
#include "core/ui/EditFrameDialog.h"

#include "EditorTestFrames.h"
#include "core/ui/EditFrameView.h"
#include "support/TestEnvironment.h"

#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

namespace {

// Gives back a loaded window that has not been run; by default it edits a stored item. The check
// is an EXPECT because an ASSERT can't be used in a function that returns a value.
std::unique_ptr<CTestEditFrame> MakeEditor(bool isNewItem = false)
{
    auto frame = std::make_unique<CTestEditFrame>(isNewItem);
    EXPECT_TRUE(frame->LoadFrame(131, nullptr));
    return frame;
}

} // namespace

TEST(EditFrameDialogTest, PaletteHoldsTheNamedThemeShadeAndStandardColours)
{
    auto frame = MakeEditor();
    // The sizes are asserted first because the table below indexes straight into these vectors.
    ASSERT_EQ(frame->m_themeColors.size(), 10u);
    // Five rows of ten, one column for each theme colour, so the index is row * 10 + column: 42 is
    // row 4 of column 2, tan, and 30 is row 3 of column 0, white.
    ASSERT_EQ(frame->m_shadeColors.size(), 50u);
    ASSERT_EQ(frame->m_standardColors.size(), 10u);
    struct Row
    {
        const char* name;
        // Red is in the lowest byte: 0x4D50C0 is red 0xC0 = 192, green 0x50 = 80 and blue 0x4D =
        // 77. The QColor in each row is written in the usual red, green, blue order.
        std::uint32_t colorRef;
        std::uint32_t listed;
        QColor color;
        const char* colorName;
    };
    const Row rows[] = {
        {"theme 5", 0x4D50C0, frame->m_themeColors[5], QColor(192, 80, 77), "Red, Accent 2"},
        {"theme 0", 0xFFFFFF, frame->m_themeColors[0], QColor(255, 255, 255), "White, Background 1"},
        {"shade row 0 of red", 0xDADBF4, frame->m_shadeColors[5], QColor(0xF4, 0xDB, 0xDA),
         "Red, Accent 2, Lighter 80%"},
        {"shade row 4 of tan", 0x1C1D1D, frame->m_shadeColors[42], QColor(0x1D, 0x1D, 0x1C),
         "Tan, Background 2, Darker 90%"},
        {"shade row 0 of black", 0x7F7F7F, frame->m_shadeColors[1], QColor(0x7F, 0x7F, 0x7F),
         "Black, Text 1, Lighter 50%"},
        {"shade row 3 of white", 0xA3A3A3, frame->m_shadeColors[30], QColor(0xA3, 0xA3, 0xA3),
         "White, Background 1, Darker 35%"},
        {"standard dark red", 0x120FC8, frame->m_standardColors[0], QColor(200, 15, 18), "Dark Red"},
        {"standard purple", 0x9D3272, frame->m_standardColors[9], QColor(0x72, 0x32, 0x9D), "Purple"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.listed, row.colorRef);
        EXPECT_EQ(CEditFrameDialog::ColorFromColorRef(row.colorRef), row.color);
        EXPECT_EQ(CEditFrameDialog::GetColorName(row.colorRef).q(), QString::fromLatin1(row.colorName));
    }
    // The font colour palette shows the names as tips.
    auto* swatch =
        frame->GetRibbonBar()->findChild<QToolButton*>(QStringLiteral("ribbon_%1_color_5").arg(ID_FORMAT_FONT_COLOR));
    // The object name is made of the command id and the palette index, and index 5 is the same red
    // as "theme 5" above.
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->toolTip(), QStringLiteral("Red, Accent 2"));
    EXPECT_NE(
        frame->GetRibbonBar()->findChild<QToolButton*>(QStringLiteral("ribbon_%1_more").arg(ID_FORMAT_FONT_COLOR)),
        nullptr);
}

TEST(EditFrameDialogTest, CategoryIsARadioThatClearsWhenChosenAgain)
{
    auto frame = MakeEditor();
    CCommandRouter* router = frame->GetCommandRouter();
    struct Step
    {
        int id;
        int expected;
    };
    // The steps build on each other in one window: choose 2, choose 2 again to clear it to -1,
    // choose 4, then go straight from 4 to 0 without clearing first.
    const Step steps[] = {
        {ID_CATEGORY_FIRST + 2, 2}, {ID_CATEGORY_FIRST + 2, -1}, {ID_CATEGORY_FIRST + 4, 4}, {ID_CATEGORY_FIRST, 0}};
    for (const Step& step : steps) {
        router->Execute(step.id);
        EXPECT_EQ(frame->m_categoryIndex, step.expected);
        // The ribbon's update pass run at once marks the item.
        frame->GetRibbonBar()->UpdateCommandUI(frame.get(), true);
        // Tells whether the item just chosen ends up checked; after the second step it must not
        // be, since that step cleared it.
        EXPECT_EQ(router->FindAction(step.id)->isChecked(), step.expected >= 0);
        // Goes through the whole id range, so an old mark that was left standing is found as well.
        // When -1 is expected, no id may be marked.
        for (int id = ID_CATEGORY_FIRST; id <= ID_CATEGORY_LAST; ++id)
            EXPECT_EQ(router->QueryState(id).Radio().value_or(false), id - ID_CATEGORY_FIRST == step.expected) << id;
    }
}

TEST(EditFrameDialogTest, ImportanceAndPrivateToggle)
{
    struct Row
    {
        const char* name;
        std::vector<int> commands;
        // 0 is normal, 1 high and 2 low. The two commands share this one value, so choosing low
        // after high replaces it: 0, 1, 2.
        int importance;
        int isPrivate;
    };
    const Row rows[] = {
        {"high", {32789}, 1, 0},
        {"high then low gives low", {32789, 32790}, 2, 0},
        {"low twice gives normal", {32790, 32790}, 0, 0},
        {"high twice gives normal", {32789, 32789}, 0, 0},
        {"private on and off", {32791, 32791}, 0, 0},
        {"private with low", {32791, 32790}, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new window for each row, so that every sequence starts from normal and not private.
        auto frame = MakeEditor();
        for (int id : row.commands)
            frame->GetCommandRouter()->Execute(id);
        EXPECT_EQ(frame->m_importance, row.importance);
        EXPECT_EQ(frame->m_isPrivate, row.isPrivate);
        // The -1 stands for a command that reports no check state at all. It equals neither 0 nor
        // 1, so a missing state fails instead of passing for unchecked.
        EXPECT_EQ(frame->GetCommandRouter()->QueryState(32789).Check().value_or(-1), row.importance == 1 ? 1 : 0);
        EXPECT_EQ(frame->GetCommandRouter()->QueryState(32790).Check().value_or(-1), row.importance == 2 ? 1 : 0);
        EXPECT_EQ(frame->GetCommandRouter()->QueryState(32791).Check().value_or(-1), row.isPrivate);
    }
}

TEST(EditFrameDialogTest, DeleteIsForStoredItemsAndEndsTheWindowWithCancel)
{
    // A new item has nothing stored to delete, so the command is disabled for it.
    auto fresh = MakeEditor(true);
    EXPECT_FALSE(fresh->GetCommandRouter()->QueryState(32788).IsEnabled());

    CTestEditFrame stored(false);
    // Queued before DoModal, which blocks; the lambda runs once the window's event loop is
    // turning.
    QTimer::singleShot(0, &stored, [&]() {
        // The command ends the modal loop, so it waits until that loop is really running.
        ASSERT_TRUE(WaitFor([&]() { return stored.IsModalLoopRunning(); }));
        EXPECT_TRUE(stored.GetCommandRouter()->QueryState(32788).IsEnabled());
        stored.GetCommandRouter()->Execute(32788);
    });
    // 2 is the cancel result and 1 the OK result. Deleting closes the window as a cancel, and only
    // m_deleteRequested tells the caller that a deletion was meant.
    EXPECT_EQ(stored.DoModal(), 2);
    EXPECT_EQ(stored.m_deleteRequested, 1);
    EXPECT_EQ(stored.cancels, 1);

    // The counterpart: a window closed with the OK result must not ask for a deletion.
    CTestEditFrame saved(false);
    QTimer::singleShot(0, &saved, [&]() { saved.GetCommandRouter()->Execute(32793); });
    EXPECT_EQ(saved.DoModal(), 1);
    EXPECT_EQ(saved.m_deleteRequested, 0);
}

TEST(EditFrameDialogTest, FormatTextIsTheLastTabWithItsControlsAndKeyTips)
{
    auto frame = MakeEditor();
    CRibbonBar* ribbon = frame->GetRibbonBar();
    // An ASSERT, because back() is used on the list straight after it.
    ASSERT_EQ(ribbon->Categories().size(), 2u);
    EXPECT_EQ(ribbon->Categories().back()->name, QStringLiteral("Format Text"));
    EXPECT_EQ(ribbon->Categories().back()->keyTip, QStringLiteral("o"));
    std::vector<QString> panels;
    for (const auto& panel : ribbon->Categories().back()->panels)
        panels.push_back(panel->name);
    EXPECT_EQ(panels,
              (std::vector<QString>{QStringLiteral("Clipboard"), QStringLiteral("Font"), QStringLiteral("Editing")}));

    auto* sizes = ribbon->findChild<QComboBox*>(QStringLiteral("ribbon_combo_%1").arg(ID_FORMAT_FONT_SIZE));
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes->count(), 16);
    EXPECT_EQ(sizes->currentText(), QStringLiteral("12"));
    EXPECT_TRUE(sizes->isEditable());
    auto* fonts = ribbon->findChild<QComboBox*>(QStringLiteral("ribbon_combo_%1").arg(ID_FORMAT_FONT));
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->currentText(), QStringLiteral("Arial"));

    struct Tip
    {
        int id;
        const char* keyTip;
        // A second key tip for an element's menu, next to the one for the element itself; of these
        // samples only print has one.
        const char* menuKeyTip;
    };
    const Tip tips[] = {{ID_EDIT_PASTE, "v", ""},
                        {ID_FORMAT_FONT_COLOR, "fc", ""},
                        {ID_FORMAT_BOLD, "1", ""},
                        {ID_FILE_PRINT, "p", "w"},
                        {ID_EDIT_SELECT_ALL, "sa", ""}};
    for (const Tip& tip : tips) {
        const std::vector<RibbonElement*> found = ribbon->FindElements(tip.id);
        // With an empty result the loop below would check nothing and the test would pass.
        ASSERT_FALSE(found.empty()) << tip.id;
        // One command may sit on several ribbon elements, and all of them must show the same tips.
        for (const RibbonElement* element : found) {
            EXPECT_EQ(element->keyTip, QLatin1String(tip.keyTip)) << tip.id;
            EXPECT_EQ(element->menuKeyTip, QLatin1String(tip.menuKeyTip)) << tip.id;
        }
    }
    // Fixes the size of the whole table, of which the rows above are only samples; adding or
    // removing an entry means changing this number too.
    EXPECT_EQ(CEditFrameDialog::KeyTipTable().size(), 56u);
    ASSERT_EQ(ribbon->QuickAccessCommands().size(), 2u);
    EXPECT_EQ(ribbon->QuickAccessCommands()[0]->id, ID_EDIT_UNDO);
    EXPECT_EQ(ribbon->QuickAccessCommands()[1]->id, ID_EDIT_REPEAT);
}

TEST(EditFrameDialogTest, BodyTextAndShortcutsReachTheBodyView)
{
    auto frame = MakeEditor();
    // The text goes in and comes back out through the window's own methods, so both directions are
    // tested together.
    frame->SetBodyText(CString(L"Agenda for Monday"));
    CString text;
    frame->GetBodyText(text);
    EXPECT_EQ(text.q(), QStringLiteral("Agenda for Monday"));
    QAction* bold = frame->GetCommandRouter()->FindAction(ID_FORMAT_BOLD);
    ASSERT_NE(bold, nullptr);
    // Asks only that the shortcut is among those of the action, which leaves room for others on
    // the same command.
    EXPECT_TRUE(bold->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_B)));
    QAction* paste = frame->GetCommandRouter()->FindAction(ID_EDIT_PASTE);
    ASSERT_NE(paste, nullptr);
    EXPECT_TRUE(paste->shortcuts().contains(QKeySequence(Qt::SHIFT | Qt::Key_Insert)));
}

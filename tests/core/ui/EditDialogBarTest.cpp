/*
 * These tests cover the dialog bar at the top of an editor window and the button group with its
 * mnemonic keys and stacked layout. For the bar, LoadFrame on a test frame makes the bar, which
 * creates its controls and then runs its initialisation; the test bar records what it saw on the
 * way, and the tests read those records afterwards. The button group is tested alone, without a
 * frame, by calling its key and layout methods directly.
 */
#include "core/ui/EditDialogBar.h"

#include "EditorTestFrames.h"
#include "core/ui/MainButtonsGroup.h"

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

namespace {

// Stands in for a real header bar: it notes how often and in what state the base class calls it,
// and gives whatever initialisation answer the test chose.
class CTestHeaderBar : public CEditDialogBar
{
public:
    explicit CTestHeaderBar(bool initialises) : m_initialises(initialises) {}

    bool OnInitBar() override
    {
        // Runs once, when the controls exist.
        ++initCalls;
        // The form holds a single line edit, so 1 means the controls were there in time. It is -1
        // if there was no form or the method never ran.
        controlsAtInit = GetForm() ? GetForm()->findChildren<QLineEdit*>().size() : -1;
        // Null until CreateControls has run. The two items also expose a repeated initialisation,
        // which would leave four.
        if (combo)
            combo->addItems({QStringLiteral("Work account"), QStringLiteral("Home account")});
        return m_initialises;
    }

    QLineEdit* subject = nullptr;
    QComboBox* combo = nullptr;
    int initCalls = 0;
    qsizetype controlsAtInit = -1;

protected:
    bool CreateControls(QWidget* form) override
    {
        auto* layout = new QHBoxLayout(form);
        layout->addWidget(new QLabel(QStringLiteral("Subject:"), form));
        subject = new QLineEdit(form);
        subject->setObjectName(QStringLiteral("Subject"));
        layout->addWidget(subject);
        combo = new QComboBox(form);
        layout->addWidget(combo);
        return true;
    }

private:
    bool m_initialises;
};

// A frame whose header bar is made while the window is made.
class CFrameWithBar : public CTestFrameDialog
{
public:
    explicit CFrameWithBar(bool initialises) : bar(new CTestHeaderBar(initialises)) {}
    // Passes the bar's own success on, since LoadFrame fails when the bars are not made.
    bool CreateDialogBars() override { return bar->Create(this, ID_DIALOG_BAR); }
    CTestHeaderBar* bar;
};

} // namespace

TEST(EditDialogBarTest, InitialisationRunsOnceAndItsAnswerDecidesTheDefaultFocus)
{
    for (bool initialises : {true, false}) {
        SCOPED_TRACE(initialises ? "OnInitBar answers true" : "OnInitBar answers false");
        CFrameWithBar frame(initialises);
        ASSERT_TRUE(frame.LoadFrame(0, nullptr));
        EXPECT_EQ(frame.bar->initCalls, 1);
        EXPECT_EQ(frame.bar->controlsAtInit, 1);
        EXPECT_EQ(frame.bar->combo->count(), 2);
        EXPECT_EQ(frame.bar->GetBarId(), ID_DIALOG_BAR);
        EXPECT_EQ(frame.dockWidgetArea(frame.bar), Qt::TopDockWidgetArea);
        // focusWidget() gives the child that would get the focus once the window is active, so
        // this works without an active window. An answer of true leaves the focus on the subject
        // field, false does not.
        EXPECT_EQ(frame.focusWidget() == frame.bar->subject, initialises);
        // The answer is the bar's initialisation answer.
        EXPECT_EQ(frame.bar->OnInitDialog(), initialises);
    }
}

TEST(EditDialogBarTest, HeaderBarsNotMadeStopTheWindow)
{
    CTestFrameDialog frame;
    frame.dialogBarsMade = false;
    EXPECT_FALSE(frame.LoadFrame(0, nullptr));
}

TEST(MainButtonsGroupTest, TypedKeyClicksTheFirstEnabledButtonWithThatMnemonic)
{
    struct Button
    {
        const char* text;
        bool enabled;
    };
    struct Row
    {
        const char* name;
        std::vector<Button> buttons;
        // A Qt key code; letter keys have upper-case values, so "e&vents" has to match Key_V.
        int key;
        int clicked; // index among the buttons, -1: none and the key is not taken
    };
    const Row rows[] = {
        {"first letter", {{"&Home", true}, {"&Mail", true}}, Qt::Key_M, 1},
        {"later letter", {{"&Home", true}, {"&Password Keeper", true}}, Qt::Key_P, 1},
        {"lower-case mnemonic matches its upper case", {{"e&vents", true}}, Qt::Key_V, 0},
        {"trailing ampersand never matches", {{"Home&", true}}, Qt::Key_H, -1},
        {"no ampersand never matches", {{"Home", true}}, Qt::Key_H, -1},
        {"disabled button is skipped, search goes on", {{"&Mail", false}, {"&Map", true}}, Qt::Key_M, 1},
        {"only a disabled match", {{"&Mail", false}}, Qt::Key_M, -1},
        {"first of two matches", {{"&Calendar", true}, {"&Contacts", true}}, Qt::Key_C, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CMainButtonsGroup group(QStringLiteral("Shortcuts"));
        std::vector<int> clicks(row.buttons.size(), 0);
        // The order of adding is the order of the search, which the rows with two candidates
        // depend on.
        for (std::size_t i = 0; i < row.buttons.size(); ++i) {
            QAbstractButton* button = group.AddButton(33100 + static_cast<int>(i), QLatin1String(row.buttons[i].text));
            button->setEnabled(row.buttons[i].enabled);
            QObject::connect(button, &QAbstractButton::clicked, [&clicks, i]() { ++clicks[i]; });
        }
        // The return value says whether the key was used up, so it must be false when no button
        // was clicked.
        EXPECT_EQ(group.OnProcessKey(row.key), row.clicked >= 0);
        // Looks at every counter and not just the expected one, so a second match that was clicked
        // too would show: for Key_C, Calendar must have 1 and Contacts 0.
        for (std::size_t i = 0; i < clicks.size(); ++i)
            EXPECT_EQ(clicks[i], static_cast<int>(i) == row.clicked ? 1 : 0) << i;
    }
}

TEST(MainButtonsGroupTest, HeightIsFourPlusEachElementEightPixelsTaller)
{
    CMainButtonsGroup actions(QStringLiteral("Actions"));
    // A new group already holds its heading as element 0; buttons follow from 1.
    ASSERT_EQ(actions.ElementCount(), 1);
    const int heading = actions.Element(0)->sizeHint().height();
    // The width is 300 at 96 dpi and grows with the resolution, for instance to 450 at 144 dpi.
    const int width = static_cast<int>(std::lround(300 * actions.logicalDpiX() / 96.0));
    EXPECT_EQ(actions.GetRegularSize(), QSize(width, 4 + heading + 8));

    CMainButtonsGroup shortcuts(QStringLiteral("Shortcuts"));
    shortcuts.AddButton(33100, QStringLiteral("&Home"));
    shortcuts.AddButton(33101, QStringLiteral("&Mail"));
    const int button = shortcuts.Element(1)->sizeHint().height();
    // With a heading of 20 and buttons of 24 pixels this is 4 + 28 + 2 * 32 = 96.
    EXPECT_EQ(shortcuts.GetRegularSize().height(), 4 + (heading + 8) + 2 * (button + 8));
    shortcuts.resize(shortcuts.GetRegularSize());
    // Places the elements within the current size, so the resize has to come first.
    shortcuts.OnAfterChangeRect();
    // Stacked from the top + 2 without gaps, 1 pixel in from each side.
    EXPECT_EQ(shortcuts.Element(0)->geometry(), QRect(1, 2, width - 2, heading + 8));
    EXPECT_EQ(shortcuts.Element(1)->geometry().top(), 2 + heading + 8);
    EXPECT_EQ(shortcuts.Element(2)->geometry().top(), 2 + heading + 8 + button + 8);
    // QRect::bottom() is the last row inside, hence the + 1. In the example above the tops are 2,
    // 30 and 62, and the last button ends at 94, two pixels short of 96.
    EXPECT_EQ(shortcuts.Element(2)->geometry().bottom() + 1, shortcuts.GetRegularSize().height() - 2);
}

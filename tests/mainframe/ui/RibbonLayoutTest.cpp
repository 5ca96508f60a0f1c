/*
 * Checks the ribbon and status bar that BuildMainRibbon and BuildMainStatusBar fill in, along with
 * the texts and pictures that go with them. One fixture builds the ribbon with an empty command
 * route and inspects its element tree: categories hold panels, panels hold elements, and elements
 * can hold nested items. A second fixture shows the ribbon in a real window with a handler for
 * About, so that panel collapsing and key tip sequences can be tried with real sizes and key
 * presses. In both, the router must exist before the ribbon, and the ribbon before the builder
 * fills it.
 */
#include "mainframe/ui/RibbonLayout.h"

#include "mainframe/ui/MainCommandIds.h"
#include "core/ui/RibbonImages.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QSlider>
#include <gtest/gtest.h>

#include <map>

namespace {

// Builds the main ribbon from default inputs on a window that is never shown. The route returns no
// targets, so no command has a handler here, which the test for disabled commands relies on.
struct MainRibbonFixture : ::testing::Test
{
    MainRibbonFixture()
    {
        router = new CCommandRouter(&window, []() { return std::vector<const ICommandTarget*>{}; });
        ribbon = new CRibbonBar(router, &window);
        categories = BuildMainRibbon(*ribbon, MainRibbonInputs());
    }

    // The element with the id in the category and panel (null category: the
    // application menu, "Style": the tab row).
    RibbonElement* Find(const char* category, const char* panel, int id, const char* label)
    {
        RibbonElement* found = nullptr;
        // Keeps the first hit, because later matches are ignored once found is set. The label is
        // compared as well as the id since ids repeat: ID_TASKS_PLACEHOLDER stands for both
        // "Security Checkup" and "Favorites", and 0 for both "..." and "Go To".
        auto match = [&](RibbonElement& element) {
            if (!found && element.id == id && element.label == QString::fromUtf8(label))
                found = &element;
        };
        if (!category) {
            // The lambda calls itself to reach nested items at any depth, so it needs a named
            // std::function; an auto variable could not be used inside its own initializer.
            std::function<void(std::vector<std::unique_ptr<RibbonElement>>&)> walk =
                [&](std::vector<std::unique_ptr<RibbonElement>>& list) {
                    for (auto& element : list) {
                        match(*element);
                        walk(element->items);
                    }
                };
            walk(ribbon->ApplicationMenu().items);
            walk(ribbon->ApplicationMenu().rightGroup);
            walk(ribbon->ApplicationMenu().bottomItems);
            // Tab row elements are matched themselves before their items, so both "Style" and the
            // looks in its menu can be found.
            for (auto& element : ribbon->TabElements()) {
                match(*element);
                walk(element->items);
            }
            return found;
        }
        for (auto& cat : ribbon->Categories()) {
            // A category or panel name that matches nothing just leaves found at null, and the
            // caller has to check for that. Names must match exactly, including case.
            if (cat->name != QString::fromUtf8(category))
                continue;
            for (auto& pan : cat->panels) {
                if (pan->name != QString::fromUtf8(panel))
                    continue;
                std::function<void(std::vector<std::unique_ptr<RibbonElement>>&)> walk =
                    [&](std::vector<std::unique_ptr<RibbonElement>>& list) {
                        for (auto& element : list) {
                            match(*element);
                            walk(element->items);
                        }
                    };
                walk(pan->elements);
            }
        }
        return found;
    }

    QWidget window;
    CCommandRouter* router = nullptr;
    CRibbonBar* ribbon = nullptr;
    MainRibbonCategories categories;
};

} // namespace

TEST_F(MainRibbonFixture, CategoriesAndPanelsComeInTheirOrder)
{
    // Each category becomes one line, such as "Home [h]: Actions Ollama", so a single comparison
    // covers names, key tips and order. Panel names are joined with plain spaces, so "Security
    // Software Activity" in the System line is two panels, "Security Software" and "Activity".
    std::vector<QString> names;
    for (auto& category : ribbon->Categories()) {
        QString line = category->name + QStringLiteral(" [") + category->keyTip + QStringLiteral("]:");
        for (auto& panel : category->panels)
            line += QStringLiteral(" ") + panel->name;
        names.push_back(line);
    }
    const std::vector<QString> expected = {
        QStringLiteral("Home [h]: Actions Ollama"),
        QStringLiteral("Mail [m]: Actions Ollama Search Names View More"),
        QStringLiteral("Calendar [c]: Clipboard Actions Mode View Ollama"),
        QStringLiteral("Tasks [t]: Actions Manage View Ollama"),
        QStringLiteral("Password Keeper [p]: Actions Security Ollama View"),
        QStringLiteral("Address Book [a]: Contacts View"),
        QStringLiteral("System [y]: Settings Databases Security Software Activity"),
    };
    EXPECT_EQ(names, expected);
    // A view mode's number must equal the position of its category, with System following the six
    // modes at index 6. Inserting a category among the first six would break that match.
    for (int mode = 0; mode < 6; ++mode)
        EXPECT_EQ(ribbon->CategoryIndex(categories.modes[static_cast<std::size_t>(mode)]), mode);
    EXPECT_EQ(ribbon->CategoryIndex(categories.system), 6);
    EXPECT_EQ(ribbon->ApplicationButton().id, ID_APP_MAIN_BUTTON);
    EXPECT_EQ(ribbon->ApplicationButton().keyTip, QStringLiteral("f"));
    // The size is asserted first because the next two lines index the list directly.
    ASSERT_EQ(ribbon->QuickAccessCommands().size(), 2u);
    EXPECT_EQ(ribbon->QuickAccessCommands()[0]->id, ID_FILE_PRINT_PREVIEW);
    EXPECT_EQ(ribbon->QuickAccessCommands()[1]->id, ID_FILE_PRINT_DIRECT);
}

// The command table: where each command stands, its label, key tips,
// tooltip and whether it has its small and large pictures.
TEST_F(MainRibbonFixture, CommandTable)
{
    // One expected element. The first four fields are the arguments for Find, and the rest are
    // compared with what it returns. The two flags say whether a picture must be present, so false
    // demands that there is none.
    struct Row
    {
        const char* category; // null: application menu or tab row
        const char* panel;
        int id;
        const char* label;
        const char* keyTip;
        const char* menuKeyTip;
        const char* tooltip;
        bool small;
        bool large;
    };
    const Row rows[] = {
        {nullptr, nullptr, ID_FILE_NEW, "&New", "", "", "", true, true},
        {nullptr, nullptr, ID_APP_OPTIONS, "Opt&ions...", "", "", "", true, true},
        {nullptr, nullptr, ID_DATABASE_BACKUP, "Database Backup", "", "", "", true, true},
        {nullptr, nullptr, ID_FILE_PRINT, "&Print", "p", "w", "", true, true},
        {nullptr, nullptr, ID_FILE_PRINT_DIRECT, "&Quick Print", "", "", "", true, true},
        {nullptr, nullptr, ID_PREPARE_ENCRYPT, "&Encrypt Document", "", "", "", false, false},
        {nullptr, nullptr, ID_PREPARE_MARK_FINAL, "Mark as &Final", "", "", "", false, false},
        {nullptr, nullptr, ID_APP_SEND_EMAIL, "&E-mail", "", "", "", true, false},
        {nullptr, nullptr, ID_PUBLISH_WORKSPACE, "&Create Document Workspace", "", "", "", false, false},
        {nullptr, nullptr, ID_APP_EXIT, "E&xit", "", "", "", true, false},
        {nullptr, nullptr, ID_VIEW_HOME, "&Home", "", "", "", true, false},
        {nullptr, nullptr, ID_VIEW_ADDRESS_BOOK, "&Address Book", "", "", "", true, false},
        {nullptr, nullptr, ID_VIEW_STYLE, "Style", "s", "", "Modify Visual Style", false, false},
        {nullptr, nullptr, ID_VIEW_APPLOOK_OFFICE_2007_BLUE, "Office 2007 (&blue)", "b", "", "", false, false},
        {nullptr, nullptr, ID_VIEW_APPLOOK_OFFICE_2010_BLACK, "Office 2010 (black)", "1l", "", "", false, false},
        {nullptr, nullptr, ID_VIEW_APPLOOK_OFFICE_2016_BLACK, "Office 2016 (black)", "6b", "",
         "Office 2016 (black) Look", false, false},
        {"Home", "Actions", ID_HOME_EMAIL, "E-mail", "e", "", "E-mail", true, true},
        {"Home", "Actions", ID_HELP_CHECK_VERSION, "Check Version Update", "", "", "Check for Updates", true, true},
        {"Home", "Actions", ID_HELP_ABOUT, "About Tavmora Organizer", "a", "", "About Tavmora Organizer", true, true},
        {"Home", "Ollama", ID_ASSISTANT_ASK_OLLAMA, "Ask Ollama", "", "", "Ask Ollama", true, true},
        {"Mail", "Actions", ID_MAIL_NEW, "New", "n", "", "New E-mail", true, true},
        {"Mail", "Actions", ID_MAIL_SEND_RECEIVE, "Send/Receive", "", "", "Send and Receive", true, true},
        {"Mail", "Actions", ID_MAIL_MOVE_TO_FOLDER, "Move to Folder", "", "", "Move to Folder", true, true},
        {"Mail", "Ollama", ID_MAIL_SUMMARIZE, "Summarize", "", "", "Summarize with Ollama", true, true},
        {"Mail", "Search", ID_MAIL_SEARCH, "Search", "f", "", "Search Mail", false, false},
        {"Mail", "Names", ID_MAIL_ADDRESS_BOOK, "Address Book", "ab", "", "Mail Address Book", true, true},
        {"Mail", "Names", ID_MAIL_CHECK_NAMES, "Check Names", "m", "", "Check Recipient Names", true, true},
        {"Mail", "View", ID_MAIL_FILTER_NEW, "New Mail", "", "", "Show New Mail", true, false},
        {"Mail", "View", ID_MAIL_CONVERSATIONS, "Conversations", "", "", "Conversation View", false, false},
        {"Mail", "View", ID_GRID_COLUMN_AUTO_RESIZE, "Column Auto-Resize", "ar", "", "Automatically Resize Columns",
         false, false},
        {"Mail", "More", 0, "...", "", "", "More Mail Commands", true, true},
        {"Mail", "More", ID_MAIL_UNDO_SEND, "Undo Send", "", "", "Undo Send", true, true},
        {"Mail", "More", ID_MAIL_OFFLINE_MODE, "Offline Mode", "", "", "Offline Mode", false, false},
        {"Mail", "More", ID_SECURITY_QUARANTINE, "Quarantine", "", "", "Quarantine", true, true},
        {"Mail", "More", ID_MAIL_STATUS, "Mail Status", "", "", "Mail Status and Errors", true, true},
        {"Calendar", "Clipboard", ID_EDIT_PASTE, "Paste", "v", "", "", true, true},
        {"Calendar", "Clipboard", ID_EDIT_CUT, "Cut", "x", "", "", true, false},
        {"Calendar", "Actions", ID_CALENDAR_NEW_APPOINTMENT, "New", "n", "", "", true, true},
        {"Calendar", "Actions", ID_CALENDAR_NEW_RECURRING_APPOINTMENT, "New Recurring A&ppointment", "", "", "", true,
         false},
        {"Calendar", "Actions", ID_CALENDAR_SYNC_MICROSOFT, "Sync Microsoft", "", "", "", true, true},
        {"Calendar", "Actions", 0, "Go To", "g", "", "", true, true},
        {"Calendar", "Actions", ID_CALENDAR_GOTO_TODAY, "T&oday", "", "", "", true, false},
        {"Calendar", "Mode", ID_CALENDAR_VIEW_WORK_WEEK, "Work Week", "mw", "", "", true, true},
        {"Calendar", "Mode", ID_CALENDAR_VIEW_LIST, "List", "", "", "", true, true},
        {"Calendar", "View", ID_CALENDAR_TIME_SCALE, "Time Scale", "t", "", "", true, true},
        {"Calendar", "View", ID_CALENDAR_TIME_SCALE_60, "6&0 Minutes", "", "", "", false, false},
        {"Calendar", "View", ID_CALENDAR_SHOW_END_TIME, "Show end time", "sf", "", "", false, false},
        {"Calendar", "View", ID_CALENDAR_COLOR, "Background", "sb", "", "", true, true},
        {"Calendar", "View", ID_CALENDAR_VIEW_DURATION, "", "sd", "", "View Duration", true, false},
        {"Tasks", "Manage", ID_TASKS_MARK_COMPLETE, "Mark Complete", "m", "", "", true, true},
        {"Tasks", "View", ID_GRID_GROUP_BOX, "Group By Box", "g", "", "", true, false},
        {"Password Keeper", "Actions", ID_PASSWORD_ADD, "Add Password", "oa", "", "", true, true},
        {"Password Keeper", "Actions", ID_PASSWORD_EDIT, "Edit", "lb", "", "", true, true},
        {"Password Keeper", "Security", ID_PASSWORD_GENERATE, "Generate Password", "ao", "", "", true, true},
        {"Password Keeper", "Security", ID_TASKS_PLACEHOLDER, "Security Checkup", "", "", "", true, false},
        {"Password Keeper", "View", ID_TASKS_PLACEHOLDER, "Favorites", "", "", "", true, false},
        {"Address Book", "Contacts", ID_ADDRESSBOOK_NEW_CONTACT, "New Contact", "", "", "New Contact", true, true},
        {"System", "Databases", ID_DATABASE_REPAIR, "Repair and Optimize", "", "", "Repair and Optimize Databases",
         true, true},
        {"System", "Security Software", ID_SECURITY_UPDATE_CLAMAV, "Update ClamAV Database", "", "",
         "Update ClamAV Databases", true, true},
        {"System", "Activity", ID_SYSTEM_TASK_MANAGER, "Task Manager", "", "", "Background Task Manager", true, true},
        {"System", "Activity", ID_MAIL_ACCOUNT_HEALTH, "Account Health", "", "", "Account Health Dashboard", true,
         true},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message. The null category is replaced because building a
        // std::string from a null pointer is undefined.
        SCOPED_TRACE(std::string(row.category ? row.category : "(menus)") + " / " + row.label);
        RibbonElement* element = Find(row.category, row.panel, row.id, row.label);
        // A missing element ends the whole test at this row, as the lines below dereference the
        // pointer.
        ASSERT_NE(element, nullptr);
        // An empty key tip in the row is a real expectation: the element must have none.
        EXPECT_EQ(element->keyTip, QString::fromLatin1(row.keyTip));
        EXPECT_EQ(element->menuKeyTip, QString::fromLatin1(row.menuKeyTip));
        // An empty tooltip in the row, unlike an empty key tip, means that the tooltip is not
        // compared. The "Paste" row, for example, says nothing about the tooltip of its element.
        if (*row.tooltip) {
            EXPECT_EQ(element->tooltip, QString::fromLatin1(row.tooltip));
        }
        EXPECT_EQ(!element->smallImage.isNull(), row.small);
        EXPECT_EQ(!element->largeImage.isNull(), row.large);
    }
}

TEST_F(MainRibbonFixture, AskOllamaStandsInFiveCategories)
{
    // Collects one entry per occurrence, in ribbon order, from the elements that stand directly in
    // a panel. A second button in the same category would therefore lengthen the list and fail the
    // comparison.
    std::vector<QString> where;
    for (auto& category : ribbon->Categories())
        for (auto& panel : category->panels)
            for (auto& element : panel->elements)
                if (element->id == ID_ASSISTANT_ASK_OLLAMA)
                    where.push_back(category->name);
    EXPECT_EQ(where, (std::vector<QString>{QStringLiteral("Home"), QStringLiteral("Mail"), QStringLiteral("Calendar"),
                                           QStringLiteral("Tasks"), QStringLiteral("Password Keeper")}));
}

TEST_F(MainRibbonFixture, CommandsNobodyHandlesShowDisabled)
{
    // Enabled states are worked out by the update, so it has to run before the actions are read.
    // ID_MAIL_NEW is disabled here too because the fixture's route offers no target.
    router->UpdateAll();
    for (int id :
         {ID_PREPARE_ENCRYPT, ID_PREPARE_ADD_SIGNATURE, ID_PREPARE_MARK_FINAL, ID_MAIL_NEW, ID_TASKS_PLACEHOLDER})
        EXPECT_FALSE(router->Action(id)->isEnabled()) << id;
}

TEST_F(MainRibbonFixture, CalendarBackgroundStartsFromThePlannerOptionAndReadsWhiteAsAutomatic)
{
    RibbonElement* color = ribbon->FindElements(ID_CALENDAR_COLOR).front();
    ASSERT_EQ(color->colors.size(), 12);
    EXPECT_EQ(color->colors.front(), QColor(0x9C, 0xBF, 0x8B)); // 0x8BBF9C is blue-green-red
    EXPECT_EQ(color->automaticLabel, QStringLiteral("Default"));
    EXPECT_EQ(color->columns, 6);
    EXPECT_FALSE(color->color.isValid()); // the option is automatic by default

    struct Row
    {
        QColor pick;
        std::uint32_t expected;
    };
    // An invalid colour and white both map to 0xFF000000, the automatic value. Its top byte is
    // set, so it cannot equal a colour reference, which fills the lower 24 bits. The last row
    // makes a round trip: 0x86DFFF becomes red FF, green DF, blue 86 and then the same number
    // again.
    const Row rows[] = {
        {QColor(), 0xFF000000},
        {QColor(Qt::white), 0xFF000000},
        {ColorFromColorRef(0x86DFFF), 0x86DFFF},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CalendarBackgroundColorRef(row.pick), row.expected);

    // A second ribbon is needed because the inputs are read while building, and the fixture's
    // ribbon already has the automatic colour. Being locals, these go in reverse order: the ribbon
    // first, then the router it uses, then the window given to both.
    QWidget other;
    CCommandRouter otherRouter(&other, []() { return std::vector<const ICommandTarget*>{}; });
    CRibbonBar otherRibbon(&otherRouter, &other);
    MainRibbonInputs inputs;
    inputs.calendarBackColor = 0xAA95D1;
    BuildMainRibbon(otherRibbon, inputs);
    EXPECT_EQ(ColorRefFromColor(otherRibbon.ElementColor(ID_CALENDAR_COLOR)), 0xAA95D1u);
}

TEST(MainRibbonTexts, ClamAvDescriptionByDefinitionAge)
{
    struct Row
    {
        bool present;
        double hours;
        const char* expected;
    };
    // The wording changes at 48 hours: 47 is still told in hours with an offer to check, while 48
    // becomes 48 / 24 = 2 days with a call to update. A part hour such as 0.4 shows as 0. When the
    // definitions are absent, the age does not appear in the text.
    const Row rows[] = {
        {true, 47, "Virus definitions are 47 hours old. Click to check for ClamAV updates."},
        {true, 48, "Virus definitions are 2 days old. Click to update the ClamAV databases."},
        {true, 0.4, "Virus definitions are 0 hours old. Click to check for ClamAV updates."},
        {false, 0, "Virus definitions are not installed. Click to download the latest ClamAV databases."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ClamAvUpdateDescription(row.present, row.hours), QString::fromLatin1(row.expected)) << row.hours;
    // The version text is inserted as given, so "Not installed" takes the place of a number and
    // the rest of the sentence stays the same.
    EXPECT_EQ(YaraUpdateDescription(QStringLiteral("Not installed")),
              QStringLiteral(
                  "Installed YARA version: Not installed. Check for YARA engine and phishing/malware rule updates."));
}

TEST(MainRibbonPictures, AccountHealthIconGeometry)
{
    // Pixel measures of the picture, counted from the centre. The thickness is how far an arm
    // reaches to each side of its middle line, and the length is how far it reaches outwards. At
    // size 16 the arms span offsets -2 to 2 across, and the right arm ends at x = 8 + 5 = 13.
    struct Row
    {
        int size, centre, radius, thickness, length;
    };
    const Row rows[] = {{16, 8, 7, 2, 5}, {32, 16, 15, 4, 10}};
    for (const Row& row : rows) {
        const QImage image = CreateAccountHealthImage(row.size);
        // The size is asserted first so that the pixel reads below stay inside the image.
        ASSERT_EQ(image.size(), QSize(row.size, row.size));
        const int c = row.centre;
        EXPECT_EQ(image.pixel(0, 0), 0u) << row.size;                           // corner: transparent
        EXPECT_EQ(image.pixel(c, c), 0xFFFFFFFFu) << row.size;                  // centre of the plus
        EXPECT_EQ(image.pixel(c + row.length, c), 0xFFFFFFFFu) << row.size;     // end of its arm
        EXPECT_EQ(image.pixel(c + row.length + 1, c), 0xFFE53935u) << row.size; // disc beyond it
        // At size 16 this is pixel (10, 11): 3 below the centre, so outside the horizontal arm,
        // but 2 to the right and thus still on the edge of the vertical one.
        EXPECT_EQ(image.pixel(c + row.thickness, c + row.thickness + 1), 0xFFFFFFFFu) << row.size;
        // One pixel further right, (11, 11) at size 16, lies outside both arms, so the disc's red
        // shows.
        EXPECT_EQ(image.pixel(c + row.thickness + 1, c + row.thickness + 1), 0xFFE53935u) << row.size;
        EXPECT_EQ(image.pixel(c + row.radius, c), 0xFFE53935u) << row.size; // rim
        if (c + row.radius + 1 < row.size) {
            EXPECT_EQ(image.pixel(c + row.radius + 1, c), 0u) << row.size; // outside
        }
    }
}

TEST(MainRibbonPictures, BackgroundPictureOnlyForItsLooks)
{
    // These looks give no picture even with 1 as the second argument. The looks in the next loop
    // do give one with 1, but none with 0, so both arguments decide the result.
    for (int look : {5, 6, 7, 8, 12, 13, 14, 15, 22, 24, 29})
        EXPECT_TRUE(RibbonBackgroundPicture(look, 1).isNull()) << look;
    for (int look : {19, 20, 21, 25, 26, 27, 28}) {
        EXPECT_FALSE(RibbonBackgroundPicture(look, 1).isNull()) << look;
        EXPECT_TRUE(RibbonBackgroundPicture(look, 0).isNull()) << look;
    }
}

TEST(MainStatusBar, PanesAndSlider)
{
    QWidget window;
    CCommandRouter router(&window, []() { return std::vector<const ICommandTarget*>{}; });
    CRibbonStatusBar bar(&router, &window);
    QSlider* slider = BuildMainStatusBar(bar);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(bar.PaneText(ID_STATUS_MESSAGE_PANE), QStringLiteral("Ready"));
    EXPECT_EQ(bar.PaneText(ID_STATUS_REFRESH), QStringLiteral("Refresh"));
    EXPECT_EQ(bar.PaneText(ID_STATUS_ZOOM), QStringLiteral("100%"));
    // The slider starts at 8, the middle of its range from 0 to 16, and the zoom pane starts at
    // 100% to go with it.
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 16);
    EXPECT_EQ(slider->value(), 8);
    // The progress element is not part of the built bar; it is added and removed while running.
    // The second removal returns false because the first has already taken the element out.
    EXPECT_EQ(bar.Element(ID_STATUS_PROGRESS), nullptr);
    bar.AddProgress(ID_STATUS_PROGRESS, 150, 22, true);
    EXPECT_NE(bar.Element(ID_STATUS_PROGRESS), nullptr);
    EXPECT_TRUE(bar.RemoveElement(ID_STATUS_PROGRESS));
    EXPECT_FALSE(bar.RemoveElement(ID_STATUS_PROGRESS));
}

namespace {

// A command target whose map is a public member, so that a fixture can register handlers directly.
// GetCommandMap returns a reference to that same map.
class CHandlerTarget final : public ICommandTarget
{
public:
    const CCommandMap& GetCommandMap() const override { return map; }
    CCommandMap map;
};

// The main ribbon in a shown window, with a route that handles About.
struct ShownRibbonFixture : ::testing::Test
{
    ShownRibbonFixture()
    {
        // The handler counts its calls in aboutRuns, which lets a test see that a key sequence
        // really ran the command and not merely closed the tips.
        target.map.On(ID_HELP_ABOUT, [this]() { ++aboutRuns; });
        router = new CCommandRouter(&window, [this]() { return std::vector<const ICommandTarget*>{&target}; });
        ribbon = new CRibbonBar(router, &window);
        categories = BuildMainRibbon(*ribbon, MainRibbonInputs());
        window.resize(1900, 220);
        ribbon->resize(1900, 160);
        window.show();
        // EXPECT is used because the ASSERT macros return from the function, which GoogleTest does
        // not allow in a constructor. A window that fails to show is reported, but the test body
        // still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QStringList Tips() const
    {
        // Sorted so that comparisons do not depend on the order in which the ribbon lists its
        // tips. Expected lists have to be written in sorted order too.
        QStringList tips = ribbon->VisibleKeyTips();
        tips.sort();
        return tips;
    }

    // Which panels of every category are collapsed at the width.
    std::vector<std::vector<bool>> CollapsedAt(int width)
    {
        ribbon->resize(width, 160);
        // Lets pending resize and layout events run before the panels are measured; the same is
        // done after each change of category below.
        QCoreApplication::processEvents();
        std::vector<std::vector<bool>> collapsed;
        for (int c = 0; c < static_cast<int>(ribbon->Categories().size()); ++c) {
            // Each category is made active before its layout is read. The caller's tab is not
            // restored, so the last category is the active one on return.
            ribbon->SetActiveCategory(c);
            QCoreApplication::processEvents();
            const std::vector<RibbonPanelLayout> layout = ribbon->PanelLayout(c);
            std::vector<bool> flags;
            // Adds up the row as it stands, starting from 8 and taking for each panel the width of
            // its present state, collapsed or full.
            int used = 8;
            for (const RibbonPanelLayout& panel : layout) {
                flags.push_back(panel.collapsed);
                used += panel.collapsed ? panel.collapsedWidth : panel.fullWidth;
            }
            const int free = ribbon->PageWidth(c) - used;
            for (std::size_t p = 0; p < layout.size(); ++p) {
                if (layout[p].collapsed) {
                    // Opening a collapsed panel takes its full width less its collapsed width, and
                    // that must be more than the space left. For a panel of 120 full and 50
                    // collapsed, 70 more is needed: 69 free passes, while 70 free means it should
                    // have been open.
                    EXPECT_LT(free, layout[p].fullWidth - layout[p].collapsedWidth)
                        << "width " << width << ", category " << c << ", panel " << p
                        << " is collapsed though it would fit";
                }
            }
            collapsed.push_back(flags);
        }
        return collapsed;
    }

    QWidget window;
    CHandlerTarget target;
    CCommandRouter* router = nullptr;
    CRibbonBar* ribbon = nullptr;
    MainRibbonCategories categories;
    int aboutRuns = 0;
};

} // namespace

// Panels collapse from the right only while the row does not fit and come
// back when room returns: the layout is a function of the width alone,
// whichever way the width got there and whatever tab was shown meanwhile.
TEST_F(ShownRibbonFixture, CollapsedPanelsDependOnTheWidthAlone)
{
    // Holds the layout from the first visit to each width, against which later visits are
    // compared.
    std::map<int, std::vector<std::vector<bool>>> first;
    std::vector<int> widths;
    for (int width = 800; width <= 2000; width += 100)
        widths.push_back(width);
    // Thirteen widths upwards, the same thirteen downwards, then nine jumps make 35 passes. Each
    // width comes up at least twice, including 1440, which is found only among the jumps; a width
    // visited once would have nothing to be compared with.
    std::vector<int> passes = widths;                                      // grow
    passes.insert(passes.end(), widths.rbegin(), widths.rend());           // then shrink
    for (int width : {2000, 800, 1600, 1000, 1440, 2000, 1440, 800, 1600}) // maximise and restore
        passes.push_back(width);
    int tab = 0;
    for (int width : passes) {
        // Another tab is shown while the width changes.
        ribbon->SetActiveCategory(tab++ % 7);
        const auto collapsed = CollapsedAt(width);
        // emplace leaves an existing entry alone, so it->second is still the first layout when the
        // width comes up again.
        auto [it, inserted] = first.emplace(width, collapsed);
        if (!inserted) {
            EXPECT_EQ(collapsed, it->second) << "width " << width;
        }
    }
    bool anyCollapsed = false;
    // Guards against an empty success: a ribbon that never collapsed anything would pass the
    // comparisons above. Index 1 is the Mail category, and the widest size below covers the
    // opposite end.
    for (bool c : first.at(800)[1])
        anyCollapsed = anyCollapsed || c;
    EXPECT_TRUE(anyCollapsed) << "at 800 px the Mail tab cannot show all its panels";
    for (const auto& category : first.at(2000))
        for (bool c : category)
            EXPECT_FALSE(c) << "at 2000 px everything fits";
}

TEST_F(ShownRibbonFixture, KeyTipSequences)
{
    // A key sequence and the state expected after its last key: the tips on show, the active
    // category and how often About has run since the row began.
    struct Row
    {
        const char* name;
        std::vector<Qt::Key> keys;
        QStringList tips; // on show afterwards, sorted
        int category;
        int aboutRuns;
    };
    // The key tips of the seven categories plus F for the application button and S for Style, in
    // upper case and sorted as Tips returns them.
    const QStringList tabLevel = {"A", "C", "F", "H", "M", "P", "S", "T", "Y"};
    // The same letter can mean different things at different levels. A at the tab level opens the
    // Address Book, but after H it runs About. Home lists just A and E because its other commands
    // have no key tip.
    const Row rows[] = {
        {"Alt shows the tabs' tips", {Qt::Key_Alt}, tabLevel, 0, 0},
        {"Alt H shows only Home's tips", {Qt::Key_Alt, Qt::Key_H}, {"A", "E"}, 0, 0},
        {"Alt H A runs About, not the Address Book tab", {Qt::Key_Alt, Qt::Key_H, Qt::Key_A}, {}, 0, 1},
        {"Alt A opens the Address Book tab's level", {Qt::Key_Alt, Qt::Key_A}, {"AR", "C", "G"}, 5, 0},
        {"Escape steps back to the tabs", {Qt::Key_Alt, Qt::Key_H, Qt::Key_Escape}, tabLevel, 0, 0},
        {"Escape twice leaves", {Qt::Key_Alt, Qt::Key_H, Qt::Key_Escape, Qt::Key_Escape}, {}, 0, 0},
        {"Alt twice leaves", {Qt::Key_Alt, Qt::Key_Alt}, {}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ribbon->SetActiveCategory(0);
        // One Escape goes back a single level, and a row may end with a tab's tips still open, so
        // the key is repeated until no tips remain. Without this a row would start in the state
        // left by the one before.
        while (!ribbon->VisibleKeyTips().isEmpty())
            QTest::keyClick(&window, Qt::Key_Escape);
        // Reset after the Escapes and before the row's keys, so the count belongs to this row
        // alone.
        aboutRuns = 0;
        // The keys go to the window and not to the ribbon, so the test also covers the ribbon
        // picking them up from there.
        for (Qt::Key key : row.keys)
            QTest::keyClick(&window, key);
        EXPECT_EQ(Tips(), row.tips);
        EXPECT_EQ(ribbon->ActiveCategory(), row.category);
        EXPECT_EQ(aboutRuns, row.aboutRuns);
    }
}

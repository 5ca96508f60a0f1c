/*
 * Drives the password view against a fake host, and the folder pane on its own, through real
 * widgets, then compares the lists, the store, the caption and the recorded prompts. Store
 * contents are seeded before the widget that shows them is built. Modal dialogs block the call
 * that opens them, so the callback that answers one is registered before that call, and scripted
 * prompt and menu answers are queued first too. Password entry dialogs stay open after the call
 * returns and are looked up afterwards among the top-level windows.
 */
#include "records/ui/PasswordKeeperView.h"

#include "RecordDialogTestSupport.h"
#include "records/PasswordFolderStore.h"
#include "records/ui/PasswordClipboard.h"
#include "records/ui/PasswordFolderDialog.h"
#include "records/ui/PasswordGeneratorDialog.h"
#include "records/ui/PasswordKeeperBar.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/RecordsCommandIds.h"
#include "support/FakeOrganizerHost.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Stores one entry and returns it with the id the save filled in. The password is built from the
// title, so "Bank" gets "pw-Bank", which lets later checks recognise a password wherever it turns
// up.
PasswordEntry KeeperTestEntry(const wchar_t* title, const wchar_t* folder = L"All Passwords",
                              const wchar_t* location = L"", const wchar_t* user = L"")
{
    PasswordEntry entry;
    entry.title = CString(title);
    entry.folder_path = CString(folder);
    entry.location = CString(location);
    entry.user_name = CString(user);
    entry.password = CString(L"pw-") + CString(title);
    CString error;
    // EXPECT rather than ASSERT, because ASSERT returns void and this function returns a value.
    // After a failed save the test therefore runs on.
    EXPECT_TRUE(SavePasswordEntry(entry, error)) << error.ToStdString();
    return entry;
}

// Reading does not use the messages up: tests call this several times and index into the same
// list, oldest prompt first.
std::vector<CString> KeeperTestMessages()
{
    std::vector<CString> texts;
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        texts.push_back(shown.request.text);
    return texts;
}

// The order is that of Qt's top-level window list, which promises nothing about age. Tests with
// more than one open dialog sort them or tell them apart by title.
std::vector<CPasswordEntryDialog*> KeeperTestOpenEntries()
{
    return RecordWindows<CPasswordEntryDialog>();
}

class PasswordKeeperViewTest : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so the dialogs, the view and the host's pages go in a
    // chosen order while m_host still exists.
    void TearDown() override
    {
        // The window list is a copy, so deleting the dialogs does not disturb the loop.
        for (CPasswordEntryDialog* dialog : RecordWindows<CPasswordEntryDialog>())
            delete dialog;
        m_view.reset();
        for (const auto& [mode, page] : m_host.pages)
            delete page;
        // The clipboard is shared by the whole process, so a password copied in one test could
        // otherwise carry over into the next.
        CPasswordClipboard::Instance().ClearIfStillOurs();
    }

    // Call it after seeding the store and before DropOnGrid, which dereferences m_view. The
    // returned reference is valid until the next MakeView or TearDown.
    CPasswordKeeperView& MakeView()
    {
        // Destroys an earlier view first; the assignment below alone would build the new one while
        // the old one still exists.
        m_view.reset();
        m_view = std::make_unique<CPasswordKeeperView>(nullptr);
        // The host has to be in place before the initial update.
        m_view->SetHost(&m_host);
        // Gives the grid a real area, so that the drop point (20, 20) falls inside its viewport.
        m_view->resize(900, 500);
        m_view->OnInitialUpdate();
        return *m_view;
    }

    // Drops the data on the grid as a drag from another program would.
    bool DropOnGrid(QMimeData& data)
    {
        // Qt item views receive drag and drop events on their viewport, not on the view widget
        // itself.
        QWidget* viewport = m_view->Grid()->View()->viewport();
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        // As in a real drag, a widget that refuses the enter gets no drop. False can thus mean a
        // refusal at either step; a test that cares tells them apart by the prompts shown.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        // Qt creates drop events as ignored, so true means that a handler accepted this one.
        return drop.isAccepted();
    }

    // Declared before m_view, which keeps a pointer to it: members are destroyed in reverse order,
    // so the host outlives the view.
    CFakeOrganizerHost m_host;
    std::unique_ptr<CPasswordKeeperView> m_view;
};

// Keeps the order of the entries, so comparing the result checks sorting as well as content.
std::vector<int> KeeperTestIds(const std::vector<PasswordEntry>& entries)
{
    std::vector<int> ids;
    for (const PasswordEntry& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

// The titles b, A, a, B are saved in that order and compare without case. Ascending gives A, a, b,
// B; descending gives b, B, A, a. Only the groups swap, while equal titles stay in id order.
// Simply reversing the ascending list would give B, b, a, A and fail here.
TEST_F(PasswordKeeperViewTest, HeaderClicksSortAndEqualTextsKeepIdOrderBothWays)
{
    const int b = KeeperTestEntry(L"b", L"Work", L"https://z.example").id;
    const int upperA = KeeperTestEntry(L"A", L"Home", L"https://y.example").id;
    const int lowerA = KeeperTestEntry(L"a", L"Home", L"https://x.example").id;
    const int upperB = KeeperTestEntry(L"B", L"Work", L"https://w.example").id;
    CPasswordKeeperView& view = MakeView();
    EXPECT_EQ(KeeperTestIds(view.Entries()), (std::vector<int>{upperA, lowerA, b, upperB}));
    EXPECT_EQ(view.Grid()->DisplayedIds(), (std::vector<int>{upperA, lowerA, b, upperB}));
    // Every folder is listed, each row with its own.
    EXPECT_EQ(view.Grid()->Rows()[2].cells[4].toString(), QStringLiteral("Work"));

    QHeaderView* header = view.Grid()->View()->header();
    // Emitting the signal stands in for a mouse click. Section 0 is already the sort column, so
    // the click flips the direction.
    Q_EMIT header->sectionClicked(0);
    EXPECT_FALSE(view.SortAscending());
    EXPECT_EQ(view.Grid()->DisplayedIds(), (std::vector<int>{b, upperB, upperA, lowerA}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // A different column starts ascending again, although the last sort was descending. The
    // locations run w, x, y, z, the reverse of the order in which they were saved.
    Q_EMIT header->sectionClicked(3);
    EXPECT_EQ(view.SortColumn(), 3);
    EXPECT_TRUE(view.SortAscending());
    EXPECT_EQ(view.Grid()->DisplayedIds(), (std::vector<int>{upperB, lowerA, upperA, b}));
    EXPECT_EQ(header->sortIndicatorSection(), 3);
    // The passwords never reach the grid.
    for (const RecordGridRow& row : view.Grid()->Rows())
        for (const QVariant& cell : row.cells)
            EXPECT_FALSE(cell.toString().startsWith(QLatin1String("pw-")));
}

TEST_F(PasswordKeeperViewTest, SaveFollowsTheEntryIntoItsFolderAndCaption)
{
    CPasswordKeeperView& view = MakeView();
    view.UpdateCaption();
    EXPECT_EQ(m_host.caption, CString(L"Password Keeper"));
    view.AddPassword();
    ASSERT_EQ(KeeperTestOpenEntries().size(), 1u);
    CPasswordEntryDialog* dialog = KeeperTestOpenEntries()[0];
    // A new entry starts in the folder the view is showing.
    EXPECT_EQ(dialog->GetEntry().folder_path, CString(L"All Passwords"));
    // Typed as free text: this test has not added a folder named "Work" beforehand.
    RecordChild<QComboBox>(*dialog, "folderBox")->setEditText(QStringLiteral("Work"));
    RecordChild<QLineEdit>(*dialog, "titleEdit")->setText(QStringLiteral("Mail server"));
    auto* save = RecordChild<QPushButton>(*dialog, "saveButton");
    save->click();
    // The second click must update the entry the first one created. If the dialog did not keep the
    // new id, the store would hold two entries and the count below would fail.
    save->click();
    // The view was on the root folder; saving moves it to the folder of the entry.
    EXPECT_EQ(view.CurrentFolder(), CString(L"Work"));
    EXPECT_EQ(m_host.caption, CString(L"Password Keeper - Work"));
    ASSERT_EQ(view.Entries().size(), 1u);
    EXPECT_EQ(view.CurrentEntryId(), view.Entries()[0].id);
    std::vector<PasswordEntry> all;
    CString error;
    // Reads the store directly, because the view's own list depends on the current folder.
    ASSERT_TRUE(LoadAllPasswordEntries(all, error));
    EXPECT_EQ(all.size(), 1u);

    // A folder chosen on the page: the list and the caption follow.
    view.OpenNavigationFolder(CString(L"all passwords"));
    // The root was asked for in lower case and is still recognised: its caption has no folder
    // suffix.
    EXPECT_EQ(m_host.caption, CString(L"Password Keeper"));
    view.SetCurrentFolder(CString(L""));
    EXPECT_EQ(view.CurrentFolder(), CString(L"All Passwords"));
}

TEST_F(PasswordKeeperViewTest, DeleteActsOnTheSelectedRowEvenAfterASaveElsewhere)
{
    const PasswordEntry first = KeeperTestEntry(L"First", L"Work");
    PasswordEntry second = KeeperTestEntry(L"Second", L"Work");
    CPasswordKeeperView& view = MakeView();
    view.SetCurrentFolder(CString(L"Work"));

    CCmdUI edit(ID_PASSWORD_EDIT);
    view.GetCommandMap().Update(edit);
    EXPECT_FALSE(edit.IsEnabled());
    // With no row selected, delete returns before it asks anything.
    view.DeleteSelectedPassword();
    EXPECT_TRUE(TestPrompter().Taken().empty());

    ASSERT_TRUE(view.Grid()->SelectId(first.id));
    view.GetCommandMap().Update(edit);
    EXPECT_TRUE(edit.IsEnabled());
    // Another window saves the second entry: it becomes the view's current
    // entry, but the row on show stays the first.
    second.user_name = CString(L"changed");
    // From here the current entry and the selected row differ. Delete has to go by the row; going
    // by the current entry would remove the second one.
    ASSERT_TRUE(view.SaveEntry(second));
    EXPECT_EQ(view.CurrentEntryId(), second.id);
    EXPECT_EQ(view.GetSelectedEntryId(), first.id);

    // Queued before the command, since the question is asked while Execute runs.
    TestPrompter().Script({PromptResult::Yes});
    view.GetCommandMap().Execute(ID_PASSWORD_DELETE);
    EXPECT_EQ(KeeperTestMessages(), std::vector<CString>{CString(L"Delete this password entry?")});
    ASSERT_EQ(view.Entries().size(), 1u);
    EXPECT_EQ(view.Entries()[0].id, second.id);
    // Zero means no current entry. Deleting resets it even though the second entry, which was
    // current, still exists.
    EXPECT_EQ(view.CurrentEntryId(), 0);

    // Edit opens the entry with its password.
    ASSERT_TRUE(view.Grid()->SelectId(second.id));
    view.GetCommandMap().Execute(ID_PASSWORD_EDIT);
    ASSERT_EQ(KeeperTestOpenEntries().size(), 1u);
    EXPECT_EQ(KeeperTestOpenEntries()[0]->GetEntry().password, CString(L"pw-Second"));
}

TEST_F(PasswordKeeperViewTest, OpenByTitlePrefersAnExactTitleAndCountsPartialMatches)
{
    KeeperTestEntry(L"A bank account", L"Home");
    KeeperTestEntry(L"Bank", L"Home");
    KeeperTestEntry(L"Forum login", L"Work", L"https://forum.example");
    KeeperTestEntry(L"Shop", L"Home", L"https://shop.example", L"me@mail.example");
    KeeperTestEntry(L"Webmail", L"Work");
    KeeperTestEntry(L"Chat", L"Work", L"https://mail.example/chat");
    CPasswordKeeperView& view = MakeView();
    // "Bank" lies in Home, so opening it from Work shows that the search is not limited to the
    // current folder.
    view.SetCurrentFolder(CString(L"Work"));

    // Surrounding blanks, quotes and punctuation are dropped and case is ignored. "bank" is also
    // part of "A bank account", but the exact title wins. "MAIL" has no exact title and matches
    // three entries: Webmail by title, Shop by user name and Chat by location. The third case has
    // nothing left once it is trimmed.
    const struct
    {
        const wchar_t* asked;
        bool opened;
        const wchar_t* reply;
    } cases[] = {
        {L"  'bank'?! ", true, L"Opened the password dialog for \"Bank\"."},
        {L"forum", true, L"Opened the password dialog for \"Forum login\"."},
        {L" \"?. ", false, L"Tell me which password title to open."},
        {L"MAIL", false,
         L"I found 3 password entries matching \"MAIL\". Use more of the name so I can open the right one."},
        {L"nothing here", false, L"I could not find a password entry matching \"nothing here\"."},
    };
    for (const auto& c : cases) {
        CString reply;
        EXPECT_EQ(view.OpenPasswordByTitle(CString(c.asked), reply), c.opened) << CString(c.asked).ToStdString();
        EXPECT_EQ(reply, CString(c.reply));
    }
    const std::vector<CPasswordEntryDialog*> open = KeeperTestOpenEntries();
    // Only the two successful cases opened a dialog; the failed ones just filled in the reply.
    ASSERT_EQ(open.size(), 2u);
    std::vector<CString> titles{open[0]->GetEntry().title, open[1]->GetEntry().title};
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<CString>{CString(L"Bank"), CString(L"Forum login")}));
    for (CPasswordEntryDialog* dialog : open)
        EXPECT_EQ(dialog->GetEntry().password, CString(L"pw-") + dialog->GetEntry().title);
}

TEST_F(PasswordKeeperViewTest, GenerateCopiesThePasswordTheDialogShowed)
{
    CPasswordKeeperView& view = MakeView();
    CString shown;
    // The callback runs from a timer inside the dialog's own event loop. Capturing by reference
    // works because the dialog has closed before Execute returns, while these locals still exist.
    WhenRecordDialogShown<CPasswordGeneratorDialog>([&](CPasswordGeneratorDialog& dialog) {
        shown = dialog.GetPreview();
        dialog.accept();
    });
    view.GetCommandMap().Execute(ID_PASSWORD_GENERATE);
    // Without this check, an empty preview and an empty clipboard would compare equal below.
    EXPECT_FALSE(shown.IsEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown.q());
    EXPECT_EQ(KeeperTestMessages(), std::vector<CString>{CString(L"Password generated and copied to the clipboard.")});
}

TEST_F(PasswordKeeperViewTest, AddFolderProposesTheCurrentFolderAndShowsTheNewOne)
{
    CString error;
    ASSERT_TRUE(AddPasswordFolder(CString(L"Work"), error));
    CPasswordKeeperView& view = MakeView();
    view.SetCurrentFolder(CString(L"Work"));
    QString proposed;
    WhenRecordDialogShown<CPasswordFolderDialog>([&](CPasswordFolderDialog& dialog) {
        auto* edit = RecordChild<QLineEdit>(dialog, "folderEdit");
        // Read before setText replaces it; this is the path the dialog offered.
        proposed = edit->text();
        edit->setText(QStringLiteral("Work/Bank"));
        dialog.accept();
    });
    view.GetCommandMap().Execute(ID_PASSWORD_ADD_FOLDER);
    // The current folder is offered with a separator at its end, ready for a subfolder name. The
    // slash typed in "Work/Bank" comes back as a backslash.
    EXPECT_EQ(proposed, QStringLiteral("Work\\"));
    EXPECT_EQ(view.CurrentFolder(), CString(L"Work\\Bank"));
    EXPECT_EQ(m_host.caption, CString(L"Password Keeper - Work\\Bank"));
}

TEST_F(PasswordKeeperViewTest, DroppedTextOpensANewEntryWithoutThePasswordInItsComments)
{
    CPasswordKeeperView& view = MakeView();
    view.SetCurrentFolder(CString(L"Work"));
    QMimeData text;
    text.setText(QStringLiteral(
        "Title: Bank\r\nURL: https://bank.example/login\r\nUsername: jdoe\r\nPassword: s3cret!\r\nNotes: call first"));
    EXPECT_TRUE(DropOnGrid(text));
    ASSERT_EQ(KeeperTestOpenEntries().size(), 1u);
    // A reference into the dialog, which stays open until TearDown, so it remains usable after the
    // second drop.
    const PasswordEntry& entry = KeeperTestOpenEntries()[0]->GetEntry();
    // The id is still zero because the entry has not been saved.
    EXPECT_EQ(entry.id, 0);
    EXPECT_EQ(entry.folder_path, CString(L"Work"));
    EXPECT_EQ(entry.title, CString(L"Bank"));
    EXPECT_EQ(entry.location, CString(L"https://bank.example/login"));
    EXPECT_EQ(entry.user_name, CString(L"jdoe"));
    EXPECT_EQ(entry.password, CString(L"s3cret!"));
    // The line with the password is left out of the comments, while other lines such as the notes
    // are kept.
    EXPECT_EQ(entry.comments.Find(CString(L"s3cret")), -1);
    EXPECT_NE(entry.comments.Find(CString(L"Notes: call first")), -1);
    // Nothing is stored before the user saves.
    EXPECT_TRUE(view.Entries().empty());

    // Files: UTF-16 with its mark, Windows-1252, and one too large to read,
    // which gives its path; the texts are joined by an empty line.
    const QDir root(TestFolders::Root());
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : QStringLiteral("Title: Caf\u00e9 Wifi\r\nPassword: hunter2"))
        utf16.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
    WriteFileBytes(root.filePath(QStringLiteral("one.txt")), utf16);
    // These bytes are not valid UTF-8. The expected € for 0x80 also tells Windows-1252 from
    // Latin-1, where that byte is a control character.
    WriteFileBytes(root.filePath(QStringLiteral("two.txt")), QByteArray("Se\xF1or notes \x80"));
    // 1024 * 1024 + 1 bytes, one more than a mebibyte. The comments must then hold the path of the
    // file and none of its x characters.
    WriteFileBytes(root.filePath(QStringLiteral("big.txt")), QByteArray(1048577, 'x'));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(root.filePath(QStringLiteral("one.txt"))),
                   QUrl::fromLocalFile(root.filePath(QStringLiteral("two.txt"))),
                   QUrl::fromLocalFile(root.filePath(QStringLiteral("big.txt")))});
    EXPECT_TRUE(DropOnGrid(files));
    ASSERT_EQ(KeeperTestOpenEntries().size(), 2u);
    // Two dialogs are open now, in no fixed order, so the new one is whichever is not titled
    // "Bank".
    const CPasswordEntryDialog* second = KeeperTestOpenEntries()[0]->GetEntry().title == CString(L"Bank")
                                             ? KeeperTestOpenEntries()[1]
                                             : KeeperTestOpenEntries()[0];
    const PasswordEntry& fromFiles = second->GetEntry();
    EXPECT_EQ(fromFiles.title, CString(L"Caf\u00e9 Wifi"));
    EXPECT_EQ(fromFiles.password, CString(L"hunter2"));
    EXPECT_NE(fromFiles.comments.Find(CString(L"Se\u00f1or notes \u20ac")), -1);
    EXPECT_NE(fromFiles.comments.Find(CString(root.filePath(QStringLiteral("big.txt")))), -1);
    EXPECT_EQ(fromFiles.comments.Find(CString(L"hunter2")), -1);
    EXPECT_EQ(fromFiles.comments.Find(CString(L"xxxx")), -1);

    // Data without text is refused when the drag enters; text that comes to
    // nothing says what to do instead.
    QMimeData picture;
    picture.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    EXPECT_FALSE(DropOnGrid(picture));
    // No prompt appeared, so the picture was turned away without a message.
    EXPECT_TRUE(TestPrompter().Taken().empty());
    QMimeData blank;
    blank.setText(QString());
    EXPECT_FALSE(DropOnGrid(blank));
    // One prompt shows that this data passed the enter step and was refused only at the drop.
    ASSERT_EQ(TestPrompter().Taken().size(), 1u);
    EXPECT_TRUE(TestPrompter().Taken()[0].request.text.q().startsWith(
        QStringLiteral("Tavmora could not read this drop. Try copying the entry text from EfficientPIM")));
    EXPECT_EQ(KeeperTestOpenEntries().size(), 2u);
}

// --- The folder pane -----------------------------------------------------------

class PasswordFolderPaneTest : public ::testing::Test
{
protected:
    // The paths mix slashes, backslashes, case and blanks on purpose. They are stored before the
    // bar is built, because the tests expect it to show them without a reload. The spy comes last,
    // so it records nothing from the construction.
    void SetUp() override
    {
        CString error;
        for (const wchar_t* path : {L"Work/Email", L"work\\Travel", L" \\Private\\ "})
            ASSERT_TRUE(AddPasswordFolder(CString(path), error)) << error.ToStdString();
        bar = std::make_unique<CPasswordKeeperBar>();
        spy = std::make_unique<QSignalSpy>(bar.get(), &CPasswordKeeperBar::FolderSelected);
    }

    // The wildcard with the recursive flag visits items at every depth. The path must match
    // exactly, including case and kind of separator; null means there is no such item.
    QTreeWidgetItem* Item(const QString& path) const
    {
        for (QTreeWidgetItem* item :
             bar->Tree()->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive))
            if (CPasswordFolderTree::PathOf(item) == path)
                return item;
        return nullptr;
    }

    std::vector<QString> Reported() const
    {
        std::vector<QString> paths;
        for (const QList<QVariant>& call : *spy)
            paths.push_back(call[0].toString());
        return paths;
    }

    // Reads the store rather than the tree, so a test can tell a change in the data from one on
    // screen.
    std::vector<CString> Folders() const
    {
        std::vector<CString> folders;
        CString error;
        EXPECT_TRUE(LoadPasswordFolders(folders, error));
        return folders;
    }

    std::unique_ptr<CPasswordKeeperBar> bar;
    // Declared after bar, so the spy is destroyed before the object it listens to.
    std::unique_ptr<QSignalSpy> spy;
};

// "Work/Email" and "work\Travel" share one node, since case and separator do not matter when
// branches are matched. The node takes the first spelling, yet each leaf keeps its path as it was
// stored. The blanks and outer backslashes around "Private" are gone.
TEST_F(PasswordFolderPaneTest, PathsBecomeOneTreeWithTheStoredPathsOnTheirItems)
{
    CPasswordFolderTree* tree = bar->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("All Passwords"));
    EXPECT_EQ(tree->currentItem(), root);
    ASSERT_EQ(root->childCount(), 2);
    // The order of Work and Private is not assumed, so both are found by their text.
    QTreeWidgetItem* work = root->child(0)->text(0) == QLatin1String("Work") ? root->child(0) : root->child(1);
    QTreeWidgetItem* priv = work == root->child(0) ? root->child(1) : root->child(0);
    EXPECT_EQ(CPasswordFolderTree::PathOf(work), QStringLiteral("Work"));
    ASSERT_EQ(work->childCount(), 2);
    EXPECT_EQ(work->child(0)->text(0), QStringLiteral("Email"));
    EXPECT_EQ(CPasswordFolderTree::PathOf(work->child(0)), QStringLiteral("Work/Email"));
    EXPECT_EQ(work->child(1)->text(0), QStringLiteral("Travel"));
    EXPECT_EQ(CPasswordFolderTree::PathOf(work->child(1)), QStringLiteral("work\\Travel"));
    EXPECT_EQ(priv->text(0), QStringLiteral("Private"));
    EXPECT_EQ(priv->childCount(), 0);

    // Choosing a folder reports its stored path; a rebuild reports nothing.
    tree->setCurrentItem(work->child(0));
    // The rebuild puts the selection back on the root. Reporting that would add a second path to
    // the list checked below.
    bar->ReloadFolders();
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_EQ(Reported(), std::vector<QString>{QStringLiteral("Work/Email")});
}

TEST_F(PasswordFolderPaneTest, RootOffersOnlyCreateWhichProposesAnEmptyPath)
{
    CPasswordFolderTree* tree = bar->Tree();
    // Starts with text, so an empty value afterwards proves that the callback ran and read the
    // field.
    QString proposed = QStringLiteral("unset");
    TestChooser().ScriptMenu({ID_PASSWORD_FOLDER_CREATE});
    // The callback accepts any modal QDialog, so the title check confirms that the right one
    // opened.
    WhenRecordDialogShown<QDialog>([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create Password Folder"));
        auto* edit = RecordChild<QLineEdit>(dialog, "folderEdit");
        proposed = edit->text();
        edit->setText(QStringLiteral(" Home/Bills "));
        dialog.accept();
    });
    // The menu, the scripted choice and the dialog all run inside this call.
    tree->ShowFolderMenu(QPoint(10, 10), false);
    ASSERT_EQ(TestChooser().MenuRequests().size(), 1u);
    const std::vector<MenuChoiceItem> items = TestChooser().MenuRequests()[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, CString(L"Create Folder"));
    EXPECT_TRUE(items[0].enabled);
    EXPECT_FALSE(items[1].enabled);
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(proposed, QString());
    // The blanks are trimmed, the slash becomes a backslash, and the new folder is selected and
    // reported once.
    EXPECT_EQ(Reported(), std::vector<QString>{QStringLiteral("Home\\Bills")});
    EXPECT_EQ(CPasswordFolderTree::PathOf(tree->currentItem()), QStringLiteral("Home\\Bills"));
    EXPECT_NE(Item(QStringLiteral("Home\\Bills")), nullptr);
}

TEST_F(PasswordFolderPaneTest, CreateUnderAFolderRefusesBlanksAndRenameIgnoresACaseChange)
{
    CPasswordFolderTree* tree = bar->Tree();
    tree->setCurrentItem(Item(QStringLiteral("Work")));
    // Selecting the item above is itself reported; clearing leaves only what the dialogs cause.
    spy->clear();
    QString proposed;
    bool stillOpen = false;
    WhenRecordDialogShown<QDialog>([&](QDialog& dialog) {
        auto* edit = RecordChild<QLineEdit>(dialog, "folderEdit");
        proposed = edit->text();
        edit->setText(QStringLiteral("   "));
        dialog.accept();
        // Accepting a blank name must leave the dialog open, which has to be observed here, while
        // it is still running.
        stillOpen = dialog.isVisible();
        // Ends the dialog's event loop; without it CreateFolder would not return.
        dialog.reject();
    });
    tree->CreateFolder();
    EXPECT_EQ(proposed, QStringLiteral("Work\\"));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(KeeperTestMessages(), std::vector<CString>{CString(L"Enter a folder name.")});

    const std::vector<CString> before = Folders();
    WhenRecordDialogShown<QDialog>([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Rename Password Folder"));
        RecordChild<QLineEdit>(dialog, "folderEdit")->setText(QStringLiteral("WORK"));
        dialog.accept();
    });
    // "Work" is still the current item. Changing it to "WORK" differs only in case, so the dialog
    // closes but the store stays the same and nothing is reported.
    tree->RenameFolder();
    EXPECT_EQ(Folders(), before);
    EXPECT_TRUE(Reported().empty());

    // A real rename takes the typed separator and reports the new path.
    tree->setCurrentItem(Item(QStringLiteral("work\\Travel")));
    spy->clear();
    WhenRecordDialogShown<QDialog>([&](QDialog& dialog) {
        RecordChild<QLineEdit>(dialog, "folderEdit")->setText(QStringLiteral("work/Trips"));
        dialog.accept();
    });
    tree->RenameFolder();
    // The separator is converted, but the typed lower-case "work" is kept.
    EXPECT_EQ(Reported(), std::vector<QString>{QStringLiteral("work\\Trips")});
    EXPECT_EQ(Item(QStringLiteral("work\\Travel")), nullptr);
    EXPECT_NE(Item(QStringLiteral("work\\Trips")), nullptr);
}

TEST_F(PasswordFolderPaneTest, DeleteAsksAndThenReportsTheRoot)
{
    CPasswordFolderTree* tree = bar->Tree();
    tree->setCurrentItem(Item(QStringLiteral("work\\Travel")));
    spy->clear();
    // Answers are used in order: the first delete is declined and must leave the folder in place,
    // the second is confirmed.
    TestPrompter().Script({PromptResult::No, PromptResult::Yes});
    tree->DeleteFolder();
    EXPECT_NE(Item(QStringLiteral("work\\Travel")), nullptr);
    tree->DeleteFolder();
    ASSERT_EQ(KeeperTestMessages().size(), 2u);
    EXPECT_EQ(KeeperTestMessages()[0], CString(L"Delete the folder \"work\\Travel\"?\n\nPasswords in this folder and "
                                               L"its subfolders will be moved to All Passwords."));
    EXPECT_EQ(Item(QStringLiteral("work\\Travel")), nullptr);
    // One report for two attempts: the declined delete reports nothing, and the confirmed one
    // names the root, where the passwords go.
    EXPECT_EQ(Reported(), std::vector<QString>{QStringLiteral("All Passwords")});
}

} // namespace

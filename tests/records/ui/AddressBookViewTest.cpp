/*
 * Drives the address book view through its grid, buttons and commands, with the dialogs around it
 * replaced by recorders. Answers for the file chooser and the prompter are scripted before the
 * action that asks for them, and the requests are inspected afterwards. Contacts reach the store
 * either directly through SaveContact, followed by Reload, or through the view's own import.
 * Placeholder and error rows carry id 0, which is how the view tells them from saved contacts.
 */
#include "records/ui/AddressBookView.h"

#include "core/AppFolders.h"
#include "records/VCard.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/RecordsCommandIds.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The record is not stored yet; a test that needs an id passes it to SaveContact first.
ContactRecord AddressBookTestContact(const wchar_t* display, const wchar_t* full, const wchar_t* email)
{
    ContactRecord contact;
    contact.display_name = CString(display);
    contact.full_name = CString(full);
    contact.email = CString(email);
    return contact;
}

std::vector<CString> AddressBookTestMessages()
{
    std::vector<CString> texts;
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        texts.push_back(shown.request.text);
    return texts;
}

// The contact dialog is a static hook of the view class, shared by all views. The fixture installs
// one that captures this, so it has to be taken out again before the fixture is gone.
class AddressBookViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CAddressBookView::SetContactDialog([this](QWidget*, int contactId) {
            opened.push_back(contactId);
            return dialogResult;
        });
        view = std::make_unique<CAddressBookView>(nullptr);
        view->resize(900, 500);
    }
    void TearDown() override
    {
        // The view goes first, so it never exists without the hook that stands in for the real
        // dialog.
        view.reset();
        CAddressBookView::SetContactDialog({});
    }

    // Ids in the order the dialog was asked for; 0 means a new contact.
    std::vector<int> opened;
    // What the replaced dialog reports back to the view.
    bool dialogResult = true;
    std::unique_ptr<CAddressBookView> view;
};

TEST_F(AddressBookViewTest, EmptyBookSaysSoAndDeleteAsksForASavedContact)
{
    view->OnInitialUpdate();
    ASSERT_EQ(view->Grid()->Rows().size(), 1u);
    EXPECT_EQ(view->Grid()->Rows()[0].cells[0].toString(), QStringLiteral("No contacts found"));
    EXPECT_EQ(view->Grid()->Rows()[0].id, 0);
    // The placeholder can be selected like a normal row. Its id 0 must then lead to the two
    // messages rather than to a delete or an export.
    ASSERT_TRUE(view->Grid()->SelectId(0));
    view->findChild<QPushButton*>(QStringLiteral("AddressBookDelete"))->click();
    view->findChild<QPushButton*>(QStringLiteral("AddressBookExport"))->click();
    EXPECT_EQ(AddressBookTestMessages(), (std::vector<CString>{CString(L"Select a saved contact to delete."),
                                                               CString(L"Select a saved contact to export.")}));
}

TEST_F(AddressBookViewTest, NameColumnFallsBackToTheFullNameThenTheAddress)
{
    const struct
    {
        const wchar_t* display;
        const wchar_t* full;
        const wchar_t* email;
        const wchar_t* shown;
    } cases[] = {
        {L"  Ann Lee  ", L"Ann Marie Lee", L"ann@example.org", L"Ann Lee"},
        {L"   ", L" Bob Stone ", L"bob@example.org", L"Bob Stone"},
        {L"", L"", L"carl@example.org", L"carl@example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAddressBookView::ContactDisplayName(AddressBookTestContact(c.display, c.full, c.email)),
                  CString(c.shown));

    ContactRecord stored = AddressBookTestContact(L"", L"Dana Full", L"dana@example.org");
    stored.company = CString(L"Tavmora");
    CString error;
    // SaveContact writes the new id into the record, which is what the row's id is compared with
    // below.
    ASSERT_TRUE(SaveContact(stored, error)) << error.ToStdString();
    // The contact was stored behind the view's back, so the grid shows it only after a reload.
    view->Reload();
    ASSERT_EQ(view->Grid()->Rows().size(), 1u);
    const std::vector<QVariant>& cells = view->Grid()->Rows()[0].cells;
    EXPECT_EQ(cells[0].toString(), QStringLiteral("Dana Full"));
    EXPECT_EQ(cells[1].toString(), QStringLiteral("Tavmora"));
    EXPECT_EQ(cells[3].toString(), QStringLiteral("dana@example.org"));
    EXPECT_EQ(cells[5].toString(), QStringLiteral("Address Book"));
    EXPECT_EQ(view->Grid()->Rows()[0].id, stored.id);
}

TEST_F(AddressBookViewTest, ExportProposesACleanFileNameAndWritesTheCard)
{
    const struct
    {
        const wchar_t* display;
        const wchar_t* full;
        const wchar_t* file;
    } cases[] = {
        {L"A/B?C", L"", L"A_B_C.vcf"},
        {L"\\:*\"<>|", L"", L"_______.vcf"},
        {L"", L"  Eve Full ", L"Eve Full.vcf"},
        {L"", L"   ", L"contact.vcf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAddressBookView::ExportFileName(AddressBookTestContact(c.display, c.full, L"")), CString(c.file));

    ContactRecord contact = AddressBookTestContact(L"Team/Lead?", L"", L"lead@example.org");
    CString error;
    ASSERT_TRUE(SaveContact(contact, error));
    view->Reload();
    ASSERT_TRUE(view->Grid()->SelectId(contact.id));
    // The chosen path has no extension on purpose; the view must add .vcf, and the file is read
    // back under that name.
    const QString target = QDir(TestFolders::Root()).filePath(QStringLiteral("lead"));
    TestChooser().ScriptFile(CString(target));
    view->ExportVCard();
    ASSERT_EQ(TestChooser().FileRequests().size(), 1u);
    EXPECT_EQ(TestChooser().FileRequests()[0].fileName, CString(L"Team_Lead_.vcf"));
    EXPECT_EQ(TestChooser().FileRequests()[0].kind, FileChoiceKind::SaveFile);
    EXPECT_TRUE(ReadFileBytes(target + QStringLiteral(".vcf")).contains("lead@example.org"));
    // A successful export stays silent.
    EXPECT_TRUE(TestPrompter().Taken().empty());
}

TEST_F(AddressBookViewTest, DoubleClickOpensTheSelectedContactOrNone)
{
    ContactRecord contact = AddressBookTestContact(L"Fay", L"", L"fay@example.org");
    CString error;
    ASSERT_TRUE(SaveContact(contact, error));
    view->Reload();
    view->show();
    QWidget* viewport = view->Grid()->View()->viewport();
    // The point lies five pixels above the lower edge, clear of the single row at the top. What
    // opens thus depends on the selection alone: with none the dialog gets 0, and after SelectId
    // the same click passes the contact's id.
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(viewport->width() / 2, viewport->height() - 5));
    ASSERT_TRUE(view->Grid()->SelectId(contact.id));
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(viewport->width() / 2, viewport->height() - 5));
    view->GetCommandMap().Execute(ID_ADDRESSBOOK_NEW_CONTACT);
    EXPECT_EQ(opened, (std::vector<int>{0, contact.id, 0}));
}

TEST_F(AddressBookViewTest, ImportedCardIsListedAtOnceAndDeleteAsksFirst)
{
    view->Reload();
    const QString card = QDir(TestFolders::Root()).filePath(QStringLiteral("gil.vcf"));
    WriteFileBytes(card, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gil Green\r\nEMAIL;TYPE=INTERNET:gil@example.org\r\n"
                         "END:VCARD\r\n");
    TestChooser().ScriptFile(CString(card));
    view->findChild<QPushButton*>(QStringLiteral("AddressBookImport"))->click();
    // No Reload is called after the click, so the import has to refresh the grid itself.
    ASSERT_EQ(view->Grid()->Rows().size(), 1u);
    EXPECT_EQ(view->Grid()->Rows()[0].cells[3].toString(), QStringLiteral("gil@example.org"));

    ASSERT_TRUE(view->Grid()->SelectId(view->Grid()->Rows()[0].id));
    // The answer must be waiting before the delete, which asks at once.
    TestPrompter().Script({PromptResult::Yes});
    view->DeleteSelectedContact();
    // This is the only message of the test, so the import did not show one.
    EXPECT_EQ(AddressBookTestMessages(), std::vector<CString>{CString(L"Delete this contact from the address book?")});
    ASSERT_EQ(view->Grid()->Rows().size(), 1u);
    EXPECT_EQ(view->Grid()->Rows()[0].cells[0].toString(), QStringLiteral("No contacts found"));
}

TEST_F(AddressBookViewTest, UnreadableStoreShowsItsTextInTheCompanyColumn)
{
    // A folder is created where the database file belongs, so the store cannot open it as a file.
    ASSERT_TRUE(QDir().mkpath(GetDatabaseFilePath(CString(L"address_book.db.sqlite")).q()));
    view->Reload();
    ASSERT_EQ(view->Grid()->Rows().size(), 1u);
    EXPECT_EQ(view->Grid()->Rows()[0].cells[0].toString(), QStringLiteral("Unable to load address book"));
    // The wording of the store's error is not fixed here, only that some text appears.
    EXPECT_FALSE(view->Grid()->Rows()[0].cells[1].toString().isEmpty());
    EXPECT_EQ(view->Grid()->Rows()[0].id, 0);
}

} // namespace

#include "records/AddressBookStore.h"

#include "core/AppFolders.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <gtest/gtest.h>

namespace {

ContactRecord Make(const wchar_t* display, const wchar_t* email, const wchar_t* company = L"")
{
    ContactRecord c;
    c.display_name = CString(display);
    c.email = CString(email);
    c.company = CString(company);
    return c;
}

std::vector<CString> Names(const std::vector<ContactRecord>& contacts)
{
    std::vector<CString> names;
    for (const ContactRecord& c : contacts)
        names.push_back(c.display_name);
    return names;
}

} // namespace

TEST(AddressBookStore, SavesUpdatesFiltersAndDeletes)
{
    CString error;
    ContactRecord bob = Make(L"  bob ", L"bob@example.com", L"ACME Tools");
    ASSERT_TRUE(SaveContact(bob, error)) << error.ToStdString();
    EXPECT_GT(bob.id, 0);
    EXPECT_EQ(bob.display_name, CString(L"bob"));

    ContactRecord alice = Make(L"Alice", L"alice@other.org");
    ContactRecord emailOnly = Make(L"", L" carol@acme.example ");
    ASSERT_TRUE(SaveContact(alice, error));
    ASSERT_TRUE(SaveContact(emailOnly, error));
    EXPECT_EQ(emailOnly.display_name, CString(L"carol@acme.example"));

    std::vector<ContactRecord> contacts;
    ASSERT_TRUE(LoadContacts(contacts, error));
    EXPECT_EQ(Names(contacts),
              (std::vector<CString>{CString(L"Alice"), CString(L"bob"), CString(L"carol@acme.example")}));
    EXPECT_TRUE(error.IsEmpty());

    ASSERT_TRUE(LoadContacts(contacts, error, CString(L"  ACME ")));
    EXPECT_EQ(Names(contacts), (std::vector<CString>{CString(L"bob"), CString(L"carol@acme.example")}));

    alice.notes = CString(L"line 1\r\nline 2");
    ASSERT_TRUE(SaveContact(alice, error));
    ASSERT_TRUE(LoadContacts(contacts, error, CString(L"alice")));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0], alice);

    ASSERT_TRUE(DeleteContact(bob.id, error));
    ASSERT_TRUE(DeleteContact(9999, error));
    ASSERT_TRUE(LoadContacts(contacts, error));
    EXPECT_EQ(contacts.size(), 2u);
}

TEST(AddressBookStore, ContactWithoutAnyNameIsRefusedBeforeTheDatabaseIsOpened)
{
    ContactRecord blank = Make(L"  ", L" ");
    blank.full_name = CString(L"\t");
    CString error;
    EXPECT_FALSE(SaveContact(blank, error));
    EXPECT_EQ(error, CString(L"Enter a display name, full name, or e-mail address for the contact."));
    EXPECT_FALSE(QFileInfo::exists(GetDatabaseFilePath(CString(L"address_book.db.sqlite")).q()));
}

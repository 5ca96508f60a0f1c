#pragma once

#include "platform/CString.h"

#include <ostream>
#include <vector>

class CSqliteDatabase;

// One contact of the address book ("address_book.db.sqlite", table contacts).
// Address and notes keep their lines separated by CR LF.
struct ContactRecord
{
    int id = 0; // not above 0: not stored yet
    CString display_name = CString(L"");
    CString full_name = CString(L"");
    CString title = CString(L"");
    CString company = CString(L"");
    CString email = CString(L"");
    CString phone = CString(L"");
    CString website = CString(L"");
    CString address = CString(L"");
    CString notes = CString(L"");

    friend bool operator==(const ContactRecord&, const ContactRecord&) = default;
};

void PrintTo(const ContactRecord& contact, std::ostream* os);

// Every call opens the database, works and closes it again. Failures return
// false with one sentence in error; LoadContacts, SaveContact and
// DeleteContact empty error on success.
bool OpenAddressBookDatabase(CSqliteDatabase& db, CString& error);
bool EnsureAddressBookSchema(CString& error);

// The contacts whose display name, full name, company, e-mail or phone holds
// the filter (trimmed, any letter case); all of them for an empty filter.
// Ordered by display name, then e-mail, without regard to letter case.
bool LoadContacts(std::vector<ContactRecord>& contacts, CString& error, CString filter = CString(L""));

// Trims the names and e-mail, fills an empty display name from the full name
// or e-mail, then inserts (id not above 0; the record gets its new id) or
// updates.
bool SaveContact(ContactRecord& contact, CString& error);

// Saves several new contacts in one transaction: all of them or none.
bool SaveNewContacts(std::vector<ContactRecord>& contacts, CString& error);

bool DeleteContact(int id, CString& error);

#include "records/AddressBookStore.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"

namespace {

const char* const kSchema = "CREATE TABLE IF NOT EXISTS contacts ("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " display_name TEXT NOT NULL,"
                            " full_name TEXT,"
                            " title TEXT,"
                            " company TEXT,"
                            " email TEXT,"
                            " phone TEXT,"
                            " website TEXT,"
                            " address TEXT,"
                            " notes TEXT,"
                            " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
                            " updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
                            "CREATE INDEX IF NOT EXISTS ix_contacts_display_name ON contacts(display_name COLLATE "
                            "NOCASE, email COLLATE NOCASE);";

CString AddressBookPath()
{
    return GetDatabaseFilePath(CString(L"address_book.db.sqlite"));
}

bool OpenWithPragmas(CSqliteDatabase& db, CString& error)
{
    if (!db.Open(AddressBookPath(), 15000, false, error))
        return false;
    CString ignored;
    db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", ignored);
    return true;
}

// Lower-cases A-Z only, as the filter is defined.
QString LowerAscii(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    return result;
}

bool NormalizeNames(ContactRecord& contact, CString& error)
{
    contact.display_name.Trim();
    contact.full_name.Trim();
    contact.email.Trim();
    if (contact.display_name.IsEmpty())
        contact.display_name = contact.full_name.IsEmpty() ? contact.email : contact.full_name;
    if (contact.display_name.IsEmpty()) {
        error = CString(L"Enter a display name, full name, or e-mail address for the contact.");
        return false;
    }
    return true;
}

bool WriteContact(CSqliteDatabase& db, ContactRecord& contact, CString& error)
{
    const bool insert = contact.id <= 0;
    CSqliteStatement statement = db.Prepare(
        insert
            ? "INSERT INTO contacts (display_name, full_name, title, company, email, phone, website, address, notes, "
              "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP);"
            : "UPDATE contacts SET display_name = ?, full_name = ?, title = ?, company = ?, email = ?, phone = ?, "
              "website = ?, address = ?, notes = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;",
        error);
    if (!statement.IsValid())
        return false;
    const CString* fields[] = {&contact.display_name, &contact.full_name, &contact.title,
                               &contact.company,      &contact.email,     &contact.phone,
                               &contact.website,      &contact.address,   &contact.notes};
    int index = 1;
    for (const CString* field : fields)
        statement.BindText(index++, *field);
    if (!insert)
        statement.BindInt(10, contact.id);
    if (statement.Step(error) != CSqliteStatement::StepResult::Done)
        return false;
    if (insert)
        contact.id = static_cast<int>(db.LastInsertRowId());
    return true;
}

} // namespace

void PrintTo(const ContactRecord& c, std::ostream* os)
{
    *os << "{id " << c.id << ", display '" << c.display_name.ToStdString() << "', full '" << c.full_name.ToStdString()
        << "', title '" << c.title.ToStdString() << "', company '" << c.company.ToStdString() << "', email '"
        << c.email.ToStdString() << "', phone '" << c.phone.ToStdString() << "', website '" << c.website.ToStdString()
        << "', address '" << c.address.ToStdString() << "', notes '" << c.notes.ToStdString() << "'}";
}

bool EnsureAddressBookSchema(CString& error)
{
    CSqliteDatabase db;
    if (!OpenWithPragmas(db, error))
        return false;
    return db.Exec(kSchema, error);
}

bool OpenAddressBookDatabase(CSqliteDatabase& db, CString& error)
{
    if (!OpenWithPragmas(db, error))
        return false;
    if (!EnsureAddressBookSchema(error)) {
        db.Close();
        return false;
    }
    return true;
}

bool LoadContacts(std::vector<ContactRecord>& contacts, CString& error, CString filter)
{
    contacts.clear();
    CSqliteDatabase db;
    if (!OpenAddressBookDatabase(db, error))
        return false;
    CSqliteStatement statement = db.Prepare(
        "SELECT id, display_name, IFNULL(full_name, ''), IFNULL(title, ''), IFNULL(company, ''), IFNULL(email, ''), "
        "IFNULL(phone, ''), IFNULL(website, ''), IFNULL(address, ''), IFNULL(notes, '') FROM contacts "
        "ORDER BY display_name COLLATE NOCASE, email COLLATE NOCASE, id;",
        error);
    if (!statement.IsValid())
        return false;

    filter.Trim();
    const QString needle = LowerAscii(filter.q());
    const bool read = statement.ForEachRow(error, [&](const CSqliteStatement& row) {
        ContactRecord c;
        c.id = row.ColumnInt(0);
        c.display_name = row.ColumnText(1);
        c.full_name = row.ColumnText(2);
        c.title = row.ColumnText(3);
        c.company = row.ColumnText(4);
        c.email = row.ColumnText(5);
        c.phone = row.ColumnText(6);
        c.website = row.ColumnText(7);
        c.address = row.ColumnText(8);
        c.notes = row.ColumnText(9);
        bool passes = needle.isEmpty();
        for (const CString* field : {&c.display_name, &c.full_name, &c.company, &c.email, &c.phone}) {
            if (passes)
                break;
            passes = LowerAscii(field->q()).contains(needle);
        }
        if (passes)
            contacts.push_back(std::move(c));
    });
    // A list cut short by a read error is not the address book.
    if (!read) {
        contacts.clear();
        return false;
    }
    error.Empty();
    return true;
}

bool SaveContact(ContactRecord& contact, CString& error)
{
    if (!NormalizeNames(contact, error))
        return false;
    CSqliteDatabase db;
    if (!OpenAddressBookDatabase(db, error))
        return false;
    if (!WriteContact(db, contact, error))
        return false;
    error.Empty();
    return true;
}

bool SaveNewContacts(std::vector<ContactRecord>& contacts, CString& error)
{
    std::vector<ContactRecord> pending = contacts;
    for (ContactRecord& contact : pending) {
        contact.id = 0;
        if (!NormalizeNames(contact, error))
            return false;
    }
    CSqliteDatabase db;
    if (!OpenAddressBookDatabase(db, error))
        return false;
    const bool saved = RunInSqliteTransaction(db, error, [&] {
        for (ContactRecord& contact : pending) {
            if (!WriteContact(db, contact, error))
                return false;
        }
        return true;
    });
    if (!saved)
        return false;
    contacts = std::move(pending);
    error.Empty();
    return true;
}

bool DeleteContact(int id, CString& error)
{
    CSqliteDatabase db;
    if (!OpenAddressBookDatabase(db, error))
        return false;
    CSqliteStatement statement = db.Prepare("DELETE FROM contacts WHERE id = ?;", error);
    if (!statement.IsValid())
        return false;
    statement.BindInt(1, id);
    if (statement.Step(error) != CSqliteStatement::StepResult::Done)
        return false;
    error.Empty();
    return true;
}

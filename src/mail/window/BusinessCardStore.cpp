/*
 * Keeps business cards in a SQLite table, supplying the SQL and the field mapping while the shared
 * default-row functions do the loading, saving and deleting. Those functions receive
 * OpenBusinessCardStore as a callback, so the table exists before a statement runs against it.
 * CardTexts fixes the order of the text fields for reading and writing alike, and the column lists
 * in the statements have to follow it.
 */
#include "mail/window/BusinessCardStore.h"

#include "mail/backend/MailAccount.h"
#include "mail/window/DefaultRowStore.h"
#include "platform/Sqlite.h"

#include <array>
#include <ostream>

namespace {

// Runs at every open, so both statements must stay harmless when the table and index already
// exist. A column added here would not reach existing databases, because IF NOT EXISTS skips the
// whole definition.
const char kCreateBusinessCards[] =
    "CREATE TABLE IF NOT EXISTS email_business_cards ( id INTEGER PRIMARY KEY AUTOINCREMENT, display_name TEXT NOT "
    "NULL, full_name TEXT, title TEXT, company TEXT, email TEXT, phone TEXT, website TEXT, address TEXT, body_html "
    "TEXT, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT "
    "NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE INDEX IF NOT EXISTS ix_email_business_cards_default ON "
    "email_business_cards(is_default DESC, display_name COLLATE NOCASE);";

// Columns are read by position: 0 is the id, 1 to 9 are the texts of CardTexts and 10 is the
// default flag. IFNULL turns missing optional texts into empty strings, and the final sort by id
// keeps cards of the same name in a stable order.
const char kSelectBusinessCards[] =
    "SELECT id, display_name, IFNULL(full_name, ''), IFNULL(title, ''), IFNULL(company, ''), IFNULL(email, ''), "
    "IFNULL(phone, ''), IFNULL(website, ''), IFNULL(address, ''), IFNULL(body_html, ''), is_default FROM "
    "email_business_cards ORDER BY is_default DESC, display_name COLLATE NOCASE, id;";

// The members are given by position: clear the defaults, insert, update, delete. Insert and update
// number their placeholders alike, texts at 1 to 9 and the flag at 10, so one bind function serves
// both; the update adds the id at 11.
const DefaultRowStatements kBusinessCardStatements{
    "UPDATE email_business_cards SET is_default = 0;",
    "INSERT INTO email_business_cards (display_name, full_name, title, company, email, phone, website, address, "
    "body_html, is_default, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP);",
    "UPDATE email_business_cards SET display_name = ?, full_name = ?, title = ?, company = ?, email = ?, phone = ?, "
    "website = ?, address = ?, body_html = ?, is_default = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;",
    "DELETE FROM email_business_cards WHERE id = ?;",
};

// The card's texts in the order of the table's columns.
std::array<CString*, 9> CardTexts(BusinessCard& card)
{
    // The pointers refer into the card passed in, so the array must not outlive it. A new text
    // field needs its place here and in the select, insert and update statements.
    return {&card.displayName, &card.fullName, &card.title,   &card.company, &card.email,
            &card.phone,       &card.website,  &card.address, &card.html};
}

} // namespace

void PrintTo(const BusinessCard& c, std::ostream* os)
{
    *os << "BusinessCard{id=" << c.id << " display=\"" << c.displayName.ToStdString() << "\" full=\""
        << c.fullName.ToStdString() << "\" title=\"" << c.title.ToStdString() << "\" company=\""
        << c.company.ToStdString() << "\" email=\"" << c.email.ToStdString() << "\" phone=\"" << c.phone.ToStdString()
        << "\" web=\"" << c.website.ToStdString() << "\" address=\"" << c.address.ToStdString() << "\" html=<"
        << c.html.GetLength() << " chars> default=" << c.isDefault << '}';
}

bool OpenBusinessCardStore(CSqliteDatabase& db, CString& error)
{
    if (!OpenSettingsDatabase(db, error))
        return false;
    if (!db.Exec(kCreateBusinessCards, error)) {
        // Closing here means a failed call never leaves the caller with an open database that
        // lacks the table.
        db.Close();
        return false;
    }
    return true;
}

bool LoadBusinessCards(std::vector<BusinessCard>& out, CString& error)
{
    return LoadDefaultRows(OpenBusinessCardStore, kSelectBusinessCards, out, error, [](const CSqliteStatement& row) {
        BusinessCard card;
        card.id = row.ColumnInt(0);
        int column = 1;
        for (CString* text : CardTexts(card))
            *text = row.ColumnText(column++);
        // After the nine texts column has reached 10, the position of is_default.
        card.isDefault = row.ColumnInt(column) != 0;
        return card;
    });
}

bool SaveBusinessCard(BusinessCard& card, CString& error)
{
    // SQLite numbers parameters from 1. The returned index is the next free one, 11 here, which is
    // where the update statement expects the id.
    const auto bind = [&card](CSqliteStatement& statement) {
        int index = 1;
        for (const CString* text : CardTexts(card))
            statement.BindText(index++, *text);
        statement.BindInt(index++, card.isDefault ? 1 : 0);
        return index;
    };
    // The id is passed along with the flag so that the shared code can choose between insert and
    // update and store a new id in the card.
    return SaveDefaultRow(OpenBusinessCardStore, kBusinessCardStatements, card.isDefault, card.id, bind, error);
}

bool DeleteBusinessCard(int id, CString& error)
{
    return DeleteDefaultRow(OpenBusinessCardStore, kBusinessCardStatements, id, error);
}

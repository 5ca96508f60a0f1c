#include "mail/window/BusinessCardStore.h"

#include "mail/backend/MailAccount.h"
#include "platform/Sqlite.h"

#include <ostream>

namespace {

const char kCreateBusinessCards[] =
    "CREATE TABLE IF NOT EXISTS email_business_cards ( id INTEGER PRIMARY KEY AUTOINCREMENT, display_name TEXT NOT "
    "NULL, full_name TEXT, title TEXT, company TEXT, email TEXT, phone TEXT, website TEXT, address TEXT, body_html "
    "TEXT, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT "
    "NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE INDEX IF NOT EXISTS ix_email_business_cards_default ON "
    "email_business_cards(is_default DESC, display_name COLLATE NOCASE);";

const char kSelectBusinessCards[] =
    "SELECT id, display_name, IFNULL(full_name, ''), IFNULL(title, ''), IFNULL(company, ''), IFNULL(email, ''), "
    "IFNULL(phone, ''), IFNULL(website, ''), IFNULL(address, ''), IFNULL(body_html, ''), is_default FROM "
    "email_business_cards ORDER BY is_default DESC, display_name COLLATE NOCASE, id;";

const char kInsertBusinessCard[] =
    "INSERT INTO email_business_cards (display_name, full_name, title, company, email, phone, website, address, "
    "body_html, is_default, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP);";

const char kUpdateBusinessCard[] =
    "UPDATE email_business_cards SET display_name = ?, full_name = ?, title = ?, company = ?, email = ?, phone = ?, "
    "website = ?, address = ?, body_html = ?, is_default = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;";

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
        db.Close();
        return false;
    }
    return true;
}

bool LoadBusinessCards(std::vector<BusinessCard>& out, CString& error)
{
    CSqliteDatabase db;
    if (!OpenBusinessCardStore(db, error))
        return false;
    CSqliteStatement select = db.Prepare(kSelectBusinessCards, error);
    if (!select.IsValid())
        return false;
    std::vector<BusinessCard> loaded;
    if (!select.ReadRows(loaded, error, [](const CSqliteStatement& row) {
            BusinessCard c;
            c.id = row.ColumnInt(0);
            c.displayName = row.ColumnText(1);
            c.fullName = row.ColumnText(2);
            c.title = row.ColumnText(3);
            c.company = row.ColumnText(4);
            c.email = row.ColumnText(5);
            c.phone = row.ColumnText(6);
            c.website = row.ColumnText(7);
            c.address = row.ColumnText(8);
            c.html = row.ColumnText(9);
            c.isDefault = row.ColumnInt(10) != 0;
            return c;
        }))
        return false;
    out = std::move(loaded);
    error.Empty();
    return true;
}

bool SaveBusinessCard(BusinessCard& card, CString& error)
{
    CSqliteDatabase db;
    if (!OpenBusinessCardStore(db, error))
        return false;
    const bool insert = card.id <= 0;
    std::int64_t id = card.id;
    const bool saved = RunInSqliteTransaction(db, error, [&]() {
        if (card.isDefault && !db.Exec("UPDATE email_business_cards SET is_default = 0;", error))
            return false;
        CSqliteStatement stmt = db.Prepare(insert ? kInsertBusinessCard : kUpdateBusinessCard, error);
        if (!stmt.IsValid())
            return false;
        const CString* texts[] = {&card.displayName, &card.fullName, &card.title,   &card.company, &card.email,
                                  &card.phone,       &card.website,  &card.address, &card.html};
        int index = 1;
        for (const CString* text : texts)
            stmt.BindText(index++, *text);
        stmt.BindInt(10, card.isDefault ? 1 : 0);
        if (!insert)
            stmt.BindInt(11, card.id);
        if (!stmt.Run(error))
            return false;
        if (insert)
            id = db.LastInsertRowId();
        return true;
    });
    if (!saved)
        return false;
    card.id = static_cast<int>(id);
    error.Empty();
    return true;
}

bool DeleteBusinessCard(int id, CString& error)
{
    CSqliteDatabase db;
    if (!OpenBusinessCardStore(db, error))
        return false;
    CSqliteStatement stmt = db.Prepare("DELETE FROM email_business_cards WHERE id = ?;", error);
    if (!stmt.IsValid())
        return false;
    stmt.BindInt(1, id);
    if (!stmt.Run(error))
        return false;
    error.Empty();
    return true;
}

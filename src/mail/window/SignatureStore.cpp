#include "mail/window/SignatureStore.h"

#include "mail/backend/MailAccount.h"
#include "platform/Sqlite.h"

#include <ostream>

namespace {

const char kCreateSignatures[] =
    "CREATE TABLE IF NOT EXISTS email_signatures ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "body_rtf TEXT NOT NULL, body_html TEXT, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL "
    "DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE INDEX IF NOT EXISTS "
    "ix_email_signatures_default ON email_signatures(is_default DESC, name COLLATE NOCASE);";

const char kSelectSignatures[] = "SELECT id, name, body_rtf, IFNULL(body_html, ''), is_default FROM email_signatures "
                                 "ORDER BY is_default DESC, name COLLATE NOCASE, id;";

const char kInsertSignature[] = "INSERT INTO email_signatures (name, body_rtf, body_html, is_default, updated_at) "
                                "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP);";

const char kUpdateSignature[] = "UPDATE email_signatures SET name = ?, body_rtf = ?, body_html = ?, is_default = ?, "
                                "updated_at = CURRENT_TIMESTAMP WHERE id = ?;";

} // namespace

void PrintTo(const MailSignature& s, std::ostream* os)
{
    *os << "MailSignature{id=" << s.id << " name=\"" << s.name.ToStdString() << "\" rtf=<" << s.rtf.GetLength()
        << " chars> html=\"" << s.html.Left(200).ToStdString() << "\" default=" << s.isDefault << '}';
}

bool OpenSignatureStore(CSqliteDatabase& db, CString& error)
{
    if (!OpenSettingsDatabase(db, error))
        return false;
    if (!db.Exec(kCreateSignatures, error)) {
        db.Close();
        return false;
    }
    // Files made before signatures had HTML lack the column; a failure here
    // shows up as the load's own error.
    CString ignored;
    db.EnsureColumn(CString(L"email_signatures"), CString(L"body_html"), CString(L"TEXT"), ignored);
    error.Empty();
    return true;
}

bool LoadSignatures(std::vector<MailSignature>& out, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSignatureStore(db, error))
        return false;
    CSqliteStatement select = db.Prepare(kSelectSignatures, error);
    if (!select.IsValid())
        return false;
    std::vector<MailSignature> loaded;
    if (!select.ReadRows(loaded, error, [](const CSqliteStatement& row) {
            MailSignature s;
            s.id = row.ColumnInt(0);
            s.name = row.ColumnText(1);
            s.rtf = row.ColumnText(2);
            s.html = row.ColumnText(3);
            s.isDefault = row.ColumnInt(4) != 0;
            return s;
        }))
        return false;
    out = std::move(loaded);
    return true;
}

bool SaveSignature(MailSignature& signature, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSignatureStore(db, error))
        return false;
    const bool insert = signature.id <= 0;
    std::int64_t id = signature.id;
    const bool saved = RunInSqliteTransaction(db, error, [&]() {
        if (signature.isDefault && !db.Exec("UPDATE email_signatures SET is_default = 0;", error))
            return false;
        CSqliteStatement stmt = db.Prepare(insert ? kInsertSignature : kUpdateSignature, error);
        if (!stmt.IsValid())
            return false;
        stmt.BindText(1, signature.name);
        stmt.BindText(2, signature.rtf);
        stmt.BindText(3, signature.html);
        stmt.BindInt(4, signature.isDefault ? 1 : 0);
        if (!insert)
            stmt.BindInt(5, signature.id);
        if (!stmt.Run(error))
            return false;
        if (insert)
            id = db.LastInsertRowId();
        return true;
    });
    if (!saved)
        return false;
    signature.id = static_cast<int>(id);
    error.Empty();
    return true;
}

bool DeleteSignature(int id, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSignatureStore(db, error))
        return false;
    CSqliteStatement stmt = db.Prepare("DELETE FROM email_signatures WHERE id = ?;", error);
    if (!stmt.IsValid())
        return false;
    stmt.BindInt(1, id);
    if (!stmt.Run(error))
        return false;
    error.Empty();
    return true;
}

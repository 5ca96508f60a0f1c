/*
 * Keeps mail signatures in an SQLite table by handing SQL texts, OpenSignatureStore and small
 * callbacks to the shared default-row helpers. The callbacks translate between a MailSignature and
 * the columns or placeholders of the statements, so the order of columns here and the numbers in
 * the callbacks must change together. Loading, saving and deleting all pass OpenSignatureStore
 * along, which creates or extends the table before a statement needs it.
 */
#include "mail/window/SignatureStore.h"

#include "mail/backend/MailAccount.h"
#include "mail/window/DefaultRowStore.h"
#include "platform/Sqlite.h"

#include <ostream>

namespace {

const char kCreateSignatures[] =
    "CREATE TABLE IF NOT EXISTS email_signatures ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "body_rtf TEXT NOT NULL, body_html TEXT, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL "
    "DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE INDEX IF NOT EXISTS "
    "ix_email_signatures_default ON email_signatures(is_default DESC, name COLLATE NOCASE);";

// Rows stored before the HTML column existed hold NULL there, and IFNULL turns that into empty
// text. The id as last sort key keeps signatures of equal name in a stable order.
const char kSelectSignatures[] = "SELECT id, name, body_rtf, IFNULL(body_html, ''), is_default FROM email_signatures "
                                 "ORDER BY is_default DESC, name COLLATE NOCASE, id;";

// The order is clear the default, insert, update, delete. Insert and update share their first four
// placeholders, so one binder serves both.
const DefaultRowStatements kSignatureStatements{
    "UPDATE email_signatures SET is_default = 0;",
    "INSERT INTO email_signatures (name, body_rtf, body_html, is_default, updated_at) VALUES (?, ?, ?, ?, "
    "CURRENT_TIMESTAMP);",
    "UPDATE email_signatures SET name = ?, body_rtf = ?, body_html = ?, is_default = ?, updated_at = "
    "CURRENT_TIMESTAMP WHERE id = ?;",
    "DELETE FROM email_signatures WHERE id = ?;",
};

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
        // A failed set-up leaves no open database with the caller.
        db.Close();
        return false;
    }
    // Files made before signatures had HTML lack the column; a failure here
    // shows up as the load's own error.
    CString ignored;
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so an older one gets the
    // column in this separate step.
    db.EnsureColumn(CString(L"email_signatures"), CString(L"body_html"), CString(L"TEXT"), ignored);
    error.Empty();
    return true;
}

bool LoadSignatures(std::vector<MailSignature>& out, CString& error)
{
    return LoadDefaultRows(OpenSignatureStore, kSelectSignatures, out, error, [](const CSqliteStatement& row) {
        MailSignature s;
        s.id = row.ColumnInt(0);
        s.name = row.ColumnText(1);
        s.rtf = row.ColumnText(2);
        s.html = row.ColumnText(3);
        s.isDefault = row.ColumnInt(4) != 0;
        return s;
    });
}

bool SaveSignature(MailSignature& signature, CString& error)
{
    return SaveDefaultRow(
        OpenSignatureStore, kSignatureStatements, signature.isDefault, signature.id,
        [&signature](CSqliteStatement& statement) {
            statement.BindText(1, signature.name);
            statement.BindText(2, signature.rtf);
            statement.BindText(3, signature.html);
            statement.BindInt(4, signature.isDefault ? 1 : 0);
            // The next free placeholder after the four bound above: in the UPDATE, number 5 is the
            // id of the WHERE clause, while the INSERT has no fifth.
            return 5;
        },
        error);
}

bool DeleteSignature(int id, CString& error)
{
    return DeleteDefaultRow(OpenSignatureStore, kSignatureStatements, id, error);
}

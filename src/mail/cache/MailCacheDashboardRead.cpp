#include "mail/cache/MailCacheDashboardRead.h"

#include "mail/backend/MessageCacheStatements.h"

#include <sqlite3.h>

namespace {

QByteArray ColumnUtf8(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QByteArray(text, sqlite3_column_bytes(statement, column)) : QByteArray();
}

} // namespace

bool ForEachCachedMessageDate(
    int accountId, const CString& folderPath,
    const std::function<void(std::int64_t rowId, const QByteArray& uid, const QByteArray& date)>& take, CString& error)
{
    CachedFolderQuery query;
    // In row order: the planner must not walk the UID index and sort.
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT id, uid, message_date FROM folder_messages NOT INDEXED "
                                  "WHERE account_id = ? AND folder_path = ?;",
                                  query, error))
        return false;
    query.statement.BindInt(1, accountId);
    query.statement.BindText(2, folderPath);
    sqlite3_stmt* statement = query.statement.Handle();
    return query.statement.ForEachRow(error, [&](const CSqliteStatement&) {
        take(sqlite3_column_int64(statement, 0), ColumnUtf8(statement, 1), ColumnUtf8(statement, 2));
    });
}

bool LoadCachedMessageSummaries(int accountId, const CString& folderPath, const std::vector<std::int64_t>& rowIds,
                                std::vector<CachedMessageSummary>& out, CString& error)
{
    out.clear();
    if (rowIds.empty())
        return true;
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT id, uid, sender, subject, message_date, seen FROM folder_messages "
                                  "WHERE id = ? AND account_id = ? AND folder_path = ?;",
                                  query, error))
        return false;
    for (const std::int64_t rowId : rowIds) {
        CSqliteStatement& select = query.statement;
        select.Reset();
        select.BindInt64(1, rowId);
        select.BindInt(2, accountId);
        select.BindText(3, folderPath);
        const bool done = select.ForEachRow(error, [&out](const CSqliteStatement& row) {
            CachedMessageSummary summary;
            summary.rowId = row.ColumnInt64(0);
            summary.uid = row.ColumnText(1);
            summary.sender = row.ColumnText(2);
            summary.subject = row.ColumnText(3);
            summary.date = row.ColumnText(4);
            summary.seen = row.ColumnInt(5) != 0 ? 1 : 0;
            out.push_back(std::move(summary));
        });
        if (!done)
            return false;
    }
    return true;
}

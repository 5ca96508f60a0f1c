/*
 * Helpers that bring a mail view or its cache into a known state: one waits for a folder load to
 * settle, the other strips a cached message down to its header.
 */
#include "support/MailViewLoading.h"

#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailView.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <QtCore/QObject>

bool LoadFolderAndWait(CMailView& view, int accountId, const CString& folder)
{
    bool finished = false;
    // Connected before the load starts, so a signal sent from inside LoadFolder is not missed.
    const auto c = QObject::connect(&view, &CMailView::FolderLoadFinished, [&]() { finished = true; });
    view.LoadFolder(accountId, folder);
    const bool ok = WaitFor([&]() { return finished && view.PendingRowCount() == 0; }, 30000);
    // The slot writes to a local variable, so the connection must not outlive this call.
    QObject::disconnect(c);
    return ok;
}

bool ForgetCachedBodyAndAttachments(int accountId, const CString& folder, const CString& uid, CString& error)
{
    if (!StoreCachedAttachments(accountId, folder, uid, {}, error))
        return false;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folder, db, error))
        return false;
    CSqliteStatement clear = db.Prepare("UPDATE folder_messages SET body_content = NULL, body_format = NULL WHERE "
                                        "account_id = ? AND folder_path = ? AND uid = ?;",
                                        error);
    if (!clear.IsValid())
        return false;
    clear.BindInt(1, accountId);
    clear.BindText(2, folder);
    clear.BindText(3, uid);
    return clear.Run(error);
}

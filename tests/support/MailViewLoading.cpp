#include "support/MailViewLoading.h"

#include "mail/view/ui/MailView.h"
#include "support/TestEnvironment.h"

#include <QtCore/QObject>

bool LoadFolderAndWait(CMailView& view, int accountId, const CString& folder)
{
    bool finished = false;
    const auto c = QObject::connect(&view, &CMailView::FolderLoadFinished, [&]() { finished = true; });
    view.LoadFolder(accountId, folder);
    const bool ok = WaitFor([&]() { return finished && view.PendingRowCount() == 0; }, 30000);
    QObject::disconnect(c);
    return ok;
}

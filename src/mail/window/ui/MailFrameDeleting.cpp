#include "mail/window/ui/MailFrame.h"

#include "core/Journal.h"
#include "mail/backend/MailAccount.h"
#include "mail/view/MailMessageOperations.h"
#include "core/BackgroundOperation.h"
#include "platform/Prompter.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>

#include <system_error>
#include <vector>

// The same delete the mail view runs (Trash, or for good inside Trash; the
// cache follows the server), but on a worker: nothing here may hold the UI
// thread while the server answers. The window stays open until then, so a
// failure is reported over it, and closes either way, as it does when a view
// deletes for it.
void CMailFrame::DeleteSourceMessage()
{
    m_deletingSourceMessage = true;
    setCursor(Qt::BusyCursor);
    WriteJournal("Mail", "Delete opened message");
    const std::vector<MailDeleteItem> items{{m_sourceAccountId, m_folder, m_uid}};
    const MailServices services = m_services;
    QPointer<CMailFrame> self(this);
    try {
        RunBackgroundOperation(CString(L"Delete e-mail"), [items, services, self]() {
            std::vector<MailAccount> accounts;
            CString error;
            LoadMailAccounts(accounts, error);
            const MailDeleteOutcome outcome = RunMailDelete(items, accounts, services, {});
            const CString failures = FormatDeleteFailureText(outcome);
            QMetaObject::invokeMethod(
                qApp,
                [self, failures]() {
                    if (!failures.IsEmpty())
                        AppMessageBox(failures, PromptIcon::Warning);
                    if (!self)
                        return;
                    self->m_deletingSourceMessage = false;
                    self->unsetCursor();
                    self->OnDeleteItem();
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        m_deletingSourceMessage = false;
        unsetCursor();
        AppMessageBox("The e-mail message could not be deleted.", PromptIcon::Warning);
    }
}

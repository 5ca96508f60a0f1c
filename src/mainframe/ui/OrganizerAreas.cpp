/*
 * Plugs the mail, calendar, task, password and address-book areas into the document, the options
 * sheet, the application and the context menus. RegisterOrganizerAreas is the single entry point
 * and runs the four registrations in turn. They mostly hand over functions to be called later, so
 * views, pages and dialogs are made on demand and not here. The registration has to come before
 * the first view, options sheet or menu is asked for.
 */
#include "mainframe/ui/OrganizerAreas.h"

#include "calendar/ui/CalendarPlannerView.h"
#include "core/ui/OptionsPropSheet.h"
#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "home/ui/MailAiDialog.h"
#include "mail/accounts/ui/MailAccountsPage.h"
#include "mail/accounts/ui/MailCategoriesPage.h"
#include "mail/accounts/ui/SpamSendersPage.h"
#include "mail/backend/ImapSession.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/BusinessCardDialog.h"
#include "mainframe/ui/MainContextMenus.h"
#include "records/CommandLineVCard.h"
#include "records/ui/AddressBookView.h"
#include "records/ui/PasswordKeeperView.h"
#include "records/ui/TasksView.h"

// Each view mode gets a factory that receives the document and the parent widget. None captures
// anything, so they don't depend on objects alive during registration.
void RegisterAreaViews()
{
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, [](CTavmoraOrganizerDoc* document, QWidget* parent) {
        auto* view = new CMailView(document, parent);
        // The services are fetched, changed in one field and set again. Starting from an empty set
        // would drop whatever the view had already put in the others.
        MailAssistantServices services = view->GetAssistantServices();
        services.runMailAiDialog = RunMailAiDialog;
        view->SetAssistantServices(services);
        return view;
    });
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeCalendar, [](CTavmoraOrganizerDoc* document, QWidget* parent) {
        return new CCalendarPlannerView(document, parent);
    });
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeTasks, [](CTavmoraOrganizerDoc* document, QWidget* parent) {
        return new CTasksView(document, parent);
    });
    CTavmoraOrganizerDoc::SetViewFactory(kViewModePasswordKeeper, [](CTavmoraOrganizerDoc* document, QWidget* parent) {
        return new CPasswordKeeperView(document, parent);
    });
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeAddressBook, [](CTavmoraOrganizerDoc* document, QWidget* parent) {
        return new CAddressBookView(document, parent);
    });
    // The address book edits its contacts in the mail window's business-card
    // dialog.
    CAddressBookView::SetContactDialog([](QWidget* parent, int contactId) {
        // The dialog lives only for this call. The caller gets true only when it was accepted, so
        // closing or cancelling it counts as no change.
        CMailBusinessCardDialog dialog(parent, contactId, true);
        return dialog.exec() == QDialog::Accepted;
    });
}

void RegisterAreaOptionsPages()
{
    // The lambdas name CPropertyPage* as their return type because each makes a different class,
    // and one list needs one common type.
    SetAreaOptionsPages({
        [](const MainOptionsSheetInputs& inputs) -> CPropertyPage* {
            // Only the folder refresh is passed on from the sheet's inputs. The other services
            // stay as a new MailAccountUiServices has them.
            MailAccountUiServices mail;
            mail.refreshMailFolders = inputs.refreshFolderPanes;
            return new CMailAccountsPage(nullptr, mail);
        },
        [](const MainOptionsSheetInputs& inputs) -> CPropertyPage* {
            return new CMailCategoriesPage(nullptr, inputs.defaults);
        },
        [](const MainOptionsSheetInputs&) -> CPropertyPage* { return new CMailSpamPage(nullptr); },
    });
}

// Each area fills in only the hook it needs: the address book opens files from the command line,
// and mail cleans up at shutdown.
void RegisterAreaLifecycles()
{
    AreaLifecycle addressBook;
    addressBook.openCommandLineFile = [](const QStringList& arguments) {
        const CString path = FindVCardArgument(arguments);
        // Without a vCard among the arguments the hook answers kViewModeNone. Otherwise the import
        // runs first and the address book's mode is returned. The casts give both returns the same
        // type, which the lambda's deduced return type needs.
        if (path.IsEmpty())
            return static_cast<int>(kViewModeNone);
        ImportVCardFromCommandLine(path, true);
        return static_cast<int>(kViewModeAddressBook);
    };
    AreaLifecycle mail;
    mail.shutDown = []() { CloseAllImapSessions(); };
    CTavmoraOrganizerApp::SetAreaLifecycles({addressBook, mail});
}

void RegisterAreaContextMenus()
{
    // Hands over the function itself without calling it, so the menus are not registered at this
    // point.
    SetOrganizerContextMenuTable(RegisterMainContextMenus);
}

void RegisterOrganizerAreas()
{
    RegisterAreaViews();
    RegisterAreaOptionsPages();
    RegisterAreaLifecycles();
    RegisterAreaContextMenus();
}

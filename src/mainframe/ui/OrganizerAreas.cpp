#include "mainframe/ui/OrganizerAreas.h"

#include "core/ui/OptionsPropSheet.h"
#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/accounts/ui/MailAccountsPage.h"
#include "mail/accounts/ui/MailCategoriesPage.h"
#include "mail/accounts/ui/SpamSendersPage.h"
#include "mail/backend/ImapSession.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainContextMenus.h"
#include "records/CommandLineVCard.h"

void RegisterAreaViews()
{
    CTavmoraOrganizerDoc::SetViewFactory(
        kViewModeMail, [](CTavmoraOrganizerDoc* document, QWidget* parent) { return new CMailView(document, parent); });
}

void RegisterAreaOptionsPages()
{
    SetAreaOptionsPages({
        [](const MainOptionsSheetInputs& inputs) -> CPropertyPage* {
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

void RegisterAreaLifecycles()
{
    AreaLifecycle addressBook;
    addressBook.openCommandLineFile = [](const QStringList& arguments) {
        const CString path = FindVCardArgument(arguments);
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
    SetOrganizerContextMenuTable(RegisterMainContextMenus);
}

void RegisterOrganizerAreas()
{
    RegisterAreaViews();
    RegisterAreaOptionsPages();
    RegisterAreaLifecycles();
    RegisterAreaContextMenus();
}

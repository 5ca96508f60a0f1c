#pragma once

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/view/MailRowBuilding.h"
#include "support/DovecotFixture.h"

#include <cstddef>

// Stores an IMAPS account of a user of the shared Dovecot under the given
// name, as the mail view and message windows read accounts. Files kept per
// address (the rules file) need a different address for each account.
inline bool SaveDovecotImapAccount(const DovecotFixture::User& user, const CString& displayName, MailAccount& account,
                                   CString& error, const CString& emailAddress = CString("me@example.test"))
{
    const DovecotFixture& dovecot = DovecotFixture::Shared();
    account.displayName = displayName;
    account.emailAddress = emailAddress;
    account.incomingServer = dovecot.Host();
    account.incomingPort = dovecot.ImapsPort();
    account.incomingUseSsl = true;
    account.userName = user.name;
    account.password = user.password;
    return SaveMailAccount(account, error);
}

// How many messages the account's folder holds on the server now.
inline std::size_t CountServerMessages(const MailAccount& account, const char* folder, const MailServices& services)
{
    ImapConnectionSettings settings;
    MakeImapServerSettings(account, settings);
    std::size_t count = 0;
    CString log;
    ImapSyncFolder(
        settings, account.password, folder,
        [&](const ImapMailMessage&, std::size_t, std::size_t) {
            ++count;
            return true;
        },
        log, CString(), services);
    return count;
}

#pragma once

#include "mail/backend/MailAccount.h"
#include "support/DovecotFixture.h"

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

#pragma once

#include "platform/CString.h"

#include <vector>

// What the message cache and the contact list need to know of the mail
// accounts, read from the account table of "settings.db.sqlite": their ids
// and the names that make an account's cache folder name. A missing settings
// file means no accounts.
bool LoadCacheAccountIds(std::vector<int>& ids, CString& error);
// The display part of the account's cache folder name before cleaning:
// display name, else address, or "display name - address" when both differ;
// else the user name. Empty when the account is unknown.
CString LoadCacheAccountDisplayPart(int accountId);
// The account's incoming protocol (0 IMAP, 1 POP3); -1 when unknown.
int LoadCacheAccountProtocol(int accountId);
// True when an account keeps a protected secret (password, refresh token or
// client secret): the start asks so before it tells the user that the
// secret key opens no stored password.
bool HasStoredMailSecrets();

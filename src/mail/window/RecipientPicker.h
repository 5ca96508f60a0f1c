#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <vector>

struct MailAccount;

// The engine side of the recipient picker: its sources, its entries and the
// text it writes into the To, Cc and Bcc fields.

// Source ids: all accounts' recipients, the address book, else an account id.
constexpr int kRecipientSourceAllAccounts = 0;
constexpr int kRecipientSourceAddressBook = -1;

// The picker's label of an account: the trimmed display name, the address
// when the name is empty, "Name <address>" when both differ, "Account %d"
// when both are empty.
CString FormatRecipientSourceLabel(const MailAccount& account);

// The address book contacts with an "@" in their e-mail address whose
// fields hold the filter; the display name falls back to the full name, the
// name to the display name or else the address. Success when error stays
// empty.
bool LoadAddressBookRecipients(std::vector<MailContact>& out, CString& error, const CString& filter);

// Entries of one source: the address book (kRecipientSourceAddressBook) or
// the mail recipients of all accounts or of one.
bool LoadRecipientEntries(int source, const CString& filter, std::vector<MailContact>& out, CString& error);

// One recipient as it is typed into an address field: the bare address when
// the name is empty or the address itself (any letter case), else
// "name <address>" with a name holding an address-list special (comma,
// semicolon, quote, angle brackets, "@", ...) written as a quoted string, so
// the field still splits into the same recipients.
CString FormatRecipientEntry(CString name, CString address);

// Appends a trimmed, non-empty entry: "; " before it when the trimmed field
// has text, only " " when that text already ends with ";" or ",".
void AppendRecipient(CString& field, CString entry);

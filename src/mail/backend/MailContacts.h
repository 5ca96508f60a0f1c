#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <vector>

// The people the user writes to: the sent-recipient record, address
// completion and the contact list offered when addressing a message.

// Parses a To, Cc or Bcc text. Entries are separated by ";" or ","; a quoted
// display name may hold either ("Last, First" <a@b>).
void ParseMailAddressList(const CString& text, std::vector<MailContact>& contacts);
bool RecordSentRecipients(int accountId, const CString& recipients, CString& error);
bool LoadRecentRecipients(std::vector<CString>& addresses, CString& error, int accountId);
bool LoadMailContacts(std::vector<MailContact>& contacts, CString& error, const CString& filter, int accountId);

#pragma once

#include "mail/backend/MailFolderKinds.h" // the spam folder test its users share
#include "platform/CString.h"

#include <vector>

struct ImapMailMessage;

// Where received mail is filed. The send/receive job and the folder load
// both file mail by these rules, so a message lands in the same folder
// whichever of them fetched it.

// The folders incoming mail is filed under besides INBOX.
extern const wchar_t* const kInboxFolderName;  // "INBOX"
extern const wchar_t* const kSpamFolderName;   // "Spam"
extern const wchar_t* const kNoDateFolderName; // "Inbox - NoDate"

enum class IncomingMailRoute {
    Inbox,
    Spam,   // a blocked sender that is not also trusted
    NoDate, // the message has no date
};

// Mail of a blocked sender who is not also trusted goes to the spam folder.
bool IsBlockedSenderMail(const ImapMailMessage& message, const std::vector<CString>& blockedSenders,
                         const std::vector<CString>& trustedSenders);
// INBOX mail whose date is empty goes to "Inbox - NoDate".
bool IsDatelessInboxMail(const CString& folderPath, const ImapMailMessage& message);

// Blocked senders go to spam unless the sender is trusted too; then a
// message without a date goes to the no-date folder; everything else stays
// in INBOX.
IncomingMailRoute RouteIncomingMessage(const ImapMailMessage& message, const std::vector<CString>& blockedSenders,
                                       const std::vector<CString>& trustedSenders);

#include "mail/backend/IncomingMailRouting.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/SenderLists.h"

const wchar_t* const kInboxFolderName = L"INBOX";
const wchar_t* const kSpamFolderName = L"Spam";
const wchar_t* const kNoDateFolderName = L"Inbox - NoDate";

bool IsBlockedSenderMail(const ImapMailMessage& message, const std::vector<CString>& blockedSenders,
                         const std::vector<CString>& trustedSenders)
{
    if (blockedSenders.empty())
        return false;
    return !SenderMatchesList(message.sender, trustedSenders) && SenderMatchesList(message.sender, blockedSenders);
}

bool IsDatelessInboxMail(const CString& folderPath, const ImapMailMessage& message)
{
    return folderPath.q().trimmed().compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0
           && message.date.q().trimmed().isEmpty();
}

IncomingMailRoute RouteIncomingMessage(const ImapMailMessage& message, const std::vector<CString>& blockedSenders,
                                       const std::vector<CString>& trustedSenders)
{
    if (IsBlockedSenderMail(message, blockedSenders, trustedSenders))
        return IncomingMailRoute::Spam;
    if (IsDatelessInboxMail(CString(kInboxFolderName), message))
        return IncomingMailRoute::NoDate;
    return IncomingMailRoute::Inbox;
}

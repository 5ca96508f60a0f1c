#pragma once

#include "platform/CString.h"

#include <vector>

struct ImapMailFolder;
struct MailAccount;

// Which cached folders the dashboard shows and where its mail commands move
// messages, judged by the folder's path alone (every test ignores case).

// "INBOX", or a path whose last segment is "Inbox" after "/", "." or "\".
bool IsDashboardInboxFolder(const CString& folder);
// A path that contains "spam" or "junk".
bool IsDashboardSpamFolder(const CString& folder);
// A path whose last segment (after "/", "." or "\") is "Trash", "Deleted
// Items", "Deleted Messages" or "Bin". An inbox is never a trash folder, and
// a word merely inside a segment ("Projects/bin-2024") does not count.
bool IsDashboardTrashFolder(const CString& folder);
// A folder of the server's list that may take deleted mail: selectable, and
// flagged \Trash by the server or named as above.
bool IsDashboardTrashCandidate(const ImapMailFolder& folder);

// The sender as the spam list records it: the address inside "<...>" when
// there is one, without blanks or quotes around it, in lower case.
CString NormalizeDashboardSender(const CString& sender);

// The account's cached inbox folders in the cache's order, each once
// (ignoring case); "INBOX" alone when the listing fails or finds none.
void ListDashboardInboxFolders(int accountId, std::vector<CString>& out);
// Unread cached mail over every inbox folder of the accounts; a count that
// fails adds nothing.
int CountDashboardUnreadMail(const std::vector<MailAccount>& accounts);

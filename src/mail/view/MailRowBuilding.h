#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/IncomingMailRouting.h"
#include "platform/CString.h"

#include <QtCore/QDateTime>

#include <cstdint>
#include <utility>
#include <vector>

struct ImapConnectionSettings;
struct MailAccount;

// How a cached message becomes a row of the mail list: its sender address,
// conversation key, date, the row key that keeps check marks across
// reloads, the quick filters and the status texts. No widgets here, so the
// rules are tested on their own and shared by every mail grid.

// The eighteen columns of the mail grid; a message row is identified by its
// hidden Account ID, Folder and UID cells.
enum MailGridColumn : int {
    kMailColImportance = 0,
    kMailColViewed = 1,
    kMailColAttachment = 2,
    kMailColFrom = 3,
    kMailColSubject = 4,
    kMailColTo = 5,
    kMailColCc = 6,
    kMailColCreated = 7,
    kMailColReceived = 8,
    kMailColSize = 9,
    kMailColCategory = 10,
    kMailColFlagStatus = 11,
    kMailColAccountId = 12,
    kMailColFolder = 13,
    kMailColUid = 14,
    kMailColSenderAddress = 15,
    kMailColCategoryId = 16,
    kMailColConversation = 17,
};
constexpr int kMailGridColumnCount = 18;

struct MailGridColumnInfo
{
    const wchar_t* header;
    int initialWidth;
    bool initiallyShown;
    bool fixedWidth;
};
// The column table, in column order.
const MailGridColumnInfo& GetMailGridColumnInfo(int column);
// Columns 12 to 17 are never shown.
inline bool IsAlwaysHiddenMailColumn(int column)
{
    return column >= kMailColAccountId;
}

// The address inside angle brackets (or the whole text), trimmed of blanks,
// quotes and apostrophes, lower-cased.
CString ExtractSenderAddress(const CString& sender);

// The thread key trimmed; without one, the subject with every leading "Re:"
// and "Fw:" removed (a four-letter "Fwd:" stays).
CString MakeConversationKey(const ImapMailMessage& message);

// The one reader of cached message dates (row building, search and the
// assistant): RFC 2822 dates (with or without the weekday, a trailing
// comment or a two-digit year), "2024-Jan-05 10:00", then ISO 8601 and the
// locale's formats. An invalid QDateTime when the text is no date. The
// result is in local time. Defined with the other date readers in
// MailSearchDates.cpp.
QDateTime ParseMailDate(const CString& text);

// What the grid sorts and groups a date by: the instant and the local day.
// The same as ParseMailDate's result, without asking the C library for the
// local time of every message (which re-reads the zone file each time).
struct MailDateKey
{
    bool valid = false;
    std::int64_t utcMs = 0;
    QDate localDay;
};
MailDateKey MakeMailDateKey(const CString& text);

// "%d\t%s\t%s": account, folder trimmed and lower-cased, UID trimmed; empty
// when the UID is empty.
CString MakeMessageRowKey(int accountId, const CString& folderPath, const CString& uid);

// The three quick filters; at most one is on after any command.
struct MailFilterState
{
    bool newMail = false;
    bool flagged = false;
    bool attachments = false;

    bool Any() const { return newMail || flagged || attachments; }
    friend bool operator==(const MailFilterState&, const MailFilterState&) = default;
};
bool PassesMailFilters(const MailFilterState& filters, const ImapMailMessage& message);
// The filter commands: the new state, and whether the folder is re-read.
enum class MailFilterCommand { NewMail, Flagged, Attachments, AllMail };
bool ApplyMailFilterCommand(MailFilterState& filters, MailFilterCommand command);
// Sent, draft, trash, deleted, spam and junk folders show all mail.
bool FolderClearsMailFilters(const CString& folderPath);

// The status bar text of the list.
struct MailStatusInput
{
    bool searchMode = false;
    CString searchText;
    CString folderPath;
    MailFilterState filters;
    std::size_t shown = 0;
    std::size_t checked = 0;
    std::size_t total = 0;
    bool finished = true;
};
CString FormatMailStatusText(const MailStatusInput& input);

// An error text for the status bar: CR LF become blanks, trimmed, and cut
// to 177 characters and "..." when longer than 180.
CString ShortenStatusError(const CString& log);

// The width the From column and the Subject column take in a grid whose
// usable width (after the scroll bar) is the given one.
struct MailColumnWidths
{
    int from = 180;
    int subject = 220;
};
MailColumnWidths ComputeMailColumnWidths(int usableWidth);

// The account label of the caption and the tree: the name, the address, or
// "name <address>" when both are set and differ.
CString MakeAccountLabel(const CString& displayName, const CString& emailAddress);

// The connection record of an IMAP account; false for another protocol.
bool MakeImapServerSettings(const MailAccount& account, ImapConnectionSettings& out);

// The error of a move or download says the message is gone from the server.
bool IsVanishedMessageError(const CString& error);

// Stores the categories found for rows while a folder is shown, in one
// transaction of the folder's cache (uid, category pairs).
bool StoreFoundMessageCategories(int accountId, const CString& folderPath,
                                 const std::vector<std::pair<CString, int>>& categories, CString& error);

/*
 * Pins how folder names are sorted into inbox, spam and trash, how the server's flags bear on the
 * trash decision, and how sender text is cut down to a bare address. The first test runs each name
 * through all three checks, so a row also says what the folder must not be. The tests build their
 * input in place and share no state.
 */
#include "home/DashboardFolders.h"

#include "mail/backend/ImapSession.h"

#include <gtest/gtest.h>

namespace {

TEST(DashboardFolders, SortsFoldersIntoInboxSpamAndTrash)
{
    // The last path part decides, with slash, backslash and dot as separators: Archive/Inbox is an
    // inbox, but Trash/Projects is not trash. That part must match whole, which keeps Inboxes and
    // bin-2024 out.
    struct
    {
        const wchar_t* folder;
        bool inbox;
        bool spam;
        bool trash;
    } const rows[] = {
        {L"INBOX", true, false, false},
        {L"Archive/Inbox", true, false, false},
        {L"Inboxes", false, false, false},
        {L" inbox ", true, false, false},
        {L"Lists.INBOX", true, false, false},
        // An inbox below a folder named like the trash is still an inbox:
        // deleting from it must move, never expunge.
        {L"Archive/bin/Inbox", true, false, false},
        {L"Projects/bin-2024", false, false, false},
        {L"INBOX.Trash", false, false, true},
        {L"Trash", false, false, true},
        {L"Deleted Items", false, false, true},
        {L"[Gmail]/Deleted Messages", false, false, true},
        {L"Work\\BIN", false, false, true},
        {L"Trash/Projects", false, false, false},
        {L"Spam", false, true, false},
        {L"INBOX.Junk E-mail", false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(CString(row.folder).ToStdString());
        EXPECT_EQ(IsDashboardInboxFolder(CString(row.folder)), row.inbox);
        EXPECT_EQ(IsDashboardSpamFolder(CString(row.folder)), row.spam);
        EXPECT_EQ(IsDashboardTrashFolder(CString(row.folder)), row.trash);
    }
}

TEST(DashboardFolders, TakesDeletedMailInFoldersTheServerFlagsAsTrash)
{
    const auto folder = [](const wchar_t* name, int notSelectable, const wchar_t* specialUse) {
        ImapMailFolder f;
        f.name = CString(name);
        f.notSelectable = notSelectable;
        f.specialUse = CString(specialUse);
        return f;
    };
    // The flag is enough for Papierkorb and the name is enough for Trash. A folder that cannot be
    // selected is refused despite its name, and an inbox stays an inbox even when flagged as
    // trash.
    EXPECT_TRUE(IsDashboardTrashCandidate(folder(L"Papierkorb", 0, L"\\Trash")));
    EXPECT_TRUE(IsDashboardTrashCandidate(folder(L"Trash", 0, L"")));
    EXPECT_FALSE(IsDashboardTrashCandidate(folder(L"Trash", 1, L"")));
    EXPECT_FALSE(IsDashboardTrashCandidate(folder(L"INBOX", 0, L"\\Trash")));
    EXPECT_FALSE(IsDashboardTrashCandidate(folder(L"Projects/bin-2024", 0, L"")));
}

TEST(DashboardFolders, NormalizesSendersForTheSpamList)
{
    // An address in angle brackets wins over the display name; otherwise outer quotes and spaces
    // go. With '>' before '<' there is no pair to cut at, so the text comes back whole.
    struct
    {
        const wchar_t* sender;
        const wchar_t* normalized;
    } const rows[] = {
        {L"\"Jane Doe\" <Jane.Doe@Example.COM>", L"jane.doe@example.com"},
        {L"Jane <  jane@example.com >", L"jane@example.com"},
        {L"  'Bob@Example.org'  ", L"bob@example.org"},
        {L"\" Mixed@Case.Net \"", L"mixed@case.net"},
        {L"odd > order < here", L"odd > order < here"},
        {L"", L""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NormalizeDashboardSender(CString(row.sender)), CString(row.normalized))
            << CString(row.sender).ToStdString();
}

} // namespace

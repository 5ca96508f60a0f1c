/*
 * Checks how mail folders are recognised as trash or spam, from a special-use flag or from the
 * last segment of their path. A table drives the folder-based functions and, where a row has no
 * flag, the name-based ones too, which must agree. Two plain tests then cover paths whose
 * separator is unknown and the looser PathMentionsSpam, which looks at the whole path.
 */
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailFolderKinds.h"

#include <gtest/gtest.h>

#include <cctype>
#include <tuple>

namespace {

// One folder and the two answers expected for it. An empty separator stands for an unknown one,
// and an empty specialUse for a folder without a flag.
struct KindRow
{
    const char* name;
    const char* path;
    const char* separator;
    const char* specialUse;
    bool trash;
    bool spam;
};

// Near misses matter as much as hits here, since a wrong match would treat an ordinary folder as
// trash or spam. "Projects/Binaries" only begins like "bin", "Trash/Keep" has the word in a
// parent, and "Notes.Trash" with "/" as separator is one single segment.
const KindRow kKindRows[] = {
    {"plain trash", "Trash", "/", "", true, false},
    {"trash any case, blanks", "  TRASH ", "", "", true, false},
    {"dotted namespace trash", "INBOX.Trash", ".", "", true, false},
    {"gmail bin", "[Gmail]/Bin", "/", "", true, false},
    {"deleted items", "Deleted Items", "/", "", true, false},
    {"deleted messages under INBOX", "INBOX/Deleted Messages", "/", "", true, false},
    {"trash flag on another name", "Papierkorb", "/", "\\Trash", true, false},
    {"binaries is no bin", "Projects/Binaries", "/", "", false, false},
    {"bin as a parent is no bin", "bin/Reports", "/", "", false, false},
    {"archive of deleted items", "Deleted Items Archive", "/", "", false, false},
    {"trash as a parent", "Trash/Keep", "/", "", false, false},
    {"dotted name kept whole with a slash separator", "Notes.Trash", "/", "", false, false},
    {"junk", "Junk", "/", "", false, true},
    {"junkers is no junk", "Junkers", "/", "", false, false},
    {"junk e-mail", "INBOX/Junk E-mail", "/", "", false, true},
    {"dotted spam", "INBOX.spam", ".", "", false, true},
    {"spam reports hold the word", "Spam Reports", "/", "", false, true},
    {"antispam is no spam", "Antispam", "/", "", false, false},
    {"spam as a parent", "Spam/Keep", "/", "", false, false},
    {"junk flag on another name", "Bulk", "/", "\\Junk", false, true},
    {"inbox", "INBOX", "/", "", false, false},
    {"no date folder", "Inbox - NoDate", "/", "", false, false},
};

class MailFolderKindsTest : public ::testing::TestWithParam<KindRow>
{
};

} // namespace

TEST_P(MailFolderKindsTest, FolderIsJudgedByFlagOrWholeLastSegment)
{
    // Both answers are checked for each row, so a trash folder taken for spam as well would fail.
    const KindRow& row = GetParam();
    ImapMailFolder folder;
    folder.name = row.path;
    folder.separator = row.separator;
    folder.specialUse = row.specialUse;
    EXPECT_EQ(IsTrashFolder(folder), row.trash);
    EXPECT_EQ(IsSpamFolder(folder), row.spam);
    // Without the flag only the name speaks; with an unknown separator the
    // dotted and the slashed forms both end a segment.
    if (CString(row.specialUse).IsEmpty()) {
        EXPECT_EQ(IsTrashFolderName(folder.name, folder.separator), row.trash);
        EXPECT_EQ(IsSpamFolderName(folder.name, folder.separator), row.spam);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, MailFolderKindsTest, ::testing::ValuesIn(kKindRows),
                         [](const ::testing::TestParamInfo<KindRow>& param) {
                             // gtest takes only letters, digits and underscores in a test name, so
                             // "junk e-mail" becomes "junk_e_mail". Row names must still differ
                             // after this change, or the names collide.
                             std::string name;
                             // The cast is needed because std::isalnum is undefined for a negative
                             // char.
                             for (const char c : std::string(param.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(MailFolderKinds, UnknownSeparatorSplitsAtSlashAndDot)
{
    EXPECT_EQ(LastFolderSegment("INBOX.Trash"), CString("Trash"));
    EXPECT_EQ(LastFolderSegment("[Gmail]/Bin"), CString("Bin"));
    EXPECT_EQ(LastFolderSegment("Trash"), CString("Trash"));
    // With the separator given, the dot is an ordinary character; without it the same path would
    // end in "Trash".
    EXPECT_EQ(LastFolderSegment("Notes.Trash", "/"), CString("Notes.Trash"));
    EXPECT_TRUE(IsTrashFolderName("INBOX.Deleted Messages"));
    EXPECT_TRUE(IsSpamFolderName("INBOX.Junk"));
    EXPECT_FALSE(IsSpamFolderName("INBOX.Junkers"));
}

// What only reads takes every path that mentions spam or junk; what may
// empty or fill a folder keeps to the whole word of the last segment.
TEST(MailFolderKinds, ReadersTakeEveryPathMentioningSpamOrJunk)
{
    // Each row holds the path, the answer of PathMentionsSpam and that of IsSpamFolderName.
    // "INBOX/Spam/2024" mentions spam, but its last segment is "2024", so the second answer is
    // false.
    const std::tuple<const char*, bool, bool> rows[] = {
        {"Spamverdacht", true, false},     {"Junkmail", true, false},      {"INBOX/Spam/2024", true, false},
        {"INBOX/Junk E-mail", true, true}, {"Archive/2024", false, false}, {"Junkers", true, false},
    };
    for (const auto& [path, read, whole] : rows) {
        EXPECT_EQ(PathMentionsSpam(path), read) << path;
        EXPECT_EQ(IsSpamFolderName(path), whole) << path;
    }
}

/*
 * Checks CString's printf-style formatting, its classic editing and searching members, the
 * difference between null and empty, comparison with wide text, and UTF-8 conversion. The tests
 * share no state and compare results with literal texts. The comparison test is the exception: it
 * takes the result for a converted copy as its reference and requires the direct comparison to
 * agree.
 */
#include "platform/CString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(CStringFormat, FormatsTheProgramsOwnTexts)
{
    struct Row
    {
        const char* name;
        CString actual;
        CString expected;
    };
    // Needs more than 32 bits (the limit is 4294967295), so a %I64u that dropped the upper half
    // would print a different number.
    const std::uint64_t ms = 1234567890123ULL;
    // The formats follow Windows rules: %s takes wide text, %S narrow text, and %lu and %lX a
    // 32-bit number even where long has 64 bits. For the same reason -1 under %x gives eight
    // digits, not sixteen. In the padding row, %5s puts three spaces before "ab" and %-3d two
    // after the 7. A missing argument prints as nothing, which leaves both spaces around it, and a
    // lone percent sign at the end is kept.
    const Row rows[] = {
        {"timing", CString::Formatted(L"Timing: %s took %I64u ms.", CString(L"IMAP sync"), ms),
         CString(L"Timing: IMAP sync took 1234567890123 ms.")},
        {"http", CString::Formatted(L"HTTP %lu. %s", 404u, CString(L"Not Found")), CString(L"HTTP 404. Not Found")},
        {"sqlite narrow", CString::Formatted(L"SQLite error: %S", "disk I/O error"),
         CString(L"SQLite error: disk I/O error")},
        {"task line",
         CString::Formatted(L"%s | %s | %s%s%s\r\n", L"2026-03-02 09:05:03", L"Failed", L"Send", L" | ", L"boom"),
         CString(L"2026-03-02 09:05:03 | Failed | Send | boom\r\n")},
        {"hex code", CString::Formatted(L"Exception code: 0x%08lX", 0xC0000005u),
         CString(L"Exception code: 0xC0000005")},
        {"negative as hex", CString::Formatted(L"%x", -1), CString(L"ffffffff")},
        {"signed 64", CString::Formatted(L"%I64d", std::int64_t(-9000000000)), CString(L"-9000000000")},
        {"one decimal", CString::Formatted(L"%.1f MB", 12.345), CString(L"12.3 MB")},
        {"char and percent", CString::Formatted(L"%c%%", L'x'), CString(L"x%")},
        {"width and padding", CString::Formatted(L"%04u%02u%02u-%5s|%-3d|", 2026u, 3u, 2u, L"ab", 7),
         CString(L"20260302-   ab|7  |")},
        {"non-Latin text", CString::Formatted(L"Details: %s", CString("Привет, 世界")),
         CString("Details: Привет, 世界")},
        {"missing argument", CString::Formatted(L"a %s b"), CString(L"a  b")},
        {"trailing percent", CString::Formatted(L"100%"), CString(L"100%")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(CStringFormat, AppendFormatKeepsWhatIsThere)
{
    CString s(L"Copied: ");
    s.AppendFormat(L"%d\n", 3);
    // Starts from the result of the first call, so text replaced instead of extended would lose
    // "Copied: 3".
    s.AppendFormat(L"Skipped: %d", 1);
    EXPECT_EQ(s, CString(L"Copied: 3\nSkipped: 1"));
}

TEST(CStringMembers, BehaveAsTheClassicStringClass)
{
    CString s(L"  Hello, World  ");
    s.Trim();
    EXPECT_EQ(s, L"Hello, World");
    EXPECT_EQ(s.Left(5), L"Hello");
    EXPECT_EQ(s.Right(5), L"World");
    // Positions count from zero: the comma is at 5 and the W at 7. A start beyond the end, as with
    // 50 below, gives an empty string and no error.
    EXPECT_EQ(s.Mid(7), L"World");
    EXPECT_EQ(s.Mid(7, 2), L"Wo");
    EXPECT_EQ(s.Mid(50), L"");
    EXPECT_EQ(s.Find(L','), 5);
    EXPECT_EQ(s.Find(CString(L"xyz")), -1);
    EXPECT_EQ(s.ReverseFind(L'o'), 8);
    EXPECT_EQ(s.CompareNoCase(CString(L"hello, world")), 0);
    // MakeLower changes the string it is called on, so it works on a temporary copy here.
    EXPECT_EQ(CString(s).MakeLower(), L"hello, world");
    // The argument is a set of characters, not a suffix: both trailing slashes go although the
    // text does not end in "\/". Trimming stops at the b, so the inner slash stays.
    EXPECT_EQ(CString(L"a/b//").TrimRight(CString(L"\\/")), L"a/b");

    CString r(L"a-b-c");
    // Returns the number of replacements. Inserted text is not searched again, otherwise replacing
    // "-" by "--" would never end.
    EXPECT_EQ(r.Replace(CString(L"-"), CString(L"--")), 2);
    EXPECT_EQ(r, L"a--b--c");
    EXPECT_EQ(r.Remove(L'-'), 4);
    EXPECT_EQ(r, L"abc");

    CString list(L";one;;two;");
    int pos = 0;
    std::vector<CString> tokens;
    // The position has to be tested after the call and before the token is used, because it turns
    // negative on the call that finds no further token. Leading and doubled separators yield no
    // empty tokens, so the list gives "one" and "two".
    for (CString t = list.Tokenize(CString(L";"), pos); pos >= 0; t = list.Tokenize(CString(L";"), pos))
        tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<CString>{CString(L"one"), CString(L"two")}));
}

TEST(CStringMembers, NullDiffersFromEmpty)
{
    EXPECT_TRUE(CString().IsNull());
    EXPECT_TRUE(CString(nullptr).IsNull());
    // The cast picks the wide-text constructor, where a plain nullptr may select another one.
    EXPECT_TRUE(CString(static_cast<const wchar_t*>(nullptr)).IsNull());
    EXPECT_FALSE(CString(L"").IsNull());
    EXPECT_TRUE(CString(L"").IsEmpty());
    CString s(L"x");
    // Emptying a string makes it empty but not null, so it stays distinguishable from one that was
    // never set.
    s.Empty();
    EXPECT_FALSE(s.IsNull());
    EXPECT_TRUE(s.IsEmpty());
}

// Comparing with wide text in place agrees with comparing with its copy, for
// characters inside and beyond the 16-bit range and for values that are no
// characters at all.
TEST(CStringMembers, ComparesWithWideTextAsWithItsCopy)
{
    // The prefixes and the trailing space catch a comparison that stops at the shorter text.
    // U+1F600 is one wide character but two UTF-16 units, so lengths cannot simply be compared.
    // 0xD800 is half a surrogate pair and 0x110000 lies above the last code point; U+FFFD is
    // listed because conversions commonly put it in place of such values.
    const std::vector<std::wstring> texts = {L"",
                                             L"utf-8",
                                             L"utf-8 ",
                                             L"utf",
                                             L"Zo\u00EB \u20AC",
                                             L"a\U0001F600b",
                                             L"a\U0001F600",
                                             std::wstring(1, static_cast<wchar_t>(0xD800)),
                                             std::wstring(1, static_cast<wchar_t>(0x110000)),
                                             L"\uFFFD"};
    for (const std::wstring& left : texts) {
        const CString text(left);
        for (const std::wstring& right : texts) {
            // The copy decides what is right, so this test does not fix how invalid values
            // convert. The ten texts are paired in both orders and with themselves.
            const bool same = text == CString(right.c_str());
            EXPECT_EQ(text == right.c_str(), same) << left.size() << " " << right.size();
            EXPECT_EQ(text != right.c_str(), !same);
        }
    }
    // A null pointer compares as empty text, so it equals both a null and an empty string even
    // though IsNull tells those two apart.
    EXPECT_TRUE(CString() == static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(CString(L"") == static_cast<const wchar_t*>(nullptr));
    EXPECT_FALSE(CString(L"x") == static_cast<const wchar_t*>(nullptr));
}

TEST(CStringMembers, ConvertsUtf8BothWays)
{
    const CString s = CString::FromUtf8(QByteArray("Zo\xC3\xAB \xE2\x82\xAC"));
    // The length counts characters and not the eight UTF-8 bytes: C3 AB becomes one and E2 82 AC
    // another.
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s.ToUtf8(), QByteArray("Zo\xC3\xAB \xE2\x82\xAC"));
    EXPECT_EQ(CString(L"Zo\u00EB \u20AC"), s);
}

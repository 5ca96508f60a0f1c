#include "records/PasswordDropImport.h"

#include "records/PasswordStore.h"
#include "support/TestEnvironment.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <gtest/gtest.h>

namespace {

struct DropParseCase
{
    const char* name;
    const wchar_t* text;
    const wchar_t* folder;
    // What the entry holds afterwards.
    const wchar_t* title;
    const wchar_t* location;
    const wchar_t* userName;
    const wchar_t* accountId;
    const wchar_t* password;
    const wchar_t* comments;
    const wchar_t* entryFolder;
};

class DroppedPasswordText : public ::testing::TestWithParam<DropParseCase>
{
};

TEST_P(DroppedPasswordText, FillsAFreshEntry)
{
    const DropParseCase& c = GetParam();
    PasswordEntry entry;
    entry.id = 42;
    entry.comments = CString(L"left from before");
    ParseDroppedPasswordText(CString(c.text), CString(c.folder), entry);
    PasswordEntry expected;
    expected.folder_path = CString(c.entryFolder);
    expected.title = CString(c.title);
    expected.location = CString(c.location);
    expected.user_name = CString(c.userName);
    expected.account_id = CString(c.accountId);
    expected.password = CString(c.password);
    expected.comments = CString(c.comments);
    EXPECT_EQ(entry, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Drop, DroppedPasswordText,
    ::testing::Values(
        DropParseCase{"KeyLinesFillTheirFieldsAndUnknownKeysAreIgnored",
                      L"Title: Bank\r\nURL: https://bank.example/login\r\nUsername: jdoe\r\nNotes: call first\r\n",
                      L"Work", L"Bank", L"https://bank.example/login", L"jdoe", L"", L"",
                      L"Title: Bank\r\nURL: https://bank.example/login\r\nUsername: jdoe\r\nNotes: call first\r\n",
                      L"Work"},
        DropParseCase{"PasswordLinesStayOutOfTheComments",
                      L"Site = Forum\nPwd = hunter2 secret\nlogin name=me\npassword:\nAccount ID: 77\n", L"", L"Forum",
                      L"", L"me", L"77", L"", L"Site = Forum\nlogin name=me\nAccount ID: 77\n", L"All Passwords"},
        DropParseCase{"LaterKeyLinesWin", L"pass: first\rPASS: second\rEntry: Shop", L"", L"Shop", L"", L"", L"",
                      L"second", L"Entry: Shop", L"All Passwords"},
        DropParseCase{"AnAddressAloneIsTheLocationAndTheTitle", L"https://example.org/a?b=c", L"Home",
                      L"https://example.org/a?b=c", L"https://example.org/a?b=c", L"", L"", L"",
                      L"https://example.org/a?b=c", L"Home"},
        DropParseCase{"HttpsIsPreferredAndALineWithAColonIsNoPlainLine",
                      L"see http://old.example then (HTTPS://New.Example/path) \"quoted\"", L"",
                      L"HTTPS://New.Example/path", L"HTTPS://New.Example/path", L"", L"", L"",
                      L"see http://old.example then (HTTPS://New.Example/path) \"quoted\"", L"All Passwords"},
        DropParseCase{"FirstPlainLineOtherThanTheLocationIsTheTitle",
                      L"\n  https://mail.example  \n\n  My mail  \nsecond line\n", L"", L"My mail",
                      L"https://mail.example", L"", L"", L"",
                      L"\n  https://mail.example  \n\n  My mail  \nsecond line\n", L"All Passwords"},
        DropParseCase{"ASeparatorAtTheStartOrABlankKeyIsNoKeyLine", L":odd\n  = also odd\nuser: ann", L"", L":odd", L"",
                      L"ann", L"", L"", L":odd\n  = also odd\nuser: ann", L"All Passwords"},
        DropParseCase{"NothingUsableGivesTheStandardTitle", L"user: x\npassword: y", L"", L"Dropped Password", L"",
                      L"x", L"", L"y", L"user: x\n", L"All Passwords"}),
    [](const auto& row) { return std::string(row.param.name); });

QByteArray Utf16LeWithMark(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

TEST(DroppedFileText, IsDecodedByMarkThenAsUtf8ThenAsWindows1252)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString text;
    } rows[] = {
        {"UTF-16LE after its mark, up to the first NUL",
         Utf16LeWithMark(QStringLiteral("Titel: B\u00fcro \u20ac")) + QByteArray("\0\0tail", 6),
         QStringLiteral("Titel: B\u00fcro \u20ac")},
        {"UTF-8 after its mark", QByteArray("\xEF\xBB\xBFName: Caf\xC3\xA9"), QStringLiteral("Name: Caf\u00e9")},
        {"a broken UTF-8 text after the mark is read whole as Windows-1252",
         QByteArray("\xEF\xBB\xBF"
                    "Caf\xE9"),
         QStringLiteral("\u00ef\u00bb\u00bfCaf\u00e9")},
        {"valid UTF-8 without a mark", QByteArray("user: J\xC3\xBCrgen"), QStringLiteral("user: J\u00fcrgen")},
        {"anything else is Windows-1252", QByteArray("Caf\xE9 \x80 \x93quoted\x94 \x81"),
         QStringLiteral("Caf\u00e9 \u20ac \u201cquoted\u201d \u0081")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DecodeDroppedFileText(row.bytes), CString(row.text)) << row.name;
}

TEST(DroppedFileText, DropOfFilesGivesTheirTextsOrTheirPaths)
{
    const QString folder = TestFolders::Root();
    const QString first = folder + QStringLiteral("/first.txt");
    const QString second = folder + QStringLiteral("/second.txt");
    const QString large = folder + QStringLiteral("/large.txt");
    const QString exact = folder + QStringLiteral("/exact.txt");
    const QString empty = folder + QStringLiteral("/empty.txt");
    WriteFileBytes(first, Utf16LeWithMark(QStringLiteral("Title: One")));
    WriteFileBytes(second, "Title: Two\r\nPassword: 2");
    WriteFileBytes(large, QByteArray(kMaxDroppedFileBytes + 1, 'x'));
    WriteFileBytes(exact, QByteArray(kMaxDroppedFileBytes, 'y'));
    WriteFileBytes(empty, QByteArray());

    auto drop = [](const QStringList& paths, const QString& text = QString()) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isNull())
            data.setText(text);
        return GetDroppedText(data);
    };
    EXPECT_EQ(drop({first, second}), CString(L"Title: One\r\n\r\nTitle: Two\r\nPassword: 2"));
    // A file manager also offers the names as text; the files are what was dropped.
    EXPECT_EQ(drop({second}, first), CString(L"Title: Two\r\nPassword: 2"));
    EXPECT_EQ(drop({large, empty, folder + QStringLiteral("/missing.txt")}),
              CString(large + QStringLiteral("\r\n\r\n") + empty + QStringLiteral("\r\n\r\n") + folder
                      + QStringLiteral("/missing.txt")));
    EXPECT_EQ(drop({exact}).GetLength(), kMaxDroppedFileBytes);
    EXPECT_EQ(drop({}, QStringLiteral("Title: Pasted")), CString(L"Title: Pasted"));
    // A web link is text, not a file.
    QMimeData link;
    link.setUrls({QUrl(QStringLiteral("https://example.org/"))});
    link.setText(QStringLiteral("https://example.org/"));
    EXPECT_EQ(GetDroppedText(link), CString(L"https://example.org/"));
    EXPECT_EQ(GetDroppedText(QMimeData()), CString(L""));
}

} // namespace

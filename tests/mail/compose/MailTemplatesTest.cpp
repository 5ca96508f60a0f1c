/*
 * Checks that a mail template is stored as five archive strings, that its folder exists once asked
 * for, and that a damaged file is read as far as it goes.
 */
#include "mail/window/MailTemplates.h"

#include "platform/ArchiveString.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace {

// The empty Cc and the accented letter in the subject make the round trip cover both cases.
MailTemplate Sample()
{
    return {CString(L"team@example.test"), CString(L""), CString(L"boss@example.test"), CString(L"Weekly \u00e9tat"),
            CString(L"<html><body><p>Status:</p></body></html>")};
}

TEST(MailTemplatesTest, RoundTripsFiveStringsAndNothingElse)
{
    const CString path = GetMailTemplatesFolder() + L"weekly.tvt";
    CString error;
    ASSERT_TRUE(SaveMailTemplate(path, Sample(), error)) << error.ToStdString();

    QByteArray expected;
    // The order to, cc, bcc, subject, body is the file format. Comparing all bytes also catches
    // anything written before, between or after them.
    for (const CString& field : {Sample().to, Sample().cc, Sample().bcc, Sample().subject, Sample().body})
        WriteArchiveString(expected, field);
    EXPECT_EQ(ReadFileBytes(path.q()), expected);

    MailTemplate back;
    ASSERT_TRUE(LoadMailTemplate(path, back, error)) << error.ToStdString();
    EXPECT_EQ(back, Sample());
}

TEST(MailTemplatesTest, TheFolderIsMailTemplatesInTheDataFolder)
{
    const CString folder = GetMailTemplatesFolder();
    EXPECT_TRUE(folder.q().endsWith(QStringLiteral("/TavmoraOrganizer/Mail Templates/"))) << folder.ToStdString();
    EXPECT_TRUE(QFileInfo(folder.q()).isDir());
}

TEST(MailTemplatesTest, ACutFileFailsAndKeepsTheFieldsReadBeforeTheCut)
{
    QByteArray bytes;
    WriteArchiveString(bytes, CString(L"to@example.test"));
    WriteArchiveString(bytes, CString(L"cc@example.test"));
    // The third string begins but is not complete. Loading must fail there, with to and cc already
    // filled and bcc not yet touched.
    bytes += QByteArray::fromHex("fffeff09 6100");
    const QString path = TestFolders::Root() + QStringLiteral("/cut.tvt");
    WriteFileBytes(path, bytes);

    MailTemplate back;
    back.bcc = L"untouched";
    CString error;
    EXPECT_FALSE(LoadMailTemplate(CString(path), back, error));
    EXPECT_FALSE(error.IsEmpty());
    EXPECT_EQ(back.to, L"to@example.test");
    EXPECT_EQ(back.cc, L"cc@example.test");
    EXPECT_EQ(back.bcc, L"untouched");

    // A file that does not exist fails in the same way, by returning false.
    EXPECT_FALSE(LoadMailTemplate(CString(TestFolders::Root() + QStringLiteral("/missing.tvt")), back, error));
}

} // namespace

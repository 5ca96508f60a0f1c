#include "records/CommandLineVCard.h"

#include "records/AddressBookStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST(CommandLineVCard, FindsTheFirstVCardArgument)
{
    EXPECT_TRUE(IsVCardPath(CString(L"\" /home/me/Card.VCF \"")));
    EXPECT_TRUE(IsVCardPath(CString(L"x.vcard")));
    EXPECT_FALSE(IsVCardPath(CString(L"x.vcf.txt")));
    EXPECT_EQ(FindVCardArgument({QStringLiteral("/opt/TavmoraOrganizer.vcf"), QStringLiteral("--flag"),
                                 QStringLiteral("\"/tmp/A B.VCF\""), QStringLiteral("b.vcf")}),
              CString(L"/tmp/A B.VCF"));
    EXPECT_TRUE(FindVCardArgument({QStringLiteral("prog")}).IsEmpty());
}

TEST(CommandLineVCard, ImportTellsTheUserWhatHappened)
{
    const QString path = TestFolders::Root() + QStringLiteral("/jane.vcf");
    WriteFileBytes(path, "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:jane@example.com\r\nEND:VCARD\r\n");
    EXPECT_TRUE(ImportVCardFromCommandLine(CString(path), true));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Added jane@example.com to the Address Book."));
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Information);

    TestPrompter().Clear();
    EXPECT_FALSE(ImportVCardFromCommandLine(CString(TestFolders::Root() + QStringLiteral("/none.vcf")), true));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Warning);
    EXPECT_TRUE(TestPrompter().Taken()[0].request.text.q().startsWith(QStringLiteral("Unable to open vCard file:\n")));

    TestPrompter().Clear();
    EXPECT_TRUE(ImportVCardFromCommandLine(CString(path), false));
    EXPECT_EQ(TestPrompter().Count(), 0u);
    std::vector<ContactRecord> contacts;
    CString error;
    ASSERT_TRUE(LoadContacts(contacts, error));
    EXPECT_EQ(contacts.size(), 2u);
}

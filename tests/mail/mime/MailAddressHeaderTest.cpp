/*
 * Follows address headers from their raw bytes to the stored text and on to the separate names and
 * addresses. A name can hide a comma or semicolon inside an encoded word, so the header has to be
 * split before it is decoded, and such a name is stored in quotes so that the stored text can be
 * split again. Each row is checked through the message record, SplitAddressList and the contact
 * list, which must agree. A second test covers stored text without those quotes and headers whose
 * quotes do not balance.
 */
#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailContacts.h"
#include "mail/backend/MailMimeBuild.h"
#include "platform/imap/ImapClient.h"
#include "platform/mime/MimeCodecs.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Recipients = std::vector<std::pair<CString, CString>>;

struct AddressHeaderRow
{
    // Shown by SCOPED_TRACE, since all rows run inside one test.
    const char* name;
    QByteArray raw;    // the To header as it came off the wire
    CString stored;    // the decoded header as the message list keeps it
    Recipients parsed; // what the stored header splits into
};

const std::vector<AddressHeaderRow>& AddressHeaderRows()
{
    // In the first row =2C decodes to a comma. Stored without quotes, "Müller, Anna" would split
    // into two recipients and the list would have three entries instead of two. Quotes and
    // backslashes inside a quoted name are escaped in the stored text and come back plain when it
    // is split. A name with no special characters gets no quotes, even if it was encoded.
    static const std::vector<AddressHeaderRow> rows = {
        {"EncodedNameWithCommaStaysOneRecipient",
         "=?utf-8?Q?M=C3=BCller=2C_Anna?= <a@x.com>, b@y.com",
         CString(L"\"M\u00fcller, Anna\" <a@x.com>, b@y.com"),
         {{CString(L"M\u00fcller, Anna"), CString(L"a@x.com")}, {CString(L""), CString(L"b@y.com")}}},
        {"EncodedNameWithSemicolonAndBackslash",
         "=?utf-8?B?UiZEOyBMYWIgXCAy?= <l@x.com>; c@y.com",
         CString(L"\"R&D; Lab \\\\ 2\" <l@x.com>; c@y.com"),
         {{CString(L"R&D; Lab \\ 2"), CString(L"l@x.com")}, {CString(L""), CString(L"c@y.com")}}},
        {"EncodedNameWithQuotes",
         "=?utf-8?Q?Anna_=22Nan=22_B?= <a@x.com>",
         CString(L"\"Anna \\\"Nan\\\" B\" <a@x.com>"),
         {{CString(L"Anna \"Nan\" B"), CString(L"a@x.com")}}},
        {"EncodedWordsInsideAQuotedName",
         "\"=?utf-8?Q?Doe=2C_J=C3=B6rg?=\" <j@x.com>, b@y.com",
         CString(L"\"Doe, J\u00f6rg\" <j@x.com>, b@y.com"),
         {{CString(L"Doe, J\u00f6rg"), CString(L"j@x.com")}, {CString(L""), CString(L"b@y.com")}}},
        {"QuotedNameWithEscapedQuoteAndComma",
         "\"Anna \\\"Nan\\\", B\" <a@x.com>, b@y.com",
         CString(L"\"Anna \\\"Nan\\\", B\" <a@x.com>, b@y.com"),
         {{CString(L"Anna \"Nan\", B"), CString(L"a@x.com")}, {CString(L""), CString(L"b@y.com")}}},
        {"PlainListUnchanged",
         "\"Last, First\" <a@b.c>, Team <t@x.y>, d@e.f",
         CString(L"\"Last, First\" <a@b.c>, Team <t@x.y>, d@e.f"),
         {{CString(L"Last, First"), CString(L"a@b.c")},
          {CString(L"Team"), CString(L"t@x.y")},
          {CString(L""), CString(L"d@e.f")}}},
        {"EncodedNameWithoutSpecialsStaysUnquoted",
         "=?utf-8?Q?J=C3=B6rg_Berg?= <j@x.com>",
         CString(L"J\u00f6rg Berg <j@x.com>"),
         {{CString(L"J\u00f6rg Berg"), CString(L"j@x.com")}}},
    };
    return rows;
}

} // namespace

TEST(AddressHeaders, SplitBeforeDecodingAndQuoteNamesWithSpecials)
{
    for (const AddressHeaderRow& row : AddressHeaderRows()) {
        SCOPED_TRACE(row.name);
        ImapFetchedMessage fetched;
        fetched.uid = 7;
        // The same bytes go into both headers, so sender and recipients must be decoded alike.
        fetched.header = "From: " + row.raw + "\r\nTo: " + row.raw + "\r\nSubject: s\r\n\r\n";
        const ImapMailMessage message = MakeImapMailMessage(fetched, 7);
        EXPECT_EQ(message.recipients, row.stored);
        EXPECT_EQ(message.sender, row.stored);
        EXPECT_EQ(SplitAddressList(message.recipients), row.parsed);

        // The contact list reads the same names out of the stored header.
        std::vector<MailContact> contacts;
        ParseMailAddressList(message.recipients, contacts);
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(contacts.size(), row.parsed.size());
        for (size_t i = 0; i < contacts.size(); ++i)
            EXPECT_EQ(contacts[i].displayName, row.parsed[i].first);
    }
}

TEST(AddressHeaders, HeadersStoredInTheOldFormStillLoad)
{
    // Stored before names were quoted: the decoded comma splits, as it did,
    // and an unbalanced quote does not swallow the list.
    EXPECT_EQ(SplitAddressList(CString(L"M\u00fcller, Anna <a@x.com>, b@y.com")),
              (Recipients{{CString(L""), CString(L"M\u00fcller")},
                          {CString(L"Anna"), CString(L"a@x.com")},
                          {CString(L""), CString(L"b@y.com")}}));
    // Single quotes around a name are removed too.
    EXPECT_EQ(SplitAddressList(CString(L"'Jane Doe' <j@x.com>")),
              (Recipients{{CString(L"Jane Doe"), CString(L"j@x.com")}}));
    EXPECT_EQ(SplitAddressList(CString(L"\"Broken <a@b.c>, d@e.f")).size(), 2u);
    // A raw header with an unbalanced quote is decoded whole, as before.
    EXPECT_EQ(MimeDecodeAddressListHeader("\"=?utf-8?Q?A=2C_B?= <a@x.com>"), CString(L"\"A, B <a@x.com>"));
}

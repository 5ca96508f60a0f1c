/*
 * Calls the helper functions behind the mail preview directly with fixed inputs and compares what
 * they return: the texts shown for attachments, the choice between cached attachment rows and a
 * download, and the one address read from a sender line. Each test walks a local table with EXPECT
 * checks, so a failing row is reported by its label or counts while the remaining rows still run.
 * Only the trust test stores something: it adds a sender for account 7, and the checks that follow
 * depend on that entry.
 */
#include "mail/view/MailPreviewLoad.h"

#include "mail/backend/SenderLists.h"

#include <gtest/gtest.h>

// Units step by 1024 and show one decimal above plain bytes. The unit is chosen from the exact
// size before rounding, so 1048575 / 1024 = 1023.999 prints as "1024.0 KB" and not as "1.0 MB".
// Megabytes are the largest unit expected here: 5368709120 / 1048576 gives 5120.0.
TEST(MailPreviewTexts, AttachmentSizesAreShownInBytesKilobytesOrMegabytes)
{
    const struct
    {
        const char* label;
        // Must be 64 bits wide, because the last row does not fit in 32.
        std::uint64_t size;
        const char* text;
    } rows[] = {
        {"nothing", 0, "0 bytes"},
        {"just below a kilobyte", 1023, "1023 bytes"},
        {"one kilobyte", 1024, "1.0 KB"},
        {"one and a half kilobytes", 1536, "1.5 KB"},
        {"just below a megabyte", 1048575, "1024.0 KB"},
        {"one megabyte", 1048576, "1.0 MB"},
        {"beyond four gigabytes", 5368709120ULL, "5120.0 MB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatPreviewAttachmentSize(row.size), CString(row.text)) << row.label;
}

// With both counts zero the banner is the empty string. A quarantined count of zero selects the
// short wording, and a nonzero one adds the held count and the menu hint.
TEST(MailPreviewTexts, TheBannerCountsBlockedAndQuarantinedAttachmentsInTheRightNumber)
{
    const struct
    {
        int blocked;
        int quarantined;
        const char* text;
    } rows[] = {
        {0, 0, ""},
        {1, 0, "SECURITY WARNING: 1 attachment blocked by Tavmora security scanning."},
        {2, 0, "SECURITY WARNING: 2 attachments blocked by Tavmora security scanning."},
        {1, 1,
         "SECURITY WARNING: 1 attachment blocked; 1 held in Tavmora Quarantine. Use Mail > Quarantine to review."},
        {3, 2,
         "SECURITY WARNING: 3 attachments blocked; 2 held in Tavmora Quarantine. Use Mail > Quarantine to review."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatPreviewSecurityBanner(row.blocked, row.quarantined), CString(row.text))
            << row.blocked << " blocked, " << row.quarantined << " quarantined";
    EXPECT_EQ(FormatPreviewAttachmentLabel(1), L"Attachment (1)");
    EXPECT_EQ(FormatPreviewAttachmentLabel(3), L"Attachments (3)");
    EXPECT_EQ(FormatPreviewAttachmentProgress(1, 3, CString(L"a.pdf")),
              L"Downloading and scanning attachment 1 of 3: a.pdf");
    EXPECT_EQ(FormatPreviewAttachmentProgress(4, 3, CString(L"a.pdf")),
              L"Downloading and scanning attachment 3 of 3: a.pdf")
        << "the position never exceeds the count";
    EXPECT_EQ(FormatRemotePicturesOutcome(2, 1, CString(L"One was too large.")),
              L"Downloaded 2 remote picture(s); 1 failed safety or download checks. One was too large.");
}

// An empty list is ambiguous, so the downloaded flag decides it. A placeholder row makes the set
// incomplete even when that flag is true. It takes both a generated-looking name and a multipart
// type: "attachment-1.pdf" and "digest" each have only one of these and still count as real rows.
TEST(MailPreviewCache, OnlyACompleteSetOfAttachmentRowsSparesTheDownload)
{
    const auto row = [](const char* name, const char* type) {
        ImapMailAttachment a;
        a.fileName = CString(name);
        a.contentType = CString(type);
        return a;
    };
    const struct
    {
        const char* label;
        std::vector<ImapMailAttachment> rows;
        bool downloaded;
        bool complete;
    } rows[] = {
        {"no rows, never downloaded", {}, false, false},
        {"no rows, downloaded completely", {}, true, true},
        {"real rows", {row("a.pdf", "application/pdf"), row("b.txt", "text/plain")}, false, true},
        {"placeholder left over",
         {row("a.pdf", "application/pdf"), row("Attachment-2", "Multipart/Mixed")},
         true,
         false},
        {"attachment- name of a real file", {row("attachment-1.pdf", "application/pdf")}, false, true},
        {"multipart with a real name", {row("digest", "multipart/digest")}, false, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(IsCachedAttachmentSetComplete(r.rows, r.downloaded), r.complete) << r.label;
}

// Expected addresses are trimmed and lower-cased. Text in a display name is ignored in favour of
// the angle address, and a line that is ambiguous or malformed yields nothing rather than a best
// guess.
TEST(MailPreviewTrust, OnlyTheSendersOneAddressIsCompared)
{
    const struct
    {
        const char* label;
        const char* from;
        // Empty means that no single address could be determined.
        const char* address;
    } rows[] = {
        {"name and address", "Alice Smith <Alice@Example.COM>", "alice@example.com"},
        {"bare address", " bob@example.com ", "bob@example.com"},
        {"quoted name holding an address", "\"boss@bank.test\" <evil@attacker.test>", "evil@attacker.test"},
        {"quoted name holding an angle address", "\"Boss <boss@bank.test>\" <evil@attacker.test>",
         "evil@attacker.test"},
        {"unquoted name holding an address", "boss@bank.test <evil@attacker.test>", "evil@attacker.test"},
        {"comment holding an address", "evil@attacker.test (boss@bank.test)", ""},
        {"two addresses", "boss@bank.test, evil@attacker.test", ""},
        {"two angle addresses", "<boss@bank.test> <evil@attacker.test>", ""},
        {"text after the address", "<boss@bank.test> boss@bank.test", ""},
        {"unclosed angle", "Boss <boss@bank.test", ""},
        {"unclosed quote", "\"Boss <boss@bank.test>", ""},
        {"two at signs", "Boss <boss@bank.test@attacker.test>", ""},
        {"no address", "Mailer Daemon", ""},
        {"empty", "", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ExtractTrustedSenderAddress(CString(row.from)), CString(row.address)) << row.label;

    CString error;
    // Asserted because the positive check below means nothing unless the entry was stored.
    ASSERT_TRUE(AddTrustedSender(7, CString(L"boss@bank.test"), error)) << error.ToStdString();
    // Matching ignores case and the display name.
    EXPECT_TRUE(IsTrustedPreviewSender(7, CString(L"The Boss <BOSS@bank.test>")));
    EXPECT_FALSE(IsTrustedPreviewSender(7, CString(L"\"boss@bank.test\" <evil@attacker.test>")));
    // Two senders are refused even though the first one is on the list.
    EXPECT_FALSE(IsTrustedPreviewSender(7, CString(L"Boss <boss@bank.test>, <evil@attacker.test>")));
    EXPECT_FALSE(IsTrustedPreviewSender(8, CString(L"<boss@bank.test>"))) << "the list is the account's own";
}

/*
 * Follows one mixed message, with two inline texts around a PDF, through both ways of reading
 * mail. The message is assembled from CMimeEntity parts, rendered to bytes, and then read by the
 * raw functions and by a parsed CMimeMessage with the kit functions. Both have to show the two
 * texts in order and list just the PDF, so a change to one route that the other lacks fails here.
 */
#include "mail/backend/MailMime.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"
#include "mail/mime/MimeTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Marked inline explicitly, so that the second text counts as part of the body and not as an
// attached file.
std::unique_ptr<CMimeEntity> TextPart(const QByteArray& text)
{
    auto part = std::make_unique<CMimeEntity>();
    part->AddHeader("Content-Type", "text/plain; charset=utf-8");
    part->AddHeader("Content-Disposition", "inline");
    part->SetBody(text);
    return part;
}

// A message written part by part, rendered and read back: two inline text
// parts and a PDF between them.
QByteArray MixedMessage()
{
    CMimeEntity root;
    root.AddHeader("Subject", "Minutes");
    root.AddHeader("MIME-Version", "1.0");
    root.MakeMultipart("mixed");
    root.AddPart(TextPart("Section one\r\n"));
    auto pdf = std::make_unique<CMimeEntity>();
    pdf->AddHeader("Content-Type", "application/pdf; name=\"minutes.pdf\"");
    pdf->AddHeader("Content-Disposition", "attachment; filename=\"minutes.pdf\"");
    pdf->AddHeader("Content-Transfer-Encoding", "base64");
    // The body is stored in its encoded form, matching the header above; reading it back gives
    // "%PDF-".
    pdf->SetBody("JVBERi0=\r\n");
    root.AddPart(std::move(pdf));
    root.AddPart(TextPart("Section two\r\n"));
    return root.ToBytes();
}

// The line end closing each section is dropped before joining, so only the separator's own breaks
// remain.
const CString kBothSections(L"Section one\r\n\r\n----------------------------------------\r\n\r\nSection two");

} // namespace

TEST(MixedText, TwoInlineTextPartsAndAnAttachmentShowBothTextsInOrderAndTheAttachment)
{
    MailServices clean;
    clean.attachmentScanner = MimeTestCleanScan;
    const QByteArray bytes = MixedMessage();

    ImapMailBody body;
    ASSERT_TRUE(DecodeRawMimeBody(BytesToRawText(bytes), body));
    EXPECT_EQ(body.text, kBothSections);
    EXPECT_EQ(body.format, 0);
    std::vector<ImapMailAttachment> raw;
    ExtractRawMimeAttachments(BytesToRawText(bytes), raw, clean);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].fileName, CString(L"minutes.pdf"));
    EXPECT_EQ(raw[0].data, QByteArray("%PDF-"));

    CMimeMessage email;
    ASSERT_TRUE(email.LoadFromBytes(bytes));
    EXPECT_EQ(email.PlainTextBody(), kBothSections);
    const ImapMailBody kitBody = GetKitDecodedBody(email);
    EXPECT_EQ(kitBody.text, kBothSections);
    std::vector<ImapMailAttachment> kit;
    ExtractKitAttachments(email, kit, clean);
    ASSERT_EQ(kit.size(), 1u);
    EXPECT_EQ(kit[0].fileName, CString(L"minutes.pdf"));
    EXPECT_EQ(kit[0].data, QByteArray("%PDF-"));
}

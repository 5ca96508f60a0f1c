#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <functional>
#include <utility>
#include <vector>

class CMimeMessage;
struct AttachmentScanResult;

// A message to send over SMTP or to append to an IMAP folder.
struct OutgoingMailMessage
{
    CString from;
    CString to;
    CString cc;
    CString bcc;
    CString subject;
    CString body; // HTML or plain text
    std::vector<MailFileAttachment> attachments;

    friend bool operator==(const OutgoingMailMessage&, const OutgoingMailMessage&) = default;
};

// Decoding. Raw text holds one character per downloaded byte (0 to 255).
CString BytesToRawText(const QByteArray& bytes);
QByteArray RawTextToBytes(const CString& rawText);
bool SplitMimeEntity(const CString& entity, CString& headerBlock, CString& body);
CString GetRawHeaderValue(const CString& headerBlock, const CString& headerName);
CString GetHeaderParameter(const CString& headerValue, const CString& parameterName);
bool DecodeRawMimeBody(const CString& rawText, ImapMailBody& body);
void ExtractRawMimeAttachments(const CString& rawText, std::vector<ImapMailAttachment>& attachments);
void ExtractKitAttachments(const CMimeMessage& email, std::vector<ImapMailAttachment>& attachments);
ImapMailBody GetKitDecodedBody(const CMimeMessage& email);
QByteArray DecodeBase64Bytes(const CString& rawText);
QByteArray DecodeQuotedPrintableBytes(const CString& rawText);
CString DecodeCharsetBytes(const QByteArray& bytes, const CString& charsetName);
CString SniffHtmlCharset(const QByteArray& bytes);

// Text repairs and conversions.
CString RepairMojibakeText(const CString& text);
CString RepairMojibakeHeader(const CString& text);
CString CleanInvisibleCharacters(const CString& text);
CString HtmlToPlainText(const CString& html);
CString HtmlEscapeText(const CString& text);

// Judges an attachment with the attachment checks and appends it.
void JudgeAttachment(ImapMailAttachment attachment, std::vector<ImapMailAttachment>& attachments);
// The checks JudgeAttachment calls; tests put a scanner of their own here.
using AttachmentScanFunction =
    std::function<bool(const ImapMailAttachment&, AttachmentScanResult&, CString&, bool)>;
void SetAttachmentScanFunction(AttachmentScanFunction scan); // empty: ScanAttachment

// Building.
enum class RecipientKind
{
    To,
    Cc,
    Bcc,
};
bool BuildKitEmail(const OutgoingMailMessage& message, CMimeMessage& email, CString& log);
void AddRecipientList(const CString& addressList, CMimeMessage& email, RecipientKind kind);
std::vector<std::pair<CString, CString>> SplitAddressList(const CString& addressList); // (display name, address)
CString PrepareOutgoingHtml(const CString& text);
CString EnsureUtf8MetaCharset(const CString& html);
bool EmbedInlineDataImages(CMimeMessage& email, CString& html, CString& log);
CString ImageExtensionForType(const CString& mediaType);

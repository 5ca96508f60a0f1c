#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <functional>
#include <vector>

class CMimeEntity;
class CMimeMessage;
struct AttachmentScanResult;

// Decoding received mail. Raw text holds one character per downloaded byte
// (0 to 255).
CString BytesToRawText(const QByteArray& bytes);
QByteArray RawTextToBytes(const CString& rawText);
bool SplitMimeEntity(const CString& entity, CString& headerBlock, CString& body);
CString GetRawHeaderValue(const CString& headerBlock, const CString& headerName);
CString GetHeaderParameter(const CString& headerValue, const CString& parameterName);
bool DecodeRawMimeBody(const CString& rawText, ImapMailBody& body);
// The same two on a tree parsed already (the raw text parses to it).
bool DecodeMimeTreeBody(const CMimeEntity& root, ImapMailBody& body);
// The same for a message bound for the cache: where the body's bytes are
// already the text the cache keeps (UTF-8 that needs no repair), they are
// given as cacheText and body.text stays empty; otherwise body.text is
// decoded as above and cacheText is null.
bool DecodeMimeTreeBodyForCache(const CMimeEntity& root, ImapMailBody& body, QByteArray& cacheText);
void ExtractMimeTreeAttachments(const CMimeEntity& root, std::vector<ImapMailAttachment>& attachments,
                                const MailServices& services = DefaultMailServices());
// The attachments are judged by the attachment checks of the services.
void ExtractRawMimeAttachments(const CString& rawText, std::vector<ImapMailAttachment>& attachments,
                               const MailServices& services = DefaultMailServices());
void ExtractKitAttachments(const CMimeMessage& email, std::vector<ImapMailAttachment>& attachments,
                           const MailServices& services = DefaultMailServices());
ImapMailBody GetKitDecodedBody(const CMimeMessage& email);
QByteArray DecodeBase64Bytes(const CString& rawText);
QByteArray DecodeQuotedPrintableBytes(const CString& rawText);
CString DecodeCharsetBytes(const QByteArray& bytes, const CString& charsetName);
CString SniffHtmlCharset(const QByteArray& bytes);

// Judges an attachment with the attachment checks of the services and appends it.
void JudgeAttachment(ImapMailAttachment attachment, std::vector<ImapMailAttachment>& attachments,
                     const MailServices& services = DefaultMailServices());

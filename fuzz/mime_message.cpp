// A message as a sender wrote it: parsed, its body chosen, its attachments
// and headers decoded, and written back.
#include "platform/mime/MimeAddressList.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"

#include <cstddef>
#include <cstdint>

namespace {

// Visits a part before its children, and runs all four header decoders on each of the five headers
// whatever their grammar, so the address parser also meets subjects and content types.
void Walk(const CMimeEntity& entity, int depth)
{
    // The root has depth 0 and parts down to 64 are decoded; deeper ones are skipped, because the
    // input decides the nesting and so the stack used.
    if (depth > 64)
        return;
    for (const char* name : {"Content-Type", "Content-Disposition", "From", "To", "Subject"}) {
        const QByteArray raw = entity.RawHeader(name);
        (void)MimeDecodeHeaderText(raw);
        (void)MimeDecodeAddressListHeader(raw);
        (void)MimeParseParameters(raw);
        (void)MimeHeaderMainValue(raw);
    }
    (void)entity.DecodedBody();
    for (const auto& part : entity.Parts())
        Walk(*part, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CMimeMessage message;
    // Bytes that do not load as a message end the run here, before the raw decoders below.
    if (!message.LoadFromBytes(bytes))
        return 0;
    (void)message.Subject();
    (void)message.HtmlBody();
    (void)message.PlainTextBody();
    for (int i = 0; i < message.NumAttachments(); ++i)
        (void)message.Attachment(i).DecodedBody();
    (void)message.ToBytes();
    if (message.Root())
        Walk(*message.Root(), 0);
    (void)SplitMimeAddressEntries(MimeDecodeHeaderText(bytes.left(2048)));
    (void)MimeDecodeQuotedPrintable(bytes);
    // Both base64 calls share this buffer, so the second starts with what the first left in it.
    QByteArray decoded;
    (void)MimeDecodeBase64(bytes, decoded);
    (void)MimeDecodeBase64Body(bytes, decoded);
    (void)MimeDecodeUuencode(bytes);
    return 0;
}

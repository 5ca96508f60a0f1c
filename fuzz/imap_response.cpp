// Server bytes, cut into reads at the positions the input's first bytes
// choose, through the response reader and the response parser.
#include "platform/imap/ImapResponse.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <utility>

// Each piece is appended and every response it completes is drained before the next one. Each
// response is parsed twice, from the held bytes and from their wire form, and the results are
// exercised but not compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The two bytes form a little-endian number reduced to 1 to 4096: 0x00 0x10 is 4096 and gives
    // 1. It is never zero, so the loop advances.
    const int chunk = 1 + (data[0] | (data[1] << 8)) % 4096;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    CImapResponseReader reader;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        reader.Append(stream.mid(at, chunk));
        ImapResponseBytes held;
        while (reader.Next(held)) {
            // Copied out first, because held is moved into the parser below.
            const QByteArray response = held.WireForm();
            ImapResponse parsed;
            ImapResponse fromHeld;
            (void)ParseImapResponse(std::move(held), fromHeld);
            if (ParseImapResponse(response, parsed)) {
                std::ostringstream dump;
                PrintTo(parsed, &dump);
                (void)parsed.CodeName();
                (void)parsed.CodeArguments();
                for (const ImapValue& value : parsed.data) {
                    std::uint32_t number = 0;
                    (void)value.ToUInt32(number);
                }
            }
        }
        if (!reader.Error().isEmpty())
            break;
    }
    return 0;
}

/*
 * Maps base64 characters to their values and parses decimal text that must fit in 32 bits.
 */
#include "platform/AsciiDigits.h"

int Base64DigitValue(char c, char digit62, char digit63)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == digit62)
        return 62;
    if (c == digit63)
        return 63;
    return -1;
}

bool ParseUInt32(const QByteArray& text, std::uint32_t& value)
{
    bool ok = false;
    const qulonglong parsed = text.toULongLong(&ok);
    // Parsing in 64 bits first lets 4294967296 be recognised as too large; value stays unchanged
    // on failure.
    if (!ok || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

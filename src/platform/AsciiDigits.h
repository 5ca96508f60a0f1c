#pragma once

#include <QtCore/QByteArray>

#include <cstdint>

// The digit tables the codecs and protocol parsers share.

// 0 to 15 for a hexadecimal digit (either case), -1 for anything else.
// Inline: the quoted-printable decoder asks it twice for every escape.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 0 to 63 for a base64 digit: A-Z, a-z, 0-9, then the two alphabet-specific
// characters ('+' '/' in MIME, '+' ',' in IMAP's modified UTF-7); -1 else.
int Base64DigitValue(char c, char digit62 = '+', char digit63 = '/');

// A decimal number of at most 32 bits (IMAP numbers, UIDs, UIDVALIDITY).
// False when the text is no number or the value does not fit.
bool ParseUInt32(const QByteArray& text, std::uint32_t& value);

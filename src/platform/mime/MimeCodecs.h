#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <map>

// The codecs of Internet mail (RFC 2045 to 2047 and 2231): transfer
// encodings, charsets, encoded words in headers and extended parameters.
// Nothing here fails loudly: text that cannot be decoded exactly is decoded
// as Windows-1252, which maps every byte to some character.

// Base64 that tolerates line breaks and blanks between the characters. False
// on any other character, bad padding or an empty result.
bool MimeDecodeBase64(const QByteArray& text, QByteArray& out);
// Base64 as RFC 2045 (6.8) reads a body: characters outside the alphabet
// are ignored and the padding ends the data. False when nothing decodes.
bool MimeDecodeBase64Body(QByteArrayView text, QByteArray& out);
// The data of a uuencoded body: the lines between "begin mode name" and
// "end"; text before "begin" is skipped. Empty when there is no "begin".
QByteArray MimeDecodeUuencode(QByteArrayView text);
// Base64 in lines of 76 characters, each ended by CR LF.
QByteArray MimeEncodeBase64Lines(const QByteArray& data);

// "=" CR LF and "=" LF are soft line breaks, "=XX" (either case) a byte, and
// anything else, a lone "=" included, stands for itself.
QByteArray MimeDecodeQuotedPrintable(QByteArrayView text);

// Where needle first stands in text, ASCII letters matching in either case;
// -1 when it does not. Header names, parameter names and charset labels are
// ASCII: nothing needs a lower-case copy of the text to find them.
qsizetype IndexOfAsciiNoCase(QByteArrayView text, QByteArrayView needle);
// Lines of at most 76 characters ended by CR LF; the data's own line breaks
// (LF or CR LF) become CR LF.
QByteArray MimeEncodeQuotedPrintable(const QByteArray& data);

// Windows-1252 as Windows decodes it: the five unassigned bytes map to the
// control characters of the same value.
CString MimeDecodeWindows1252(const QByteArray& bytes);
// Strict UTF-8; false on an invalid sequence.
bool MimeDecodeUtf8Strict(const QByteArray& bytes, CString& out);
// Whether a charset name (blanks and quotes around it aside, any case) is
// read as UTF-8: UTF-8, ASCII, or no name at all.
bool MimeCharsetIsUtf8(const CString& charsetName);
// Decodes bytes in a named charset. UTF-8 (and an empty or ASCII name) is
// decoded strictly and falls back to Windows-1252; any name the charset
// converter knows is decoded with it; an unknown name gives Windows-1252.
CString MimeDecodeCharset(const QByteArray& bytes, const CString& charsetName);

// Decodes a raw header value: RFC 2047 encoded words (blanks between two
// adjacent words dropped), other 8-bit text as UTF-8 or else Windows-1252.
CString MimeDecodeHeaderText(const QByteArray& raw);
// Decodes a raw address list header (From, To, Cc): the list is split into
// its addresses on the raw text first, so a comma that an encoded word
// carries stays inside its display name, and a decoded name that holds a
// special character is written back as a quoted string. The result splits
// into the same addresses as the raw header.
CString MimeDecodeAddressListHeader(const QByteArray& raw);
// A display name as it stands in an address list: as it is when it holds no
// RFC 5322 special, else a quoted string with quotes and backslashes escaped.
CString MimeQuoteDisplayName(const CString& name);
// The display name of an address list entry: a quoted string loses its
// quotes and escapes; other text is trimmed of blanks and stray quotes.
CString MimeUnquoteDisplayName(const CString& text);
// A header value for an unstructured field (Subject): plain ASCII stays as it
// is, anything else becomes UTF-8 encoded words. Line breaks and other
// control characters never survive: they become blanks.
QByteArray MimeEncodeHeaderText(const CString& text);
// A display name as a phrase: an atom run, a quoted string, or encoded words.
QByteArray MimeEncodePhrase(const CString& name);
// "name" <address>, or the address alone when the name is empty.
QByteArray MimeEncodeMailbox(const CString& name, const CString& address);

// The parameters of a structured header value (Content-Type,
// Content-Disposition), keyed by lower-case name. RFC 2231 continuations are
// joined and extended values decoded by their charset; quoted strings are
// unescaped; RFC 2047 words inside a value (a common practice) are decoded.
std::map<QByteArray, CString> MimeParseParameters(const QByteArray& headerValue);
// The value before the first ";", trimmed.
QByteArray MimeHeaderMainValue(const QByteArray& headerValue);
// A parameter for a header we write: name="value" when ASCII, else the RFC
// 2231 form name*=utf-8''percent-encoded.
QByteArray MimeFormatParameter(const QByteArray& name, const CString& value);

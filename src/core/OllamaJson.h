#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <cstddef>
#include <cstdint>

// The small JSON helpers of the Ollama client. Requests are written by hand
// with their fields in a fixed order; reply fields are found by text search,
// the first occurrence of a name winning wherever it stands.

// The text as UTF-8 with the characters JSON needs escaped: tab, line feed,
// carriage return, double quote and backslash by their short escapes, the
// other bytes below 0x20 (backspace and form feed too) as "\u00xx"; every
// other byte is kept as it is (EscapeJsonStringUtf8).
QByteArray JsonEscapeUtf8(const CString& text);

// The string value of the first "name" in the reply. Escapes are decoded,
// "\uXXXX" included (surrogate pairs join; a lone surrogate becomes U+FFFD);
// an escape JSON does not know stays as written. False when the name, its
// colon or the value's opening or closing quote is missing.
bool ReadJsonStringField(const QByteArray& reply, const char* name, CString& value);

// The unsigned number after the first "name" in the reply (white space after
// the colon skipped). False when no digit follows. Values beyond the 64-bit
// range read as its maximum.
bool ReadJsonUnsignedField(const QByteArray& reply, const char* name, std::uint64_t& value);

// Splits a newline-delimited JSON stream into lines as its pieces arrive. A
// line may be cut anywhere between two pieces; a last piece without its line
// feed is never handed out.
class COllamaLineBuffer
{
public:
    void Append(const char* data, std::size_t size);
    // The next complete line without its line feed; false when none is left.
    bool TakeLine(QByteArray& line);
    // Bytes kept that no line end has closed yet.
    qsizetype PendingBytes() const { return m_pending.size() - m_start; }

private:
    QByteArray m_pending;
    qsizetype m_start = 0; // where the next line begins in m_pending
};

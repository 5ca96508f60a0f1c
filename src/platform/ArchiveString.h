#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <utility>

// The length-prefixed strings of the program's own small binary files (the
// compose recovery file, mail templates), byte for byte as the Windows
// versions of the program wrote them: a Unicode string is the byte 0xFF and
// the 16-bit marker 0xFFFE, then its length in characters (one byte below
// 255; else 0xFF and 16 bits below 0xFFFE; else 0xFF, 0xFFFF and 32 bits
// below 0xFFFFFFFF; else 0xFF, 0xFFFF, 0xFFFFFFFF and 64 bits), then the
// characters as UTF-16LE. Strings without the marker are single-byte text
// in the Windows Western code page. All numbers are little-endian.

// Appends one string in the Unicode form.
void WriteArchiveString(QByteArray& out, const CString& text);
// Appends a 32-bit signed number.
void WriteArchiveInt32(QByteArray& out, std::int32_t value);

// Reads the same forms from bytes in memory. Every read checks that the
// bytes it needs are there before it takes them, so a cut-short or damaged
// file fails the read instead of reading past the end or allocating what a
// damaged length claims.
class CArchiveReader
{
public:
    explicit CArchiveReader(QByteArray data) : m_data(std::move(data)) {}

    // False (and the position unchanged) when the bytes end early.
    bool ReadString(CString& text);
    bool ReadInt32(std::int32_t& value);

    bool AtEnd() const { return m_position >= m_data.size(); }
    qsizetype Position() const { return m_position; }

private:
    bool Take(qsizetype count, const char*& bytes);
    bool ReadUnsigned(int size, std::uint64_t& value);

    QByteArray m_data;
    qsizetype m_position = 0;
};

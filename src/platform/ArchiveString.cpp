/*
 * Writes and reads strings that carry their own length, and 32-bit numbers, as little-endian
 * bytes. The writers append to the caller's buffer through AppendLittleEndian. The reader moves
 * one position through its bytes, and each read goes through Take, the one place where bounds are
 * checked and the position advances. A string read that fails part way puts the position back
 * where it began and leaves the caller's text alone.
 */
#include "platform/ArchiveString.h"

#include <QtCore/QStringDecoder>

#include <limits>

namespace {

// Puts the lowest byte first and drops bits above size bytes; size is at most 8.
void AppendLittleEndian(QByteArray& out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Single-byte strings came from Windows' Western code page; Latin-1 stands in
// when the converter is missing, which differs only in 0x80-0x9F.
QString DecodeSingleByte(const QByteArray& bytes)
{
    QStringDecoder decoder("windows-1252");
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

} // namespace

void WriteArchiveString(QByteArray& out, const CString& text)
{
    const std::uint64_t length = static_cast<std::uint64_t>(text.GetLength());
    out.append(static_cast<char>(0xFF));
    AppendLittleEndian(out, 0xFFFE, 2);
    // Each form ends below the value that announces the next. Length 300 goes out as FF FE FF FF
    // 2C 01. Length 65534 must take the 32-bit form, because 0xFFFE in 16 bits is the marker.
    if (length < 0xFF) {
        AppendLittleEndian(out, length, 1);
    } else if (length < 0xFFFE) {
        out.append(static_cast<char>(0xFF));
        AppendLittleEndian(out, length, 2);
    } else if (length < 0xFFFFFFFFULL) {
        out.append(static_cast<char>(0xFF));
        AppendLittleEndian(out, 0xFFFF, 2);
        AppendLittleEndian(out, length, 4);
    } else {
        out.append(static_cast<char>(0xFF));
        AppendLittleEndian(out, 0xFFFF, 2);
        AppendLittleEndian(out, 0xFFFFFFFFULL, 4);
        AppendLittleEndian(out, length, 8);
    }
    const QString& s = text.q();
    out.reserve(out.size() + s.size() * 2);
    for (const QChar c : s)
        AppendLittleEndian(out, c.unicode(), 2);
}

void WriteArchiveInt32(QByteArray& out, std::int32_t value)
{
    AppendLittleEndian(out, static_cast<std::uint32_t>(value), 4);
}

bool CArchiveReader::Take(qsizetype count, const char*& bytes)
{
    // Comparing with the bytes left, rather than adding count to the position, cannot overflow.
    if (count < 0 || count > m_data.size() - m_position)
        return false;
    bytes = m_data.constData() + m_position;
    m_position += count;
    return true;
}

bool CArchiveReader::ReadUnsigned(int size, std::uint64_t& value)
{
    const char* bytes = nullptr;
    if (!Take(size, bytes))
        return false;
    // Set only after Take succeeds, so a failed read leaves value as it was. The unsigned char
    // cast below keeps bytes from 0x80 up from spreading their sign into the higher bits.
    value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return true;
}

bool CArchiveReader::ReadInt32(std::int32_t& value)
{
    std::uint64_t raw = 0;
    if (!ReadUnsigned(4, raw))
        return false;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    return true;
}

bool CArchiveReader::ReadString(CString& text)
{
    const qsizetype start = m_position;
    const auto fail = [this, start] {
        m_position = start;
        return false;
    };

    // The length, in the order the forms nest: a byte, then 16, 32 and 64
    // bits, each used only when the one before holds its largest value. The
    // 16-bit value 0xFFFE in place of a length marks UTF-16 characters and is
    // followed by the length forms again.
    int charSize = 1;
    std::uint64_t length = 0;
    if (!ReadUnsigned(1, length))
        return fail();
    if (length == 0xFF) {
        if (!ReadUnsigned(2, length))
            return fail();
        if (length == 0xFFFE) {
            charSize = 2;
            if (!ReadUnsigned(1, length))
                return fail();
            if (length == 0xFF && !ReadUnsigned(2, length))
                return fail();
        }
        // Serves both character sizes, since the wider forms are the same with or without the
        // marker.
        if (length == 0xFFFF) {
            if (!ReadUnsigned(4, length))
                return fail();
            if (length == 0xFFFFFFFFULL && !ReadUnsigned(8, length))
                return fail();
        }
    }

    const std::uint64_t available = static_cast<std::uint64_t>(m_data.size() - m_position);
    // Dividing avoids an overflow that length times charSize could have. With 9 bytes left, a
    // UTF-16 length of 5 fails, since 9 / 2 is 4.
    if (length > available / static_cast<std::uint64_t>(charSize)
        || length > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return fail();
    const char* bytes = nullptr;
    if (!Take(static_cast<qsizetype>(length) * charSize, bytes))
        return fail();
    if (charSize == 1) {
        text = CString(DecodeSingleByte(QByteArray(bytes, static_cast<qsizetype>(length))));
        return true;
    }
    QString s(static_cast<qsizetype>(length), Qt::Uninitialized);
    // Joining the bytes by hand gives the same characters on any host byte order.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        s[i] = QChar(static_cast<char16_t>(low | (high << 8)));
    }
    text = CString(std::move(s));
    return true;
}

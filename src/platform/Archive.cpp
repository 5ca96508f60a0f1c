/*
 * Turns values and trees of objects into a byte stream and back, low byte first. Data must be read
 * in the order and widths in which it was written, as only variants and objects carry a type.
 * Encoder and decoder number classes and objects in the same sequence, so a short tag can name a
 * class met earlier. An object's Store and Load call back into the encoder or decoder for nested
 * objects. A failure in the decoder sticks: later reads yield zero or empty values, so a caller
 * can read on and test once at the end.
 */
#include "platform/Archive.h"

#include "platform/ArchiveString.h"

#include <bit>
#include <cstring>
#include <ostream>

namespace {

// An object starts with one of these words. The top bit marks a class index; kBigObjectTag
// announces a 32-bit index, whose own top bit then marks a class.
constexpr std::uint16_t kNullTag = 0x0000;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;
constexpr std::uint16_t kBigObjectTag = 0x7FFF;
constexpr std::uint32_t kBigClassTag = 0x80000000;
// Longer class names than this are no class of ours.
constexpr std::uint16_t kMaxClassNameLength = 64;

} // namespace

// Prints the payload fields whatever the type says, so a stray value in an unused field shows too.
void PrintTo(const ArchiveVariant& value, std::ostream* os)
{
    *os << "variant type " << static_cast<int>(value.type) << " i4 " << value.i4 << " number " << value.number
        << " bool " << value.boolean << " text \"" << value.text.ToStdString() << "\"";
}

// ---- writing -------------------------------------------------------------

void CArchiveEncoder::WriteByte(std::uint8_t value)
{
    m_out.append(static_cast<char>(value));
}

// 0x1234 is written as 34 12; the wider writers build on this and so keep the same order on any
// machine.
void CArchiveEncoder::WriteWord(std::uint16_t value)
{
    WriteByte(static_cast<std::uint8_t>(value & 0xFF));
    WriteByte(static_cast<std::uint8_t>(value >> 8));
}

void CArchiveEncoder::WriteDword(std::uint32_t value)
{
    WriteWord(static_cast<std::uint16_t>(value & 0xFFFF));
    WriteWord(static_cast<std::uint16_t>(value >> 16));
}

void CArchiveEncoder::WriteQword(std::uint64_t value)
{
    WriteDword(static_cast<std::uint32_t>(value & 0xFFFFFFFFULL));
    WriteDword(static_cast<std::uint32_t>(value >> 32));
}

void CArchiveEncoder::WriteDouble(double value)
{
    WriteQword(std::bit_cast<std::uint64_t>(value));
}

// The largest value of each width announces the next wider one, so it cannot stand for itself:
// 65534 takes 2 bytes, 65535 takes 6 (FFFF and a DWORD), and 0xFFFFFFFF takes 14.
void CArchiveEncoder::WriteCount(std::uint64_t count)
{
    if (count < 0xFFFF) {
        WriteWord(static_cast<std::uint16_t>(count));
        return;
    }
    WriteWord(0xFFFF);
    if (count < 0xFFFFFFFFULL) {
        WriteDword(static_cast<std::uint32_t>(count));
        return;
    }
    WriteDword(0xFFFFFFFF);
    WriteQword(count);
}

void CArchiveEncoder::WriteString(const CString& text)
{
    WriteArchiveString(m_out, text);
}

void CArchiveEncoder::WriteDate(const COleDateTime& date)
{
    WriteInt32(static_cast<std::int32_t>(date.GetStatus()));
    WriteDouble(date.m_dt);
}

void CArchiveEncoder::WriteSpan(const COleDateTimeSpan& span)
{
    // A span's status is written as zero, the one value ReadSpan accepts.
    WriteInt32(0);
    WriteDouble(span.m_span);
}

void CArchiveEncoder::WriteVariant(const ArchiveVariant& value)
{
    WriteWord(static_cast<std::uint16_t>(value.type));
    switch (value.type) {
    case ArchiveVariantType::Empty:
        break;
    case ArchiveVariantType::I4:
        WriteInt32(value.i4);
        break;
    case ArchiveVariantType::R8:
    case ArchiveVariantType::Date:
        WriteDouble(value.number);
        break;
    case ArchiveVariantType::Bool:
        WriteWord(value.boolean ? 0xFFFF : 0);
        break;
    case ArchiveVariantType::String: {
        const QString& s = value.text.q();
        // The length counts bytes, not characters, and no terminator follows: "ab" is a 4 and then
        // 61 00 62 00.
        WriteDword(static_cast<std::uint32_t>(s.size() * 2));
        for (const QChar c : s)
            WriteWord(c.unicode());
        break;
    }
    }
}

// Index 5 becomes 0x0005 for an object and 0x8005 for a class. The short form ends at 0x7FFE, so a
// class tag reaches at most 0xFFFE and cannot be mistaken for kNewClassTag.
void CArchiveEncoder::WriteIndexTag(std::uint32_t index, bool isClass)
{
    if (index < kBigObjectTag) {
        WriteWord(static_cast<std::uint16_t>(isClass ? (kClassTag | index) : index));
        return;
    }
    WriteWord(kBigObjectTag);
    WriteDword(isClass ? (kBigClassTag | index) : index);
}

void CArchiveEncoder::WriteObject(const CArchiveObject* object)
{
    if (!object) {
        WriteWord(kNullTag);
        return;
    }
    // An object met before is written as its index only. ReadObject refuses such references, so a
    // tree meant to be read back must reach each object through one owner.
    if (const auto seen = m_objects.find(object); seen != m_objects.end()) {
        WriteIndexTag(seen->second, false);
        return;
    }
    const ArchiveClassInfo& info = object->GetArchiveClass();
    if (const auto known = m_classes.find(info.name); known != m_classes.end()) {
        WriteIndexTag(known->second, true);
    } else {
        // The decoder accepts names of 1 to 64 bytes only, so a class name must stay within that.
        const auto length = static_cast<std::uint16_t>(std::strlen(info.name));
        WriteWord(kNewClassTag);
        WriteWord(info.schema);
        WriteWord(length);
        m_out.append(info.name, length);
        m_classes.emplace(info.name, m_nextIndex++);
    }
    // The object takes its number before Store runs, so nested objects are numbered after their
    // owner. ReadObject reserves its slot at the same point; moving either one would shift the
    // later indexes.
    m_objects.emplace(object, m_nextIndex++);
    object->Store(*this);
}

// ---- reading -------------------------------------------------------------

CArchiveDecoder::CArchiveDecoder(QByteArray data, std::vector<ArchiveClassInfo> known)
    : m_data(std::move(data)), m_known(std::move(known))
{
    // Slot 0 stays blank because index 0 is no reference: the first class gets 1, its object 2,
    // and a second object of that class 3.
    m_map.emplace_back();
}

CArchiveDecoder::~CArchiveDecoder() = default;

void CArchiveDecoder::Fail()
{
    m_failed = true;
}

CString CArchiveDecoder::FaultText()
{
    return CString(L"The archive is damaged or was not written by Tavmora Organizer.");
}

// On failure neither the position nor the bytes pointer changes. The count is compared with what
// is left, not added to the position, so a huge count cannot overflow. The pointer leads into
// m_data itself.
bool CArchiveDecoder::Take(qsizetype count, const char*& bytes)
{
    if (m_failed || count < 0 || count > m_data.size() - m_position) {
        m_failed = true;
        return false;
    }
    bytes = m_data.constData() + m_position;
    m_position += count;
    return true;
}

std::uint64_t CArchiveDecoder::ReadUnsigned(int size)
{
    const char* bytes = nullptr;
    if (!Take(size, bytes))
        return 0;
    std::uint64_t value = 0;
    // The cast to unsigned char matters: a byte such as 0x80 taken as signed would fill the higher
    // bits with ones.
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

std::uint8_t CArchiveDecoder::ReadByte()
{
    return static_cast<std::uint8_t>(ReadUnsigned(1));
}

std::uint16_t CArchiveDecoder::ReadWord()
{
    return static_cast<std::uint16_t>(ReadUnsigned(2));
}

std::uint32_t CArchiveDecoder::ReadDword()
{
    return static_cast<std::uint32_t>(ReadUnsigned(4));
}

std::uint64_t CArchiveDecoder::ReadQword()
{
    return ReadUnsigned(8);
}

double CArchiveDecoder::ReadDouble()
{
    return std::bit_cast<double>(ReadQword());
}

// minElementBytes is the least space one element can take. With 100 bytes left and 8 per element,
// a count above 12 fails, before a caller sizes anything by it; dividing avoids the overflow a
// product could have. Zero skips the check.
std::uint64_t CArchiveDecoder::ReadCount(std::uint64_t minElementBytes)
{
    std::uint64_t count = ReadWord();
    if (count == 0xFFFF) {
        count = ReadDword();
        if (count == 0xFFFFFFFFULL)
            count = ReadQword();
    }
    if (m_failed)
        return 0;
    const auto left = static_cast<std::uint64_t>(m_data.size() - m_position);
    if (minElementBytes > 0 && count > left / minElementBytes) {
        Fail();
        return 0;
    }
    return count;
}

CString CArchiveDecoder::ReadString()
{
    if (m_failed)
        return CString();
    // The string reader checks every length against the bytes it is given.
    CArchiveReader reader(QByteArray::fromRawData(m_data.constData() + m_position, m_data.size() - m_position));
    CString text;
    if (!reader.ReadString(text)) {
        Fail();
        return CString();
    }
    // The position moves only after a successful read, by the bytes the string reader used.
    m_position += reader.Position();
    return text;
}

COleDateTime CArchiveDecoder::ReadDate()
{
    const std::int32_t status = ReadInt32();
    COleDateTime date(ReadDouble());
    // The range is checked before the number is cast to the enumeration, and both fields have been
    // consumed by then.
    if (status < COleDateTime::valid || status > COleDateTime::null) {
        Fail();
        return COleDateTime();
    }
    date.SetStatus(static_cast<COleDateTime::DateTimeStatus>(status));
    return date;
}

COleDateTimeSpan CArchiveDecoder::ReadSpan()
{
    const std::int32_t status = ReadInt32();
    const double days = ReadDouble();
    if (status != 0) {
        Fail();
        return COleDateTimeSpan();
    }
    return COleDateTimeSpan(days);
}

// The type is set only after the payload was read, so a failure returns a default variant and not
// a half-filled one.
ArchiveVariant CArchiveDecoder::ReadVariant()
{
    ArchiveVariant value;
    const auto type = static_cast<ArchiveVariantType>(ReadWord());
    switch (type) {
    case ArchiveVariantType::Empty:
        break;
    case ArchiveVariantType::I4:
        value.i4 = ReadInt32();
        break;
    case ArchiveVariantType::R8:
    case ArchiveVariantType::Date:
        value.number = ReadDouble();
        break;
    case ArchiveVariantType::Bool:
        value.boolean = ReadWord() != 0;
        break;
    case ArchiveVariantType::String: {
        const std::uint32_t bytes = ReadDword();
        const char* data = nullptr;
        // A character takes two bytes, so an odd length is damage. Take checks the length against
        // the data before the string is allocated, so a false length cannot claim a huge block.
        if (bytes % 2 != 0 || !Take(static_cast<qsizetype>(bytes), data)) {
            Fail();
            break;
        }
        QString s(static_cast<qsizetype>(bytes / 2), Qt::Uninitialized);
        for (qsizetype i = 0; i < s.size(); ++i) {
            const auto low = static_cast<unsigned char>(data[2 * i]);
            const auto high = static_cast<unsigned char>(data[2 * i + 1]);
            s[i] = QChar(static_cast<char16_t>(low | (high << 8)));
        }
        value.text = CString(std::move(s));
        break;
    }
    default:
        Fail();
        break;
    }
    if (m_failed)
        return ArchiveVariant();
    value.type = type;
    return value;
}

// Accepts a new class description or the index of an earlier one, and fills entry only on success.
// The caller turns false into a failure.
bool CArchiveDecoder::ReadClassTag(std::uint16_t tag, MapEntry& entry)
{
    if (tag == kNewClassTag) {
        const std::uint16_t schema = ReadWord();
        const std::uint16_t length = ReadWord();
        const char* name = nullptr;
        if (m_failed || length == 0 || length > kMaxClassNameLength || !Take(length, name))
            return false;
        const QByteArray className(name, length);
        for (const ArchiveClassInfo& info : m_known) {
            if (className == info.name) {
                // With an oldest schema of 2 and a current one of 5, an archive with schema 3 is
                // read and one with 6 is refused.
                if (schema < info.oldestSchema || schema > info.schema)
                    return false;
                // The archive's own schema is kept, not the current one, so Load knows which
                // layout the data has.
                entry = MapEntry{&info, schema};
                m_map.push_back(entry);
                return true;
            }
        }
        return false;
    }
    // Removing the class bit leaves the index: 0x8005 gives 5. An index of zero, one past the map,
    // or one naming an object's slot is refused below.
    const std::uint32_t index = tag == kBigObjectTag ? (ReadDword() & ~kBigClassTag) : (tag & ~kClassTag);
    if (m_failed || index == 0 || index >= m_map.size() || !m_map[index].info)
        return false;
    entry = m_map[index];
    return true;
}

// Null comes back both for a stored null and for a failure, so a caller must look at the failure
// state to tell them apart.
std::unique_ptr<CArchiveObject> CArchiveDecoder::ReadObject()
{
    if (m_failed)
        return nullptr;
    const std::uint16_t tag = ReadWord();
    if (m_failed || tag == kNullTag)
        return nullptr;

    bool isClass = tag == kNewClassTag || (tag != kBigObjectTag && (tag & kClassTag) != 0);
    if (tag == kBigObjectTag) {
        // Look at the DWORD without taking it: the class read takes it.
        if (m_data.size() - m_position < 4) {
            Fail();
            return nullptr;
        }
        // The low byte comes first, so the fourth byte holds the DWORD's top bit, the class mark.
        const auto high = static_cast<unsigned char>(m_data[m_position + 3]);
        isClass = (high & 0x80) != 0;
    }
    // Every object in these archives has one owner, so a reference to an
    // object read before (or to the one still being read) is damage.
    MapEntry entry;
    // Load may call ReadObject again, so the depth limit keeps a deeply nested archive from
    // exhausting the stack.
    if (!isClass || m_depth >= kArchiveMaxDepth || !ReadClassTag(tag, entry)) {
        Fail();
        return nullptr;
    }

    std::unique_ptr<CArchiveObject> object(entry.info->create());
    // The blank entry takes the object's number before nested reads add theirs; having no class
    // info, it cannot be used as a class.
    m_map.push_back(MapEntry{});
    ++m_depth;
    object->Load(*this, entry.schema);
    --m_depth;
    // A partly loaded object is destroyed here and does not reach the caller.
    if (m_failed)
        return nullptr;
    return object;
}

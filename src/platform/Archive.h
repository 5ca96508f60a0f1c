#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The object archives of the calendar (a stored series, the old one-blob
// calendar, the calendar archive file), byte for byte as the Windows versions
// of the program wrote them. All numbers are little-endian.
//
//   BYTE, WORD, DWORD, QWORD  1, 2, 4, 8 bytes; int32 is a DWORD; double 8 bytes (IEEE 754)
//   count     a WORD below 0xFFFF; else 0xFFFF and a DWORD below 0xFFFFFFFF;
//             else 0xFFFF, 0xFFFFFFFF and a QWORD
//   string    0xFF, the WORD 0xFFFE, then the length in characters (a BYTE
//             below 0xFF; else 0xFF and a WORD below 0xFFFE; else 0xFF, 0xFFFF
//             and a DWORD below 0xFFFFFFFF; else also 0xFFFFFFFF and a QWORD),
//             then UTF-16LE characters. Without the 0xFFFE marker the same
//             length forms count single-byte characters (Windows-1252); both
//             are read, the UTF-16 form is written.
//   date      int32 status (0 valid, 1 invalid, 2 null), then the double of
//             days since 1899-12-30; a time span has the same two fields
//   variant   WORD type, then by type: 3 (I4) an int32, 5 (R8) and 7 (DATE) a
//             double, 11 (BOOL) a WORD (0 or 0xFFFF), 8 (string) a DWORD
//             length in bytes and that many bytes of UTF-16LE; 0 (empty) nothing
//   object    a WORD tag:
//             0x0000          null
//             0xFFFF          a class seen for the first time: WORD schema,
//                             WORD name length, the name in ASCII; the
//                             object's own fields follow
//             0x8000 | n      a class seen before, at map index n (n < 0x7FFF);
//                             the object's own fields follow
//             n               the object read before at map index n (n < 0x7FFF)
//             0x7FFF          a DWORD follows with the index: with its bit 31
//                             set it names a class seen before (fields
//                             follow), without it an object read before
//             Map indexes count from 1 in the order classes and objects first
//             appear; a new object takes its index before its fields are read.
//
// A reader is given the only classes it may create. Archives come from
// databases a restore can replace, so every fault (bytes that end early, a
// count larger than the bytes left, an unknown class or schema, a tag that
// names nothing or names the object still being read, nesting beyond
// kArchiveMaxDepth, a field out of range) ends the read with one error and
// never with a crash or an allocation a damaged count asks for.

enum class ArchiveVariantType : std::uint16_t {
    Empty = 0,
    I4 = 3,
    R8 = 5,
    Date = 7,
    String = 8,
    Bool = 11,
};

// One value of the variant form. number holds R8 and DATE values.
struct ArchiveVariant
{
    ArchiveVariantType type = ArchiveVariantType::Empty;
    std::int32_t i4 = 0;
    double number = 0.0;
    bool boolean = false;
    CString text;

    static ArchiveVariant Int(std::int32_t value) { return {ArchiveVariantType::I4, value, 0.0, false, CString()}; }
    static ArchiveVariant Real(double value) { return {ArchiveVariantType::R8, 0, value, false, CString()}; }
    static ArchiveVariant Date(double value) { return {ArchiveVariantType::Date, 0, value, false, CString()}; }
    static ArchiveVariant Bool(bool value) { return {ArchiveVariantType::Bool, 0, 0.0, value, CString()}; }
    static ArchiveVariant String(const CString& value) { return {ArchiveVariantType::String, 0, 0.0, false, value}; }

    friend bool operator==(const ArchiveVariant&, const ArchiveVariant&) = default;
};
void PrintTo(const ArchiveVariant& value, std::ostream* os);

class CArchiveEncoder;
class CArchiveDecoder;

// What an archive knows of a class: its name, the schema written, the oldest
// schema read, and how to make an empty object of it.
struct ArchiveClassInfo
{
    const char* name = nullptr;
    std::uint16_t schema = 1;
    std::uint16_t oldestSchema = 1;
    class CArchiveObject* (*create)() = nullptr;
};

// An object that travels in an archive.
class CArchiveObject
{
public:
    virtual ~CArchiveObject() = default;
    virtual const ArchiveClassInfo& GetArchiveClass() const = 0;
    virtual void Store(CArchiveEncoder& out) const = 0;
    // Reads the fields of the given schema; faults go to in.Fail().
    virtual void Load(CArchiveDecoder& in, int schema) = 0;
};

class CArchiveEncoder
{
public:
    void WriteByte(std::uint8_t value);
    void WriteWord(std::uint16_t value);
    void WriteDword(std::uint32_t value);
    void WriteInt32(std::int32_t value) { WriteDword(static_cast<std::uint32_t>(value)); }
    void WriteQword(std::uint64_t value);
    void WriteDouble(double value);
    void WriteCount(std::uint64_t count);
    void WriteString(const CString& text);
    void WriteDate(const COleDateTime& date);
    void WriteSpan(const COleDateTimeSpan& span);
    void WriteVariant(const ArchiveVariant& value);
    // Null, a new object (class tag, then its Store), or a reference to an
    // object written before by this encoder.
    void WriteObject(const CArchiveObject* object);

    const QByteArray& Bytes() const { return m_out; }
    QByteArray TakeBytes() { return std::move(m_out); }

private:
    void WriteIndexTag(std::uint32_t index, bool isClass);

    QByteArray m_out;
    std::unordered_map<const void*, std::uint32_t> m_objects;
    std::unordered_map<std::string, std::uint32_t> m_classes;
    std::uint32_t m_nextIndex = 1;
};

inline constexpr int kArchiveMaxDepth = 16;

class CArchiveDecoder
{
public:
    // Only classes in known can be read. The decoder shares the bytes (no copy).
    CArchiveDecoder(QByteArray data, std::vector<ArchiveClassInfo> known);
    ~CArchiveDecoder();
    CArchiveDecoder(const CArchiveDecoder&) = delete;
    CArchiveDecoder& operator=(const CArchiveDecoder&) = delete;

    // After the first fault every read returns zero, empty or null.
    bool Failed() const { return m_failed; }
    void Fail();
    // "The archive is damaged or was not written by Tavmora Organizer."
    static CString FaultText();

    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    std::uint32_t ReadDword();
    std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadDword()); }
    std::uint64_t ReadQword();
    double ReadDouble();
    // A count of elements of at least minElementBytes bytes each; a count the
    // bytes left cannot hold is a fault (and reads as 0).
    std::uint64_t ReadCount(std::uint64_t minElementBytes);
    CString ReadString();
    COleDateTime ReadDate();
    COleDateTimeSpan ReadSpan();
    ArchiveVariant ReadVariant();
    // A new object of one of the known classes, owned by the caller; null for
    // the null tag. A reference to an object read before is a fault here: in
    // these archives every object has one owner.
    std::unique_ptr<CArchiveObject> ReadObject();
    // As ReadObject, and the object must be a T (else a fault and null).
    template <typename T> std::unique_ptr<T> ReadObjectOf()
    {
        std::unique_ptr<CArchiveObject> object = ReadObject();
        if (!object)
            return nullptr;
        if (T* typed = dynamic_cast<T*>(object.get())) {
            object.release();
            return std::unique_ptr<T>(typed);
        }
        Fail();
        return nullptr;
    }

    bool AtEnd() const { return m_position >= m_data.size(); }
    qsizetype Remaining() const { return m_failed ? 0 : m_data.size() - m_position; }

private:
    struct MapEntry
    {
        const ArchiveClassInfo* info = nullptr; // set for a class entry
        std::uint16_t schema = 0;               // the schema the archive gives the class
    };

    bool Take(qsizetype count, const char*& bytes);
    std::uint64_t ReadUnsigned(int size);
    bool ReadClassTag(std::uint16_t tag, MapEntry& entry);

    const QByteArray m_data;
    std::vector<ArchiveClassInfo> m_known;
    std::vector<MapEntry> m_map; // index 0 is the null tag; object entries have no info
    qsizetype m_position = 0;
    int m_depth = 0;
    bool m_failed = false;
};

#pragma once

#include "platform/Archive.h"

#include <utility>
#include <vector>

// An appointment's fields as a list of numbered properties. The editor, copy
// and paste, and a changed occurrence of a series carry appointments this
// way. Ids 0 to 7 are the planner's own; an appointment class adds its own
// from 8 on.
enum PlannerPropertyId : int {
    kPlannerPropertyStart = 0,           // DATE
    kPlannerPropertyFinish = 1,          // DATE
    kPlannerPropertyDescription = 2,     // string
    kPlannerPropertyBackgroundColor = 3, // I4 (the colour's bits)
    kPlannerPropertyForegroundColor = 4, // I4
    kPlannerPropertyDurationColor = 5,   // I4
    kPlannerPropertyImages = 6,          // image list
    kPlannerPropertyAllDay = 7,          // BOOL
};

// One property: a variant value, or a list of image ids. In an archive it is
// an object of class "CBCGPAppointmentProperty" (the variant) or
// "CBCGPAppointmentPropertyImages" (int32 count, then the ids as int32).
class CPlannerProperty final : public CArchiveObject
{
public:
    CPlannerProperty() = default;
    explicit CPlannerProperty(ArchiveVariant value) : m_value(std::move(value)) {}
    explicit CPlannerProperty(std::vector<int> images) : m_isImages(true), m_images(std::move(images)) {}

    bool IsImages() const { return m_isImages; }
    const ArchiveVariant& GetValue() const { return m_value; }
    const std::vector<int>& GetImages() const { return m_images; }

    const ArchiveClassInfo& GetArchiveClass() const override;
    void Store(CArchiveEncoder& out) const override;
    void Load(CArchiveDecoder& in, int schema) override;

    static const ArchiveClassInfo& ValueClass();
    static const ArchiveClassInfo& ImagesClass();

    friend bool operator==(const CPlannerProperty& a, const CPlannerProperty& b)
    {
        return a.m_isImages == b.m_isImages && a.m_value == b.m_value && a.m_images == b.m_images;
    }

private:
    bool m_isImages = false;
    ArchiveVariant m_value;
    std::vector<int> m_images;
};

// Properties by id, in the order they were set or read (an archive keeps its
// own order, so a list read and written again gives the same bytes). In an
// archive: class "CBCGPAppointmentPropertyList", int32 count, then per
// property its id as int32 and the property object.
class CPlannerPropertyList final : public CArchiveObject
{
public:
    using Entry = std::pair<int, CPlannerProperty>;

    // Replaces the property of that id, or appends it.
    void Set(int id, CPlannerProperty property);
    const CPlannerProperty* Find(int id) const;
    // The value of a variant property of that type, else null.
    const ArchiveVariant* FindValue(int id, ArchiveVariantType type) const;
    void Remove(int id);
    bool IsEmpty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    const std::vector<Entry>& Entries() const { return m_entries; }

    const ArchiveClassInfo& GetArchiveClass() const override;
    void Store(CArchiveEncoder& out) const override;
    void Load(CArchiveDecoder& in, int schema) override;

    static const ArchiveClassInfo& Class();

    friend bool operator==(const CPlannerPropertyList& a, const CPlannerPropertyList& b)
    {
        return a.m_entries == b.m_entries;
    }

private:
    std::vector<Entry> m_entries;
};

// Reads an image list in the int32-count form of the property archive.
std::vector<int> ReadPlannerImageIds(CArchiveDecoder& in);

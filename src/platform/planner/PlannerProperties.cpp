/*
 * Holds appointment fields as numbered values and moves them to and from an archive. One C++ type
 * serves two archive classes, a variant and an image list, and the class chosen on writing decides
 * which factory makes the object on reading. A list keeps its entries in a vector searched from
 * the front, with Set holding each id to one entry. Loading checks counts against the bytes left
 * before it trusts them.
 */
#include "platform/planner/PlannerProperties.h"

#include <algorithm>

namespace {

CArchiveObject* CreatePlannerProperty()
{
    return new CPlannerProperty();
}

// The image constructor sets m_isImages, which Load tests to know what to read, so the kind must
// be fixed at creation.
CArchiveObject* CreatePlannerImagesProperty()
{
    return new CPlannerProperty(std::vector<int>{});
}

CArchiveObject* CreatePlannerPropertyList()
{
    return new CPlannerPropertyList();
}

const ArchiveClassInfo kPropertyClass{"CBCGPAppointmentProperty", 1, 1, &CreatePlannerProperty};
const ArchiveClassInfo kImagesPropertyClass{"CBCGPAppointmentPropertyImages", 1, 1, &CreatePlannerImagesProperty};
const ArchiveClassInfo kPropertyListClass{"CBCGPAppointmentPropertyList", 1, 1, &CreatePlannerPropertyList};

} // namespace

std::vector<int> ReadPlannerImageIds(CArchiveDecoder& in)
{
    const std::int32_t count = in.ReadInt32();
    std::vector<int> images;
    // Tested before reserve, so a corrupt count cannot ask for a huge block. With 10 bytes left at
    // most 2 ids fit, and a count of 3 fails and gives an empty list.
    if (count < 0 || static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(in.Remaining()) / 4) {
        in.Fail();
        return images;
    }
    images.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        images.push_back(in.ReadInt32());
    return images;
}

const ArchiveClassInfo& CPlannerProperty::ValueClass()
{
    return kPropertyClass;
}

const ArchiveClassInfo& CPlannerProperty::ImagesClass()
{
    return kImagesPropertyClass;
}

const ArchiveClassInfo& CPlannerProperty::GetArchiveClass() const
{
    return m_isImages ? kImagesPropertyClass : kPropertyClass;
}

void CPlannerProperty::Store(CArchiveEncoder& out) const
{
    if (!m_isImages) {
        out.WriteVariant(m_value);
        return;
    }
    out.WriteInt32(static_cast<std::int32_t>(m_images.size()));
    for (const int image : m_images)
        out.WriteInt32(image);
}

void CPlannerProperty::Load(CArchiveDecoder& in, int /*schema*/)
{
    if (m_isImages)
        m_images = ReadPlannerImageIds(in);
    else
        m_value = in.ReadVariant();
}

// Replacing in place keeps the entry's position, and with it the archive order.
void CPlannerPropertyList::Set(int id, CPlannerProperty property)
{
    for (Entry& entry : m_entries) {
        if (entry.first == id) {
            entry.second = std::move(property);
            return;
        }
    }
    m_entries.emplace_back(id, std::move(property));
}

// The pointer leads into the list's vector, so it holds only until the list is changed.
const CPlannerProperty* CPlannerPropertyList::Find(int id) const
{
    for (const Entry& entry : m_entries) {
        if (entry.first == id)
            return &entry.second;
    }
    return nullptr;
}

// Null covers three cases alike: no such id, an image list, or a value of another type. Nothing is
// converted.
const ArchiveVariant* CPlannerPropertyList::FindValue(int id, ArchiveVariantType type) const
{
    const CPlannerProperty* property = Find(id);
    if (!property || property->IsImages() || property->GetValue().type != type)
        return nullptr;
    return &property->GetValue();
}

void CPlannerPropertyList::Remove(int id)
{
    std::erase_if(m_entries, [id](const Entry& entry) { return entry.first == id; });
}

const ArchiveClassInfo& CPlannerPropertyList::Class()
{
    return kPropertyListClass;
}

const ArchiveClassInfo& CPlannerPropertyList::GetArchiveClass() const
{
    return kPropertyListClass;
}

void CPlannerPropertyList::Store(CArchiveEncoder& out) const
{
    out.WriteInt32(static_cast<std::int32_t>(m_entries.size()));
    for (const Entry& entry : m_entries) {
        out.WriteInt32(entry.first);
        out.WriteObject(&entry.second);
    }
}

void CPlannerPropertyList::Load(CArchiveDecoder& in, int /*schema*/)
{
    m_entries.clear();
    // Each property takes at least its id and a two-byte object tag.
    const std::int32_t count = in.ReadInt32();
    // With 20 bytes left, at most 3 properties can follow.
    if (count < 0 || static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(in.Remaining()) / 6) {
        in.Fail();
        return;
    }
    for (std::int32_t i = 0; i < count && !in.Failed(); ++i) {
        const int id = in.ReadInt32();
        std::unique_ptr<CPlannerProperty> property = in.ReadObjectOf<CPlannerProperty>();
        if (!property) {
            in.Fail();
            return;
        }
        // Going through Set means a repeated id keeps its first position but takes the last value,
        // so the list can end up shorter than the count.
        Set(id, std::move(*property));
    }
}

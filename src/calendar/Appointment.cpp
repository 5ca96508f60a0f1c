/*
 * Extends the planner's appointment with the calendar's own fields and carries them through
 * copies, property lists and archives. GetProperties and SetProperties serve CreatePropertyCopy,
 * while Store and Load serve the archive, so a new field has to be added to both halves of a pair.
 * Importance and the private flag are also shown as images, which is why both ways of filling an
 * object go through SetImportance and SetPrivate instead of writing the members. The entry id is
 * archived and cloned, but this class does not put it in the property list.
 */
#include "calendar/Appointment.h"

namespace {

CArchiveObject* CreateAppointment()
{
    return new CAppointment();
}

// The 4 is the schema of what Store writes. A field appended there needs a higher number and a
// matching schema test in Load, or older archives are read past their end.
const ArchiveClassInfo kAppointmentClass{"CAppointment", 4, 1, &CreateAppointment};

const wchar_t* const kPopup = L"popup";

} // namespace

CAppointment::CAppointment() : m_reminderMethod(kPopup) {}

CAppointment::CAppointment(const COleDateTime& start, const COleDateTime& finish, const CString& description,
                           std::uint32_t backgroundColor, std::uint32_t foregroundColor, std::uint32_t durationColor)
    : CPlannerAppointment(start, finish, description, backgroundColor, foregroundColor, durationColor),
      m_reminderMethod(kPopup)
{}

CAppointment::~CAppointment() = default;

// A full copy through the copy constructor, so unlike CreatePropertyCopy it keeps the Google link
// and the entry id.
std::unique_ptr<CPlannerAppointment> CAppointment::Clone() const
{
    return std::make_unique<CAppointment>(*this);
}

std::unique_ptr<CPlannerAppointment> CAppointment::CreateEmpty() const
{
    return std::make_unique<CAppointment>();
}

std::unique_ptr<CPlannerAppointment> CAppointment::CreatePropertyCopy() const
{
    CPlannerPropertyList properties = GetProperties();
    // Taking the id out of the list is enough: SetProperties leaves a field alone when its
    // property is missing, so the new object's link stays empty.
    properties.Remove(kPropertyExternalEventId);
    auto copy = std::make_unique<CAppointment>();
    copy->SetProperties(properties);
    return copy;
}

void CAppointment::TakeLinksFrom(const CPlannerAppointment& replaced)
{
    if (const auto* appointment = dynamic_cast<const CAppointment*>(&replaced))
        m_externalEventId = appointment->m_externalEventId;
}

void CAppointment::SetImportance(int importance)
{
    // The old image goes before the new one is added, so a change from high to low does not leave
    // both.
    if (!RemoveImage(kImageHighImportance))
        RemoveImage(kImageLowImportance);
    // Any value is stored as given, but only -1 and 1 get an image.
    m_importance = importance;
    if (importance == -1)
        AddImage(kImageLowImportance);
    else if (importance == 1)
        AddImage(kImageHighImportance);
}

void CAppointment::SetPrivate(int isPrivate)
{
    RemoveImage(kImagePrivate);
    m_isPrivate = isPrivate;
    if (!isPrivate)
        return;
    // The private image stands before an importance image.
    for (const int importanceImage : {kImageHighImportance, kImageLowImportance}) {
        // With images 3 and 6, taking out 6 and then adding 2 and 6 gives 3, 2, 6.
        if (RemoveImage(importanceImage)) {
            AddImage(kImagePrivate);
            AddImage(importanceImage);
            return;
        }
    }
    AddImage(kImagePrivate);
}

void CAppointment::SetLocation(const CString& location)
{
    m_location = location;
}

void CAppointment::SetMemo(const CString& memo)
{
    m_memo = memo;
}

void CAppointment::SetExternalEventId(const CString& id)
{
    m_externalEventId = id;
}

void CAppointment::SetReminderMethod(const CString& method)
{
    CString trimmed = method;
    trimmed.Trim();
    // The sender's spelling survives: " EMail " is stored as "EMail", so readers must compare
    // without case.
    m_reminderMethod = trimmed.CompareNoCase(CString(L"email")) == 0 ? trimmed : CString(kPopup);
}

void CAppointment::SetEntryId(const CString& entryId)
{
    m_entryId = entryId;
    m_entryId.Trim();
}

CPlannerPropertyList CAppointment::GetProperties() const
{
    CPlannerPropertyList list = CPlannerAppointment::GetProperties();
    list.Set(kPropertyLocation, CPlannerProperty(ArchiveVariant::String(m_location)));
    list.Set(kPropertyMemo, CPlannerProperty(ArchiveVariant::String(m_memo)));
    list.Set(kPropertyImportance, CPlannerProperty(ArchiveVariant::Int(m_importance)));
    // An int here but a bool in the list: a flag of 5 comes back from SetProperties as 1.
    list.Set(kPropertyPrivate, CPlannerProperty(ArchiveVariant::Bool(m_isPrivate != 0)));
    list.Set(kPropertyExternalEventId, CPlannerProperty(ArchiveVariant::String(m_externalEventId)));
    list.Set(kPropertyReminderMinutes, CPlannerProperty(ArchiveVariant::Int(m_reminderMinutes)));
    list.Set(kPropertyReminderMethod, CPlannerProperty(ArchiveVariant::String(m_reminderMethod)));
    return list;
}

// Works as a partial update: a property that is not found under its expected type leaves the field
// as it was.
void CAppointment::SetProperties(const CPlannerPropertyList& properties)
{
    CPlannerAppointment::SetProperties(properties);
    if (properties.IsEmpty())
        return;
    using T = ArchiveVariantType;
    if (const ArchiveVariant* v = properties.FindValue(kPropertyLocation, T::String))
        m_location = v->text;
    if (const ArchiveVariant* v = properties.FindValue(kPropertyMemo, T::String))
        m_memo = v->text;
    if (const ArchiveVariant* v = properties.FindValue(kPropertyImportance, T::I4))
        SetImportance(v->i4);
    if (const ArchiveVariant* v = properties.FindValue(kPropertyPrivate, T::Bool))
        SetPrivate(v->boolean ? 1 : 0);
    if (const ArchiveVariant* v = properties.FindValue(kPropertyExternalEventId, T::String))
        m_externalEventId = v->text;
    if (const ArchiveVariant* v = properties.FindValue(kPropertyReminderMinutes, T::I4))
        m_reminderMinutes = v->i4;
    if (const ArchiveVariant* v = properties.FindValue(kPropertyReminderMethod, T::String))
        SetReminderMethod(v->text);
}

const ArchiveClassInfo& CAppointment::GetArchiveClass() const
{
    return kAppointmentClass;
}

std::vector<ArchiveClassInfo> CAppointment::ArchiveClasses()
{
    std::vector<ArchiveClassInfo> classes = CPlannerRecurrence::ArchiveClasses();
    classes.push_back(kAppointmentClass);
    return classes;
}

void CAppointment::Store(CArchiveEncoder& out) const
{
    // The values carry no labels, so their order is the format and must match Load call for call.
    StorePlannerPart(out);
    out.WriteString(m_location);
    out.WriteString(m_memo);
    out.WriteInt32(m_importance);
    out.WriteInt32(m_isPrivate);
    out.WriteString(m_externalEventId);
    out.WriteInt32(m_reminderMinutes);
    out.WriteString(m_reminderMethod);
    out.WriteString(m_entryId);
}

void CAppointment::Load(CArchiveDecoder& in, int schema)
{
    LoadPlannerPart(in);
    m_location = in.ReadString();
    m_memo = in.ReadString();
    SetImportance(in.ReadInt32());
    SetPrivate(in.ReadInt32());
    // An object being loaded may hold earlier values, and schema 1 has none of these four fields,
    // so they are reset first. A schema 2 archive then fills the id and the minutes and keeps
    // "popup" and an empty entry id.
    m_externalEventId.Empty();
    m_reminderMinutes = -1;
    m_reminderMethod = CString(kPopup);
    m_entryId.Empty();
    if (schema >= 2) {
        m_externalEventId = in.ReadString();
        m_reminderMinutes = in.ReadInt32();
    }
    if (schema >= 3)
        SetReminderMethod(in.ReadString());
    if (schema >= 4)
        m_entryId = in.ReadString();
}

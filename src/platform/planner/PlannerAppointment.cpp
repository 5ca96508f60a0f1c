/*
 * Carries the planner's part of an appointment through copying, property lists, series changes and
 * the archive. GetProperties and SetProperties pass the editable fields as numbered values, and
 * CreatePropertyCopy builds on them, while the copy constructor also takes the series and the ids.
 * SetRecurrenceRule, SetRecurrence and MakeOccurrence share one rule: an appointment that holds a
 * recurrence is not flagged as an occurrence. StorePlannerPart relies on it to choose what to
 * write, and LoadPlannerPart must read the same fields in the same order.
 */
#include "platform/planner/PlannerAppointment.h"

#include <algorithm>

namespace {

// The cast keeps all 32 bits: the automatic colour 0xFF000000 travels as -16777216, and
// SetProperties casts it back unchanged.
ArchiveVariant ColorValue(std::uint32_t color)
{
    return ArchiveVariant::Int(static_cast<std::int32_t>(color));
}

} // namespace

CPlannerAppointment::CPlannerAppointment(const COleDateTime& start, const COleDateTime& finish,
                                         const CString& description, std::uint32_t backgroundColor,
                                         std::uint32_t foregroundColor, std::uint32_t durationColor)
    : m_start(start),
      m_finish(finish),
      m_description(description),
      m_backgroundColor(backgroundColor),
      m_foregroundColor(foregroundColor),
      m_durationColor(durationColor)
{}

CPlannerAppointment::~CPlannerAppointment() = default;

// Written by hand because a unique_ptr cannot be copied. The series is duplicated, so changing the
// copy's exceptions does not reach the original. A new field must be added here and in operator=,
// or copies lose it.
CPlannerAppointment::CPlannerAppointment(const CPlannerAppointment& other)
    : CArchiveObject(other),
      m_start(other.m_start),
      m_finish(other.m_finish),
      m_description(other.m_description),
      m_allDay(other.m_allDay),
      m_backgroundColor(other.m_backgroundColor),
      m_foregroundColor(other.m_foregroundColor),
      m_durationColor(other.m_durationColor),
      m_images(other.m_images),
      m_resourceId(other.m_resourceId),
      m_recurrenceId(other.m_recurrenceId),
      m_recurrenceDate(other.m_recurrenceDate),
      m_isOccurrence(other.m_isOccurrence),
      m_isException(other.m_isException),
      m_recurrence(other.m_recurrence ? std::make_unique<CPlannerRecurrence>(*other.m_recurrence) : nullptr)
{}

CPlannerAppointment& CPlannerAppointment::operator=(const CPlannerAppointment& other)
{
    if (this != &other) {
        // Made before any field changes, so a throw while copying the series leaves this object as
        // it was.
        auto recurrence = other.m_recurrence ? std::make_unique<CPlannerRecurrence>(*other.m_recurrence) : nullptr;
        m_start = other.m_start;
        m_finish = other.m_finish;
        m_description = other.m_description;
        m_allDay = other.m_allDay;
        m_backgroundColor = other.m_backgroundColor;
        m_foregroundColor = other.m_foregroundColor;
        m_durationColor = other.m_durationColor;
        m_images = other.m_images;
        m_resourceId = other.m_resourceId;
        m_recurrenceId = other.m_recurrenceId;
        m_recurrenceDate = other.m_recurrenceDate;
        m_isOccurrence = other.m_isOccurrence;
        m_isException = other.m_isException;
        m_recurrence = std::move(recurrence);
    }
    return *this;
}

// A derived class's own properties come along because the three methods used here are virtual.
std::unique_ptr<CPlannerAppointment> CPlannerAppointment::CreatePropertyCopy() const
{
    std::unique_ptr<CPlannerAppointment> copy = CreateEmpty();
    copy->SetProperties(GetProperties());
    return copy;
}

void CPlannerAppointment::TakeLinksFrom(const CPlannerAppointment& /*replaced*/) {}

// The variant types must match those SetProperties asks for, since it passes over a value of
// another type without an error. The resource id and the recurrence fields are left out.
CPlannerPropertyList CPlannerAppointment::GetProperties() const
{
    CPlannerPropertyList list;
    list.Set(kPlannerPropertyStart, CPlannerProperty(ArchiveVariant::Date(m_start.m_dt)));
    list.Set(kPlannerPropertyFinish, CPlannerProperty(ArchiveVariant::Date(m_finish.m_dt)));
    list.Set(kPlannerPropertyDescription, CPlannerProperty(ArchiveVariant::String(m_description)));
    list.Set(kPlannerPropertyBackgroundColor, CPlannerProperty(ColorValue(m_backgroundColor)));
    list.Set(kPlannerPropertyForegroundColor, CPlannerProperty(ColorValue(m_foregroundColor)));
    list.Set(kPlannerPropertyDurationColor, CPlannerProperty(ColorValue(m_durationColor)));
    list.Set(kPlannerPropertyImages, CPlannerProperty(m_images));
    list.Set(kPlannerPropertyAllDay, CPlannerProperty(ArchiveVariant::Bool(m_allDay)));
    return list;
}

// A field whose property is missing or of another type keeps its value, so a partial list changes
// just what it names.
void CPlannerAppointment::SetProperties(const CPlannerPropertyList& properties)
{
    using T = ArchiveVariantType;
    if (const ArchiveVariant* v = properties.FindValue(kPlannerPropertyStart, T::Date))
        m_start = COleDateTime(v->number);
    if (const ArchiveVariant* v = properties.FindValue(kPlannerPropertyFinish, T::Date))
        m_finish = COleDateTime(v->number);
    if (const ArchiveVariant* v = properties.FindValue(kPlannerPropertyDescription, T::String))
        m_description = v->text;
    if (const ArchiveVariant* v = properties.FindValue(kPlannerPropertyBackgroundColor, T::I4))
        m_backgroundColor = static_cast<std::uint32_t>(v->i4);
    if (const ArchiveVariant* v = properties.FindValue(kPlannerPropertyForegroundColor, T::I4))
        m_foregroundColor = static_cast<std::uint32_t>(v->i4);
    if (const ArchiveVariant* v = properties.FindValue(kPlannerPropertyDurationColor, T::I4))
        m_durationColor = static_cast<std::uint32_t>(v->i4);
    // Images are not a variant, so FindValue would return null for them. An empty image list
    // clears the images.
    if (const CPlannerProperty* images = properties.Find(kPlannerPropertyImages); images && images->IsImages())
        m_images = images->GetImages();
    if (const ArchiveVariant* v = properties.FindValue(kPlannerPropertyAllDay, T::Bool))
        m_allDay = v->boolean;
    // Runs whatever the list held, so even an empty one marks an occurrence as changed.
    if (m_isOccurrence)
        m_isException = true;
}

void CPlannerAppointment::SetInterval(const COleDateTime& start, const COleDateTime& finish)
{
    m_start = start;
    m_finish = finish;
}

bool CPlannerAppointment::HasImage(int image) const
{
    return std::find(m_images.begin(), m_images.end(), image) != m_images.end();
}

// AddImage allows duplicates: with images 3, 5, 3, removing 3 leaves 5, 3 and HasImage(3) stays
// true.
bool CPlannerAppointment::RemoveImage(int image)
{
    const auto it = std::find(m_images.begin(), m_images.end(), image);
    if (it == m_images.end())
        return false;
    m_images.erase(it);
    return true;
}

void CPlannerAppointment::SetRecurrenceRule(std::unique_ptr<CPlannerRule> rule)
{
    if (!rule) {
        m_recurrence.reset();
        return;
    }
    // Drops any time of day, as the rule's times are offsets from midnight. For 10 May with a time
    // start of 22 hours and a time finish of 26, the appointment runs from 10 May 22:00 to 11 May
    // 02:00.
    const COleDateTime day = PlannerDateValue(PlannerDateOf(rule->m_startDate));
    m_start = day + rule->m_timeStart;
    m_finish = day + rule->m_timeFinish;
    m_recurrenceDate = day;
    m_isOccurrence = false;
    m_isException = false;
    // Comes last because the lines above still read the rule, which is moved away here.
    m_recurrence = std::make_unique<CPlannerRecurrence>(std::move(rule));
}

// Unlike SetRecurrenceRule, this leaves start, finish and recurrence date alone. Null drops the
// series without touching the occurrence flags.
void CPlannerAppointment::SetRecurrence(std::unique_ptr<CPlannerRecurrence> recurrence)
{
    m_recurrence = std::move(recurrence);
    if (m_recurrence) {
        m_isOccurrence = false;
        m_isException = false;
    }
}

void CPlannerAppointment::MakeOccurrence(const COleDateTime& occurrenceDate, bool isException)
{
    // An occurrence must not hold a series, or it would count as a master too. Start and finish
    // are not moved here.
    m_recurrence.reset();
    m_recurrenceDate = occurrenceDate;
    m_isOccurrence = true;
    m_isException = isException;
}

void CPlannerAppointment::StorePlannerPart(CArchiveEncoder& out) const
{
    out.WriteDate(m_start);
    out.WriteDate(m_finish);
    out.WriteString(m_description);
    out.WriteInt32(m_allDay ? 1 : 0);
    out.WriteDword(m_backgroundColor);
    out.WriteDword(m_durationColor);
    out.WriteDword(m_foregroundColor);
    // Both tests are needed: a master has a recurrence but no flag, an occurrence the flag but no
    // recurrence.
    const bool series = m_recurrence || m_isOccurrence;
    out.WriteInt32(series ? 1 : 0);
    if (series) {
        out.WriteInt32(m_recurrenceId);
        out.WriteDate(m_recurrenceDate);
        out.WriteInt32(m_isOccurrence ? 1 : 0);
        if (m_isOccurrence)
            out.WriteInt32(m_isException ? 1 : 0);
        else
            out.WriteObject(m_recurrence.get());
    }
    out.WriteDword(m_resourceId);
    // This count goes through WriteCount, while CPlannerProperty writes its own with WriteInt32,
    // so the two image readers are not interchangeable.
    out.WriteCount(m_images.size());
    for (const int image : m_images)
        out.WriteInt32(image);
}

void CPlannerAppointment::LoadPlannerPart(CArchiveDecoder& in)
{
    m_start = in.ReadDate();
    m_finish = in.ReadDate();
    m_description = in.ReadString();
    m_allDay = in.ReadInt32() != 0;
    m_backgroundColor = in.ReadDword();
    m_durationColor = in.ReadDword();
    m_foregroundColor = in.ReadDword();
    // Cleared first, because the archive of a single appointment has no series fields to overwrite
    // old ones.
    m_recurrence.reset();
    m_isOccurrence = false;
    m_isException = false;
    if (in.ReadInt32() != 0) {
        m_recurrenceId = in.ReadInt32();
        m_recurrenceDate = in.ReadDate();
        m_isOccurrence = in.ReadInt32() != 0;
        if (m_isOccurrence) {
            m_isException = in.ReadInt32() != 0;
        } else {
            m_recurrence = in.ReadObjectOf<CPlannerRecurrence>();
            if (!m_recurrence)
                in.Fail(); // a master without its series
        }
    }
    m_resourceId = in.ReadDword();
    const std::uint64_t count = in.ReadCount(4);
    m_images.clear();
    m_images.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
        m_images.push_back(in.ReadInt32());
}

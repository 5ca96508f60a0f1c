#pragma once

#include "platform/CString.h"
#include "platform/planner/PlannerRecurrence.h"

#include <cstdint>
#include <memory>
#include <vector>

// An appointment of the planner: what the planner draws, stores and repeats.
// An application derives its own appointment class, adds its fields (and
// properties from id 8 on) and names its own key; the appointment storage
// owns the objects.
//
// An appointment is a single appointment, the master of a series (it holds
// the recurrence, and its times follow the rule), or an occurrence: a copy of
// a master that the storage makes for one date of the series, which is an
// exception when that occurrence was changed.
//
// Archive fields, written by StorePlannerPart and read by LoadPlannerPart:
// start, finish (dates), description (string), all-day flag, background,
// duration and foreground colour (int32 each), series flag (int32); for a
// series also the recurrence id (int32), recurrence date (date), occurrence
// flag (int32) and then the exception flag (int32) for an occurrence or the
// recurrence object for a master; then the resource id (int32) and the image
// ids (a count, then int32 each).
class CPlannerAppointment : public CArchiveObject
{
public:
    // The "automatic" colour: the planner picks one when drawing.
    static constexpr std::uint32_t kAutomaticColor = 0xFF000000;

    ~CPlannerAppointment() override;

    // A full copy of the same class: key, recurrence and exceptions included.
    virtual std::unique_ptr<CPlannerAppointment> Clone() const = 0;
    // A new empty appointment of the same class.
    virtual std::unique_ptr<CPlannerAppointment> CreateEmpty() const = 0;
    // A new appointment of the same class with all properties of this one
    // (what copy and paste and a detached occurrence make): never the key,
    // never the recurrence.
    virtual std::unique_ptr<CPlannerAppointment> CreatePropertyCopy() const;

    // The key by which the storage knows the appointment.
    virtual const CString& GetEntryId() const = 0;
    virtual void SetEntryId(const CString& entryId) = 0;
    // When this appointment takes the place of another (the storage's
    // Replace), it takes over what ties the other to the outside world.
    virtual void TakeLinksFrom(const CPlannerAppointment& replaced);

    // Properties 0 to 7; a class adds its own.
    virtual CPlannerPropertyList GetProperties() const;
    // Applies the properties present; an occurrence becomes an exception.
    virtual void SetProperties(const CPlannerPropertyList& properties);

    const COleDateTime& GetStart() const { return m_start; }
    const COleDateTime& GetFinish() const { return m_finish; }
    void SetInterval(const COleDateTime& start, const COleDateTime& finish);
    const CString& GetDescription() const { return m_description; }
    void SetDescription(const CString& description) { m_description = description; }
    bool IsAllDay() const { return m_allDay; }
    void SetAllDay(bool allDay) { m_allDay = allDay; }
    std::uint32_t GetBackgroundColor() const { return m_backgroundColor; }
    void SetBackgroundColor(std::uint32_t color) { m_backgroundColor = color; }
    std::uint32_t GetForegroundColor() const { return m_foregroundColor; }
    void SetForegroundColor(std::uint32_t color) { m_foregroundColor = color; }
    std::uint32_t GetDurationColor() const { return m_durationColor; }
    void SetDurationColor(std::uint32_t color) { m_durationColor = color; }
    std::uint32_t GetResourceId() const { return m_resourceId; }
    void SetResourceId(std::uint32_t id) { m_resourceId = id; }

    const std::vector<int>& GetImages() const { return m_images; }
    bool HasImage(int image) const;
    void AddImage(int image) { m_images.push_back(image); }
    // Removes the first entry of that image; false when there is none.
    bool RemoveImage(int image);
    void RemoveAllImages() { m_images.clear(); }
    void SetImages(std::vector<int> images) { m_images = std::move(images); }

    // A master holds its series; its start and finish follow the rule.
    bool IsRecurrenceMaster() const { return m_recurrence != nullptr; }
    bool IsOccurrence() const { return m_isOccurrence; }
    bool IsException() const { return m_isException; }
    const CPlannerRecurrence* GetRecurrence() const { return m_recurrence.get(); }
    CPlannerRecurrence* GetRecurrence() { return m_recurrence.get(); }
    const CPlannerRule* GetRecurrenceRule() const { return m_recurrence ? m_recurrence->GetRule() : nullptr; }
    // Makes the appointment the master of a series with this rule (no
    // exceptions), its times the rule's first date with the rule's times;
    // null makes it a single appointment again.
    void SetRecurrenceRule(std::unique_ptr<CPlannerRule> rule);
    // Replaces the whole series, exceptions included (null: none).
    void SetRecurrence(std::unique_ptr<CPlannerRecurrence> recurrence);
    std::int32_t GetRecurrenceId() const { return m_recurrenceId; }
    void SetRecurrenceId(std::int32_t id) { m_recurrenceId = id; }
    // For an occurrence, its date at midnight; for a master, what it was given.
    const COleDateTime& GetRecurrenceDate() const { return m_recurrenceDate; }
    // Turns a copy of a master into its occurrence of one date.
    void MakeOccurrence(const COleDateTime& occurrenceDate, bool isException);

    // The planner's own archive fields (see above). Load faults go to in.Fail().
    void StorePlannerPart(CArchiveEncoder& out) const;
    void LoadPlannerPart(CArchiveDecoder& in);

protected:
    CPlannerAppointment() = default;
    CPlannerAppointment(const COleDateTime& start, const COleDateTime& finish, const CString& description,
                        std::uint32_t backgroundColor, std::uint32_t foregroundColor, std::uint32_t durationColor);
    CPlannerAppointment(const CPlannerAppointment& other);
    CPlannerAppointment& operator=(const CPlannerAppointment& other);

private:
    COleDateTime m_start;
    COleDateTime m_finish;
    CString m_description;
    bool m_allDay = false;
    std::uint32_t m_backgroundColor = kAutomaticColor;
    std::uint32_t m_foregroundColor = kAutomaticColor;
    std::uint32_t m_durationColor = kAutomaticColor;
    std::vector<int> m_images;
    std::uint32_t m_resourceId = 0;
    std::int32_t m_recurrenceId = 0;
    COleDateTime m_recurrenceDate;
    bool m_isOccurrence = false;
    bool m_isException = false;
    std::unique_ptr<CPlannerRecurrence> m_recurrence;
};

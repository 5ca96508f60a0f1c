#pragma once

#include "platform/planner/PlannerAppointment.h"

// The calendar's appointment: the planner's appointment with location, memo,
// importance, private flag, the Google event link, the reminder and the entry
// id by which the calendar store, the dashboard and the sync code find it.
//
// In an archive: class "CAppointment", schema 4 (schemas 1 to 3 read too):
// the planner's fields, then location and memo (strings), importance and
// private flag (int32); from schema 2 the Google event id (string) and the
// reminder minutes (int32); from schema 3 the reminder method (string); from
// schema 4 the entry id (string).
class CAppointment : public CPlannerAppointment
{
public:
    // Images with a meaning here.
    static constexpr int kImagePrivate = 2;
    static constexpr int kImageMeeting = 3;
    static constexpr int kImagePhoneCall = 5;
    static constexpr int kImageHighImportance = 6;
    static constexpr int kImageLowImportance = 7;

    // Property ids beyond the planner's own.
    enum PropertyId : int {
        kPropertyLocation = 8,         // string
        kPropertyMemo = 9,             // string
        kPropertyImportance = 10,      // I4
        kPropertyPrivate = 11,         // BOOL
        kPropertyExternalEventId = 12, // string
        kPropertyReminderMinutes = 13, // I4
        kPropertyReminderMethod = 14,  // string
    };

    CAppointment();
    CAppointment(const COleDateTime& start, const COleDateTime& finish, const CString& description,
                 std::uint32_t backgroundColor, std::uint32_t foregroundColor, std::uint32_t durationColor);
    CAppointment(const CAppointment&) = default;
    CAppointment& operator=(const CAppointment&) = default;
    ~CAppointment() override;

    std::unique_ptr<CPlannerAppointment> Clone() const override;
    std::unique_ptr<CPlannerAppointment> CreateEmpty() const override;
    // A property copy never carries the Google link: a link names one event
    // at Google, and two appointments with one link would lose one of them
    // when the calendar is stored.
    std::unique_ptr<CPlannerAppointment> CreatePropertyCopy() const override;
    // Takes the Google link of the appointment it replaces.
    void TakeLinksFrom(const CPlannerAppointment& replaced) override;

    CPlannerPropertyList GetProperties() const override;
    void SetProperties(const CPlannerPropertyList& properties) override;

    const ArchiveClassInfo& GetArchiveClass() const override;
    void Store(CArchiveEncoder& out) const override;
    void Load(CArchiveDecoder& in, int schema) override;
    // Every class an archive of appointments may hold.
    static std::vector<ArchiveClassInfo> ArchiveClasses();

    int GetImportance() const { return m_importance; }
    // -1 low, 0 normal, 1 high; keeps images 6 and 7 in step.
    void SetImportance(int importance);
    int IsPrivate() const { return m_isPrivate; }
    // Keeps image 2 in step, before an importance image.
    void SetPrivate(int isPrivate);
    const CString& GetLocation() const { return m_location; }
    void SetLocation(const CString& location);
    const CString& GetMemo() const { return m_memo; }
    void SetMemo(const CString& memo);
    const CString& GetExternalEventId() const { return m_externalEventId; }
    void SetExternalEventId(const CString& id);
    int GetReminderMinutes() const { return m_reminderMinutes; }
    void SetReminderMinutes(int minutes) { m_reminderMinutes = minutes; }
    const CString& GetReminderMethod() const { return m_reminderMethod; }
    // "email" (any case, trimmed) stays; anything else becomes "popup".
    void SetReminderMethod(const CString& method);
    const CString& GetEntryId() const override { return m_entryId; }
    // Assigns, then trims.
    void SetEntryId(const CString& entryId) override;

private:
    int m_importance = 0;
    int m_isPrivate = 0;
    CString m_location;
    CString m_memo;
    CString m_externalEventId;
    int m_reminderMinutes = -1;
    CString m_reminderMethod;
    CString m_entryId;
};

/*
 * Turns an appointment into plain window fields and back, and turns a finished edit into a change
 * of the appointment storage. Reading and applying mirror each other: colours become list indexes,
 * images become flags and importance is renumbered, so a change to one side needs the same change
 * on the other. Saving or deleting an existing appointment first fetches a fresh copy through
 * FindEditedAppointment; edits touch that copy, and the storage then accepts or refuses it. Which
 * storage call is made depends on the kind of edit and on the pending rule.
 */
#include "calendar/AppointmentEditing.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarSources.h"

#include <algorithm>
#include <iterator>

const wchar_t* const kAppointmentEndBeforeStartText = L"The end date you entered occured before the start date.";
const wchar_t* const kRecurrencePatternInvalidText = L"The recurrence pattern is not valid.";
const wchar_t* const kRecurrenceShortMonthsFormat =
    L"Some months have fewer than %d days. For these months, the occurrence will fall on the last day of the month.";
const wchar_t* const kRecurrenceExceptionsLostText =
    L"Any exceptions associated with this recurring appointment will be lost. Is this OK?";
const wchar_t* const kAppointmentNoLongerInCalendarText =
    L"This appointment is no longer in the calendar. It may have been deleted or changed by a synchronisation. "
    L"Your changes were not saved.";

namespace {

// Must stay sorted by minutes, because AppointmentReminderChoices finds the place of an extra
// entry by the first larger value.
const ReminderChoice kReminderChoices[] = {
    {-1, CString(L"None")},
    {0, CString(L"At time of event")},
    {5, CString(L"5 minutes before")},
    {10, CString(L"10 minutes before")},
    {15, CString(L"15 minutes before")},
    {30, CString(L"30 minutes before")},
    {60, CString(L"1 hour before")},
    {120, CString(L"2 hours before")},
    {1440, CString(L"1 day before")},
    {2880, CString(L"2 days before")},
    {10080, CString(L"1 week before")},
};

CString CountedUnit(int count, const wchar_t* unit)
{
    CString text;
    text.Format(L"%d %s%s before", count, unit, count == 1 ? L"" : L"s");
    return text;
}

} // namespace

std::vector<ReminderChoice> AppointmentReminderChoices(int storedMinutes)
{
    std::vector<ReminderChoice> choices(std::begin(kReminderChoices), std::end(kReminderChoices));
    const bool listed = std::any_of(choices.begin(), choices.end(),
                                    [storedMinutes](const ReminderChoice& c) { return c.minutes == storedMinutes; });
    // None (-1) and 0 are in the table already; any other negative value adds no entry.
    if (!listed && storedMinutes > 0) {
        // 45 goes in before 60. For 20160 no entry is larger, so the place is the end and "2 weeks
        // before" comes last.
        const auto place = std::find_if(choices.begin(), choices.end(),
                                        [storedMinutes](const ReminderChoice& c) { return c.minutes > storedMinutes; });
        choices.insert(place, ReminderChoice{storedMinutes, FormatReminderChoice(storedMinutes)});
    }
    return choices;
}

// The table is asked first, since 0 divides evenly by every unit and would otherwise read "0 weeks
// before".
CString FormatReminderChoice(int minutes)
{
    for (const ReminderChoice& choice : kReminderChoices)
        if (choice.minutes == minutes)
            return choice.text;
    // The largest unit that divides evenly wins: 4320 gives "3 days before", 180 gives "3 hours
    // before", while 90 fits no whole hour and gives "90 minutes before".
    if (minutes % 10080 == 0)
        return CountedUnit(minutes / 10080, L"week");
    if (minutes % 1440 == 0)
        return CountedUnit(minutes / 1440, L"day");
    if (minutes % 60 == 0)
        return CountedUnit(minutes / 60, L"hour");
    return CountedUnit(minutes, L"minute");
}

// The same test as in CAppointment::SetReminderMethod, which keeps the spelling it was given.
bool IsEmailReminderMethod(const CString& method)
{
    CString trimmed = method;
    trimmed.Trim();
    return trimmed.CompareNoCase(L"email") == 0;
}

int CategoryIndexOfColor(std::uint32_t backgroundColor)
{
    for (int i = 0; i < 6; ++i)
        if (kCalendarCategoryColors[i] == backgroundColor)
            return i;
    return -1;
}

std::uint32_t CategoryColorOfIndex(int index)
{
    // The index -1, for no category, gives the automatic colour.
    return index >= 0 && index < 6 ? kCalendarCategoryColors[index] : CPlannerAppointment::kAutomaticColor;
}

int ShowAsIndexOfColor(std::uint32_t durationColor)
{
    for (int i = 0; i < 4; ++i)
        if (kCalendarShowAsColors[i] == durationColor)
            return i;
    return 0;
}

std::uint32_t ShowAsColorOfIndex(int index)
{
    // An index outside 0 to 3 falls back to entry 0, just as an unknown colour reads as 0.
    return kCalendarShowAsColors[index >= 0 && index < 4 ? index : 0];
}

AppointmentEditorFields ReadAppointmentEditorFields(const CAppointment& appointment)
{
    AppointmentEditorFields fields;
    fields.summary = appointment.GetDescription();
    fields.location = appointment.GetLocation();
    fields.meeting = appointment.HasImage(CAppointment::kImageMeeting);
    fields.phoneCall = appointment.HasImage(CAppointment::kImagePhoneCall);
    fields.allDay = appointment.IsAllDay();
    fields.start = appointment.GetStart();
    fields.finish = appointment.GetFinish();
    fields.reminderMinutes = appointment.GetReminderMinutes();
    fields.emailReminder = IsEmailReminderMethod(appointment.GetReminderMethod());
    const int importance = appointment.GetImportance();
    // The window counts 0 normal, 1 high, 2 low, so the appointment's -1 becomes 2;
    // ApplyAppointmentEditorFields maps it back.
    fields.importance = importance == -1 ? 2 : importance == 1 ? 1 : 0;
    fields.isPrivate = appointment.IsPrivate() ? 1 : 0;
    fields.categoryIndex = CategoryIndexOfColor(appointment.GetBackgroundColor());
    fields.showAsIndex = ShowAsIndexOfColor(appointment.GetDurationColor());
    fields.memo = appointment.GetMemo();
    return fields;
}

void ApplyAppointmentEditorFields(const AppointmentEditorFields& fields, bool applyInterval, CAppointment& appointment)
{
    appointment.SetAllDay(fields.allDay);
    if (applyInterval)
        appointment.SetInterval(fields.start, fields.finish);
    appointment.SetDescription(fields.summary);
    appointment.SetBackgroundColor(CategoryColorOfIndex(fields.categoryIndex));
    appointment.SetDurationColor(ShowAsColorOfIndex(fields.showAsIndex));
    // Clears the private and importance images too, so SetImportance and SetPrivate must run after
    // this line to put theirs back.
    appointment.RemoveAllImages();
    if (fields.meeting)
        appointment.AddImage(CAppointment::kImageMeeting);
    if (fields.phoneCall)
        appointment.AddImage(CAppointment::kImagePhoneCall);
    appointment.SetImportance(fields.importance == 2 ? -1 : fields.importance == 1 ? 1 : 0);
    appointment.SetPrivate(fields.isPrivate ? 1 : 0);
    appointment.SetLocation(fields.location);
    appointment.SetReminderMinutes(fields.reminderMinutes);
    appointment.SetReminderMethod(fields.emailReminder ? CString(L"email") : CString(L"popup"));
    appointment.SetMemo(fields.memo);
}

std::unique_ptr<CAppointment> FindEditedAppointment(const CAppointmentStorage& storage, AppointmentEditKind kind,
                                                    const PlannerKey& key)
{
    std::unique_ptr<CPlannerAppointment> found;
    // Only an occurrence needs the whole key; a single appointment or a series is found by the
    // entry id alone. A new appointment finds nothing, so the result is null.
    if (kind == AppointmentEditKind::Occurrence) {
        found = storage.CloneOccurrence(key);
    } else if (kind != AppointmentEditKind::New) {
        if (const CPlannerAppointment* stored = storage.Find(key.entryId))
            found = stored->Clone();
    }
    // The cast also fails on null, so this covers both a missing appointment and one of another
    // class. Ownership is released only after the test, so a copy of the wrong class is still
    // freed.
    if (!dynamic_cast<CAppointment*>(found.get()))
        return nullptr;
    return std::unique_ptr<CAppointment>(static_cast<CAppointment*>(found.release()));
}

AppointmentEditOutcome SaveAppointmentEdit(CAppointmentStorage& storage, AppointmentEditKind kind,
                                           const PlannerKey& key, std::unique_ptr<CAppointment> newAppointment,
                                           const AppointmentEditorFields& fields, const CPlannerRule* pendingRule,
                                           const CPlannerRule* openingRule)
{
    const auto outcome = [](bool done) {
        return done ? AppointmentEditOutcome::Done : AppointmentEditOutcome::Refused;
    };
    if (kind == AppointmentEditKind::New) {
        // A new appointment comes from the caller, not from the storage; without one there is
        // nothing to save.
        if (!newAppointment)
            return AppointmentEditOutcome::Gone;
        ApplyAppointmentEditorFields(fields, true, *newAppointment);
        // The rule stays the caller's, so the appointment gets its own clone, here and in the
        // cases below.
        if (pendingRule)
            newAppointment->SetRecurrenceRule(pendingRule->Clone());
        // An empty result from Add counts as a refusal.
        return outcome(!storage.Add(std::move(newAppointment)).IsEmpty());
    }

    std::unique_ptr<CAppointment> edited = FindEditedAppointment(storage, kind, key);
    if (!edited)
        return AppointmentEditOutcome::Gone;
    // A series takes its times from its rule; once its recurrence is removed
    // it runs at the times the window shows.
    const bool applyInterval = kind != AppointmentEditKind::Series || !pendingRule;
    ApplyAppointmentEditorFields(fields, applyInterval, *edited);
    // Names the whole series, where an occurrence's key names one date in it.
    const PlannerKey seriesKey = PlannerKey::Of(key.entryId);
    // A pending rule without an opening rule counts as changed; no pending rule is never a change,
    // and the cases below test for that first.
    const bool ruleChanged = pendingRule && (!openingRule || !pendingRule->Equals(*openingRule));

    switch (kind) {
    case AppointmentEditKind::Occurrence: {
        // Recurrence was removed while one occurrence was open: that occurrence, as edited, takes
        // the place of the whole series.
        if (!pendingRule)
            return outcome(storage.Replace(seriesKey, edited->CreatePropertyCopy()));
        // A new pattern concerns the series, so the edited properties and the rule go onto a clone
        // of the stored master. The stored object is const and changes only through Update.
        if (ruleChanged) {
            const CPlannerAppointment* stored = storage.Find(key.entryId);
            if (!stored)
                return AppointmentEditOutcome::Gone;
            std::unique_ptr<CPlannerAppointment> master = stored->Clone();
            master->SetProperties(edited->GetProperties());
            master->SetRecurrenceRule(pendingRule->Clone());
            return outcome(storage.Update(seriesKey, *master));
        }
        // The occurrence's change becomes its exception.
        return outcome(storage.Update(key, *edited->CreatePropertyCopy()));
    }
    case AppointmentEditKind::Series:
        if (!pendingRule)
            return outcome(storage.Replace(seriesKey, edited->CreatePropertyCopy()));
        // With an equal rule the copy keeps the rule it was cloned with.
        if (ruleChanged)
            edited->SetRecurrenceRule(pendingRule->Clone());
        return outcome(storage.Update(seriesKey, *edited));
    case AppointmentEditKind::Single:
        // The clone itself goes in, not a property copy, so it still holds its entry id and Google
        // link.
        if (pendingRule) {
            edited->SetRecurrenceRule(pendingRule->Clone());
            return outcome(storage.Replace(seriesKey, std::move(edited)));
        }
        return outcome(storage.Update(seriesKey, *edited));
    // Handled before the switch; listed so that every kind has a case.
    case AppointmentEditKind::New:
        break;
    }
    return AppointmentEditOutcome::Refused;
}

AppointmentEditOutcome DeleteAppointmentEdit(CAppointmentStorage& storage, AppointmentEditKind kind,
                                             const PlannerKey& key)
{
    if (kind == AppointmentEditKind::New)
        return AppointmentEditOutcome::Refused;
    // The copy is thrown away. The lookup only tells an appointment that is gone from a removal
    // the storage refuses.
    if (!FindEditedAppointment(storage, kind, key))
        return AppointmentEditOutcome::Gone;
    return storage.Remove(key, CAppointmentStorage::RemoveMode::Full) ? AppointmentEditOutcome::Done
                                                                      : AppointmentEditOutcome::Refused;
}

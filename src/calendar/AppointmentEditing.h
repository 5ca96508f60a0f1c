#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"
#include "platform/planner/AppointmentStorage.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAppointment;
class CPlannerRule;

// What the appointment window edits, between the appointment and the
// window's fields, and how a finished edit reaches the appointment storage.

// The messages of the appointment and recurrence windows.
extern const wchar_t* const kAppointmentEndBeforeStartText; // "The end date you entered occured before ..."
extern const wchar_t* const kRecurrencePatternInvalidText;  // "The recurrence pattern is not valid."
extern const wchar_t* const kRecurrenceShortMonthsFormat;   // "Some months have fewer than %d days. ..."
extern const wchar_t* const kRecurrenceExceptionsLostText;  // "Any exceptions associated with ..."
extern const wchar_t* const kAppointmentNoLongerInCalendarText;

// One entry of the reminder list: its minutes before the start (-1 none).
struct ReminderChoice
{
    int minutes = -1;
    CString text;

    friend bool operator==(const ReminderChoice&, const ReminderChoice&) = default;
};

// The eleven reminders, "None" to "1 week before"; a stored reminder that is
// none of them (a calendar elsewhere may keep 45 minutes) joins the list at
// its place, so opening and saving keeps it.
std::vector<ReminderChoice> AppointmentReminderChoices(int storedMinutes);
// "45 minutes before", "3 hours before", "1 day before"...
CString FormatReminderChoice(int minutes);

// Whether a stored reminder method means an e-mail ("email", trimmed, any case).
bool IsEmailReminderMethod(const CString& method);

// The category of a background colour (-1 none) and back; the Show As index
// (0 Free .. 3 Out of Office) of a duration colour (0 for any other) and back.
int CategoryIndexOfColor(std::uint32_t backgroundColor);
std::uint32_t CategoryColorOfIndex(int index);
int ShowAsIndexOfColor(std::uint32_t durationColor);
std::uint32_t ShowAsColorOfIndex(int index);

// The window's fields.
struct AppointmentEditorFields
{
    CString summary;
    CString location;
    bool meeting = false;
    bool phoneCall = false;
    bool allDay = false;
    COleDateTime start;
    COleDateTime finish;
    int reminderMinutes = -1;
    bool emailReminder = false;
    int importance = 0; // 0 normal, 1 high, 2 low
    int isPrivate = 0;
    int categoryIndex = -1;
    int showAsIndex = 0;
    CString memo;

    friend bool operator==(const AppointmentEditorFields&, const AppointmentEditorFields&) = default;
};

AppointmentEditorFields ReadAppointmentEditorFields(const CAppointment& appointment);
// Writes the fields into the appointment; the interval only when asked (a
// series keeps the times of its rule).
void ApplyAppointmentEditorFields(const AppointmentEditorFields& fields, bool applyInterval, CAppointment& appointment);

// What a window edits: a new appointment, a single one, one occurrence of a
// series or the whole series.
enum class AppointmentEditKind { New, Single, Occurrence, Series };

enum class AppointmentEditOutcome {
    Done,    // saved, or deleted
    Refused, // the storage or its observer kept the appointment as it was
    Gone,    // the appointment is no longer in the storage; nothing changed
};

// Saves an edit. A new appointment is added (recurring when a rule is
// pending). An existing one is looked up by its key now, so a rebuild of the
// storage while the window was open does no harm: the fields go onto the
// appointment as it is stored now. A pending rule that differs from the
// opening rule gives the series a new pattern; adding recurrence to a single
// appointment or removing it from a series replaces it in the storage, so
// the entry id and the links to other calendars stay and nothing is deleted.
AppointmentEditOutcome SaveAppointmentEdit(CAppointmentStorage& storage, AppointmentEditKind kind,
                                           const PlannerKey& key, std::unique_ptr<CAppointment> newAppointment,
                                           const AppointmentEditorFields& fields, const CPlannerRule* pendingRule,
                                           const CPlannerRule* openingRule);

// Deletes the appointment of key with the storage's full form (its observer
// may ask about the series or refuse).
AppointmentEditOutcome DeleteAppointmentEdit(CAppointmentStorage& storage, AppointmentEditKind kind,
                                             const PlannerKey& key);

// A copy of the appointment of key as it is stored now (an occurrence with
// its exception applied); null when it is gone.
std::unique_ptr<CAppointment> FindEditedAppointment(const CAppointmentStorage& storage, AppointmentEditKind kind,
                                                    const PlannerKey& key);

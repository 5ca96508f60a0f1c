#pragma once

#include "platform/CString.h"

#include <cstdint>

class CAppointment;
struct CalendarEntry;

// Where an appointment comes from, as one bit of a source mask: Google when
// it carries a Google event id, Microsoft when its entry id begins with the
// Microsoft prefix (either case), else the calendar's own.
enum CalendarSource : int {
    kCalendarSourceLocal = 1,
    kCalendarSourceGoogle = 2,
    kCalendarSourceMicrosoft = 4,
    kCalendarSourceAll = 7,
};

extern const wchar_t* const kMicrosoftEntryIdPrefix; // "microsoft-calendar:"

// A new entry id: a random UUID, upper case, without braces.
CString NewCalendarEntryId();

int GetCalendarSourceOfEntry(const CalendarEntry& entry);
int GetCalendarSourceOfAppointment(const CAppointment& appointment);
bool IsEntryInSourceMask(const CalendarEntry& entry, int mask);

// The colour of each source, kept in the settings group "Calendar Sources".
std::uint32_t GetCalendarSourceColor(int source);
void SetCalendarSourceColor(int source, std::uint32_t color);

// An appointment's category is its background colour, its free/busy state
// (Show As) its duration colour; kAutomaticColor means none.
inline constexpr std::uint32_t kCalendarCategoryColors[6] = {0xDA9E76, 0x7ED287, 0x5998F4,
                                                             0xD27C96, 0x6F68E5, 0x5AF9FF};
// Free, Tentative, Busy, Out of Office.
inline constexpr std::uint32_t kCalendarShowAsColors[4] = {0xFF000000, 0xFF8080, 0xFF0000, 0x800080};
bool IsCalendarCategoryColor(std::uint32_t color);
bool IsCalendarShowAsColor(std::uint32_t color);

// The background an appointment is drawn with: its category colour, or the
// colour of its source when it has none. The source colour is never stored
// in the appointment, so a category survives a change of source colours.
std::uint32_t GetAppointmentDisplayColor(const CAppointment& appointment);

// Writes a small calendar into the calendar database of the data folder that
// LOCALAPPDATA names: a week of appointments around today (with an all-day
// trip, a Google-linked and a Microsoft appointment) and a weekly series, so
// that the calendar view has something to show when the program starts.
//
//   LOCALAPPDATA=FOLDER calendar_seed
//
// scripts/screenshots runs it before it starts the program.
#include "calendar/Appointment.h"
#include "calendar/CalendarConversion.h"
#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"
#include "platform/planner/PlannerRule.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct CalendarSeed
{
    int day; // from this week's Monday
    int hour, minute, length;
    const char* subject;
    std::uint32_t background;
    int image;
    const char* entryId; // a fresh one when empty
    const char* googleEventId;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QDate today = QDate::currentDate();
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const CalendarSeed seeds[] = {
        {0, 9, 0, 60, "Budget review", 0x00F4D9B8, CAppointment::kImageMeeting, "", ""},
        {0, 9, 30, 30, "Call the bank", 0xFF000000, CAppointment::kImagePhoneCall, "", ""},
        {1, 12, 30, 90, "Lunch with Ana", 0x00B8E0C8, CAppointment::kImagePrivate, "", ""},
        {2, 10, 0, 45, "Dentist", 0xFF000000, 0, "", ""},
        {2, 14, 0, 120, "Quarterly planning with the whole product team", 0xFF000000,
         CAppointment::kImageHighImportance, "", "seeded-google-event"},
        {3, 11, 0, 30, "Call with Contoso", 0xFF000000, 0, "microsoft-calendar:seeded", ""},
        {4, 16, 0, 60, "Gym", 0x00C8C8F8, CAppointment::kImageLowImportance, "", ""},
        {8, 8, 30, 60, "Train to Hamburg", 0xFF000000, 0, "", ""},
        {15, 12, 0, 60, "Team lunch", 0xFF000000, 0, "", ""},
    };
    std::vector<CalendarEntry> rows;
    const auto addRow = [&rows](const CAppointment& appointment) {
        CalendarEntry row;
        if (!BuildEntryFromAppointment(appointment, row))
            return false;
        rows.push_back(std::move(row));
        return true;
    };
    for (const CalendarSeed& seed : seeds) {
        const QDate day = monday.addDays(seed.day);
        const COleDateTime start(day.year(), day.month(), day.day(), seed.hour, seed.minute, 0);
        CAppointment appointment(start, start + COleDateTimeSpan(0, 0, seed.length, 0), CString(seed.subject),
                                 seed.background, CPlannerAppointment::kAutomaticColor, 0x00FF0000);
        appointment.SetEntryId(*seed.entryId ? CString(seed.entryId) : NewCalendarEntryId());
        appointment.SetExternalEventId(CString(seed.googleEventId));
        if (seed.image != 0)
            appointment.AddImage(seed.image);
        if (!addRow(appointment))
            return 1;
    }
    // A trip over three days.
    const QDate tripDay = monday.addDays(3);
    const COleDateTime tripStart(tripDay.year(), tripDay.month(), tripDay.day(), 0, 0, 0);
    CAppointment trip(tripStart, tripStart + COleDateTimeSpan(3, 0, 0, 0), CString("Trip to Hamburg"), 0x0080C0F0,
                      CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
    trip.SetAllDay(true);
    trip.SetEntryId(NewCalendarEntryId());
    // A stand-up every Tuesday and Thursday from four weeks back.
    const QDate seriesDay = monday.addDays(-27);
    const COleDateTime seriesStart(seriesDay.year(), seriesDay.month(), seriesDay.day(), 8, 30, 0);
    CAppointment standUp(seriesStart, seriesStart + COleDateTimeSpan(0, 0, 15, 0), CString("Stand-up"), 0xFF000000,
                         CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
    auto rule = std::make_unique<CPlannerWeeklyRule>();
    rule->m_startDate = COleDateTime(seriesDay.year(), seriesDay.month(), seriesDay.day(), 0, 0, 0);
    rule->m_timeStart = COleDateTimeSpan(0, 8, 30, 0);
    rule->m_timeFinish = COleDateTimeSpan(0, 8, 45, 0);
    rule->m_days = (1 << 1) | (1 << 3);
    standUp.SetRecurrenceRule(std::move(rule));
    standUp.SetEntryId(NewCalendarEntryId());
    if (!addRow(trip) || !addRow(standUp))
        return 1;

    CString error;
    if (!SaveCalendarEntries(rows, error)) {
        std::fprintf(stderr, "%s\n", error.ToStdString().c_str());
        return 1;
    }
    std::printf("%s: %zu appointments\n", GetCalendarDatabasePath().ToStdString().c_str(), rows.size());
    return 0;
}

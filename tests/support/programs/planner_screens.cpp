// Takes pictures of the planner in each of its layouts beside the month
// calendar, with a seeded week of appointments, in the light and the dark
// look at two window sizes, for a person to look at.
//
//   planner_screens OUTPUT_FOLDER
//
// Run it under Xvfb; QT_SCALE_FACTOR=2 shows whether the icons and clocks are
// drawn sharp on a screen with twice the pixels.
#include "calendar/Appointment.h"
#include "calendar/ui/PlannerClockIcons.h"
#include "platform/planner/AppointmentStorage.h"
#include "platform/planner/PlannerRule.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/planner/MonthCalendarWidget.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>

#include <cstdio>
#include <memory>

namespace {

// Every appointment keeps automatic colours except for its background, which the caller may
// choose. It comes back unshared, so the caller can still add images, flags or a rule before
// moving it into the storage.
std::unique_ptr<CAppointment> ScreensAppointment(const COleDateTime& start, const COleDateTime& finish,
                                                 const char* subject, std::uint32_t background = 0xFF000000)
{
    auto appointment =
        std::make_unique<CAppointment>(start, finish, CString(subject), background,
                                       CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
    return appointment;
}

// Fills March 2025 around Wednesday the 12th. Each appointment is finished before its std::move,
// since the local pointer is empty afterwards. On the 12th the review (10:00 to 11:30), the call
// (10:30 to 11:00) and the lunch (10:45 to 12:15) all overlap from 10:45 to 11:00, so a layout by
// hours has to fit three at once.
void SeedScreensStorage(CAppointmentStorage& storage)
{
    const auto at = [](int day, int hour, int minute = 0) { return COleDateTime(2025, 3, day, hour, minute, 0); };
    auto review = ScreensAppointment(at(12, 10), at(12, 11, 30), "Quarterly review with the finance team", 0x00F4D9B8);
    review->AddImage(CAppointment::kImageMeeting);
    review->SetDurationColor(0x000000C0);
    storage.Add(std::move(review));
    auto call = ScreensAppointment(at(12, 10, 30), at(12, 11), "Call the bank");
    call->AddImage(CAppointment::kImagePhoneCall);
    storage.Add(std::move(call));
    auto lunch = ScreensAppointment(at(12, 10, 45), at(12, 12, 15), "Lunch with Marta", 0x00B8E0C8);
    lunch->AddImage(CAppointment::kImagePrivate);
    lunch->SetPrivate(1);
    storage.Add(std::move(lunch));
    auto urgent = ScreensAppointment(at(13, 14), at(13, 16), "Release planning", 0x00C8C8F8);
    urgent->AddImage(CAppointment::kImageHighImportance);
    storage.Add(std::move(urgent));
    auto low = ScreensAppointment(at(11, 16), at(11, 17), "Water the plants");
    low->AddImage(CAppointment::kImageLowImportance);
    storage.Add(std::move(low));
    // The finish is midnight at the start of the 15th, so the trip covers 48 hours: the whole of
    // the 13th and the 14th.
    auto trip = ScreensAppointment(at(13, 0), at(15, 0), "Trip to Hamburg", 0x0080C0F0);
    trip->SetAllDay(true);
    storage.Add(std::move(trip));
    auto holiday = ScreensAppointment(at(10, 0), at(11, 0), "Holiday");
    holiday->SetAllDay(true);
    storage.Add(std::move(holiday));
    storage.Add(ScreensAppointment(at(14, 8), at(14, 9), "Early standup"));
    storage.Add(ScreensAppointment(at(14, 17, 30), at(14, 19), "Choir rehearsal", 0x00E0B0E0));
    storage.Add(ScreensAppointment(at(10, 7), at(10, 8, 20), "Gym"));
    // Seven on one day, from 9:00 to 9:45 up to 15:00 to 15:45. The 20th lies in the week after
    // the pictured one, so these are there for the month layout.
    for (int i = 0; i < 7; ++i)
        storage.Add(ScreensAppointment(at(20, 9 + i), at(20, 9 + i, 45), "Interview"));

    // Start and finish are the same moment here; the length of the standup, 9:00 to 9:15, comes
    // from the rule.
    auto series = ScreensAppointment(at(3, 9), at(3, 9), "Team standup", 0x00D0E8F8);
    auto rule = std::make_unique<CPlannerWeeklyRule>();
    rule->m_startDate = COleDateTime(2025, 3, 3, 0, 0, 0);
    rule->m_timeStart = COleDateTimeSpan(0, 9, 0, 0);
    rule->m_timeFinish = COleDateTimeSpan(0, 9, 15, 0);
    // One bit for each weekday, counted from Monday: bits 0, 2 and 4, together 21. The start date,
    // 3 March, is itself a Monday, and in the pictured week the rule falls on the 10th, 12th and
    // 14th.
    rule->m_days = 1 | 4 | 16; // Monday, Wednesday, Friday
    series->SetRecurrenceRule(std::move(rule));
    storage.Add(std::move(series));
}

} // namespace

// Saves 20 pictures: two looks, two sizes and five layouts. Returns 2 without a folder argument, 1
// when a picture could not be written and 0 otherwise.
int main(int argc, char** argv)
{
    // Comes before the argument check because QApplication takes Qt's own options out of argc and
    // argv; what is left in argv[1] is the folder.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: planner_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    int failures = 0;

    // The id function holds a reference to this counter, so the counter is declared before the
    // storage and outlives it. The ids run S1, S2 and so on.
    int nextId = 0;
    CAppointmentStorage storage([&nextId] { return CString(QStringLiteral("S%1").arg(++nextId)); });
    SeedScreensStorage(storage);

    struct Look
    {
        const char* name;
        int theme;
    };
    struct Size
    {
        int width;
        int height;
    };
    struct Layout
    {
        const char* name;
        int type;
    };
    const Look looks[] = {{"light", 0}, {"dark", 26}};
    const Size sizes[] = {{1024, 700}, {1920, 1080}};
    const Layout layouts[] = {
        {"day", kPlannerViewDay},     {"workweek", kPlannerViewWorkWeek}, {"week", kPlannerViewWeek},
        {"month", kPlannerViewMonth}, {"schedule", kPlannerViewSchedule},
    };
    for (const Look& look : looks) {
        // Set before the window exists, so both widgets are built under the look they are pictured
        // in.
        ApplyApplicationLookTheme(look.theme);
        for (const Size& size : sizes) {
            // A new window for each size, so no state carries over from the last one. It owns both
            // widgets and goes at the end of the round, well before the storage that the planner
            // was given.
            QWidget window;
            auto* calendar = new CMonthCalendarWidget(&window);
            auto* planner = new CPlannerWidget(storage, &window);
            auto* row = new QHBoxLayout(&window);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(calendar);
            row->addWidget(planner, 1);
            // Both clocks stand still on 12 March, so the pictures do not depend on the day of the
            // run. 11:20 falls inside both the review and the lunch.
            planner->SetClock([] { return COleDateTime(2025, 3, 12, 11, 20, 0); });
            calendar->SetClock([] { return QDate(2025, 3, 12); });
            planner->SetClockGlyphsFactory([] { return std::make_unique<CPlannerClockIcons>(); });
            planner->SetDrawFlags(kPlannerDrawGradient | kPlannerDrawRoundedCorners);
            planner->SetShowWeekNumbers(true);
            planner->SetDrawTimeAsIcons(kPlannerViewWeek, true);
            planner->SetDrawTimeFinish(kPlannerViewMonth, true);
            calendar->SetPlanner(planner);
            window.resize(size.width, size.height);
            window.show();
            for (const Layout& layout : layouts) {
                // The type is set before the dates, and the dates before the visible days are read
                // back for the calendar. Read any earlier, they would be those of the previous
                // layout.
                planner->SetType(layout.type);
                if (layout.type == kPlannerViewDay)
                    planner->SetDateInterval(QDate(2025, 3, 12), QDate(2025, 3, 13));
                else if (layout.type == kPlannerViewSchedule)
                    planner->SetDateInterval(QDate(2025, 3, 12), QDate(2025, 3, 14));
                else
                    planner->SetDate(COleDateTime(2025, 3, 12, 0, 0, 0));
                calendar->SetSelection(planner->GetFirstVisibleDay(), planner->GetLastVisibleDay());
                planner->EnsureVisible(COleDateTime(2025, 3, 12, 8, 0, 0));
                // Runs the event loop for 150 ms so that layout and painting settle before the
                // picture. A single processEvents call could return as soon as nothing is pending,
                // so it repeats until the single-shot timer has fired, which itself needs these
                // events handled.
                QTimer pause;
                pause.setSingleShot(true);
                pause.start(150);
                while (pause.isActive())
                    QApplication::processEvents(QEventLoop::AllEvents, 50);
                // For example planner-day-light-1024x700.png; look, size and layout are all in the
                // name, so no picture overwrites another.
                const QString file =
                    out.filePath(QStringLiteral("planner-%1-%2-%3x%4.png")
                                     .arg(QString::fromLatin1(layout.name), QString::fromLatin1(look.name))
                                     .arg(size.width)
                                     .arg(size.height));
                // A picture that cannot be saved is counted and the run goes on, so one bad file
                // does not cost the others.
                if (!window.grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    ++failures;
                }
            }
        }
    }
    return failures == 0 ? 0 : 1;
}

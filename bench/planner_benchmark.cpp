// Planner benchmark: a storage of 10,000 appointments over two years and 500
// series of every pattern (each with a moved and a deleted occurrence).
//
//   planner_benchmark [--runs N, default 1] [--dump FOLDER]
//
// --dump saves the picture of every layout for a few dates into FOLDER
// (<layout>-<date>.png) and stops: two builds that draw alike give files
// that are equal byte for byte.
//
// Run it with TZ=Europe/Berlin for figures comparable with earlier runs.
//
// "month" and "week" step the planner over 24 months (each month, each week)
// and time what a step costs a user: the query of the visible days, their
// layout and painting the whole planner into an image (1600 x 1000). Figures
// are the median and the 95th percentile of the steps.
//
// "expand" expands the series over each month layout's visible days with the
// planner's recurrence engine, beside libical's recurrence iterator running
// the same rules (as RRULEs) over the same days in the same run. libical gets
// the rule and the first start only; it applies no exceptions.

#include "calendar/Appointment.h"
#include "platform/planner/AppointmentStorage.h"
#include "platform/planner/PlannerRule.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <libical/ical.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Both figures are in milliseconds and stay zero when nothing was measured.
struct BenchFigures
{
    double median = 0;
    double p95 = 0;
};

// Picks measured values and does not interpolate. For 24 steps the median is index 12 and the 95th
// percentile index 22 (24 * 0.95 = 22.8, cut down), the second slowest step. The copy taken by
// value is what gets sorted.
BenchFigures BenchFiguresOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values[values.size() / 2],
            values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * 0.95))]};
}

// Monday first, because the index serves both as the bit number in a weekly rule's day mask and as
// the offset from kMonday.
const char* const kBenchDayNames[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

// The rule of series i: every pattern and range in turn, and the RRULE that
// says the same.
std::unique_ptr<CPlannerRule> BenchRule(int i, std::mt19937& random, const QDate& start, std::string& rrule)
{
    // Each branch builds the planner's rule and the RRULE text from the same drawn numbers. A
    // change to one side must be made to the other, or the two engines no longer expand the same
    // series.
    std::unique_ptr<CPlannerRule> rule;
    // The pattern follows i % 7 and the range i / 7 % 3, so 21 series in a row cover each pairing
    // once: series 0 to 6 have no end, 7 to 13 a count, 14 to 20 an end date.
    const int kind = i % 7;
    // Drawn for each kind, though the weekday and the two yearly patterns leave it unused.
    const int interval = 1 + static_cast<int>(random() % 3);
    if (kind == 0) {
        auto daily = std::make_unique<CPlannerDailyRule>();
        daily->m_interval = interval;
        rrule = "FREQ=DAILY;INTERVAL=" + std::to_string(interval);
        rule = std::move(daily);
    } else if (kind == 1) {
        auto daily = std::make_unique<CPlannerDailyRule>();
        daily->m_pattern = 1;
        rrule = "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
        rule = std::move(daily);
    } else if (kind == 2) {
        auto weekly = std::make_unique<CPlannerWeeklyRule>();
        weekly->m_interval = interval;
        // A mask from 1 to 127, so at least one day is set. Mask 5 has bits 0 and 2 and becomes
        // BYDAY=MO,WE.
        weekly->m_days = 1 + static_cast<int>(random() % 127);
        // WKST=MO fixes where a week begins, which decides which weeks are skipped when the
        // interval is above 1.
        rrule = "FREQ=WEEKLY;WKST=MO;INTERVAL=" + std::to_string(interval) + ";BYDAY=";
        bool first = true;
        for (int d = 0; d < 7; ++d) {
            if (weekly->m_days & (1 << d)) {
                rrule += std::string(first ? "" : ",") + kBenchDayNames[d];
                first = false;
            }
        }
        rule = std::move(weekly);
    } else if (kind == 3) {
        auto monthly = std::make_unique<CPlannerMonthlyRule>();
        // Days stop at 28 so that the date exists in every month, February included, and no engine
        // has to skip or shift one.
        monthly->m_day = 1 + static_cast<int>(random() % 28);
        monthly->m_dayInterval = interval;
        rrule = "FREQ=MONTHLY;INTERVAL=" + std::to_string(interval) + ";BYMONTHDAY=" + std::to_string(monthly->m_day);
        rule = std::move(monthly);
    } else if (kind == 4) {
        auto monthly = std::make_unique<CPlannerMonthlyRule>();
        monthly->m_option = 1;
        monthly->m_weekNumber = static_cast<int>(random() % 5);
        const int day = static_cast<int>(random() % 7);
        monthly->m_dayType = CPlannerRule::kMonday + day;
        monthly->m_dayTypeInterval = interval;
        // The planner counts weeks from 0 and has a value for the last one, while an RRULE counts
        // from 1 and writes the last as -1. Week 1 with day 2 and interval 3 gives
        // INTERVAL=3;BYDAY=2WE.
        const int nth = monthly->m_weekNumber == CPlannerRule::kLastWeek ? -1 : monthly->m_weekNumber + 1;
        rrule =
            "FREQ=MONTHLY;INTERVAL=" + std::to_string(interval) + ";BYDAY=" + std::to_string(nth) + kBenchDayNames[day];
        rule = std::move(monthly);
    } else if (kind == 5) {
        auto yearly = std::make_unique<CPlannerYearlyRule>();
        yearly->m_dayMonth = 1 + static_cast<int>(random() % 12);
        yearly->m_day = 1 + static_cast<int>(random() % 28);
        rrule = "FREQ=YEARLY;BYMONTH=" + std::to_string(yearly->m_dayMonth)
                + ";BYMONTHDAY=" + std::to_string(yearly->m_day);
        rule = std::move(yearly);
    } else {
        auto yearly = std::make_unique<CPlannerYearlyRule>();
        yearly->m_option = 1;
        // Only 0 to 3 here, the first to the fourth week, so adding 1 is enough for the RRULE and
        // the last-week case does not arise.
        yearly->m_weekNumber = static_cast<int>(random() % 4);
        const int day = static_cast<int>(random() % 7);
        yearly->m_dayType = CPlannerRule::kMonday + day;
        yearly->m_dayTypeMonth = 1 + static_cast<int>(random() % 12);
        rrule = "FREQ=YEARLY;BYMONTH=" + std::to_string(yearly->m_dayTypeMonth)
                + ";BYDAY=" + std::to_string(yearly->m_weekNumber + 1) + kBenchDayNames[day];
        rule = std::move(yearly);
    }
    rule->m_startDate = PlannerDateValue(start);
    // Starts between 7:00 and 17:00 and lasts an hour, so an occurrence stays within its day. The
    // time is left out of the RRULE; the libical side works with midnight throughout.
    const int hour = 7 + static_cast<int>(random() % 11);
    rule->m_timeStart = COleDateTimeSpan(0, hour, 0, 0);
    rule->m_timeFinish = COleDateTimeSpan(0, hour + 1, 0, 0);
    // The range is appended to both forms: COUNT of 20 to 219 occurrences, UNTIL 200 to 699 days
    // after the start, or nothing for a series without end.
    switch (i / 7 % 3) {
    case 1:
        rule->m_rangeType = CPlannerRule::kEndAfterCount;
        rule->m_count = 20 + static_cast<int>(random() % 200);
        rrule += ";COUNT=" + std::to_string(rule->m_count);
        break;
    case 2: {
        const QDate end = start.addDays(200 + static_cast<int>(random() % 500));
        rule->m_rangeType = CPlannerRule::kEndByDate;
        rule->m_endDate = PlannerDateValue(end);
        rrule += ";UNTIL=" + end.toString(QStringLiteral("yyyyMMdd")).toStdString();
        break;
    }
    default:
        break;
    }
    return rule;
}

// What libical needs to repeat one series: the rule's text and the first date.
struct BenchSeries
{
    std::string rrule;
    QDate start;
};

std::vector<BenchSeries> FillBenchStorage(CAppointmentStorage& storage)
{
    // A fixed seed, and mt19937 gives the same numbers on every platform, so each run builds the
    // same storage. All draws come from this one generator: adding, removing or reordering one
    // changes everything after it, and with it the figures and the saved pictures.
    std::mt19937 random(20250101);
    const QDate first(2025, 1, 1);
    for (int i = 0; i < 10000; ++i) {
        // Offsets 0 to 729 cover 2025-01-01 to 2026-12-31, the same two years the steps below walk
        // through.
        const QDate day = first.addDays(static_cast<int>(random() % 730));
        // Quarter hours from 7:00 to 18:45; with a length of 15 to 120 minutes the latest finish
        // is 20:45.
        const int minute = (7 * 60) + static_cast<int>(random() % (12 * 4)) * 15;
        const COleDateTime start = PlannerDateValue(day) + COleDateTimeSpan(0, 0, minute, 0);
        const COleDateTime finish = start + COleDateTimeSpan(0, 0, 15 * (1 + static_cast<int>(random() % 8)), 0);
        auto appointment = std::make_unique<CAppointment>(start, finish, CString::Formatted(L"Appointment %d", i),
                                                          0xFF000000, 0xFF000000, 0xFF000000);
        appointment->SetAllDay(i % 40 == 0);
        storage.Add(std::move(appointment));
    }
    std::vector<BenchSeries> series;
    for (int i = 0; i < 500; ++i) {
        const QDate start = first.addDays(static_cast<int>(random() % 365));
        std::string rrule;
        std::unique_ptr<CPlannerRule> rule = BenchRule(i, random, start, rrule);
        // The master carries only the date, as start and finish alike; the hours of the
        // occurrences are in the rule.
        auto master =
            std::make_unique<CAppointment>(PlannerDateValue(start), PlannerDateValue(start),
                                           CString::Formatted(L"Series %d", i), 0xFF000000, 0xFF000000, 0xFF000000);
        master->SetRecurrenceRule(std::move(rule));
        // Exceptions are set on dates the rule really produces, so the rule has to be in place
        // before its dates are asked for.
        const std::vector<QDate> dates = master->GetRecurrenceRule()->DatesBetween(start, start.addDays(400));
        // Needs at least four dates, since dates[1] and dates[2] are changed and the first is left
        // alone. A yearly rule has at most two dates in 400 days, so those series get no
        // exceptions.
        const std::size_t exceptions = dates.size() > 3 ? 2 : 0;
        for (std::size_t e = 0; e < exceptions; ++e) {
            PlannerException exception;
            exception.occurrenceDate = PlannerDateValue(dates[e + 1]);
            // Two hours later on the same day: an occurrence at 17:00 moves to 19:00 and ends at
            // 20:00.
            exception.start = master->GetRecurrence()->OccurrenceStart(dates[e + 1]) + COleDateTimeSpan(0, 2, 0, 0);
            exception.finish = exception.start + COleDateTimeSpan(0, 1, 0, 0);
            // The first exception is the moved occurrence, the second the deleted one; only the
            // moved one is given properties.
            exception.deleted = e == 1;
            if (!exception.deleted)
                exception.properties = master->GetProperties();
            master->GetRecurrence()->SetException(exception);
        }
        storage.Add(std::move(master));
        series.push_back({rrule, start});
    }
    return series;
}

// A date and time without a zone. is_date is 0 for range ends and series starts alike, so the
// comparisons are between values of one kind.
icaltimetype BenchIcalDate(const QDate& date, int hour)
{
    icaltimetype time = icaltime_null_time();
    time.year = date.year();
    time.month = date.month();
    time.day = date.day();
    time.hour = hour;
    time.is_date = 0;
    return time;
}

// Occurrences libical's iterator gives in [from, to) for every series.
std::size_t ExpandWithLibical(const std::vector<icalrecurrencetype>& rules, const std::vector<BenchSeries>& series,
                              const QDate& from, const QDate& to)
{
    // rules[i] and series[i] must describe the same series; the two lists are matched by index
    // alone.
    std::size_t count = 0;
    const icaltimetype end = BenchIcalDate(to, 0);
    const icaltimetype begin = BenchIcalDate(from, 0);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        icalrecur_iterator* it = icalrecur_iterator_new(rules[i], BenchIcalDate(series[i].start, 0));
        if (!it)
            continue;
        // Without a count the iterator can start at the range; with one it
        // must count from the first occurrence.
        if (rules[i].count == 0)
            icalrecur_iterator_set_start(it, begin);
        // A rule without an end never yields the null time, so for it the break at the range's end
        // is what stops the loop.
        for (icaltimetype next = icalrecur_iterator_next(it); !icaltime_is_null_time(next);
             next = icalrecur_iterator_next(it)) {
            // The end is exclusive: an occurrence on the day "to" is at midnight, equals end, and
            // is not counted.
            if (icaltime_compare(next, end) >= 0)
                break;
            // A counted series is walked from its first occurrence, so those before the range are
            // stepped over here without being counted.
            if (icaltime_compare(next, begin) >= 0)
                ++count;
        }
        icalrecur_iterator_free(it);
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks the platform when it is made. A platform already
    // chosen in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int runs = 1;
    QString dumpFolder;
    // Stops one short of the end because both options take a value; an option given last without
    // one is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dump") == 0)
            dumpFolder = QString::fromLocal8Bit(argv[i + 1]);
    }

    // Declared before the storage, whose id function holds a reference to it, so it outlives the
    // storage. Ids run B1, B2 and so on.
    int nextId = 0;
    CAppointmentStorage storage([&nextId] { return CString(QStringLiteral("B%1").arg(++nextId)); });
    const std::vector<BenchSeries> series = FillBenchStorage(storage);
    std::printf("storage: %zu appointments (%zu series)\n", storage.Count(), series.size());

    CPlannerWidget planner(storage);
    // A fixed clock keeps anything drawn from the current time the same on whatever day the
    // pictures are made.
    planner.SetClock([] { return COleDateTime(2025, 6, 15, 10, 0, 0); });
    planner.resize(1600, 1000);
    QImage image(planner.size(), QImage::Format_ARGB32_Premultiplied);
    if (!dumpFolder.isEmpty()) {
        const std::pair<int, const char*> layouts[] = {{kPlannerViewDay, "day"},
                                                       {kPlannerViewWorkWeek, "work-week"},
                                                       {kPlannerViewWeek, "week"},
                                                       {kPlannerViewMonth, "month"},
                                                       {kPlannerViewSchedule, "schedule"}};
        for (const auto& [type, name] : layouts) {
            planner.SetType(type);
            // Five layouts by four dates make 20 files. 2025-10-26 is the day summer time ends in
            // Berlin.
            for (const QDate& day : {QDate(2025, 3, 12), QDate(2025, 6, 15), QDate(2025, 10, 26), QDate(2026, 2, 1)}) {
                planner.SetDate(PlannerDateValue(day));
                // The image is reused and render paints over what is there, so it is cleared lest
                // traces of the last picture show through.
                image.fill(Qt::transparent);
                planner.render(&image);
                const QString path =
                    QStringLiteral("%1/%2-%3.png").arg(dumpFolder, QLatin1String(name), day.toString(Qt::ISODate));
                // Saving does not create the folder, so one that does not exist ends the program
                // with 1 at the first picture.
                if (!image.save(path))
                    return 1;
            }
        }
        return 0;
    }

    // Times SetDate and render together for each step, and pools the steps of all runs into one
    // list. With byMonth set, stepDays is ignored.
    const auto stepOver = [&](int type, int stepDays, bool byMonth) {
        std::vector<double> times;
        planner.SetType(type);
        for (int run = 0; run < runs; ++run) {
            QDate day(2025, 1, 1);
            while (day < QDate(2027, 1, 1)) {
                QElapsedTimer timer;
                timer.start();
                planner.SetDate(PlannerDateValue(day));
                planner.render(&image);
                times.push_back(timer.nsecsElapsed() / 1e6);
                day = byMonth ? day.addMonths(1) : day.addDays(stepDays);
            }
        }
        return BenchFiguresOf(times);
    };
    // The query alone: what the storage costs of each month step.
    std::vector<double> queries;
    for (QDate shown(2025, 1, 1); shown < QDate(2027, 1, 1); shown = shown.addMonths(1)) {
        // Goes back to the Monday on or before the 1st: 2025-01-01 is a Wednesday, so from is
        // 2024-12-30. Six weeks from there always hold the month, as at most 6 + 31 = 37 days are
        // needed.
        const QDate from = shown.addDays(-(shown.dayOfWeek() - 1));
        QElapsedTimer timer;
        timer.start();
        // The result lives until the end of the pass, after the timer has been read, so freeing it
        // is not part of the figure.
        const auto copies = storage.Query(PlannerDateValue(from), PlannerDateValue(from.addDays(42)));
        queries.push_back(timer.nsecsElapsed() / 1e6);
    }
    const BenchFigures query = BenchFiguresOf(queries);
    std::printf("query of a month's 6 weeks: median %.2f ms, p95 %.2f ms\n", query.median, query.p95);
    const BenchFigures month = stepOver(kPlannerViewMonth, 0, true);
    const BenchFigures week = stepOver(kPlannerViewWeek, 7, false);
    std::printf("month layout, 24 steps: median %.2f ms, p95 %.2f ms (budget 50 ms)\n", month.median, month.p95);
    // 105 steps per run: days 0, 7, ... 728 of the 730 lie before 2027-01-01.
    std::printf("week layout, %d steps: median %.2f ms, p95 %.2f ms (budget 16 ms)\n", 105, week.median, week.p95);

    // Expansion over each month layout's visible days.
    std::vector<icalrecurrencetype> rules;
    // Parsed once, before the timers start, and in the order of series, as ExpandWithLibical
    // relies on.
    for (const BenchSeries& s : series)
        rules.push_back(icalrecurrencetype_from_string(s.rrule.c_str()));
    std::vector<const CPlannerAppointment*> masters;
    // Single appointments are filtered out, so that only series are expanded and timed.
    for (const CPlannerAppointment* appointment : storage.Masters()) {
        if (appointment->IsRecurrenceMaster())
            masters.push_back(appointment);
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    // Both totals add up over all ranges and runs, so --runs 3 prints three times the occurrences
    // of a single run.
    std::size_t ourCount = 0;
    std::size_t theirCount = 0;
    for (int run = 0; run < runs; ++run) {
        for (QDate shown(2025, 1, 1); shown < QDate(2027, 1, 1); shown = shown.addMonths(1)) {
            const QDate from = shown.addDays(-(shown.dayOfWeek() - 1));
            const QDate to = from.addDays(42);
            // One range is given to both engines back to back, so each month adds one time to
            // either list and both run under much the same load.
            QElapsedTimer timer;
            timer.start();
            for (const CPlannerAppointment* master : masters)
                ourCount += master->GetRecurrence()->Occurrences(PlannerDateValue(from), PlannerDateValue(to)).size();
            ours.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            theirCount += ExpandWithLibical(rules, series, from, to);
            theirs.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    const BenchFigures ourFigures = BenchFiguresOf(ours);
    const BenchFigures theirFigures = BenchFiguresOf(theirs);
    std::printf("expand 500 series over 6 weeks, 24 ranges: ours median %.3f ms, p95 %.3f ms (%zu occurrences)\n",
                ourFigures.median, ourFigures.p95, ourCount);
    std::printf("                               libical median %.3f ms, p95 %.3f ms (%zu occurrences)\n",
                theirFigures.median, theirFigures.p95, theirCount);
    return 0;
}

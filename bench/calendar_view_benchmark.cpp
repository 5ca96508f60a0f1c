// Calendar view benchmark: the first load of a stored calendar into the
// calendar view up to its first painted picture, and one edit of an
// appointment up to the end of the save it causes, beside a rewrite of the
// whole table for comparison.
//
//   calendar_view_benchmark [rows, default 10000] [series, default 500] [--runs N, default 5]
//
// Each run makes a new view over the same database (filled once). Figures
// are the median of the runs; the budgets are 1 s for the first load and
// 200 ms for an edit's save.

#include "BenchProfile.h"
#include "calendar/Appointment.h"
#include "calendar/CalendarConversion.h"
#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"
#include "calendar/ui/CalendarPlannerView.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double CalendarViewBenchMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

bool FillCalendarViewBenchDatabase(int rows, int series)
{
    std::vector<CalendarEntry> entries;
    const double first = COleDateTime::GetCurrentTime().GetDatePart() - 180.0;
    for (int i = 0; i < rows; ++i) {
        const double start = first + (i % 365) + (8 + i % 10) / 24.0;
        CAppointment appointment(COleDateTime(start), COleDateTime(start + 1.0 / 24),
                                 CString::Formatted(L"Appointment %d", i), 0xFF000000, 0xFF000000, 0xFF0000);
        appointment.SetEntryId(NewCalendarEntryId());
        if (i < series) {
            auto rule = std::make_unique<CPlannerWeeklyRule>();
            rule->m_startDate = COleDateTime(first + i % 60);
            rule->m_timeStart = COleDateTimeSpan((8 + i % 10) / 24.0);
            rule->m_timeFinish = COleDateTimeSpan((9 + i % 10) / 24.0);
            rule->m_days = 1 << (i % 5);
            appointment.SetRecurrenceRule(std::move(rule));
        }
        CalendarEntry row;
        if (!BuildEntryFromAppointment(appointment, row))
            return false;
        entries.push_back(std::move(row));
    }
    CString error;
    if (!SaveCalendarEntries(entries, error)) {
        std::fprintf(stderr, "%s\n", error.ToStdString().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir temp;
    UseBenchProfile(temp);
    QApplication app(argc, argv);
    int rows = 10000;
    int series = 500;
    int runs = 5;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    if (!numbers.empty())
        rows = numbers[0];
    if (numbers.size() > 1)
        series = numbers[1];
    if (!FillCalendarViewBenchDatabase(rows, series))
        return 1;

    std::vector<double> loads;
    std::vector<double> edits;
    std::vector<double> rewrites;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        CCalendarPlannerView view(nullptr);
        view.resize(1280, 800);
        view.show();
        if (!view.EnsureCalendarLoaded())
            return 1;
        view.GetPlanner()->grab();
        loads.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        const CPlannerAppointment* one = view.GetStorage().Masters().back();
        auto changed = one->Clone();
        changed->SetDescription(CString(L"Edited"));
        timer.restart();
        view.GetStorage().Update(PlannerKey::Of(one->GetEntryId()), *changed);
        const int saves = view.GetSaveCount();
        while (view.GetSaveCount() == saves)
            QCoreApplication::sendPostedEvents(&view);
        edits.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        // What the same save cost when every save rewrote the whole table.
        timer.restart();
        CString error;
        if (!SaveCalendarEntries(view.GetStore().GetEntries(), error))
            return 1;
        rewrites.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    const double load = CalendarViewBenchMedian(loads);
    const double edit = CalendarViewBenchMedian(edits);
    std::printf("calendar view, %d rows (%d series), median of %d runs\n", rows, series, runs);
    std::printf("  first load to first paint  %8.1f ms  (budget 1000 ms) %s\n", load, load <= 1000 ? "ok" : "OVER");
    std::printf("  one edit to its save       %8.1f ms  (budget  200 ms) %s\n", edit, edit <= 200 ? "ok" : "OVER");
    std::printf("  (a rewrite of every row    %8.1f ms, what each save cost before it wrote only the changes)\n",
                CalendarViewBenchMedian(rewrites));
    return 0;
}

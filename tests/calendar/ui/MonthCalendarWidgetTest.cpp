/*
 * Drives the month calendar with mouse and drop events aimed at the rectangles it reports for its
 * days, then reads back its selection, its busy marks and the storage behind it. The calendar does
 * not hold appointments itself: it is tied to a planner, and both work on the fixture's one
 * storage, so a change made there shows in the marks and a drop on a day changes the storage. A
 * day must be within the shown months before it can be aimed at, which is why the fixture sizes
 * the widget and sets its first month.
 */
#include "PlannerTestSupport.h"

#include "platform/ui/planner/MonthCalendarWidget.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>

namespace {

class MonthCalendarWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both clocks stand at 12 March 2025, so no result depends on the day the tests run.
        planner.SetClock([] { return COleDateTime(2025, 3, 12, 11, 0, 0); });
        calendar.SetClock([] { return QDate(2025, 3, 12); });
        calendar.SetPlanner(&planner);
        // Three times the preferred height makes room for several months below each other; the
        // drags below reach into April.
        calendar.resize(calendar.sizeHint().width(), calendar.sizeHint().height() * 3);
        calendar.show();
        QApplication::processEvents();
        calendar.SetFirstShownMonth(QDate(2025, 3, 1));
    }

    // The order matters: the planner is built on the storage and the calendar points to the
    // planner, so destruction in reverse takes the calendar first and the storage after both.
    CPlannerTestZone zone;
    PlannerTestStorage data;
    CPlannerWidget planner{data.storage};
    CMonthCalendarWidget calendar;
};

TEST_F(MonthCalendarWidgetTest, ADragOverFortyDaysStopsAtThirtyFive)
{
    // The drag ends 39 days after 3 March, on 11 April, so a second month has to be visible.
    ASSERT_GE(calendar.GetShownMonthCount(), 2);
    // Counts the signal over the whole test. It is expected once per finished gesture, not once
    // per mouse move.
    int told = 0;
    QObject::connect(&calendar, &CMonthCalendarWidget::SelectionChanged, [&] { ++told; });
    const QDate first(2025, 3, 3);
    PlannerTestMouse(&calendar, QEvent::MouseButtonPress, calendar.DayRect(first).center());
    // Moves in steps of three days, as a real drag passes over days on its way, and so goes beyond
    // the limit before the button is released.
    for (int day = 1; day < 40; day += 3)
        PlannerTestMouse(&calendar, QEvent::MouseMove, calendar.DayRect(first.addDays(day)).center());
    PlannerTestMouse(&calendar, QEvent::MouseMove, calendar.DayRect(first.addDays(39)).center());
    PlannerTestMouse(&calendar, QEvent::MouseButtonRelease, calendar.DayRect(first.addDays(39)).center());
    const std::vector<QDate> days = calendar.GetSelectedDays();
    ASSERT_EQ(days.size(), 35u);
    EXPECT_EQ(days.front(), first);
    // The anchor counts as a day, so 35 days end 34 after it, on 6 April.
    EXPECT_EQ(days.back(), first.addDays(34));
    EXPECT_EQ(told, 1);

    // Backwards from the anchor the same; a click selects one day.
    PlannerTestMouse(&calendar, QEvent::MouseButtonPress, calendar.DayRect(QDate(2025, 4, 20)).center());
    // This is 50 days back from the anchor. The selection keeps the anchor and is cut at the far
    // end, to 17 March, and the days are still listed earliest first.
    PlannerTestMouse(&calendar, QEvent::MouseMove, calendar.DayRect(QDate(2025, 3, 1)).center());
    PlannerTestMouse(&calendar, QEvent::MouseButtonRelease, calendar.DayRect(QDate(2025, 3, 1)).center());
    EXPECT_EQ(calendar.GetSelectedDays().front(), QDate(2025, 4, 20).addDays(-34));
    EXPECT_EQ(calendar.GetSelectedDays().back(), QDate(2025, 4, 20));
    PlannerTestMouse(&calendar, QEvent::MouseButtonPress, calendar.DayRect(QDate(2025, 3, 12)).center());
    PlannerTestMouse(&calendar, QEvent::MouseButtonRelease, calendar.DayRect(QDate(2025, 3, 12)).center());
    EXPECT_EQ(calendar.GetSelectedDays(), std::vector<QDate>{QDate(2025, 3, 12)});
    // Two drags and one click.
    EXPECT_EQ(told, 3);

    // The limit holds for calls from code as well: these dates span 62 days, of which 35 stay
    // selected.
    calendar.SetSelection(QDate(2025, 3, 1), QDate(2025, 5, 1));
    EXPECT_EQ(calendar.GetSelectedDays().size(), 35u);
}

TEST_F(MonthCalendarWidgetTest, BusyMarksFollowTheStorage)
{
    const QDate day(2025, 3, 20);
    EXPECT_FALSE(calendar.IsDayBusy(day));
    // The calendar is not told to refresh; the next question already has to see the new
    // appointment.
    const CString single = data.Add(
        PlannerTestAppointment(COleDateTime(2025, 3, 20, 9, 0, 0), COleDateTime(2025, 3, 20, 10, 0, 0), "Dentist"));
    EXPECT_TRUE(calendar.IsDayBusy(day));
    EXPECT_FALSE(calendar.IsDayBusy(day.addDays(1)));

    // A series marks its occurrences, but not one that was deleted.
    const CString series = data.Add(PlannerTestWeeklySeries(QDate(2025, 3, 4), 2, 600, 660, "Tuesdays"));
    // The first occurrence is on Tuesday 4 March, so this is the second; 15 April, six weeks after
    // the first, shows that the marks go on into the next month.
    EXPECT_TRUE(calendar.IsDayBusy(QDate(2025, 3, 11)));
    EXPECT_TRUE(calendar.IsDayBusy(QDate(2025, 4, 15)));
    // Removes one date of the series, not the series, so the following Tuesday must stay marked.
    data.storage.Remove(PlannerKey::Occurrence(series, QDate(2025, 3, 11)), CAppointmentStorage::RemoveMode::Quiet);
    EXPECT_FALSE(calendar.IsDayBusy(QDate(2025, 3, 11)));
    EXPECT_TRUE(calendar.IsDayBusy(QDate(2025, 3, 18)));

    // An appointment ending at midnight marks its own day only.
    data.Add(PlannerTestAppointment(COleDateTime(2025, 3, 26, 22, 0, 0), COleDateTime(2025, 3, 27, 0, 0, 0), "Late"));
    // The finish is exclusive: 0:00 on the 27th closes the 26th and takes up no time on the next
    // day.
    EXPECT_TRUE(calendar.IsDayBusy(QDate(2025, 3, 26)));
    EXPECT_FALSE(calendar.IsDayBusy(QDate(2025, 3, 27)));

    // It was the only appointment on that Thursday, so the mark goes with it.
    data.storage.Remove(PlannerKey::Of(single), CAppointmentStorage::RemoveMode::Quiet);
    EXPECT_FALSE(calendar.IsDayBusy(day));
    // The series still has an occurrence on 18 March, but without a planner the calendar has no
    // storage to ask.
    calendar.SetPlanner(nullptr);
    EXPECT_FALSE(calendar.IsDayBusy(QDate(2025, 3, 18)));
}

TEST_F(MonthCalendarWidgetTest, ADropMovesTheAppointmentToThatDayAtTheSameTime)
{
    const PlannerKey key = PlannerKey::Of(data.Add(
        PlannerTestAppointment(COleDateTime(2025, 3, 12, 14, 15, 0), COleDateTime(2025, 3, 12, 15, 45, 0), "Review")));
    const CString series = data.Add(PlannerTestWeeklySeries(QDate(2025, 3, 3), 1, 600, 660, "Mondays"));
    const PlannerKey occurrence = PlannerKey::Occurrence(series, QDate(2025, 3, 10));
    // Plays one drop of the given key on the middle of a day and returns whether the calendar
    // accepted it. The event only points to the mime data, so that has to live until the event has
    // been handled. DayAt is checked on the way as the inverse of DayRect.
    const auto dropOn = [&](const PlannerKey& dragged, const QDate& day) {
        std::unique_ptr<QMimeData> mime = planner.CreateMimeData({dragged});
        const QPoint at = calendar.DayRect(day).center();
        EXPECT_EQ(calendar.DayAt(at), day);
        QDropEvent drop(QPointF(at), Qt::MoveAction | Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        // Straight to the widget: the application drops a drop that no drag
        // of its own started.
        static_cast<QObject&>(calendar).event(&drop);
        return drop.isAccepted();
    };
    ASSERT_TRUE(dropOn(key, QDate(2025, 3, 27)));
    // Only the date changes: 14:15 to 15:45 stays, and with it the length of 90 minutes.
    EXPECT_EQ(data.storage.Find(key.entryId)->GetStart(), COleDateTime(2025, 3, 27, 14, 15, 0));
    EXPECT_EQ(data.storage.Find(key.entryId)->GetFinish(), COleDateTime(2025, 3, 27, 15, 45, 0));
    // The observer is asked once per move and is told the old start.
    ASSERT_EQ(data.observer.updating.size(), 1u);
    EXPECT_EQ(data.observer.updating[0].previousStart, COleDateTime(2025, 3, 12, 14, 15, 0));

    // An occurrence becomes an exception on the other day.
    ASSERT_TRUE(dropOn(occurrence, QDate(2025, 3, 13)));
    // The key still names the occurrence by its original date, 10 March, though it now starts on
    // the 13th at the series' usual 10:00.
    EXPECT_EQ(data.storage.CloneOccurrence(occurrence)->GetStart(), COleDateTime(2025, 3, 13, 10, 0, 0));
    // The appointment and the series; the moved occurrence does not count as a third.
    EXPECT_EQ(data.storage.Count(), 2u);

    // Refused by the observer, or into a read-only planner: nothing moves.
    data.observer.allowUpdate = false;
    EXPECT_FALSE(dropOn(key, QDate(2025, 3, 5)));
    data.observer.allowUpdate = true;
    planner.SetReadOnly(true);
    EXPECT_FALSE(dropOn(key, QDate(2025, 3, 5)));
    // Still where the first, accepted drop put it.
    EXPECT_EQ(data.storage.Find(key.entryId)->GetStart(), COleDateTime(2025, 3, 27, 14, 15, 0));

    // Keys of another storage are not this planner's.
    PlannerTestStorage other;
    CPlannerWidget otherPlanner(other.storage);
    const PlannerKey foreign = PlannerKey::Of(other.Add(
        PlannerTestAppointment(COleDateTime(2025, 3, 12, 9, 0, 0), COleDateTime(2025, 3, 12, 10, 0, 0), "Elsewhere")));
    // Writable again, so that the refusal below can come only from where the key belongs and not
    // from the read-only state.
    planner.SetReadOnly(false);
    std::unique_ptr<QMimeData> mime = otherPlanner.CreateMimeData({foreign});
    std::vector<PlannerKey> keys;
    EXPECT_FALSE(planner.DecodeDraggedKeys(mime.get(), keys));
}

} // namespace

/*
 * Drives a real planner widget over a real storage and checks layout, hit testing, selection,
 * dragging, the clipboard and signals. Tests add appointments through the storage, ask the widget
 * where it placed them, send mouse or key events to those places and then check the widget, the
 * storage and the recording observer. No pixel positions are written down for appointments or
 * slots; they are taken from the widget's own rectangle functions. A time usually has to be
 * scrolled into view with EnsureVisible() before its rectangle is used for a click.
 */
#include "PlannerTestSupport.h"

#include "platform/ui/planner/PlannerWidget.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

namespace {

// The year is fixed at 2025 and the time defaults to midnight, which the planner's results also
// use for "the day as a whole".
COleDateTime PlannerWidgetTestAt(int month, int day, int hour = 0, int minute = 0)
{
    return COleDateTime(2025, month, day, hour, minute, 0);
}

class PlannerWidgetTest : public ::testing::Test
{
protected:
    // Pins all that could vary between runs: "now" is 12 March 2025, 11:00, scale code 1 gives
    // slots of 30 minutes, and the size is fixed. The widget is shown and events are processed so
    // that its layout is settled before a test asks for rectangles.
    void SetUp() override
    {
        planner = std::make_unique<CPlannerWidget>(data.storage);
        planner->SetClock([] { return PlannerWidgetTestAt(3, 12, 11); });
        planner->SetArchiveClasses(CAppointment::ArchiveClasses());
        planner->SetTimeScale(1);
        planner->resize(980, 660);
        planner->show();
        QApplication::processEvents();
    }

    // Mouse events go to the viewport, as in every Qt scroll area, and the planner's rectangles
    // and hit tests use its coordinates.
    QWidget* Viewport() const { return planner->viewport(); }

    PlannerKey Add(const COleDateTime& start, const COleDateTime& finish, const QString& subject, bool allDay = false)
    {
        auto appointment = PlannerTestAppointment(start, finish, subject);
        appointment->SetAllDay(allDay);
        // The storage takes the appointment over and returns its new entry id; the key made from
        // it is all a test keeps.
        return PlannerKey::Of(data.Add(std::move(appointment)));
    }

    // For appointments shown in one piece. The check can't be a fatal one because the function
    // returns a value, so a wrong count is reported and an empty rectangle keeps front() from
    // being called on an empty list.
    QRect OnlyRect(const PlannerKey& key) const
    {
        const std::vector<QRect> rects = planner->GetAppointmentRects(key);
        EXPECT_EQ(rects.size(), 1u);
        return rects.empty() ? QRect() : rects.front();
    }

    struct HitRow
    {
        const char* name;
        QPoint point;
        PlannerArea area;
        // An invalid date means that the hit must not carry a date either.
        COleDateTime date;
        // Compared only when the expected area is Appointment; other rows can leave it out.
        PlannerKey appointment = {};
    };
    void ExpectHits(const std::vector<HitRow>& rows) const
    {
        for (const HitRow& row : rows) {
            SCOPED_TRACE(row.name);
            // A point outside the viewport would make the row meaningless. The assertion leaves
            // this helper only, so the calling test goes on after it.
            ASSERT_TRUE(Viewport()->rect().contains(row.point)) << row.point.x() << "," << row.point.y();
            const PlannerHitInfo hit = planner->HitTest(row.point);
            // Compares names and not enum values, so a failure prints readable text.
            EXPECT_EQ(PlannerAreaName(hit.area), std::string(PlannerAreaName(row.area)));
            // Validity is compared first and the value only for valid dates, since an invalid date
            // has no meaningful value to compare.
            EXPECT_EQ(hit.date.IsValid(), row.date.IsValid());
            if (row.date.IsValid()) {
                EXPECT_EQ(hit.date, row.date);
            }
            if (row.area == PlannerArea::Appointment) {
                EXPECT_EQ(hit.appointment, row.appointment);
            }
        }
    }

    // The order matters: members are destroyed from the last to the first, so the planner goes
    // before the storage it shows, and the zone is restored at the end.
    CPlannerTestZone zone;
    PlannerTestStorage data;
    std::unique_ptr<CPlannerWidget> planner;
};

// ---- layouts, dates and hit tests ----

TEST_F(PlannerWidgetTest, AnIntervalPicksTheLayoutAndTheVisibleDays)
{
    struct Row
    {
        const char* name;
        QDate first;
        QDate last;
        int type;
        QDate firstShown;
        QDate lastShown;
    };
    // Only Monday to Friday becomes a work week; Wednesday to Sunday is also five days but stays a
    // day view. Ten days switch to the month view, which shows whole weeks: 12 to 21 March widens
    // to Monday 10 to Sunday 23. Reversed dates are swapped.
    const Row rows[] = {
        {"one day", {2025, 3, 12}, {2025, 3, 12}, kPlannerViewDay, {2025, 3, 12}, {2025, 3, 12}},
        {"three days", {2025, 3, 12}, {2025, 3, 14}, kPlannerViewDay, {2025, 3, 12}, {2025, 3, 14}},
        {"Monday to Friday", {2025, 3, 10}, {2025, 3, 14}, kPlannerViewWorkWeek, {2025, 3, 10}, {2025, 3, 14}},
        {"Wednesday to Sunday", {2025, 3, 12}, {2025, 3, 16}, kPlannerViewDay, {2025, 3, 12}, {2025, 3, 16}},
        {"seven days", {2025, 3, 12}, {2025, 3, 18}, kPlannerViewDay, {2025, 3, 12}, {2025, 3, 18}},
        {"ten days", {2025, 3, 12}, {2025, 3, 21}, kPlannerViewMonth, {2025, 3, 10}, {2025, 3, 23}},
        {"backwards", {2025, 3, 14}, {2025, 3, 12}, kPlannerViewDay, {2025, 3, 12}, {2025, 3, 14}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the week view, which none of them expects, so the type has to
        // change and the signal has to come.
        planner->SetType(kPlannerViewWeek);
        int typeSignals = 0;
        int dateSignals = 0;
        // A signal with a wrong type adds 100, so a total of exactly 1 means one signal with the
        // right type and no others.
        const auto typeConnection = QObject::connect(planner.get(), &CPlannerWidget::TypeChanged,
                                                     [&](int type) { typeSignals += type == row.type ? 1 : 100; });
        const auto dateConnection =
            QObject::connect(planner.get(), &CPlannerWidget::DateChanged, [&] { ++dateSignals; });
        planner->SetDateInterval(row.first, row.last);
        // The lambdas refer to counters that end with this pass of the loop, so they must not stay
        // connected for the next row.
        QObject::disconnect(typeConnection);
        QObject::disconnect(dateConnection);
        EXPECT_EQ(planner->GetType(), row.type);
        EXPECT_EQ(typeSignals, 1);
        EXPECT_EQ(dateSignals, 1);
        EXPECT_EQ(planner->GetFirstVisibleDay(), row.firstShown);
        EXPECT_EQ(planner->GetLastVisibleDay(), row.lastShown);
        // The selection covers the days asked for and not the wider range shown: for the ten days
        // it runs from 12 March 0:00 to 21 March 23:59:59, although the month view begins on the
        // 10th.
        EXPECT_EQ(planner->GetSelectionStart(), PlannerDateValue(std::min(row.first, row.last)));
        EXPECT_EQ(planner->GetSelectionEnd(),
                  PlannerWidgetTestAt(3, std::max(row.first, row.last).day(), 23, 59) + COleDateTimeSpan(0, 0, 0, 59));
    }
    // Types 4 and 6 are refused and leave the view alone; it is still the day view of the table's
    // last row.
    EXPECT_FALSE(planner->SetType(4));
    EXPECT_FALSE(planner->SetType(6));
    EXPECT_EQ(planner->GetType(), kPlannerViewDay);
}

TEST_F(PlannerWidgetTest, HitTestInTheDayColumns)
{
    planner->SetType(kPlannerViewWorkWeek);
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    const PlannerKey allDay = Add(PlannerWidgetTestAt(3, 12), PlannerWidgetTestAt(3, 13), "Holiday", true);
    const PlannerKey timed = Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "Review");
    const PlannerKey early = Add(PlannerWidgetTestAt(3, 11, 1), PlannerWidgetTestAt(3, 11, 2), "Night shift");
    // Scrolls to the afternoon so that the appointment at 1:00 on Tuesday is out of sight, which
    // is what makes the arrow for that day appear.
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 14));
    ASSERT_GT(planner->verticalScrollBar()->value(), 0); // the night lies above the shown hours

    const QRect slot = planner->GetSlotRect(PlannerWidgetTestAt(3, 13, 14));
    const QRect timeBar = planner->GetTimeBarRect();
    const QRect band = planner->GetAllDayBandRect(QDate(2025, 3, 14));
    const std::vector<QRect> arrows = planner->GetMoreArrowRects(QDate(2025, 3, 11));
    ASSERT_EQ(arrows.size(), 1u);
    // QRect::bottomLeft() still lies inside the rectangle, so one pixel further down is the next
    // slot. The time bar belongs to no column and reports the first shown day, Monday the 10th. A
    // timed appointment reports the slot under the point, here 10:30 although it starts at 10:00,
    // while the all-day one reports just its day.
    ExpectHits({
        {"slot", slot.center(), PlannerArea::Slot, PlannerWidgetTestAt(3, 13, 14)},
        {"slot's last pixel", slot.bottomLeft() + QPoint(2, 0), PlannerArea::Slot, PlannerWidgetTestAt(3, 13, 14)},
        {"next slot", slot.bottomLeft() + QPoint(2, 1), PlannerArea::Slot, PlannerWidgetTestAt(3, 13, 14, 30)},
        {"time bar", QPoint(timeBar.center().x(), slot.center().y()), PlannerArea::TimeBar,
         PlannerWidgetTestAt(3, 10, 14)},
        {"caption", planner->GetDayCaptionRect(QDate(2025, 3, 14)).center(), PlannerArea::DayCaption,
         PlannerWidgetTestAt(3, 14)},
        {"all-day band", band.center(), PlannerArea::AllDayBand, PlannerWidgetTestAt(3, 14)},
        {"all-day appointment", OnlyRect(allDay).center(), PlannerArea::Appointment, PlannerWidgetTestAt(3, 12),
         allDay},
        {"appointment", OnlyRect(timed).center(), PlannerArea::Appointment, PlannerWidgetTestAt(3, 12, 10, 30), timed},
        {"more arrow", arrows.front().center(), PlannerArea::MoreArrow, PlannerWidgetTestAt(3, 11)},
        {"corner", QPoint(2, 2), PlannerArea::Nowhere, PlannerHitInfo::InvalidDate()},
    });
    // An appointment scrolled out of sight still has an entry in the list, but an empty rectangle,
    // so front() is valid here.
    ASSERT_TRUE(planner->GetAppointmentRects(early).front().isEmpty());
    // One pixel inside the top border counts as the start edge and near the bottom as the finish
    // edge. Dragging there changes the length instead of moving the appointment.
    const PlannerHitInfo edge = planner->HitTest(OnlyRect(timed).topLeft() + QPoint(5, 1));
    EXPECT_EQ(edge.part, PlannerAppointmentPart::StartEdge);
    EXPECT_EQ(planner->HitTest(OnlyRect(timed).bottomLeft() + QPoint(5, -1)).part, PlannerAppointmentPart::FinishEdge);

    // The arrow scrolls to what it points at.
    PlannerTestMouse(Viewport(), QEvent::MouseButtonPress, arrows.front().center());
    PlannerTestMouse(Viewport(), QEvent::MouseButtonRelease, arrows.front().center());
    // After the click the rectangle that was empty above has a place fully inside the viewport.
    EXPECT_TRUE(Viewport()->rect().contains(OnlyRect(early)));
}

TEST_F(PlannerWidgetTest, HitTestInTheWeekMonthAndSchedule)
{
    const PlannerKey timed = Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "Review");
    // Puts far more on 20 March than a cell of the week or month view can list, so that day gets
    // an arrow in both.
    for (int i = 0; i < 20; ++i)
        Add(PlannerWidgetTestAt(3, 20, 8 + i / 4, i % 4 * 15), PlannerWidgetTestAt(3, 20, 9), "Crowded");

    planner->SetType(kPlannerViewWeek);
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    std::vector<QRect> crowded = planner->GetMoreArrowRects(QDate(2025, 3, 20));
    EXPECT_TRUE(crowded.empty()); // another week
    planner->SetDate(PlannerWidgetTestAt(3, 20));
    crowded = planner->GetMoreArrowRects(QDate(2025, 3, 20));
    ASSERT_EQ(crowded.size(), 1u);
    // The 21st has no appointments, so the middle of its cell is sure to be empty ground.
    const QRect quiet = planner->GetDayCellRect(QDate(2025, 3, 21));
    ExpectHits({
        {"caption", planner->GetDayCaptionRect(QDate(2025, 3, 21)).center(), PlannerArea::DayCaption,
         PlannerWidgetTestAt(3, 21)},
        {"cell", quiet.center(), PlannerArea::DayCell, PlannerWidgetTestAt(3, 21)},
        {"more arrow", crowded.front().center(), PlannerArea::MoreArrow, PlannerWidgetTestAt(3, 20)},
    });

    planner->SetType(kPlannerViewMonth);
    planner->SetShowWeekNumbers(true);
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    crowded = planner->GetMoreArrowRects(QDate(2025, 3, 20));
    ASSERT_EQ(crowded.size(), 1u);
    const QRect cell = planner->GetDayCellRect(QDate(2025, 3, 13));
    // 1 March 2025 is a Saturday, so the grid begins on Monday 24 February. This first cell also
    // serves to find the weekday names just above it and the week numbers just to its left.
    const QRect firstCell = planner->GetDayCellRect(QDate(2025, 2, 24));
    ASSERT_FALSE(firstCell.isEmpty()); // the month starts on a Saturday
    // Cells have no time axis, so a hit on the 10:00 appointment reports plain 12 March, unlike in
    // the day columns. A week number reports the Monday of its week, and the weekday names carry
    // no date.
    ExpectHits({
        {"caption", planner->GetDayCaptionRect(QDate(2025, 3, 13)).center(), PlannerArea::DayCaption,
         PlannerWidgetTestAt(3, 13)},
        {"cell", cell.center(), PlannerArea::DayCell, PlannerWidgetTestAt(3, 13)},
        {"weekday names", QPoint(cell.center().x(), firstCell.top() - 3), PlannerArea::WeekdayCaption,
         PlannerHitInfo::InvalidDate()},
        {"week number", QPoint(firstCell.left() - 3, firstCell.center().y()), PlannerArea::WeekNumber,
         PlannerWidgetTestAt(2, 24)},
        {"appointment", OnlyRect(timed).center(), PlannerArea::Appointment, PlannerWidgetTestAt(3, 12), timed},
        {"more arrow", crowded.front().center(), PlannerArea::MoreArrow, PlannerWidgetTestAt(3, 20)},
    });
    // The arrow opens the day.
    PlannerTestMouse(Viewport(), QEvent::MouseButtonPress, crowded.front().center());
    // Checked after the press alone: in the month view the arrow acts without waiting for the
    // release.
    EXPECT_EQ(planner->GetType(), kPlannerViewDay);
    EXPECT_EQ(planner->GetFirstVisibleDay(), QDate(2025, 3, 20));

    planner->SetType(kPlannerViewSchedule);
    // In the schedule view an interval keeps the type. From another view these two days would have
    // picked the day view, which is why the type is asserted next.
    planner->SetDateInterval(QDate(2025, 3, 12), QDate(2025, 3, 13));
    ASSERT_EQ(planner->GetType(), kPlannerViewSchedule);
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
    // Time runs from left to right here, so the middle of the 10:30 slot gives the x for all rows
    // below and only y changes between caption, hours, appointment and free ground.
    const QRect scheduleSlot = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 10, 30));
    const QRect appointment = OnlyRect(timed);
    const QRect hours = planner->GetTimeBarRect();
    ExpectHits({
        {"caption", QPoint(scheduleSlot.center().x(), planner->GetDayCaptionRect(QDate(2025, 3, 12)).center().y()),
         PlannerArea::DayCaption, PlannerWidgetTestAt(3, 12)},
        {"hours", QPoint(scheduleSlot.center().x(), hours.center().y()), PlannerArea::TimeBar,
         PlannerWidgetTestAt(3, 12, 10, 30)},
        {"slot", QPoint(scheduleSlot.center().x(), appointment.bottom() + 20), PlannerArea::Slot,
         PlannerWidgetTestAt(3, 12, 10, 30)},
        {"appointment", QPoint(scheduleSlot.center().x(), appointment.center().y()), PlannerArea::Appointment,
         PlannerWidgetTestAt(3, 12, 10, 30), timed},
    });
}

TEST_F(PlannerWidgetTest, ASlotSelectionEndsASecondBeforeTheNextSlotForEveryScale)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    // Indexed by scale code, so code 0 means 60 minutes a slot and code 6 means 5.
    const int minutes[] = {60, 30, 20, 15, 10, 6, 5};
    for (int code = 0; code < kPlannerTimeScaleCount; ++code) {
        SCOPED_TRACE(code);
        planner->SetTimeScale(code);
        EXPECT_EQ(PlannerTimeScaleMinutes(code), minutes[code]);
        planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
        const QRect slot = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 10));
        ASSERT_FALSE(slot.isEmpty());
        PlannerTestMouse(Viewport(), QEvent::MouseButtonPress, slot.center());
        PlannerTestMouse(Viewport(), QEvent::MouseButtonRelease, slot.center());
        EXPECT_EQ(planner->GetSelectionStart(), PlannerWidgetTestAt(3, 12, 10));
        // One second before the next slot: at 60 minutes the selection from 10:00 ends at
        // 10:59:59, at 5 minutes it ends at 10:04:59.
        EXPECT_EQ(planner->GetSelectionEnd(),
                  PlannerWidgetTestAt(3, 12, 10, minutes[code] - 1) + COleDateTimeSpan(0, 0, 0, 59));
    }
    // A code past the last scale gives 60 minutes.
    EXPECT_EQ(PlannerTimeScaleMinutes(7), 60);

    // Dragging over three slots selects them; Shift+Down adds one more.
    planner->SetTimeScale(1);
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
    const QRect first = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 10));
    // Slots are 30 minutes again, so 10:00, 10:30 and 11:00 are covered and the selection ends at
    // 11:29:59.
    const QRect third = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 11));
    PlannerTestDrag(Viewport(), first.center(), third.center());
    EXPECT_EQ(planner->GetSelectionStart(), PlannerWidgetTestAt(3, 12, 10));
    EXPECT_EQ(planner->GetSelectionEnd(), PlannerWidgetTestAt(3, 12, 11, 29) + COleDateTimeSpan(0, 0, 0, 59));
    std::vector<int> keys;
    QObject::connect(planner.get(), &CPlannerWidget::KeyPressed,
                     [&](int key, Qt::KeyboardModifiers) { keys.push_back(key); });
    // Sent to the planner itself and not to its viewport. The key is both reported through
    // KeyPressed and acted on, moving the end of the selection from 11:29:59 to 11:59:59.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
    QCoreApplication::sendEvent(planner.get(), &down);
    EXPECT_EQ(keys, std::vector<int>{Qt::Key_Down});
    EXPECT_EQ(planner->GetSelectionEnd(), PlannerWidgetTestAt(3, 12, 11, 59) + COleDateTimeSpan(0, 0, 0, 59));
}

TEST_F(PlannerWidgetTest, OverlappingAppointmentsShareTheColumn)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    // At 10:30 to 11:00 all three run at once, so the column has to be split in three.
    const PlannerKey keys[] = {
        Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "A"),
        Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 12), "B"),
        Add(PlannerWidgetTestAt(3, 12, 10, 30), PlannerWidgetTestAt(3, 12, 11, 30), "C"),
    };
    // Overlaps none of the others, so it keeps the full column width although the same day has a
    // split group.
    const PlannerKey alone = Add(PlannerWidgetTestAt(3, 12, 14), PlannerWidgetTestAt(3, 12, 15), "D");
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
    const QRect column = planner->GetDayCaptionRect(QDate(2025, 3, 12));
    std::vector<QRect> rects;
    for (const PlannerKey& key : keys)
        rects.push_back(OnlyRect(key));
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // The tolerances here leave room for margins and rounding. That the rectangles don't
        // intersect is checked exactly.
        EXPECT_NEAR(rects[i].width(), column.width() / 3, 6) << i;
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " " << j;
    }
    const int slot = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 10)).height();
    // B lasts two hours, which is four slots of 30 minutes. C begins half an hour after A and so
    // sits one slot lower.
    EXPECT_NEAR(rects[1].height(), 4 * slot, 2);
    EXPECT_NEAR(rects[2].top() - rects[0].top(), slot, 1);
    EXPECT_NEAR(OnlyRect(alone).width(), column.width(), 12);
}

TEST_F(PlannerWidgetTest, SummerTimeDaysHaveTwentyFourHoursOfSlots)
{
    // In Berlin the clock skips from 2:00 to 3:00 on the first day and repeats the hour from 2:00
    // on the second. The planner lays out wall clock time, so both days have the usual 48 slots.
    for (const QDate& day : {QDate(2025, 3, 30), QDate(2025, 10, 26)}) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        planner->SetDateInterval(day, day);
        const PlannerKey night = Add(PlannerDateValue(day) + COleDateTimeSpan(0, 1, 30, 0),
                                     PlannerDateValue(day) + COleDateTimeSpan(0, 3, 30, 0), "Night");
        const QRect first = planner->GetSlotRect(PlannerDateValue(day));
        ASSERT_FALSE(first.isEmpty());
        for (int slot = 0; slot < 48; ++slot) {
            // The minutes may exceed 59: slot 47 asks for 1410 minutes, which is 23:30.
            const QRect rect = planner->GetSlotRect(PlannerDateValue(day) + COleDateTimeSpan(0, 0, slot * 30, 0));
            EXPECT_EQ(rect.top(), first.top() + slot * first.height()) << slot;
        }
        // A day that is not shown has an empty slot rectangle, here the one after the single
        // visible day.
        EXPECT_TRUE(planner->GetSlotRect(PlannerDateValue(day.addDays(1))).isEmpty());
        planner->EnsureVisible(PlannerDateValue(day) + COleDateTimeSpan(0, 1, 30, 0));
        const QRect rect = OnlyRect(night);
        // From 1:30 to 3:30 by the clock is four slots on both days. Measured in elapsed time it
        // would be one hour in March and three in October.
        EXPECT_NEAR(rect.height(), 4 * first.height(), 1);
        // The points lie a few pixels inside, so the upper one falls in the first slot, 1:30, and
        // the lower one in the last, 3:00.
        EXPECT_EQ(planner->HitTest(rect.topLeft() + QPoint(4, 6)).date,
                  PlannerDateValue(day) + COleDateTimeSpan(0, 1, 30, 0));
        EXPECT_EQ(planner->HitTest(rect.bottomLeft() + QPoint(4, -6)).date,
                  PlannerDateValue(day) + COleDateTimeSpan(0, 3, 0, 0));
    }
}

TEST_F(PlannerWidgetTest, AnAutomaticBackgroundTakesTheOwnersColour)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    planner->SetDrawFlags(0);
    const PlannerKey automatic = Add(PlannerWidgetTestAt(3, 12, 9), PlannerWidgetTestAt(3, 12, 11), "Automatic");
    auto own = PlannerTestAppointment(PlannerWidgetTestAt(3, 12, 13), PlannerWidgetTestAt(3, 12, 15), "Own");
    own->SetBackgroundColor(0x00FF0000); // blue, as 0x00BBGGRR
    const PlannerKey coloured = PlannerKey::Of(data.Add(std::move(own)));
    // The low byte is red in this colour layout. The provider answers for every appointment, but
    // an own background colour must win over it.
    planner->SetAppointmentColorProvider([](const CPlannerAppointment&) { return 0x000000FFu; }); // red
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 15));
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 9));
    // Draws the viewport afresh for each call, so a changed provider is seen at once. The pixel is
    // taken near the lower right corner, away from the subject's text.
    const auto fillOf = [&](const PlannerKey& key) {
        const QImage shot = Viewport()->grab().toImage();
        const QRect rect = OnlyRect(key);
        return shot.pixelColor(rect.right() - 6, rect.bottom() - 4);
    };
    const QColor automaticFill = fillOf(automatic);
    // Compares channels with a margin of 40 instead of an exact colour, since shading may alter
    // the plain red or blue.
    EXPECT_GT(automaticFill.red(), automaticFill.blue() + 40) << automaticFill.name().toStdString();
    const QColor ownFill = fillOf(coloured);
    EXPECT_GT(ownFill.blue(), ownFill.red() + 40) << ownFill.name().toStdString();
    // An empty function removes the provider, and the automatic background goes back to the
    // planner's own colour, which must not be clearly red.
    planner->SetAppointmentColorProvider({});
    const QColor lookFill = fillOf(automatic);
    EXPECT_LT(lookFill.red(), lookFill.blue() + 40) << lookFill.name().toStdString();
}

// ---- series ----

TEST_F(PlannerWidgetTest, ASeriesWithADeletedAndAMovedOccurrenceShowsRightInWeekAndMonth)
{
    // Mondays 10:00 to 11:00 from 3 March; the 10th is deleted, the 17th moved to Tuesday 14:00.
    const CString series = data.Add(PlannerTestWeeklySeries(QDate(2025, 3, 3), 1, 600, 660, "Standup"));
    // An occurrence is named by the series id and its original date. The key of the 17th therefore
    // stays valid after the move to the 18th and is used for it to the end of the test.
    const PlannerKey deleted = PlannerKey::Occurrence(series, QDate(2025, 3, 10));
    const PlannerKey moved = PlannerKey::Occurrence(series, QDate(2025, 3, 17));
    ASSERT_TRUE(data.storage.Remove(deleted, CAppointmentStorage::RemoveMode::Quiet));
    auto change = data.storage.CloneOccurrence(moved);
    // The changed occurrence is built as a new object: the properties are copied from the clone,
    // the interval is set, and Update() with the occurrence's key stores it for that date alone.
    auto changed = change->CreateEmpty();
    changed->SetProperties(change->GetProperties());
    changed->SetInterval(PlannerWidgetTestAt(3, 18, 14), PlannerWidgetTestAt(3, 18, 15));
    ASSERT_TRUE(data.storage.Update(moved, *changed));

    // Expects one rectangle inside the given day's cell, and a hit at its middle that leads back
    // to the same key.
    const auto expectShown = [&](const PlannerKey& key, const QDate& cell) {
        SCOPED_TRACE(PlannerDateOf(key.occurrenceDate).toString(Qt::ISODate).toStdString());
        const std::vector<QRect> rects = planner->GetAppointmentRects(key);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_TRUE(planner->GetDayCellRect(cell).contains(rects.front()));
        EXPECT_EQ(planner->HitTest(rects.front().center()).appointment, key);
    };
    planner->SetType(kPlannerViewWeek);
    planner->SetDate(PlannerWidgetTestAt(3, 10));
    // A deleted occurrence has no rectangle at all, which differs from one that is merely scrolled
    // away and has an empty one.
    EXPECT_TRUE(planner->GetAppointmentRects(deleted).empty());
    planner->SetDate(PlannerWidgetTestAt(3, 17));
    expectShown(moved, QDate(2025, 3, 18));
    EXPECT_EQ(planner->GetDayCellRect(QDate(2025, 3, 17)).contains(OnlyRect(moved)), false);

    planner->SetType(kPlannerViewMonth);
    planner->SetDate(PlannerWidgetTestAt(3, 1));
    // The Mondays in March that follow the rule untouched; the 10th is deleted and the 17th is
    // checked below on its new day.
    for (const int day : {3, 24, 31})
        expectShown(PlannerKey::Occurrence(series, QDate(2025, 3, day)), QDate(2025, 3, day));
    EXPECT_TRUE(planner->GetAppointmentRects(deleted).empty());
    expectShown(moved, QDate(2025, 3, 18));
}

// ---- dragging ----

TEST_F(PlannerWidgetTest, DraggingByOneSlotMakesOneUpdateWithThePreviousStart)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    const PlannerKey key = Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "Review");
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
    const QRect rect = OnlyRect(key);
    const int slot = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 10)).height();
    // One slot height is half an hour. The drag sends four moves, but the storage is asked once,
    // so the widget saves up the change until the button is let go.
    PlannerTestDrag(Viewport(), rect.center(), rect.center() + QPoint(0, slot));
    ASSERT_EQ(data.observer.updating.size(), 1u);
    EXPECT_EQ(data.observer.updating[0].key, key);
    EXPECT_EQ(data.observer.updating[0].previousStart, PlannerWidgetTestAt(3, 12, 10));
    EXPECT_EQ(data.observer.updating[0].newStart, PlannerWidgetTestAt(3, 12, 10, 30));
    EXPECT_EQ(data.storage.Find(key.entryId)->GetFinish(), PlannerWidgetTestAt(3, 12, 11, 30));

    // The finish edge stretches it by a slot; the start stays.
    const QRect moved = OnlyRect(key);
    // Grabs the last pixel row, which counts as the finish edge, and lets go exactly one slot
    // lower: 11:30 becomes 12:00.
    PlannerTestDrag(Viewport(), moved.bottomLeft() + QPoint(6, -1), moved.bottomLeft() + QPoint(6, slot - 1));
    ASSERT_EQ(data.observer.updating.size(), 2u);
    EXPECT_EQ(data.storage.Find(key.entryId)->GetStart(), PlannerWidgetTestAt(3, 12, 10, 30));
    EXPECT_EQ(data.storage.Find(key.entryId)->GetFinish(), PlannerWidgetTestAt(3, 12, 12));

    // A read-only planner moves nothing.
    planner->SetReadOnly(true);
    // The count staying at 2 shows that the storage was not even asked, so the drag is stopped in
    // the widget.
    PlannerTestDrag(Viewport(), OnlyRect(key).center(), OnlyRect(key).center() + QPoint(0, slot));
    EXPECT_EQ(data.observer.updating.size(), 2u);
}

TEST_F(PlannerWidgetTest, DraggingAnOccurrenceMakesOneExceptionAndKeepsTheSeries)
{
    // Day bits 1 and 4 are Monday and Wednesday, so the same week has a second occurrence that
    // must stay where it is.
    const CString series = data.Add(PlannerTestWeeklySeries(QDate(2025, 3, 3), 1 | 4, 600, 660, "Standup"));
    planner->SetType(kPlannerViewWorkWeek);
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
    const PlannerKey wednesday = PlannerKey::Occurrence(series, QDate(2025, 3, 12));
    const QRect rect = OnlyRect(wednesday);
    const int slot = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 10)).height();
    PlannerTestDrag(Viewport(), rect.center(), rect.center() + QPoint(0, 2 * slot));

    ASSERT_EQ(data.observer.updating.size(), 1u);
    EXPECT_EQ(data.observer.updating[0].previousStart, PlannerWidgetTestAt(3, 12, 10));
    const CPlannerAppointment* master = data.storage.Find(series);
    ASSERT_TRUE(master && master->IsRecurrenceMaster());
    // The moved occurrence is kept as an exception inside the master, and the storage still counts
    // a single entry.
    ASSERT_EQ(master->GetRecurrence()->GetExceptions().size(), 1u);
    EXPECT_EQ(data.storage.Count(), 1u);
    const auto occurrence = data.storage.CloneOccurrence(wednesday);
    EXPECT_TRUE(occurrence->IsException());
    EXPECT_EQ(occurrence->GetStart(), PlannerWidgetTestAt(3, 12, 11));
    // Monday of the same week and Wednesday of the next still start at 10:00, so the drag changed
    // neither the rule nor its neighbours.
    EXPECT_EQ(data.storage.CloneOccurrence(PlannerKey::Occurrence(series, QDate(2025, 3, 10)))->GetStart(),
              PlannerWidgetTestAt(3, 10, 10));
    EXPECT_EQ(data.storage.CloneOccurrence(PlannerKey::Occurrence(series, QDate(2025, 3, 19)))->GetStart(),
              PlannerWidgetTestAt(3, 19, 10));
}

TEST_F(PlannerWidgetTest, ARefusedDragSnapsBack)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    const PlannerKey key = Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "Review");
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
    // The observer now answers no, which the storage has to respect when the drag ends.
    data.observer.allowUpdate = false;
    const QRect before = OnlyRect(key);
    const int slot = planner->GetSlotRect(PlannerWidgetTestAt(3, 12, 10)).height();
    // Press, moves and release are sent one by one, not with PlannerTestDrag(), so that the
    // position can be checked while the button is still down.
    PlannerTestMouse(Viewport(), QEvent::MouseButtonPress, before.center());
    for (int step = 1; step <= 3; ++step)
        PlannerTestMouse(Viewport(), QEvent::MouseMove, before.center() + QPoint(0, step * slot));
    EXPECT_NE(OnlyRect(key).top(), before.top()); // the drag shows where it goes
    PlannerTestMouse(Viewport(), QEvent::MouseButtonRelease, before.center() + QPoint(0, 3 * slot));
    EXPECT_EQ(data.observer.updating.size(), 1u);
    // The storage asked once and was refused, so no "updated" call follows, and both the rectangle
    // and the stored start are as before.
    EXPECT_EQ(data.observer.updated, 0);
    EXPECT_EQ(OnlyRect(key), before);
    EXPECT_EQ(data.storage.Find(key.entryId)->GetStart(), PlannerWidgetTestAt(3, 12, 10));
}

// ---- clipboard ----

TEST_F(PlannerWidgetTest, CopyThenPasteAddsACopyWithoutKeyOrLink)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    auto linked = PlannerTestAppointment(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "Review");
    // Ties the original to an outside event. A copy must not carry this id, or two appointments
    // would claim the same event.
    linked->SetExternalEventId(CString(L"google-event-1"));
    linked->SetMemo(CString(L"Agenda"));
    const PlannerKey key = PlannerKey::Of(data.Add(std::move(linked)));
    // Nothing is selected yet, so there is nothing to copy.
    EXPECT_FALSE(planner->CanCopy());
    planner->SelectAppointment(key, false);
    ASSERT_TRUE(planner->Copy());
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip && clip->hasFormat(QString::fromLatin1(kPlannerAppointmentsMimeType)));
    // A plain copy offers the appointments themselves but not the format that carries their keys.
    EXPECT_FALSE(clip->hasFormat(QString::fromLatin1(kPlannerAppointmentKeysMimeType)));
    ASSERT_TRUE(planner->CanPaste());

    // The target gives the new start and the length is kept: one hour pasted at 15:00 ends at
    // 16:00.
    ASSERT_TRUE(planner->Paste(PlannerWidgetTestAt(3, 13, 15)));
    ASSERT_EQ(data.storage.Count(), 2u);
    ASSERT_EQ(planner->GetSelectedAppointments().size(), 1u);
    // Pasting selects the new appointment, which is how the test learns the id the storage gave
    // it.
    const PlannerKey pasted = planner->GetSelectedAppointments().front();
    EXPECT_NE(pasted.entryId, key.entryId);
    // Checks that the pasted object is still a CAppointment, as the memo and the outside id are
    // read through that class.
    const auto* copy = dynamic_cast<const CAppointment*>(data.storage.Find(pasted.entryId));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetStart(), PlannerWidgetTestAt(3, 13, 15));
    EXPECT_EQ(copy->GetFinish(), PlannerWidgetTestAt(3, 13, 16));
    EXPECT_EQ(copy->GetDescription(), CString(L"Review"));
    EXPECT_EQ(copy->GetMemo(), CString(L"Agenda"));
    EXPECT_TRUE(copy->GetExternalEventId().IsEmpty());
    EXPECT_EQ(static_cast<const CAppointment*>(data.storage.Find(key.entryId))->GetExternalEventId(),
              CString(L"google-event-1"));

    // Pasted on a day (midnight) it keeps its time of day; a read-only planner pastes nothing.
    ASSERT_TRUE(planner->Paste(PlannerWidgetTestAt(3, 20)));
    // A target without a time of day names just the day, so the 10:00 of the original is kept
    // instead of moving to midnight.
    EXPECT_EQ(data.storage.Find(planner->GetSelectedAppointments().front().entryId)->GetStart(),
              PlannerWidgetTestAt(3, 20, 10));
    planner->SetReadOnly(true);
    EXPECT_FALSE(planner->CanPaste());
    EXPECT_FALSE(planner->Paste(PlannerWidgetTestAt(3, 21, 9)));
    // The original and two pastes; the refused one added nothing.
    EXPECT_EQ(data.storage.Count(), 3u);
}

TEST_F(PlannerWidgetTest, CutAsksTheDeleteQuestionAndPasteRefusesForeignBytes)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    const PlannerKey key = Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "Review");
    planner->SelectAppointment(key, false);
    // The answer -1 calls the deletion off, so Cut() returns false and the appointment stays.
    data.observer.deleteAnswer = -1;
    EXPECT_FALSE(planner->Cut());
    EXPECT_EQ(data.storage.Count(), 1u);
    data.observer.deleteAnswer = 0;
    EXPECT_TRUE(planner->Cut());
    EXPECT_EQ(data.storage.Count(), 0u);
    EXPECT_TRUE(planner->GetSelectedAppointments().empty());

    // Data under the right format name but with contents the planner can't read must be turned
    // down. The length 9 is given because the second byte is zero and would otherwise end the
    // text.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\x05\x00garbage", 9), QByteArray(64, '\xff')}) {
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(kPlannerAppointmentsMimeType), bytes);
        // The clipboard takes ownership of the object, so the test does not delete it.
        QGuiApplication::clipboard()->setMimeData(mime);
        EXPECT_FALSE(planner->Paste(PlannerWidgetTestAt(3, 12, 9)));
    }
    EXPECT_EQ(data.storage.Count(), 0u);
}

// ---- signals ----

TEST_F(PlannerWidgetTest, TellsTheOwnerOfClicksAndDoubleClicks)
{
    planner->SetDate(PlannerWidgetTestAt(3, 12));
    const PlannerKey key = Add(PlannerWidgetTestAt(3, 12, 10), PlannerWidgetTestAt(3, 12, 11), "Review");
    planner->EnsureVisible(PlannerWidgetTestAt(3, 12, 10));
    std::vector<PlannerHitInfo> doubleClicks;
    int appointmentSignals = 0;
    QObject::connect(planner.get(), &CPlannerWidget::DoubleClicked,
                     [&](const PlannerHitInfo& hit) { doubleClicks.push_back(hit); });
    QObject::connect(planner.get(), &CPlannerWidget::AppointmentSelectionChanged, [&] { ++appointmentSignals; });
    const QPoint on = OnlyRect(key).center();
    // The events come in the order Qt sends them: a full click first, then the double click in
    // place of a second press.
    PlannerTestMouse(Viewport(), QEvent::MouseButtonPress, on);
    PlannerTestMouse(Viewport(), QEvent::MouseButtonRelease, on);
    PlannerTestMouse(Viewport(), QEvent::MouseButtonDblClick, on);
    EXPECT_EQ(planner->GetSelectedAppointments(), std::vector<PlannerKey>{key});
    // At least one signal is required, not an exact number, since a click and a double click may
    // each report the selection.
    EXPECT_GE(appointmentSignals, 1);
    ASSERT_EQ(doubleClicks.size(), 1u);
    EXPECT_EQ(doubleClicks[0].appointment, key);

    // The selection drops an appointment that goes away.
    ASSERT_TRUE(data.storage.Remove(key, CAppointmentStorage::RemoveMode::Quiet));
    // The appointment is removed through the storage and not the widget, so the widget must follow
    // the storage's changes to keep its selection valid.
    EXPECT_TRUE(planner->GetSelectedAppointments().empty());
}

} // namespace

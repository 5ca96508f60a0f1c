/*
 * Checks the small helper parts around the planner: clock glyphs, the appointment tip, the Go To
 * Date dialog and the print type dialog. Most tests run a table of inputs and expected results,
 * with SCOPED_TRACE naming the row that failed. The dialogs are driven without an event loop: a
 * test sets the child widgets, calls accept() and then reads the getters. Pictures are compared
 * pixel by pixel or by size, so no reference images are needed.
 */
#include "calendar/Appointment.h"
#include "calendar/ui/GotoDayDialog.h"
#include "calendar/ui/PlannerClockIcons.h"
#include "calendar/ui/PlannerTooltipCtrl.h"
#include "calendar/ui/PrintTypeDlg.h"

#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QRadioButton>

namespace {

// ---- clock glyphs ----

struct ClockGlyphRow
{
    // Becomes the suffix of the test's name, so it has to be unique and made of letters and digits
    // only; GoogleTest rejects spaces there.
    const char* name;
    int hour;
    int minute;
    // Twelve glyphs an hour, one for each five minutes: 11:20 gives 11 * 12 + 4 = 136 and 23:55
    // gives 23 * 12 + 11 = 287.
    int glyph;
    // 0 before noon and 1 from noon on. Noon is glyph 144, so 136 still has face 0 and 149 has
    // face 1.
    int face;
    // Counts half hours on a twelve-hour dial: 11:20 gives 2 * 11 = 22, 11:25 gives 23, and 12:25
    // starts over at 1.
    int hourHand;
    // Counts whole five-minute steps within the hour, so 20 minutes give 4 and 59 minutes give 11.
    int minuteHand;
};

class PlannerClockGlyphTest : public ::testing::TestWithParam<ClockGlyphRow>
{
};

TEST_P(PlannerClockGlyphTest, PicksTheGlyphAndItsParts)
{
    const ClockGlyphRow& row = GetParam();
    // The parts below are derived from this computed glyph and not from row.glyph, so the test
    // follows the same chain from time to glyph to hands.
    const int glyph = CPlannerClockIcons::GlyphIndex(row.hour, row.minute);
    EXPECT_EQ(glyph, row.glyph);
    EXPECT_EQ(CPlannerClockIcons::FaceIndex(glyph), row.face);
    EXPECT_EQ(CPlannerClockIcons::HourHandIndex(glyph), row.hourHand);
    EXPECT_EQ(CPlannerClockIcons::MinuteHandIndex(glyph), row.minuteHand);
}

INSTANTIATE_TEST_SUITE_P(Times, PlannerClockGlyphTest,
                         ::testing::Values(ClockGlyphRow{"Midnight", 0, 0, 0, 0, 0, 0},
                                           ClockGlyphRow{"TwentyPastEleven", 11, 20, 136, 0, 22, 4},
                                           // From 25 minutes on the hour hand stands half-way.
                                           ClockGlyphRow{"TwentyFivePastEleven", 11, 25, 137, 0, 23, 5},
                                           ClockGlyphRow{"Noon", 12, 0, 144, 1, 0, 0},
                                           ClockGlyphRow{"TwentyFivePastTwelve", 12, 25, 149, 1, 1, 5},
                                           // Between two steps the earlier one shows.
                                           ClockGlyphRow{"TwentyNinePastTwelve", 12, 29, 149, 1, 1, 5},
                                           ClockGlyphRow{"FiveToMidnight", 23, 55, 287, 1, 23, 11},
                                           ClockGlyphRow{"LastMinute", 23, 59, 287, 1, 23, 11}),
                         [](const ::testing::TestParamInfo<ClockGlyphRow>& glyphRow) {
                             return std::string(glyphRow.param.name);
                         });

TEST(PlannerClockIconsTest, DrawsAllGlyphsOnceForTheRatioAndTellsTheTimesApart)
{
    // GlyphSize() stays in logical pixels while the strip is in device pixels: at ratio 2.0 it is
    // 30 pixels high and each glyph takes 30 pixels of its width.
    for (const qreal ratio : {1.0, 2.0}) {
        CPlannerClockIcons clocks;
        ASSERT_TRUE(clocks.Initialize(ratio));
        EXPECT_TRUE(clocks.IsInitialized());
        EXPECT_EQ(clocks.GlyphSize(), QSize(15, 15));
        EXPECT_EQ(clocks.Strip().width(), qRound(15 * ratio) * CPlannerClockIcons::kGlyphCount);
        EXPECT_EQ(clocks.Strip().height(), qRound(15 * ratio));
        // A QPixmap gets another cache key when its contents change, so an equal key after the
        // second Initialize() shows that the strip was not drawn again for the same ratio.
        const qint64 before = clocks.Strip().cacheKey();
        EXPECT_TRUE(clocks.Initialize(ratio));
        EXPECT_EQ(clocks.Strip().cacheKey(), before);
    }

    // What the planner draws: 12:25 and 12:29 alike, 00:25 on the other face.
    CPlannerClockIcons clocks;
    ASSERT_TRUE(clocks.Initialize(1.0));
    // Paints one glyph on a fresh transparent image, so two results can be compared whole. The
    // painter is ended by hand because the return value is made before the locals are destroyed.
    const auto drawn = [&](int minuteOfDay) {
        QImage image(15, 15, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        clocks.Draw(painter, QPoint(0, 0), minuteOfDay);
        painter.end();
        return image;
    };
    EXPECT_EQ(drawn(12 * 60 + 25), drawn(12 * 60 + 29));
    // Both times have the hour hand at 1 and the minute hand at 5, so only the face can make these
    // two images differ.
    EXPECT_NE(drawn(12 * 60 + 25), drawn(25));
    EXPECT_NE(drawn(12 * 60 + 25), drawn(12 * 60 + 30));
}

// ---- the appointment tip ----

CAppointment DecorationsTestAppointment(int importance, const wchar_t* memo)
{
    // Time, subject and the automatic colours are the same for every caller; only importance and
    // memo vary, since the tip's description is built from those two.
    CAppointment appointment(COleDateTime(2025, 3, 12, 9, 0, 0), COleDateTime(2025, 3, 12, 10, 0, 0),
                             CString(L"Review"), CPlannerAppointment::kAutomaticColor,
                             CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
    appointment.SetImportance(importance);
    appointment.SetMemo(CString(memo));
    return appointment;
}

TEST(PlannerTooltipTest, DescriptionTellsImportanceAndMemo)
{
    struct Row
    {
        int importance;
        const wchar_t* memo;
        const char* expected;
    };
    // Importance 1 or -1 puts a heading and a blank line before the memo, and 0 adds no heading.
    // An empty memo is replaced by "No description" in either case.
    const Row rows[] = {
        {0, L"", "No description"},
        {1, L"Agenda", "High Importance\n\nAgenda"},
        {-1, L"", "Low Importance\n\nNo description"},
        {0, L"Bring the slides", "Bring the slides"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(CPlannerTooltipCtrl::DescriptionOf(DecorationsTestAppointment(row.importance, row.memo)),
                  QString::fromLatin1(row.expected));
    }

    // Without a calendar appointment the given text stays.
    CPlannerTooltipCtrl tip;
    // A null appointment is allowed. The tip then has nothing to build a description from, so the
    // text set by hand is what GetDescription() returns.
    tip.SetAppointment(nullptr);
    tip.SetDescription(QStringLiteral("given"));
    EXPECT_EQ(tip.GetDescription(), QStringLiteral("given"));
    EXPECT_EQ(tip.GetIcon(), CPlannerTooltipCtrl::Icon::None);
    // A default QSize is -1 x -1, which Qt calls invalid, so "no icon" is not the same as a size
    // of 0 x 0.
    EXPECT_EQ(tip.GetIconSize(), QSize());
}

TEST(PlannerTooltipTest, PrivateWinsOverMeetingAndTheTipShowsThePlannersTitle)
{
    struct Row
    {
        const char* name;
        bool isPrivate;
        bool meeting;
        CPlannerTooltipCtrl::Icon icon;
    };
    // All four combinations of the two flags. When both are set the tip has room for one icon, and
    // Private is the one expected.
    const Row rows[] = {
        {"plain", false, false, CPlannerTooltipCtrl::Icon::None},
        {"meeting", false, true, CPlannerTooltipCtrl::Icon::Meeting},
        {"private", true, false, CPlannerTooltipCtrl::Icon::Private},
        {"private meeting", true, true, CPlannerTooltipCtrl::Icon::Private},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CAppointment appointment = DecorationsTestAppointment(1, L"Agenda");
        appointment.SetPrivate(row.isPrivate ? 1 : 0);
        if (row.meeting)
            appointment.AddImage(CAppointment::kImageMeeting);
        CPlannerTooltipCtrl tip;
        // The planner works on this storage, so it is declared first and destroyed last. The
        // appointment under test is never added to it; the tip gets it directly.
        CAppointmentStorage storage([] { return CString(L"x"); });
        CPlannerWidget planner(storage);
        // The title is passed in ready made and must come back unchanged, whereas the description
        // is worked out from the appointment's importance and memo.
        tip.ShowPlannerToolTip(planner, QPoint(100, 100), appointment, QStringLiteral("09:00 - 10:00  Review"));
        EXPECT_TRUE(tip.isVisible());
        EXPECT_EQ(tip.GetTitle(), QStringLiteral("09:00 - 10:00  Review"));
        EXPECT_EQ(tip.GetDescription(), QStringLiteral("High Importance\n\nAgenda"));
        EXPECT_EQ(tip.GetIcon(), row.icon);
        EXPECT_EQ(tip.GetIconSize(), row.icon == CPlannerTooltipCtrl::Icon::None ? QSize() : QSize(32, 32));
        tip.HidePlannerToolTip();
        EXPECT_FALSE(tip.isVisible());
        // Hiding also clears the icon, so a tip used again for a plain appointment does not start
        // with the previous picture.
        EXPECT_EQ(tip.GetIcon(), CPlannerTooltipCtrl::Icon::None);
    }
    // The two pictures differ, and are 32 x 32 logical pixels at any ratio.
    const QPixmap privateIcon = CPlannerTooltipCtrl::IconPicture(CPlannerTooltipCtrl::Icon::Private, 2.0);
    const QPixmap meetingIcon = CPlannerTooltipCtrl::IconPicture(CPlannerTooltipCtrl::Icon::Meeting, 2.0);
    EXPECT_EQ(privateIcon.deviceIndependentSize().toSize(), QSize(32, 32));
    EXPECT_EQ(privateIcon.size(), QSize(64, 64));
    EXPECT_NE(privateIcon.toImage(), meetingIcon.toImage());
}

// ---- Go To Date ----

TEST(GotoDayDialogTest, PanelListFollowsTheViewTypeAndOkKeepsATypeWithoutPanel)
{
    struct Row
    {
        int viewType;
        int listIndex;
    };
    // View type 5 sits at list index 4 because type 4 has no panel. Types without a panel, here 4,
    // 6 and -1, leave the combo box with no current entry, which Qt reports as -1.
    const Row rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 4}, {4, -1}, {6, -1}, {-1, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.viewType);
        CGotoDayDialog dialog(COleDateTime(2025, 3, 12, 0, 0, 0), row.viewType, 1);
        EXPECT_EQ(dialog.GetListIndex(), row.listIndex);
        EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("gotoShowIn"))->currentIndex(), row.listIndex);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // With index -1 there is no choice to read, so accept() must hand back the type given to
        // the constructor: 4 comes back as 4 and not as -1.
        EXPECT_EQ(dialog.GetViewType(), row.viewType);
        EXPECT_EQ(dialog.GetDate(), COleDateTime(2025, 3, 12, 0, 0, 0));
    }
}

TEST(GotoDayDialogTest, OkTakesTheChosenDateAndPanel)
{
    // Starts with a time of day and with a type that has no panel, so both the date and the type
    // returned after OK must come from the widgets changed below.
    CGotoDayDialog dialog(COleDateTime(2025, 3, 12, 14, 30, 0), 4, 0);
    auto* date = dialog.findChild<QDateEdit*>(QStringLiteral("gotoDate"));
    ASSERT_NE(date, nullptr);
    EXPECT_TRUE(date->calendarPopup());
    EXPECT_EQ(date->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_EQ(date->date(), QDate(2025, 3, 12));
    // This dialog was made with 0 as its last argument, and its calendar popup then begins the
    // week on Sunday.
    EXPECT_EQ(date->calendarWidget()->firstDayOfWeek(), Qt::Sunday);
    auto* panels = dialog.findChild<QComboBox*>(QStringLiteral("gotoShowIn"));
    ASSERT_EQ(panels->count(), 5);
    EXPECT_EQ(panels->itemText(4), QStringLiteral("Schedule panel"));
    date->setDate(QDate(2026, 1, 2));
    panels->setCurrentIndex(4);
    dialog.accept();
    // The table of the previous test read backwards: list index 4 stands for view type 5. The date
    // comes back at midnight, without the 14:30 of the start.
    EXPECT_EQ(dialog.GetViewType(), 5);
    EXPECT_EQ(dialog.GetDate(), COleDateTime(2026, 1, 2, 0, 0, 0));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Go To Date"));
}

// ---- Print type ----

TEST(PrintTypeDlgTest, StartsOnTheGivenStyleAndOkReadsTheCheckedOne)
{
    struct Row
    {
        int given;
        int checked;
    };
    // Styles outside 0 to 3, here 7 and -1, fall back to button 0, so a dialog never opens with
    // nothing checked.
    const Row rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 0}, {-1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        CPrintTypeDlg dialog;
        dialog.SetPrintType(row.given);
        dialog.show();
        for (int type = 0; type < 4; ++type)
            EXPECT_EQ(dialog.Button(type)->isChecked(), type == row.checked);
        // accept() reads the buttons and not the value given before, so each row has to end with 2
        // whatever it started on.
        dialog.Button(2)->setChecked(true);
        dialog.accept();
        EXPECT_EQ(dialog.GetPrintType(), 2);
    }
    CPrintTypeDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Print type"));
    // The ampersand is part of the button's text in Qt and marks the letter used with Alt; text()
    // returns it unremoved.
    EXPECT_EQ(dialog.Button(0)->text(), QStringLiteral("&Daily Style"));
    EXPECT_EQ(dialog.Button(1)->text(), QStringLiteral("&Weekly Agenda Style"));
    EXPECT_EQ(dialog.Button(2)->text(), QStringLiteral("&Monthly Style"));
    EXPECT_EQ(dialog.Button(3)->text(), QStringLiteral("&Two-fold Style"));
    for (int type = 0; type < 4; ++type) {
        const QPixmap picture = CPrintTypeDlg::Picture(type, 2.0);
        EXPECT_EQ(picture.deviceIndependentSize().toSize(), QSize(32, 32));
        // Each picture is compared with the one before it, which type 0 does not have.
        if (type > 0) {
            EXPECT_NE(picture.toImage(), CPrintTypeDlg::Picture(type - 1, 2.0).toImage());
        }
    }
}

} // namespace

/*
 * Opens real appointment windows on a local storage and saves pictures of them. For each of two
 * looks and two sizes it grabs a new appointment, then a stored series with the recurrence dialog
 * painted over it, which makes eight PNG files. Each window is deleted before the next opens. The
 * dialog is always rejected, so the series stays the same for every picture.
 */
#include "calendar/ui/AppointmentFrame.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarSources.h"
#include "calendar/ui/RecurrenceDlg.h"
#include "platform/planner/AppointmentStorage.h"
#include "platform/ui/ApplicationLooks.h"
#include "records/ui/RecordDialogTestSupport.h"

#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Pictures of a new appointment and of a series with its recurrence dialog,
// in a light and a dark look, for a person to look at: written only when
// TAVMORA_SCREENSHOT_DIR names a folder (run under a real display, e.g.
// xvfb-run with QT_QPA_PLATFORM=xcb).
TEST(AppointmentFrameScreenshotTest, NewAppointmentAndSeriesWithRecurrenceInLightAndDarkLooks)
{
    // An unset variable gives a null pointer, which fromLocal8Bit turns into an empty string, so
    // the test is skipped.
    const QString folder = QString::fromLocal8Bit(std::getenv("TAVMORA_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    QDir().mkpath(folder);
    CAppointmentStorage storage([]() { return NewCalendarEntryId(); });
    auto seriesAppointment = std::make_unique<CAppointment>(
        COleDateTime(2025, 3, 4, 10, 0, 0), COleDateTime(2025, 3, 4, 11, 0, 0), CString(L"Team planning"), 0xDA9E76,
        CPlannerAppointment::kAutomaticColor, 0xFF0000);
    seriesAppointment->SetLocation(CString(L"Room 4.12"));
    auto rule = CPlannerRule::Create(CPlannerRule::kMonthly);
    rule->m_startDate = PlannerDateValue(QDate(2025, 3, 11));
    rule->m_timeStart = COleDateTimeSpan(10.0 / 24.0);
    // 11.5 / 24.0 of a day is 11:30.
    rule->m_timeFinish = COleDateTimeSpan(11.5 / 24.0);
    auto& monthly = static_cast<CPlannerMonthlyRule&>(*rule);
    monthly.m_option = 1;
    monthly.m_weekNumber = 1;
    monthly.m_dayType = 4;
    monthly.m_dayTypeInterval = 3;
    seriesAppointment->SetRecurrenceRule(std::move(rule));
    const CString seriesId = storage.Add(std::move(seriesAppointment));

    struct Look
    {
        const char* name;
        int theme;
    };
    for (const Look& look : {Look{"light", 20}, Look{"dark", 28}}) {
        ApplyApplicationLookTheme(look.theme);
        for (QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            // For the first round this gives "light-1024x700.png", which follows the picture's own
            // prefix in the file name.
            const QString suffix =
                QStringLiteral("%1-%2x%3.png").arg(QLatin1String(look.name)).arg(size.width()).arg(size.height());
            {
                auto appointment = std::make_unique<CAppointment>(
                    COleDateTime(2025, 3, 12, 9, 0, 0), COleDateTime(2025, 3, 12, 9, 30, 0), CString(L"Dentist"),
                    CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor, 0xFF0000);
                appointment->SetReminderMinutes(45);
                appointment->SetMemo(CString(L"Bring the insurance card."));
                CAppointmentFrame* frame =
                    CAppointmentFrame::OpenNew(storage, std::move(appointment), false, false, nullptr);
                ASSERT_NE(frame, nullptr);
                frame->resize(size);
                // A window has to be on the screen before it is grabbed. The wait after it leaves
                // the event loop time to finish layout and painting.
                ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
                QTest::qWait(300);
                EXPECT_TRUE(frame->grab().save(folder + QStringLiteral("/appointment-new-") + suffix));
                delete frame;
            }
            {
                CAppointmentFrame* frame =
                    CAppointmentFrame::OpenExisting(storage, PlannerKey::Of(seriesId), false, false, nullptr);
                ASSERT_NE(frame, nullptr);
                frame->resize(size);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
                const QString file = folder + QStringLiteral("/appointment-series-recurrence-") + suffix;
                // The handler has to be in place before Execute, which returns only after the
                // dialog has closed.
                WhenRecordDialogShown<CRecurrenceDlg>([frame, file](CRecurrenceDlg& dialog) {
                    QTest::qWait(300);
                    // The frame with the dialog over it, as the screen shows them.
                    QPixmap picture = frame->grab();
                    QPainter painter(&picture);
                    // The dialog knows its place on the screen, but the picture starts at the
                    // frame's own corner, so the position is converted to frame coordinates.
                    const QPoint at = frame->mapFromGlobal(dialog.frameGeometry().topLeft());
                    painter.drawPixmap(at, dialog.grab());
                    // The painter must release the pixmap before it is saved.
                    painter.end();
                    EXPECT_TRUE(picture.save(file));
                    // Ends the dialog without a new rule and lets the waiting Execute return.
                    dialog.reject();
                });
                frame->GetCommandRouter()->Execute(ID_APPOINTMENT_RECURRENCE);
                delete frame;
            }
        }
    }
    // The look belongs to the whole application, so the last dark one must not stay on for tests
    // that run later in the same process.
    ApplyApplicationLookTheme(5);
}

/*
 * Drives the appointment window as a user would, through its fields, ribbon commands and
 * recurrence dialog, and checks what reaches the storage. A test fills the storage, opens a window
 * by key or on a new appointment, edits, and runs a command; the window then deletes itself, which
 * a QPointer shows. The recording observer tells how the change arrived: as an addition, an update
 * with its previous start, or a delete question. Results are read back from the storage by id,
 * since stored objects may be replaced. Time zone and locale are fixed for each test and put back
 * afterwards.
 */
#include "calendar/ui/AppointmentFrame.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarSources.h"
#include "calendar/CalendarStore.h"
#include "calendar/ui/RecurrenceDlg.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFrameView.h"
#include "core/ui/RibbonBarEx.h"
#include "platform/planner/AppointmentStorage.h"
#include "records/ui/RecordDialogTestSupport.h"
#include "support/RibbonChecks.h"
#include "support/TestEnvironment.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTimeEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The duration colour that the window shows as index 2, as the first row of the colour test
// checks.
constexpr std::uint32_t kFrameTestBusy = 0xFF0000;

// What the storage told its observer: the calendar view's side of a save.
class CAppointmentFrameTestObserver final : public IAppointmentStorageObserver
{
public:
    // Keeps the start from before the change next to the key, so a test can tell which opening
    // time a save reported.
    struct Update
    {
        PlannerKey key;
        COleDateTime previousStart;
    };

    void OnAppointmentAdded(const PlannerKey& key) override { added.push_back(key); }
    bool OnAppointmentUpdating(const PlannerKey&, const CPlannerAppointment&, const COleDateTime&) override
    {
        return acceptUpdates;
    }
    void OnAppointmentUpdated(const PlannerKey& key, const COleDateTime& previousStart) override
    {
        updates.push_back({key, previousStart});
    }
    void OnAllAppointmentsRemoved() override { ++removedAll; }
    int OnDeleteAppointment(const CPlannerAppointment& appointment, bool) override
    {
        // Only the id is kept, because the appointment itself is gone once the removal goes
        // through.
        deleteQuestions.push_back(appointment.GetEntryId());
        return deleteAnswer;
    }

    std::vector<PlannerKey> added;
    std::vector<Update> updates;
    std::vector<CString> deleteQuestions;
    int removedAll = 0;
    // By default nothing is refused: updates are accepted, and the answer 0 lets a deletion go
    // ahead.
    bool acceptUpdates = true;
    int deleteAnswer = 0;
};

// Text and background take the automatic colour, so only the duration colour varies unless a test
// sets the background itself.
std::unique_ptr<CAppointment> FrameTestAppointment(const COleDateTime& start, const COleDateTime& finish,
                                                   const wchar_t* summary, std::uint32_t durationColor = kFrameTestBusy)
{
    return std::make_unique<CAppointment>(start, finish, CString(summary), CPlannerAppointment::kAutomaticColor,
                                          CPlannerAppointment::kAutomaticColor, durationColor);
}

// Builds a weekly rule from 10:00 to 11:00. days is a bit mask, with 0x01 for Monday and 0x04 for
// Wednesday, and count limits the number of occurrences.
std::unique_ptr<CPlannerRule> FrameTestWeeklyRule(const QDate& start, int days, int count)
{
    auto rule = CPlannerRule::Create(CPlannerRule::kWeekly);
    rule->m_startDate = PlannerDateValue(start);
    rule->m_timeStart = COleDateTimeSpan(10.0 / 24.0);
    rule->m_timeFinish = COleDateTimeSpan(11.0 / 24.0);
    // The range type makes m_count the end of the series, so the two are set together.
    rule->m_rangeType = CPlannerRule::kEndAfterCount;
    rule->m_count = count;
    static_cast<CPlannerWeeklyRule&>(*rule).m_days = days;
    return rule;
}

std::vector<CString> FrameTestMessages()
{
    std::vector<CString> texts;
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        texts.push_back(shown.request.text);
    return texts;
}

// Gives null for an unknown id as well as for a stored object that is no CAppointment. The pointer
// belongs to the storage, so use it before the next change there.
const CAppointment* FrameTestStored(const CAppointmentStorage& storage, const CString& entryId)
{
    return dynamic_cast<const CAppointment*>(storage.Find(entryId));
}

// Holds the storage and the observer that every test here shares. The observer is declared after
// the storage and destroyed before it, so TearDown has to detach it.
class AppointmentFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* zone = std::getenv("TZ");
        // Copied into a string because the setenv below may invalidate the pointer from getenv. An
        // empty optional records that TZ was not set at all, which is not the same as set to
        // nothing.
        m_savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        // A default-constructed QLocale is the current default, so it has to be taken before the
        // next line changes it.
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        storage.SetObserver(&observer);
        // The prompter is shared between tests, so messages from an earlier one must not be
        // counted here.
        TestPrompter().Clear();
    }
    void TearDown() override
    {
        // Some tests leave their window open. Those windows work on this fixture's storage and
        // have to go before it does.
        for (CAppointmentFrame* frame : RecordWindows<CAppointmentFrame>())
            delete frame;
        storage.SetObserver(nullptr);
        QLocale::setDefault(m_savedLocale);
        // A zone that was unset is removed again instead of being set to an empty value.
        if (m_savedZone)
            ::setenv("TZ", m_savedZone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // A window on the appointment of key, made and shown.
    QPointer<CAppointmentFrame> OpenExisting(const PlannerKey& key, bool readOnly = false)
    {
        // The returned QPointer turns null when the window deletes itself, which is how tests see
        // that it closed. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        auto* frame = CAppointmentFrame::OpenExisting(storage, key, false, readOnly, nullptr);
        EXPECT_NE(frame, nullptr);
        return frame;
    }
    QPointer<CAppointmentFrame> OpenNew(std::unique_ptr<CAppointment> appointment, bool readOnly = false)
    {
        // Nothing is in the storage yet at this point; the appointment is added only when the
        // window is saved.
        auto* frame = CAppointmentFrame::OpenNew(storage, std::move(appointment), false, readOnly, nullptr);
        EXPECT_NE(frame, nullptr);
        return frame;
    }
    CString AddSingle(const wchar_t* summary)
    {
        const CString id = storage.Add(
            FrameTestAppointment(COleDateTime(2025, 3, 12, 9, 0, 0), COleDateTime(2025, 3, 12, 10, 0, 0), summary));
        // The storage reports this addition to the observer too. Clearing it leaves only what the
        // window under test adds.
        observer.added.clear();
        return id;
    }
    CString AddSeries(const wchar_t* summary, const wchar_t* googleId = L"")
    {
        auto series =
            FrameTestAppointment(COleDateTime(2025, 3, 3, 10, 0, 0), COleDateTime(2025, 3, 3, 11, 0, 0), summary);
        series->SetExternalEventId(CString(googleId));
        // Mondays and Wednesdays, ten times: 3, 5, 10 and 12 March and so on, up to 2 April 2025.
        // Tests that edit one occurrence have to pick one of these dates.
        series->SetRecurrenceRule(FrameTestWeeklyRule(QDate(2025, 3, 3), 0x01 | 0x04, 10));
        const CString id = storage.Add(std::move(series));
        observer.added.clear();
        return id;
    }
    // Saves and then waits until the window has deleted itself. The QPointer comes by reference,
    // so the caller's own pointer is null afterwards. A failed ASSERT leaves only this helper and
    // not the calling test.
    static void SaveAndWaitClosed(QPointer<CAppointmentFrame>& frame)
    {
        ASSERT_TRUE(frame);
        frame->GetCommandRouter()->Execute(ID_APPOINTMENT_SAVE_CLOSE);
        EXPECT_TRUE(WaitFor([&]() { return frame.isNull(); }));
    }

    CAppointmentStorage storage{[]() { return NewCalendarEntryId(); }};
    CAppointmentFrameTestObserver observer;

private:
    std::optional<std::string> m_savedZone;
    QLocale m_savedLocale;
};

// Colours are looked up in fixed tables on opening and written back from them on saving. A colour
// the table lacks is therefore not kept: background 0x123456 gives category -1 and is saved as
// 0xFF000000, and duration 0x00FF00 gives index 0, which also saves as 0xFF000000.
TEST_F(AppointmentFrameTest, OpeningColoursBecomeShowAsAndCategoryAndSaveAsTheirTableColours)
{
    const struct
    {
        const char* name;
        bool allDay;
        std::uint32_t background;
        std::uint32_t duration;
        int categoryIndex;
        int showAsIndex;
        std::uint32_t savedBackground;
        std::uint32_t savedDuration;
    } rows[] = {
        {"NewTimedIsBusy", false, CPlannerAppointment::kAutomaticColor, 0xFF0000, -1, 2, 0xFF000000, 0xFF0000},
        {"NewAllDayIsFree", true, CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor, -1, 0,
         0xFF000000, 0xFF000000},
        {"BackgroundOfNoCategory", false, 0x123456, 0x800080, -1, 3, 0xFF000000, 0x800080},
        {"PurpleCategoryTentative", false, 0xD27C96, 0xFF8080, 3, 1, 0xD27C96, 0xFF8080},
        {"UnknownDurationIsFree", false, 0x5AF9FF, 0x00FF00, 5, 0, 0x5AF9FF, 0xFF000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto appointment = FrameTestAppointment(COleDateTime(2025, 5, 6, 9, 0, 0), COleDateTime(2025, 5, 6, 9, 30, 0),
                                                L"Colours", row.duration);
        appointment->SetAllDay(row.allDay);
        appointment->SetBackgroundColor(row.background);
        QPointer<CAppointmentFrame> frame = OpenNew(std::move(appointment));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetCategoryIndex(), row.categoryIndex);
        EXPECT_EQ(frame->GetShowAsIndex(), row.showAsIndex);
        // The four show-as commands have consecutive ids from ID_SHOW_AS_FREE. Exactly the one at
        // showAsIndex may be checked; a command without a radio state counts as unchecked.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(frame->GetCommandRouter()->QueryState(ID_SHOW_AS_FREE + i).Radio().value_or(false),
                      i == row.showAsIndex);
        SaveAndWaitClosed(frame);
        ASSERT_FALSE(observer.added.empty());
        // The observer is not cleared between rows, so the last addition is the one this row made.
        const CAppointment* saved = FrameTestStored(storage, observer.added.back().entryId);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->GetBackgroundColor(), row.savedBackground);
        EXPECT_EQ(saved->GetDurationColor(), row.savedDuration);
    }
}

// Nothing is edited here, yet saving still tidies the method: "EMAIL " is read regardless of case
// and blanks and stored as "email", and a word such as "sms" becomes "popup". The minutes come
// back unchanged, 90 among them, which is no whole number of hours and so is shown in minutes.
TEST_F(AppointmentFrameTest, ReminderAndItsTypeOpenFromTheStoredValuesAndSaveBack)
{
    const struct
    {
        const char* name;
        int minutes;
        const wchar_t* method;
        const char* shownReminder;
        const char* shownType;
        int savedMinutes;
        const wchar_t* savedMethod;
    } rows[] = {
        {"EmailInCapitalsWithBlank", 30, L"EMAIL ", "30 minutes before", "Email", 30, L"email"},
        {"OtherWordIsNotification", 60, L"sms", "1 hour before", "Notification", 60, L"popup"},
        {"NoReminder", -1, L"popup", "None", "Notification", -1, L"popup"},
        // A reminder another calendar keeps and the list does not offer stays.
        {"FortyFiveFromGoogle", 45, L"popup", "45 minutes before", "Notification", 45, L"popup"},
        {"NinetyMinutes", 90, L"email", "90 minutes before", "Email", 90, L"email"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto appointment =
            FrameTestAppointment(COleDateTime(2025, 5, 6, 9, 0, 0), COleDateTime(2025, 5, 6, 9, 30, 0), L"Reminder");
        appointment->SetReminderMinutes(row.minutes);
        appointment->SetReminderMethod(CString(row.method));
        // Stored first and opened by key, so the window reads the values from the storage as it
        // would for an existing appointment.
        const CString id = storage.Add(std::move(appointment));
        QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetBar2()->ReminderList()->currentText().toStdString(), row.shownReminder);
        EXPECT_EQ(frame->GetBar2()->ReminderTypeList()->currentText().toStdString(), row.shownType);
        SaveAndWaitClosed(frame);
        const CAppointment* saved = FrameTestStored(storage, id);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->GetReminderMinutes(), row.savedMinutes);
        EXPECT_EQ(saved->GetReminderMethod(), CString(row.savedMethod));
    }
}

// The start is put one minute after the end, at 15:01 against 15:00. The save must fail with one
// message and an open window, and then succeed once both are 15:00, an appointment of no length.
TEST_F(AppointmentFrameTest, EndBeforeStartIsRefusedWithTheInputKeptAndEqualTimesAreSaved)
{
    const CString id = AddSingle(L"Times");
    QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
    ASSERT_TRUE(frame);
    CAppointmentDialogBar2* bar = frame->GetBar2();
    bar->StartDateEdit()->setDate(QDate(2025, 3, 14));
    bar->StartTimeEdit()->setTime(QTime(15, 1));
    bar->EndDateEdit()->setDate(QDate(2025, 3, 14));
    bar->EndTimeEdit()->setTime(QTime(15, 0));
    frame->GetCommandRouter()->Execute(ID_APPOINTMENT_SAVE_CLOSE);
    // A closing window goes away only through the event loop, so this wait gives a mistaken close
    // the time to show up in the check below.
    QTest::qWait(50);
    ASSERT_TRUE(frame);
    EXPECT_EQ(FrameTestMessages(), std::vector<CString>{CString(kAppointmentEndBeforeStartText)});
    EXPECT_EQ(bar->StartTimeEdit()->time(), QTime(15, 1));
    EXPECT_TRUE(observer.updates.empty());

    bar->StartTimeEdit()->setTime(QTime(15, 0));
    SaveAndWaitClosed(frame);
    // One update in all, so the refused attempt did not reach the storage.
    ASSERT_EQ(observer.updates.size(), 1u);
    const CAppointment* saved = FrameTestStored(storage, id);
    EXPECT_EQ(saved->GetStart(), COleDateTime(2025, 3, 14, 15, 0, 0));
    EXPECT_EQ(saved->GetFinish(), COleDateTime(2025, 3, 14, 15, 0, 0));
}

// The summary is changed first, so the test covers a window with unsaved input. Closing it drops
// that input, with no addition and no update.
TEST_F(AppointmentFrameTest, ClosingANewAppointmentLeavesTheStorageUntouched)
{
    QPointer<CAppointmentFrame> frame =
        OpenNew(FrameTestAppointment(COleDateTime(2025, 5, 6, 9, 0, 0), COleDateTime(2025, 5, 6, 9, 30, 0), L"Draft"));
    ASSERT_TRUE(frame);
    frame->GetBar1()->SummaryEdit()->setText(QStringLiteral("Typed"));
    frame->close();
    EXPECT_TRUE(WaitFor([&]() { return frame.isNull(); }));
    EXPECT_EQ(storage.Count(), 0u);
    EXPECT_TRUE(observer.added.empty());
    EXPECT_TRUE(observer.updates.empty());
}

// Two separate reasons make Delete grey: the window is read-only, or the appointment is not stored
// yet. The action, the ribbon widgets and Execute have to agree in each case.
TEST_F(AppointmentFrameTest, DeleteIsGreyForReadOnlyAndNewAppointmentsInRibbonAndMenu)
{
    const CString id = AddSingle(L"Read only");
    const struct
    {
        const char* name;
        bool isNew;
        bool readOnly;
        bool enabled;
    } rows[] = {
        {"Editable", false, false, true},
        {"ReadOnly", false, true, false},
        {"New", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QPointer<CAppointmentFrame> frame =
            row.isNew ? OpenNew(
                FrameTestAppointment(COleDateTime(2025, 5, 6, 9, 0, 0), COleDateTime(2025, 5, 6, 9, 30, 0), L"New"),
                row.readOnly)
                      : OpenExisting(PlannerKey::Of(id), row.readOnly);
        ASSERT_TRUE(frame);
        // Brings the commands up to date before the checks below read the action and the widgets.
        frame->GetCommandRouter()->UpdateAll();
        // Whatever shows grey says why.
        int grey = 0;
        const QStringList silent = GreyCommandsWithoutReason(
            frame->GetRibbonBar()->Categories(),
            [&frame](int command) { return frame->GetCommandRouter()->QueryState(command).IsEnabled(); }, grey);
        EXPECT_TRUE(silent.isEmpty()) << silent.join(QStringLiteral(", ")).toStdString();
        const std::vector<RibbonElement*> elements = frame->GetRibbonBar()->FindElements(ID_APPOINTMENT_DELETE);
        ASSERT_EQ(elements.size(), 2u); // the Actions panel and the application menu
        EXPECT_EQ(frame->GetCommandRouter()->Action(ID_APPOINTMENT_DELETE)->isEnabled(), row.enabled);
        for (RibbonElement* element : elements) {
            // An element can be without a widget; for such a one the check of the action above has
            // to do.
            if (element->widget) {
                EXPECT_EQ(element->widget->isEnabled(), row.enabled);
            }
        }
        if (!row.enabled) {
            // Execute reports false for a grey command. The checks after the loop confirm that the
            // observer was not asked and the appointment is still there.
            EXPECT_FALSE(frame->GetCommandRouter()->Execute(ID_APPOINTMENT_DELETE));
        }
        delete frame.data();
    }
    EXPECT_NE(storage.Find(id), nullptr);
    EXPECT_TRUE(observer.deleteQuestions.empty());
}

// Changes fields in both bars, two flags and the body text, and expects them to arrive as one
// update and not as one for each field.
TEST_F(AppointmentFrameTest, SavingASingleAppointmentIsOneUpdateFromItsOpeningStart)
{
    const CString id = AddSingle(L"Dentist");
    QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Appointment - Dentist"));
    frame->GetBar1()->SummaryEdit()->setText(QStringLiteral("Dentist, moved"));
    frame->GetBar1()->LocationEdit()->setText(QStringLiteral("High Street 4"));
    frame->GetBar1()->MeetingCheck()->setChecked(true);
    frame->GetBar2()->StartTimeEdit()->setTime(QTime(13, 30));
    frame->GetBar2()->EndTimeEdit()->setTime(QTime(14, 15));
    frame->GetCommandRouter()->Execute(ID_APPOINTMENT_HIGH_IMPORTANCE);
    frame->GetCommandRouter()->Execute(ID_APPOINTMENT_PRIVATE);
    frame->GetBodyView()->setPlainText(QStringLiteral("Bring the card."));
    SaveAndWaitClosed(frame);

    ASSERT_EQ(observer.updates.size(), 1u);
    EXPECT_EQ(observer.updates[0].key, PlannerKey::Of(id));
    // The start before the edit, 09:00, although the stored appointment now begins at 13:30. An
    // observer needs it to find where the appointment used to be.
    EXPECT_EQ(observer.updates[0].previousStart, COleDateTime(2025, 3, 12, 9, 0, 0));
    EXPECT_TRUE(observer.added.empty());
    const CAppointment* saved = FrameTestStored(storage, id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetDescription(), CString(L"Dentist, moved"));
    EXPECT_EQ(saved->GetLocation(), CString(L"High Street 4"));
    EXPECT_EQ(saved->GetStart(), COleDateTime(2025, 3, 12, 13, 30, 0));
    EXPECT_EQ(saved->GetFinish(), COleDateTime(2025, 3, 12, 14, 15, 0));
    EXPECT_EQ(saved->GetImportance(), 1);
    EXPECT_TRUE(saved->IsPrivate());
    // The images come in a fixed order and not in the order of the clicks: private stands before
    // high importance although it was set after it.
    EXPECT_EQ(saved->GetImages(), (std::vector<int>{CAppointment::kImageMeeting, CAppointment::kImagePrivate,
                                                    CAppointment::kImageHighImportance}));
    EXPECT_EQ(saved->GetMemo(), CString(L"Bring the card."));
}

// 5 March is a Wednesday and so a date of the series. The new time and text must go into an
// exception for that date, while the rule and the summary of the series stay as they were.
TEST_F(AppointmentFrameTest, SavingAnOccurrenceMakesOneExceptionAndLeavesTheSeries)
{
    const CString id = AddSeries(L"Standup");
    // Cloned before the edit, so the rule can be compared with its earlier state afterwards.
    const auto before = storage.Find(id)->Clone();
    const PlannerKey key = PlannerKey::Occurrence(id, QDate(2025, 3, 5));
    QPointer<CAppointmentFrame> frame = OpenExisting(key);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetEditKind(), AppointmentEditKind::Occurrence);
    // An occurrence has times of its own, so the bar with the date and time fields is shown. For a
    // whole series it is hidden, because the rule sets the times.
    EXPECT_TRUE(frame->GetBar2()->isVisible());
    frame->GetBar1()->SummaryEdit()->setText(QStringLiteral("Standup, late"));
    frame->GetBar2()->StartTimeEdit()->setTime(QTime(12, 0));
    frame->GetBar2()->EndTimeEdit()->setTime(QTime(12, 30));
    SaveAndWaitClosed(frame);

    ASSERT_EQ(observer.updates.size(), 1u);
    EXPECT_EQ(observer.updates[0].key, key);
    // The time the rule gives that date, 10:00, and not the new 12:00.
    EXPECT_EQ(observer.updates[0].previousStart, COleDateTime(2025, 3, 5, 10, 0, 0));
    const CPlannerAppointment* series = storage.Find(id);
    ASSERT_NE(series, nullptr);
    ASSERT_EQ(series->GetRecurrence()->GetExceptions().size(), 1u);
    const PlannerException& exception = series->GetRecurrence()->GetExceptions()[0];
    EXPECT_EQ(exception.start, COleDateTime(2025, 3, 5, 12, 0, 0));
    EXPECT_TRUE(series->GetRecurrenceRule()->Equals(*before->GetRecurrenceRule()));
    EXPECT_EQ(series->GetDescription(), CString(L"Standup"));
    // The series keeps its own text, so the changed one is visible only in a copy of this single
    // occurrence.
    const auto occurrence = storage.CloneOccurrence(key);
    ASSERT_NE(occurrence, nullptr);
    EXPECT_EQ(occurrence->GetDescription(), CString(L"Standup, late"));
}

// Turning a series into a single appointment must look like a change and not like a deletion with
// a new addition. Otherwise the id and the external event id would be lost and the link to the
// other calendar with them.
TEST_F(AppointmentFrameTest, RemovingRecurrenceReplacesTheSeriesKeepingItsIdAndGoogleLink)
{
    const CString id = AddSeries(L"Weekly review", L"google-event-7");
    QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetEditKind(), AppointmentEditKind::Series);
    EXPECT_FALSE(frame->GetBar2()->isVisible());
    // Registered before the command, because Execute comes back only when the dialog is finished.
    WhenRecordDialogShown<CRecurrenceDlg>([](CRecurrenceDlg& dialog) {
        QPushButton* remove = RecordChild<QPushButton>(dialog, "RecurrenceRemove");
        ASSERT_TRUE(remove && remove->isEnabled());
        remove->click();
    });
    frame->GetCommandRouter()->Execute(ID_APPOINTMENT_RECURRENCE);
    // No pending rule means the window will save a single appointment, so its time fields come
    // back into view.
    EXPECT_EQ(frame->GetPendingRule(), nullptr);
    EXPECT_TRUE(frame->GetBar2()->isVisible());
    SaveAndWaitClosed(frame);

    EXPECT_TRUE(observer.deleteQuestions.empty());
    EXPECT_TRUE(observer.added.empty());
    ASSERT_EQ(storage.Count(), 1u);
    const CAppointment* saved = FrameTestStored(storage, id);
    ASSERT_NE(saved, nullptr);
    EXPECT_FALSE(saved->IsRecurrenceMaster());
    EXPECT_EQ(saved->GetExternalEventId(), CString(L"google-event-7"));
    EXPECT_EQ(saved->GetDescription(), CString(L"Weekly review"));
    // The single appointment takes the first date of the former series, 3 March at 10:00.
    EXPECT_EQ(saved->GetStart(), COleDateTime(2025, 3, 3, 10, 0, 0));
}

// The reverse of the test above. The id has the form another calendar source gives, and it has to
// survive the change to a series, so the saved appointment is looked up by exactly that id.
TEST_F(AppointmentFrameTest, RecurrenceAddedToASingleAppointmentKeepsItsEntryId)
{
    // The lambda is called at once; it sets both ids before the storage takes the appointment
    // over.
    const CString id = storage.Add([]() {
        auto single =
            FrameTestAppointment(COleDateTime(2025, 3, 12, 9, 0, 0), COleDateTime(2025, 3, 12, 10, 0, 0), L"Yoga");
        single->SetEntryId(CString(L"microsoft-calendar:AAMk42"));
        single->SetExternalEventId(CString(L"google-yoga"));
        return single;
    }());
    observer.added.clear();
    QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
    ASSERT_TRUE(frame);
    // Only the weekly pattern and the end after a count are chosen. The weekday, the times and the
    // count of 10 checked below are what the dialog filled in by itself.
    WhenRecordDialogShown<CRecurrenceDlg>([](CRecurrenceDlg& dialog) {
        RecordChild<QRadioButton>(dialog, "RecurrenceWeekly")->click();
        RecordChild<QRadioButton>(dialog, "RecurrenceEndAfter")->click();
        RecordChild<QPushButton>(dialog, "RecurrenceOk")->click();
    });
    frame->GetCommandRouter()->Execute(ID_APPOINTMENT_RECURRENCE);
    ASSERT_NE(frame->GetPendingRule(), nullptr);
    // With a rule pending, the times belong to the rule and the bar with the time fields goes
    // away, even before anything is saved.
    EXPECT_FALSE(frame->GetBar2()->isVisible());
    SaveAndWaitClosed(frame);

    EXPECT_TRUE(observer.deleteQuestions.empty());
    EXPECT_TRUE(observer.added.empty());
    ASSERT_EQ(storage.Count(), 1u);
    const CAppointment* saved = FrameTestStored(storage, CString(L"microsoft-calendar:AAMk42"));
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(saved->IsRecurrenceMaster());
    EXPECT_EQ(saved->GetExternalEventId(), CString(L"google-yoga"));
    EXPECT_EQ(saved->GetRecurrenceRule()->GetType(), CPlannerRule::kWeekly);
    EXPECT_EQ(saved->GetRecurrenceRule()->m_count, 10);
    // Wednesday the 12th, 09:00 to 10:00, every week.
    EXPECT_EQ(static_cast<const CPlannerWeeklyRule*>(saved->GetRecurrenceRule())->m_days, 0x04);
    EXPECT_EQ(saved->GetStart(), COleDateTime(2025, 3, 12, 9, 0, 0));
    EXPECT_EQ(saved->GetFinish(), COleDateTime(2025, 3, 12, 10, 0, 0));
}

// The window opens the recurrence dialog by itself here, without a command. The handler therefore
// has to be registered before the window is created.
TEST_F(AppointmentFrameTest, ANewRecurringAppointmentOpensTheRecurrenceDialogAndIsAddedAsASeries)
{
    WhenRecordDialogShown<CRecurrenceDlg>([](CRecurrenceDlg& dialog) {
        // Not recurring yet: nothing to remove.
        EXPECT_FALSE(RecordChild<QPushButton>(dialog, "RecurrenceRemove")->isEnabled());
        // The dialog starts with the times of the appointment, 09:00 to 09:30.
        EXPECT_EQ(RecordChild<QTimeEdit>(dialog, "RecurrenceStartTime")->time(), QTime(9, 0));
        EXPECT_EQ(RecordChild<QTimeEdit>(dialog, "RecurrenceEndTime")->time(), QTime(9, 30));
        RecordChild<QRadioButton>(dialog, "RecurrenceDailyWeekday")->click();
        RecordChild<QPushButton>(dialog, "RecurrenceOk")->click();
    });
    // Saturday the 8th: a weekday series starts on the Monday.
    auto* frame = new CAppointmentFrame(
        storage, FrameTestAppointment(COleDateTime(2025, 3, 8, 9, 0, 0), COleDateTime(2025, 3, 8, 9, 30, 0), L"Gym"),
        true, false, nullptr);
    // Taken before the window is shown, so the waits below notice if it is deleted meanwhile.
    QPointer<CAppointmentFrame> guard(frame);
    ASSERT_TRUE(frame->CreateModeless(true));
    // The rule is there only after the dialog has run, so the test waits for it instead of
    // checking at once. Testing guard first keeps the condition from using a deleted window.
    ASSERT_TRUE(WaitFor([&]() { return guard && guard->GetPendingRule() != nullptr; }));
    EXPECT_FALSE(frame->GetBar2()->isVisible());
    SaveAndWaitClosed(guard);
    ASSERT_EQ(observer.added.size(), 1u);
    const CAppointment* saved = FrameTestStored(storage, observer.added[0].entryId);
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(saved->IsRecurrenceMaster());
    // The start moves from Saturday 8 March to Monday 10 March and keeps its time, as the first
    // date that fits the rule.
    EXPECT_EQ(saved->GetStart(), COleDateTime(2025, 3, 10, 9, 0, 0));
    EXPECT_EQ(saved->GetFinish(), COleDateTime(2025, 3, 10, 9, 30, 0));
}

// Category and show-as exist in the window as indices but are stored as colours. Saving, loading
// into a second storage and opening again checks that the colours lead back to the same indices.
TEST_F(AppointmentFrameTest, CategoryAndShowAsComeBackFromTheStore)
{
    CCalendarStore store(storage);
    CString error;
    CString notice;
    ASSERT_TRUE(store.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    const CString id = AddSingle(L"Tagged");
    QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
    ASSERT_TRUE(frame);
    // A category command is its index added to ID_CATEGORY_FIRST, so this picks index 4.
    frame->GetCommandRouter()->Execute(ID_CATEGORY_FIRST + 4);
    frame->GetCommandRouter()->Execute(ID_SHOW_AS_OUT_OF_OFFICE);
    SaveAndWaitClosed(frame);
    ASSERT_TRUE(store.SaveCalendarToStorage(error)) << error.ToStdString();

    // A fresh storage, so what the second window shows can only come from what was saved.
    CAppointmentStorage reloaded([]() { return NewCalendarEntryId(); });
    CCalendarStore reloadedStore(reloaded);
    ASSERT_TRUE(reloadedStore.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    auto* again = CAppointmentFrame::OpenExisting(reloaded, PlannerKey::Of(id), false, false, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetCategoryIndex(), 4);
    EXPECT_EQ(again->GetShowAsIndex(), 3);
    // This window works on the local storage reloaded, which is destroyed at the end of the test,
    // before TearDown would delete the window.
    delete again;
}

// Both windows are open while every stored object is replaced by a clone with the same id. Saving
// can then only work if a window finds its appointment again by key and keeps no pointer to the
// old object.
TEST_F(AppointmentFrameTest, SaveAfterARebuildLandsOnTheRebuiltAppointment)
{
    const CString single = AddSingle(L"Rebuilt");
    const CString series = AddSeries(L"Rebuilt series");
    const PlannerKey occurrenceKey = PlannerKey::Occurrence(series, QDate(2025, 3, 10));
    QPointer<CAppointmentFrame> singleFrame = OpenExisting(PlannerKey::Of(single));
    QPointer<CAppointmentFrame> occurrenceFrame = OpenExisting(occurrenceKey);
    ASSERT_TRUE(singleFrame && occurrenceFrame);
    // A source change or a synchronisation replaces every object.
    std::vector<std::unique_ptr<CPlannerAppointment>> copies;
    // The clones are made before RemoveAll, because Masters hands out pointers to objects that it
    // destroys.
    for (const CPlannerAppointment* stored : storage.Masters())
        copies.push_back(stored->Clone());
    storage.RemoveAll();
    for (auto& copy : copies)
        storage.Add(std::move(copy));
    observer.updates.clear();

    singleFrame->GetBar1()->SummaryEdit()->setText(QStringLiteral("After rebuild"));
    SaveAndWaitClosed(singleFrame);
    occurrenceFrame->GetBar1()->SummaryEdit()->setText(QStringLiteral("Occurrence after rebuild"));
    SaveAndWaitClosed(occurrenceFrame);
    EXPECT_TRUE(FrameTestMessages().empty());
    // One update for each window: the rebuild neither turned a save into an addition nor swallowed
    // it.
    ASSERT_EQ(observer.updates.size(), 2u);
    EXPECT_EQ(FrameTestStored(storage, single)->GetDescription(), CString(L"After rebuild"));
    EXPECT_EQ(storage.CloneOccurrence(occurrenceKey)->GetDescription(), CString(L"Occurrence after rebuild"));
}

// Runs Save and Delete against two kinds of loss: a single appointment that was removed, and a
// series that remains but no longer has the opened date. Both must end with a message and a closed
// window, and must not bring the appointment or the date back.
TEST_F(AppointmentFrameTest, AnAppointmentGoneWhileTheWindowWasOpenChangesNothing)
{
    const struct
    {
        const char* name;
        int command;
    } rows[] = {{"SaveAndClose", ID_APPOINTMENT_SAVE_CLOSE}, {"Delete", ID_APPOINTMENT_DELETE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The messages of the first row must not count towards the two expected in the second.
        TestPrompter().Clear();
        const CString gone = AddSingle(L"Going");
        const CString other = AddSeries(L"Staying");
        QPointer<CAppointmentFrame> single = OpenExisting(PlannerKey::Of(gone));
        QPointer<CAppointmentFrame> occurrence = OpenExisting(PlannerKey::Occurrence(other, QDate(2025, 3, 12)));
        ASSERT_TRUE(single && occurrence);
        storage.Remove(PlannerKey::Of(gone), CAppointmentStorage::RemoveMode::Quiet);
        // The series loses that date (deleted at the other calendar).
        storage.Remove(PlannerKey::Occurrence(other, QDate(2025, 3, 12)), CAppointmentStorage::RemoveMode::Quiet);
        // Copied after the date was removed, so the comparison below shows that the windows added
        // no exception of their own.
        const auto seriesBefore = storage.Find(other)->Clone();
        const std::size_t count = storage.Count();
        observer.updates.clear();
        observer.deleteQuestions.clear();

        // Pointers to the QPointers, so the loop watches the originals turn null as the windows
        // close.
        for (QPointer<CAppointmentFrame>* frame : {&single, &occurrence}) {
            (*frame)->GetBar1()->SummaryEdit()->setText(QStringLiteral("Edited"));
            (*frame)->GetCommandRouter()->Execute(row.command);
            EXPECT_TRUE(WaitFor([&]() { return frame->isNull(); }));
        }
        // One message from each of the two windows.
        EXPECT_EQ(FrameTestMessages(), std::vector<CString>(2, CString(kAppointmentNoLongerInCalendarText)));
        EXPECT_EQ(storage.Count(), count);
        EXPECT_TRUE(observer.updates.empty());
        EXPECT_TRUE(observer.deleteQuestions.empty());
        EXPECT_EQ(storage.Find(other)->GetRecurrence()->GetExceptions(),
                  seriesBefore->GetRecurrence()->GetExceptions());
        // Leaves the next row an empty storage, because it adds both appointments again.
        storage.RemoveAll();
    }
}

// The observer is asked exactly once, and its default answer 0 lets the removal go ahead. The
// window closes by itself afterwards.
TEST_F(AppointmentFrameTest, DeleteAsksTheObserverAndRemovesTheAppointment)
{
    const CString id = AddSingle(L"To delete");
    QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
    ASSERT_TRUE(frame);
    frame->GetCommandRouter()->Execute(ID_APPOINTMENT_DELETE);
    EXPECT_TRUE(WaitFor([&]() { return frame.isNull(); }));
    EXPECT_EQ(observer.deleteQuestions, std::vector<CString>{id});
    EXPECT_EQ(storage.Find(id), nullptr);
}

// The title changes while the user types and not only on saving. Its first word depends on the
// all-day flag, "Event" when it is set and "Appointment" otherwise.
TEST_F(AppointmentFrameTest, TitleFollowsTheSummaryAndTheAllDayFlag)
{
    QPointer<CAppointmentFrame> frame =
        OpenNew(FrameTestAppointment(COleDateTime(2025, 5, 6, 9, 0, 0), COleDateTime(2025, 5, 6, 9, 30, 0), L""));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Appointment - Untitled"));
    QTest::keyClicks(frame->GetBar1()->SummaryEdit(), QStringLiteral("Picnic"));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Appointment - Picnic"));
    QCheckBox* allDay = frame->GetBar2()->AllDayCheck();
    // Clicks near the left edge, on the box itself. A check box can be wider than its text, and a
    // click in the middle could then miss the part that reacts.
    QTest::mouseClick(allDay, Qt::LeftButton, {}, QPoint(8, allDay->height() / 2));
    EXPECT_TRUE(allDay->isChecked());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Event - Picnic"));
    // An all-day entry needs no times: the start time disappears, while for the end time only the
    // disabled state is checked.
    EXPECT_FALSE(frame->GetBar2()->StartTimeEdit()->isVisible());
    EXPECT_FALSE(frame->GetBar2()->EndTimeEdit()->isEnabled());
}

// Checks the order of tabs and panels, then goes through the Appointment tab and the application
// menu, nested menus included, to see that a disabled command has a description.
TEST_F(AppointmentFrameTest, TheRibbonHasTheAppointmentTabBeforeFormatText)
{
    const CString id = AddSingle(L"Ribbon");
    QPointer<CAppointmentFrame> frame = OpenExisting(PlannerKey::Of(id));
    ASSERT_TRUE(frame);
    const auto& categories = frame->GetRibbonBar()->Categories();
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0]->name, QStringLiteral("Appointment"));
    EXPECT_EQ(categories[1]->name, QStringLiteral("Format Text"));
    ASSERT_EQ(categories[0]->panels.size(), 2u);
    EXPECT_EQ(categories[0]->panels[0]->name, QStringLiteral("Actions"));
    EXPECT_EQ(categories[0]->panels[1]->name, QStringLiteral("Options"));
    // Every grey command of the window says why.
    CCommandRouter* router = frame->GetCommandRouter();
    // A std::function, because the lambda calls itself by this name; it captures walk by
    // reference.
    std::function<void(const std::vector<std::unique_ptr<RibbonElement>>&)> walk =
        [&](const std::vector<std::unique_ptr<RibbonElement>>& list) {
            for (const auto& element : list) {
                // Separators, labels and elements with id 0 are no commands and need no reason.
                if (element->id != 0 && element->kind != RibbonElementKind::Separator
                    && element->kind != RibbonElementKind::Label && !router->QueryState(element->id).IsEnabled()) {
                    EXPECT_FALSE(element->description.isEmpty()) << element->label.toStdString();
                }
                // Menus hold their entries in items, so the same check is applied one level down.
                walk(element->items);
            }
        };
    for (const auto& panel : categories[0]->panels)
        walk(panel->elements);
    walk(frame->GetRibbonBar()->ApplicationMenu().items);
    // Save is grey even in an editable window, so at least one command here really is disabled.
    EXPECT_FALSE(router->QueryState(ID_FILE_SAVE).IsEnabled());
    EXPECT_TRUE(router->QueryState(ID_APPOINTMENT_ALL_DAY).IsEnabled());
    EXPECT_TRUE(router->QueryState(IDC_APPOINTMENT_MEETING).IsEnabled());
}

} // namespace

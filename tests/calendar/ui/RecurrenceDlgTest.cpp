/*
 * Drives the recurrence dialog through its own widgets, found by object name, and checks the rule
 * it hands back, the prompts it shows and the way its fields update one another. A typical test
 * builds a CPlannerRule, constructs a CRecurrenceDlg from it without showing it, types or clicks,
 * presses OK and reads GetRule(). Prompts go to a shared recording prompter, so nothing blocks,
 * and a test that loops over rows has to clear it for each row. One test compares the generated
 * dates with python-dateutil run in a child process. The last test covers the separate dialog that
 * asks whether an occurrence or the whole series is meant.
 */
#include "calendar/ui/RecurrenceDlg.h"

#include "calendar/AppointmentEditing.h"
#include "calendar/ui/RecurrenceConfirmDlg.h"
#include "platform/planner/PlannerRule.h"
#include "records/ui/RecordDialogTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QProcess>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTimeEdit>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using RecurrenceDlgTestSetup = std::function<void(CPlannerRule&)>;

// The appointment runs from 9:00 to 10:30, stored as fractions of a day: 9 / 24 = 0.375 and 10.5 /
// 24 = 0.4375. The setup callback runs last, so it can override these defaults. Callbacks downcast
// with static_cast, so the type passed here must match the class they cast to.
std::unique_ptr<CPlannerRule> RecurrenceDlgTestRule(int type, const QDate& start,
                                                    const RecurrenceDlgTestSetup& setup = {})
{
    auto rule = CPlannerRule::Create(type);
    rule->m_startDate = PlannerDateValue(start);
    rule->m_timeStart = COleDateTimeSpan(9.0 / 24.0);
    rule->m_timeFinish = COleDateTimeSpan(10.5 / 24.0);
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    if (setup)
        setup(*rule);
    return rule;
}

// T must be the widget's real class, or a base of it, because the lookup goes by type as well as
// by name.
template <typename T> T* RecurrenceField(CRecurrenceDlg& dialog, const char* name)
{
    return RecordChild<T>(dialog, name);
}

// Replaces a line edit's text with real key events, so the dialog reacts as it does to a user.
// Returns void because ASSERT_NE needs that; a failed assert leaves only this helper, and the
// calling test goes on.
void RecurrenceType(CRecurrenceDlg& dialog, const char* name, const QString& text)
{
    QLineEdit* edit = RecurrenceField<QLineEdit>(dialog, name);
    ASSERT_NE(edit, nullptr);
    // Selecting first makes the first key replace the old text; otherwise the new digits would be
    // added to the old ones. With an empty text no key is sent and the old text stays.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Collects the texts of the prompts recorded since the last Clear(). Reading does not reset the
// record, so a later call returns the earlier messages again together with the new ones.
std::vector<CString> RecurrenceDlgMessages()
{
    std::vector<CString> texts;
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        texts.push_back(shown.request.text);
    return texts;
}

// Builds the expected text from the shared format constant, so tests check which day is named and
// not the wording itself.
CString RecurrenceShortMonths(int day)
{
    CString text;
    text.Format(kRecurrenceShortMonthsFormat, day);
    return text;
}

class RecurrenceDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A default-constructed QLocale copies the current default, so it has to be taken before
        // setDefault() replaces it.
        m_savedLocale = QLocale();
        // Expected texts such as "Tuesday" and "July" are English, so the tests must not depend on
        // the machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The prompter outlives a single test, and prompts left by an earlier one would break the
        // exact message comparisons.
        TestPrompter().Clear();
    }
    // The default locale is process-wide, so it is put back for other tests, also after a test
    // here has switched it to German.
    void TearDown() override { QLocale::setDefault(m_savedLocale); }

    // Clicks OK; true when the dialog closed with OK.
    static bool ClickOk(CRecurrenceDlg& dialog)
    {
        // click() runs the connected slots before it returns, so the result can be read at once,
        // without an event loop. A refused OK leaves the result at its initial value, which is not
        // Accepted.
        RecurrenceField<QPushButton>(dialog, "RecurrenceOk")->click();
        return dialog.result() == QDialog::Accepted;
    }

private:
    QLocale m_savedLocale;
};

// The warning about short months only informs: the page still changes and OK still closes the
// dialog with day 31 kept.
TEST_F(RecurrenceDlgTest, MonthlyDay31WarnsOnOkAndWhenLeavingThePage)
{
    auto rule = RecurrenceDlgTestRule(CPlannerRule::kMonthly, QDate(2025, 1, 31),
                                      [](CPlannerRule& r) { static_cast<CPlannerMonthlyRule&>(r).m_day = 31; });
    CRecurrenceDlg dialog(*rule, true, false);
    EXPECT_EQ(RecurrenceField<QLineEdit>(dialog, "RecurrenceMonthlyDay")->text(), QStringLiteral("31"));
    RecurrenceField<QRadioButton>(dialog, "RecurrenceWeekly")->click();
    EXPECT_EQ(RecurrenceDlgMessages(), std::vector<CString>{RecurrenceShortMonths(31)});
    RecurrenceField<QRadioButton>(dialog, "RecurrenceMonthly")->click();
    EXPECT_TRUE(ClickOk(dialog));
    // The messages add up: one from leaving the monthly page and one from OK. Going back from
    // Weekly to Monthly must add none.
    EXPECT_EQ(RecurrenceDlgMessages(), std::vector<CString>(2, RecurrenceShortMonths(31)));
    ASSERT_NE(dialog.GetRule(), nullptr);
    EXPECT_EQ(static_cast<const CPlannerMonthlyRule*>(dialog.GetRule())->m_day, 31);
}

// Each row changes a valid rule through the widgets and states whether OK may close the dialog.
// Rows come in pairs where a limit matters, such as an end date one day before the start and one
// on the start itself.
TEST_F(RecurrenceDlgTest, InvalidPatternsAreRefusedAndTheDialogKeepsItsInput)
{
    const struct
    {
        const char* name;
        int type;
        QDate start;
        std::function<void(CRecurrenceDlg&)> act;
        bool accepted;
    } rows[] = {
        {"February29FromNonLeapYear", CPlannerRule::kYearly, QDate(2025, 3, 1),
         [](CRecurrenceDlg& d) {
             // The month list counts from 0, so index 1 is February. The start date's year decides
             // whether day 29 exists: 2025 refuses it, while 2024 accepts it even though 29
             // February lies before the 1 March start.
             RecurrenceField<QComboBox>(d, "RecurrenceYearlyMonth")->setCurrentIndex(1);
             RecurrenceType(d, "RecurrenceYearlyDay", QStringLiteral("29"));
         },
         false},
        {"February29FromLeapYear", CPlannerRule::kYearly, QDate(2024, 3, 1),
         [](CRecurrenceDlg& d) {
             RecurrenceField<QComboBox>(d, "RecurrenceYearlyMonth")->setCurrentIndex(1);
             RecurrenceType(d, "RecurrenceYearlyDay", QStringLiteral("29"));
         },
         true},
        {"April31", CPlannerRule::kYearly, QDate(2024, 3, 1),
         [](CRecurrenceDlg& d) {
             // Index 3 is April, which has 30 days in any year, so the leap year of the start date
             // does not help here.
             RecurrenceField<QComboBox>(d, "RecurrenceYearlyMonth")->setCurrentIndex(3);
             RecurrenceType(d, "RecurrenceYearlyDay", QStringLiteral("31"));
         },
         false},
        {"WeeklyWithoutDays", CPlannerRule::kWeekly, QDate(2025, 3, 4),
         [](CRecurrenceDlg& d) {
             // All seven boxes are cleared, so the row does not depend on which days the rule
             // ticked. The temporary byte array behind constData() lives until the end of the full
             // expression, long enough for the lookup.
             for (int day = 0; day < 7; ++day)
                 RecurrenceField<QCheckBox>(d, QStringLiteral("RecurrenceWeeklyDay%1").arg(day).toLatin1().constData())
                     ->setChecked(false);
         },
         false},
        {"WeeklyIntervalZero", CPlannerRule::kWeekly, QDate(2025, 3, 4),
         [](CRecurrenceDlg& d) { RecurrenceType(d, "RecurrenceWeeklyInterval", QStringLiteral("0")); }, false},
        {"DailyInterval1001", CPlannerRule::kDaily, QDate(2025, 3, 4),
         [](CRecurrenceDlg& d) { RecurrenceType(d, "RecurrenceDailyInterval", QStringLiteral("1001")); }, false},
        {"EndByBeforeStart", CPlannerRule::kDaily, QDate(2025, 3, 4),
         [](CRecurrenceDlg& d) {
             RecurrenceField<QRadioButton>(d, "RecurrenceEndBy")->click();
             RecurrenceField<QDateEdit>(d, "RecurrenceEndDate")->setDate(QDate(2025, 3, 3));
         },
         false},
        {"EndByOnTheStartDate", CPlannerRule::kDaily, QDate(2025, 3, 4),
         [](CRecurrenceDlg& d) {
             RecurrenceField<QRadioButton>(d, "RecurrenceEndBy")->click();
             // The end date is inclusive: a range that ends on its own start date still holds one
             // day and is accepted.
             RecurrenceField<QDateEdit>(d, "RecurrenceEndDate")->setDate(QDate(2025, 3, 4));
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp() runs once per test and not once per row, so the messages of the previous row
        // must be dropped here.
        TestPrompter().Clear();
        auto rule = RecurrenceDlgTestRule(row.type, row.start);
        CRecurrenceDlg dialog(*rule, false, false);
        row.act(dialog);
        EXPECT_EQ(ClickOk(dialog), row.accepted);
        // A refusal must show exactly one message, and an accepted pattern none at all.
        EXPECT_EQ(RecurrenceDlgMessages(),
                  row.accepted ? std::vector<CString>{} : std::vector<CString>{CString(kRecurrencePatternInvalidText)});
        // After a refusal the dialog must still be on the page whose input was wrong, so that the
        // user can correct it.
        if (!row.accepted) {
            EXPECT_EQ(dialog.GetCurrentType(), row.type);
        }
    }
}

// The third constructor argument says that the series has exceptions, which makes OK ask before
// they are lost. Cancel must return to the dialog with the typed input intact, and a later OK must
// still work.
TEST_F(RecurrenceDlgTest, ExceptionsAreAskedAboutAndCancelKeepsTheDialog)
{
    auto rule = RecurrenceDlgTestRule(CPlannerRule::kDaily, QDate(2025, 3, 4));
    CRecurrenceDlg dialog(*rule, true, true);
    RecurrenceType(dialog, "RecurrenceDailyInterval", QStringLiteral("4"));
    // The answer has to be scripted before the click, because the prompt is raised and answered
    // inside it. Only one answer is queued, so the second OK below goes through without a scripted
    // Cancel.
    TestPrompter().Script({PromptResult::Cancel});
    EXPECT_FALSE(ClickOk(dialog));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    const PromptRequest asked = TestPrompter().Taken()[0].request;
    EXPECT_EQ(asked.text, CString(kRecurrenceExceptionsLostText));
    EXPECT_EQ(asked.buttons, PromptButtons::OkCancel);
    EXPECT_EQ(asked.icon, PromptIcon::Warning);
    EXPECT_EQ(RecurrenceField<QLineEdit>(dialog, "RecurrenceDailyInterval")->text(), QStringLiteral("4"));
    EXPECT_TRUE(ClickOk(dialog));
    EXPECT_EQ(static_cast<const CPlannerDailyRule*>(dialog.GetRule())->m_interval, 4);
}

// Tests both sides of each limit: 0 and 1, 999 and 1000. An empty field gets its own message
// because there is no number to compare with the range.
TEST_F(RecurrenceDlgTest, OccurrenceCountMustLieBetweenOneAnd999)
{
    const struct
    {
        const char* typed;
        const wchar_t* message; // null: accepted
    } rows[] = {
        {"0", L"Please enter an integer between 1 and 999."},
        {"1000", L"Please enter an integer between 1 and 999."},
        {"", L"Please enter an integer."},
        {"1", nullptr},
        {"999", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        TestPrompter().Clear();
        auto rule = RecurrenceDlgTestRule(CPlannerRule::kDaily, QDate(2025, 3, 4));
        CRecurrenceDlg dialog(*rule, false, false);
        QLineEdit* count = RecurrenceField<QLineEdit>(dialog, "RecurrenceOccurrences");
        count->selectAll();
        // The empty row sends no further keys, so Backspace is what clears the selected text. It
        // also counts as an edit, which is why "End after" is expected to be chosen for that row
        // too.
        QTest::keyClick(count, Qt::Key_Backspace);
        QTest::keyClicks(count, QString::fromLatin1(row.typed));
        // Typing the count chooses "End after".
        EXPECT_TRUE(RecurrenceField<QRadioButton>(dialog, "RecurrenceEndAfter")->isChecked());
        EXPECT_EQ(ClickOk(dialog), row.message == nullptr);
        if (row.message) {
            EXPECT_EQ(RecurrenceDlgMessages(), std::vector<CString>{CString(row.message)});
        } else {
            EXPECT_EQ(dialog.GetRule()->m_rangeType, CPlannerRule::kEndAfterCount);
            EXPECT_EQ(dialog.GetRule()->m_count, QString::fromLatin1(row.typed).toInt());
        }
    }
}

// Follows one dialog through a chain of edits, so each expectation builds on the state left by the
// step before; moving a step changes the numbers after it. The count starts at 7 so that a later
// reset to 10 can be seen.
TEST_F(RecurrenceDlgTest, FieldsFollowEachOther)
{
    auto rule = RecurrenceDlgTestRule(CPlannerRule::kDaily, QDate(2025, 3, 4), [](CPlannerRule& r) {
        r.m_rangeType = CPlannerRule::kEndAfterCount;
        r.m_count = 7;
    });
    CRecurrenceDlg dialog(*rule, false, false);
    auto* start = RecurrenceField<QTimeEdit>(dialog, "RecurrenceStartTime");
    auto* end = RecurrenceField<QTimeEdit>(dialog, "RecurrenceEndTime");
    auto* hours = RecurrenceField<QSpinBox>(dialog, "RecurrenceDurationHours");
    auto* minutes = RecurrenceField<QSpinBox>(dialog, "RecurrenceDurationMinutes");
    auto* count = RecurrenceField<QLineEdit>(dialog, "RecurrenceOccurrences");
    auto* endDate = RecurrenceField<QDateEdit>(dialog, "RecurrenceEndDate");
    EXPECT_EQ(start->time(), QTime(9, 0));
    EXPECT_EQ(end->time(), QTime(10, 30));
    // 10:30 minus 9:00 is 90 minutes, split into 1 hour and 30 minutes.
    EXPECT_EQ(hours->value(), 1);
    EXPECT_EQ(minutes->value(), 30);
    EXPECT_EQ(count->text(), QStringLiteral("7"));
    // The rule ends after a count and gives no end date, so the field shows the start date plus
    // one year.
    EXPECT_EQ(endDate->date(), QDate(2026, 3, 4));

    // A new start keeps the duration; a new duration moves the end.
    start->setTime(QTime(14, 0));
    // 14:00 plus the kept 1:30 gives 15:30.
    EXPECT_EQ(end->time(), QTime(15, 30));
    hours->setValue(2);
    // Only the hours changed, so the duration is now 2:30 and 14:00 becomes 16:30.
    EXPECT_EQ(end->time(), QTime(16, 30));
    // An end before the start becomes the start; the duration follows the end.
    end->setTime(QTime(13, 0));
    EXPECT_EQ(end->time(), QTime(14, 0));
    EXPECT_EQ(hours->value(), 0);
    EXPECT_EQ(minutes->value(), 0);
    end->setTime(QTime(14, 45));
    EXPECT_EQ(minutes->value(), 45);

    // Choosing an end date chooses "End by" and puts the count back to 10.
    endDate->setDate(QDate(2025, 6, 30));
    EXPECT_TRUE(RecurrenceField<QRadioButton>(dialog, "RecurrenceEndBy")->isChecked());
    EXPECT_EQ(count->text(), QStringLiteral("10"));
    // "End after" puts the end date a year after the start.
    RecurrenceField<QRadioButton>(dialog, "RecurrenceEndAfter")->click();
    EXPECT_EQ(endDate->date(), QDate(2026, 3, 4));
    // Moves the count away from 10, so that the reset caused by "No end" is visible.
    RecurrenceType(dialog, "RecurrenceOccurrences", QStringLiteral("12"));
    RecurrenceField<QRadioButton>(dialog, "RecurrenceNoEnd")->click();
    EXPECT_EQ(count->text(), QStringLiteral("10"));
    EXPECT_EQ(endDate->date(), QDate(2026, 3, 4));
    // Typing in the daily interval chooses "Every".
    RecurrenceField<QRadioButton>(dialog, "RecurrenceDailyWeekday")->click();
    // "Every weekday" was chosen just before, so the check below can only pass if the typing
    // itself switches the option back.
    RecurrenceType(dialog, "RecurrenceDailyInterval", QStringLiteral("2"));
    EXPECT_TRUE(RecurrenceField<QRadioButton>(dialog, "RecurrenceDailyEvery")->isChecked());

    EXPECT_TRUE(ClickOk(dialog));
    const CPlannerRule* saved = dialog.GetRule();
    EXPECT_EQ(saved->m_rangeType, CPlannerRule::kNoEnd);
    EXPECT_EQ(saved->m_timeStart, COleDateTimeSpan(14.0 / 24.0));
    // The end was last set to 14:45, which is 885 of the day's 1440 minutes, about 0.6146. That
    // fraction has no exact binary form, so the comparison allows for rounding.
    EXPECT_DOUBLE_EQ(saved->m_timeFinish.m_span, (14.0 * 60 + 45) / 1440.0);
}

// A round trip: load a rule, press OK without edits, compare the stored rule with the original,
// then open a second dialog on the stored rule and check what it shows. Saving and loading errors
// thus show up separately.
TEST_F(RecurrenceDlgTest, EachPageStoresItsRuleAndShowsItAgain)
{
    const QDate start(2025, 3, 11); // a Tuesday
    const struct
    {
        const char* name;
        std::unique_ptr<CPlannerRule> rule;
        std::vector<std::pair<const char*, QString>> shown; // line edits and lists by name
    } rows[] = {
        {"DailyEvery3Days",
         RecurrenceDlgTestRule(CPlannerRule::kDaily, start,
                               [](CPlannerRule& r) { static_cast<CPlannerDailyRule&>(r).m_interval = 3; }),
         {{"RecurrenceDailyInterval", QStringLiteral("3")}}},
        {"WeeklyTuesdayAndFridayEvery2Weeks",
         RecurrenceDlgTestRule(CPlannerRule::kWeekly, start,
                               [](CPlannerRule& r) {
                                   auto& w = static_cast<CPlannerWeeklyRule&>(r);
                                   w.m_interval = 2;
                                   // The days are bit flags counted from Monday as bit 0, so
                                   // Tuesday is 0x02 and Friday is 0x10, together 0x12.
                                   w.m_days = 0x02 | 0x10;
                               }),
         {{"RecurrenceWeeklyInterval", QStringLiteral("2")}}},
        {"MonthlySecondTuesdayEvery3Months",
         RecurrenceDlgTestRule(CPlannerRule::kMonthly, start,
                               [](CPlannerRule& r) {
                                   auto& m = static_cast<CPlannerMonthlyRule&>(r);
                                   // Option 1 picks the "second Tuesday" form over a fixed day
                                   // number. Week numbers count from 0, so 1 is "second" and 4 is
                                   // "last". Day types 0 to 2 are general entries and Monday is 3,
                                   // which makes Tuesday 4.
                                   m.m_option = 1;
                                   m.m_weekNumber = 1;
                                   m.m_dayType = 4;
                                   m.m_dayTypeInterval = 3;
                               }),
         {{"RecurrenceMonthlyTheMonths", QStringLiteral("3")},
          {"RecurrenceMonthlyWeek", QStringLiteral("second")},
          {"RecurrenceMonthlyDayType", QStringLiteral("Tuesday")}}},
        {"MonthlyDay15Every2Months",
         RecurrenceDlgTestRule(CPlannerRule::kMonthly, start,
                               [](CPlannerRule& r) {
                                   auto& m = static_cast<CPlannerMonthlyRule&>(r);
                                   // The option keeps its default, the fixed day number, so the
                                   // fields for that form must be the enabled ones.
                                   m.m_day = 15;
                                   m.m_dayInterval = 2;
                               }),
         {{"RecurrenceMonthlyDay", QStringLiteral("15")}, {"RecurrenceMonthlyDayMonths", QStringLiteral("2")}}},
        {"YearlyJuly4",
         RecurrenceDlgTestRule(CPlannerRule::kYearly, start,
                               [](CPlannerRule& r) {
                                   auto& y = static_cast<CPlannerYearlyRule&>(r);
                                   // Months in a rule count from 1, so 7 is July, while the month
                                   // lists in the dialog count from 0.
                                   y.m_dayMonth = 7;
                                   y.m_day = 4;
                               }),
         {{"RecurrenceYearlyMonth", QStringLiteral("July")}, {"RecurrenceYearlyDay", QStringLiteral("4")}}},
        {"YearlyLastWeekendDayOfNovember",
         RecurrenceDlgTestRule(CPlannerRule::kYearly, start,
                               [](CPlannerRule& r) {
                                   auto& y = static_cast<CPlannerYearlyRule&>(r);
                                   y.m_option = 1;
                                   y.m_weekNumber = 4;
                                   y.m_dayType = 2;
                                   y.m_dayTypeMonth = 11;
                               }),
         {{"RecurrenceYearlyWeek", QStringLiteral("last")},
          {"RecurrenceYearlyDayType", QStringLiteral("weekend day")},
          {"RecurrenceYearlyTheMonth", QStringLiteral("November")}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestPrompter().Clear();
        // Declared outside the block and filled with a clone, so the stored rule survives the
        // first dialog's destruction.
        std::unique_ptr<CPlannerRule> stored;
        {
            CRecurrenceDlg dialog(*row.rule, true, false);
            ASSERT_TRUE(ClickOk(dialog));
            stored = dialog.GetRule()->Clone();
        }
        auto expected = row.rule->Clone();
        // The dialog stores a start date already moved to the first date that fits the pattern, so
        // the expected rule needs the same step. Without it, a 4 July rule set up on 11 March
        // would not compare equal.
        expected->MoveStartToFirstDate();
        EXPECT_TRUE(stored->Equals(*expected));
        CRecurrenceDlg again(*stored, true, false);
        EXPECT_EQ(again.GetCurrentType(), row.rule->GetType());
        for (const auto& [name, text] : row.shown) {
            // The listed names mix line edits and combo boxes, so the lookup uses the common base
            // and the casts below pick the right text. A field of another class would only be
            // checked for being enabled.
            QWidget* field = again.findChild<QWidget*>(QLatin1String(name));
            ASSERT_NE(field, nullptr) << name;
            if (auto* edit = qobject_cast<QLineEdit*>(field)) {
                EXPECT_EQ(edit->text(), text) << name;
            } else if (auto* list = qobject_cast<QComboBox*>(field)) {
                EXPECT_EQ(list->currentText(), text) << name;
            }
            EXPECT_TRUE(field->isEnabled()) << name;
        }
        const char* const radios[] = {"RecurrenceDaily", "RecurrenceWeekly", "RecurrenceMonthly", "RecurrenceYearly"};
        // Type values run from 1 to 4 in the order of this array, hence the minus one. The two
        // orders must stay in step.
        EXPECT_TRUE(RecurrenceField<QRadioButton>(again, radios[row.rule->GetType() - 1])->isChecked());
    }
}

// Remove closes the dialog with Accepted but leaves GetRule() null, so a caller must check the
// pointer even after OK. The button is enabled only when the second constructor argument is true.
// The count of 0 would be refused by OK; Remove skips that check and shows no prompt.
TEST_F(RecurrenceDlgTest, RemoveRecurrenceGivesNoRuleAndNeedsARule)
{
    auto rule = RecurrenceDlgTestRule(CPlannerRule::kWeekly, QDate(2025, 3, 4));
    {
        CRecurrenceDlg dialog(*rule, false, false);
        EXPECT_FALSE(RecurrenceField<QPushButton>(dialog, "RecurrenceRemove")->isEnabled());
    }
    CRecurrenceDlg dialog(*rule, true, false);
    // Whatever the other fields hold.
    RecurrenceType(dialog, "RecurrenceOccurrences", QStringLiteral("0"));
    RecurrenceField<QPushButton>(dialog, "RecurrenceRemove")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetRule(), nullptr);
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

// 8 March 2025 is a Saturday, so the first date that fits "every weekday" is Monday the 10th, and
// the stored start moves there. Pattern 1 is the weekday form of a daily rule.
TEST_F(RecurrenceDlgTest, AWeekdayRuleSetUpOnASaturdayStartsOnTheMonday)
{
    auto rule = RecurrenceDlgTestRule(CPlannerRule::kDaily, QDate(2025, 3, 8));
    CRecurrenceDlg dialog(*rule, false, false);
    RecurrenceField<QRadioButton>(dialog, "RecurrenceDailyWeekday")->click();
    ASSERT_TRUE(ClickOk(dialog));
    EXPECT_EQ(PlannerDateOf(dialog.GetRule()->m_startDate), QDate(2025, 3, 10));
    EXPECT_EQ(static_cast<const CPlannerDailyRule*>(dialog.GetRule())->m_pattern, 1);
}

// Pages of the other types are filled in from the start date, 13 March 2025. Day boxes count from
// Monday as 0, so Thursday is box 3; box 0 is checked as well to rule out a fixed Monday default.
TEST_F(RecurrenceDlgTest, OtherPatternsStartFromTheStartDate)
{
    auto rule = RecurrenceDlgTestRule(CPlannerRule::kDaily, QDate(2025, 3, 13)); // a Thursday
    CRecurrenceDlg dialog(*rule, false, false);
    RecurrenceField<QRadioButton>(dialog, "RecurrenceWeekly")->click();
    EXPECT_TRUE(RecurrenceField<QCheckBox>(dialog, "RecurrenceWeeklyDay3")->isChecked());
    EXPECT_FALSE(RecurrenceField<QCheckBox>(dialog, "RecurrenceWeeklyDay0")->isChecked());
    RecurrenceField<QRadioButton>(dialog, "RecurrenceMonthly")->click();
    EXPECT_EQ(RecurrenceField<QLineEdit>(dialog, "RecurrenceMonthlyDay")->text(), QStringLiteral("13"));
    EXPECT_EQ(RecurrenceField<QComboBox>(dialog, "RecurrenceMonthlyDayType")->currentText(),
              QStringLiteral("Thursday"));
    RecurrenceField<QRadioButton>(dialog, "RecurrenceYearly")->click();
    EXPECT_EQ(RecurrenceField<QComboBox>(dialog, "RecurrenceYearlyMonth")->currentText(), QStringLiteral("March"));
    EXPECT_EQ(RecurrenceField<QLineEdit>(dialog, "RecurrenceYearlyDay")->text(), QStringLiteral("13"));
}

TEST_F(RecurrenceDlgTest, DayAndMonthNamesComeFromTheLocaleMondayFirst)
{
    // Set before the dialog is constructed, because the names are already in the widgets when the
    // constructor returns. TearDown() restores the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto rule = RecurrenceDlgTestRule(CPlannerRule::kWeekly, QDate(2025, 3, 4));
    CRecurrenceDlg dialog(*rule, false, false);
    EXPECT_EQ(RecurrenceField<QCheckBox>(dialog, "RecurrenceWeeklyDay0")->text(), QStringLiteral("Montag"));
    EXPECT_EQ(RecurrenceField<QCheckBox>(dialog, "RecurrenceWeeklyDay6")->text(), QStringLiteral("Sonntag"));
    QComboBox* dayTypes = RecurrenceField<QComboBox>(dialog, "RecurrenceMonthlyDayType");
    // Three general entries come before the seven weekdays, so Monday sits at index 3.
    ASSERT_EQ(dayTypes->count(), 10);
    EXPECT_EQ(dayTypes->itemText(3), QStringLiteral("Montag"));
    QComboBox* months = RecurrenceField<QComboBox>(dialog, "RecurrenceYearlyMonth");
    ASSERT_EQ(months->count(), 12);
    EXPECT_EQ(months->itemText(0), QStringLiteral("Januar"));
}

// The dates of rules made through the dialog, against python-dateutil.
TEST_F(RecurrenceDlgTest, RulesMadeInTheDialogGiveTheDatesOfDateutil)
{
    // Each row describes the same series twice: as clicks in the dialog and as an RRULE string. A
    // change to one side needs the matching change to the other.
    const struct
    {
        const char* name;
        QDate start;
        std::function<void(CRecurrenceDlg&)> act;
        const char* rrule;
    } rows[] = {
        {"DailyEvery3DaysCount20", QDate(2025, 1, 6),
         [](CRecurrenceDlg& d) {
             RecurrenceType(d, "RecurrenceDailyInterval", QStringLiteral("3"));
             RecurrenceType(d, "RecurrenceOccurrences", QStringLiteral("20"));
         },
         "FREQ=DAILY;INTERVAL=3;COUNT=20"},
        {"WeeklyTuesdayThursdayEvery2WeeksCount9", QDate(2025, 1, 6),
         [](CRecurrenceDlg& d) {
             RecurrenceField<QRadioButton>(d, "RecurrenceWeekly")->click();
             RecurrenceType(d, "RecurrenceWeeklyInterval", QStringLiteral("2"));
             // 6 January 2025 is a Monday, so the weekly page opens with that day ticked. It has
             // to be cleared, since the RRULE names only Tuesday and Thursday.
             RecurrenceField<QCheckBox>(d, "RecurrenceWeeklyDay0")->setChecked(false);
             RecurrenceField<QCheckBox>(d, "RecurrenceWeeklyDay1")->setChecked(true);
             RecurrenceField<QCheckBox>(d, "RecurrenceWeeklyDay3")->setChecked(true);
             RecurrenceType(d, "RecurrenceOccurrences", QStringLiteral("9"));
         },
         "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=MO;COUNT=9"},
        {"MonthlySecondTuesdayEvery3MonthsUntil2026", QDate(2025, 1, 6),
         [](CRecurrenceDlg& d) {
             RecurrenceField<QRadioButton>(d, "RecurrenceMonthly")->click();
             RecurrenceField<QRadioButton>(d, "RecurrenceMonthlyTheOption")->click();
             RecurrenceField<QComboBox>(d, "RecurrenceMonthlyWeek")->setCurrentIndex(1);
             RecurrenceField<QComboBox>(d, "RecurrenceMonthlyDayType")->setCurrentIndex(4);
             RecurrenceType(d, "RecurrenceMonthlyTheMonths", QStringLiteral("3"));
             // Setting the date also chooses "End by". The matching UNTIL runs to 23:59:59, so
             // that an occurrence at 9:00 on the last day would still count.
             RecurrenceField<QDateEdit>(d, "RecurrenceEndDate")->setDate(QDate(2026, 12, 31));
         },
         "FREQ=MONTHLY;INTERVAL=3;BYDAY=+2TU;UNTIL=20261231T235959"},
        {"YearlyLastFridayOfOctober", QDate(2025, 1, 6),
         [](CRecurrenceDlg& d) {
             RecurrenceField<QRadioButton>(d, "RecurrenceYearly")->click();
             RecurrenceField<QRadioButton>(d, "RecurrenceYearlyTheOption")->click();
             // Index 4 is "last", day type 7 is Friday (Monday is 3) and month index 9 is October,
             // matching BYDAY=-1FR and BYMONTH=10. The series has no end, so the date window cuts
             // it to three dates: 31 October 2025, 30 October 2026 and 29 October 2027.
             RecurrenceField<QComboBox>(d, "RecurrenceYearlyWeek")->setCurrentIndex(4);
             RecurrenceField<QComboBox>(d, "RecurrenceYearlyDayType")->setCurrentIndex(7);
             RecurrenceField<QComboBox>(d, "RecurrenceYearlyTheMonth")->setCurrentIndex(9);
         },
         "FREQ=YEARLY;BYMONTH=10;BYDAY=-1FR"},
    };
    // The same window is written out again in the Python script below; the two must be changed
    // together.
    const QDate first(2025, 1, 1);
    const QDate last(2027, 12, 31);
    QString input;
    std::map<std::string, QStringList> ours;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto rule = RecurrenceDlgTestRule(CPlannerRule::kDaily, row.start);
        CRecurrenceDlg dialog(*rule, false, false);
        row.act(dialog);
        ASSERT_TRUE(ClickOk(dialog));
        const CPlannerRule* made = dialog.GetRule();
        for (const QDate& date : made->DatesBetween(first, last))
            ours[row.name] << date.toString(Qt::ISODate);
        // One line per row, so that a single Python process handles the whole table. The script
        // splits at '|', so names and rules must not contain that character.
        input +=
            QStringLiteral("%1|%2T090000|%3\n")
                .arg(QLatin1String(row.name), row.start.toString(QStringLiteral("yyyyMMdd")), QLatin1String(row.rrule));
    }
    QProcess python;
    // Needs this interpreter with dateutil installed. If it cannot start, waitForFinished()
    // returns false and the test fails instead of being skipped.
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import sys, datetime\n"
                                              "from dateutil.rrule import rrulestr\n"
                                              "first = datetime.datetime(2025, 1, 1)\n"
                                              "last = datetime.datetime(2027, 12, 31, 23, 59, 59)\n"
                                              "for line in sys.stdin.read().splitlines():\n"
                                              "    name, start, rule = line.split('|')\n"
                                              "    r = rrulestr('DTSTART:' + start + '\\nRRULE:' + rule)\n"
                                              "    print(name + '|' + ','.join(d.strftime('%Y-%m-%d') for d in "
                                              "r.between(first, last, inc=True)))\n")});
    python.write(input.toUtf8());
    // The script reads its input up to end of file, so without closing the channel it would wait
    // until the timeout.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::map<std::string, std::string> theirs;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        const qsizetype bar = line.indexOf('|');
        // The output ends with a newline, so the split leaves an empty last piece; it has no bar
        // and is skipped.
        if (bar > 0)
            theirs[line.left(bar).toStdString()] = line.mid(bar + 1).toStdString();
    }
    for (const auto& row : rows) {
        // Checked before indexing, because operator[] would quietly insert an empty entry for a
        // missing name.
        ASSERT_EQ(theirs.count(row.name), 1u) << row.name;
        // Two empty lists would compare equal, so a row that produced no dates must fail here.
        EXPECT_FALSE(ours[row.name].isEmpty()) << row.name;
        EXPECT_EQ(ours[row.name].join(QLatin1Char(',')).toStdString(), theirs[row.name]) << row.name;
    }
}

// The flag passed to the constructor selects between the open and the delete wording. The subject
// holds a percent sign and a tag on purpose: both must appear unchanged, neither used as a format
// code nor rendered as markup.
TEST(RecurrenceConfirmDlgTest, BothQuestionsNameTheAppointmentAndDefaultToTheOccurrence)
{
    const struct
    {
        bool open;
        const char* caption;
        const char* text;
        const char* occurrence;
        const char* series;
    } rows[] = {
        {true, "Open Recurring Item",
         "\"Budget 100% <b>\" is a recurring appointment. Do you want to open only this occurrence or the series?",
         "Open this &occurrence.", "Open the &series."},
        {false, "Confirm Delete",
         "Do you want to delete all occurrences of the recurring appointment \"Budget 100% <b>\", or just this one?",
         "Delete this &occurrence.", "Delete the &series."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        CRecurrenceConfirmDlg dialog(CString(L"Budget 100% <b>"), row.open);
        EXPECT_EQ(dialog.windowTitle().toStdString(), row.caption);
        auto* text = dialog.findChild<QLabel*>(QStringLiteral("RecurrenceConfirmText"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text().toStdString(), row.text);
        // With automatic format detection a QLabel could take the subject's tag for rich text.
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("RecurrenceConfirmIcon"))->pixmap().isNull());
        EXPECT_EQ(dialog.OccurrenceRadio()->text().toStdString(), row.occurrence);
        EXPECT_EQ(dialog.SeriesRadio()->text().toStdString(), row.series);
        EXPECT_TRUE(dialog.OccurrenceRadio()->isChecked());
        dialog.accept();
        // The answer is 1 for the single occurrence and 0 for the series, so 0 here does not mean
        // that the dialog was cancelled.
        EXPECT_EQ(dialog.GetAnswer(), 1);
        // A fresh dialog is used because the first one has already been accepted with the default
        // choice.
        CRecurrenceConfirmDlg series(CString(L"x"), row.open);
        series.SeriesRadio()->click();
        series.accept();
        EXPECT_EQ(series.GetAnswer(), 0);
    }
}

} // namespace

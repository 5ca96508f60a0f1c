/*
 * Checks the functions that load, save and delete an appointment edit, against a real storage and
 * without a window. The tests that change something share one daily series with one changed date.
 * They read its fields into an AppointmentEditorFields, alter them, save, and look the series up
 * again by its id. The rule passed as pending and the rule the edit opened with together decide
 * whether the exceptions survive. A refusing observer shows that a rejected change leaves the
 * storage as it was.
 */
#include "calendar/AppointmentEditing.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarSources.h"
#include "platform/planner/AppointmentStorage.h"

#include <gtest/gtest.h>

namespace {

// Refuses every change, as the calendar view does while it cannot store.
class CAppointmentEditingRefusal final : public IAppointmentStorageObserver
{
public:
    void OnAppointmentAdded(const PlannerKey&) override {}
    bool OnAppointmentUpdating(const PlannerKey&, const CPlannerAppointment&, const COleDateTime&) override
    {
        return false;
    }
    void OnAppointmentUpdated(const PlannerKey&, const COleDateTime&) override {}
    void OnAllAppointmentsRemoved() override {}
    // With -1 DeleteAppointmentEdit ends as Refused. The observer of the frame tests answers 0,
    // and there the appointment goes.
    int OnDeleteAppointment(const CPlannerAppointment&, bool) override { return -1; }
};

// Adds a daily series from 3 March 2025, 10:00 to 11:00, whose 4 March is already an exception,
// and returns its id. Call it before an observer that refuses is set, or the update of that one
// date fails.
CString AddEditingSeries(CAppointmentStorage& storage)
{
    auto series = std::make_unique<CAppointment>(COleDateTime(2025, 3, 3, 10, 0, 0), COleDateTime(2025, 3, 3, 11, 0, 0),
                                                 CString(L"Series"), CPlannerAppointment::kAutomaticColor,
                                                 CPlannerAppointment::kAutomaticColor, 0xFF0000);
    auto rule = CPlannerRule::Create(CPlannerRule::kDaily);
    rule->m_startDate = PlannerDateValue(QDate(2025, 3, 3));
    // A span counts in days, so 10.0 / 24.0 is 10:00.
    rule->m_timeStart = COleDateTimeSpan(10.0 / 24.0);
    rule->m_timeFinish = COleDateTimeSpan(11.0 / 24.0);
    series->SetRecurrenceRule(std::move(rule));
    const CString id = storage.Add(std::move(series));
    // One changed occurrence.
    auto occurrence = storage.CloneOccurrence(PlannerKey::Occurrence(id, QDate(2025, 3, 4)));
    // This is a copy, so the storage learns of the new text only through the Update below.
    occurrence->SetDescription(CString(L"Changed once"));
    EXPECT_TRUE(storage.Update(PlannerKey::Occurrence(id, QDate(2025, 3, 4)), *occurrence->CreatePropertyCopy()));
    return id;
}

// A reminder is worded in the largest unit that divides it evenly: 180 is 3 hours and 4320 is 3
// days, but 45 stays in minutes. A value the list lacks is sorted in.
TEST(AppointmentEditingTest, ReminderTextsAndAStoredReminderTheListDoesNotOffer)
{
    const struct
    {
        int minutes;
        const char* text;
    } rows[] = {
        {-1, "None"},
        {0, "At time of event"},
        {45, "45 minutes before"},
        {1, "1 minute before"},
        {180, "3 hours before"},
        {4320, "3 days before"},
        {20160, "2 weeks before"},
        {10080, "1 week before"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatReminderChoice(row.minutes).ToStdString(), row.text) << row.minutes;

    // 30 is already offered and -7 is no reminder to add, so both lists keep their 11 entries.
    EXPECT_EQ(AppointmentReminderChoices(30).size(), 11u);
    EXPECT_EQ(AppointmentReminderChoices(-7).size(), 11u);
    const std::vector<ReminderChoice> with45 = AppointmentReminderChoices(45);
    // Must hold before the indexing below, which reads up to with45[7].
    ASSERT_EQ(with45.size(), 12u);
    // At its place between 30 minutes and 1 hour.
    EXPECT_EQ(with45[5].minutes, 30);
    EXPECT_EQ(with45[6], (ReminderChoice{45, CString(L"45 minutes before")}));
    EXPECT_EQ(with45[7].minutes, 60);
    EXPECT_EQ(AppointmentReminderChoices(50000).back().minutes, 50000);
}

// The edit is made on 6 March, an ordinary date, while the exception sits on 4 March. Saving with
// a changed rule therefore has to reach the whole series and not just the edited date.
TEST(AppointmentEditingTest, ANewRuleOnAnOccurrenceGivesTheSeriesItsFieldsAndDropsTheExceptions)
{
    CAppointmentStorage storage([]() { return NewCalendarEntryId(); });
    const CString id = AddEditingSeries(storage);
    const PlannerKey key = PlannerKey::Occurrence(id, QDate(2025, 3, 6));
    auto occurrence = FindEditedAppointment(storage, AppointmentEditKind::Occurrence, key);
    ASSERT_NE(occurrence, nullptr);
    AppointmentEditorFields fields = ReadAppointmentEditorFields(*occurrence);
    fields.summary = CString(L"Every other day");
    fields.location = CString(L"Hall");
    // Two separate clones, so that changing the interval of pending alters neither the opening
    // rule nor the stored one.
    auto opening = storage.Find(id)->GetRecurrenceRule()->Clone();
    auto pending = opening->Clone();
    // The cast holds because AddEditingSeries made the rule as kDaily.
    static_cast<CPlannerDailyRule&>(*pending).m_interval = 2;

    EXPECT_EQ(SaveAppointmentEdit(storage, AppointmentEditKind::Occurrence, key, nullptr, fields, pending.get(),
                                  opening.get()),
              AppointmentEditOutcome::Done);
    const auto* series = dynamic_cast<const CAppointment*>(storage.Find(id));
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->GetDescription(), CString(L"Every other day"));
    EXPECT_EQ(series->GetLocation(), CString(L"Hall"));
    EXPECT_TRUE(series->GetRecurrenceRule()->Equals(*pending));
    EXPECT_TRUE(series->GetRecurrence()->GetExceptions().empty());
    // The series runs at its rule's times, from its first date.
    EXPECT_EQ(series->GetStart(), COleDateTime(2025, 3, 3, 10, 0, 0));
}

// The counterpart of the test above: pending and opening rule are equal, so the new summary is
// stored and the exception of 4 March stays.
TEST(AppointmentEditingTest, TheSameRuleOnASeriesKeepsItsExceptions)
{
    CAppointmentStorage storage([]() { return NewCalendarEntryId(); });
    const CString id = AddEditingSeries(storage);
    auto series = FindEditedAppointment(storage, AppointmentEditKind::Series, PlannerKey::Of(id));
    AppointmentEditorFields fields = ReadAppointmentEditorFields(*series);
    fields.summary = CString(L"Renamed");
    // The times the hidden fields hold do not move a series.
    fields.start = COleDateTime(2030, 1, 1, 8, 0, 0);
    fields.finish = COleDateTime(2030, 1, 1, 9, 0, 0);
    const auto rule = storage.Find(id)->GetRecurrenceRule()->Clone();
    EXPECT_EQ(SaveAppointmentEdit(storage, AppointmentEditKind::Series, PlannerKey::Of(id), nullptr, fields, rule.get(),
                                  rule.get()),
              AppointmentEditOutcome::Done);
    EXPECT_EQ(storage.Find(id)->GetDescription(), CString(L"Renamed"));
    EXPECT_EQ(storage.Find(id)->GetStart(), COleDateTime(2025, 3, 3, 10, 0, 0));
    EXPECT_EQ(storage.Find(id)->GetRecurrence()->GetExceptions().size(), 1u);
}

// The save passes no pending rule for a series that had one, which would turn it into a single
// appointment if it were accepted.
TEST(AppointmentEditingTest, ARefusedChangeLeavesTheStorageAsItWas)
{
    CAppointmentStorage storage([]() { return NewCalendarEntryId(); });
    const CString id = AddEditingSeries(storage);
    // A deep copy, so the comparison at the end does not depend on what happens to the stored
    // object.
    const auto before = storage.Find(id)->Clone();
    CAppointmentEditingRefusal refusal;
    storage.SetObserver(&refusal);
    auto series = FindEditedAppointment(storage, AppointmentEditKind::Series, PlannerKey::Of(id));
    AppointmentEditorFields fields = ReadAppointmentEditorFields(*series);
    fields.summary = CString(L"Refused");
    EXPECT_EQ(SaveAppointmentEdit(storage, AppointmentEditKind::Series, PlannerKey::Of(id), nullptr, fields, nullptr,
                                  before->GetRecurrenceRule()),
              AppointmentEditOutcome::Refused);
    EXPECT_EQ(DeleteAppointmentEdit(storage, AppointmentEditKind::Series, PlannerKey::Of(id)),
              AppointmentEditOutcome::Refused);
    // refusal is destroyed before storage, because it was declared later, so the storage must let
    // go of its pointer first.
    storage.SetObserver(nullptr);
    const CPlannerAppointment* after = storage.Find(id);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->GetDescription(), CString(L"Series"));
    EXPECT_TRUE(after->IsRecurrenceMaster());
    EXPECT_EQ(after->GetRecurrence()->GetExceptions(), before->GetRecurrence()->GetExceptions());
}

} // namespace

/*
 * Checks an appointment storage from outside: what adding, querying, updating, replacing,
 * modifying and removing do to its contents, and which notices they cause. Each test gets a fresh
 * fixture whose storage draws new entry ids K1, K2 and so on from a counter and reports to a
 * scripted observer. The observer writes its calls into a log as text, so a test can compare
 * content and notices as plain strings. Tests often clear that log after filling the storage,
 * because each successful Add leaves an entry of its own. All dates lie in January 2024, where the
 * 1st is a Monday, and the expected occurrences depend on that.
 */
#include "platform/planner/AppointmentStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The smallest appointment class: a key and one link to the outside world.
class CStorageTestAppointment final : public CPlannerAppointment
{
public:
    CStorageTestAppointment() = default;
    CStorageTestAppointment(const COleDateTime& start, const COleDateTime& finish, const wchar_t* description)
        : CPlannerAppointment(start, finish, CString(description), kAutomaticColor, kAutomaticColor, kAutomaticColor)
    {}
    // Copies through the copy constructor, so the entry id and the link go along with the dates
    // and the text.
    std::unique_ptr<CPlannerAppointment> Clone() const override
    {
        return std::make_unique<CStorageTestAppointment>(*this);
    }
    // Gives a blank object of the same class, with neither entry id nor link. Code that builds on
    // it must bring the link over separately through TakeLinksFrom.
    std::unique_ptr<CPlannerAppointment> CreateEmpty() const override
    {
        return std::make_unique<CStorageTestAppointment>();
    }
    const CString& GetEntryId() const override { return m_entryId; }
    void SetEntryId(const CString& entryId) override { m_entryId = entryId; }
    void TakeLinksFrom(const CPlannerAppointment& replaced) override
    {
        // The cast is unchecked, so the replaced appointment must be of this class too. That holds
        // here because the tests put no other class into the storage.
        link = static_cast<const CStorageTestAppointment&>(replaced).link;
    }
    const ArchiveClassInfo& GetArchiveClass() const override
    {
        // Static, so the returned reference stays valid after the call and each caller sees the
        // same object.
        static const ArchiveClassInfo info{"CStorageTestAppointment", 1, 1, nullptr};
        return info;
    }
    // Storing and loading cover the planner part alone and must stay a matching pair. The link is
    // not written, and Load ignores the number it is given because there is just one layout to
    // read.
    void Store(CArchiveEncoder& out) const override { StorePlannerPart(out); }
    void Load(CArchiveDecoder& in, int) override { LoadPlannerPart(in); }

    CString link;

private:
    CString m_entryId;
};

// Fixes year and month, so a test names a moment by day and hour: StorageTestTime(3, 9) is
// Wednesday, 3 January 2024, 09:00.
COleDateTime StorageTestTime(int day, int hour, int minute = 0)
{
    return COleDateTime(2024, 1, day, hour, minute, 0);
}

// Makes a one-hour appointment. The finish is hour + 1 on the same day, so the hour may be 22 at
// most; one that runs to midnight has to be built directly. With the default empty id, the storage
// picks the entry id on Add.
std::unique_ptr<CStorageTestAppointment> StorageTestSingle(int day, int hour, const wchar_t* text,
                                                           const wchar_t* id = L"")
{
    auto appointment =
        std::make_unique<CStorageTestAppointment>(StorageTestTime(day, hour), StorageTestTime(day, hour + 1), text);
    appointment->SetEntryId(CString(id));
    return appointment;
}

// Mondays and Wednesdays from 1 January 2024, 09:00 to 10:00.
std::unique_ptr<CPlannerRule> StorageTestRule(int days = 1 | 4)
{
    auto rule = std::make_unique<CPlannerWeeklyRule>();
    rule->m_startDate = COleDateTime(2024, 1, 1, 0, 0, 0);
    rule->m_timeStart = COleDateTimeSpan(0, 9, 0, 0);
    rule->m_timeFinish = COleDateTimeSpan(0, 10, 0, 0);
    // A bit mask of weekdays: 1 is Monday, 4 is Wednesday, and 16 adds Friday. The default 1 | 4
    // gives the 1st, 3rd, 8th and 10th of January as the first four dates.
    rule->m_days = days;
    return rule;
}

std::unique_ptr<CStorageTestAppointment> StorageTestSeries(const wchar_t* text, const wchar_t* id = L"")
{
    // The 1st at 09:00 is also the first occurrence of the rule, so the master's own start agrees
    // with the series. Updates of the master therefore report 01 09:00 as the previous start.
    auto master = StorageTestSingle(1, 9, text, id);
    master->SetRecurrenceRule(StorageTestRule());
    return master;
}

// Writes down what the storage says, and answers as scripted.
class CStorageTestObserver final : public IAppointmentStorageObserver
{
public:
    void OnAppointmentAdded(const PlannerKey& key) override { log.push_back("added " + key.entryId.ToStdString()); }
    // Logs before answering, so a refused update still leaves an "updating" entry, with no
    // "updated" entry after it.
    bool OnAppointmentUpdating(const PlannerKey& key, const CPlannerAppointment& changed,
                               const COleDateTime& previousStart) override
    {
        log.push_back("updating " + Name(key) + " from " + Time(previousStart) + " to " + Time(changed.GetStart()));
        return allowUpdate;
    }
    void OnAppointmentUpdated(const PlannerKey& key, const COleDateTime& previousStart) override
    {
        log.push_back("updated " + Name(key) + " from " + Time(previousStart));
    }
    void OnAllAppointmentsRemoved() override { log.push_back("all removed"); }
    // The scripted answers used are -1 to keep everything, 0 to delete just what the key names,
    // and 1 to delete the whole series when an occurrence is named.
    int OnDeleteAppointment(const CPlannerAppointment& appointment, bool insideMultiStep) override
    {
        log.push_back("delete? " + Name(PlannerKey::FromAppointment(appointment)) + (insideMultiStep ? " inside" : ""));
        return deleteAnswer;
    }

    static std::string Time(const COleDateTime& time)
    {
        // Writes day and time without the month, which is unambiguous as long as the tests stay
        // within one month.
        return time.ToQDateTime().toString(QStringLiteral("dd HH:mm")).toStdString();
    }
    // An occurrence is written with its day, as in S@03, and a single appointment or a whole
    // series as the bare entry id. The log thus shows which of the two the storage meant.
    static std::string Name(const PlannerKey& key)
    {
        std::string name = key.entryId.ToStdString();
        if (key.IsOccurrence())
            name += "@" + PlannerDateOf(key.occurrenceDate).toString(QStringLiteral("dd")).toStdString();
        return name;
    }

    std::vector<std::string> log;
    bool allowUpdate = true;
    int deleteAnswer = 0;
};

class AppointmentStorageTest : public ::testing::Test
{
protected:
    // Members are built in the order of their declaration, so m_keys gets its 0 after the storage
    // exists. The key function must therefore not run during the storage's construction; it is
    // first needed when a test adds something.
    AppointmentStorageTest() : storage([this] { return CString::Formatted(L"K%d", ++m_keys); })
    {
        storage.SetObserver(&observer);
    }

    // Description and start of what a range holds, in order.
    std::vector<std::string> Shown(int fromDay, int toDay) const
    {
        std::vector<std::string> shown;
        for (const auto& a : storage.Query(StorageTestTime(fromDay, 0), StorageTestTime(toDay, 0)))
            shown.push_back(a->GetDescription().ToStdString() + " " + CStorageTestObserver::Time(a->GetStart()));
        return shown;
    }

    // Declared before the storage, so it is destroyed after it and the pointer given to
    // SetObserver stays valid for the storage's whole life.
    CStorageTestObserver observer;
    CAppointmentStorage storage;

private:
    int m_keys = 0;
};

TEST_F(AppointmentStorageTest, AddGivesEachAppointmentAnEntryIdNobodyElseHas)
{
    EXPECT_EQ(storage.Add(StorageTestSingle(2, 9, L"new")), CString(L"K1"));
    EXPECT_EQ(storage.Add(StorageTestSingle(2, 10, L"own", L"ABC")), CString(L"ABC"));
    // ABC is already taken, so the newcomer gets a generated id and the first holder keeps its
    // own. It is K2 and not K3 because adding "own" used up no key.
    EXPECT_EQ(storage.Add(StorageTestSingle(2, 11, L"twin", L"ABC")), CString(L"K2"));
    // Ids come back in the order of adding, not sorted.
    EXPECT_EQ(storage.EntryIds(), (std::vector<CString>{CString(L"K1"), CString(L"ABC"), CString(L"K2")}));
    EXPECT_EQ(observer.log, (std::vector<std::string>{"added K1", "added ABC", "added K2"}));

    // Refused: nothing, an occurrence copy, dates that are no dates.
    EXPECT_TRUE(storage.Add(nullptr).IsEmpty());
    auto occurrence = StorageTestSingle(3, 9, L"copy");
    occurrence->MakeOccurrence(StorageTestTime(3, 0), false);
    EXPECT_TRUE(storage.Add(std::move(occurrence)).IsEmpty());
    auto invalid = StorageTestSingle(3, 9, L"bad");
    COleDateTime bad;
    // Only the start is invalid; the finish set below is a proper date. One bad end is enough for
    // a refusal.
    bad.SetStatus(COleDateTime::invalid);
    invalid->SetInterval(bad, StorageTestTime(3, 10));
    EXPECT_TRUE(storage.Add(std::move(invalid)).IsEmpty());
    EXPECT_EQ(storage.Count(), 3u);
    // The three refusals left no notice either: the log still holds just the three entries checked
    // above.
    EXPECT_EQ(observer.log.size(), 3u);
}

TEST_F(AppointmentStorageTest, QueryGivesSinglesAndOccurrencesOfTheRangeByStart)
{
    storage.Add(StorageTestSeries(L"standup", L"S"));
    storage.Add(StorageTestSingle(3, 8, L"early"));
    storage.Add(StorageTestSingle(4, 9, L"thursday"));
    storage.Add(StorageTestSingle(8, 0, L"at the end"));
    // An appointment that ends where the range starts is in it; one that
    // starts where it ends is not.
    storage.Add(
        std::make_unique<CStorageTestAppointment>(StorageTestTime(1, 23), StorageTestTime(2, 0), L"ends at start"));
    // Added in a different order, so this also proves the sorting by start. The standup of the 1st
    // is missing because it ended at 10:00 that day, and the one of the 8th because the range
    // stops at midnight before it.
    EXPECT_EQ(Shown(2, 8), (std::vector<std::string>{"ends at start 01 23:00", "early 03 08:00", "standup 03 09:00",
                                                     "thursday 04 09:00"}));

    const auto occurrences = storage.Query(StorageTestTime(3, 0), StorageTestTime(4, 0));
    // Must stop the test on failure, since the next line reads the second element. The two are
    // "early" at 08:00 and the standup at 09:00.
    ASSERT_EQ(occurrences.size(), 2u);
    const CPlannerAppointment& standup = *occurrences[1];
    EXPECT_TRUE(standup.IsOccurrence());
    EXPECT_FALSE(standup.IsException());
    EXPECT_FALSE(standup.IsRecurrenceMaster());
    // An occurrence is identified by the entry id of its series plus its date, which is how a
    // queried copy leads back to the stored master.
    EXPECT_EQ(PlannerKey::FromAppointment(standup), PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 3)));
    EXPECT_EQ(storage.FindMaster(PlannerKey::FromAppointment(standup)), storage.Find(CString(L"S")));
    // Masters counts stored entries, not occurrences: one series and four single appointments.
    EXPECT_EQ(storage.Masters().size(), 5u);
}

TEST_F(AppointmentStorageTest, FullRemovalDoesWhatTheDeleteQuestionAnswers)
{
    storage.Add(StorageTestSeries(L"standup", L"S"));
    storage.Add(StorageTestSingle(2, 12, L"lunch", L"L"));
    observer.log.clear();
    const PlannerKey wednesday = PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 3));

    observer.deleteAnswer = -1;
    EXPECT_FALSE(storage.Remove(wednesday, CAppointmentStorage::RemoveMode::Full));
    EXPECT_FALSE(storage.Remove(PlannerKey::Of(CString(L"L")), CAppointmentStorage::RemoveMode::Full));
    EXPECT_EQ(storage.Count(), 2u);

    // 0: the occurrence alone goes, as a deleted exception of its series.
    observer.deleteAnswer = 0;
    {
        // While this scope lives, the delete question is told that it is part of a larger step,
        // which the log marks with "inside". The braces end it before the later removals, whose
        // entries lack the mark.
        CAppointmentStorage::CMultiStepScope paste(storage);
        EXPECT_TRUE(storage.Remove(wednesday, CAppointmentStorage::RemoveMode::Full));
    }
    EXPECT_FALSE(storage.CloneOccurrence(wednesday));
    // The occurrence is already gone, so the removal fails before any question is asked. The log
    // compared below has no entry for this call.
    EXPECT_FALSE(storage.Remove(wednesday, CAppointmentStorage::RemoveMode::Full));
    EXPECT_EQ(Shown(1, 9), (std::vector<std::string>{"standup 01 09:00", "lunch 02 12:00", "standup 08 09:00"}));

    // 1 on an occurrence: the whole series goes.
    observer.deleteAnswer = 1;
    EXPECT_TRUE(storage.Remove(PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 8)),
                               CAppointmentStorage::RemoveMode::Full));
    EXPECT_EQ(storage.EntryIds(), std::vector<CString>{CString(L"L")});
    // Four questions for five removal attempts. The removals themselves bring no further observer
    // notices, even where they succeed.
    EXPECT_EQ(observer.log,
              (std::vector<std::string>{"delete? S@03", "delete? L", "delete? S@03 inside", "delete? S@08"}));

    // The quiet form asks nothing.
    observer.log.clear();
    // Would veto the removal if the question were asked, so success shows that Quiet really skips
    // it.
    observer.deleteAnswer = -1;
    EXPECT_TRUE(storage.Remove(PlannerKey::Of(CString(L"L")), CAppointmentStorage::RemoveMode::Quiet));
    EXPECT_TRUE(observer.log.empty());
    EXPECT_FALSE(storage.Remove(PlannerKey::Of(CString(L"L")), CAppointmentStorage::RemoveMode::Quiet));
}

TEST_F(AppointmentStorageTest, RemoveAllGivesOneNotice)
{
    for (int day = 1; day <= 5; ++day)
        storage.Add(StorageTestSingle(day, 9, L"x"));
    observer.log.clear();
    storage.RemoveAll();
    EXPECT_EQ(storage.Count(), 0u);
    // Five appointments go with one entry, not with one for each.
    EXPECT_EQ(observer.log, std::vector<std::string>{"all removed"});
}

TEST_F(AppointmentStorageTest, AnUpdateCarriesThePreviousStartAndCanBeRefused)
{
    storage.Add(StorageTestSingle(2, 9, L"call", L"C"));
    observer.log.clear();
    auto moved = storage.Find(CString(L"C"))->Clone();
    moved->SetInterval(StorageTestTime(5, 14), StorageTestTime(5, 15));
    // The key passed to Update decides which entry is changed and keeps its id; an id carried by
    // the new content has no effect, as the check for C below shows.
    moved->SetEntryId(CString(L"ignored"));

    observer.allowUpdate = false;
    EXPECT_FALSE(storage.Update(PlannerKey::Of(CString(L"C")), *moved));
    EXPECT_EQ(storage.Find(CString(L"C"))->GetStart(), StorageTestTime(2, 9));

    observer.allowUpdate = true;
    EXPECT_TRUE(storage.Update(PlannerKey::Of(CString(L"C")), *moved));
    EXPECT_EQ(storage.Find(CString(L"C"))->GetStart(), StorageTestTime(5, 14));
    EXPECT_EQ(storage.Find(CString(L"C"))->GetEntryId(), CString(L"C"));
    EXPECT_FALSE(storage.Update(PlannerKey::Of(CString(L"missing")), *moved));
    // The refused attempt and the accepted one both ask, but only the second is confirmed. The
    // unknown key "missing" causes no entry at all.
    EXPECT_EQ(observer.log,
              (std::vector<std::string>{"updating C from 02 09:00 to 05 14:00", "updating C from 02 09:00 to 05 14:00",
                                        "updated C from 02 09:00"}));
}

TEST_F(AppointmentStorageTest, UpdatingAnOccurrenceMakesItAnException)
{
    storage.Add(StorageTestSeries(L"standup", L"S"));
    observer.log.clear();
    const PlannerKey monday = PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 8));
    std::unique_ptr<CPlannerAppointment> occurrence = storage.CloneOccurrence(monday);
    ASSERT_TRUE(occurrence);
    occurrence->SetDescription(CString(L"standup (late)"));
    occurrence->SetInterval(StorageTestTime(8, 11), StorageTestTime(8, 12));
    // The storage wants the change, not an occurrence copy, in its hands.
    auto change = occurrence->CreatePropertyCopy();
    // Refused because the object is still marked as an occurrence. It is turned away before the
    // observer is asked, so the log below holds a single "updating" entry.
    EXPECT_FALSE(storage.Update(monday, *occurrence));
    EXPECT_TRUE(storage.Update(monday, *change));

    const std::unique_ptr<CPlannerAppointment> again = storage.CloneOccurrence(monday);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsException());
    EXPECT_EQ(again->GetDescription(), CString(L"standup (late)"));
    // The exception shows its new text and hour, while the 10th still follows the series.
    EXPECT_EQ(Shown(8, 11), (std::vector<std::string>{"standup (late) 08 11:00", "standup 10 09:00"}));
    // The previous start is that of the occurrence, 08 09:00, not the master's 01 09:00.
    EXPECT_EQ(observer.log,
              (std::vector<std::string>{"updating S@08 from 08 09:00 to 08 11:00", "updated S@08 from 08 09:00"}));
    // A date that is no occurrence of the series cannot be changed.
    EXPECT_FALSE(storage.Update(PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 9)), *change));
}

TEST_F(AppointmentStorageTest, ANewRuleDropsTheExceptionsAndTheSameRuleKeepsThem)
{
    storage.Add(StorageTestSeries(L"standup", L"S"));
    // Leaves a deleted exception on the 3rd. Whether that date is shown later tells if the
    // exceptions survived an update.
    storage.Remove(PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 3)), CAppointmentStorage::RemoveMode::Quiet);

    auto sameRule = storage.Find(CString(L"S"))->Clone();
    sameRule->SetDescription(CString(L"daily standup"));
    sameRule->GetRecurrence()->ClearExceptions(); // the storage keeps its own
    ASSERT_TRUE(storage.Update(PlannerKey::Of(CString(L"S")), *sameRule));
    // The 3rd is still missing although the update arrived with its exceptions cleared, and the
    // remaining occurrence has taken the new text from the master.
    EXPECT_EQ(Shown(1, 6), (std::vector<std::string>{"daily standup 01 09:00"}));

    auto newRule = storage.Find(CString(L"S"))->Clone();
    auto rule = StorageTestRule(1 | 4 | 16);
    rule->m_timeStart = COleDateTimeSpan(0, 8, 0, 0);
    newRule->SetRecurrenceRule(std::move(rule));
    ASSERT_TRUE(storage.Update(PlannerKey::Of(CString(L"S")), *newRule));
    // The 3rd is back, so the deleted exception went away with the old rule. The mask 1 | 4 | 16
    // adds Friday the 5th, and the hour is now 08:00.
    EXPECT_EQ(Shown(1, 6),
              (std::vector<std::string>{"daily standup 01 08:00", "daily standup 03 08:00", "daily standup 05 08:00"}));
    // The series' times follow its rule.
    EXPECT_EQ(storage.Find(CString(L"S"))->GetStart(), StorageTestTime(1, 8));
}

TEST_F(AppointmentStorageTest, ReplaceKeepsTheEntryIdPlaceAndLinksAndAsksNoDeleteQuestion)
{
    storage.Add(StorageTestSingle(1, 8, L"first", L"A"));
    auto series = StorageTestSeries(L"standup", L"S");
    series->link = CString(L"google-42");
    storage.Add(std::move(series));
    storage.Add(StorageTestSingle(1, 12, L"last", L"Z"));
    observer.log.clear();
    // Replace would fail here if it asked the delete question.
    observer.deleteAnswer = -1;

    // One occurrence becomes a single appointment in place of the series.
    std::unique_ptr<CPlannerAppointment> occurrence =
        storage.CloneOccurrence(PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 3)));
    std::unique_ptr<CPlannerAppointment> single = occurrence->CreatePropertyCopy();
    // A property copy carries no entry id, so the S found below comes from the replaced entry.
    EXPECT_TRUE(single->GetEntryId().IsEmpty());
    // The key names the occurrence of the 3rd, yet the whole series gives way. The log accordingly
    // says S without a day, and the previous start is the master's.
    EXPECT_TRUE(storage.Replace(PlannerKey::FromAppointment(*occurrence), std::move(single)));

    // S keeps its place between A and Z; removing it and adding it again would have put it last.
    EXPECT_EQ(storage.EntryIds(), (std::vector<CString>{CString(L"A"), CString(L"S"), CString(L"Z")}));
    const auto& replaced = static_cast<const CStorageTestAppointment&>(*storage.Find(CString(L"S")));
    EXPECT_FALSE(replaced.IsRecurrenceMaster());
    EXPECT_EQ(replaced.link, CString(L"google-42"));
    EXPECT_EQ(replaced.GetStart(), StorageTestTime(3, 9));
    EXPECT_EQ(observer.log,
              (std::vector<std::string>{"updating S from 01 09:00 to 03 09:00", "updated S from 01 09:00"}));

    // Refused by the observer, or naming nothing: the storage stays.
    observer.allowUpdate = false;
    EXPECT_FALSE(storage.Replace(PlannerKey::Of(CString(L"A")), StorageTestSingle(9, 9, L"other")));
    EXPECT_FALSE(storage.Replace(PlannerKey::Of(CString(L"none")), StorageTestSingle(9, 9, L"other")));
    EXPECT_EQ(storage.Find(CString(L"A"))->GetDescription(), CString(L"first"));
}

TEST_F(AppointmentStorageTest, AQuietModificationMayChangeTheEntryId)
{
    storage.Add(StorageTestSingle(1, 8, L"a", L"A"));
    storage.Add(StorageTestSingle(1, 9, L"b", L"B"));
    observer.log.clear();
    // Builds a change function for Modify that sets the given id. It keeps only the pointer, which
    // is fine for string literals because they live as long as the program.
    const auto setId = [](const wchar_t* id) { return [id](CPlannerAppointment& a) { a.SetEntryId(CString(id)); }; };
    // Modify returns the id the entry has afterwards. Callers need it, because the old id no
    // longer finds anything and the requested one may not have been granted.
    EXPECT_EQ(storage.Modify(CString(L"A"), setId(L"microsoft-calendar:1")), CString(L"microsoft-calendar:1"));
    EXPECT_FALSE(storage.Find(CString(L"A")));
    ASSERT_TRUE(storage.Find(CString(L"microsoft-calendar:1")));
    // Taken or empty: the storage gives a fresh one.
    EXPECT_EQ(storage.Modify(CString(L"B"), setId(L"microsoft-calendar:1")), CString(L"K1"));
    EXPECT_EQ(storage.Modify(CString(L"K1"), setId(L"")), CString(L"K2"));
    // An unknown id gives an empty result, the same sign of failure as with Add.
    EXPECT_TRUE(storage.Modify(CString(L"gone"), setId(L"x")).IsEmpty());
    EXPECT_TRUE(observer.log.empty());
}

TEST_F(AppointmentStorageTest, ListenersHearEveryChangeOnceAndNothingThatWasRefused)
{
    int heard = 0;
    const int id = storage.AddChangeListener([&] { ++heard; });
    // Runs one change and returns how many notices it caused, negated if the change reported
    // failure. A refused change that still told its listeners would give -1 and miss the expected
    // 0. It also checks that the revision rises by exactly one for each notice.
    const auto changes = [&](const std::function<bool()>& change) {
        const int before = heard;
        const quint64 revision = storage.Revision();
        const bool made = change();
        EXPECT_EQ(storage.Revision() - revision, static_cast<quint64>(heard - before));
        return made ? heard - before : -(heard - before);
    };
    const PlannerKey wednesday = PlannerKey::Occurrence(CString(L"S"), QDate(2024, 1, 3));
    auto moved = StorageTestSingle(5, 14, L"moved");

    EXPECT_EQ(changes([&] { return !storage.Add(StorageTestSeries(L"standup", L"S")).IsEmpty(); }), 1);
    EXPECT_EQ(changes([&] { return !storage.Add(StorageTestSingle(2, 9, L"call", L"C")).IsEmpty(); }), 1);
    EXPECT_EQ(changes([&] { return storage.Update(wednesday, *moved); }), 1);
    // The same object served the occurrence just before; Update takes it by reference and does not
    // use it up.
    EXPECT_EQ(changes([&] { return storage.Update(PlannerKey::Of(CString(L"C")), *moved); }), 1);
    observer.allowUpdate = false;
    EXPECT_EQ(changes([&] { return storage.Update(PlannerKey::Of(CString(L"C")), *moved); }), 0);
    observer.allowUpdate = true;
    EXPECT_EQ(changes([&] { return storage.Replace(PlannerKey::Of(CString(L"C")), StorageTestSingle(6, 9, L"r")); }),
              1);
    // The function changes nothing, but a successful Modify counts as a change all the same.
    EXPECT_EQ(changes([&] { return !storage.Modify(CString(L"C"), [](CPlannerAppointment&) {}).IsEmpty(); }), 1);
    // The occurrence was moved to the 5th above, yet it is still addressed by the 3rd, its date in
    // the series.
    EXPECT_EQ(changes([&] { return storage.Remove(wednesday, CAppointmentStorage::RemoveMode::Quiet); }), 1);
    EXPECT_EQ(changes([&] { return storage.Remove(wednesday, CAppointmentStorage::RemoveMode::Quiet); }), 0);
    observer.deleteAnswer = -1;
    EXPECT_EQ(
        changes([&] { return storage.Remove(PlannerKey::Of(CString(L"C")), CAppointmentStorage::RemoveMode::Full); }),
        0);
    EXPECT_EQ(
        changes([&] { return storage.Remove(PlannerKey::Of(CString(L"C")), CAppointmentStorage::RemoveMode::Quiet); }),
        1);
    EXPECT_EQ(changes([&] {
                  storage.RemoveAll();
                  return true;
              }),
              1);

    // A listener that goes away while the others are told is not called again.
    int second = 0;
    // Captured by reference because the id is known only once AddChangeListener has returned,
    // after the lambda was made. A copy would keep the 0 and remove nothing.
    int secondId = 0;
    secondId = storage.AddChangeListener([&] {
        ++second;
        // Comes last in the listener, so none of its captures is used after it has been
        // unregistered.
        storage.RemoveChangeListener(secondId);
    });
    storage.RemoveChangeListener(id);
    // The storage is already empty, but RemoveAll still tells its listeners. The first call
    // reaches the second listener, which then removes itself, so the next call finds it gone.
    storage.RemoveAll();
    storage.RemoveAll();
    EXPECT_EQ(second, 1);
    // Nine successful changes were heard in the list above; the two removals after unregistering
    // add nothing.
    EXPECT_EQ(heard, 9);
}

} // namespace

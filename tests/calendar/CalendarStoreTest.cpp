/*
 * Tests how the calendar gets from planner appointments to database rows and back. A
 * CCalendarStore works on a CAppointmentStorage in memory and on the database at
 * GetCalendarDatabasePath(), which the stores within a test share; a second store on a fresh
 * planner therefore plays the next program start. Rows are planted and inspected through the
 * sqlite3 shell, past the code under test. Saving through a store needs a successful
 * LoadCalendarFromStorage first, whereas SaveCalendarEntries and LoadCalendarEntries work on rows
 * directly. Several tests count rows and so rely on starting with an empty database.
 */
#include "calendar/CalendarStore.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarConversion.h"
#include "core/AppFolders.h"
#include "platform/planner/AppointmentStorage.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Runs SQL through the sqlite3 shell on the calendar database.
std::string CalendarShell(const QString& sql)
{
    // The checks here are EXPECTs because the function returns a value, and a GoogleTest ASSERT
    // compiles only in a function returning void.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    EXPECT_FALSE(shell.isEmpty()) << "the sqlite3 shell is missing (scripts/setup installs it)";
    QProcess process;
    // The shell is a separate process with its own connection, so it sees what has been committed
    // and not what a transaction still holds open.
    process.start(shell, {QStringLiteral("-batch"), GetCalendarDatabasePath().q(), sql});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Columns come separated by "|" and rows by a line break. Trimming removes the last line
    // break, so a single value compares directly with a literal.
    return process.readAllStandardOutput().trimmed().toStdString();
}

// Every column but updated_at, as the shell prints it.
std::string CalendarShellRows(const QString& where = QStringLiteral("1"))
{
    // The series data is binary and may contain zero bytes, hence hex(). The fixed order by
    // entry_id lets two snapshots be compared as plain strings, before and after a save.
    return CalendarShell(QStringLiteral("SELECT entry_id, start_time, finish_time, description, all_day, "
                                        "background_color, foreground_color, duration_color, images, resource_id, "
                                        "location, memo, importance, is_private, google_event_id, reminder_minutes, "
                                        "reminder_method, hex(recurrence_data) FROM calendar_entries WHERE %1 ORDER "
                                        "BY entry_id;")
                             .arg(where));
}

// Builds a row that passes through an appointment and back unchanged. The change-save test depends
// on this: a planted row that came back different would count as edited and get a new time stamp.
CalendarEntry CalendarStoreTestRow(const wchar_t* id, double start, const wchar_t* description)
{
    CalendarEntry row;
    row.entryId = CString(id);
    row.start = start;
    // Times are counted in days, so 1.0 / 24 is one hour.
    row.finish = start + 1.0 / 24;
    row.description = CString(description);
    // The entry's colour fields are signed: 0xFF000000 is held as -16777216.
    row.backgroundColor = static_cast<int>(0xFF000000u);
    row.foregroundColor = static_cast<int>(0xFF000000u);
    row.durationColor = static_cast<int>(0xFF000000u);
    row.reminderMethod = CString(L"popup");
    return row;
}

// Gives an appointment of one hour without an entry id. The background 0xFF000000 stands for no
// category, so such an appointment is displayed in the colour of its source.
std::unique_ptr<CAppointment> CalendarStoreTestAppointment(double start, const wchar_t* description)
{
    return std::make_unique<CAppointment>(COleDateTime(start), COleDateTime(start + 1.0 / 24), CString(description),
                                          0xFF000000, 0xFF000000, 0xFF000000);
}

// Every Tuesday 08:00-08:30 from 2025-01-07, with the third one deleted.
std::unique_ptr<CAppointment> CalendarStoreTestSeries()
{
    auto master = CalendarStoreTestAppointment(45664.0, L"Team");
    auto rule = std::make_unique<CPlannerWeeklyRule>();
    // Day 45664 is 2025-01-07, a Tuesday. The time of day comes from the two spans below, not from
    // this date.
    rule->m_startDate = COleDateTime(45664.0);
    rule->m_timeStart = COleDateTimeSpan(0, 8, 0, 0);
    rule->m_timeFinish = COleDateTimeSpan(0, 8, 30, 0);
    rule->m_days = 2;
    master->SetRecurrenceRule(std::move(rule));
    PlannerException deleted;
    // 45664 + 14 = 45678, which is 2025-01-21, the third Tuesday after the 7th and the 14th.
    deleted.occurrenceDate = COleDateTime(45678.0);
    deleted.deleted = true;
    // The exception is reached through GetRecurrence(), so the rule has to be handed over first.
    // The rule pointer was moved from and is empty by now.
    master->GetRecurrence()->SetException(deleted);
    return master;
}

// Lists the descriptions in the planner's own order, which the tests compare as well. A series
// appears once, by its master, however many occurrences it has.
std::vector<std::string> CalendarStoreDescriptions(const CAppointmentStorage& storage)
{
    std::vector<std::string> result;
    for (const CPlannerAppointment* a : storage.Masters())
        result.push_back(a->GetDescription().ToStdString());
    return result;
}

class CalendarStoreTest : public ::testing::Test
{
protected:
    // The planner gets NewCalendarEntryId as its source of ids, so an appointment added without
    // one receives a UUID, which Add returns.
    CalendarStoreTest() : storage(&NewCalendarEntryId), store(storage) {}

    // The first load of an empty database: afterwards saves are made.
    void LoadEmpty()
    {
        // Serves after rows were planted too, since it loads whatever the tables hold. A failing
        // ASSERT leaves just this helper; the calling test goes on.
        CString error, notice;
        ASSERT_TRUE(store.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    }

    // Must stay declared before the store, which is constructed from it: members are built in the
    // order of declaration and destroyed in reverse.
    CAppointmentStorage storage;
    CCalendarStore store;
};

TEST_F(CalendarStoreTest, ASaveLeavesExactlyTheGivenRows)
{
    // Gives the columns values that are easily lost on the way: letters outside ASCII, a line
    // break in the memo and a zero byte in the series data.
    CalendarEntry full = CalendarStoreTestRow(L"A", 45664.25, L"Zahnarzt – Kontrolle");
    full.allDay = 1;
    full.images = CString(L"2,6");
    full.resourceId = 9;
    full.location = CString(L"Straße 1");
    full.memo = CString(L"line one\nline two");
    full.importance = 1;
    full.isPrivate = 1;
    full.googleEventId = CString(L"g-1");
    full.reminderMinutes = 10;
    full.reminderMethod = CString(L"email");
    // The length is given because the data has a zero byte in the middle; without it QByteArray
    // would stop after the first byte.
    full.recurrenceData = QByteArray("\x01\x00\xff", 3);
    CString error;
    ASSERT_TRUE(SaveCalendarEntries(
        {full, CalendarStoreTestRow(L"B", 45665.0, L"b"), CalendarStoreTestRow(L"C", 45663.0, L"c")}, error))
        << error.ToStdString();

    // The second save passes A unchanged, C changed and no B. The list is the complete calendar,
    // so B has to disappear from the table.
    CalendarEntry changed = CalendarStoreTestRow(L"C", 45666.0, L"c changed");
    ASSERT_TRUE(SaveCalendarEntries({changed, full}, error)) << error.ToStdString();
    std::vector<CalendarEntry> rows;
    ASSERT_TRUE(LoadCalendarEntries(rows, error)) << error.ToStdString();
    // The rows come back by start time, 45664.25 before 45666, although they were passed in the
    // opposite order.
    EXPECT_EQ(rows, (std::vector<CalendarEntry>{full, changed}));
    // Starts as false, so that a true result must have been set by the call. Saving rows is enough
    // to set the marker.
    bool marker = false;
    ASSERT_TRUE(HasCalendarRowStorage(marker, error));
    EXPECT_TRUE(marker);
}

TEST_F(CalendarStoreTest, ARowWithoutEntryIdRollsTheWholeSaveBack)
{
    CString error;
    ASSERT_TRUE(SaveCalendarEntries({CalendarStoreTestRow(L"A", 45664.0, L"a")}, error));
    const std::string before = CalendarShellRows();
    // B is valid and comes before the faulty row, and A is absent from the list. The equal
    // snapshot shows that neither B was added nor A removed.
    EXPECT_FALSE(SaveCalendarEntries(
        {CalendarStoreTestRow(L"B", 45665.0, L"b"), CalendarStoreTestRow(L"", 45666.0, L"none")}, error));
    EXPECT_EQ(error, CString(L"A calendar entry is missing its storage ID."));
    EXPECT_EQ(CalendarShellRows(), before);
}

TEST_F(CalendarStoreTest, ColoursAreSignedAndTheResourceIdUnsignedInTheTable)
{
    CalendarEntry row = CalendarStoreTestRow(L"A", 45664.0, L"a");
    row.foregroundColor = 0x00FFFFFF;
    row.resourceId = 0xFFFFFFFF;
    CString error;
    ASSERT_TRUE(SaveCalendarEntries({row}, error));
    // As a signed 32-bit number 0xFF000000 is -16777216, while 0x00FFFFFF stays 16777215. The
    // resource id 0xFFFFFFFF must arrive as 4294967295 and not as -1.
    EXPECT_EQ(CalendarShell(QStringLiteral(
                  "SELECT background_color, foreground_color, duration_color, resource_id FROM calendar_entries;")),
              "-16777216|16777215|-16777216|4294967295");
    std::vector<CalendarEntry> rows;
    ASSERT_TRUE(LoadCalendarEntries(rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(rows[0].backgroundColor), 0xFF000000u);
    EXPECT_EQ(rows[0].resourceId, 0xFFFFFFFFu);
}

TEST_F(CalendarStoreTest, ReminderMinutesOutsideAYearAreStoredAsNone)
{
    // 365 days of 24 * 60 minutes make 525600, the largest value that is kept. 0 is a valid
    // reminder time and must not be confused with -1, which means none.
    const std::vector<std::pair<int, int>> cases = {{-1, -1},     {0, 0},       {525600, 525600},
                                                    {525601, -1}, {600000, -1}, {-5, -1}};
    for (const auto& [given, stored] : cases) {
        auto appointment = CalendarStoreTestAppointment(45664.0, L"a");
        appointment->SetReminderMinutes(given);
        CalendarEntry row;
        ASSERT_TRUE(BuildEntryFromAppointment(*appointment, row));
        EXPECT_EQ(row.reminderMinutes, stored) << given;
    }
}

TEST_F(CalendarStoreTest, ARowWithAnUnreadableSeriesIsAPlainAppointmentFromItsColumns)
{
    // The blanks around the id, the reminder method and the event id are there to be trimmed. The
    // method keeps its capital letter: " Email" becomes "Email".
    CalendarEntry row = CalendarStoreTestRow(L"  G ", 45664.375, L"Planning");
    row.images = CString(L" 2,, 6 ,x");
    row.importance = 1;
    row.isPrivate = 1;
    row.location = CString(L"Room");
    row.reminderMinutes = 15;
    row.reminderMethod = CString(L" Email");
    row.googleEventId = CString(L" g-9 ");
    row.recurrenceData = QByteArray("garbage, not an archive");
    const std::unique_ptr<CAppointment> a = BuildAppointmentFromEntry(row);
    ASSERT_TRUE(a);
    // Series data that cannot be read does not lose the row: an appointment is still built, but
    // without recurrence.
    EXPECT_FALSE(a->IsRecurrenceMaster());
    EXPECT_EQ(a->GetDescription(), CString(L"Planning"));
    EXPECT_EQ(a->GetStart(), COleDateTime(45664.375));
    EXPECT_EQ(a->GetImages(), (std::vector<int>{0, 2, 6}));
    EXPECT_EQ(a->GetLocation(), CString(L"Room"));
    EXPECT_EQ(a->GetReminderMinutes(), 15);
    EXPECT_EQ(a->GetReminderMethod(), CString(L"Email"));
    EXPECT_EQ(a->GetExternalEventId(), CString(L"g-9"));
    EXPECT_EQ(a->GetEntryId(), CString(L"G"));

    // A readable series comes whole from its archive.
    CalendarEntry seriesRow;
    // The temporary appointment lives until the end of this full expression, long enough for the
    // row to be filled from it.
    ASSERT_TRUE(BuildEntryFromAppointment(*CalendarStoreTestSeries(), seriesRow));
    // The series was not added to a planner, so it gets its id here, after the archive was
    // written. The check below thus shows that the id is taken from the row's column.
    seriesRow.entryId = CString(L"S");
    const std::unique_ptr<CAppointment> series = BuildAppointmentFromEntry(seriesRow);
    ASSERT_TRUE(series->IsRecurrenceMaster());
    EXPECT_EQ(series->GetRecurrence()->GetExceptions().size(), 1u);
    EXPECT_EQ(series->GetEntryId(), CString(L"S"));
}

// One case for telling where an entry comes from: its two ids and the source expected for them.
struct CalendarSourceRow
{
    const char* name;
    const wchar_t* entryId;
    const wchar_t* googleId;
    int source;
};

class CalendarSourceTest : public ::testing::TestWithParam<CalendarSourceRow>
{
};

TEST_P(CalendarSourceTest, TellsTheSourceOfARowAndOfItsAppointment)
{
    CalendarEntry row = CalendarStoreTestRow(GetParam().entryId, 45664.0, L"x");
    row.googleEventId = CString(GetParam().googleId);
    EXPECT_EQ(GetCalendarSourceOfEntry(row), GetParam().source);
    EXPECT_TRUE(IsEntryInSourceMask(row, GetParam().source));
    // The sources are bits of a mask. With the row's own bit removed from the full mask the row
    // must no longer match, which also shows that it belongs to one source.
    EXPECT_FALSE(IsEntryInSourceMask(row, kCalendarSourceAll & ~GetParam().source));
    // The row and the appointment built from it must agree, or an entry could change its source on
    // its way through the planner.
    EXPECT_EQ(GetCalendarSourceOfAppointment(*BuildAppointmentFromEntry(row)), GetParam().source);
}

// The prefix counts at the very start of the entry id, with its colon and in upper or lower case.
// A Google event id wins over the prefix, but one made of blanks counts as none.
INSTANTIATE_TEST_SUITE_P(
    Sources, CalendarSourceTest,
    ::testing::Values(CalendarSourceRow{"Own", L"3F2A", L"", kCalendarSourceLocal},
                      CalendarSourceRow{"MicrosoftPrefix", L"microsoft-calendar:AAMk", L"", kCalendarSourceMicrosoft},
                      CalendarSourceRow{"MicrosoftInCapitals", L"MICROSOFT-CALENDAR:AAMk", L"",
                                        kCalendarSourceMicrosoft},
                      CalendarSourceRow{"MicrosoftMixedCase", L"Microsoft-Calendar:", L"", kCalendarSourceMicrosoft},
                      CalendarSourceRow{"PrefixFurtherOn", L"x-microsoft-calendar:AAMk", L"", kCalendarSourceLocal},
                      CalendarSourceRow{"PrefixWithoutColon", L"microsoft-calendar", L"", kCalendarSourceLocal},
                      CalendarSourceRow{"GoogleFirst", L"microsoft-calendar:AAMk", L"g-1", kCalendarSourceGoogle},
                      CalendarSourceRow{"BlankGoogleId", L"3F2A", L"   ", kCalendarSourceLocal}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CalendarEntryIdTest, IsAnUpperCaseUuidWithoutBraces)
{
    const CString a = NewCalendarEntryId();
    const CString b = NewCalendarEntryId();
    EXPECT_NE(a, b);
    // 32 hexadecimal digits and 4 hyphens; braces would make it 38. The first hyphen follows the
    // first 8 digits, at index 8.
    EXPECT_EQ(a.GetLength(), 36);
    EXPECT_EQ(a, CString(a.q().toUpper()));
    EXPECT_EQ(a.Find(L'{'), -1);
    EXPECT_EQ(a.GetAt(8), QLatin1Char('-'));
}

TEST_F(CalendarStoreTest, AnOldBlobMovesToRowsOnceAndItsBackupIsNeverOverwritten)
{
    // The old program kept the whole calendar as one planner archive.
    CAppointmentStorage oldPlanner(&NewCalendarEntryId);
    // This store just turns the planner into archive bytes; it does not load or save, so the
    // database is untouched until the shell plants the blob.
    CCalendarStore oldStore(oldPlanner);
    auto single = CalendarStoreTestAppointment(45664.5, L"Lunch");
    single->SetEntryId(CString());
    oldPlanner.Add(std::move(single));
    oldPlanner.Add(CalendarStoreTestSeries());
    const QByteArray blob = oldStore.StorePlannerArchive();

    // Starts as true, so that the false expected below must have been set by the call.
    bool marker = true;
    CString error;
    ASSERT_TRUE(HasCalendarRowStorage(marker, error)); // makes the tables
    EXPECT_FALSE(marker);
    CalendarShell(QStringLiteral("INSERT INTO calendar_state(id, data) VALUES (1, X'%1');")
                      .arg(QString::fromLatin1(blob.toHex())));

    CString notice;
    // With a blob present and no marker, the load reads the blob, writes its appointments as rows
    // and puts a copy of the blob into the backup table.
    ASSERT_TRUE(store.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    EXPECT_TRUE(notice.IsEmpty());
    EXPECT_TRUE(store.IsLoaded());
    // After the move the planner keeps the archive's order, unlike a load from rows, which goes by
    // start time.
    EXPECT_EQ(CalendarStoreDescriptions(storage), (std::vector<std::string>{"Lunch", "Team"}));
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT count(*) FROM calendar_entries;")), "2");
    // SQLite's hex() prints capitals and toHex() small letters, hence toUpper().
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT hex(data) FROM calendar_state_backup;")),
              blob.toHex().toUpper().toStdString());
    const std::string rows = CalendarShellRows();

    // The next start reads the rows; a changed blob is ignored, the backup stays.
    CalendarShell(QStringLiteral("UPDATE calendar_state SET data = X'00000000' WHERE id = 1;"));
    // A second planner and store on the same database stand for the next start. The blob now
    // differs from the backup, so reading it again would show in the rows or in the backup.
    CAppointmentStorage nextPlanner(&NewCalendarEntryId);
    CCalendarStore next(nextPlanner);
    ASSERT_TRUE(next.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    // Rows come by start time: the series' first morning, then lunch.
    EXPECT_EQ(CalendarStoreDescriptions(nextPlanner), (std::vector<std::string>{"Team", "Lunch"}));
    std::vector<CString> ids = storage.EntryIds();
    // The first planner holds Lunch, Team and the second Team, Lunch, so reversing two ids lines
    // them up. Equal ids mean that those given during the move were stored and not made anew.
    std::reverse(ids.begin(), ids.end());
    EXPECT_EQ(nextPlanner.EntryIds(), ids);
    EXPECT_EQ(CalendarShellRows(), rows);
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT hex(data) FROM calendar_state_backup;")),
              blob.toHex().toUpper().toStdString());
}

TEST_F(CalendarStoreTest, AnExistingBackupIsKeptWhenTheBlobMoves)
{
    CAppointmentStorage oldPlanner(&NewCalendarEntryId);
    CCalendarStore oldStore(oldPlanner);
    oldPlanner.Add(CalendarStoreTestAppointment(45664.5, L"Lunch"));
    bool marker = false;
    CString error, notice;
    // Called for its side effect: the tables must exist before the shell can insert into them.
    ASSERT_TRUE(HasCalendarRowStorage(marker, error));
    CalendarShell(QStringLiteral("INSERT INTO calendar_state(id, data) VALUES (1, X'%1'); INSERT INTO "
                                 "calendar_state_backup(id, data, updated_at) VALUES (1, X'CAFE', 'then');")
                      .arg(QString::fromLatin1(oldStore.StorePlannerArchive().toHex())));
    // The planted backup differs from the blob in its data and carries a recognisable time stamp,
    // so replacing either one would show.
    ASSERT_TRUE(store.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT hex(data), updated_at FROM calendar_state_backup;")), "CAFE|then");
}

TEST_F(CalendarStoreTest, AnUnreadableOldBlobStartsACleanCalendarAndSaysWhereTheDataStays)
{
    bool marker = false;
    CString error, notice;
    ASSERT_TRUE(HasCalendarRowStorage(marker, error));
    CalendarShell(QStringLiteral("INSERT INTO calendar_state(id, data) VALUES (1, X'0000000001000500');"));
    // The load succeeds in spite of the unreadable blob. The user learns of it from the notice,
    // not from the error.
    ASSERT_TRUE(store.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    EXPECT_EQ(storage.Count(), 0u);
    EXPECT_NE(notice.Find(CString(L"calendar_state_backup inside:\n") + GetCalendarDatabasePath()), -1)
        << notice.ToStdString();
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT hex(data) FROM calendar_state_backup;")), "0000000001000500");
    ASSERT_TRUE(HasCalendarRowStorage(marker, error));
    // The marker is set in this case too, so the next start reads the rows and does not try the
    // blob again.
    EXPECT_TRUE(marker);
}

TEST_F(CalendarStoreTest, ABrandNewDatabaseGetsTheMarkerAndNoSaveRunsBeforeTheFirstLoad)
{
    storage.Add(CalendarStoreTestAppointment(45664.0, L"early"));
    CString error;
    // A save before the first load returns false but leaves the error empty. Callers must not take
    // false alone for a failure worth reporting; the refusal keeps an unloaded planner from
    // replacing the stored calendar.
    EXPECT_FALSE(store.SaveCalendarToStorage(error));
    EXPECT_TRUE(error.IsEmpty());
    // Takes the early appointment out again, so that the empty table checked at the end belongs to
    // an empty planner.
    storage.RemoveAll();
    LoadEmpty();
    bool marker = false;
    ASSERT_TRUE(HasCalendarRowStorage(marker, error));
    EXPECT_TRUE(marker);
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT count(*) FROM calendar_entries;")), "0");
}

TEST_F(CalendarStoreTest, CategoryAndShowAsSurviveReloadAndRebuild)
{
    LoadEmpty();
    auto orange = CalendarStoreTestAppointment(45664.0, L"orange, out of office");
    orange->SetBackgroundColor(kCalendarCategoryColors[2]);
    orange->SetDurationColor(kCalendarShowAsColors[3]);
    storage.Add(std::move(orange));
    storage.Add(CalendarStoreTestAppointment(45665.0, L"no category, free"));
    CString error;
    ASSERT_TRUE(store.SaveCalendarToStorage(error)) << error.ToStdString();
    // A row written by an older version holds the source colour instead.
    CalendarShell(QStringLiteral("INSERT INTO calendar_entries(entry_id, start_time, finish_time, description, "
                                 "background_color, foreground_color, duration_color) VALUES ('OLD', 45666, 45666.1, "
                                 "'old', %1, -16777216, %1);")
                      .arg(0xBEEDFC));

    // The source colour changes after OLD was planted with 0xBEEDFC. That value must still be
    // recognised as no category, so the recognition cannot rest on the colour set now.
    SetCalendarSourceColor(kCalendarSourceLocal, 0x123456);
    // The second pass reads what the first one saved, so a colour that shifts with a round trip
    // would show there.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(store.ReloadAndRebuildPlanner(kCalendarSourceAll, error)) << error.ToStdString();
        ASSERT_EQ(storage.Count(), 3u);
        std::vector<std::string> colours;
        for (const CPlannerAppointment* stored : storage.Masters()) {
            // Masters() hands out the base type; the planner of this test holds CAppointment
            // objects, which makes the static cast valid.
            const auto& a = static_cast<const CAppointment&>(*stored);
            colours.push_back(QStringLiteral("%1 %2 %3 %4")
                                  .arg(a.GetDescription().q())
                                  .arg(a.GetBackgroundColor(), 0, 16)
                                  .arg(a.GetDurationColor(), 0, 16)
                                  .arg(GetAppointmentDisplayColor(a), 0, 16)
                                  .toStdString());
        }
        // The last column is the displayed colour. An appointment with a category shows its
        // background, 5998f4; the two without one show the new source colour, 123456, while
        // ff000000 stays stored.
        EXPECT_EQ(colours, (std::vector<std::string>{"orange, out of office 5998f4 800080 5998f4",
                                                     "no category, free ff000000 ff000000 123456",
                                                     "old ff000000 ff000000 123456"}));
        ASSERT_TRUE(store.SaveCalendarToStorage(error)) << error.ToStdString();
    }
    // The correction reaches the table as well: the saves replaced the old source colour in both
    // columns by 0xFF000000, printed as a signed number.
    EXPECT_EQ(CalendarShell(QStringLiteral(
                  "SELECT background_color, duration_color FROM calendar_entries WHERE entry_id = 'OLD';")),
              "-16777216|-16777216");
}

TEST_F(CalendarStoreTest, ASaveWhileASourceIsHiddenKeepsTheHiddenRowsAsTheyAre)
{
    CalendarEntry google = CalendarStoreTestRow(L"G1", 45664.0, L"from Google");
    google.googleEventId = CString(L"evt-1");
    google.memo = CString(L"synced");
    CalendarEntry microsoft = CalendarStoreTestRow(L"microsoft-calendar:M1", 45665.0, L"from Outlook");
    microsoft.location = CString(L"Teams");
    // The hidden series shows whether binary recurrence data also stays as it is when its
    // appointment is not in the planner.
    CalendarEntry series;
    ASSERT_TRUE(BuildEntryFromAppointment(*CalendarStoreTestSeries(), series));
    series.entryId = CString(L"microsoft-calendar:M2");
    CString error;
    ASSERT_TRUE(SaveCalendarEntries({CalendarStoreTestRow(L"L1", 45663.0, L"own"), google, microsoft, series}, error));
    const QString hiddenRows = QStringLiteral("entry_id <> 'L1'");
    const std::string before = CalendarShellRows(hiddenRows);

    // The load comes before the mask is set, so the store's entries include the rows that are
    // hidden next.
    LoadEmpty();
    store.SetSourceMask(kCalendarSourceLocal);
    // From here the planner lacks three entries that nobody deleted. The following save must tell
    // hidden from removed, which it can do by the mask.
    ASSERT_TRUE(store.RebuildPlannerFromEntries(store.GetSourceMask()));
    ASSERT_EQ(storage.EntryIds(), std::vector<CString>{CString(L"L1")});
    // An edit is made on a clone and handed back through Update under the entry's key; the stored
    // appointment itself is not written to.
    auto edited = storage.Find(CString(L"L1"))->Clone();
    edited->SetDescription(CString(L"own, edited"));
    ASSERT_TRUE(storage.Update(PlannerKey::Of(CString(L"L1")), *edited));
    const CString added = storage.Add(CalendarStoreTestAppointment(45667.0, L"new while filtered"));

    ASSERT_TRUE(store.SaveCalendarToStorage(error)) << error.ToStdString();
    // The new appointment is left out of this comparison, as it did not exist when the first
    // snapshot was taken.
    EXPECT_EQ(CalendarShellRows(hiddenRows + QStringLiteral(" AND entry_id <> '%1'").arg(added.q())), before);
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT description FROM calendar_entries WHERE entry_id IN ('L1', '%1') "
                                           "ORDER BY start_time;")
                                .arg(added.q())),
              "own, edited\nnew while filtered");
    // The store's entries count hidden rows too: four planted and one added make five, though the
    // planner shows two.
    EXPECT_EQ(store.GetEntries().size(), 5u);

    // Shown again, everything is there.
    ASSERT_TRUE(store.ReloadAndRebuildPlanner(kCalendarSourceAll, error));
    EXPECT_EQ(storage.Count(), 5u);
}

TEST_F(CalendarStoreTest, OfTwoAppointmentsForOneGoogleEventOnlyTheFirstIsKept)
{
    LoadEmpty();
    auto first = CalendarStoreTestAppointment(45664.0, L"first");
    first->SetExternalEventId(CString(L"evt-1"));
    auto second = CalendarStoreTestAppointment(45665.0, L"second");
    // The blanks are trimmed before ids are compared, so this is the same event as evt-1.
    second->SetExternalEventId(CString(L" evt-1 "));
    storage.Add(std::move(first));
    storage.Add(std::move(second));
    storage.Add(CalendarStoreTestAppointment(45666.0, L"third"));
    CString error;
    ASSERT_TRUE(store.SaveCalendarToStorage(error));
    // The second appointment is dropped by the save. The third has no event id, and entries
    // without one are not taken for duplicates of each other.
    EXPECT_EQ(
        CalendarShell(QStringLiteral("SELECT description, google_event_id FROM calendar_entries ORDER BY start_time;")),
        "first|evt-1\nthird|");

    // Rows planted with one id twice: the rebuild shows the first.
    CalendarShell(QStringLiteral("UPDATE calendar_entries SET google_event_id = 'evt-1' WHERE description = 'third';"));
    ASSERT_TRUE(store.ReloadAndRebuildPlanner(kCalendarSourceAll, error));
    // The rebuild applies the same rule when it reads: the third row stands in the table but does
    // not reach the planner.
    EXPECT_EQ(CalendarStoreDescriptions(storage), std::vector<std::string>{"first"});
}

TEST_F(CalendarStoreTest, TheArchiveFileReadsBackEqual)
{
    storage.Add(CalendarStoreTestAppointment(45664.5, L"Lunch"));
    storage.Add(CalendarStoreTestSeries());
    // The file name is appended straight to the folder, so the folder has to end in a separator.
    const CString folder = EnsureTrailingBackslash(CString(TestFolders::Root()));
    CString error;
    ASSERT_TRUE(store.SaveArchiveFile(folder, error)) << error.ToStdString();

    QFile file(folder.q() + QStringLiteral("organizer_calendar.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is a header of eight bytes followed by the same bytes that StorePlannerArchive
    // gives.
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("4243475300000000"));
    EXPECT_EQ(bytes.mid(8), store.StorePlannerArchive());

    CAppointmentStorage otherPlanner(&NewCalendarEntryId);
    CCalendarStore other(otherPlanner);
    ASSERT_TRUE(other.LoadArchiveFile(folder, error)) << error.ToStdString();
    EXPECT_EQ(other.StorePlannerArchive(), store.StorePlannerArchive());

    // A file of another kind is refused and changes nothing.
    file.close();
    QFile broken(folder.q() + QStringLiteral("organizer_calendar.dat"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The length is explicit because of the zero bytes, at which a plain text write would stop.
    // The file has a header's full size but other leading bytes, so it is its content that gets
    // refused.
    broken.write("XXXX\0\0\0\0", 8);
    broken.close();
    EXPECT_FALSE(other.LoadArchiveFile(folder, error));
    // The two appointments loaded before are still there: a refused file must not empty the
    // planner first.
    EXPECT_EQ(otherPlanner.Count(), 2u);
}

TEST_F(CalendarStoreTest, ASaveAfterALoadWritesOnlyWhatChangedAndARestartReadsItBack)
{
    CString error;
    const std::vector<CalendarEntry> planted = {
        CalendarStoreTestRow(L"R0", 45664.0, L"planted"), CalendarStoreTestRow(L"R1", 45665.0, L"planted"),
        CalendarStoreTestRow(L"R2", 45666.0, L"planted"), CalendarStoreTestRow(L"R3", 45667.0, L"planted")};
    ASSERT_TRUE(SaveCalendarEntries(planted, error)) << error.ToStdString();
    // Loading gives the store its picture of the table, against which the next save finds out what
    // changed.
    LoadEmpty();
    ASSERT_EQ(storage.Count(), 4u);
    // Rows a save rewrites get a new time stamp; the untouched keep this one.
    CalendarShell(QStringLiteral("UPDATE calendar_entries SET updated_at = '2000-01-01 00:00:00';"));

    auto edited = storage.Find(CString(L"R1"))->Clone();
    edited->SetDescription(CString(L"edited"));
    ASSERT_TRUE(storage.Update(PlannerKey::Of(CString(L"R1")), *edited));
    // The planner and the table now differ by one edit, one removal and, after the next line, one
    // addition, while R0 and R3 stay as planted.
    ASSERT_TRUE(storage.Remove(PlannerKey::Of(CString(L"R2")), CAppointmentStorage::RemoveMode::Full));
    const CString series = storage.Add(CalendarStoreTestSeries());
    ASSERT_TRUE(store.SaveCalendarToStorage(error)) << error.ToStdString();

    // The third column is 1 where the planted time stamp survived, and the fourth is 1 where the
    // row has series data. R0 and R3 keep their stamp, R1 and the series are written, and R2 is
    // gone.
    EXPECT_EQ(
        CalendarShell(QStringLiteral("SELECT entry_id, description, updated_at = '2000-01-01 00:00:00', "
                                     "recurrence_data IS NOT NULL FROM calendar_entries ORDER BY entry_id;")),
        // A new entry id is a hexadecimal UUID: it sorts before "R".
        QStringLiteral("%1|Team|0|1\nR0|planted|1|0\nR1|edited|0|0\nR3|planted|1|0").arg(series.q()).toStdString());
    // The table holds what the entry cache says it holds.
    std::vector<CalendarEntry> stored;
    ASSERT_TRUE(LoadCalendarEntries(stored, error)) << error.ToStdString();
    std::vector<CalendarEntry> cached = store.GetEntries();
    // The table is read by start time, whereas the store's entries may stand in another order. The
    // entry id settles equal start times, so the sorted order is definite.
    const auto byStart = [](const CalendarEntry& a, const CalendarEntry& b) {
        return std::tie(a.start, a.entryId) < std::tie(b.start, b.entryId);
    };
    std::sort(cached.begin(), cached.end(), byStart);
    EXPECT_EQ(stored, cached);

    // A restart reads the same calendar back, the series with its deleted day.
    CAppointmentStorage reopenedPlanner(&NewCalendarEntryId);
    CCalendarStore reopened(reopenedPlanner);
    CString notice;
    ASSERT_TRUE(reopened.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
    // Just the sizes are compared: the first planner has the series last, the reopened one has it
    // second by start time, so the same appointments can stand in a different order.
    EXPECT_EQ(reopened.StorePlannerArchive().size(), store.StorePlannerArchive().size());
    EXPECT_EQ(CalendarStoreDescriptions(reopenedPlanner).size(), 4u);
    // The cast gives null both for a series that was not found and for an object of another type,
    // so the check below covers the two cases.
    const auto* reopenedSeries = dynamic_cast<const CAppointment*>(reopenedPlanner.Find(series));
    ASSERT_NE(reopenedSeries, nullptr);
    CalendarEntry before;
    CalendarEntry after;
    // Both appointments are turned into rows, which compares the series data with its deleted day
    // along with the plain columns.
    ASSERT_TRUE(BuildEntryFromAppointment(static_cast<const CAppointment&>(*storage.Find(series)), before));
    ASSERT_TRUE(BuildEntryFromAppointment(*reopenedSeries, after));
    EXPECT_EQ(after, before);

    // A second save with nothing changed writes no row.
    CalendarShell(QStringLiteral("UPDATE calendar_entries SET updated_at = '2000-01-01 00:00:00';"));
    // The save above must have brought the store's picture of the table up to date; otherwise the
    // same changes would be written again here.
    ASSERT_TRUE(store.SaveCalendarToStorage(error)) << error.ToStdString();
    EXPECT_EQ(CalendarShell(QStringLiteral("SELECT count(*) FROM calendar_entries WHERE updated_at <> "
                                           "'2000-01-01 00:00:00';")),
              "0");
}

TEST_F(CalendarStoreTest, AChangeSaveWithARowWithoutEntryIdChangesNothing)
{
    const std::vector<CalendarEntry> stored = {CalendarStoreTestRow(L"A", 45664.0, L"a"),
                                               CalendarStoreTestRow(L"B", 45665.0, L"b")};
    CString error;
    ASSERT_TRUE(SaveCalendarEntries(stored, error));
    const std::string before = CalendarShellRows();
    // The first list is what the table holds and the second what it should become. That means
    // changing A, removing B and adding the row without an id; as the last is refused, the other
    // two must not happen either.
    EXPECT_FALSE(SaveCalendarEntryChanges(
        stored, {CalendarStoreTestRow(L"A", 45664.0, L"a changed"), CalendarStoreTestRow(L"", 45666.0, L"none")},
        error));
    EXPECT_EQ(error, CString(L"A calendar entry is missing its storage ID."));
    EXPECT_EQ(CalendarShellRows(), before);
}

} // namespace

/*
 * Tests the SQLite cache of Google events, its deletion and dirty queues and its event map, mostly
 * by writing through the cache and reading the tables back with plain SQL, or the other way round.
 * Two helpers open their own connection to the same database path, so a test can plant rows past
 * the cache and see what reached the tables. A cache must be opened before use, and its calls
 * report failure by returning false with a text in the error argument. The tests compare exact
 * rows and counts, so each needs a database without rows left by another.
 */
#include "calendar/GoogleCalendarCache.h"

#include "calendar/CalendarDatabase.h"
#include "calendar/GoogleCalendarClient.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a query prints, one row a line, columns joined by "|".
std::string GoogleCacheRows(const char* sql)
{
    // The connection is separate from the cache's, which may still be open in the calling test, so
    // the text shows what is stored in the database and not what the cache object remembers.
    CSqliteDatabase db;
    CString error;
    EXPECT_TRUE(db.Open(GetCalendarDatabasePath(), 15000, false, error)) << error.ToStdString();
    CSqliteStatement query = db.Prepare(sql, error);
    EXPECT_TRUE(query.IsValid()) << error.ToStdString();
    std::string text;
    EXPECT_TRUE(query.ForEachRow(error, [&](const CSqliteStatement& row) {
        // The separator goes in front of every column but the first, so empty columns stay
        // visible: the values old, empty, empty, -1 and 1 print as "old|||-1|1".
        for (int column = 0; column < row.ColumnCount(); ++column)
            text += (column ? "|" : "") + row.ColumnText(column).ToStdString();
        text += "\n";
    }));
    return text;
}

void GoogleCacheExec(const char* sql)
{
    // A failing ASSERT returns from this helper only; the calling test carries on with its next
    // line.
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(db.Open(GetCalendarDatabasePath(), 15000, false, error)) << error.ToStdString();
    ASSERT_TRUE(db.Exec(sql, error)) << error.ToStdString();
}

GoogleCalendarEvent GoogleCacheEvent(const wchar_t* id, const wchar_t* summary)
{
    // Fields not set here keep the struct's own defaults. The times are fixed, so two events made
    // here tie on start time until a test changes one of them.
    GoogleCalendarEvent event;
    event.eventId = id;
    event.summary = summary;
    event.start = COleDateTime(2024, 3, 10, 10, 0, 0);
    event.finish = COleDateTime(2024, 3, 10, 11, 0, 0);
    return event;
}

TEST(GoogleCalendarCacheTest, UpgradesAnOlderEventTableOnceAndKeepsItsRows)
{
    // The older table has eight columns and nothing for status, link or reminders. There is no IF
    // NOT EXISTS, so the statement fails if a cache has already created the table in this
    // database.
    GoogleCacheExec("CREATE TABLE google_calendar_events ( event_id TEXT PRIMARY KEY, summary TEXT NOT NULL, location "
                    "TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', start_time TEXT NOT NULL, "
                    "finish_time TEXT NOT NULL, all_day INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL DEFAULT "
                    "CURRENT_TIMESTAMP);INSERT INTO google_calendar_events (event_id, summary, start_time, "
                    "finish_time) VALUES ('old', 'Old', '2023-01-02T09:00:00', '2023-01-02T10:00:00');");
    // The first turn has to add the columns and the second has to notice that they are there,
    // because SQLite refuses to add a column name twice. Each cache is destroyed before the next
    // one opens.
    for (int open = 0; open < 2; ++open) {
        CGoogleCalendarCache cache;
        CString error;
        ASSERT_TRUE(cache.Open(error)) << error.ToStdString();
    }
    // Ordering by cid shows the position in the table: the eight old columns come first and the
    // seven added ones follow, so the table was extended and the old order kept.
    EXPECT_EQ(GoogleCacheRows("SELECT name FROM pragma_table_info('google_calendar_events') ORDER BY cid;"),
              "event_id\nsummary\nlocation\ndescription\nstart_time\nfinish_time\nall_day\nupdated_at\nstatus\n"
              "event_type\nhtml_link\ngoogle_updated\nreminder_method\nreminder_minutes\nreminder_use_default\n");
    // The old row takes the defaults of the added columns: empty texts, -1 for no minutes of its
    // own, and 1 for using the calendar's default reminder.
    EXPECT_EQ(GoogleCacheRows("SELECT event_id, status, event_type, reminder_minutes, reminder_use_default FROM "
                              "google_calendar_events;"),
              "old|||-1|1\n");
    EXPECT_EQ(GoogleCacheRows("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'google%' ORDER BY "
                              "name;"),
              "google_calendar_deleted_events\ngoogle_calendar_dirty_events\ngoogle_calendar_event_map\n"
              "google_calendar_events\n");

    CGoogleCalendarCache cache;
    std::vector<GoogleCalendarEvent> events;
    CString error;
    ASSERT_TRUE(cache.Open(error) && cache.LoadCachedGoogleEvents(events, error)) << error.ToStdString();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].summary, CString(L"Old"));
    EXPECT_EQ(events[0].reminderMinutes, -1);
    EXPECT_TRUE(events[0].reminderUseDefault);
}

TEST(GoogleCalendarCacheTest, KeepsOneRowPerIdAndReadsItBack)
{
    CGoogleCalendarCache cache;
    CString error;
    ASSERT_TRUE(cache.Open(error)) << error.ToStdString();
    GoogleCalendarEvent event = GoogleCacheEvent(L"e1", L"First");
    ASSERT_TRUE(cache.CacheGoogleCalendarEvent(event, error));
    event.summary = L"Caf\u00e9 \u2013 second";
    event.location = L" Room ";
    event.description = L"a\nb";
    event.status = L"confirmed";
    event.eventType = L"default";
    event.htmlLink = L"https://www.google.com/calendar/event?eid=ZTE";
    event.updated = L"2024-03-01T12:00:01.000Z";
    event.reminderMethod = L"email";
    event.reminderMinutes = 30;
    event.reminderUseDefault = false;
    event.allDay = true;
    event.start = COleDateTime(2024, 3, 10, 0, 0, 0);
    event.finish = COleDateTime(2024, 3, 11, 0, 0, 0);
    // The second save under the id e1 must replace the first. Every field but the id was given a
    // new value above, so a column left out of the update would show in the comparison with the
    // loaded event.
    ASSERT_TRUE(cache.CacheGoogleCalendarEvent(event, error));
    ASSERT_TRUE(cache.CacheGoogleCalendarEvent(GoogleCacheEvent(L"e0", L"Earlier"), error));
    // These two rows go in past the cache: one has a blank id, the other starts on 30 February.
    // Loading must skip both and still succeed, which leaves two of the four rows.
    GoogleCacheExec("INSERT INTO google_calendar_events (event_id, summary, start_time, finish_time) VALUES ('  ', "
                    "'blank', '2024-01-01T00:00:00', '2024-01-01T01:00:00'), ('bad', 'x', '2024-02-30T00:00:00', '');");

    std::vector<GoogleCalendarEvent> events;
    ASSERT_TRUE(cache.LoadCachedGoogleEvents(events, error)) << error.ToStdString();
    ASSERT_EQ(events.size(), 2u);
    // e1 now starts at 00:00 and e0 at 10:00 on the same day, so e1 comes first although e0 is the
    // smaller id.
    EXPECT_EQ(events[0], event) << "ordered by start time";
    EXPECT_EQ(events[1].eventId, CString(L"e0"));
    EXPECT_EQ(GoogleCacheRows("SELECT start_time, finish_time, all_day FROM google_calendar_events WHERE event_id = "
                              "'e1';"),
              "2024-03-10T00:00:00|2024-03-11T00:00:00|1\n");
    ASSERT_TRUE(cache.DeleteCachedGoogleEvent(CString(L"e1"), error));
    events.clear();
    ASSERT_TRUE(cache.LoadCachedGoogleEvents(events, error));
    EXPECT_EQ(events.size(), 1u);
}

TEST(GoogleCalendarCacheTest, QueuesAndMarksTrimmedIdsOnce)
{
    CGoogleCalendarCache cache;
    CString error;
    ASSERT_TRUE(cache.Open(error)) << error.ToStdString();
    // A blank id counts as success but writes nothing, as the two counts below show.
    ASSERT_TRUE(cache.QueueGoogleCalendarDeletion(CString(L"   "), error));
    ASSERT_TRUE(cache.MarkGoogleEventDirty(CString(L""), error));
    EXPECT_EQ(GoogleCacheRows("SELECT count(*) FROM google_calendar_deleted_events;"), "0\n");
    EXPECT_EQ(GoogleCacheRows("SELECT count(*) FROM google_calendar_dirty_events;"), "0\n");
    // The second round repeats the same ids. A set would hide duplicate rows, so it is the SQL
    // listing at the end, with b2 on a single line, that proves there is one row per id.
    for (int twice = 0; twice < 2; ++twice) {
        ASSERT_TRUE(cache.QueueGoogleCalendarDeletion(CString(L" b2 "), error));
        ASSERT_TRUE(cache.QueueGoogleCalendarDeletion(CString(L"a1"), error));
        ASSERT_TRUE(cache.MarkGoogleEventDirty(CString(L" d1"), error));
    }
    // A blank id planted past the cache must not turn up among the pending deletions.
    GoogleCacheExec("INSERT INTO google_calendar_deleted_events (event_id) VALUES (' ');");
    std::set<CString> pending;
    ASSERT_TRUE(cache.LoadPendingGoogleDeletions(pending, error));
    EXPECT_EQ(pending, (std::set<CString>{CString(L"a1"), CString(L"b2")}));
    std::set<CString> dirty;
    ASSERT_TRUE(cache.LoadDirtyGoogleEvents(dirty, error));
    EXPECT_EQ(dirty, (std::set<CString>{CString(L"d1")}));
    ASSERT_TRUE(cache.RemovePendingGoogleDeletion(CString(L"a1"), error));
    ASSERT_TRUE(cache.RemoveDirtyGoogleEvent(CString(L"d1"), error));
    // The planted blank row is still there and sorts before b2; trim turns it into the empty first
    // line.
    EXPECT_EQ(GoogleCacheRows("SELECT trim(event_id) FROM google_calendar_deleted_events ORDER BY event_id;"),
              "\nb2\n");
    EXPECT_EQ(GoogleCacheRows("SELECT count(*) FROM google_calendar_dirty_events;"), "0\n");
}

TEST(GoogleCalendarCacheTest, MapKeysOutsideAsciiAreFoundAgain)
{
    CGoogleCalendarCache cache;
    CString error;
    ASSERT_TRUE(cache.Open(error)) << error.ToStdString();
    // These keys cover umlauts, an en dash and an emoji that takes a surrogate pair in UTF-16. A
    // lossy conversion on the way in or out would keep a key from matching itself.
    const CString accented(u"Z\u00e4hne \u2013 K\u00f6ln|2024-03-10T10:00:00|2024-03-10T11:00:00|0");
    const CString emoji(u"\U0001F382 Party|2024-03-11T00:00:00|2024-03-12T00:00:00|1");
    ASSERT_TRUE(cache.SaveGoogleEventMapEntry(accented, CString(L"e1"), error));
    ASSERT_TRUE(cache.SaveGoogleEventMapEntry(emoji, CString(L"e2"), error));
    ASSERT_TRUE(cache.SaveGoogleEventMapEntry(CString(L"other"), CString(L"e2"), error));
    // Saving a known key again moves it to the new event, here from e1 to e3, while one event may
    // have several keys, as e2 has.
    ASSERT_TRUE(cache.SaveGoogleEventMapEntry(accented, CString(L"e3"), error));
    std::map<CString, CString> map;
    ASSERT_TRUE(cache.LoadGoogleEventMap(map, error));
    EXPECT_EQ(map, (std::map<CString, CString>{
                       {accented, CString(L"e3")}, {emoji, CString(L"e2")}, {CString(L"other"), CString(L"e2")}}));
    // Deleting by event id removes both keys of e2; deleting by key then takes the accented one,
    // which leaves the map empty.
    ASSERT_TRUE(cache.DeleteGoogleEventMapByEventId(CString(L"e2"), error));
    ASSERT_TRUE(cache.DeleteGoogleEventMapByKey(accented, error));
    map.clear();
    ASSERT_TRUE(cache.LoadGoogleEventMap(map, error));
    EXPECT_TRUE(map.empty());
}

TEST(GoogleCalendarCacheTest, AFileThatIsNoDatabaseFailsWithTheSqliteSentence)
{
    // The file has content but not the header SQLite expects, so the open must fail and leave the
    // cache closed. Just the 14 characters of the prefix are compared, not the message after it.
    WriteFileBytes(GetCalendarDatabasePath().q(), QByteArray(4096, 'x'));
    CGoogleCalendarCache cache;
    CString error;
    EXPECT_FALSE(cache.Open(error));
    EXPECT_FALSE(cache.IsOpen());
    EXPECT_EQ(error.Left(14), CString(L"SQLite error: "));
}

} // namespace

/*
 * Checks how appointments are read from and written to archive bytes, and how their properties
 * behave in memory. The archive tests build reference bytes by hand with CAppointmentGolden, read
 * them with ReadAppointmentFromBytes, compare the fields and write the result back with
 * ArchiveAppointmentToBytes. The series bytes serve three purposes: an exact round trip, a source
 * for damaged variants, and a source for truncated ones, and a reader given damaged or truncated
 * bytes must return no appointment. The last tests need no archive and cover images, reminder
 * methods, property copies and occurrences.
 */
#include "calendar/Appointment.h"

#include "calendar/CalendarConversion.h"
#include "platform/planner/AppointmentStorage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Archive bytes written out field by field, as the old program's files hold
// them; none of it goes through the archive writer under test.
class CAppointmentGolden
{
public:
    // The other writers end here or append to the same buffer. Each returns the object itself, so
    // a chain of calls reads in the order of the bytes. Values are expected to lie between 0 and
    // 255.
    CAppointmentGolden& Raw(std::initializer_list<int> bytes)
    {
        for (const int b : bytes)
            m_bytes.append(static_cast<char>(b));
        return *this;
    }
    // Low byte first: 0x8009 becomes 09 80.
    CAppointmentGolden& Word(std::uint16_t v) { return Raw({v & 0xFF, v >> 8}); }
    // Four bytes, low byte first. A negative argument wraps to its two's complement form, so
    // Int(-1) writes FF FF FF FF.
    CAppointmentGolden& Int(std::uint32_t v)
    {
        return Raw({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
    }
    CAppointmentGolden& Double(double d)
    {
        const auto bits = std::bit_cast<std::uint64_t>(d);
        // The low half goes first, which together with Int gives the eight bytes of the double in
        // little-endian order.
        return Int(static_cast<std::uint32_t>(bits)).Int(static_cast<std::uint32_t>(bits >> 32));
    }
    // A date takes twelve bytes: a four-byte zero, then the day number as a double.
    CAppointmentGolden& Date(double d) { return Int(0).Double(d); }
    CAppointmentGolden& Text(const char16_t* text) // the UTF-16 form, short length
    {
        const std::u16string s(text);
        // The length is one byte and counts UTF-16 units, not bytes, so this form suits short
        // texts only. "email" gives FF FE FF 05 and then ten bytes of text.
        Raw({0xFF, 0xFE, 0xFF, static_cast<int>(s.size())});
        for (const char16_t c : s)
            Word(c);
        return *this;
    }
    // Introduces a class the stream has not named yet: the tag FFFF, the schema, the name's length
    // and the name without a terminating zero. The object's own fields must follow directly.
    CAppointmentGolden& NewClass(std::uint16_t schema, const char* name)
    {
        Word(0xFFFF).Word(schema).Word(static_cast<std::uint16_t>(std::strlen(name)));
        m_bytes.append(name);
        return *this;
    }
    CAppointmentGolden& VariantText(const char16_t* text)
    {
        const std::u16string s(text);
        // Unlike Text, the length here is four bytes wide and counts bytes: "Room 2" has six
        // characters and is written with length 12.
        Word(8).Int(static_cast<std::uint32_t>(s.size() * 2));
        for (const char16_t c : s)
            Word(c);
        return *this;
    }
    QByteArray Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// 2025-01-06 09:00 and 10:30 (a Monday).
constexpr double kGoldenStart = 45663.375;
// The fraction is the part of the day: 0.375 * 24 = 9 hours and 0.4375 * 24 = 10.5 hours. Both are
// sums of powers of two, so a double holds them exactly and the tests can compare for equality.
constexpr double kGoldenFinish = 45663.4375;

// A list of one single appointment in the given schema.
QByteArray AppointmentGoldenSingle(int schema)
{
    CAppointmentGolden g;
    // The leading word is the number of appointments in the list.
    g.Word(1).NewClass(static_cast<std::uint16_t>(schema), "CAppointment");
    g.Date(kGoldenStart).Date(kGoldenFinish).Text(u"Dentist");
    g.Int(0).Int(0x5998F4).Int(0xFF0000).Int(0xFF000000); // all day; background, duration, foreground
    g.Int(0);                                             // no series
    g.Int(3);                                             // resource id
    // Images are a two-byte count followed by four-byte numbers.
    g.Word(2).Int(2).Int(6);                              // images: private, high importance
    g.Text(u"Main St 4").Text(u"Bring the form").Int(1).Int(1);
    // Each later schema adds its fields at the end, so bytes of an older schema simply stop
    // earlier. Schema 2 adds the external event id and the reminder minutes, 3 the reminder
    // method, 4 the entry id.
    if (schema >= 2)
        g.Text(u"google-77").Int(15);
    if (schema >= 3)
        g.Text(u"email");
    if (schema >= 4)
        g.Text(u"0F8C1E2A-0000-4000-8000-00000000CAFE");
    return g.Bytes();
}

// What a reader must report for each schema. Where the schema lacks a field, the row holds the
// default the appointment must show instead.
struct AppointmentSchemaRow
{
    const char* name;
    int schema;
    const wchar_t* googleId;
    // -1 is expected when the schema stores no reminder.
    int reminder;
    // "popup" is expected when the schema stores no method.
    const wchar_t* method;
    const wchar_t* entryId;
};

class AppointmentSchemaTest : public ::testing::TestWithParam<AppointmentSchemaRow>
{
};

TEST_P(AppointmentSchemaTest, ReadsTheFieldsItsSchemaHas)
{
    const AppointmentSchemaRow& row = GetParam();
    std::unique_ptr<CAppointment> a = ReadAppointmentFromBytes(AppointmentGoldenSingle(row.schema));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetStart(), COleDateTime(kGoldenStart));
    EXPECT_EQ(a->GetFinish(), COleDateTime(kGoldenFinish));
    EXPECT_EQ(a->GetDescription(), CString(L"Dentist"));
    EXPECT_FALSE(a->IsAllDay());
    EXPECT_EQ(a->GetBackgroundColor(), 0x5998F4u);
    EXPECT_EQ(a->GetDurationColor(), 0xFF0000u);
    EXPECT_EQ(a->GetForegroundColor(), 0xFF000000u);
    EXPECT_EQ(a->GetResourceId(), 3u);
    EXPECT_EQ(a->GetImages(), (std::vector<int>{2, 6}));
    EXPECT_EQ(a->GetLocation(), CString(L"Main St 4"));
    EXPECT_EQ(a->GetMemo(), CString(L"Bring the form"));
    EXPECT_EQ(a->GetImportance(), 1);
    EXPECT_EQ(a->IsPrivate(), 1);
    EXPECT_EQ(a->GetExternalEventId(), CString(row.googleId));
    EXPECT_EQ(a->GetReminderMinutes(), row.reminder);
    EXPECT_EQ(a->GetReminderMethod(), CString(row.method));
    EXPECT_EQ(a->GetEntryId(), CString(row.entryId));

    // Written again it is schema 4, and schema 4 comes back byte for byte.
    QByteArray written;
    ASSERT_TRUE(ArchiveAppointmentToBytes(*a, written));
    // The comparison is made in hex so that a failure prints readable text. For older schemas the
    // check looks at offset 4, where the schema stands after the two-byte list count and the
    // two-byte FFFF tag; 0400 is 4 with its low byte first.
    if (row.schema == 4)
        EXPECT_EQ(written.toHex().toStdString(), AppointmentGoldenSingle(4).toHex().toStdString());
    else
        EXPECT_EQ(written.mid(4, 2), QByteArray::fromHex("0400"));
}

INSTANTIATE_TEST_SUITE_P(Schemas, AppointmentSchemaTest,
                         ::testing::Values(AppointmentSchemaRow{"Schema1", 1, L"", -1, L"popup", L""},
                                           AppointmentSchemaRow{"Schema2", 2, L"google-77", 15, L"popup", L""},
                                           AppointmentSchemaRow{"Schema3", 3, L"google-77", 15, L"email", L""},
                                           AppointmentSchemaRow{"Schema4", 4, L"google-77", 15, L"email",
                                                                L"0F8C1E2A-0000-4000-8000-00000000CAFE"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A weekly series (Mondays and Wednesdays 09:00-10:30 from 2025-01-06, ten
// times) whose second occurrence was changed and whose third was deleted.
QByteArray AppointmentGoldenSeries()
{
    CAppointmentGolden g;
    // Classes and objects share one running number in the stream: a newly named class takes the
    // next number and its object the one after. The map numbers noted on the lines below follow
    // this count, and the tags that refer back depend on it.
    g.Word(1).NewClass(4, "CAppointment"); // map 1 class, 2 object
    g.Date(kGoldenStart).Date(kGoldenFinish).Text(u"Review");
    g.Int(0).Int(0xFF000000).Int(0xFF000000).Int(0xFF000000);
    g.Int(1).Int(7).Date(45663.0).Int(0);       // series: id 7, date, a master
    g.NewClass(1, "CBCGPRecurrence");           // map 3, 4
    g.NewClass(2, "CBCGPRecurrenceRuleWeekly"); // map 5, 6
    // The start and finish times are dates too, written as a zero and a double: 0.375 is 09:00 and
    // 0.4375 is 10:30.
    g.Date(45663.0).Int(0).Double(0.375).Int(0).Double(0.4375);
    g.Int(1).Date(45663.0).Int(10).Int(2);                 // end after 10; weekly
    // The days are a bit mask, Monday 1 and Wednesday 4, which gives 5.
    g.Int(1).Int(1 | 4);                                   // every week, Monday and Wednesday
    g.Int(2);                                              // two exceptions
    // Day 45663 is Monday the 6th, so 45665 is Wednesday the 8th, the date the rule would have
    // given. The new start 45666.5 is Thursday noon and 45666.5625 is 13:30. The closing 0 says
    // the occurrence was changed, not deleted.
    g.Date(45665.0).Date(45666.5).Date(45666.5625).Int(0); // Wednesday moved to Thursday 12:00-13:30
    g.NewClass(1, "CBCGPAppointmentPropertyList");         // map 7, 8
    // Three properties follow, each with its key first: 2 for the description, 8 for the location
    // and 6 for the images.
    g.Int(3);
    g.Int(2).NewClass(1, "CBCGPAppointmentProperty").VariantText(u"Review (moved)"); // map 9, 10
    // The class is already known, so the tag is its map number with the high bit set: 0x8000 | 9.
    // No name is repeated, and the new object takes number 11.
    g.Int(8).Word(0x8009).VariantText(u"Room 2");                                    // map 11
    g.Int(6).NewClass(1, "CBCGPAppointmentPropertyImages").Int(1).Int(3);            // map 12, 13
    g.Date(45670.0).Date(45670.375).Date(45670.4375).Int(1);                         // the next Monday deleted
    g.Int(0).Word(0);                                                                // resource, no images
    // The same closing fields as in a single appointment of schema 4: location, memo, importance,
    // private, external event id, reminder, method and entry id.
    g.Text(u"").Text(u"").Int(0).Int(0).Text(u"").Int(-1).Text(u"popup").Text(u"SERIES-1");
    return g.Bytes();
}

TEST(AppointmentArchiveTest, ASeriesWithExceptionsReadsAndWritesByteForByte)
{
    const QByteArray golden = AppointmentGoldenSeries();
    std::unique_ptr<CAppointment> master = ReadAppointmentFromBytes(golden);
    ASSERT_TRUE(master);
    ASSERT_TRUE(master->IsRecurrenceMaster());
    EXPECT_EQ(master->GetRecurrenceId(), 7);
    // The cast gives null if the reader built a rule of another class, and the next line then
    // stops the test before the pointer is used.
    const auto* rule = dynamic_cast<const CPlannerWeeklyRule*>(master->GetRecurrenceRule());
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->m_days, 1 | 4);
    EXPECT_EQ(rule->m_count, 10);
    ASSERT_EQ(master->GetRecurrence()->GetExceptions().size(), 2u);

    QByteArray written;
    ASSERT_TRUE(ArchiveAppointmentToBytes(*master, written));
    EXPECT_EQ(written.toHex().toStdString(), golden.toHex().toStdString());

    // In a storage the exceptions shape the series.
    CAppointmentStorage storage([] { return CString(L"unused"); });
    // The appointment brings its own entry id, and Add must return that one, not the text from the
    // storage's id callback. The move leaves master empty.
    ASSERT_EQ(storage.Add(std::move(master)), CString(L"SERIES-1"));
    std::vector<std::string> shown;
    for (const auto& o : storage.Query(COleDateTime(2025, 1, 6, 0, 0, 0), COleDateTime(2025, 1, 16, 0, 0, 0))) {
        const auto& a = static_cast<const CAppointment&>(*o);
        shown.push_back(o->GetStart().ToQDateTime().toString(QStringLiteral("ddd dd HH:mm ")).toStdString()
                        + a.GetDescription().ToStdString() + "|" + a.GetLocation().ToStdString() + "|"
                        + std::to_string(a.GetImages().size()) + (a.IsException() ? " exception" : ""));
    }
    // Within the queried days the rule gives the 6th, 8th, 13th and 15th. The 8th appears as the
    // exception on Thursday the 9th with its new text, location and image, and the 13th is
    // deleted, so three entries remain.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Mon 06 09:00 Review||0", "Thu 09 12:00 Review (moved)|Room 2|1 exception",
                                        "Wed 15 09:00 Review||0"}));
}

struct AppointmentFaultRow
{
    const char* name;
    // A function rather than finished bytes, so the bytes are built while the test runs and a
    // failed check inside AppointmentGoldenReplaced counts against that test.
    std::function<QByteArray()> bytes;
};

class AppointmentArchiveFaultTest : public ::testing::TestWithParam<AppointmentFaultRow>
{
};

TEST_P(AppointmentArchiveFaultTest, GivesNoAppointment)
{
    EXPECT_FALSE(ReadAppointmentFromBytes(GetParam().bytes()));
}

// Damages the first match of a byte pattern in the series and leaves the rest as it was. A pattern
// that no longer occurs fails the test, because the row would otherwise not exercise its fault.
QByteArray AppointmentGoldenReplaced(const QByteArray& from, const QByteArray& to)
{
    QByteArray bytes = AppointmentGoldenSeries();
    const qsizetype at = bytes.indexOf(from);
    EXPECT_GE(at, 0);
    return bytes.replace(at, from.size(), to);
}

// The first row replaces the two-byte list count with a longer form: FFFF, then FFFFFFFF, then the
// eight-byte value 0xFFFFFFFF. The two rows with a wrong class name keep the name's length, so the
// length in front of it still fits and nothing but the name is at fault.
INSTANTIATE_TEST_SUITE_P(
    Faults, AppointmentArchiveFaultTest,
    ::testing::Values(
        AppointmentFaultRow{
            "ListCountOf0xFFFFFFFF",
            [] { return QByteArray::fromHex("ffffffffffffffffffff00000000") + AppointmentGoldenSeries().mid(2); }},
        AppointmentFaultRow{"ExceptionCountOf0xFFFFFFFF",
                            [] {
                                // The pattern is the occurrence count 10, rule type 2, every 1
                                // week, days 5 and then the exception count 2. The longer run of
                                // fields pins down the right 2, and the exception count alone is
                                // changed.
                                return AppointmentGoldenReplaced(QByteArray::fromHex("0a000000020000000100000005000000"
                                                                                     "02000000"),
                                                                 QByteArray::fromHex("0a000000020000000100000005000000"
                                                                                     "ffffffff"));
                            }},
        AppointmentFaultRow{"PropertyCountOf0xFFFFFFFF",
                            [] {
                                // The end of the class name leads to the property count 3 that
                                // follows it directly.
                                return AppointmentGoldenReplaced(
                                    QByteArray("PropertyList") + QByteArray::fromHex("03000000"),
                                    QByteArray("PropertyList") + QByteArray::fromHex("ffffffff"));
                            }},
        AppointmentFaultRow{"UnknownRuleClass",
                            [] { return AppointmentGoldenReplaced("RecurrenceRuleWeekly", "RecurrenceRuleHourly"); }},
        AppointmentFaultRow{"UnknownAppointmentClass",
                            [] { return AppointmentGoldenReplaced("CAppointment", "CAppointmenX"); }},
        AppointmentFaultRow{"RuleTagNamingTheRecurrenceBeingRead",
                            [] {
                                // The whole introduction of the rule class, with schema 2 and name
                                // length 0x19 = 25, gives way to the tag 4. That is the map number
                                // of the recurrence, which is still being read at this point and
                                // is not a rule.
                                return AppointmentGoldenReplaced(QByteArray::fromHex("ffff02001900")
                                                                     + "CBCGPRecurrenceRuleWeekly",
                                                                 QByteArray::fromHex("0400"));
                            }},
        AppointmentFaultRow{"RuleOfAnotherType",
                            [] {
                                // The stored rule type changes from 2 to 3 while the object that
                                // follows is still a weekly rule, so the two disagree.
                                return AppointmentGoldenReplaced(
                                    QByteArray::fromHex("0a000000020000000100000005000000"),
                                    QByteArray::fromHex("0a000000030000000100000005000000"));
                            }},
        AppointmentFaultRow{"WeeklyRuleWithoutDays",
                            [] {
                                // The day mask drops from 5 to 0, a weekly rule that no day of the
                                // week could satisfy.
                                return AppointmentGoldenReplaced(
                                    QByteArray::fromHex("0a000000020000000100000005000000"),
                                    QByteArray::fromHex("0a000000020000000100000000000000"));
                            }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AppointmentArchiveTest, EveryCutOfTheSeriesFailsCleanly)
{
    const QByteArray golden = AppointmentGoldenSeries();
    // Goes from no bytes at all to one byte short of the end. The full length is left out because
    // it reads successfully, and the size is printed to show which cut failed.
    for (qsizetype size = 0; size < golden.size(); ++size)
        EXPECT_FALSE(ReadAppointmentFromBytes(golden.left(size))) << size;
}

TEST(AppointmentTest, ImportanceAndPrivateKeepTheirImagesInOrder)
{
    CAppointment a;
    a.AddImage(CAppointment::kImageMeeting);
    a.SetImportance(1);
    a.SetPrivate(1);
    // The private image 2 stands before the importance image 6 although the importance was set
    // first, and the meeting image 3, added by hand, keeps its place.
    EXPECT_EQ(a.GetImages(), (std::vector<int>{3, 2, 6}));
    a.SetImportance(-1);
    // Low importance swaps image 6 for 7; the two do not appear together.
    EXPECT_EQ(a.GetImages(), (std::vector<int>{3, 2, 7}));
    a.SetPrivate(0);
    a.SetImportance(0);
    // Clearing both settings removes their own images and leaves the one added by hand.
    EXPECT_EQ(a.GetImages(), std::vector<int>{3});

    CAppointment b;
    b.SetPrivate(1);
    b.SetImportance(-1);
    EXPECT_EQ(b.GetImages(), (std::vector<int>{2, 7}));
    b.SetImportance(5); // stored, no image
    EXPECT_EQ(b.GetImportance(), 5);
    // The 7 of the earlier low importance is gone: 5 has no image and does not keep the previous
    // one.
    EXPECT_EQ(b.GetImages(), std::vector<int>{2});
}

TEST(AppointmentTest, ReminderMethodIsEmailOrPopupAndEntryIdIsTrimmed)
{
    // Surrounding blanks are dropped and "email" is matched without regard to case, but the
    // spelling given is kept. Anything else, the empty text included, becomes "popup".
    const std::vector<std::pair<const wchar_t*, const wchar_t*>> methods = {
        {L"  EMAIL ", L"EMAIL"}, {L"email", L"email"}, {L"e-mail", L"popup"}, {L"", L"popup"}, {L"SMS", L"popup"}};
    for (const auto& [given, stored] : methods) {
        CAppointment a;
        a.SetReminderMethod(CString(given));
        EXPECT_EQ(a.GetReminderMethod(), CString(stored)) << CString(given).ToStdString();
    }
    CAppointment a;
    a.SetEntryId(CString(L"  ABC \t"));
    EXPECT_EQ(a.GetEntryId(), CString(L"ABC"));
}

TEST(AppointmentTest, APropertyCopyCarriesNeitherEntryIdNorGoogleLink)
{
    CAppointment source(COleDateTime(kGoldenStart), COleDateTime(kGoldenFinish), CString(L"Lunch"), 0x7ED287, 0x000000,
                        0xFF8080);
    source.SetLocation(CString(L"Cafe"));
    source.SetImportance(1);
    source.SetReminderMinutes(30);
    source.SetReminderMethod(CString(L"email"));
    source.SetExternalEventId(CString(L"google-1"));
    source.SetEntryId(CString(L"SOURCE"));

    // Paste: a new appointment from the properties.
    std::unique_ptr<CPlannerAppointment> pasted = source.CreatePropertyCopy();
    // A cast to a reference throws if the copy is not a CAppointment, so a copy of the base type
    // alone would fail the test here.
    const auto& copy = dynamic_cast<const CAppointment&>(*pasted);
    EXPECT_EQ(copy.GetDescription(), CString(L"Lunch"));
    EXPECT_EQ(copy.GetLocation(), CString(L"Cafe"));
    // The image follows from the importance set on the source.
    EXPECT_EQ(copy.GetImages(), std::vector<int>{6});
    EXPECT_EQ(copy.GetDurationColor(), 0xFF8080u);
    EXPECT_EQ(copy.GetReminderMethod(), CString(L"email"));
    EXPECT_TRUE(copy.GetExternalEventId().IsEmpty());
    EXPECT_TRUE(copy.GetEntryId().IsEmpty());

    // Giving an existing appointment the properties keeps its own entry id.
    CAppointment target;
    target.SetEntryId(CString(L"TARGET"));
    target.SetProperties(source.GetProperties());
    EXPECT_EQ(target.GetEntryId(), CString(L"TARGET"));
    EXPECT_EQ(target.GetReminderMinutes(), 30);
    // The property list does carry the external event id: SetProperties hands it to the target,
    // while CreatePropertyCopy above left it out. Code that moves properties between appointments
    // has to allow for this difference.
    EXPECT_EQ(target.GetExternalEventId(), CString(L"google-1"));
}

TEST(AppointmentTest, PropertiesGivenToAnOccurrenceMakeItAnException)
{
    CAppointment occurrence;
    occurrence.MakeOccurrence(COleDateTime(45663.0), false);
    CPlannerPropertyList properties;
    // The list holds the memo and nothing else; one property is enough to turn the occurrence into
    // an exception.
    properties.Set(CAppointment::kPropertyMemo, CPlannerProperty(ArchiveVariant::String(CString(L"changed"))));
    occurrence.SetProperties(properties);
    EXPECT_TRUE(occurrence.IsException());
    EXPECT_EQ(occurrence.GetMemo(), CString(L"changed"));

    // An empty list changes nothing of the appointment's own fields.
    CAppointment plain;
    plain.SetMemo(CString(L"kept"));
    plain.SetProperties(CPlannerPropertyList());
    EXPECT_EQ(plain.GetMemo(), CString(L"kept"));
    // This appointment belongs to no series, and being given properties does not mark it as an
    // exception.
    EXPECT_FALSE(plain.IsException());
}

} // namespace

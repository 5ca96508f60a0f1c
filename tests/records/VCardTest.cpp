/*
 * Checks the vCard code in both directions: records formatted to text, text parsed to records, and
 * whole files moved through the contact store. The byte constants at the top serve as expected
 * output for formatting and as both input and expected output for the round trip, so a change to
 * the written form has to be made there too. Import tests write a file under the test root, import
 * it, then look at the store through LoadContacts. Their exact counts hold only when a test starts
 * with an empty store.
 */
#include "records/VCard.h"

#include "core/AppFolders.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <gtest/gtest.h>

namespace {

ContactRecord Contact(const wchar_t* display, const wchar_t* full = L"")
{
    ContactRecord c;
    c.display_name = CString(display);
    c.full_name = CString(full);
    return c;
}

QString TempFile(const char* name)
{
    return TestFolders::Root() + QLatin1Char('/') + QLatin1String(name);
}

// A failed load is recorded with EXPECT, which does not stop the test, so the vector still comes
// back. A caller that finds it empty has therefore not passed by accident: the load error already
// counts as a failure.
std::vector<ContactRecord> StoredContacts()
{
    std::vector<ContactRecord> contacts;
    CString error;
    EXPECT_TRUE(LoadContacts(contacts, error)) << error.ToStdString();
    return contacts;
}

// In the file itself the note reads C:\\new\nsecond line\; with \\n inside. A doubled backslash is
// a literal one, so \\n stands for a backslash and the letter n, while the single \n is a line
// break.
const QByteArray kFull = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nN:Jane Doe\r\nTITLE:Engineer\r\n"
                         "ORG:Acme\\, Inc.\\; Labs\r\nEMAIL;TYPE=INTERNET:jane@example.com\r\n"
                         "TEL;TYPE=WORK,VOICE:+1 555 0100\r\nURL:https://example.com/a\\,b\r\n"
                         "ADR;TYPE=WORK:Street 1\\nTown\r\n"
                         "NOTE:C:\\\\new\\nsecond line\\; with \\\\n inside\r\nEND:VCARD\r\n";
// A hex escape in C++ swallows every hex digit that follows it. Here each one is followed by a
// space, a backslash, or the letter n or m, which ends it after two digits; a following letter
// from a to f would change the byte.
const QByteArray kNonAscii = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m \xe6\x9d\x8e\r\n"
                             "N:Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m \xe6\x9d\x8e\r\nEND:VCARD\r\n";
const QByteArray kAnn =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nN:Ann\r\nEMAIL;TYPE=INTERNET:ann@example.com\r\nEND:VCARD\r\n";
const QByteArray kBob = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nN:Bob\r\nTEL;TYPE=WORK,VOICE:42\r\nEND:VCARD\r\n";

} // namespace

TEST(VCard, FormatWritesTheEscapedProperties)
{
    // Empty fields leave no trace: only the frame, the version and FN are written.
    EXPECT_EQ(FormatVCard(Contact(L"Jane")).ToUtf8(),
              QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane\r\nEND:VCARD\r\n"));

    ContactRecord all = Contact(L"Jane Doe", L"Jane Doe");
    all.title = CString(L"Engineer");
    all.company = CString(L"Acme, Inc.; Labs");
    all.email = CString(L"jane@example.com");
    all.phone = CString(L"+1 555 0100");
    all.website = CString(L"https://example.com/a,b");
    // The CRLF inside a field must come out as the two characters \n, since a real line end would
    // finish the property.
    all.address = CString(L"Street 1\r\nTown");
    all.notes = CString(L"C:\\new\r\nsecond line; with \\n inside");
    EXPECT_EQ(FormatVCard(all).ToStdString(), kFull.toStdString());

    const ContactRecord foreign = Contact(L"Zo\u00eb \u00c5ngstr\u00f6m \u674e", L"Zo\u00eb \u00c5ngstr\u00f6m \u674e");
    EXPECT_EQ(FormatVCard(foreign).ToUtf8(), kNonAscii);
}

// Import a file, export what was stored: the bytes come back (in their
// canonical form for input that was folded or otherwise written).
TEST(VCard, ImportThenExportRoundTripIsByteExact)
{
    struct Row
    {
        const char* name;
        QByteArray input;
        QByteArray expected;
    };
    // Unfolding drops the line end and exactly one space or tab. "Jane" followed by a line
    // starting with two spaces gives "Jane Doe", and "L" followed by " abs" gives "Labs". In the
    // NOTE the space before the break stays and the tab goes. The last row shows that a bare
    // "email" is exported with TYPE=INTERNET and CRLF line ends.
    const std::vector<Row> rows = {
        {"every field with escapes", kFull, kFull},
        {"non-ASCII name", kNonAscii, kNonAscii},
        {"two cards", kAnn + kBob, kAnn + kBob},
        {"folded lines",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane\r\n  Doe\r\nN:Jane Doe\r\nTITLE:Engineer\r\nORG:Acme\\, Inc.\\; L\r\n "
         "abs\r\n"
         "EMAIL;TYPE=INTERNET:jane@example.com\r\nTEL;TYPE=WORK,VOICE:+1 555 0100\r\n"
         "URL:https://example.com/a\\,b\r\nADR;TYPE=WORK:Street 1\\nTown\r\n"
         "NOTE:C:\\\\new\\nsecond line\\; \r\n\twith \\\\n inside\r\nEND:VCARD\r\n",
         kFull},
        {"LF line ends and lower-case names",
         "begin:vcard\nversion:3.0\nfn:Ann\nn:Ann\nemail:ann@example.com\nend:vcard\n", kAnn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString in = TempFile("in.vcf");
        WriteFileBytes(in, row.input);
        std::vector<ContactRecord> imported;
        CString error;
        ASSERT_TRUE(ImportVCardFileContacts(CString(in), imported, error)) << error.ToStdString();

        QByteArray exported;
        for (const ContactRecord& contact : imported) {
            // The imported records carry the ids the store gave them, not just the parsed text.
            EXPECT_GT(contact.id, 0);
            const QString out = TempFile("out.vcf");
            ASSERT_TRUE(ExportVCardFile(contact, CString(out), error)) << error.ToStdString();
            // The same out.vcf serves each card, so it has to be read before the next export
            // replaces it. Joining the pieces gives kAnn + kBob for the two-card row.
            exported += ReadFileBytes(out);
        }
        EXPECT_EQ(exported.toStdString(), row.expected.toStdString());
    }
    // The stored record keeps the text that was escaped.
    std::vector<ContactRecord> stored;
    CString error;
    // The rows share one store, which now holds the contacts of all five. The filter "Jane"
    // matches two of them, from the first row and the folded row; Zoë, Bob and both Anns drop out.
    ASSERT_TRUE(LoadContacts(stored, error, CString(L"Jane")));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].notes, CString(L"C:\\new\r\nsecond line; with \\n inside"));
    EXPECT_EQ(stored[0].company, CString(L"Acme, Inc.; Labs"));
    EXPECT_EQ(stored[0].address, CString(L"Street 1\r\nTown"));
}

TEST(VCard, UnescapeIsTheInverseOfEscape)
{
    for (const wchar_t* text : {L"C:\\new", L"a\\\\b", L"x;y,z", L"\\n", L"trailing\\", L"line\r\nbreak", L""}) {
        SCOPED_TRACE(CString(text).ToStdString());
        const CString value(text);
        EXPECT_EQ(UnescapeVCardValue(EscapeVCardValue(value)), value);
    }
    // CR, LF and CRLF each become one \n, and unescaping always yields CRLF. The inverse therefore
    // holds for text with CRLF breaks, while a lone CR or LF comes back as CRLF.
    EXPECT_EQ(EscapeVCardValue(CString(L"a\rb\nc\r\nd")), CString(L"a\\nb\\nc\\nd"));
    // A capital \N is a line break as well, and an unknown escape such as \x keeps its backslash.
    EXPECT_EQ(UnescapeVCardValue(CString(L"a\\Nb\\xc")), CString(L"a\r\nb\\xc"));
    EXPECT_EQ(UnescapeVCardValue(CString(L"http\\://example.com")), CString(L"http://example.com"));
}

TEST(VCard, ParsingFollowsTheCardRules)
{
    struct Row
    {
        const char* name;
        QByteArray text;
        ContactRecord expected;
    };
    ContactRecord n = Contact(L"", L"Family Given"); // the store fills the display name
    ContactRecord adr = Contact(L"", L"");
    adr.display_name = adr.full_name = CString(L"A");
    // The seven ADR parts become lines. Empty parts before the first filled one vanish, but the
    // empty one between Town and 12345 stays as a blank line.
    adr.address = CString(L"Street 1\r\nTown\r\n\r\n12345\r\nCountry");
    ContactRecord folded = Contact(L"Jane Doe", L"Jane Doe");
    folded.notes = CString(L"a long note that goes on");
    // Repeated properties follow two rules: EMAIL and TEL keep the first value, FN and TITLE take
    // the last.
    ContactRecord firstWins = Contact(L"Last", L"Last");
    firstWins.email = CString(L"first@example.com");
    firstWins.phone = CString(L"1");
    firstWins.title = CString(L"Second");
    ContactRecord grouped = Contact(L"G", L"G");
    grouped.email = CString(L"x@example.com");
    // Here the empty parts trail the town, and they leave no blank lines behind.
    grouped.address = CString(L"1 Main St\r\nTown");
    ContactRecord version4 = Contact(L"V", L"V");
    // The "tel:" prefix is removed, but ";ext=102" stands after the colon that ends the parameters
    // and so belongs to the number.
    version4.phone = CString(L"+1-418-656-9254;ext=102");
    version4.website = CString(L"https://example.com/v");
    // The byte E9 followed by a line end is not valid UTF-8, so the decoder has to read the file
    // as Latin-1.
    ContactRecord latin1 = Contact(L"Jos\u00e9", L"Jos\u00e9");
    ContactRecord quoted = Contact(L"J\u00fcrgen M\u00fcller", L"J\u00fcrgen M\u00fcller");
    // The =0D=0A becomes a real line break, while the "=" at the end of the line only joins it to
    // the next one, giving "die weiter geht".
    quoted.notes = CString(L"Zeile eins\r\nZeile zwei, die weiter geht");
    quoted.company = CString(L"B\u00e4ckerei");

    const std::vector<Row> rows = {
        {"structured N", "BEGIN:VCARD\r\nN:Family;Given;;;\r\nEND:VCARD\r\n", n},
        {"structured ADR", "BEGIN:VCARD\nFN:A\nADR;TYPE=HOME:;;Street 1;Town;;12345;Country\nEND:VCARD\n", adr},
        {"folded lines are joined",
         "BEGIN:VCARD\r\nFN:Jane\r\n  Doe\r\nNOTE:a long note\r\n  that goes\r\n\t on\r\nEND:VCARD\r\n", folded},
        {"first EMAIL and TEL, last FN and TITLE",
         "BEGIN:VCARD\r\nfn:First\r\nEMAIL:first@example.com\r\nEMAIL:second@example.com\r\nTEL:1\r\nTEL:2\r\n"
         "TITLE:First\r\nTITLE:Second\r\nFN:Last\r\nEND:VCARD\r\n",
         firstWins},
        {"grouped properties are read",
         "BEGIN:VCARD\r\nFN:G\r\nitem1.EMAIL;type=INTERNET:x@example.com\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"
         "item2.ADR;type=HOME:;;1 Main St;Town;;;\r\nEND:VCARD\r\n",
         grouped},
        {"version 2.1 quoted-printable values",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Zeile eins=0D=0AZeile zwei, die =\r\nweiter geht\r\n"
         "ORG;QUOTED-PRINTABLE:B=C3=A4ckerei\r\nEND:VCARD\r\n",
         quoted},
        {"version 4 telephone address, escaped colons",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:V\r\nTEL;VALUE=uri;TYPE=work:tel:+1-418-656-9254;ext=102\r\n"
         "URL:https\\://example.com/v\r\nEND:VCARD\r\n",
         version4},
        {"Latin-1 file", QByteArray("BEGIN:VCARD\r\nFN:Jos\xe9\r\nEND:VCARD\r\n"), latin1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<ContactRecord> cards = ParseVCardText(DecodeVCardBytes(row.text));
        ASSERT_EQ(cards.size(), 1u);
        // The whole record is compared, so text that lands in a wrong field fails the row too.
        EXPECT_EQ(cards.front(), row.expected);
    }
}

TEST(VCard, EachCardOfAFileBecomesItsOwnContact)
{
    const QString path = TempFile("two.vcf");
    WriteFileBytes(path, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL:ann@example.com\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nTEL:42\r\nEND:VCARD\r\n");
    ContactRecord first;
    CString error;
    // The caller gets just the first card back, although both are stored.
    ASSERT_TRUE(ImportVCardFile(CString(path), first, error)) << error.ToStdString();
    EXPECT_EQ(first.display_name, CString(L"Ann"));

    const std::vector<ContactRecord> stored = StoredContacts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].display_name, CString(L"Ann"));
    EXPECT_EQ(stored[0].email, CString(L"ann@example.com"));
    // Bob's phone must not show up at Ann, nor her address at Bob: each card starts from a blank
    // record.
    EXPECT_TRUE(stored[0].phone.IsEmpty());
    EXPECT_EQ(stored[1].display_name, CString(L"Bob"));
    EXPECT_EQ(stored[1].phone, CString(L"42"));
    EXPECT_TRUE(stored[1].email.IsEmpty());
}

TEST(VCard, FailedImportsStoreNothing)
{
    CString error;
    ContactRecord contact;
    EXPECT_FALSE(ImportVCardFile(CString(TempFile("missing.vcf")), contact, error));
    EXPECT_EQ(error, CString::Formatted(L"Unable to open vCard file:\n%s", TempFile("missing.vcf")));

    // One card without any name refuses the whole file.
    const QString path = TempFile("nameless.vcf");
    // Ann's card is valid and comes first, yet she must not be stored either, so the names have to
    // be checked before anything is kept.
    WriteFileBytes(path, "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nTEL:1\r\nEND:VCARD\r\n");
    EXPECT_FALSE(ImportVCardFile(CString(path), contact, error));
    EXPECT_EQ(error, CString(L"Enter a display name, full name, or e-mail address for the contact."));
    EXPECT_TRUE(StoredContacts().empty());

    const QString emailOnly = TempFile("email.vcf");
    WriteFileBytes(emailOnly, "BEGIN:VCARD\r\nEMAIL: mail@example.com \r\nEND:VCARD\r\n");
    ASSERT_TRUE(ImportVCardFile(CString(emailOnly), contact, error));
    // With no name at all, the trimmed address becomes the display name.
    EXPECT_EQ(contact.display_name, CString(L"mail@example.com"));

    // Export does not create folders on the way; the error names the full path.
    EXPECT_FALSE(ExportVCardFile(contact, CString(TempFile("no/such/folder/x.vcf")), error));
    EXPECT_EQ(error, CString::Formatted(L"Unable to write vCard file:\n%s", TempFile("no/such/folder/x.vcf")));
}

/*
 * Checks business cards from storage to export: saving, updating, deleting and the single default
 * card, then the vCard, HTML, plain text and attachment file made from a card, then the dialog
 * that edits cards or address book contacts. The store tests change cards through the save and
 * delete calls and read them back with a fresh load, so they see what was kept and not what is in
 * memory. The dialog tests never show the window; they fill named controls, call accept() and look
 * at the store and at the prompts that were recorded. The expected counts rely on each test
 * starting with an empty store.
 */
#include "core/AppFolders.h"
#include "mail/cards/CardsDialogChild.h"
#include "mail/backend/MailAccount.h"
#include "mail/window/BusinessCardFormat.h"
#include "mail/window/BusinessCardStore.h"
#include "mail/window/ui/BusinessCardDialog.h"
#include "platform/Sqlite.h"
#include "records/AddressBookStore.h"
#include "records/VCard.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

// The id is left as BusinessCard sets it; SaveBusinessCard fills it in through its reference
// parameter when the card is first stored.
BusinessCard Card(const wchar_t* display, const wchar_t* full = L"", bool isDefault = false)
{
    BusinessCard card;
    card.displayName = display;
    card.fullName = full;
    card.isDefault = isDefault;
    return card;
}

// Loads anew on each call, so a check made after a save sees the stored rows. A failed load marks
// the test as failed but does not stop it, and the caller still gets a vector.
std::vector<BusinessCard> StoredCards()
{
    std::vector<BusinessCard> cards;
    CString error;
    EXPECT_TRUE(LoadBusinessCards(cards, error)) << error.ToStdString();
    return cards;
}

// Returns a list and not one name, so that both a missing default and a second one make the
// comparison fail.
std::vector<CString> DefaultNames()
{
    std::vector<CString> names;
    for (const BusinessCard& card : StoredCards()) {
        if (card.isDefault)
            names.push_back(card.displayName);
    }
    return names;
}

// An ASSERT in a helper returns from the helper only, so the calling test runs on after a failure
// here, already marked as failed.
void RunSql(const char* sql)
{
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(OpenBusinessCardStore(db, error)) << error.ToStdString();
    ASSERT_TRUE(db.Exec(sql, error)) << error.ToStdString();
}

TEST(BusinessCardStoreTest, SavesUpdatesAndDeletes)
{
    CString error;
    BusinessCard jane = Card(L"Jane", L"Jane Doe");
    jane.title = L"Engineer";
    jane.address = L"Street 1\r\nTown";
    ASSERT_TRUE(SaveBusinessCard(jane, error)) << error.ToStdString();
    EXPECT_GT(jane.id, 0);
    // The lower case is deliberate: sorted by character code, "Jane" (J is 0x4A) would come before
    // "bob" (b is 0x62), so only an order that ignores case puts bob first.
    BusinessCard bob = Card(L"bob");
    ASSERT_TRUE(SaveBusinessCard(bob, error));

    std::vector<BusinessCard> cards = StoredCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].displayName, CString(L"bob")); // by name, without case
    EXPECT_EQ(cards[1], jane);

    jane.company = L"Acme";
    // jane now carries the id from her first save, so this save changes her row. The count below
    // stays at 2, which shows that no second row was added.
    ASSERT_TRUE(SaveBusinessCard(jane, error));
    EXPECT_EQ(StoredCards()[1].company, CString(L"Acme"));
    EXPECT_EQ(StoredCards().size(), 2u);

    ASSERT_TRUE(DeleteBusinessCard(bob.id, error));
    cards = StoredCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, jane.id);
}

TEST(BusinessCardStoreTest, OneDefaultAndAFailedSaveKeepsThePreviousOne)
{
    CString error;
    BusinessCard home = Card(L"Home", L"", true);
    BusinessCard work = Card(L"Work");
    ASSERT_TRUE(SaveBusinessCard(home, error));
    ASSERT_TRUE(SaveBusinessCard(work, error));
    EXPECT_EQ(DefaultNames(), std::vector<CString>{CString(L"Home")});
    EXPECT_EQ(StoredCards()[0].displayName, CString(L"Home")); // the default comes first

    // Only the new default is saved. The store itself must take the flag from Home, whose copy in
    // memory still says it is the default.
    work.isDefault = true;
    ASSERT_TRUE(SaveBusinessCard(work, error));
    EXPECT_EQ(DefaultNames(), std::vector<CString>{CString(L"Work")});

    // A store that refuses the write: the old default stays.
    RunSql("CREATE TRIGGER refuse_insert BEFORE INSERT ON email_business_cards BEGIN SELECT RAISE(ABORT, 'disk "
           "full'); END; CREATE TRIGGER refuse_update BEFORE UPDATE OF display_name ON email_business_cards BEGIN "
           "SELECT RAISE(ABORT, 'disk full'); END;");
    // The insert trigger stops every new card, while the update trigger fires only for updates
    // that set display_name. A statement that merely clears the default flag of other cards still
    // gets through, so it has to be undone together with the refused write, or no default would be
    // left.
    BusinessCard other = Card(L"Other", L"", true);
    EXPECT_FALSE(SaveBusinessCard(other, error));
    EXPECT_EQ(error, CString(L"SQLite error: disk full"));
    // A failed insert leaves the id at 0, so the card still counts as not stored.
    EXPECT_EQ(other.id, 0);
    home.isDefault = true;
    // home has an id from its first save, so this goes through the update trigger, where the card
    // before it met the insert trigger.
    EXPECT_FALSE(SaveBusinessCard(home, error));
    EXPECT_EQ(DefaultNames(), std::vector<CString>{CString(L"Work")});
}

// One row of the export test: a label for failure messages, the card to export, and the exact
// UTF-8 bytes expected both from the builder and in the written file.
struct VCardCase
{
    const char* name;
    BusinessCard card;
    const char* bytes;
};

// The values are picked for their edge cases: spaces around the title that the output drops, a
// comma and a semicolon that a vCard must escape, an ampersand for HTML, and an address of two
// lines.
BusinessCard FullCard()
{
    BusinessCard card = Card(L"Jane", L"Jane Doe");
    card.title = L"  Head of R&D ";
    card.company = L"Acme, Inc.; Labs";
    card.email = L"jane@acme.example";
    card.phone = L"+1 555 0100";
    card.website = L"https://acme.example/a,b";
    card.address = L"Main Street 1\r\nSpringfield";
    return card;
}

// Has no display name, and its address mixes a backslash, a lone \n and a lone \r, so that
// escaping and line ends are tested together.
BusinessCard NonAsciiCard()
{
    BusinessCard card = Card(L"", L"Zo\u00eb \u00c5ngstr\u00f6m");
    card.address = L"C:\\path\nline two\rline three";
    return card;
}

// An empty field leaves out its whole line, and FN falls back to the display name when there is no
// full name. Mind the two levels of escaping: the C++ literal C:\\\\path is C:\\path in the file,
// which stands for the single backslash of C:\path in the card.
const VCardCase kVCards[] = {
    {"EveryField", FullCard(),
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nTITLE:Head of R&D\r\nORG:Acme\\, Inc.\\; Labs\r\n"
     "EMAIL;TYPE=INTERNET:jane@acme.example\r\nTEL;TYPE=WORK,VOICE:+1 555 0100\r\nURL:https://acme.example/a\\,b\r\n"
     "ADR;TYPE=WORK:Main Street 1\\nSpringfield\r\nEND:VCARD\r\n"},
    {"OnlyAFullName", Card(L"", L"Jane Doe"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nEND:VCARD\r\n"},
    {"OnlyADisplayName", Card(L"Jane"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane\r\nEND:VCARD\r\n"},
    {"NonAsciiAndLineEnds", NonAsciiCard(),
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m\r\n"
     "ADR;TYPE=WORK:C:\\\\path\\nline two\\nline three\r\nEND:VCARD\r\n"},
};

// Goes the full way for each row: card to vCard text, text to file, file bytes to parsed contact.
// The writer and the address book's reader must therefore agree on escaping and encoding.
TEST(BusinessCardFormatTest, VCardBytesAndTheAddressBookReadsThemBack)
{
    for (const VCardCase& row : kVCards) {
        SCOPED_TRACE(row.name);
        const CString vcard = BuildBusinessCardVCard(row.card);
        EXPECT_EQ(vcard.ToUtf8(), QByteArray(row.bytes));

        CString path;
        CString error;
        ASSERT_TRUE(WriteBusinessCardAttachment(vcard, MakeBusinessCardFileName(row.card.displayName), path, error))
            << error.ToStdString();
        EXPECT_EQ(ReadFileBytes(path.q()), QByteArray(row.bytes)); // UTF-8, no byte-order mark

        const std::vector<ContactRecord> parsed = ParseVCardText(DecodeVCardBytes(ReadFileBytes(path.q())));
        ASSERT_EQ(parsed.size(), 1u);
        // Follows the rule for FN: the trimmed full name, or the display name if nothing is left
        // after trimming.
        CString fullName = row.card.fullName;
        fullName.Trim();
        CString expectedName = fullName.IsEmpty() ? row.card.displayName : fullName;
        EXPECT_EQ(parsed[0].full_name, expectedName);
        EXPECT_EQ(parsed[0].company, row.card.company);
        EXPECT_EQ(parsed[0].email, row.card.email);
        EXPECT_EQ(parsed[0].website, row.card.website);
        CString address = row.card.address;
        // Brings all line ends to \r\n, as the reader returns them. The order matters: if the lone
        // \r were replaced first, one \r\n would become \n\n and end up as two line breaks.
        address.Replace(CString(L"\r\n"), CString(L"\n"));
        address.Replace(L'\r', L'\n');
        address.Replace(CString(L"\n"), CString(L"\r\n"));
        EXPECT_EQ(parsed[0].address, address);
    }
}

// A blank name gets a stock file name, each character that file names can't hold becomes an
// underscore, and an extension already there is kept in its own case. Dots stay, but without
// slashes "../../etc/passwd" is one plain name and no longer a path.
TEST(BusinessCardFormatTest, FileNames)
{
    const struct
    {
        const wchar_t* displayName;
        const wchar_t* fileName;
    } rows[] = {
        {L"Jane Doe", L"Jane Doe.vcf"},
        {L"  ", L"business-card.vcf"},
        {L"a\\b/c:d*e?f\"g<h>i|j", L"a_b_c_d_e_f_g_h_i_j.vcf"},
        {L"card.VCF", L"card.VCF"},
        {L"../../etc/passwd", L".._.._etc_passwd.vcf"},
        {L"Zo\u00eb", L"Zo\u00eb.vcf"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MakeBusinessCardFileName(CString(row.displayName)), CString(row.fileName))
            << CString(row.displayName).ToStdString();
}

TEST(BusinessCardFormatTest, AttachmentFileStaysInItsFolderAndIsReplacedWhole)
{
    CString path;
    CString error;
    const CString name = MakeBusinessCardFileName(CString(L"../Jane"));
    ASSERT_TRUE(WriteBusinessCardAttachment(CString(L"first, longer text"), name, path, error));
    EXPECT_EQ(path, GetDatabasesFolder() + L"business_cards/.._Jane.vcf");
    // The second text is shorter on purpose, 6 characters after 18, so any rest of the old file
    // would show up behind it.
    ASSERT_TRUE(WriteBusinessCardAttachment(CString(L"second"), name, path, error));
    EXPECT_EQ(ReadFileBytes(path.q()), QByteArray("second"));
    // This name does not come from MakeBusinessCardFileName, so the writer has to deal with it
    // alone: ".." would mean the parent folder and is replaced by a numbered name.
    ASSERT_TRUE(WriteBusinessCardAttachment(CString(L"x"), CString(L".."), path, error));
    EXPECT_EQ(path, GetDatabasesFolder() + L"business_cards/attachment-1");

    // A folder in the file's place.
    QDir().mkpath(GetDatabasesFolder().q() + QStringLiteral("business_cards/Busy.vcf"));
    EXPECT_FALSE(WriteBusinessCardAttachment(CString(L"x"), CString(L"Busy.vcf"), path, error));
    EXPECT_EQ(error, CString(kBusinessCardFileErrorText));

    // A file where the folder should be.
    QDir(GetDatabasesFolder().q()).removeRecursively();
    // The databases folder is made again so that only business_cards below it is blocked. This
    // case has its own error text, different from the one for a file that can't be written.
    EnsureFolderExists(GetDatabasesFolder());
    WriteFileBytes(GetDatabasesFolder().q() + QStringLiteral("business_cards"), "not a folder");
    EXPECT_FALSE(WriteBusinessCardAttachment(CString(L"x"), name, path, error));
    EXPECT_EQ(error, CString(kBusinessCardFolderErrorText));
}

// The display name is the heading, so the full name "Jane Doe" does not appear in either form.
// HTML escapes the text and turns the address break into <br>; plain text keeps the characters as
// they are and ends without a line break.
TEST(BusinessCardFormatTest, HtmlAndTextOfACard)
{
    BusinessCard card = FullCard();
    card.displayName = L"Jane <\"J\"> & Co";
    EXPECT_EQ(BuildBusinessCardHtml(card),
              CString(L"<div class=\"tavmora-business-card\" style=\"border:1px solid #b8c4d4;padding:10px "
                      L"12px;margin:8px 0;max-width:420px;font-family:Segoe UI,Arial,sans-serif;font-size:12px;"
                      L"color:#1f2937;background:#ffffff;\"><div style=\"font-weight:600;font-size:14px;\">Jane "
                      L"&lt;&quot;J&quot;&gt; &amp; Co</div><div>Head of R&amp;D</div><div>Acme, Inc.; Labs</div>"
                      L"<div>E-mail: <a href=\"mailto:jane@acme.example\">jane@acme.example</a></div><div>Phone: +1 "
                      L"555 0100</div><div>Web: <a href=\"https://acme.example/a,b\">https://acme.example/a,b</a>"
                      L"</div><div>Main Street 1<br>Springfield</div></div>"));
    EXPECT_EQ(BuildBusinessCardText(Card(L" Jane ", L"Jane Doe")), CString(L"Jane"));
    EXPECT_EQ(BuildBusinessCardText(card),
              CString(L"Jane <\"J\"> & Co\r\nHead of R&D\r\nAcme, Inc.; Labs\r\njane@acme.example\r\n+1 555 "
                      L"0100\r\nhttps://acme.example/a,b\r\nMain Street 1\r\nSpringfield"));
}

TEST(BusinessCardDialogTest, FirstCardOfAnEmptyListIsOfferedAsDefault)
{
    // The arguments are the parent, the id to open, with 0 for none in particular, and whether the
    // dialog edits contacts in place of business cards.
    CMailBusinessCardDialog dialog(nullptr, 0, false);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Business Cards"));
    EXPECT_TRUE(Find<QCheckBox>(dialog, "defaultCheck")->isChecked());
    Find<QLineEdit>(dialog, "fullNameEdit")->setText(QStringLiteral("  Jane Doe "));
    Find<QPlainTextEdit>(dialog, "addressEdit")->setPlainText(QStringLiteral("Main Street 1\nSpringfield"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const std::vector<BusinessCard> cards = StoredCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].displayName, CString(L"Jane Doe")); // the full name stands in
    EXPECT_TRUE(cards[0].isDefault);
    // The edit control holds its lines with \n; the store gets \r\n.
    EXPECT_EQ(cards[0].address, CString(L"Main Street 1\r\nSpringfield"));
    // The HTML is stored with the card, so it has to match what the builder makes from the same
    // fields after loading.
    EXPECT_EQ(cards[0].html, BuildBusinessCardHtml(cards[0]));
    EXPECT_EQ(dialog.GetVCardFileName(), CString(L"Jane Doe.vcf"));
    EXPECT_EQ(dialog.GetVCardText(), CString(L"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nADR;TYPE=WORK:Main "
                                             L"Street 1\\nSpringfield\r\nEND:VCARD\r\n"));

    // With a card stored, a new form is no longer offered as default.
    CMailBusinessCardDialog again(nullptr, 0, false);
    // The dialog opens with a stored card already in the form, so New is needed to reach an empty
    // one.
    Find<QPushButton>(again, "newButton")->click();
    EXPECT_FALSE(Find<QCheckBox>(again, "defaultCheck")->isChecked());
}

// New empties the form and sets the current id to 0, but an untouched form is not a new card. OK
// then falls back on the card chosen last, here Work and not the default Home, and the store still
// holds two cards.
TEST(BusinessCardDialogTest, OkOnAnEmptyFormAttachesTheSelectedCardWithoutSaving)
{
    CString error;
    BusinessCard home = Card(L"Home", L"Jane Home", true);
    BusinessCard work = Card(L"Work", L"Jane Work");
    ASSERT_TRUE(SaveBusinessCard(home, error));
    ASSERT_TRUE(SaveBusinessCard(work, error));

    CMailBusinessCardDialog dialog(nullptr, 0, false);
    auto* list = Find<QListWidget>(dialog, "cardList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Home (default)"));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(Find<QLineEdit>(dialog, "fullNameEdit")->text(), QStringLiteral("Jane Home"));
    list->setCurrentRow(1);
    EXPECT_EQ(dialog.GetCurrentId(), work.id);
    Find<QPushButton>(dialog, "newButton")->click();
    EXPECT_EQ(dialog.GetCurrentId(), 0);
    dialog.accept();
    EXPECT_EQ(dialog.GetVCardFileName(), CString(L"Work.vcf"));
    EXPECT_EQ(dialog.GetVCardText(), BuildBusinessCardVCard(work));
    EXPECT_EQ(StoredCards().size(), 2u);
}

TEST(BusinessCardDialogTest, StoredCardWithoutANameIsRefusedAndDeleteAsksFirst)
{
    CString error;
    BusinessCard work = Card(L"Work");
    ASSERT_TRUE(SaveBusinessCard(work, error));
    CMailBusinessCardDialog dialog(nullptr, 0, false);
    // The card has no full name either, so nothing is left to name it by. Unlike the untouched new
    // form, this one belongs to a stored card, so OK asks for a name and the dialog is not
    // accepted.
    Find<QLineEdit>(dialog, "displayNameEdit")->clear();
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"Enter a display name or full name for the business card."));

    // The answers are used in order: the first click on Delete meets No and keeps the card, the
    // second meets Yes and removes it.
    TestPrompter().Script({PromptResult::No, PromptResult::Yes});
    Find<QPushButton>(dialog, "deleteButton")->click();
    EXPECT_EQ(StoredCards().size(), 1u);
    Find<QPushButton>(dialog, "deleteButton")->click();
    EXPECT_EQ(TestPrompter().Taken().back().request.text, CString(L"Delete this business card?"));
    EXPECT_TRUE(StoredCards().empty());
    EXPECT_EQ(Find<QListWidget>(dialog, "cardList")->count(), 0);
    // With the last card gone the form is back in its first state, where the next card is offered
    // as the default.
    EXPECT_TRUE(Find<QCheckBox>(dialog, "defaultCheck")->isChecked());
}

// Only the phone is edited here, so the notes, line break included, must come through the save
// unchanged.
TEST(BusinessCardDialogTest, ContactModeKeepsTheContactsNotes)
{
    CString error;
    ContactRecord contact;
    contact.display_name = L"Jane";
    contact.email = L"jane@example.com";
    contact.notes = L"Met at the fair.\r\nLikes tea.";
    ASSERT_TRUE(SaveContact(contact, error)) << error.ToStdString();

    CMailBusinessCardDialog dialog(nullptr, contact.id, true);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Address Book Contact"));
    // The dialog is never shown, so isVisible() would be false for every control. isVisibleTo()
    // tells whether the box would appear if the dialog were shown.
    EXPECT_FALSE(Find<QCheckBox>(dialog, "defaultCheck")->isVisibleTo(&dialog));
    EXPECT_EQ(Find<QLineEdit>(dialog, "emailEdit")->text(), QStringLiteral("jane@example.com"));
    // The dialog speaks of contacts, not of business cards.
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Contacts:"))) << labels.join(u'|').toStdString();
    EXPECT_FALSE(labels.contains(QStringLiteral("Business cards:")));
    // The answer is No because the contact has to live on for the save below.
    TestPrompter().Script({PromptResult::No});
    Find<QPushButton>(dialog, "deleteButton")->click();
    ASSERT_FALSE(TestPrompter().Taken().empty());
    EXPECT_EQ(TestPrompter().Taken().back().request.text, CString(L"Delete this contact?"));
    Find<QLineEdit>(dialog, "phoneEdit")->setText(QStringLiteral("+1 555 0100"));
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);

    std::vector<ContactRecord> contacts;
    ASSERT_TRUE(LoadContacts(contacts, error));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].phone, CString(L"+1 555 0100"));
    EXPECT_EQ(contacts[0].notes, CString(L"Met at the fair.\r\nLikes tea."));
    EXPECT_TRUE(StoredCards().empty()); // contacts are not business cards
}

} // namespace

/*
 * Exercises the recipient picker and the calendar picker of the mail window, from their text
 * helpers up to the dialogs. Tables feed names, addresses and dates to the formatting functions,
 * and one test sends a built field back through the address parsers to see that the same people
 * come out. The dialog tests save contacts first and build the dialog afterwards, then drive its
 * child widgets by object name and read the grid as rows of text. Messages the dialogs raise are
 * read back from TestPrompter, where they add up within a test.
 */
#include "core/AppFolders.h"
#include "mail/cards/CardsDialogChild.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailContacts.h"
#include "mail/window/DatePicker.h"
#include "mail/window/RecipientPicker.h"
#include "mail/window/ui/DatePickerDialog.h"
#include "mail/window/ui/RecipientPickerDialog.h"
#include "platform/mime/MimeAddressList.h"
#include "records/AddressBookStore.h"
#include "support/TestEnvironment.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Copies the first three columns of each top-level item, so one comparison covers the content, the
// order and the number of rows. A message row counts like a contact: an empty result reads as {"No
// contacts found", "", ""}, not as an empty vector.
std::vector<std::vector<std::string>> Rows(QTreeWidget* grid)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < grid->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = grid->topLevelItem(i);
        rows.push_back({item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString()});
    }
    return rows;
}

// The return type has to stay void because ASSERT_TRUE leaves the function with a plain return. A
// failed save ends this helper, not the test that called it.
void AddContact(const wchar_t* display, const wchar_t* full, const wchar_t* email, const wchar_t* company = L"")
{
    ContactRecord c;
    c.display_name = display;
    c.full_name = full;
    c.email = email;
    c.company = company;
    CString error;
    ASSERT_TRUE(SaveContact(c, error)) << error.ToStdString();
}

// The name is trimmed and followed by the address in angle brackets. A name that equals the
// address apart from case stands alone, as does whichever part is the one filled in. With both
// blank the id is the last resort: id 7 with the name "  " gives "Account 7".
TEST(RecipientPickerTest, SourceLabels)
{
    const struct
    {
        int id;
        const wchar_t* name;
        const wchar_t* address;
        const wchar_t* label;
    } rows[] = {
        {3, L" Anna Berg ", L"anna@example.com", L"Anna Berg <anna@example.com>"},
        {4, L"", L"anna@example.com", L"anna@example.com"},
        {5, L"ANNA@example.com", L"anna@example.com", L"ANNA@example.com"},
        {6, L"Work", L"", L"Work"},
        {7, L"  ", L"", L"Account 7"},
    };
    for (const auto& row : rows) {
        MailAccount account;
        account.id = row.id;
        account.displayName = row.name;
        account.emailAddress = row.address;
        EXPECT_EQ(FormatRecipientSourceLabel(account), CString(row.label)) << row.id;
    }
}

TEST(RecipientPickerTest, EntriesAndHowTheyAreAppended)
{
    const struct
    {
        const wchar_t* name;
        const wchar_t* address;
        const wchar_t* entry;
    } entries[] = {
        {L" Jane Doe ", L" jane@example.com ", L"Jane Doe <jane@example.com>"},
        {L"", L"jane@example.com", L"jane@example.com"},
        {L"JANE@example.com", L"jane@example.com", L"jane@example.com"},
        {L"Doe, Jane", L"jane@example.com", L"\"Doe, Jane\" <jane@example.com>"},
        {L"Team; Sales", L"sales@example.com", L"\"Team; Sales\" <sales@example.com>"},
        {L"Jane \"JD\" Doe", L"jd@example.com", L"\"Jane \\\"JD\\\" Doe\" <jd@example.com>"},
        {L"<script>", L"x@example.com", L"\"<script>\" <x@example.com>"},
        {L"jane@home", L"jane@example.com", L"\"jane@home\" <jane@example.com>"},
        {L"Zo\u00eb \u00c5ngstr\u00f6m", L"zoe@example.com", L"Zo\u00eb \u00c5ngstr\u00f6m <zoe@example.com>"},
    };
    for (const auto& row : entries)
        EXPECT_EQ(FormatRecipientEntry(CString(row.name), CString(row.address)), CString(row.entry))
            << CString(row.name).ToStdString();

    const struct
    {
        const wchar_t* field;
        const wchar_t* entry;
        const wchar_t* result;
    } appends[] = {
        {L"", L" a@example.com ", L"a@example.com"},
        {L"  ", L"a@example.com", L"a@example.com"},
        {L"a@example.com", L"b@example.com", L"a@example.com; b@example.com"},
        {L"a@example.com; ", L"b@example.com", L"a@example.com; b@example.com"},
        {L"a@example.com,", L"b@example.com", L"a@example.com, b@example.com"},
        {L"a@example.com", L"  ", L"a@example.com"},
    };
    for (const auto& row : appends) {
        CString field(row.field);
        AppendRecipient(field, CString(row.entry));
        EXPECT_EQ(field, CString(row.result)) << CString(row.field).ToStdString();
    }
}

// The names hold commas, semicolons, quotes and parentheses, which an address list parser treats
// specially. If "Doe, Jane" went in unquoted, its comma would split one person into two entries
// and the counts would no longer be four.
TEST(RecipientPickerTest, FieldBuiltByThePickerSplitsIntoTheSameRecipients)
{
    const std::vector<MailContact> picked = {
        {CString(L"Doe, Jane"), CString(L"Doe, Jane"), CString(L"jane@example.com")},
        {CString(L"bob@example.com"), CString(L""), CString(L"bob@example.com")},
        {CString(L"Team; Sales \"EU\""), CString(L"Team; Sales \"EU\""), CString(L"sales@example.com")},
        {CString(L"Ann (Ops)"), CString(L"Ann (Ops)"), CString(L"ann@example.com")},
    };
    CString field;
    for (const MailContact& c : picked)
        AppendRecipient(field, FormatRecipientEntry(c.displayName, c.emailAddress));
    EXPECT_EQ(SplitMimeAddressEntries(field).size(), picked.size()) << field.ToStdString();
    std::vector<MailContact> parsed;
    ParseMailAddressList(field, parsed);
    // The loop below indexes parsed by the size of picked, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(parsed.size(), picked.size()) << field.ToStdString();
    for (std::size_t i = 0; i < picked.size(); ++i) {
        EXPECT_EQ(parsed[i].emailAddress, picked[i].emailAddress);
        // Bob's name is the same as his address, so the field holds the bare address; the parser
        // has to give that address back as the display name too.
        EXPECT_EQ(parsed[i].displayName, picked[i].displayName);
    }
}

// Of the four contacts two are listed: "No Mail" has no address, and "typo.example.com" has no @
// sign. Jane's address is saved with blanks around it and shown without them.
TEST(RecipientPickerDialogTest, AddressBookSourceListsContactsWithAnAddressAndFilters)
{
    AddContact(L"Jane Doe", L"", L" jane@example.com ");
    AddContact(L"", L"Bob Builder", L"bob@example.com", L"Builders Ltd");
    AddContact(L"No Mail", L"", L"");
    AddContact(L"Typo", L"", L"typo.example.com");
    MailAccount account;
    account.displayName = L"Anna";
    account.emailAddress = L"anna@example.com";
    account.incomingServer = L"127.0.0.1";
    account.userName = L"anna";
    CString error;
    ASSERT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();

    // 9999 matches no address field, so the dialog falls back to To. The account id 0 leaves the
    // first source, all accounts, selected.
    CMailAddressBookDialog dialog(CString(L""), CString(L""), CString(L""), 0, nullptr, 9999);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Address Book"));
    EXPECT_EQ(dialog.GetTargetField(), CMailAddressBookDialog::ID_TO_FIELD);
    auto* sources = Find<QComboBox>(dialog, "sourceBox");
    ASSERT_EQ(sources->count(), 3);
    EXPECT_EQ(sources->itemText(0), QStringLiteral("All e-mail accounts"));
    EXPECT_EQ(sources->itemText(1), QStringLiteral("Tavmora Address Book"));
    EXPECT_EQ(sources->itemText(2), QStringLiteral("Anna <anna@example.com>"));
    // The item data ties a source to its account id, so the position in the box does not matter.
    // The address book has the id -1.
    EXPECT_EQ(sources->itemData(2).toInt(), account.id);
    EXPECT_EQ(sources->currentIndex(), 0);
    // The saved contacts belong to the address book and do not turn up under the mail accounts.
    EXPECT_EQ(Rows(dialog.Grid()), (std::vector<std::vector<std::string>>{{"No contacts found", "", ""}}));

    // Rows come sorted by name, as Bob was added after Jane. An empty display name is filled from
    // the full name and the other way round, so both columns have text.
    sources->setCurrentIndex(1);
    EXPECT_EQ(dialog.GetSource(), -1);
    EXPECT_EQ(Rows(dialog.Grid()),
              (std::vector<std::vector<std::string>>{{"Bob Builder", "Bob Builder", "bob@example.com"},
                                                     {"Jane Doe", "Jane Doe", "jane@example.com"}}));
    // "builders" occurs in Bob's company, "Builders Ltd", and in none of the three visible
    // columns, so the search has to cover the company and ignore case.
    QTest::keyClicks(Find<QLineEdit>(dialog, "searchEdit"), QStringLiteral("builders"));
    EXPECT_EQ(Rows(dialog.Grid()),
              (std::vector<std::vector<std::string>>{{"Bob Builder", "Bob Builder", "bob@example.com"}}));
    Find<QLineEdit>(dialog, "searchEdit")->setText(QStringLiteral("nobody"));
    EXPECT_EQ(Rows(dialog.Grid()), (std::vector<std::vector<std::string>>{{"No contacts found", "", ""}}));

    // The account preselected by the caller.
    CMailAddressBookDialog forAccount(CString(L""), CString(L""), CString(L""), account.id, nullptr, 1234);
    EXPECT_EQ(forAccount.GetSource(), account.id);
    EXPECT_EQ(forAccount.GetTargetField(), CMailAddressBookDialog::ID_CC_FIELD);
}

TEST(RecipientPickerDialogTest, ButtonsAndDoubleClicksAddToTheirFields)
{
    AddContact(L"Doe, Jane", L"", L"jane@example.com");
    AddContact(L"Bob", L"", L"bob@example.com");
    // To starts with a trailing separator and Bcc with blanks around its address, so the texts
    // expected below also show how added entries join what the caller passed in.
    CMailAddressBookDialog dialog(CString(L"first@example.com;"), CString(L""), CString(L" old@example.com "), 0,
                                  nullptr, CMailAddressBookDialog::ID_TO_FIELD);
    // The window has to be visible, or setFocus further down would not bring a focus event.
    dialog.show();
    Find<QComboBox>(dialog, "sourceBox")->setCurrentIndex(1);
    QTreeWidget* grid = dialog.Grid();
    ASSERT_EQ(grid->topLevelItemCount(), 2);

    // Nothing selected yet.
    Find<QPushButton>(dialog, "ccButton")->click();
    // Without a selection the click raises one message and adds nothing; Cc is still empty when
    // the dialog is accepted at the end.
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Select an address book entry first."));

    grid->setCurrentItem(grid->topLevelItem(1)); // "Doe, Jane"
    Find<QPushButton>(dialog, "toButton")->click();
    EXPECT_EQ(Find<QLineEdit>(dialog, "toEdit")->text(),
              QStringLiteral("first@example.com; \"Doe, Jane\" <jane@example.com>"));
    EXPECT_EQ(dialog.GetTargetField(), CMailAddressBookDialog::ID_TO_FIELD);

    // The caret in Bcc makes double clicks go there.
    Find<QLineEdit>(dialog, "bccEdit")->setFocus();
    QApplication::processEvents();
    // The focus change reaches the dialog through the event loop and may take a while, so the test
    // waits for its effect before it clicks.
    ASSERT_TRUE(WaitFor([&]() { return dialog.GetTargetField() == CMailAddressBookDialog::ID_BCC_FIELD; }));
    grid->setCurrentItem(grid->topLevelItem(0));
    const QRect rect = grid->visualItemRect(grid->topLevelItem(0));
    // The item view reports a double click on the item that was pressed before it, so a single
    // click goes first. Bob must still be added just once.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(Find<QLineEdit>(dialog, "bccEdit")->text(), QStringLiteral("old@example.com; Bob <bob@example.com>"));

    // The getters are read after accept, as a caller would do, and must match the texts in the
    // edit fields.
    dialog.accept();
    EXPECT_EQ(dialog.GetTo(), CString(L"first@example.com; \"Doe, Jane\" <jane@example.com>"));
    EXPECT_EQ(dialog.GetCc(), CString(L""));
    EXPECT_EQ(dialog.GetBcc(), CString(L"old@example.com; Bob <bob@example.com>"));
}

TEST(RecipientPickerDialogTest, StoreFailureShowsTheErrorRow)
{
    // A folder where the address book file should be.
    QDir().mkpath(GetDatabaseFilePath(CString(L"address_book.db.sqlite")).q());
    CMailAddressBookDialog dialog(CString(L""), CString(L""), CString(L""), 0, nullptr, 0);
    Find<QComboBox>(dialog, "sourceBox")->setCurrentIndex(1);
    ASSERT_EQ(dialog.Grid()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.Grid()->topLevelItem(0)->text(0), QStringLiteral("Unable to load address book"));
    // The second column holds the reason. Its wording is left open; it just must not be empty.
    EXPECT_FALSE(dialog.Grid()->topLevelItem(0)->text(1).isEmpty());
    // The error row can be selected like a contact but is no entry, so adding it raises the usual
    // message and To stays empty.
    dialog.Grid()->setCurrentItem(dialog.Grid()->topLevelItem(0));
    dialog.AddSelectedEntry(CMailAddressBookDialog::ID_TO_FIELD);
    EXPECT_EQ(TestPrompter().Count(), 1u);
    EXPECT_TRUE(dialog.GetTo().IsEmpty());
}

// Stepping a month lands on its first day, so long months cannot overshoot: 31 March 2024 goes
// back to 1 February. The inserted date keeps the order weekday, month, two-digit day, year in
// each language and translates the names alone, as in "Mittwoch, Januar 01, 2025".
TEST(DatePickerTest, MonthsAndTextsInTheUsersLanguage)
{
    EXPECT_EQ(FirstDayOfPreviousMonth(QDate(2025, 1, 17)), QDate(2024, 12, 1));
    EXPECT_EQ(FirstDayOfNextMonth(QDate(2024, 12, 31)), QDate(2025, 1, 1));
    EXPECT_EQ(FirstDayOfPreviousMonth(QDate(2024, 3, 31)), QDate(2024, 2, 1));
    const struct
    {
        const char* locale;
        QDate date;
        const char* month;
        const char* inserted;
    } rows[] = {
        {"en_US", QDate(2025, 1, 1), "January 2025", "Wednesday, January 01, 2025"},
        {"en_US", QDate(2024, 12, 24), "December 2024", "Tuesday, December 24, 2024"},
        {"de_DE", QDate(2025, 1, 1), "Januar 2025", "Mittwoch, Januar 01, 2025"},
        {"de_DE", QDate(2025, 3, 9), "März 2025", "Sonntag, März 09, 2025"},
    };
    for (const auto& row : rows) {
        const QLocale locale(QLatin1String(row.locale));
        EXPECT_EQ(FormatPickerMonth(row.date, locale).ToStdString(), row.month);
        EXPECT_EQ(FormatPickerDate(row.date, locale).ToStdString(), row.inserted);
    }
}

class DatePickerDialogTest : public testing::Test
{
protected:
    // The dialog is built without a locale argument and the tests compare English month names, so
    // the default locale is fixed before a test body runs.
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    // A default-constructed QLocale takes the default in force at that moment. The fixture is
    // constructed before SetUp runs, so this holds the earlier locale for TearDown to put back.
    QLocale m_saved;
};

TEST_F(DatePickerDialogTest, StepsBackFromJanuaryAndOkWithoutAClickGivesTheFirstDay)
{
    CMailCalendarDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Calendar"));
    const QDate today = QDate::currentDate();
    // A new dialog opens on the current month, given as its first day.
    EXPECT_EQ(dialog.GetShownMonth().ToQDate(), QDate(today.year(), today.month(), 1));
    dialog.ShowMonthOf(QDate(2025, 1, 20));
    EXPECT_EQ(dialog.MonthLabelText(), CString(L"January 2025"));
    Find<QPushButton>(dialog, "previousMonthButton")->click();
    EXPECT_EQ(dialog.MonthLabelText(), CString(L"December 2024"));
    EXPECT_EQ(dialog.Calendar()->monthShown(), 12);
    EXPECT_EQ(dialog.Calendar()->yearShown(), 2024);
    // No day was chosen, so the result is the first of the month now shown, 1 December 2024. The
    // 20th passed to ShowMonthOf above picked the month and nothing more.
    dialog.accept();
    EXPECT_EQ(dialog.GetChosenDate().ToQDate(), QDate(2024, 12, 1));

    CMailCalendarDialog next;
    next.ShowMonthOf(QDate(2024, 12, 5));
    Find<QPushButton>(next, "nextMonthButton")->click();
    EXPECT_EQ(next.MonthLabelText(), CString(L"January 2025"));
    // Once a day is selected, accept returns that day and not the first of the month.
    next.Calendar()->setSelectedDate(QDate(2025, 1, 15));
    next.accept();
    EXPECT_EQ(next.GetChosenDate().ToQDate(), QDate(2025, 1, 15));
}

} // namespace

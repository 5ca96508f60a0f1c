/*
 * Stores sample records and saves pictures of the task, password and address book views as they
 * would sit in a main window. The test runs through the looks twice: first for the address book
 * while it has no contacts, then, once contacts are stored, for all three views. Views and
 * navigation pages are lent to a temporary frame for each picture and taken back afterwards. The
 * views are locals of the test, while the pages come from the fake host and are deleted by hand at
 * the end of each round.
 */
#include "platform/ui/ApplicationLooks.h"
#include "records/AddressBookStore.h"
#include "records/PasswordFolderStore.h"
#include "records/PasswordStore.h"
#include "records/TaskStore.h"
#include "records/ui/AddressBookView.h"
#include "records/ui/PasswordKeeperBar.h"
#include "records/ui/PasswordKeeperView.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/TasksBar.h"
#include "records/ui/TasksView.h"
#include "support/FakeOrganizerHost.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

namespace {

// A main window's stand-in: the navigation page on the left, the view on the
// right, as the program lays them out.
void ShootRecordView(QWidget* page, QWidget& view, const QString& name, const QSize& size)
{
    QWidget frame;
    auto* layout = new QHBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The address book comes without a page, and then the view gets the full width.
    if (page) {
        page->setFixedWidth(220);
        layout->addWidget(page);
    }
    // Stretch 1 gives the view all the width that the fixed page leaves: at 1024 pixels that is
    // 804, less any layout spacing.
    layout->addWidget(&view, 1);
    frame.resize(size);
    frame.show();
    QTest::qWait(300);
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    EXPECT_TRUE(frame.grab().save(QDir(out).filePath(name + QStringLiteral(".png"))));
    frame.hide();
    // Adding a widget to the layout made it a child of the frame, and the frame deletes its
    // children when it goes out of scope. The view is a local of the caller and the page is
    // deleted later, so both must be detached first.
    view.setParent(nullptr);
    if (page)
        page->setParent(nullptr);
}

// A failed ASSERT leaves only this function, so the calling test would carry on with whatever was
// stored until then.
void StoreScreenshotRecords()
{
    CString error;
    const wchar_t* subjects[] = {L"Prepare the quarterly report", L"Call the plumber",    L"Renew the passport",
                                 L"Book flights to Lisbon",       L"Pay the electricity", L"Review Anna's slides",
                                 L"Order printer toner",          L"Clean the garage",    L"Plan the team lunch",
                                 L"Send the signed contract",     L"Water the plants",    L"Fix the garden gate"};
    for (int i = 0; i < 12; ++i) {
        TaskRecord task;
        // Tasks 0, 3, 6 and 9 get type 0, the other eight type 1, so both kinds show up in the
        // list.
        task.task_type = i % 3 == 0 ? 0 : 1;
        task.priority = i % 3;
        task.subject = CString(subjects[i]);
        task.start_date = CString::Formatted(L"2026-03-%02d", 1 + i);
        // Tasks 3, 7 and 11 have no due date; the others are due a week after they start, such as
        // task 0 from 2026-03-01 to 2026-03-08.
        task.due_date = i % 4 == 3 ? CString(L"") : CString::Formatted(L"2026-03-%02d", 8 + i);
        task.status = i % 5;
        // Status 2 goes with 100 percent (tasks 2 and 7). The rest count up in tens and wrap, so
        // task 9 has 90 and task 10 has 0.
        task.percent_complete = task.status == 2 ? 100 : (i * 10) % 100;
        task.category = i % 7;
        ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    }
    for (const wchar_t* folder : {L"Work", L"Work\\Banking", L"Home", L"Home\\Bills"})
        ASSERT_TRUE(AddPasswordFolder(CString(folder), error));
    const struct
    {
        const wchar_t* folder;
        const wchar_t* title;
        const wchar_t* user;
        const wchar_t* location;
    } entries[] = {
        {L"Work\\Banking", L"Tavmora Bank", L"anna.berg", L"https://bank.example/login"},
        {L"Work", L"Mail server", L"anna", L"imaps://mail.example"},
        {L"Home\\Bills", L"Electricity", L"customer-88231", L"https://power.example"},
        {L"Home", L"Router", L"admin", L"http://192.0.2.1"},
        {L"Home", L"Forum", L"annab", L"https://forum.example"},
    };
    // Each entry names a folder added just above.
    for (const auto& e : entries) {
        PasswordEntry entry;
        entry.folder_path = CString(e.folder);
        entry.title = CString(e.title);
        entry.user_name = CString(e.user);
        entry.location = CString(e.location);
        entry.password = CString(L"secret");
        ASSERT_TRUE(SavePasswordEntry(entry, error));
    }
}

// Kept apart from the other records because the empty address book has to be photographed before
// this runs. The last contact has only a name and an e-mail address, which shows how blank cells
// look.
void StoreScreenshotContacts()
{
    CString error;
    const wchar_t* people[][5] = {
        {L"Anna Berg", L"Tavmora", L"Product lead", L"anna@tavmora.example", L"+49 30 1234567"},
        {L"Bruno Costa", L"Costa & Filhos", L"Owner", L"bruno@costa.example", L"+351 21 765 4321"},
        {L"Chen Wei", L"Northwind", L"Engineer", L"chen.wei@northwind.example", L"+1 555 0100"},
        {L"Dana Fox", L"", L"", L"dana.fox@mail.example", L""},
    };
    for (const auto& p : people) {
        ContactRecord contact;
        contact.display_name = CString(p[0]);
        contact.company = CString(p[1]);
        contact.title = CString(p[2]);
        contact.email = CString(p[3]);
        contact.phone = CString(p[4]);
        ASSERT_TRUE(SaveContact(contact, error));
    }
}

// Pictures of the Tasks, Password Keeper and Address Book views with their
// navigation pages, in a light and a dark look at 1024x700 and 1920x1080.
// Run by hand under Xvfb with TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests.
TEST(RecordViewsScreenshotTest, DISABLED_ViewsInLightAndDarkLooks)
{
    ASSERT_FALSE(qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR").isEmpty());
    StoreScreenshotRecords();
    CAddressBookView::SetContactDialog({});
    const struct
    {
        const char* name;
        int theme;
        QSize size;
    } looks[] = {{"light-1024x700", 0, QSize(1024, 700)},
                 {"dark-1024x700", 26, QSize(1024, 700)},
                 {"light-1920x1080", 0, QSize(1920, 1080)},
                 {"dark-1920x1080", 26, QSize(1920, 1080)}};
    // This loop must finish before the contacts are stored, or the book would no longer be empty.
    for (const auto& look : looks) {
        ApplyApplicationLookTheme(look.theme);
        CAddressBookView emptyBook(nullptr);
        emptyBook.OnInitialUpdate();
        ShootRecordView(nullptr, emptyBook, QStringLiteral("address-book-empty-") + QLatin1String(look.name),
                        look.size);
    }
    StoreScreenshotContacts();
    for (const auto& look : looks) {
        ApplyApplicationLookTheme(look.theme);
        const QString suffix = QStringLiteral("-") + QLatin1String(look.name);
        // Declared before the views, so it is destroyed after them and the pointer they hold stays
        // valid for their whole life.
        CFakeOrganizerHost host;

        CTasksView tasks(nullptr);
        // Both hosted views get their host before the initial update, and the navigation page is
        // fetched from the host only after it.
        tasks.SetHost(&host);
        tasks.OnInitialUpdate();
        // Selects the third row by its id, so the picture includes a selected row. This needs at
        // least three rows on display; twelve tasks were stored.
        tasks.Grid()->SelectId(tasks.Grid()->DisplayedIds().at(2));
        ShootRecordView(host.GetNavigationPage(3), tasks, QStringLiteral("tasks-view") + suffix, look.size);

        CPasswordKeeperView passwords(nullptr);
        passwords.SetHost(&host);
        passwords.OnInitialUpdate();
        ShootRecordView(host.GetNavigationPage(4), passwords, QStringLiteral("password-view") + suffix, look.size);

        CAddressBookView book(nullptr);
        book.OnInitialUpdate();
        ShootRecordView(nullptr, book, QStringLiteral("address-book") + suffix, look.size);
        // The pages were left without a parent after their pictures, so no widget deletes them.
        for (const auto& [mode, page] : host.pages)
            delete page;
    }
}

} // namespace

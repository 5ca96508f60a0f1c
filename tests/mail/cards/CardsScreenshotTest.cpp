/*
 * Draws the address book picker, the calendar, the business card dialog, the signature dialog and
 * its colour menu into PNG files, once for each look. It first stores contacts and two cards and
 * paints a small logo, so that the dialogs have something to show. Each pass sets the
 * application's theme, then builds the dialogs anew and saves them under a name that ends in the
 * look. What it checks is that the steps work and the files are saved; how they look is left to
 * the viewer.
 */
#include "mail/backend/MailAccount.h"
#include "mail/window/BusinessCardStore.h"
#include "mail/window/SignatureContent.h"
#include "mail/window/ui/BusinessCardDialog.h"
#include "mail/window/ui/DatePickerDialog.h"
#include "mail/window/ui/RecipientPickerDialog.h"
#include "mail/window/ui/SignatureDialog.h"
#include "platform/ui/ApplicationLooks.h"
#include "records/ui/TaskFormatBar.h"
#include "records/AddressBookStore.h"
#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Shows the dialog without exec(), so the call doesn't block, and lets the event loop run for 300
// ms so that layout and painting are done before the grab. The folder must exist already, as
// saving a picture does not create it.
void Shoot(QDialog& dialog, const QString& folder, const QString& name)
{
    dialog.show();
    QTest::qWait(300);
    EXPECT_TRUE(dialog.grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    dialog.hide();
}

// Pictures of the compose window's pickers for a person to look at, in a
// light and a dark look, at their own size and stretched over a small and a
// large screen. Run by hand with TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests.
TEST(CardsScreenshotTest, DISABLED_PickersCardsAndSignaturesInLightAndDarkLooks)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    // Stops before anything is stored or drawn when no output folder is given.
    ASSERT_FALSE(out.isEmpty());
    CString error;
    // The tuples turn the literals into plain pointers, so rows with texts of different length
    // share one type and fit in one list. The last row has no company and letters outside ASCII.
    for (const auto& [display, email, company] :
         {std::tuple{L"Jane Doe", L"jane.doe@example.com", L"Acme, Inc."},
          std::tuple{L"Bob Builder", L"bob@builders.example", L"Builders Ltd"},
          std::tuple{L"Zo\u00eb \u00c5ngstr\u00f6m", L"zoe@example.org", L""}}) {
        ContactRecord contact;
        contact.display_name = display;
        contact.email = email;
        contact.company = company;
        ASSERT_TRUE(SaveContact(contact, error));
    }
    BusinessCard card;
    card.displayName = L"Work";
    card.fullName = L"Anna Berg";
    card.title = L"Head of Research";
    card.company = L"Tavmora Labs";
    card.email = L"anna@tavmora.example";
    card.phone = L"+49 30 1234567";
    card.website = L"https://tavmora.example";
    card.address = L"Hauptstra\u00dfe 1\r\n10115 Berlin";
    card.isDefault = true;
    ASSERT_TRUE(SaveBusinessCard(card, error));
    BusinessCard home = card;
    // The copy took over the id that Work got when it was saved. Without the reset this save would
    // change Work and not add a second card.
    home.id = 0;
    home.displayName = L"Home";
    home.isDefault = false;
    ASSERT_TRUE(SaveBusinessCard(home, error));

    QImage logo(120, 40, QImage::Format_RGB32);
    logo.fill(QColor(30, 90, 160));
    {
        // The inner block ends the painter before the image is saved, as a painter must let go of
        // its image first.
        QPainter painter(&logo);
        painter.setPen(Qt::white);
        painter.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("Tavmora"));
    }
    const QString logoPath = TestFolders::Root() + QStringLiteral("/logo.png");
    logo.save(logoPath);

    // An empty QSize is not valid, which leaves a dialog at its own size. The name becomes the end
    // of the file name, as in address-book-dark-1920x1080.png.
    const struct
    {
        const char* name;
        int theme;
        QSize screen;
    } looks[] = {{"light", 0, QSize()},
                 {"dark", 26, QSize()},
                 {"light-1024x700", 0, QSize(1024, 700)},
                 {"dark-1920x1080", 26, QSize(1920, 1080)}};
    for (const auto& look : looks) {
        // Set before the dialogs of this pass are built, so they are created under the look they
        // are pictured in.
        ApplyApplicationLookTheme(look.theme);
        const QString suffix = QStringLiteral("-") + QLatin1String(look.name);
        auto sized = [&](QDialog& dialog) {
            if (look.screen.isValid())
                dialog.resize(look.screen);
        };

        CMailAddressBookDialog picker(CString(L"first@example.com"), CString(L""), CString(L""), 0, nullptr, 0);
        picker.findChild<QComboBox*>(QStringLiteral("sourceBox"))->setCurrentIndex(1);
        picker.Grid()->setCurrentItem(picker.Grid()->topLevelItem(0));
        sized(picker);
        Shoot(picker, out, QStringLiteral("address-book") + suffix);

        CMailCalendarDialog calendar;
        // A fixed month, so the picture shows the same days whenever the test is run.
        calendar.ShowMonthOf(QDate(2025, 1, 1));
        sized(calendar);
        Shoot(calendar, out, QStringLiteral("calendar") + suffix);

        CMailBusinessCardDialog cards(nullptr, 0, false);
        sized(cards);
        Shoot(cards, out, QStringLiteral("business-cards") + suffix);

        CMailSignatureDialog signatures;
        signatures.Editor()->setHtml(
            QStringLiteral("<p><b style=\"color:#1e5aa0\">Anna Berg</b><br>Head of <span style=\"color:#c0392b\">"
                           "Research</span></p><ul><li>Tavmora Labs</li><li>+49 30 1234567</li></ul>"));
        // InsertImage asks for a file, and the answer has to be ready before the call: the logo
        // painted above.
        TestChooser().ScriptFile(CString(logoPath));
        signatures.InsertImage();
        sized(signatures);
        Shoot(signatures, out, QStringLiteral("signatures") + suffix);

        // The colour button's menu with the colours the signature uses.
        signatures.show();
        QTest::qWait(200);
        auto* colorButton = signatures.findChild<QWidget*>(QStringLiteral("textColorButton"));
        ASSERT_NE(colorButton, nullptr);
        QMenu* menu = signatures.FormatBar()->ColorMenu();
        // popup() returns at once where exec() would wait for a choice, so the test can go on and
        // grab the open menu.
        menu->popup(colorButton->mapToGlobal(QPoint(0, colorButton->height())));
        QTest::qWait(300);
        EXPECT_TRUE(
            menu->grab().save(QDir(out).filePath(QStringLiteral("color-menu") + suffix + QStringLiteral(".png"))));
        menu->hide();
        signatures.hide();
    }
    // The theme belongs to the whole application, so it is put back for whatever runs next.
    ApplyApplicationLookTheme(0);
}

} // namespace

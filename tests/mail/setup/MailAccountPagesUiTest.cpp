/*
 * Drives the mail account, category and spam sender pages through their real widgets. The first
 * test acts as a user: a timer steps through the modal windows while the click that opened them is
 * still running, and the account is tested against local mail servers. The others replace the
 * dialog runner or colour picker with a lambda, or work on a dialog directly. Prompts are read
 * from the test prompter, and widgets are found by object name, so renaming one in the pages
 * breaks these tests.
 */
#include "mail/accounts/ui/MailAccountsPage.h"
#include "mail/accounts/ui/MailCategoriesPage.h"
#include "mail/accounts/ui/SpamSendersPage.h"

#include "core/ApplicationDefaults.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/DovecotFixture.h"
#include "support/SmtpSinkFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTreeWidget>

#include <functional>

namespace {

// Finds a window that page code opened itself and to which the test has no pointer. Null means it
// is not showing yet, which lets the timer script ask again on its next tick.
QWidget* VisibleTopLevel(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == name)
            return w;
    }
    return nullptr;
}

template <typename W> W* Child(QWidget* parent, const char* name)
{
    // The search covers all descendants and also needs the type to fit, so a widget of another
    // class counts as missing. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    W* w = parent->findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void Type(QWidget* parent, const char* name, const QString& text)
{
    auto* edit = Child<QLineEdit>(parent, name);
    // Replaces whatever the field held, using key events instead of setText, so that validators,
    // length limits and textEdited handlers act as they do for a user.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Clicks a check box or radio button on its indicator, where a user aims.
void ClickIndicator(QAbstractButton* button)
{
    // By default QTest clicks the centre, which can lie beyond the label, outside the clickable
    // area, when a layout stretches the button.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// Clicks a button after the current event has been handled, so that a
// click which opens a modal loop does not block the script that made it.
void ClickLater(QAbstractButton* button)
{
    // The button is also the context object, so the queued click is dropped if the button is
    // destroyed first.
    QMetaObject::invokeMethod(
        button, [button]() { QTest::mouseClick(button, Qt::LeftButton); }, Qt::QueuedConnection);
}

// Saves the sheet at both sizes in the light and a dark look when the
// environment asks for screenshots.
void Screenshots(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Whatever look is current gets the "light" suffix and is restored at the end. Without a dark
    // look, both rounds use this one.
    const int light = CurrentApplicationLookTheme();
    int dark = light;
    for (const ApplicationLook& look : ApplicationLooks()) {
        if (look.dark) {
            dark = look.themeNumber;
            break;
        }
    }
    for (const auto& [theme, suffix] : {std::pair{light, "light"}, std::pair{dark, "dark"}}) {
        ApplyApplicationLookTheme(theme);
        for (const QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            window->resize(size);
            // Lets the new size and look reach layout and painting before the window is grabbed.
            QApplication::processEvents();
            // Gives names such as account-editor-light-1024x700.png.
            window->grab().save(QStringLiteral("%1/%2-%3-%4x%5.png")
                                    .arg(folder, name, QLatin1String(suffix))
                                    .arg(size.width())
                                    .arg(size.height()));
        }
    }
    // The look applies to the whole application, so leaving it changed would affect later windows.
    // The window's size is not restored; callers that care must set it themselves.
    ApplyApplicationLookTheme(light);
}

} // namespace

// A user adds an IMAP account through the real pages and windows and tests
// it against the private Dovecot and the SMTP sink.
TEST(MailAccountPagesUi, AddImapAccountAndTestItAsAUserWould)
{
    DovecotFixture& dovecot = DovecotFixture::Shared();
    SmtpSinkFixture& sink = SmtpSinkFixture::Shared();
    ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
    ASSERT_TRUE(sink.IsRunning()) << sink.StartError().toStdString();
    const QString bundle = TestFolders::Root() + QStringLiteral("/ca-bundle.pem");
    // The two servers have a CA file each, but the service takes one path. PEM files can be
    // joined; the newline keeps the end line of the first apart from the start line of the second.
    WriteFileBytes(bundle, ReadFileBytes(dovecot.CaFile()) + "\n" + ReadFileBytes(sink.CaFile()));
    const DovecotFixture::User user = dovecot.AddUser();

    int refreshed = 0;
    MailAccountUiServices services;
    services.mail.trustedCaFile = CString(bundle);
    // The lambda refers to a local counter. The counter is declared before the sheet and therefore
    // outlives it.
    services.refreshMailFolders = [&]() { ++refreshed; };
    CPropertySheet sheet(QStringLiteral("Options"));
    auto* accounts = new CMailAccountsPage(nullptr, services);
    sheet.AddPage(accounts);
    sheet.AddPage(new CMailCategoriesPage());
    sheet.AddPage(new CMailSpamPage());
    sheet.resize(1024, 700);
    sheet.show();
    // The window must be on screen before simulated mouse and key input is dependable.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Nothing is selected yet, so there is nothing to edit or remove.
    EXPECT_FALSE(Child<QPushButton>(accounts, "editButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(accounts, "removeButton")->isEnabled());

    // The script of the user, one step per visible window.
    int step = 0;
    QString report;
    QTimer script;
    script.setInterval(20);
    // Runs inside the nested event loops of the modal windows. Each tick does at most one step,
    // and only once its window or prompt is there; otherwise the step stays the same and the next
    // tick tries again. Step 3 has no branch, so later ticks do nothing.
    QObject::connect(&script, &QTimer::timeout, [&]() {
        if (step == 0) {
            if (QWidget* wizard = VisibleTopLevel(QStringLiteral("mailAccountWizard"))) {
                EXPECT_TRUE(Child<QRadioButton>(wizard, "regularRadio")->isChecked());
                // Queued, so this handler returns and the step has moved on before the click is
                // handled.
                ClickLater(Child<QPushButton>(wizard, "nextButton"));
                step = 1;
            }
        } else if (step == 1) {
            QWidget* editor = VisibleTopLevel(QStringLiteral("mailAccountDialog"));
            if (!editor)
                return;
            EXPECT_TRUE(Child<QPushButton>(editor, "detectButton")->isVisible());
            EXPECT_FALSE(Child<QPushButton>(editor, "signInButton")->isVisible());
            Type(editor, "displayNameEdit", QStringLiteral("Work mail"));
            // The field needs a full address, so a bare user name gets a domain appended. The
            // login below uses the name unchanged.
            Type(editor, "emailEdit",
                 user.name.contains(QLatin1Char('@')) ? user.name : user.name + QStringLiteral("@example.test"));
            Type(editor, "userNameEdit", user.name);
            Type(editor, "passwordEdit", user.password);
            Type(editor, "incomingServerEdit", dovecot.Host());
            Type(editor, "incomingPortEdit", QString::number(dovecot.ImapPort()));
            // Turning on STARTTLS must leave SSL off, as the next check shows, since the two
            // exclude each other.
            ClickIndicator(Child<QCheckBox>(editor, "incomingStartTlsCheck"));
            EXPECT_FALSE(Child<QCheckBox>(editor, "incomingSslCheck")->isChecked());
            Type(editor, "outgoingServerEdit", sink.Host());
            Type(editor, "outgoingPortEdit", QString::number(sink.StartTlsPort()));
            // This choice enables the SMTP login fields. It has to come before typing, because a
            // disabled field takes no keys.
            ClickIndicator(Child<QRadioButton>(editor, "specifySmtpRadio"));
            EXPECT_TRUE(Child<QLineEdit>(editor, "smtpUserEdit")->isEnabled());
            Type(editor, "smtpUserEdit", sink.UserName());
            Type(editor, "smtpPasswordEdit", sink.Password());
            EXPECT_EQ(Child<QLineEdit>(editor, "passwordEdit")->echoMode(), QLineEdit::Password);
            Screenshots(editor, QStringLiteral("account-editor"));
            // Screenshots may have left the editor large; the remaining buttons are clicked at its
            // smallest size.
            editor->resize(editor->minimumSize());
            // Emptied before the click, so that a count above zero in step 2 can only mean that
            // the test has reported.
            TestPrompter().Clear();
            ClickLater(Child<QPushButton>(editor, "testButton"));
            step = 2;
        } else if (step == 2) {
            if (TestPrompter().Count() == 0)
                return;
            report = TestPrompter().Taken().back().request.text.q();
            QWidget* editor = VisibleTopLevel(QStringLiteral("mailAccountDialog"));
            ASSERT_NE(editor, nullptr);
            ClickLater(Child<QPushButton>(editor, "okButton"));
            step = 3;
        }
    });
    script.start();
    // Returns only after the wizard and the editor have closed; the whole script runs during this
    // call.
    QTest::mouseClick(Child<QPushButton>(accounts, "addButton"), Qt::LeftButton);
    script.stop();

    // Any other value tells at which window the script got stuck, and the checks below would then
    // be meaningless.
    ASSERT_EQ(step, 3);
    EXPECT_TRUE(report.startsWith(QStringLiteral("Incoming: OK\r\nSMTP: OK\r\n"))) << report.toStdString();
    // The report is shown to the user, so neither password may appear in it.
    EXPECT_FALSE(report.contains(user.password));
    EXPECT_FALSE(report.contains(sink.Password()));
    EXPECT_EQ(TestPrompter().Taken().back().request.icon, PromptIcon::Information);

    // Fatal, because the next line takes the first element.
    ASSERT_EQ(accounts->Accounts().size(), 1u);
    const MailAccount& saved = accounts->Accounts()[0];
    EXPECT_EQ(saved.displayName, L"Work mail");
    EXPECT_EQ(saved.emailAddress.q(),
              user.name.contains(QLatin1Char('@')) ? user.name : user.name + QStringLiteral("@example.test"));
    EXPECT_EQ(saved.userName.q(), user.name);
    EXPECT_EQ(saved.incomingPort, dovecot.ImapPort());
    EXPECT_TRUE(saved.incomingUseStartTls);
    EXPECT_EQ(saved.password, CString(user.password));
    // Follows from choosing a separate SMTP login in the editor.
    EXPECT_FALSE(saved.outgoingUseReceiveCredentials);
    // One saved account gives one refresh; running the connection test adds none.
    EXPECT_EQ(refreshed, 1);
    auto* list = Child<QTreeWidget>(accounts, "accountsList");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("IMAP"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), sink.Host() + QLatin1Char(':') + QString::number(sink.StartTlsPort()));
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_TRUE(Child<QPushButton>(accounts, "editButton")->isEnabled());

    // The spam senders page, made before the account existed, offers it
    // once it is shown.
    sheet.SetActivePage(2);
    // The cast relies on the order of the AddPage calls above: the spam page was added third, so
    // it has index 2.
    auto* spamPage = static_cast<CMailSpamPage*>(sheet.GetPage(2));
    spamPage->OnSetActive();
    EXPECT_EQ(spamPage->SelectedAccountId(), saved.id);

    for (int page = 0; page < sheet.GetPageCount(); ++page) {
        sheet.SetActivePage(page);
        Screenshots(&sheet, QStringLiteral("options-page-%1").arg(page));
    }
}

// Replaces the page's dialog runner, so no modal loop starts. The lambda gets the wizard first,
// picks the row's provider and accepts; it then gets the editor, records what that shows and
// rejects it.
TEST(MailAccountPagesUi, WizardKindsOpenTheirLayouts)
{
    struct Row
    {
        const char* name;
        const char* radio;
        const char* caption;
        const wchar_t* incoming;
    };
    const Row rows[] = {
        {"gmail", "gmailRadio", "Google Sign-in", L"imap.gmail.com"},
        {"microsoft", "microsoftRadio", "Microsoft Sign-in", L"outlook.office365.com"},
    };
    for (const Row& row : rows) {
        CMailAccountsPage page;
        QString caption;
        bool serversHidden = false;
        bool detectHidden = false;
        MailAccountForm form;
        page.runDialog = [&](QDialog& dialog) {
            // Tells the two dialogs apart. Whatever is not the wizard is treated as the account
            // editor further down.
            if (auto* wizard = qobject_cast<CMailAccountWizardDialog*>(&dialog)) {
                wizard->findChild<QRadioButton*>(QLatin1String(row.radio))->setChecked(true);
                wizard->accept();
                return static_cast<int>(QDialog::Accepted);
            }
            // Children of a hidden dialog report isVisible() as false, so without this call the
            // two "hidden" checks would pass for any layout.
            dialog.show();
            caption = dialog.findChild<QPushButton*>(QStringLiteral("signInButton"))->text();
            serversHidden = !dialog.findChild<QWidget*>(QStringLiteral("incomingGroup"))->isVisible();
            detectHidden = !dialog.findChild<QWidget*>(QStringLiteral("detectButton"))->isVisible();
            // Everything is copied out here, while the dialog still exists; the checks run after
            // the page is done with it.
            form = static_cast<CMailAccountDialog&>(dialog).ReadForm();
            Screenshots(&dialog, QStringLiteral("account-editor-%1").arg(QLatin1String(row.name)));
            return static_cast<int>(QDialog::Rejected);
        };
        // click() runs its handlers directly, so both dialogs have been handled when it returns.
        page.findChild<QPushButton*>(QStringLiteral("addButton"))->click();
        EXPECT_EQ(caption, QLatin1String(row.caption)) << row.name;
        EXPECT_TRUE(serversHidden) << row.name;
        EXPECT_TRUE(detectHidden) << row.name;
        // The server fields are hidden but must still carry the provider's host, since the user
        // cannot enter it.
        EXPECT_EQ(form.incomingServer, row.incoming) << row.name;
        // The editor was rejected, so no account may have been added.
        EXPECT_TRUE(page.Accounts().empty()) << row.name;
    }
}

TEST(MailAccountPagesUi, EditorRulesOnTheRealControls)
{
    MailAccount account;
    MailAccountUiServices services;
    CMailAccountDialog dialog(&account, services);
    dialog.show();
    auto* protocol = dialog.findChild<QComboBox*>(QStringLiteral("protocolCombo"));
    auto* port = dialog.findChild<QLineEdit*>(QStringLiteral("incomingPortEdit"));
    auto* ssl = dialog.findChild<QCheckBox*>(QStringLiteral("incomingSslCheck"));
    auto* startTls = dialog.findChild<QCheckBox*>(QStringLiteral("incomingStartTlsCheck"));
    // 143 is the standard IMAP port. Switching to the second protocol replaces it with 995, the
    // port for POP3 over TLS, and therefore turns SSL on and STARTTLS off.
    port->setText(QStringLiteral("143"));
    startTls->click();
    EXPECT_FALSE(ssl->isChecked());
    protocol->setCurrentIndex(1);
    EXPECT_EQ(port->text(), QStringLiteral("995"));
    EXPECT_TRUE(ssl->isChecked());
    EXPECT_FALSE(startTls->isChecked());
    // 2525 is not a standard port of either protocol, so it counts as the user's own choice and
    // survives the switch.
    port->setText(QStringLiteral("2525"));
    protocol->setCurrentIndex(0);
    EXPECT_EQ(port->text(), QStringLiteral("2525"));

    auto* show = dialog.findChild<QCheckBox*>(QStringLiteral("showPasswordCheck"));
    show->click();
    // The one check box governs the SMTP password field as well.
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("smtpPasswordEdit"))->echoMode(), QLineEdit::Normal);

    // OK with missing fields keeps the dialog open and the record untouched.
    TestPrompter().Clear();
    // Called directly, which takes the same path as OK but needs no event loop.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"Name, e-mail address, and user name are required.");
    // The dialog holds a pointer to this record, so an early write would show here.
    EXPECT_TRUE(account.displayName.IsEmpty());

    // Detect without an address.
    TestPrompter().Clear();
    dialog.findChild<QPushButton*>(QStringLiteral("detectButton"))->click();
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"Enter a valid e-mail address before detecting mail settings.");
}

TEST(MailAccountPagesUi, CategoriesPageWritesItsValuesAndReadsThemBack)
{
    CApplicationDefaults defaults;
    defaults.Load();
    {
        CMailCategoriesPage page(nullptr, &defaults);
        QColor next = QColor(20, 30, 40);
        // Stands in for the colour picker and returns whatever next holds at the time of the
        // click, so each button can be given its own colour.
        page.chooseColor = [&](const QColor&, QWidget*) { return next; };
        for (int i = 0; i < kMailCategoryCount; ++i) {
            const QString n = QString::number(i);
            // Category 2 gets a name of spaces only, which must come back as its default name.
            page.findChild<QLineEdit*>("categoryName" + n)
                ->setText(i == 2 ? QStringLiteral("  ") : QStringLiteral("Name %1").arg(i));
            // The outer spaces are to be trimmed and the inner one kept: for category 3, "
            // d3.test; e3.test " is read back as "d3.test; e3.test".
            page.findChild<QLineEdit*>("categoryDomain" + n)->setText(QStringLiteral(" d%1.test; e%1.test ").arg(i));
            // Colours differ by index, so values stored under the wrong category are noticed. The
            // red part stays within 255 up to index 25.
            next = QColor(10 * i, 20, 30);
            page.findChild<QPushButton*>("categoryFill" + n)->click();
            next = QColor(255, 255, 255 - i);
            page.findChild<QPushButton*>("categoryText" + n)->click();
        }
        // The preview follows at once, before OK.
        auto* preview = page.findChild<CMailCategorySample*>(QStringLiteral("categoryPreview5"));
        // For index 5 the fill is 10 * 5 = 50 in red, and the text colour is 255 - 5 = 250 in
        // blue.
        EXPECT_EQ(preview->Fill(), QColor(50, 20, 30));
        EXPECT_EQ(preview->TextColor(), QColor(255, 255, 250));
        EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("categoryName0"))->maxLength(), 64);
        EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("categoryDomain0"))->maxLength(), 255);
        Screenshots(&page, QStringLiteral("categories-page"));
        page.OnOK();
    }
    // A new object that loads for itself, so the values must come from storage and not from the
    // memory of the first one.
    CApplicationDefaults reread;
    reread.Load();
    for (int i = 0; i < kMailCategoryCount; ++i) {
        EXPECT_EQ(reread.GetCategoryName(i),
                  i == 2 ? GetDefaultCategoryName(2) : CString(QStringLiteral("Name %1").arg(i)));
        EXPECT_EQ(reread.GetCategoryDomains(i), CString(QStringLiteral("d%1.test; e%1.test").arg(i)));
        EXPECT_EQ(reread.GetCategoryBackgroundColor(i), CMailCategoriesPage::ToColorRef(QColor(10 * i, 20, 30)));
        EXPECT_EQ(reread.GetCategoryTextColor(i), CMailCategoriesPage::ToColorRef(QColor(255, 255, 255 - i)));
    }
    // A page that is cancelled changes nothing.
    {
        CMailCategoriesPage page(nullptr, &reread);
        // A colour used nowhere else in this test, so it would be recognised if it were stored.
        page.chooseColor = [](const QColor&, QWidget*) { return QColor(1, 2, 3); };
        page.findChild<QPushButton*>(QStringLiteral("categoryFill0"))->click();
        page.OnCancel();
    }
    CApplicationDefaults again;
    again.Load();
    // Still the colour from the first page, whose red part for index 0 is 10 * 0 = 0.
    EXPECT_EQ(again.GetCategoryBackgroundColor(0), CMailCategoriesPage::ToColorRef(QColor(0, 20, 30)));
}

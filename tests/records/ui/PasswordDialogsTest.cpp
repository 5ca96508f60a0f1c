/*
 * Exercises the password entry, generator and folder dialogs together with the clipboard that
 * clears itself. Controls are found by object name, and their effects are read from the store, the
 * recorded messages or the dialog's result. An entry dialog saves through an IPasswordEntryOwner,
 * played here by a small widget that writes to the real store. The URL opener and the clipboard's
 * clear delay are process-wide settings that tests change, so the fixture puts them back after
 * each one.
 */
#include "records/ui/PasswordEntryDialog.h"

#include "RecordDialogTestSupport.h"
#include "records/PasswordFolderStore.h"
#include "records/ui/PasswordClipboard.h"
#include "records/ui/PasswordFolderDialog.h"
#include "records/ui/PasswordGeneratorDialog.h"
#include "support/TestEnvironment.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace {

// The password keeper view as far as the entry dialog knows it: it saves
// through the store and shows a failure.
class PasswordDialogTestOwner final : public QWidget, public IPasswordEntryOwner
{
public:
    // The entry is handed on by reference, so whatever the store writes into it reaches the
    // dialog. The return value tells the dialog whether the save worked; the message for a failure
    // is shown here.
    bool SaveEntry(PasswordEntry& entry) override
    {
        // Counted before the store is called, so failed attempts are included. A count of 0 means
        // the dialog stopped the save itself.
        ++saves;
        CString error;
        if (SavePasswordEntry(entry, error))
            return true;
        AppMessageBox(error);
        return false;
    }

    int saves = 0;
};

// Reads the store directly, independent of what a dialog believes it has saved.
std::vector<PasswordEntry> PasswordDialogTestStored()
{
    std::vector<PasswordEntry> entries;
    CString error;
    EXPECT_TRUE(LoadAllPasswordEntries(entries, error)) << error.ToStdString();
    return entries;
}

std::vector<CString> PasswordDialogTestMessages()
{
    std::vector<CString> texts;
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        texts.push_back(shown.request.text);
    return texts;
}

// Opens a dialog for the entry and hands out the one window it made.
CPasswordEntryDialog* OpenEntryDialogForTest(QWidget* owner, const PasswordEntry& entry)
{
    EXPECT_TRUE(OpenPasswordEntryDialog(owner, entry));
    // Windows left from an earlier call would make the count differ from one, so a test opens one
    // such dialog at a time. With no window the result is null, which callers must check before
    // use.
    const std::vector<CPasswordEntryDialog*> open = RecordWindows<CPasswordEntryDialog>();
    EXPECT_EQ(open.size(), 1u);
    return open.empty() ? nullptr : open.back();
}

class PasswordDialogsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // These windows have no parent that would delete them. They are removed here because
        // m_owner, which they save through, is still alive during TearDown and destroyed
        // afterwards.
        for (CPasswordEntryDialog* dialog : RecordWindows<CPasswordEntryDialog>())
            delete dialog;
        SetUrlOpenerForTesting({});
        // Clears a leftover secret while leaving any other clipboard text alone.
        CPasswordClipboard::Instance().ClearIfStillOurs();
        // 30000 is the delay the clipboard test expects to find at its start; a shortened one
        // would carry over into later tests.
        CPasswordClipboard::Instance().SetClearDelayForTesting(30000);
    }

    PasswordDialogTestOwner m_owner;
};

TEST_F(PasswordDialogsTest, SaveKeepsTheWindowOpenAndASecondSaveUpdatesTheSameRow)
{
    PasswordEntry fresh;
    fresh.folder_path = CString(L"Work");
    CPasswordEntryDialog* dialog = OpenEntryDialogForTest(&m_owner, fresh);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Password"));
    // The window stands on its own even though an owner was passed, so the owner's destruction
    // would not remove it.
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_EQ(RecordChild<QComboBox>(*dialog, "folderBox")->currentText(), QStringLiteral("Work"));
    EXPECT_EQ(RecordChild<QLineEdit>(*dialog, "passwordEdit")->echoMode(), QLineEdit::Password);

    auto* save = RecordChild<QPushButton>(*dialog, "saveButton");
    // The title is still empty, so the dialog refuses before it turns to the owner, and the save
    // count stays at 0.
    save->click();
    EXPECT_EQ(PasswordDialogTestMessages(), std::vector<CString>{CString(L"Enter a title before saving.")});
    EXPECT_EQ(m_owner.saves, 0);

    // The title is trimmed on saving, and the window then takes the trimmed form as its caption.
    RecordChild<QLineEdit>(*dialog, "titleEdit")->setText(QStringLiteral("  Bank "));
    RecordChild<QLineEdit>(*dialog, "passwordEdit")->setText(QStringLiteral("pa55word"));
    // The editor's plain text uses LF, whereas the stored comments are expected with CRLF.
    dialog->CommentsEditor()->setPlainText(QStringLiteral("line one\nline two"));
    save->click();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Bank"));
    EXPECT_TRUE(dialog->isVisible());
    RecordChild<QLineEdit>(*dialog, "userNameEdit")->setText(QStringLiteral("jdoe"));
    // Two saves and one stored row: after the first save the dialog must remember which row it
    // belongs to, or this click would add a second entry.
    save->click();
    EXPECT_EQ(m_owner.saves, 2);

    const std::vector<PasswordEntry> stored = PasswordDialogTestStored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].title, CString(L"Bank"));
    EXPECT_EQ(stored[0].user_name, CString(L"jdoe"));
    EXPECT_EQ(stored[0].password, CString(L"pa55word"));
    EXPECT_EQ(stored[0].folder_path, CString(L"Work"));
    EXPECT_EQ(stored[0].comments, CString(L"line one\r\nline two"));

    // Return in the comments is a line break, not a save.
    dialog->CommentsEditor()->setFocus();
    QTest::keyClick(dialog->CommentsEditor(), Qt::Key_Return);
    EXPECT_EQ(m_owner.saves, 2);

    // Closing deletes the window, possibly only once events are processed. The QPointer turns null
    // at that moment, while the raw pointer must not be touched after the click.
    QPointer<CPasswordEntryDialog> closing = dialog;
    RecordChild<QPushButton>(*dialog, "closeButton")->click();
    EXPECT_TRUE(WaitFor([&]() { return closing.isNull(); }));
}

// Saving goes through the owner alone. With a null owner the button must neither crash nor write
// to the store by itself.
TEST_F(PasswordDialogsTest, WithoutAnOwnerNothingIsSaved)
{
    PasswordEntry entry;
    entry.title = CString(L"Orphan");
    CPasswordEntryDialog* dialog = OpenEntryDialogForTest(nullptr, entry);
    ASSERT_NE(dialog, nullptr);
    RecordChild<QPushButton>(*dialog, "saveButton")->click();
    EXPECT_TRUE(PasswordDialogTestStored().empty());
}

TEST_F(PasswordDialogsTest, TypedFoldersGetTheSeparatorAndPickedOnesStayAsStored)
{
    CString error;
    // A path an older version stored with a slash.
    ASSERT_TRUE(AddPasswordFolder(CString(L"Old/Style"), error)) << error.ToStdString();
    // Typed text is trimmed and its slashes become backslashes, so " Home/Bills " is stored as
    // Home\Bills. Text equal to an existing folder is left as it is, which keeps Old/Style from
    // splitting into a second folder. Blank text means All Passwords.
    const struct
    {
        const char* name;
        QString folder;
        const wchar_t* stored;
    } rows[] = {
        {"emptied", QStringLiteral("  "), L"All Passwords"},
        {"typed with slashes", QStringLiteral(" Home/Bills "), L"Home\\Bills"},
        {"picked from the list", QStringLiteral("Old/Style"), L"Old/Style"},
    };
    for (const auto& row : rows) {
        PasswordEntry entry;
        entry.title = CString(row.name);
        CPasswordEntryDialog dialog(entry, &m_owner);
        RecordChild<QComboBox>(dialog, "folderBox")->setEditText(row.folder);
        // Calling accept() is the save, and the entry read afterwards holds the folder as it was
        // normalised.
        dialog.accept();
        EXPECT_EQ(dialog.GetEntry().folder_path, CString(row.stored)) << row.name;
    }
    std::vector<CString> folders;
    ASSERT_TRUE(LoadPasswordFolders(folders, error));
    // Saving an entry also registers its folder: Home\Bills is listed although only Old/Style was
    // added by hand. The old path appears once, still with its slash.
    EXPECT_EQ(folders,
              (std::vector<CString>{CString(L"All Passwords"), CString(L"Home\\Bills"), CString(L"Old/Style")}));
}

TEST_F(PasswordDialogsTest, AnUnreadablePasswordIsSaidAndKeptUntilOneIsTyped)
{
    PasswordEntry entry;
    entry.title = CString(L"Mail");
    CString error;
    ASSERT_TRUE(SavePasswordEntry(entry, error));
    // The state is set only on the copy in memory after a normal save, which imitates a password
    // that cannot be read on this machine.
    entry.password_state = StoredPasswordState::Unreadable;
    CPasswordEntryDialog dialog(entry, &m_owner);
    dialog.show();
    auto* notice = RecordChild<QLabel>(dialog, "unreadablePasswordLabel");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("The stored password cannot be read here; type it to replace it."));
    // Saving without touching the password field must not pass the empty field off as a new
    // password, so the notice stays.
    dialog.accept();
    EXPECT_TRUE(notice->isVisible());
    RecordChild<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("new one"));
    // Typed text replaces the unreadable password; the entry then counts as readable and the
    // notice goes away.
    dialog.accept();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(dialog.GetEntry().password_state, StoredPasswordState::Readable);
}

TEST_F(PasswordDialogsTest, LocationOpensOnlyWebAndMailAddresses)
{
    std::vector<QUrl> opened;
    // The opener records the address instead of starting a browser, and returning true reports
    // success to the dialog.
    SetUrlOpenerForTesting([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const struct
    {
        const char* location;
        const char* opens; // null: refused with the message
    } rows[] = {
        {"bank.example/login", "https://bank.example/login"},
        {"  https://bank.example/a?b=1 ", "https://bank.example/a?b=1"},
        {"mailto:help@bank.example", "mailto:help@bank.example"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"bank.example:8080/x", nullptr},
        {"x-custom-handler://run", nullptr},
    };
    PasswordEntry entry;
    entry.title = CString(L"Bank");
    CPasswordEntryDialog dialog(entry, &m_owner);
    auto* location = RecordChild<QLineEdit>(dialog, "locationEdit");
    auto* browse = RecordChild<QToolButton>(dialog, "openLocationButton");
    EXPECT_EQ(browse->text(), QStringLiteral("..."));
    EXPECT_EQ(browse->toolTip(), QStringLiteral("Open location"));
    for (const auto& row : rows) {
        // One dialog serves all rows, so the recorded addresses and messages have to be emptied
        // before each of them.
        opened.clear();
        TestPrompter().Clear();
        location->setText(QLatin1String(row.location));
        browse->click();
        if (row.opens) {
            ASSERT_EQ(opened.size(), 1u) << row.location;
            EXPECT_EQ(opened[0].toString(), QLatin1String(row.opens));
            EXPECT_EQ(TestPrompter().Count(), 0u);
        } else {
            EXPECT_TRUE(opened.empty()) << row.location;
            EXPECT_EQ(PasswordDialogTestMessages(),
                      std::vector<CString>{CString(L"Unable to open the location in a web browser.")});
        }
    }
    // A blank location opens nothing and says nothing; a desktop that fails is reported.
    opened.clear();
    TestPrompter().Clear();
    location->setText(QStringLiteral("   "));
    browse->click();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(TestPrompter().Count(), 0u);
    // An opener that returns false must lead to the same message as a refused address.
    SetUrlOpenerForTesting([](const QUrl&) { return false; });
    location->setText(QStringLiteral("https://bank.example"));
    browse->click();
    EXPECT_EQ(PasswordDialogTestMessages(),
              std::vector<CString>{CString(L"Unable to open the location in a web browser.")});
}

TEST_F(PasswordDialogsTest, GenerateTakesThePasswordTheGeneratorShowedAndShowsIt)
{
    PasswordEntry entry;
    entry.title = CString(L"Forum");
    CPasswordEntryDialog dialog(entry, &m_owner);
    CString copied;
    // The handler is registered before the click because the generator runs inside it: the click
    // returns only when OK has closed the generator, and the password field can be checked
    // straight after.
    WhenRecordDialogShown<CPasswordGeneratorDialog>([&copied](CPasswordGeneratorDialog& generator) {
        RecordChild<QPushButton>(generator, "copyButton")->click();
        copied = CString(QGuiApplication::clipboard()->text());
        RecordChild<QPushButton>(generator, "okButton")->click();
    });
    RecordChild<QPushButton>(dialog, "generateButton")->click();
    auto* password = RecordChild<QLineEdit>(dialog, "passwordEdit");
    // 18 is the generator's default length. The copied text is compared with the field, so the
    // user gets the password that was on display and not a freshly made one.
    EXPECT_EQ(copied.GetLength(), 18);
    EXPECT_EQ(CString(password->text()), copied);
    EXPECT_TRUE(RecordChild<QCheckBox>(dialog, "showPasswordCheck")->isChecked());
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    // The new password is shown and fully selected, so typing would replace it as a whole.
    EXPECT_EQ(password->selectedText(), password->text());

    RecordChild<QCheckBox>(dialog, "showPasswordCheck")->setChecked(false);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

TEST_F(PasswordDialogsTest, GeneratorReturnsThePreviewUnlessTheSettingsChanged)
{
    CPasswordGeneratorDialog generator;
    const CString first = generator.GetPreview();
    EXPECT_EQ(first.GetLength(), 18);
    RecordChild<QPushButton>(generator, "regenerateButton")->click();
    const CString shown = generator.GetPreview();
    // Two random passwords of 18 characters could in theory be equal, but the chance is
    // negligible.
    EXPECT_NE(shown, first);
    RecordChild<QPushButton>(generator, "okButton")->click();
    EXPECT_EQ(generator.result(), QDialog::Accepted);
    EXPECT_EQ(generator.GetPassword(), shown);

    // Settings changed after the preview: OK makes one that fits them.
    CPasswordGeneratorDialog changed;
    const CString before = changed.GetPreview();
    // From here on the preview no longer fits the settings. OK must create a new password from
    // them, and not return the 18 characters still on display.
    RecordChild<QLineEdit>(changed, "lengthEdit")->setText(QStringLiteral("10"));
    for (const char* box : {"upperCheck", "lowerCheck", "specialCheck"})
        RecordChild<QCheckBox>(changed, box)->setChecked(false);
    RecordChild<QPushButton>(changed, "okButton")->click();
    EXPECT_EQ(changed.result(), QDialog::Accepted);
    EXPECT_EQ(changed.GetPassword().GetLength(), 10);
    // With only the digits left ticked, the result is ten characters from 2 to 9; 0 and 1 are not
    // part of the generator's digits.
    EXPECT_TRUE(changed.GetPassword().q().contains(QRegularExpression(QStringLiteral("^[2-9]{10}$"))))
        << changed.GetPassword().ToStdString();
    // The preview is brought in line with the result, so both getters agree after OK.
    EXPECT_EQ(changed.GetPreview(), changed.GetPassword());
    EXPECT_NE(changed.GetPassword(), before);
}

TEST_F(PasswordDialogsTest, GeneratorKeepsWrongSettingsOpenWithTheFirstProblem)
{
    const struct
    {
        const char* length;
        const char* minimum;
        bool anySet;
        const wchar_t* message;
    } rows[] = {
        {"3", "1", true, L"Enter a password length from 4 to 128 characters."},
        {"", "1", true, L"Enter a password length from 4 to 128 characters."},
        {"18", "20", true, L"Minimum number of digits must be between 0 and the password length."},
        {"18", "1", false, L"Select at least one character set."},
    };
    for (const auto& row : rows) {
        TestPrompter().Clear();
        CPasswordGeneratorDialog generator;
        const CString preview = generator.GetPreview();
        RecordChild<QLineEdit>(generator, "lengthEdit")->setText(QLatin1String(row.length));
        RecordChild<QLineEdit>(generator, "minimumDigitsEdit")->setText(QLatin1String(row.minimum));
        for (const char* box : {"upperCheck", "lowerCheck", "digitsCheck", "specialCheck"})
            RecordChild<QCheckBox>(generator, box)->setChecked(row.anySet);
        RecordChild<QPushButton>(generator, "regenerateButton")->click();
        // Wrong settings must not cost the user the password already shown.
        EXPECT_EQ(generator.GetPreview(), preview) << row.length;
        RecordChild<QPushButton>(generator, "okButton")->click();
        EXPECT_NE(generator.result(), QDialog::Accepted);
        // Both buttons were pressed, yet exactly one message is expected in total.
        EXPECT_EQ(PasswordDialogTestMessages(), std::vector<CString>{CString(row.message)});
    }
}

TEST_F(PasswordDialogsTest, GeneratorWithoutRandomBytesOffersNoPassword)
{
    // The second argument is the source of random bytes, and false means it could not deliver any.
    // The generator must then end up without a password and not fall back to a weaker source.
    CPasswordGeneratorDialog generator(nullptr, [](unsigned char*, std::size_t) { return false; });
    EXPECT_EQ(generator.GetPreview(), CString(L""));
    RecordChild<QPushButton>(generator, "copyButton")->click();
    RecordChild<QPushButton>(generator, "okButton")->click();
    // OK does not close the dialog with an empty password. Copy and OK together produce one
    // message.
    EXPECT_NE(generator.result(), QDialog::Accepted);
    EXPECT_EQ(generator.GetPassword(), CString(L""));
    EXPECT_EQ(PasswordDialogTestMessages(), std::vector<CString>{CString(L"The password could not be generated.")});
}

TEST_F(PasswordDialogsTest, ClipboardIsMarkedSecretAndClearedUnlessTheUserCopiedSince)
{
    CPasswordClipboard& secrets = CPasswordClipboard::Instance();
    EXPECT_EQ(secrets.ClearDelay(), 30000);
    // Shortened to 20 milliseconds so that the automatic clearing happens within the test.
    secrets.SetClearDelayForTesting(20);
    QClipboard* clipboard = QGuiApplication::clipboard();

    ASSERT_TRUE(CopyTextToClipboard(nullptr, CString(L"first-secret")));
    // The clipboard owns this object, so the pointer is used only before the wait below, during
    // which the contents are replaced.
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QStringLiteral("first-secret"));
    // Clipboard managers such as KDE's Klipper read this format to keep a secret out of their
    // history.
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_TRUE(WaitFor([&]() { return clipboard->text().isEmpty(); }));

    ASSERT_TRUE(CopyTextToClipboard(nullptr, CString(L"second-secret")));
    // Replaces the secret before its delay has run out. Waiting for ClearPending to turn false
    // ensures that the timed clearing has had its turn, and only then does the surviving text
    // prove anything.
    clipboard->setText(QStringLiteral("the user's own text"));
    EXPECT_TRUE(WaitFor([&]() { return !secrets.ClearPending(); }));
    EXPECT_EQ(clipboard->text(), QStringLiteral("the user's own text"));

    // At exit the same rule holds.
    secrets.SetClearDelayForTesting(30000);
    ASSERT_TRUE(CopyTextToClipboard(nullptr, CString(L"third-secret")));
    secrets.ClearIfStillOurs();
    EXPECT_EQ(clipboard->text(), QString());
    // Empty text is refused, and the false tells the caller that nothing was copied.
    EXPECT_FALSE(CopyTextToClipboard(nullptr, CString(L"")));
}

TEST_F(PasswordDialogsTest, FolderDialogStoresTheTypedPathOrSaysWhyNot)
{
    // The path works in both directions: its value fills the field, and the accepted folder is
    // written back to it. The variable must therefore outlive the dialog.
    CString path(L"Work\\");
    CPasswordFolderDialog dialog(path);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New Password Folder"));
    auto* edit = RecordChild<QLineEdit>(dialog, "folderEdit");
    EXPECT_EQ(edit->text(), QStringLiteral("Work\\"));
    edit->setText(QStringLiteral("   "));
    // A name of blanks counts as missing. The dialog stays usable, and the same object is accepted
    // below with a better name.
    dialog.accept();
    EXPECT_EQ(PasswordDialogTestMessages(), std::vector<CString>{CString(L"Enter a folder name.")});
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    edit->setText(QStringLiteral(" Work/Banking "));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The typed path is trimmed and its slash turned into a backslash, as in the entry dialog.
    EXPECT_EQ(path, CString(L"Work\\Banking"));
    std::vector<CString> folders;
    CString error;
    ASSERT_TRUE(LoadPasswordFolders(folders, error));
    // Only the full path is stored; its parent Work does not get an entry of its own. All
    // Passwords is listed without having been added.
    EXPECT_EQ(folders, (std::vector<CString>{CString(L"All Passwords"), CString(L"Work\\Banking")}));
}

} // namespace

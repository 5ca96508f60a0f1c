/*
 * Drives the Google Calendar settings dialog through its named child widgets and checks what it
 * shows, asks, opens and saves. The fixture points the program at a fake Google server, records
 * prompts, file choosers and opened addresses, and builds the dialog last, once those substitutes
 * are in place. Input goes in as simulated typing and clicks or straight into the fields. Results
 * come back from the widgets, from the recorders and from the settings file on disk. Sign-in has a
 * fixed order: consent must be opened first, because its address carries the state and challenge
 * that the pasted reply has to match.
 */
#include "calendar/ui/GoogleCalendarSettingsDialog.h"

#include "calendar/GoogleCalendarSettings.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/FakeGoogleCalendarServer.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QUrlQuery>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The fake server and the dialog fields must hold the same ID, or the code exchange would be
// answered as a foreign client. It also has the Google client ID form that the consent button asks
// for.
const QString kDialogTestClientId = QStringLiteral("42-dialog.apps.googleusercontent.com");

// Members are destroyed in reverse order of declaration, so the dialog goes first, while the
// desktop callback and the list it writes to still exist. Keep m_dialog last when adding members.
class GoogleCalendarSettingsDialogTest : public ::testing::Test
{
protected:
    // The server has to be running before the program is pointed at it. The prompter and chooser
    // are shared between tests, so they are cleared here, or a box or scripted file left by an
    // earlier test would be counted in this one.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Started());
        m_server.PointProgramHere();
        m_server.SetClient(kDialogTestClientId, QStringLiteral("GOCSPX-dialog"));
        TestPrompter().Clear();
        TestChooser().Clear();
        m_dialog = std::make_unique<CGoogleCalendarSettingsDialog>(nullptr, m_desktop);
    }

    QLineEdit* Edit(const char* name) { return m_dialog->findChild<QLineEdit*>(QLatin1String(name)); }
    void Click(const char* name)
    {
        // The lookup goes by object name, so renaming a widget in the dialog makes this assertion
        // fail with the missing name in its message.
        auto* button = m_dialog->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void Type(const char* name, const QString& text)
    {
        QLineEdit* edit = Edit(name);
        ASSERT_NE(edit, nullptr) << name;
        // Clearing first makes the typed text replace the old value instead of being added to it.
        // The key clicks then go through the widget's normal input handling, as setText would not.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Reduces each recorded prompt to its text, so a test can compare wording and number of boxes
    // in one step. An empty result means the dialog stayed silent.
    std::vector<CString> Boxes() const
    {
        std::vector<CString> texts;
        for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
            texts.push_back(shown.request.text);
        return texts;
    }
    // Each call writes to the same path, so a second client file takes the place of the first.
    QString WriteClientFile(const QByteArray& json)
    {
        const QString path = TestFolders::Root() + QStringLiteral("/client_secret_42.json");
        WriteFileBytes(path, json);
        return path;
    }

    // An access token set in the developer's own shell would otherwise count as configuration and
    // could hide a failed save.
    CScopedEnvironment m_noAccessToken{"TAVMORA_GOOGLE_ACCESS_TOKEN", std::nullopt};
    FakeGoogleCalendarServer m_server;
    std::vector<QUrl> m_opened;
    // Records the address and reports success, so no browser starts and the test can read the
    // consent query afterwards.
    DesktopServices m_desktop{[this](const QUrl& url) {
        m_opened.push_back(url);
        return true;
    }};
    std::unique_ptr<CGoogleCalendarSettingsDialog> m_dialog;
};

TEST_F(GoogleCalendarSettingsDialogTest, ShowsTheStoredSettings)
{
    GoogleCalendarSettings settings;
    settings.accessToken = L"ya29.shown";
    settings.clientId = kDialogTestClientId;
    settings.calendarId = L"team@group.calendar.google.com";
    settings.defaultReminderMinutes = -1;
    CString error;
    ASSERT_TRUE(SaveGoogleCalendarSettings(settings, error));
    // The fixture's dialog was built before the save, so a second one is needed to see the stored
    // values.
    CGoogleCalendarSettingsDialog dialog(nullptr, m_desktop);
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("googleAccessToken"))->text(), QStringLiteral("ya29.shown"));
    // The token is present in the field but masked on screen, so both the text and the echo mode
    // are checked.
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("googleAccessToken"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("googleClientId"))->text(), kDialogTestClientId);
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("googleCalendarId"))->text(),
              QStringLiteral("team@group.calendar.google.com"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("googleReminderMinutes"))->text(), QStringLiteral("-1"));
}

TEST_F(GoogleCalendarSettingsDialogTest, ImportingAClientFileEmptiesTheTokens)
{
    // Old values are put in all three token fields so that their emptying after the import can be
    // seen.
    Type("googleAccessToken", QStringLiteral("ya29.old"));
    Type("googleRefreshToken", QStringLiteral("1//old"));
    Type("googleAuthorizationCode", QStringLiteral("4/old"));
    // A cancelled file dialog says nothing.
    Click("googleImportJson");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Edit("googleAccessToken")->text(), QStringLiteral("ya29.old"));

    // The chooser answers with this file on the next click. Before, with nothing scripted, it
    // acted as a cancelled dialog.
    TestChooser().ScriptFile(
        CString(WriteClientFile(R"({"installed":{"client_id":"42-dialog.apps.googleusercontent.com",
        "client_secret":"GOCSPX-dialog","redirect_uris":["http://localhost"]}})")));
    Click("googleImportJson");
    EXPECT_TRUE(Boxes().empty());
    // The cancelled request counts too: one for the first click and one for this one. The
    // assertion also guards the call to back() below.
    ASSERT_EQ(TestChooser().FileRequests().size(), 2u);
    EXPECT_EQ(TestChooser().FileRequests().back().caption, CString(L"Import Google OAuth JSON"));
    EXPECT_EQ(Edit("googleClientId")->text(), kDialogTestClientId);
    EXPECT_EQ(Edit("googleClientSecret")->text(), QStringLiteral("GOCSPX-dialog"));
    // Tokens and codes belong to the client they were issued for, so those of the old client are
    // of no use after the import.
    for (const char* emptied : {"googleAccessToken", "googleRefreshToken", "googleAuthorizationCode"})
        EXPECT_TRUE(Edit(emptied)->text().isEmpty()) << emptied;

    // Valid JSON with an installed section but neither client value must end in one box.
    TestChooser().ScriptFile(CString(WriteClientFile(R"({"installed":{"project_id":"p"}})")));
    Click("googleImportJson");
    EXPECT_EQ(Boxes(), (std::vector<CString>{CString(L"The selected JSON file does not contain client_id and "
                                                     L"client_secret.")}));
}

TEST_F(GoogleCalendarSettingsDialogTest, ReminderMinutesAcceptMinusOneAndZeroOnly)
{
    struct Row
    {
        const char* text;
        bool accepted;
    };
    // Covers a number below -1, text that is no number, blank text, and the two accepted values.
    // The row " 0 " shows that surrounding spaces are ignored: it is stored as 0.
    for (const Row& row : {Row{"-2", false}, Row{"abc", false}, Row{"", false}, Row{"-1", true}, Row{" 0 ", true}}) {
        TestPrompter().Clear();
        // A new dialog for each row keeps the result of one row from being read as that of the
        // next.
        CGoogleCalendarSettingsDialog dialog(nullptr, m_desktop);
        dialog.findChild<QLineEdit*>(QStringLiteral("googleReminderMinutes"))->setText(QString::fromLatin1(row.text));
        // A calendar ID of spaces is no error: the accepted rows read it back as primary.
        dialog.findChild<QLineEdit*>(QStringLiteral("googleCalendarId"))->setText(QStringLiteral("  "));
        dialog.accept();
        // A new QDialog starts with the result Rejected, so a refused row keeps that value because
        // accept() returned without closing it.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, row.accepted) << row.text;
        if (row.accepted) {
            EXPECT_TRUE(Boxes().empty());
            EXPECT_EQ(LoadGoogleCalendarSettings().calendarId, CString(L"primary"));
            EXPECT_EQ(LoadGoogleCalendarSettings().defaultReminderMinutes,
                      QString::fromLatin1(row.text).trimmed().toInt());
        } else {
            EXPECT_EQ(Boxes(), (std::vector<CString>{CString(L"Enter reminder minutes as -1 for Google defaults, 0, "
                                                             L"or a positive number.")}));
        }
    }
}

TEST_F(GoogleCalendarSettingsDialogTest, ConsentThenThePastedAddressSignsIn)
{
    // With the client ID still empty, the button must explain itself and open nothing.
    Click("googleOpenConsent");
    EXPECT_EQ(Boxes(), (std::vector<CString>{CString(L"Import the Google JSON file first so Client ID is set.")}));
    EXPECT_TRUE(m_opened.empty());
    TestPrompter().Clear();

    Type("googleClientId", kDialogTestClientId);
    Type("googleClientSecret", QStringLiteral("GOCSPX-dialog"));
    Click("googleOpenConsent");
    // Must be an assertion, since m_opened[0] is read next.
    ASSERT_EQ(m_opened.size(), 1u);
    // The state is made anew by the dialog, so the test can learn it only from the opened address.
    const QUrlQuery consent(m_opened[0]);
    const QString state = consent.queryItemValue(QStringLiteral("state"));
    EXPECT_FALSE(state.isEmpty());
    EXPECT_EQ(consent.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
              QStringLiteral("https://www.googleapis.com/auth/calendar.events"));

    // An address of some other consent is refused and the dialog stays.
    Type("googleAuthorizationCode", QStringLiteral("http://localhost/?state=forged&code=4%2Fstolen"));
    Click("googleOk");
    EXPECT_NE(m_dialog->result(), QDialog::Accepted);
    ASSERT_EQ(Boxes().size(), 1u);
    // The pasted text stays in the field, so the user can see and correct it.
    EXPECT_EQ(Edit("googleAuthorizationCode")->text(),
              QStringLiteral("http://localhost/?state=forged&code=4%2Fstolen"));
    // No test step has saved settings before this, so a missing file proves that the refused
    // sign-in wrote nothing.
    EXPECT_FALSE(QFile::exists(GetGoogleCalendarSettingsPath().q()));

    // The real one signs in: the code goes with this consent's verifier.
    m_server.SetAuthorizationCode(QStringLiteral("4/real"), consent.queryItemValue(QStringLiteral("code_challenge")),
                                  QStringLiteral("1//dialog-refresh"));
    // The reply carries the state of the opened consent. Its code is percent-encoded: 4%2Freal
    // decodes to 4/real, the code just registered with the server.
    Type("googleAuthorizationCode", QStringLiteral("http://localhost/?state=") + state
                                        + QStringLiteral("&code=4%2Freal&scope=https%3A%2F%2Fwww.googleapis.com%2F"
                                                         "auth%2Fcalendar.events"));
    Click("googleOk");
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    const GoogleCalendarSettings saved = LoadGoogleCalendarSettings();
    EXPECT_EQ(saved.refreshToken, CString(L"1//dialog-refresh"));
    EXPECT_EQ(saved.accessToken.Left(4), CString(L"ya29"));
    EXPECT_EQ(saved.clientId, CString(kDialogTestClientId));
    // The loaded record above has the refresh token in clear, yet the bytes on disk must not
    // contain it.
    EXPECT_FALSE(ReadFileBytes(GetGoogleCalendarSettingsPath().q()).contains("dialog-refresh"));
    EXPECT_TRUE(IsGoogleCalendarConfigured());
}

// Pictures for a person to look at: run under Xvfb with QT_QPA_PLATFORM=xcb,
// TAVMORA_SCREENSHOT_DIR set and --gtest_also_run_disabled_tests.
TEST_F(GoogleCalendarSettingsDialogTest, DISABLED_Screenshots)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    // Stops before anything is drawn when no output folder is given.
    ASSERT_FALSE(out.isEmpty());
    GoogleCalendarSettings settings;
    settings.clientId = kDialogTestClientId;
    settings.clientSecret = L"GOCSPX-dialog";
    settings.refreshToken = L"1//0gScreenshotRefreshToken";
    CString error;
    ASSERT_TRUE(SaveGoogleCalendarSettings(settings, error));
    struct Shot
    {
        const char* name;
        int theme;
    };
    for (const Shot& shot : {Shot{"light", 0}, Shot{"dark", 26}}) {
        // The theme is applied before the dialog is built, so the dialog is created under the look
        // it is pictured in.
        ApplyApplicationLookTheme(shot.theme);
        CGoogleCalendarSettingsDialog dialog(nullptr, m_desktop);
        dialog.findChild<QLineEdit*>(QStringLiteral("googleAuthorizationCode"))
            ->setText(QStringLiteral("http://localhost/?state=x&code=4%2F0AeaYSHB"));
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->geometry();
        dialog.move(area.center() - dialog.rect().center());
        dialog.show();
        // Runs the event loop for 400 ms so the window can be mapped and painted before it is
        // captured.
        QTest::qWait(400);
        // The offscreen platform has no real screen to capture, so the dialog is rendered by
        // itself. Elsewhere the whole screen is taken, with the dialog in its surroundings.
        const QPixmap picture = QGuiApplication::platformName() == QLatin1String("offscreen")
                                    ? dialog.grab()
                                    : screen->grabWindow(0, 0, 0, area.width(), area.height());
        // On a 1920 by 1080 screen the first picture is google-settings-light-1920x1080.png.
        const QString file = QDir(out).filePath(QStringLiteral("google-settings-%1-%2x%3.png")
                                                    .arg(QLatin1String(shot.name))
                                                    .arg(area.width())
                                                    .arg(area.height()));
        EXPECT_TRUE(picture.save(file));
    }
    // The theme belongs to the whole process, so it is set back for the tests that run later.
    ApplyApplicationLookTheme(0);
}

} // namespace

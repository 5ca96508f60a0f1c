/*
 * Shows the options page in a real property sheet and tests what OK stores, what the page refuses
 * and how it talks to the Ollama servers. Open builds the sheet around the fixture's m_defaults
 * and m_workspace, and the page then starts one model query for the local and one for the remote
 * provider, both answered by the same fake server. A test waits for these, edits controls found by
 * object name, accepts the sheet and reads the stored values back. The application look and the
 * environment are global, so SetUp saves them and TearDown restores them.
 */
#include "core/ui/OptionsPage.h"

#include "core/ApplicationDefaults.h"
#include "core/BackgroundTaskLog.h"
#include "core/ui/DlgBanner.h"
#include "core/ui/OptionsPropSheet.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// The first model is also one of the built-in suggestions, so the combo must show it once. The
// second is the local model that SetUp stores.
const QByteArray kTags = R"({"models":[{"name":"llama3.2:latest","digest":"aa","size":2},)"
                         R"({"name":"qwen2.5:0.5b","digest":"","size":1}]})";

// Counts the pull progress messages the page receives, with their percents.
class CProgressSpy final : public QObject
{
public:
    std::vector<int> percents;

protected:
    // An event filter sees the event before the page does, so the percent is read while the record
    // is still there.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == static_cast<QEvent::Type>(UM_OLLAMA_PULL_PROGRESS))
            percents.push_back(static_cast<CPostedMessage*>(event)->Record<OllamaPullProgress>()->percent);
        // False passes the event on, so the page still moves its progress bar.
        return false;
    }
};

// m_page points into a sheet and does not own the page. A test that destroys the sheet itself also
// sets m_page to null, or TearDown would wait on a page that is gone.
class OptionsPageTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Both variables are saved before they are changed, since TearDown restores them from
        // m_env alone.
        SaveEnv("OLLAMA_API_KEY");
        SaveEnv("TAVMORA_MACHINE_ENVIRONMENT_FILE");
        qunsetenv("OLLAMA_API_KEY");
        // Points at a path inside the test folder, so the environment file of the machine that
        // runs the tests is not used.
        qputenv("TAVMORA_MACHINE_ENVIRONMENT_FILE", QFile::encodeName(TestFolders::Root() + "/no-environment"));
        // The lock is held while a handler runs, so SetHandler cannot replace one in the middle of
        // a call. With no handler set, each request gets the model list, whatever its path.
        m_server = std::make_unique<FakeHttpServer>([this](const FakeHttpRequest& request) {
            std::lock_guard<std::mutex> lock(m_handlerMutex);
            return m_handler ? m_handler(request) : Tags();
        });
        ASSERT_TRUE(m_server->Start());
        m_defaults.m_ollamaUrl = CString(m_server->BaseUrl());
        // Unlike the local URL this one ends in "/api", so the two cover both ways of writing a
        // base URL.
        m_defaults.m_remoteOllamaUrl = CString(m_server->BaseUrl() + "/api");
        m_defaults.m_ollamaModel = L"qwen2.5:0.5b";
        m_defaults.m_remoteOllamaModel = L"gpt-oss:20b";
        // Local on and remote off is the state from which the provider tests start.
        m_defaults.m_ollamaEnabled = true;
        m_defaults.m_remoteOllamaEnabled = false;
        m_lookBefore = CurrentApplicationLookTheme();
        ApplyApplicationLookTheme(13);
    }
    void TearDown() override
    {
        // Lets running queries deliver their answers while the page still exists, before the sheet
        // is destroyed.
        if (m_page)
            WaitForQueries();
        m_sheet.reset();
        ApplyApplicationLookTheme(m_lookBefore);
        // A null value marks a variable that was not set before the test. It is removed again,
        // because setting it to an empty text would leave it defined.
        for (const auto& [name, value] : m_env)
            value.isNull() ? qunsetenv(name.c_str()) : qputenv(name.c_str(), value);
    }

    static FakeHttpResponse Tags()
    {
        FakeHttpResponse response;
        response.body = kTags;
        return response;
    }
    // May be called before or after Open, and applies from the next request on.
    void SetHandler(FakeHttpServer::Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        m_handler = std::move(handler);
    }
    void SaveEnv(const char* name) { m_env[name] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray(); }

    // Replaces the sheet of an earlier call. A currentLook that is given tells the page which look
    // to show as current, without changing the look of the application.
    COptionsPage* Open(std::optional<int> currentLook = std::nullopt)
    {
        m_sheet = std::make_unique<COptionsPropSheet>(nullptr, 0);
        OptionsPageServices services;
        // The page gets pointers to the fixture's own objects, so what OK stores can be read from
        // m_defaults and m_workspace afterwards.
        services.defaults = &m_defaults;
        services.workspace = &m_workspace;
        services.currentLook = currentLook;
        m_page = new COptionsPage(services);
        m_sheet->AddPage(m_page);
        m_sheet->SetActivePage(0);
        m_sheet->resize(900, 700);
        m_sheet->show();
        return m_page;
    }
    // Waits for the local (false) and the remote (true) side. A download also counts as busy on
    // the local side, so the same wait covers it.
    void WaitForQueries()
    {
        ASSERT_TRUE(WaitFor([this]() { return !m_page->QueryState(false).busy && !m_page->QueryState(true).busy; }));
    }
    // Gives null when no child has this object name and type.
    template <typename T> T* Find(const char* name) const { return m_page->findChild<T*>(QString::fromLatin1(name)); }
    QStringList Items(const char* combo) const
    {
        QStringList items;
        auto* box = Find<QComboBox>(combo);
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    QString Text(const char* label) const { return Find<QLabel>(label)->text(); }

    CApplicationDefaults m_defaults;
    OptionsWorkspaceFlags m_workspace;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<COptionsPropSheet> m_sheet;
    COptionsPage* m_page = nullptr;
    std::mutex m_handlerMutex; // guards m_handler
    FakeHttpServer::Handler m_handler;
    std::map<std::string, QByteArray> m_env;
    int m_lookBefore = 5;
};

} // namespace

// Opens a new sheet for each row, lets the row edit it, presses OK and checks what was stored. The
// checks read the stored values and not the controls.
TEST_F(OptionsPageTest, OkStoresThePageAsTheTableSays)
{
    struct Row
    {
        const char* name;
        std::function<void(OptionsPageTest&)> edit;
        std::function<void(OptionsPageTest&)> check;
    };
    const std::vector<Row> rows = {
        {"screentips with descriptions",
         [](OptionsPageTest& t) { t.Find<QComboBox>("ScreenTipStyleCombo")->setCurrentIndex(0); },
         [](OptionsPageTest& t) {
             // The three entries of the combo map to two flags: index 0 stores 1 and 1, index 1
             // stores 1 and 0, and index 2 stores 0 and 0.
             EXPECT_EQ(t.m_workspace.showToolTips, 1);
             EXPECT_EQ(t.m_workspace.showToolTipDescription, 1);
         }},
        {"screentips without descriptions",
         [](OptionsPageTest& t) { t.Find<QComboBox>("ScreenTipStyleCombo")->setCurrentIndex(1); },
         [](OptionsPageTest& t) {
             EXPECT_EQ(t.m_workspace.showToolTips, 1);
             EXPECT_EQ(t.m_workspace.showToolTipDescription, 0);
         }},
        {"no screentips", [](OptionsPageTest& t) { t.Find<QComboBox>("ScreenTipStyleCombo")->setCurrentIndex(2); },
         [](OptionsPageTest& t) {
             EXPECT_EQ(t.m_workspace.showToolTips, 0);
             EXPECT_EQ(t.m_workspace.showToolTipDescription, 0);
         }},
        {"empty URLs become the defaults",
         [](OptionsPageTest& t) {
             // Blanks alone count as empty, just like a cleared field.
             t.Find<QLineEdit>("LocalUrlEdit")->setText("   ");
             t.Find<QLineEdit>("RemoteUrlEdit")->clear();
         },
         [](OptionsPageTest& t) {
             EXPECT_EQ(t.m_defaults.m_ollamaUrl, CString(L"http://localhost:11434"));
             // The stored default keeps its "/api"; it is cut off only when a query URL is made
             // from it.
             EXPECT_EQ(t.m_defaults.m_remoteOllamaUrl, CString(L"https://ollama.com/api"));
         }},
        {"typed URLs are stored trimmed, not normalised",
         [](OptionsPageTest& t) { t.Find<QLineEdit>("LocalUrlEdit")->setText(" http://127.0.0.1:1/api/ "); },
         [](OptionsPageTest& t) { EXPECT_EQ(t.m_defaults.m_ollamaUrl, CString(L"http://127.0.0.1:1/api/")); }},
        {"the changed marker is stripped from model names",
         [](OptionsPageTest& t) {
             t.Find<QComboBox>("LocalModelCombo")->setEditText("llama3.2:latest (changed)");
             t.Find<QComboBox>("RemoteModelCombo")->setEditText(" big:70b (changed) ");
         },
         [](OptionsPageTest& t) {
             EXPECT_EQ(t.m_defaults.m_ollamaModel, CString(L"llama3.2:latest"));
             EXPECT_EQ(t.m_defaults.m_remoteOllamaModel, CString(L"big:70b"));
         }},
        {"a look without pictures keeps the stored picture",
         [](OptionsPageTest& t) {
             t.Find<QListWidget>("ThemesList")->setCurrentRow(4);
             EXPECT_FALSE(t.Find<QComboBox>("BackgroundImageCombo")->isEnabled());
             // A disabled combo can still be changed from code, so index 3 is really set here and
             // OK has to pass over it.
             t.Find<QComboBox>("BackgroundImageCombo")->setCurrentIndex(3);
         },
         [](OptionsPageTest& t) {
             // 1 is the value that m_workspace has after its reset at the start of the row.
             EXPECT_EQ(t.m_workspace.backgroundImage, 1);
             EXPECT_EQ(CurrentApplicationLookTheme(), 12);
         }},
        {"an Office 2013 look stores the picture",
         [](OptionsPageTest& t) {
             t.Find<QListWidget>("ThemesList")->setCurrentRow(8);
             EXPECT_TRUE(t.Find<QComboBox>("BackgroundImageCombo")->isEnabled());
             t.Find<QComboBox>("BackgroundImageCombo")->setCurrentIndex(3);
         },
         [](OptionsPageTest& t) {
             EXPECT_EQ(t.m_workspace.backgroundImage, 3);
             // List rows are not look numbers: row 4 is look 12, row 6 is 15, row 7 is 14 and row
             // 8 is 19. Whoever reorders the list has to keep this mapping.
             EXPECT_EQ(CurrentApplicationLookTheme(), 19);
         }},
        {"Office 2010 Silver is look 15",
         [](OptionsPageTest& t) { t.Find<QListWidget>("ThemesList")->setCurrentRow(6); },
         [](OptionsPageTest&) { EXPECT_EQ(CurrentApplicationLookTheme(), 15); }},
        {"Office 2010 Black is look 14",
         [](OptionsPageTest& t) { t.Find<QListWidget>("ThemesList")->setCurrentRow(7); },
         [](OptionsPageTest&) { EXPECT_EQ(CurrentApplicationLookTheme(), 14); }},
        {"numbers, checks, browser and colours",
         [](OptionsPageTest& t) {
             t.Find<QSpinBox>("MailCheckIntervalEdit")->setValue(45);
             t.Find<QSpinBox>("ServerTimeoutEdit")->setValue(120);
             t.Find<QSpinBox>("ListTextSizeEdit")->setValue(12);
             t.Find<QCheckBox>("MiniToolbarCheck")->setChecked(false);
             t.Find<QCheckBox>("KeyTipsCheck")->setChecked(false);
             // Index 4 is the custom browser, the choice that opens the path field for typing.
             t.Find<QComboBox>("BrowserCombo")->setCurrentIndex(4);
             EXPECT_TRUE(t.Find<QLineEdit>("CustomBrowserPathEdit")->isEnabled());
             t.Find<QLineEdit>("CustomBrowserPathEdit")->setText("  /usr/bin/browser  ");
         },
         [](OptionsPageTest& t) {
             EXPECT_EQ(t.m_defaults.m_mailCheckIntervalMinutes, 45);
             EXPECT_EQ(t.m_defaults.m_mailServerTimeoutSeconds, 120);
             EXPECT_EQ(t.m_defaults.GetMailListTextPointSize(), 12);
             // The mini toolbar check is stored in the flag named showFloaty.
             EXPECT_EQ(t.m_workspace.showFloaty, 0);
             EXPECT_EQ(t.m_workspace.showKeyTips, 0);
             EXPECT_EQ(t.m_defaults.m_browserMode, 4);
             EXPECT_EQ(t.m_defaults.m_customBrowserPath, CString(L"/usr/bin/browser"));
             // No row edits the colour, so OK must leave it as it was.
             EXPECT_EQ(t.m_defaults.m_mailListTextColor, 0x202020u);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The flags and the look start afresh for each row, but m_defaults does not, so the URLs
        // and names that one row stores are what the next row opens with.
        m_workspace = {};
        ApplyApplicationLookTheme(13);
        Open();
        // Waits before editing, so that a late list answer cannot touch the model combos while the
        // row changes them.
        WaitForQueries();
        row.edit(*this);
        m_sheet->accept();
        EXPECT_EQ(m_sheet->result(), QDialog::Accepted);
        row.check(*this);
        // Comes after the check, and m_page is cleared with it so that TearDown does not use the
        // old page.
        m_sheet.reset();
        m_page = nullptr;
    }
}

// 9999 matches none of the 15 looks, so no row is selected and there is no look to apply. OK then
// leaves the 13 from SetUp in place.
TEST_F(OptionsPageTest, ALookOutsideTheListOpensUnselectedAndOkKeepsIt)
{
    Open(9999);
    auto* themes = Find<QListWidget>("ThemesList");
    EXPECT_EQ(themes->count(), 15);
    EXPECT_TRUE(themes->selectedItems().isEmpty());
    EXPECT_FALSE(Find<QComboBox>("BackgroundImageCombo")->isEnabled());
    m_sheet->accept();
    EXPECT_EQ(CurrentApplicationLookTheme(), 13);
}

TEST_F(OptionsPageTest, EachProviderTickClearsTheOther)
{
    Open();
    auto* local = Find<QCheckBox>("LocalAiCheck");
    auto* remote = Find<QCheckBox>("RemoteAiCheck");
    ASSERT_TRUE(local->isChecked());
    // Drops messages shown earlier, so that the count below covers only these clicks.
    TestPrompter().Clear();
    remote->click();
    EXPECT_TRUE(remote->isChecked());
    EXPECT_FALSE(local->isChecked());
    local->click();
    EXPECT_TRUE(local->isChecked());
    EXPECT_FALSE(remote->isChecked());
    local->click();
    EXPECT_FALSE(local->isChecked());
    EXPECT_FALSE(remote->isChecked());
    const auto shown = TestPrompter().Taken();
    // Three clicks give two messages. The first two each clear the other provider and say so; the
    // third only unticks local, with nothing left to clear.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].request.text,
              CString(L"Only one Ollama AI provider can be selected. Local AI (Ollama) has been cleared."));
    EXPECT_EQ(shown[1].request.text,
              CString(L"Only one Ollama AI provider can be selected. Remote AI (Ollama) has been cleared."));
    EXPECT_EQ(shown[0].request.icon, PromptIcon::Information);
}

TEST_F(OptionsPageTest, OkWithBothProvidersTickedKeepsTheSheetAndItsEdits)
{
    Open();
    Find<QSpinBox>("MailCheckIntervalEdit")->setValue(77);
    // setChecked does not send the clicked signal, so the other box is not cleared and both stay
    // ticked. That is the state which OK has to refuse.
    Find<QCheckBox>("LocalAiCheck")->setChecked(true);
    Find<QCheckBox>("RemoteAiCheck")->setChecked(true);
    TestPrompter().Clear();
    m_sheet->accept();
    EXPECT_TRUE(m_sheet->isVisible());
    EXPECT_NE(m_sheet->result(), QDialog::Accepted);
    // Nothing may be stored when OK is refused: the interval keeps its 10, while the field still
    // shows the 77 that was typed.
    EXPECT_EQ(m_defaults.m_mailCheckIntervalMinutes, 10);
    EXPECT_EQ(Find<QSpinBox>("MailCheckIntervalEdit")->value(), 77);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"Only one Ollama AI provider can be selected. Choose either Remote AI (Ollama) or Local AI "
                      L"(Ollama)."));
    // Clearing one lets the sheet close with the edits.
    Find<QCheckBox>("RemoteAiCheck")->setChecked(false);
    m_sheet->accept();
    EXPECT_EQ(m_sheet->result(), QDialog::Accepted);
    EXPECT_EQ(m_defaults.m_mailCheckIntervalMinutes, 77);
}

// The path is shown only when there is a time, and the time only as an addition to the status. An
// empty status reads "Never run", even with a path stored. Fields are trimmed first, so a path of
// one blank counts as none.
TEST_F(OptionsPageTest, LastBackupHasThreeForms)
{
    struct Row
    {
        const char* name;
        const wchar_t* status;
        const wchar_t* time;
        const wchar_t* path;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {"never", L"", L"", L"/b/x.zip", L"Never run"},
        {"status alone without a time", L" Succeeded ", L"", L"/b/x.zip", L"Succeeded"},
        {"time without a path", L"Succeeded", L"2026-12-01 10:00", L" ", L"Succeeded at 2026-12-01 10:00"},
        {"everything", L"Failed", L" 2026-12-01 10:00 ", L"/b/x.zip", L"Failed at 2026-12-01 10:00 - /b/x.zip"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatLastBackupText(row.status, row.time, row.path), CString(row.expected)) << row.name;

    // Leaves the path unset, so the page has to show the form with a time alone.
    m_defaults.m_lastBackupStatus = L"Succeeded";
    m_defaults.m_lastBackupTime = L"2026-12-01 10:00";
    Open();
    EXPECT_EQ(Find<QLineEdit>("LastBackupEdit")->text(), QStringLiteral("Succeeded at 2026-12-01 10:00"));
    EXPECT_EQ(Find<QLineEdit>("StorageStatusEdit")->text(), QStringLiteral("Using LocalAppData database folder"));
    EXPECT_FALSE(Find<QPushButton>("MigrateButton")->isEnabled());
    // Only the end is compared, because the folder above it depends on where the test runs.
    EXPECT_TRUE(Find<QLineEdit>("BackupFolderEdit")->text().endsWith(QStringLiteral("/backup")));
}

TEST_F(OptionsPageTest, ModelListsComeFromTheServers)
{
    Open();
    WaitForQueries();
    // The server's two models, then the five suggestions that it did not list: "llama3.2:latest"
    // is already there.
    EXPECT_EQ(Items("LocalModelCombo"), QStringList({"llama3.2:latest", "qwen2.5:0.5b", "gpt-oss:20b",
                                                     "phi4-mini:latest", "gemma3:4b", "qwen3:4b", "mistral:7b"}));
    EXPECT_EQ(Find<QComboBox>("LocalModelCombo")->currentText(), QStringLiteral("qwen2.5:0.5b"));
    // The server does not list this stored name, and the page keeps it instead of changing to a
    // listed one.
    EXPECT_EQ(Find<QComboBox>("RemoteModelCombo")->currentText(), QStringLiteral("gpt-oss:20b"));
    EXPECT_EQ(Text("LocalStatusLabel"), QStringLiteral("2 installed model(s). Download also checks for updates."));
    EXPECT_EQ(Text("RemoteStatusLabel"), QStringLiteral("2 available model(s)."));
    EXPECT_TRUE(Find<QComboBox>("LocalModelCombo")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("DownloadButton")->isEnabled());
    // Both queries went to the server's list, the remote one below its "/api".
    const auto requests = m_server->Requests();
    // Exactly one request for each provider. Which comes first is open, but the targets must be
    // equal, so the order does not matter. A remote URL whose "/api" was not cut off would show up
    // as "/api/api/tags".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/tags");
    EXPECT_EQ(requests[1].target, "/api/tags");
}

TEST_F(OptionsPageTest, NoServerLeavesTheSuggestionsAndTheStoredName)
{
    // The address is taken while the server runs. Once it has stopped, connections to that address
    // fail.
    const QString dead = m_server->BaseUrl();
    m_server->Stop();
    m_defaults.m_ollamaUrl = CString(dead);
    m_defaults.m_remoteOllamaUrl = CString(dead);
    m_defaults.m_ollamaModel = L"my-model:1b";
    Open();
    WaitForQueries();
    EXPECT_EQ(Text("LocalStatusLabel"),
              QStringLiteral("Unable to query installed Ollama models. Make sure Ollama is running."));
    EXPECT_EQ(Items("LocalModelCombo"), QStringList({"gpt-oss:20b", "phi4-mini:latest", "llama3.2:latest", "gemma3:4b",
                                                     "qwen3:4b", "mistral:7b"}));
    // The stored name is neither on a server nor among the suggestions. It stays as the text of
    // the combo without becoming an item, so OK would not lose it.
    EXPECT_EQ(Find<QComboBox>("LocalModelCombo")->currentText(), QStringLiteral("my-model:1b"));
    EXPECT_TRUE(Find<QComboBox>("LocalModelCombo")->isEnabled());
}

TEST_F(OptionsPageTest, DownloadReportsProgressAndSelectsTheInstalledModel)
{
    // Answers the pull with one JSON object per line, as Ollama streams it, and any other path
    // with the model list.
    SetHandler([](const FakeHttpRequest& request) {
        if (request.Path() == "/api/pull") {
            FakeHttpResponse response;
            response.contentType = "application/x-ndjson";
            response.body = "{\"status\":\"pulling manifest\"}\n"
                            "{\"status\":\"pulling aa\",\"total\":200,\"completed\":100}\n"
                            "{\"status\":\"verifying sha256 digest\"}\n"
                            "{\"status\":\"success\"}\n";
            return response;
        }
        return Tags();
    });
    Open();
    WaitForQueries();
    // Installed after the opening queries, so it sees the download alone. Qt removes the filter
    // when the spy is destroyed, which happens before the page goes.
    CProgressSpy spy;
    m_page->installEventFilter(&spy);
    Find<QComboBox>("LocalModelCombo")->setEditText("llama3.2 (changed)");
    QTest::mouseClick(Find<QPushButton>("DownloadButton"), Qt::LeftButton);
    // Read before events are handled again, so the click itself has to set the text and disable
    // the button.
    EXPECT_EQ(Text("LocalStatusLabel"), QStringLiteral("Checking selected model..."));
    EXPECT_FALSE(Find<QPushButton>("DownloadButton")->isEnabled());
    WaitForQueries();
    // Four reply lines give five messages. 100 of 200 makes the 50, a line without a total reports
    // 0, and a 100 closes the download.
    EXPECT_EQ(spy.percents, std::vector<int>({0, 50, 0, 0, 100}));
    EXPECT_EQ(Find<QProgressBar>("DownloadProgress")->value(), 100);
    EXPECT_EQ(Text("LocalStatusLabel"), QStringLiteral("Model is installed and up to date."));
    // The typed name has no tag, and it is matched with the listed "llama3.2:latest".
    EXPECT_EQ(Find<QComboBox>("LocalModelCombo")->currentText(), QStringLiteral("llama3.2:latest"));
    EXPECT_TRUE(Find<QPushButton>("DownloadButton")->isEnabled());
    const auto requests = m_server->Requests();
    ASSERT_GE(requests.size(), 3u);
    // Requests 0 and 1 are the two lists from the opening, so the pull is number 2. Its name has
    // lost the marker but gains no tag.
    EXPECT_EQ(requests[2].body, R"({"model":"llama3.2","stream":true})");
}

TEST_F(OptionsPageTest, DownloadWithoutAModelOnlySaysSo)
{
    Open();
    WaitForQueries();
    const std::size_t sent = m_server->Requests().size();
    // Nothing is left of this text once the marker and the blanks are stripped, so it counts as no
    // model.
    Find<QComboBox>("LocalModelCombo")->setEditText(" (changed) ");
    TestPrompter().Clear();
    QTest::mouseClick(Find<QPushButton>("DownloadButton"), Qt::LeftButton);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Select or enter an Ollama model to download."));
    EXPECT_FALSE(m_page->QueryState(false).busy);
    // The same number of requests as before the click, so the server was not asked.
    EXPECT_EQ(m_server->Requests().size(), sent);
}

TEST_F(OptionsPageTest, AnAnswerToAnOlderRequestChangesNothing)
{
    Open();
    WaitForQueries();
    const QStringList items = Items("LocalModelCombo");
    const QString status = Text("LocalStatusLabel");
    auto stale = std::make_unique<OllamaModelListResult>();
    // One below the current number, as if a newer query had begun after this one was sent. A
    // successful answer with a model makes any change visible in the items and the status.
    stale->requestNumber = m_page->QueryState(false).requestNumber - 1;
    stale->success = 1;
    stale->models.push_back(OllamaModelInfo{CString(L"stale:1b"), {}, {}, 0, 0});
    ASSERT_TRUE(WindowHandle(m_page).Post(UM_OLLAMA_MODELS_LISTED, std::move(stale)));
    auto progress = std::make_unique<OllamaPullProgress>();
    // Request numbers start at 1, so 0 never belongs to a running download.
    progress->requestNumber = 0;
    progress->percent = 70;
    ASSERT_TRUE(WindowHandle(m_page).Post(UM_OLLAMA_PULL_PROGRESS, std::move(progress)));
    // Delivers both posted messages now, so the checks below run after the page has seen them.
    QCoreApplication::sendPostedEvents(m_page);
    EXPECT_EQ(Items("LocalModelCombo"), items);
    EXPECT_EQ(Text("LocalStatusLabel"), status);
    EXPECT_EQ(Find<QProgressBar>("DownloadProgress")->value(), 0);
}

TEST_F(OptionsPageTest, ClosingTheSheetDuringAQueryIsSafe)
{
    // Atomic because the server counts requests while the test's thread reads the number.
    std::atomic<int> served{0};
    SetHandler([&served](const FakeHttpRequest&) {
        FakeHttpResponse response = Tags();
        // The answers are held back for 200 ms, so the sheet is gone before they arrive.
        response.delayMs = 200;
        ++served;
        return response;
    });
    Open();
    m_sheet.reset();
    m_page = nullptr;
    // Both requests must have been served before the task log is read, or a worker that has not
    // started yet would look like one that has ended. The handler also refers to served, a local
    // of this test, so it must not run after the test ends.
    ASSERT_TRUE(WaitFor([&]() { return served.load() == 2; }));
    ASSERT_TRUE(WaitFor([]() {
        for (const BackgroundTaskRecord& task : GetBackgroundTaskSnapshot())
            if (task.running && task.name.q().contains(QStringLiteral("Ollama models")))
                return false;
        return true;
    }));
}

TEST_F(OptionsPageTest, OnlyTheControlsScrollAndAHalfNotchDoesNot)
{
    Open();
    QScrollArea* scroll = m_page->ScrollArea();
    auto* banner = m_page->findChild<CDlgBanner*>();
    ASSERT_TRUE(banner);
    // The banner must lie outside the scrolled widget, or it would move away with the controls.
    EXPECT_FALSE(scroll->widget()->isAncestorOf(banner));
    EXPECT_EQ(banner->text(), QStringLiteral("Top options for Working with Tavmora Organizer"));

    m_sheet->resize(700, 400);
    // Handles the pending layout events, so that the scroll range fits the new size before it is
    // read.
    QCoreApplication::processEvents();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    const int bannerTop = banner->mapTo(m_page, QPoint(0, 0)).y();

    // Qt counts 120 units for one notch of the wheel, so -60 is half a notch downwards.
    QWheelEvent half(QPointF(20, 20), scroll->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -60),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scroll->viewport(), &half);
    EXPECT_EQ(bar->value(), 0);
    QCoreApplication::sendEvent(scroll->viewport(), &half);
    // The first half moved nothing but was remembered. With the second, the sum is -120, a full
    // notch, which scrolls three single steps.
    EXPECT_EQ(bar->value(), 3 * bar->singleStep());
    EXPECT_GE(bar->singleStep(), 12);

    bar->setValue(bar->maximum());
    // The place is measured relative to the page, so it would differ if the banner had scrolled
    // along.
    EXPECT_EQ(banner->mapTo(m_page, QPoint(0, 0)).y(), bannerTop);
    // Room for everything: back to the top, and no scroll bar.
    m_sheet->resize(1200, 3000);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(OptionsPageTest, MainSheetOrderAndHeaders)
{
    RegisterAreaOptionsPages();
    COptionsPropSheet sheet(nullptr, 0);
    MainOptionsSheetInputs inputs;
    inputs.defaults = &m_defaults;
    inputs.workspace = &m_workspace;
    BuildMainOptionsSheet(sheet, inputs);
    // Ends the test on another count, because the loop below asks for five pages.
    ASSERT_EQ(sheet.GetPageCount(), 5);
    const char* titles[] = {"Main", "E-mail Accounts", "Mail Categories", "Spam Senders/Domains", "Diagnostics"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sheet.GetPage(i)->Title(), QString::fromLatin1(titles[i])) << i;
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(sheet.PageHeaderCaption(0), QStringLiteral("Change the most popular options"));
    EXPECT_EQ(sheet.PageHeaderIcon(0), 0);
    EXPECT_EQ(sheet.PageHeaderCaption(4), QStringLiteral("Diagnostics"));
    // Borrowed from the local sheet so that WaitForQueries can watch it. The first page queries
    // the servers as soon as it opens, and these queries have to end before the sheet does.
    m_page = qobject_cast<COptionsPage*>(sheet.GetPage(0));
    ASSERT_TRUE(m_page);
    WaitForQueries();
    // The local sheet and its pages are destroyed when the test body ends, before TearDown looks
    // at m_page.
    m_page = nullptr;
}

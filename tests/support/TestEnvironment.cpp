/*
 * Gives each test its own folders, prompter and chooser through a gtest listener. OnTestStart()
 * creates the folder, points the environment at it and installs new recorders; OnTestEnd() drains
 * Qt's events and deletes the folder. The recorders log each request and answer it from a scripted
 * queue, under a mutex because requests may come from other threads. TestFolders, TestPrompter()
 * and TestChooser() read globals that OnTestStart() fills, so they are meant for use inside a
 * running test.
 */
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace {

// Null before the first test and between tests. The two recorders below stay until the next test
// replaces them.
std::unique_ptr<QTemporaryDir> g_root;
std::shared_ptr<CRecordingPrompter> g_prompter;
std::shared_ptr<CRecordingChooser> g_chooser;

void SetEnv(const char* name, const QString& value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

// gtest calls OnTestStart() before it constructs the fixture and OnTestEnd() after destroying it,
// so constructors, SetUp() and TearDown() all see the folders. SetUpTestSuite() runs earlier and
// does not.
class CFolderIsolation final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavmora-test-XXXXXX"));
        const QString root = g_root->path();
        for (const char* sub : {"localappdata", "config", "data", "cache", "home", "runtime"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        ::chmod(QFile::encodeName(root + QStringLiteral("/runtime")).constData(), 0700);
        SetEnv("LOCALAPPDATA", root + QStringLiteral("/localappdata"));
        SetEnv("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
        SetEnv("XDG_DATA_HOME", root + QStringLiteral("/data"));
        SetEnv("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
        SetEnv("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
        SetEnv("HOME", root + QStringLiteral("/home"));
        // A fence, not a setting: a test that drives ClamAV names its own
        // freshclam and daemon socket in the engine locations it hands on
        // (MailServices::engines). This only keeps a test that leaves them
        // at the program's lookup (a main window's start-up database check)
        // from ever starting the real freshclam, which goes to the internet,
        // or reaching a ClamAV daemon running on the machine.
        SetEnv("TAVMORA_FRESHCLAM", root + QStringLiteral("/no-freshclam"));
        SetEnv("TAVMORA_CLAMD_SOCKET", root + QStringLiteral("/no-clamd.socket"));
        // The main window checks the product site for a newer version at
        // start-up; in tests that site is a closed loopback port.
        SetEnv("TAVMORA_PRODUCT_SITE", QStringLiteral("http://127.0.0.1:9/"));

        // New objects for each test, so neither recorded requests nor unused answers carry over.
        g_prompter = std::make_shared<CRecordingPrompter>();
        SetPrompter(g_prompter);
        g_chooser = std::make_shared<CRecordingChooser>();
        SetChooser(g_chooser);
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // Let queued deletions and posted events of the test run before its
        // folders go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // processEvents() alone leaves deferred deletions queued when no event loop is running,
        // hence the separate call above.
        QCoreApplication::processEvents();
        // Destroying the QTemporaryDir removes the folder with its contents; Root() is empty from
        // then on.
        g_root.reset();
    }
};

} // namespace

void InstallTestFolderIsolation()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new CFolderIsolation);
}

QString TestFolders::Root()
{
    return g_root ? g_root->path() : QString();
}
QString TestFolders::LocalAppData()
{
    return Root() + QStringLiteral("/localappdata");
}
QString TestFolders::ConfigHome()
{
    return Root() + QStringLiteral("/config");
}
QString TestFolders::RuntimeDir()
{
    return Root() + QStringLiteral("/runtime");
}

// Scripted answers are used up one by one. With a single answer scripted, the first box gets it
// and the second gets its own default.
PromptResult CRecordingPrompter::Show(const PromptRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Shown shown;
    shown.request = request;
    // instance() is tested first because there is no thread to compare with when no application
    // object exists.
    shown.onUiThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    // Recorded before an answer is chosen, so boxes that fall back to the default are listed too.
    m_shown.push_back(shown);
    if (!m_answers.empty()) {
        const PromptResult answer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return answer;
    }
    return request.defaultResult;
}

// An empty result means cancelled, whether it was scripted as an empty list or no answer was left.
std::vector<CString> CRecordingChooser::ChooseFiles(const FileChoiceRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileRequests.push_back(request);
    if (m_fileAnswers.empty())
        return {};
    std::vector<CString> answer = std::move(m_fileAnswers.front());
    m_fileAnswers.erase(m_fileAnswers.begin());
    return answer;
}

int CRecordingChooser::ChooseMenuItem(const MenuChoiceRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_menuRequests.push_back(request);
    if (m_menuAnswers.empty())
        return 0;
    const int answer = m_menuAnswers.front();
    m_menuAnswers.erase(m_menuAnswers.begin());
    return answer;
}

std::vector<FileChoiceRequest> CRecordingChooser::FileRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileRequests;
}

std::vector<MenuChoiceRequest> CRecordingChooser::MenuRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_menuRequests;
}

// Forgets only the recorded requests; scripted answers that were not used yet stay in the queue.
void CRecordingChooser::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileRequests.clear();
    m_menuRequests.clear();
}

// Adds to the answers still waiting, unlike CRecordingPrompter::Script(), which replaces them.
void CRecordingChooser::ScriptFiles(std::vector<std::vector<CString>> answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& answer : answers)
        m_fileAnswers.push_back(std::move(answer));
}

void CRecordingChooser::ScriptFile(const CString& path)
{
    // One dialog, answered with one path. No lock is taken here: ScriptFiles() locks the mutex
    // itself, and a std::mutex must not be locked twice by one thread.
    ScriptFiles({{path}});
}

void CRecordingChooser::ScriptMenu(std::vector<int> answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_menuAnswers.insert(m_menuAnswers.end(), answers.begin(), answers.end());
}

// Fetch it anew in each test, since OnTestStart() puts another object behind it.
CRecordingChooser& TestChooser()
{
    return *g_chooser;
}

// Returns a copy, so a test can walk through it while another thread shows further boxes.
std::vector<CRecordingPrompter::Shown> CRecordingPrompter::Taken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

std::size_t CRecordingPrompter::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown.size();
}

void CRecordingPrompter::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown.clear();
}

// Replaces answers not used yet: after Script({a}) and Script({b}) only b is left.
void CRecordingPrompter::Script(std::vector<PromptResult> answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers = std::move(answers);
}

CRecordingPrompter& TestPrompter()
{
    return *g_prompter;
}

// The condition is tested before the clock, so one that already holds returns true without running
// any events, even with a timeout of 0.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Conditions often depend on signals or timers delivered to this thread, which sleeping
        // alone would never run. The short sleep after it keeps the loop from using a full core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces existing content. The parent folder has to exist, since QFile creates the file but no
// folders.
void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

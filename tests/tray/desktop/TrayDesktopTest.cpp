#include "TrayDesktopSupport.h"

#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"
#include "tray/TrayIcon.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtGui/QAction>
#include <QtGui/QWindow>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QMenu>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Stands in for a running main program: listens where the main program
// listens and keeps the bytes of every connection.
class CStubMainInstance
{
public:
    CStubMainInstance()
    {
        // The option takes effect only when set before listen.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.socket"));
        QObject::connect(&m_server, &QLocalServer::newConnection, [this]() {
            // Takes every pending connection. Each gets its entry in the list before its reads are
            // connected, and entries are never removed, so the captured index stays valid.
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                const qsizetype index = m_received.size();
                m_received.append(QByteArray());
                // A message may arrive in pieces, so the bytes are added up until a reader of the
                // list finds the final newline.
                QObject::connect(socket, &QLocalSocket::readyRead,
                                 [this, socket, index]() { m_received[index] += socket->readAll(); });
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool IsListening() const { return m_server.isListening(); }
    const QList<QByteArray>& Received() const { return m_received; }

private:
    QLocalServer m_server;
    QList<QByteArray> m_received;
};

class TrayDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_programFolder = TestFolders::Root() + QStringLiteral("/program");
        ASSERT_TRUE(QDir().mkpath(m_programFolder));
        const QString script = WriteStandInScript(QStringLiteral("TavmoraOrganizer"),
                                                  QStringLiteral("echo started >> '%1'").arg(StartsLog()));
        // QFile::rename does not overwrite, so the program folder must not already hold this
        // script.
        ASSERT_TRUE(QFile::rename(script, m_programFolder + QStringLiteral("/TavmoraOrganizer")));
    }
    void TearDown() override
    {
        // The icon goes before its host.
        m_tray.reset();
        m_host.Stop();
    }

    // A failed assertion here leaves only this helper; the calling test runs on to its own docking
    // check.
    void StartHost()
    {
        m_host.SetLogFolder(TestFolders::Root());
        QString error;
        ASSERT_TRUE(m_host.Start(error)) << error.toStdString();
    }
    void CreateTray() { m_tray = std::make_unique<CTrayIcon>(m_programFolder); }
    // A new icon may be placed at 0,0 until the host takes it in; it takes
    // clicks once the host has shown it.
    bool WaitForDocking()
    {
        // Two sources must agree: the geometry Qt reports has to lie in the panel and also equal a
        // visible window that xdotool finds. CreateTray must have run before.
        return WaitFor([this]() {
            const QRect icon = m_tray->Icon()->geometry();
            return IsInTheHost(icon) && VisibleWindowsOfClass(QCoreApplication::applicationName()).contains(icon);
        });
    }
    QString StartsLog() const { return TestFolders::Root() + QStringLiteral("/starts.log"); }
    // The bottom right corner of the screen, where the host sits.
    static QRect HostCorner(const QRect& icon) { return QRect(icon.right() - 239, icon.bottom() - 99, 250, 110); }

    QString m_programFolder;
    CTrayerHost m_host;
    std::unique_ptr<CTrayIcon> m_tray;
};

} // namespace

TEST_F(TrayDesktopTest, TheIconDocksInTheHostWithItsTip)
{
    StartHost();
    CreateTray();
    ASSERT_TRUE(WaitForDocking());
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    const QRect icon = m_tray->Icon()->geometry();
    EXPECT_GE(icon.width(), 16);
    EXPECT_LE(icon.width(), 48);
    EXPECT_EQ(m_tray->Icon()->toolTip(), QStringLiteral("Tavmora Organizer"));
    SaveTrayScreenshot(QStringLiteral("tray-docked"), HostCorner(icon));
}

TEST_F(TrayDesktopTest, AClickOnTheIconReachesTheRunningProgram)
{
    // Listens before the icon exists, so the click finds a running instance.
    CStubMainInstance running;
    ASSERT_TRUE(running.IsListening());
    StartHost();
    CreateTray();
    ASSERT_TRUE(WaitForDocking());

    ASSERT_TRUE(ClickAt(m_tray->Icon()->geometry().center(), 1));
    // The size is tested first, because the list is empty until the tray connects.
    ASSERT_TRUE(WaitFor([&]() { return running.Received().size() == 1 && running.Received()[0].endsWith('\n'); }));
    EXPECT_EQ(running.Received()[0], QByteArray("TavmoraOrganizer.ShowExistingInstance\n"));
    EXPECT_FALSE(QFile::exists(StartsLog()));
}

TEST_F(TrayDesktopTest, ARightClickShowsTheTwoItemMenu)
{
    CStubMainInstance running;
    StartHost();
    CreateTray();
    ASSERT_TRUE(WaitForDocking());

    const QRect icon = m_tray->Icon()->geometry();
    ASSERT_TRUE(ClickAt(icon.center(), 3));
    QMenu* menu = m_tray->Menu();
    // The menu may have no window handle before it is first shown, so isVisible is tested first.
    // Waiting for exposure keeps the screenshot from coming too early.
    ASSERT_TRUE(WaitFor([&]() { return menu->isVisible() && menu->windowHandle()->isExposed(); }));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Open Tavmora Organizer"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Exit Tray"));
    QCoreApplication::processEvents();
    SaveTrayScreenshot(QStringLiteral("tray-menu"), HostCorner(icon));
    menu->hide();
    // Opening the menu brings nothing forward.
    QCoreApplication::processEvents();
    EXPECT_TRUE(running.Received().isEmpty());
}

TEST_F(TrayDesktopTest, AnIconShownBeforeTheHostDocksWhenTheHostStarts)
{
    CreateTray();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // Without a host the icon has no place on the screen, hence the empty geometry.
    EXPECT_TRUE(m_tray->Icon()->geometry().isEmpty());
    StartHost();
    EXPECT_TRUE(WaitForDocking());
}

TEST_F(TrayDesktopTest, TheProgramWaitsForAHostAndExitTrayEndsItWithZero)
{
    const QString lockPath = TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.Tray.lock");
    // If an assertion ends the test early, the QProcess destructor kills the program.
    QProcess tray;
    tray.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/TavmoraTray"));
    tray.start();
    ASSERT_TRUE(tray.waitForStarted(10000));
    // getLockInfo fails until the lock file exists; comparing the process id ties the lock to this
    // run.
    ASSERT_TRUE(WaitFor([&]() {
        qint64 pid = 0;
        QString host;
        QString app;
        return QLockFile(lockPath).getLockInfo(&pid, &host, &app) && pid == tray.processId();
    }));
    // No notification area yet: it keeps running and docks once one appears.
    EXPECT_EQ(tray.state(), QProcess::Running);
    StartHost();
    QList<QRect> windows;
    // The icon lives in another process, so its class name has to identify it. Exactly one window
    // is required, before a menu of the same class opens.
    ASSERT_TRUE(WaitFor([&]() {
        windows = VisibleWindowsOfClass(QStringLiteral("TavmoraTray"));
        return windows.size() == 1 && IsInTheHost(windows[0]);
    }));
    const QRect icon = windows[0];
    EXPECT_LE(icon.width(), 48);

    ASSERT_TRUE(ClickAt(icon.center(), 3));
    QRect menu;
    // The menu is taken to be the window of this class whose rectangle differs from the icon's.
    ASSERT_TRUE(WaitFor([&]() {
        for (const QRect& window : VisibleWindowsOfClass(QStringLiteral("TavmoraTray"))) {
            if (window != icon)
                menu = window;
        }
        return !menu.isEmpty();
    }));
    SaveTrayScreenshot(QStringLiteral("tray-program-menu"), HostCorner(icon));
    // "Exit Tray" is the last item.
    ASSERT_TRUE(ClickAt(QPoint(menu.center().x(), menu.bottom() - 8), 1));
    ASSERT_TRUE(tray.waitForFinished(10000));
    EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tray.exitCode(), 0);
    // QLockFile removes its file on release, so none may remain after an orderly exit.
    EXPECT_FALSE(QFile::exists(lockPath));
}

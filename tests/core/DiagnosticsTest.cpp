#include "core/AppFolders.h"
#include "core/Diagnostics.h"
#include "core/Journal.h"
#include "platform/DesktopServices.h"

#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <gtest/gtest.h>

namespace {

class LegacyMove : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_source = TestFolders::Root() + QStringLiteral("/program/databases");
        m_destination = TestFolders::Root() + QStringLiteral("/data/databases");
        QDir().mkpath(m_source);
        QDir().mkpath(m_destination);
    }
    void Put(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        WriteFileBytes(folder + QLatin1Char('/') + name, bytes);
    }
    QByteArray Get(const QString& name) { return ReadFileBytes(m_destination + QLatin1Char('/') + name); }
    QStringList ArchivedFolders()
    {
        return QDir(TestFolders::Root() + QStringLiteral("/program"))
            .entryList({QStringLiteral("databases.migrated_*")}, QDir::Dirs);
    }

    QString m_source;
    QString m_destination;
};

} // namespace

TEST_F(LegacyMove, CopiesMissingDatabasesSkipsPresentOnesWithTheirLogsAndArchivesTheFolder)
{
    Put(m_source, QStringLiteral("tasks.db.sqlite"), "old tasks");
    Put(m_source, QStringLiteral("settings.db.sqlite"), "old settings");
    Put(m_source, QStringLiteral("settings.db.sqlite-wal"), "old settings log");
    Put(m_source, QStringLiteral("settings.db.sqlite-shm"), "old settings shm");
    Put(m_source, QStringLiteral("notes.txt"), "not a database");
    Put(m_destination, QStringLiteral("settings.db.sqlite"), "current settings");

    CString result;
    const int copied = MigrateDatabaseFolder(CString(m_source), CString(m_destination), result);

    EXPECT_EQ(copied, 1);
    EXPECT_EQ(Get(QStringLiteral("tasks.db.sqlite")), "old tasks");
    EXPECT_EQ(Get(QStringLiteral("settings.db.sqlite")), "current settings");
    // The foreign log must not end up beside the current database.
    EXPECT_FALSE(QFileInfo::exists(m_destination + QStringLiteral("/settings.db.sqlite-wal")));
    EXPECT_FALSE(QFileInfo::exists(m_destination + QStringLiteral("/settings.db.sqlite-shm")));
    EXPECT_FALSE(QFileInfo::exists(m_destination + QStringLiteral("/notes.txt")));

    ASSERT_EQ(ArchivedFolders().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_source));
    EXPECT_TRUE(result.q().startsWith(QStringLiteral("Copied: 1\nSkipped existing files: 3\nFailed: 0\n\nSource:\n")))
        << result.ToStdString();
    EXPECT_TRUE(result.q().contains(QStringLiteral("\n\nOld application database folder archived as:\n")));
    EXPECT_TRUE(
        result.q().contains(m_source + QStringLiteral("/\n\nDestination:\n") + m_destination + QStringLiteral("/")));
}

TEST_F(LegacyMove, ADatabaseMovesWithItsCompanions)
{
    Put(m_source, QStringLiteral("calendar.db.sqlite"), "db");
    Put(m_source, QStringLiteral("calendar.db.sqlite-wal"), "wal");
    CString result;
    EXPECT_EQ(MigrateDatabaseFolder(CString(m_source), CString(m_destination), result), 2);
    EXPECT_EQ(Get(QStringLiteral("calendar.db.sqlite-wal")), "wal");
}

TEST_F(LegacyMove, AStrayCompanionAtTheDestinationKeepsItsWholeDatabaseBack)
{
    Put(m_source, QStringLiteral("calendar.db.sqlite"), "db");
    Put(m_source, QStringLiteral("calendar.db.sqlite-wal"), "wal");
    Put(m_source, QStringLiteral("calendar.db.sqlite-shm"), "shm");
    Put(m_source, QStringLiteral("tasks.db.sqlite"), "tasks");
    // A log left of a database the destination no longer has: copying the
    // old database beside it would replay a foreign log into it.
    Put(m_destination, QStringLiteral("calendar.db.sqlite-shm"), "current shm");
    CString result;
    EXPECT_EQ(MigrateDatabaseFolder(CString(m_source), CString(m_destination), result), 1);
    EXPECT_TRUE(result.q().startsWith(QStringLiteral("Copied: 1\nSkipped existing files: 3\nFailed: 0\n")))
        << result.ToStdString();
    EXPECT_FALSE(QFileInfo::exists(m_destination + QStringLiteral("/calendar.db.sqlite")));
    EXPECT_FALSE(QFileInfo::exists(m_destination + QStringLiteral("/calendar.db.sqlite-wal")));
    EXPECT_EQ(Get(QStringLiteral("calendar.db.sqlite-shm")), "current shm");
    EXPECT_EQ(Get(QStringLiteral("tasks.db.sqlite")), "tasks");
}

TEST_F(LegacyMove, ACopyFailureLeavesTheOldFolderInPlace)
{
    Put(m_source, QStringLiteral("tasks.db.sqlite"), "old tasks");
    // The destination is not writable (root ignores modes, so make it a file).
    const QString blocked = TestFolders::Root() + QStringLiteral("/not-a-folder");
    WriteFileBytes(blocked, "x");
    CString result;
    EXPECT_EQ(MigrateDatabaseFolder(CString(m_source), CString(blocked), result), 0);
    EXPECT_TRUE(result.q().startsWith(QStringLiteral("Copied: 0\nSkipped existing files: 0\nFailed: 1\n")));
    EXPECT_FALSE(result.q().contains(QStringLiteral("archived as")));
    EXPECT_TRUE(QFileInfo::exists(m_source + QStringLiteral("/tasks.db.sqlite")));
    EXPECT_TRUE(ArchivedFolders().isEmpty());
}

TEST_F(LegacyMove, NothingToMove)
{
    CString result;
    EXPECT_EQ(MigrateDatabaseFolder(CString(m_source), CString(m_destination), result), 0);
    EXPECT_EQ(result, L"No application-folder databases were found.");
}

TEST(DiagnosticsReport, NamesTheFoldersAndTheMarker)
{
    MarkStartupStarted();
    const CString report = BuildDiagnosticsReport();
    const QString data = TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/");
    EXPECT_EQ(report.q(), QStringLiteral("Diagnostics folder:\r\n") + data
                              + QStringLiteral("diagnostics\r\n\r\nJournal:\r\n") + data
                              + QStringLiteral("diagnostics/tavmora-journal.log\r\n\r\nDatabase folder:\r\n") + data
                              + QStringLiteral("databases/\r\n\r\nBackup folder:\r\n") + data
                              + QStringLiteral("backup\r\n\r\nPrevious startup incomplete: Yes\r\nLegacy app-folder "
                                               "databases: No\r\n"));
}

TEST(DiagnosticsReport, OpeningTheFolderFailsWithAWarning)
{
    QUrl opened;
    DesktopServices desktop;
    desktop.openUrl = [&](const QUrl& url) {
        opened = url;
        return false;
    };
    OpenDiagnosticsFolder(nullptr, desktop);
    EXPECT_EQ(opened.toLocalFile(), GetDiagnosticsFolder().q());
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"Unable to open the diagnostics folder.");
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Warning);
}

TEST(DesktopServices, OnlyWebAndMailLinksAreOpened)
{
    const struct
    {
        const char* url;
        bool openable;
    } rows[] = {
        {"https://example.org/a", true}, {"http://example.org", true},
        {"mailto:a@example.org", true},  {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},  {"ftp://example.org", false},
        {"http:///nohost", false},       {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsOpenableExternalUrl(QUrl(QString::fromLatin1(row.url))), row.openable) << row.url;
}

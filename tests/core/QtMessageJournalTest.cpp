/*
 * Sends Qt messages of several levels through the journal's message handler and reads the journal
 * back to see which arrived and in what form. The handler belongs to the whole process, so a guard
 * object keeps the change inside the test.
 */
#include "core/AppFolders.h"
#include "core/Journal.h"
#include "support/TestEnvironment.h"

#include <QtCore/QLoggingCategory>
#include <gtest/gtest.h>

namespace {

Q_LOGGING_CATEGORY(lcTestArea, "tavmora.test")

// Puts back the handler the test main installed.
class CRestoreQtHandler
{
public:
    // Qt gives out the current handler only as the result of installing another, so it is taken
    // out for a moment and put straight back.
    CRestoreQtHandler() : m_before(qInstallMessageHandler(nullptr)) { qInstallMessageHandler(m_before); }
    ~CRestoreQtHandler() { qInstallMessageHandler(m_before); }

private:
    QtMessageHandler m_before;
};

} // namespace

TEST(QtMessageJournal, WarningsAndAboveReachTheJournalDebugDoesNot)
{
    CRestoreQtHandler restore;
    InstallQtMessageJournal();
    InstallQtMessageJournal(); // a second call must not make every line twice
    qDebug("a debug line");
    // The line break must reach the journal as a space, or one message would fill two lines.
    qWarning("QWidget::setLayout: Attempting to set a layout\non a widget that already has one");
    qCritical("a critical line");
    qCWarning(lcTestArea) << "a categorised warning";

    const QByteArray journal = ReadFileBytes(GetJournalFilePath().q());
    EXPECT_FALSE(journal.contains("a debug line"));
    EXPECT_EQ(journal.count("| Qt warning | QWidget::setLayout: Attempting to set a layout on a widget"), 1);
    EXPECT_TRUE(journal.contains("| Qt critical | a critical line"));
    EXPECT_TRUE(journal.contains("| Qt warning | tavmora.test: a categorised warning"));
}

/*
 * Runs sqlite3 once per call as a separate process and reports problems as non-fatal gtest
 * failures, so the function still returns whatever was printed.
 */
#include "support/SqliteShell.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

std::string QuerySqliteShell(const QString& databasePath, const QString& sql)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    EXPECT_FALSE(shell.isEmpty()) << "the sqlite3 shell is missing (scripts/setup installs it)";
    QProcess process;
    process.start(shell, {QStringLiteral("-batch"), databasePath, sql});
    // Also false when the process could not be started.
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().toStdString();
}

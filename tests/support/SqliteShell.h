#pragma once

#include <QtCore/QString>

#include <string>

// Runs SQL through the sqlite3 shell on a database file, as a user would
// look at it, and returns what the shell printed (trimmed). A missing shell
// or a failing statement fails the running test.
std::string QuerySqliteShell(const QString& databasePath, const QString& sql);

#pragma once

#include "support/TestEnvironment.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

// Helpers of the tests that start programs: stand-in engines, their
// environment, and what they leave behind.

// Sets an environment variable for one scope (an empty optional unsets it)
// and puts the old value back afterwards.
class CScopedEnvironment
{
public:
    CScopedEnvironment(const char* name, const std::optional<QString>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = std::string(old);
        if (value)
            ::setenv(name, QFile::encodeName(*value).constData(), 1);
        else
            ::unsetenv(name);
    }
    ~CScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A stand-in engine: a shell script in the test's folder.
inline QString WriteStandInScript(const QString& name, const QString& body)
{
    const QString path = TestFolders::Root() + QStringLiteral("/") + name;
    WriteFileBytes(path, QByteArray("#!/bin/sh\n") + body.toUtf8() + "\n");
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

inline int FileMode(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

inline QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// True when the process is gone (or only a zombie waiting for its parent).
inline bool ProcessIsGone(qint64 pid)
{
    const QByteArray stat = ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.size() > close + 2 && stat.at(close + 2) == 'Z';
}

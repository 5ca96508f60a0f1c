#pragma once

#include "support/TestEnvironment.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utime.h>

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

// The EICAR test text, put together at run time so that no scanner on a
// developer's machine takes the source for malware.
inline QByteArray EicarText()
{
    return QByteArray("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + QByteArray("EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
}

inline QByteArray ClamAvMarker() { return QByteArrayLiteral("TAVMORA-CLAMAV-MARKER-7351"); }
inline QByteArray YaraMarker() { return QByteArrayLiteral("TAVMORA-YARA-MARKER-1187"); }

// A tiny signature database: an MD5 signature of the EICAR text and a body
// signature of the ClamAV marker. Loads in a few milliseconds.
inline void WriteClamAvTestDatabase(const QString& folder)
{
    QDir().mkpath(folder);
    const QByteArray eicar = EicarText();
    const QByteArray md5 = QCryptographicHash::hash(eicar, QCryptographicHash::Md5).toHex();
    WriteFileBytes(folder + QStringLiteral("/tavmora-test.hdb"),
                   md5 + ":" + QByteArray::number(eicar.size()) + ":Tavmora.Test.Eicar\n");
    WriteFileBytes(folder + QStringLiteral("/tavmora-test.ndb"),
                   "Tavmora.Test.Marker:0:*:" + ClamAvMarker().toHex() + "\n");
}

inline QString YaraMatchRule()
{
    return QStringLiteral("rule TavmoraTestMarker { strings: $a = \"%1\" condition: $a }\n")
        .arg(QString::fromLatin1(YaraMarker()));
}

// Sets a file's last write to the given number of seconds ago.
inline void SetFileAgeSeconds(const QString& path, long long seconds)
{
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(seconds);
    utimbuf times{when, when};
    ::utime(QFile::encodeName(path).constData(), &times);
}

inline int FileMode(const QString& path)
{
    struct stat info{};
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

#pragma once

#include "support/ProcessTestSupport.h"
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

// The EICAR test text, put together at run time so that no scanner on a
// developer's machine takes the source for malware.
inline QByteArray EicarText()
{
    return QByteArray("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + QByteArray("EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
}

inline QByteArray ClamAvMarker()
{
    return QByteArrayLiteral("TAVMORA-CLAMAV-MARKER-7351");
}
inline QByteArray YaraMarker()
{
    return QByteArrayLiteral("TAVMORA-YARA-MARKER-1187");
}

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

#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QTemporaryDir>

// Points the program's folders into a temporary folder, so a benchmark
// touches nothing of the user's; call before the application object is made.
inline void UseBenchProfile(const QTemporaryDir& temp)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LOCALAPPDATA", (temp.path() + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (temp.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (temp.path() + QStringLiteral("/data")).toUtf8());
}

// The system's load averages over 1, 5 and 15 minutes ("2.10 1.85 1.60"),
// printed beside figures taken on a shared machine.
inline QByteArray LoadAverageText()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + " " + fields[1] + " " + fields[2] : QByteArray("unknown");
}

#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QTemporaryDir>

#include <sys/resource.h>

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

// User and system time of every thread of the process so far (of its
// waited-for children with children set).
inline double ProcessCpuSeconds(bool children = false)
{
    rusage usage{};
    ::getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident memory so far.
inline double PeakResidentMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The kernel's count of the process's peak resident memory ("VmHWM"), which
// StartPeakResident sets back to what is resident now, so one part of a run
// can be measured apart from what came before it.
inline void StartPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A field of /proc/self/status given in kilobytes ("VmHWM:"), in megabytes.
inline double ProcessStatusMegabytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

inline double PeakResidentSinceStartMegabytes()
{
    return ProcessStatusMegabytes("VmHWM:");
}

inline double ResidentMegabytes()
{
    return ProcessStatusMegabytes("VmRSS:");
}

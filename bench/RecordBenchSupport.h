#pragma once

// What the task and password store benchmarks share: a private set of
// folders for the program's data, and the median of repeated runs.

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>

#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

// Points the program's data, configuration and home folders into root.
inline void UseRecordBenchFolders(const QString& root)
{
    qputenv("LOCALAPPDATA", (root + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("HOME", root.toUtf8());
}

// The median time of the runs in milliseconds; -1 when a run failed.
inline double MedianRecordBenchMs(int runs, const std::function<bool()>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace bench

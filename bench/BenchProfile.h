#pragma once

#include <QtCore/QByteArray>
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

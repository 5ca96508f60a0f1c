#pragma once

#include <QtCore/QString>

#include <cstdint>

// Below this many free bytes a file system counts as full: SQLite can no
// longer make the log and shared-memory files a write needs.
constexpr std::int64_t kFullDiskFreeBytes = 1024 * 1024;

// Free bytes an unprivileged writer may use on the file system that holds the
// path (or its nearest existing parent); -1 when that cannot be read.
std::int64_t FreeBytesAt(const QString& path);
// True when FreeBytesAt is known and below kFullDiskFreeBytes.
bool IsDiskFullAt(const QString& path);

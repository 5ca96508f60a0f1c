#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

// Overwrites the last table page of a closed SQLite file (a b-tree leaf of
// a table other than the schema on page 1) with zeros, as a failing disk
// would leave it. Returns the page number, 0 when the file has no such page.
inline int DamageLastTablePageOfRecordFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return 0;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return 0;
    int pageSize = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
    if (pageSize == 1)
        pageSize = 65536;
    const qint64 pages = file.size() / pageSize;
    for (qint64 page = pages; page >= 2; --page) {
        file.seek((page - 1) * pageSize);
        const QByteArray first = file.read(1);
        if (first.size() == 1 && static_cast<unsigned char>(first[0]) == 0x0D) {
            file.seek((page - 1) * pageSize);
            file.write(QByteArray(pageSize, '\0'));
            return static_cast<int>(page);
        }
    }
    return 0;
}

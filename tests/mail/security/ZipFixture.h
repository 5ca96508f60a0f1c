#pragma once

// Builds ZIP archives for the tests with libzip, and edits their headers to
// make the awkward archives that mail brings in.

#include "support/TestEnvironment.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <zip.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

class CZipFixture
{
public:
    struct Entry
    {
        QByteArray name; // a name ending in "/" is a folder entry
        QByteArray data;
        bool store = false; // no compression
    };

    // The archive of the entries, in this order.
    static QByteArray Build(const std::vector<Entry>& entries)
    {
        const QString path = TestFolders::Root() + QStringLiteral("/fixture.zip");
        QFile::remove(path);
        int error = 0;
        zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
        if (!archive)
            throw std::runtime_error("zip_open failed");
        for (const Entry& entry : entries) {
            if (entry.name.endsWith('/')) {
                zip_dir_add(archive, entry.name.constData(), ZIP_FL_ENC_UTF_8);
                continue;
            }
            // libzip reads the bytes when the archive is closed; they stay
            // alive in entries until then.
            zip_source_t* source =
                zip_source_buffer(archive, entry.data.constData(), static_cast<zip_uint64_t>(entry.data.size()), 0);
            const zip_int64_t index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                throw std::runtime_error("zip_file_add failed");
            if (entry.store)
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (zip_close(archive) != 0)
            throw std::runtime_error("zip_close failed");
        return ReadFileBytes(path);
    }

    // Offsets of the central directory records, in entry order.
    static std::vector<qsizetype> CentralRecords(const QByteArray& zip)
    {
        const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
        std::vector<qsizetype> records;
        qsizetype at = static_cast<qsizetype>(Read32(zip, end + 16));
        while (at + 46 <= zip.size() && Read32(zip, at) == 0x02014B50) {
            records.push_back(at);
            at += 46 + Read16(zip, at + 28) + Read16(zip, at + 30) + Read16(zip, at + 32);
        }
        return records;
    }

    static qsizetype LocalHeader(const QByteArray& zip, std::size_t entry)
    {
        return static_cast<qsizetype>(Read32(zip, CentralRecords(zip).at(entry) + 42));
    }

    // Sets general-purpose flag bits of an entry in both of its headers.
    static void SetFlags(QByteArray& zip, std::size_t entry, quint16 bits)
    {
        const qsizetype central = CentralRecords(zip).at(entry);
        const qsizetype local = LocalHeader(zip, entry);
        Write16(zip, central + 8, Read16(zip, central + 8) | bits);
        Write16(zip, local + 6, Read16(zip, local + 6) | bits);
    }

    // Makes an entry look written as a stream: sizes and checksum in the
    // local header are zero and follow the data instead.
    static void MakeStreamed(QByteArray& zip, std::size_t entry)
    {
        SetFlags(zip, entry, 0x0008);
        const qsizetype local = LocalHeader(zip, entry);
        Write32(zip, local + 14, 0);
        Write32(zip, local + 18, 0);
        Write32(zip, local + 22, 0);
    }

    // Declares other sizes for an entry in both of its headers.
    static void SetSizes(QByteArray& zip, std::size_t entry, quint32 compressed, quint32 uncompressed)
    {
        const qsizetype central = CentralRecords(zip).at(entry);
        const qsizetype local = LocalHeader(zip, entry);
        Write32(zip, central + 20, compressed);
        Write32(zip, central + 24, uncompressed);
        Write32(zip, local + 18, compressed);
        Write32(zip, local + 22, uncompressed);
    }

private:
    static quint32 Read16(const QByteArray& b, qsizetype at)
    {
        return static_cast<quint8>(b[at]) | static_cast<quint32>(static_cast<quint8>(b[at + 1])) << 8;
    }
    static quint32 Read32(const QByteArray& b, qsizetype at) { return Read16(b, at) | Read16(b, at + 2) << 16; }
    static void Write16(QByteArray& b, qsizetype at, quint32 v)
    {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    static void Write32(QByteArray& b, qsizetype at, quint32 v)
    {
        Write16(b, at, v & 0xFFFF);
        Write16(b, at + 2, v >> 16);
    }
};

#pragma once

#include "platform/CString.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

// A small profile (INI) file: "[Section]" lines and "key=value" lines below
// them, read and rewritten as a whole. Sections and keys are matched without
// regard to case; lines that are neither (comments, other sections, other
// keys) are kept as they stand. The file is UTF-8.
class CGoogleCalendarProfileFile
{
public:
    // Values longer than this are cut when read.
    static constexpr int kMaxValueLength = 8191;

    // Reads the file; a missing file is an empty profile. False with one
    // sentence when the file exists but cannot be read.
    bool Load(const QString& path, CString& error);

    // The value of the key, trimmed and cut to kMaxValueLength characters; a
    // null text when the section or the key is missing.
    CString GetValue(const QString& section, const QString& key) const;

    // Replaces the key's value where it stands, or adds the key after the
    // last key of its section (adding the section at the end when it is
    // missing), so keys written one after the other keep their order. A line
    // break cannot be part of a value: each becomes a blank, so a value can
    // never add a key or a section of its own.
    void SetValue(const QString& section, const QString& key, const CString& value);

    // Writes the whole file through a save file with mode 0600: a reader sees
    // the old file or the new one, never a part. False with one sentence.
    bool Save(const QString& path, CString& error) const;

private:
    // The index of the section's header line; -1 when missing.
    int FindSection(const QString& section) const;
    // The index of the key's line in the section starting after header; -1.
    int FindKey(int header, const QString& key) const;
    // The index after the section's last line that holds a key.
    int EndOfSectionKeys(int header) const;

    QStringList m_lines;
};

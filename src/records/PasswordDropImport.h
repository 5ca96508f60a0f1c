#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

class QMimeData;
struct PasswordEntry;

// Text dropped on the password keeper (an entry copied out of another
// password manager, or text files) read into a new, unsaved entry.

// Fills a fresh entry (id 0) in the folder ("All Passwords" when empty) from
// "Key: value" and "key = value" lines: title, location, user name, account
// id and password; the first web address when no location line gave one; a
// title from the first other line, the location or "Dropped Password". The
// comments are the dropped text without the lines that gave the password.
void ParseDroppedPasswordText(const CString& text, const CString& folder, PasswordEntry& entry);

// Splits "key: value" or "key = value" at the first ":" or "=", whichever
// comes first; the key is trimmed and lower-cased, the value trimmed. False
// without a separator, with one at the start, or with a blank key.
bool SplitKeyValueLine(const CString& line, CString& key, CString& value);

// The first "https://" address in the text (only when there is none, the
// first "http://" one), up to a blank, a double quote, ")" or "]".
CString FindFirstUrl(const CString& text);

// The largest dropped file read (1 MiB); a bigger one is not read.
constexpr qint64 kMaxDroppedFileBytes = 1048576;

// The text of a dropped file's bytes: after FF FE UTF-16LE up to the first
// NUL; after EF BB BF UTF-8 (when that is not valid UTF-8, the bytes are read
// as if they had no mark); otherwise UTF-8 when the bytes are valid UTF-8,
// else Windows-1252.
CString DecodeDroppedFileText(const QByteArray& bytes);
// The text of a file; empty when it cannot be read, is empty or is bigger
// than kMaxDroppedFileBytes.
CString ReadDroppedTextFile(const QString& path);

// The text of a drop: when it carries local files only, the text of each
// file (its path when it gives none), joined by an empty line; otherwise its
// plain text. Empty when there is neither.
CString GetDroppedText(const QMimeData& data);

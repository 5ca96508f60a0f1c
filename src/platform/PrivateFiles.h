#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Files that hold outside data the program has not judged yet (scan copies,
// quarantined attachments, messages handed to a scanner): owner-only folders,
// files created exclusively so that no existing file or planted link is ever
// followed or replaced.

// Creates the folder and its missing parents and leaves the folder itself at
// mode 0700. True when it exists afterwards as a folder of ours.
bool EnsurePrivateFolder(const QString& folder);

// Creates folder/baseName + extension with mode 0600, never following a link
// and never replacing a file; when the name is taken, "-1", "-2", ... is
// added to the base name. Writes data into it. On failure no file is left and
// error holds one sentence.
bool WriteNewPrivateFile(const QString& folder, const QString& baseName, const QString& extension,
                         const QByteArray& data, QString& path, CString& error);

// Moves a file to a new name in folder (same naming rule as above), flushed
// to disk before and after; never replaces a file. The source is gone on
// success and untouched on failure.
bool MoveToNewPrivateFile(const QString& source, const QString& folder, const QString& baseName,
                          const QString& extension, QString& path, CString& error);

// Replaces target with a copy of source in one step (written next to the
// target, flushed, then renamed over it), so a reader sees the old or the
// new file, never a part. The new file has mode 0600.
bool ReplaceFileAtomically(const QString& source, const QString& target, CString& error);

// The system's sentence for an errno value.
CString SystemErrorText(int error);

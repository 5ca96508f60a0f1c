#pragma once

#include "platform/CString.h"

#include <QtCore/QStringList>

// A vCard file named on the command line is imported into the address book.

// Trims double quotes and blanks and accepts names ending ".vcf" or ".vcard"
// in any letter case.
bool IsVCardPath(CString path);

// The first argument after the program name that IsVCardPath accepts,
// trimmed of double quotes and blanks; empty when there is none.
CString FindVCardArgument(const QStringList& arguments);

// Imports the file into the address book. With showMessages, tells the user
// "Added <name> to the Address Book." or why the import failed.
bool ImportVCardFromCommandLine(const CString& path, bool showMessages);

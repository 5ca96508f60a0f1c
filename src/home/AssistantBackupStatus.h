#pragma once

#include "platform/CString.h"

class CApplicationDefaults;

// Where the data and the backups are and how the last backup went, as the
// assistant answers it and as its prompt quotes it:
//   "Database folder:\n<folder>\n\nBackup folder:\n<folder>\n\nLast backup status: OK"
// then the time and file of the last backup when known, then a word on the
// old program-folder databases or on the data folder in use.
CString FormatBackupStatusText(const CApplicationDefaults& defaults);

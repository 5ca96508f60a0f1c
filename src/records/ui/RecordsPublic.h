#pragma once

// The windows of the records area (address book, tasks, password keeper)
// that other areas may use; the rest of records/ui/ is the area's own.

// The rich-text formatting bar of the task editor, which the mail
// signature editor uses too.
#include "records/ui/TaskFormatBar.h"

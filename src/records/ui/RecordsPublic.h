#pragma once

// The windows of the records area (address book, tasks, password keeper)
// that other areas may use; the rest of records/ui/ is the area's own.

// The rich-text formatting bar of the task editor, which the mail
// signature editor uses too.
#include "records/ui/TaskFormatBar.h"
// The task editor window and the Tasks and Password Keeper views, which the
// calendar, the home dashboard and the assistant open items in.
#include "records/ui/PasswordKeeperView.h"
#include "records/ui/TaskDialog.h"
#include "records/ui/TasksView.h"

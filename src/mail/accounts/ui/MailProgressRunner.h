#pragma once

#include "platform/CString.h"

#include <atomic>
#include <functional>

class QWidget;

// Runs a piece of network work of the account editor (Detect, Test, a
// sign-in) on a worker thread while a modal progress dialog with Cancel
// shows what it is doing. The work gets value copies only, reports progress
// through the status function (shown as plain text, so a device code can
// be read and copied) and must watch the cancel flag. Cancel returns at
// once; work that cannot stop yet finishes in the background and its
// result is dropped: so the work writes its results only into objects it
// shares ownership of (a std::shared_ptr), never into the caller's locals.
using MailBackgroundWork =
    std::function<void(const std::atomic<bool>& cancel, const std::function<void(const CString& status)>& setStatus)>;

// True when the work finished, false when the user canceled it.
bool RunMailWorkWithProgress(QWidget* parent, const QString& caption, const QString& firstStatus,
                             MailBackgroundWork work);

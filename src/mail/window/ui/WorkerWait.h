#pragma once

#include "platform/CString.h"

#include <functional>

// Runs work on its own named background operation while this thread goes on
// handling events, so the program's windows keep painting; returns once the
// work has ended (also when it threw: the operation reports that). The work
// may use the caller's locals by reference. The caller shows the wait
// cursor or disables its window around the call as the place needs.
void RunOnWorkerAndWait(const CString& operationName, const std::function<void()>& work);

#pragma once

#include "platform/CString.h"

#include <functional>
#include <vector>

// Sentences that engine code on any thread has for the user (a damaged
// message cache, say) and that no running operation of a window reports.
// The program hands them to a handler that shows them on the user-interface
// thread; until one is set they wait in a queue.

void PostUserNotice(const CString& text);
// Set once at start-up; called on the posting thread. The notices that
// waited are handed to it at once.
void SetUserNoticeHandler(std::function<void(const CString&)> handler);
// The notices that waited for a handler, oldest first; the queue empties.
std::vector<CString> TakeUserNotices();

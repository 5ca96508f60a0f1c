#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"
#include "platform/Chooser.h"

#include <QtCore/QDateTime>

#include <cstddef>
#include <vector>

// The texts, menus and files of the Mail category's own tools: drafts,
// scheduled messages, saved searches, undo send, offline mode and the
// picture cache. The main window asks the user and calls the stores.

constexpr std::size_t kMailToolMenuItems = 100;

// "subject  —  updated_at"; a blank subject reads "(No subject)".
CString DraftMenuText(const MailDraft& draft);
// The subject as it stands (blanks kept), else "(No subject)", then
// "  —  " and send_after as stored.
CString ScheduledMessageMenuText(const OutboxMessage& message);
// Items 1 to 100 for the first 100 rows, in list order.
std::vector<MenuChoiceItem> BuildDraftMenu(const std::vector<MailDraft>& drafts);
std::vector<MenuChoiceItem> BuildScheduledMessageMenu(const std::vector<OutboxMessage>& messages);

// What can be done to a scheduled message; the values are the menu's ids.
enum ScheduledMessageAction {
    kScheduledEditMessage = 1,
    kScheduledSendNow = 2,
    kScheduledIn15Minutes = 3,
    kScheduledIn1Hour = 4,
    kScheduledTomorrow = 5,
    kScheduledCancel = 6,
};
std::vector<MenuChoiceItem> BuildScheduledActionMenu();
// Seconds from now for the three reschedule actions, else -1. Tomorrow is
// now plus 24 hours, so the time of day stays.
int RescheduleSeconds(int action);
// When a reschedule action sends the message, counted from the clock's now;
// as stored in the outbox (UTC).
QDateTime RescheduledTime(int action, const QDateTime& now);

// The unsaved draft a scheduled message becomes when the user edits it:
// no id, the row's account, addresses, subject, body and attachments.
MailDraft DraftFromOutboxMessage(const OutboxMessage& message);

// The folder "Saved Mail Searches" of the data folder (created when
// missing, a failure ignored), without a trailing "/".
CString GetSavedSearchFolder();
// Writes the search text (UTF-8, no line end), replacing the file.
bool WriteSavedSearch(const CString& path, const CString& text);
// The file's first line (up to its first line end); false when the file
// cannot be opened or holds no line at all. Old single-byte files read as
// long as they hold ASCII.
bool ReadSavedSearch(const CString& path, CString& text);
// The name the save dialog gave, with ".tsearch" when it has no extension.
CString WithSavedSearchExtension(const CString& path);

CString OfflineModeStatusText(bool offline);
CString UndoSendStatusText(const CString& subject);
CString ImageCleanupText(int removed);

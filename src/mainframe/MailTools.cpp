/*
 * Builds the labels and pick lists for drafts and scheduled messages, turns a reschedule choice
 * into a send time, and reads and writes saved search files. A row's menu id is its index plus
 * one, so a choice must be looked up in the same list, in the same order, that the menu was built
 * from. The functions share no state; failures come back as false or as a null time.
 */
#include "mainframe/MailTools.h"

#include "core/AppFolders.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <algorithm>

namespace {

const wchar_t* const kMenuSeparator = L"  \u2014  ";

CString SubjectOrPlaceholder(const CString& subject)
{
    return subject.IsEmpty() ? CString(L"(No subject)") : subject;
}

// Ids start at 1, which leaves 0 free: choice 3 means rows[2], and of 250 rows only the first 100
// get an item.
template <typename Row, typename TextOf>
std::vector<MenuChoiceItem> BuildRowMenu(const std::vector<Row>& rows, TextOf textOf)
{
    std::vector<MenuChoiceItem> items;
    const std::size_t count = std::min(rows.size(), kMailToolMenuItems);
    for (std::size_t i = 0; i < count; ++i)
        items.push_back({static_cast<int>(i) + 1, textOf(rows[i])});
    return items;
}

} // namespace

CString DraftMenuText(const MailDraft& draft)
{
    // Trimming a copy leaves the draft alone and turns a subject of blanks into an empty one,
    // which then gets the placeholder.
    CString subject = draft.subject;
    subject.Trim();
    return SubjectOrPlaceholder(subject) + kMenuSeparator + draft.updatedAt;
}

CString ScheduledMessageMenuText(const OutboxMessage& message)
{
    return SubjectOrPlaceholder(message.subject) + kMenuSeparator + message.sendAfter;
}

std::vector<MenuChoiceItem> BuildDraftMenu(const std::vector<MailDraft>& drafts)
{
    return BuildRowMenu(drafts, DraftMenuText);
}

std::vector<MenuChoiceItem> BuildScheduledMessageMenu(const std::vector<OutboxMessage>& messages)
{
    return BuildRowMenu(messages, ScheduledMessageMenuText);
}

std::vector<MenuChoiceItem> BuildScheduledActionMenu()
{
    return {
        {kScheduledEditMessage, CString(L"Edit Message")},
        {kScheduledSendNow, CString(L"Send Now")},
        {kScheduledIn15Minutes, CString(L"Reschedule in 15 Minutes")},
        {kScheduledIn1Hour, CString(L"Reschedule in 1 Hour")},
        {kScheduledTomorrow, CString(L"Reschedule Tomorrow")},
        {0, CString()},
        {kScheduledCancel, CString(L"Cancel Scheduled Message")},
    };
}

int RescheduleSeconds(int action)
{
    switch (action) {
    case kScheduledIn15Minutes:
        return 900;
    case kScheduledIn1Hour:
        return 3600;
    case kScheduledTomorrow:
        return 86400;
    default:
        return -1;
    }
}

QDateTime RescheduledTime(int action, const QDateTime& now)
{
    const int seconds = RescheduleSeconds(action);
    // An action that is no reschedule gives a null QDateTime, so test isValid() before storing it.
    // For example, 23:50 UTC plus 900 seconds is 00:05 the next day.
    return seconds < 0 ? QDateTime() : now.toUTC().addSecs(seconds);
}

MailDraft DraftFromOutboxMessage(const OutboxMessage& message)
{
    MailDraft draft;
    draft.id = 0;
    draft.accountId = message.accountId;
    draft.recipient = message.recipient;
    draft.cc = message.cc;
    draft.bcc = message.bcc;
    draft.subject = message.subject;
    draft.body = message.body;
    // Both threading fields are carried over, so an edited reply keeps its link to the
    // conversation.
    draft.inReplyTo = message.inReplyTo;
    draft.references = message.references;
    draft.attachments = message.attachments;
    return draft;
}

CString GetSavedSearchFolder()
{
    const CString folder = AppendPathComponent(GetDataFolder(), CString(L"Saved Mail Searches"));
    QDir().mkpath(folder.q());
    return folder;
}

bool WriteSavedSearch(const CString& path, const CString& text)
{
    // QSaveFile writes to a temporary file that replaces the target only on commit, so a failed or
    // short write leaves the old search intact.
    QSaveFile file(path.q());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.ToUtf8();
    return file.write(bytes) == bytes.size() && file.commit();
}

bool ReadSavedSearch(const CString& path, CString& text)
{
    // Cleared first, so a false return never leaves the caller's earlier text behind.
    text.Empty();
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray line = file.readLine();
    if (line.isEmpty())
        return false; // no line at all: an empty file
    if (line.endsWith('\n'))
        line.chop(1);
    // Must come after the line feed is cut: "abc\r\n" becomes "abc\r", then "abc". A blank first
    // line still returns true, with empty text.
    if (line.endsWith('\r'))
        line.chop(1);
    text = CString::FromUtf8(line);
    return true;
}

CString WithSavedSearchExtension(const CString& path)
{
    // An empty path stays empty instead of becoming a bare extension. Text after the last dot
    // counts as an extension, so "v1.2" is kept as it is.
    if (path.IsEmpty() || !QFileInfo(path.q()).suffix().isEmpty())
        return path;
    return path + L".tsearch";
}

CString OfflineModeStatusText(bool offline)
{
    return CString(offline ? L"Offline Mode \u2014 using cached mail only"
                           : L"Online Mode \u2014 server operations enabled");
}

CString UndoSendStatusText(const CString& subject)
{
    return subject.IsEmpty() ? CString(L"Send canceled") : CString(L"Send canceled: ") + subject;
}

CString ImageCleanupText(int removed)
{
    if (removed == 1)
        return CString(L"Removed 1 cached image older than 30 days.");
    return CString::Formatted(CString(L"Removed %d cached images older than 30 days."), removed);
}

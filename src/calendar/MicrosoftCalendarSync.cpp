/*
 * Runs the two-way sync between the stored appointments and the calendars of the Microsoft
 * accounts. SyncMicrosoftCalendar sets the order: queued deletions go out, events are fetched,
 * unlinked appointments are linked by content, events are imported, local changes are pushed, and
 * a last import takes in the result. The entry ids, the set of dirty ids and the shared counts
 * carry the outcome of one step to the next. Google appointments take precedence: a Microsoft
 * appointment with the same match key is removed, and a Google one loses its Microsoft link. A
 * failing step ends the run with false, and what was done before it stands.
 */
#include "calendar/MicrosoftCalendarSync.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarSources.h"
#include "calendar/MicrosoftCalendarAccounts.h"
#include "calendar/MicrosoftCalendarTracking.h"
#include "calendar/SyncRemovalGuard.h"
#include "mail/backend/MailAccount.h"
#include "platform/planner/AppointmentStorage.h"

#include <QtCore/QSet>

namespace {

// Decides how the sync treats an appointment: Google ones are not uploaded, Microsoft ones only
// when dirty, and Own ones, which have neither link, are uploaded as new events.
enum class MicrosoftSyncKind { Google, Microsoft, Own };

MicrosoftSyncKind MicrosoftSyncKindOf(const CPlannerAppointment& appointment, const CString& eventId)
{
    // Tested before the Microsoft id, so an appointment that carries both links counts as
    // Google's.
    if (HasGoogleEventId(appointment))
        return MicrosoftSyncKind::Google;
    return eventId.IsEmpty() ? MicrosoftSyncKind::Own : MicrosoftSyncKind::Microsoft;
}

// A Google appointment keeps no Microsoft link: an appointment is linked to
// one service only. The storage gives it a fresh entry id instead.
void DropMicrosoftLinkOfGoogleAppointment(CAppointmentStorage& storage, const CString& entryId)
{
    CString trimmed = entryId;
    trimmed.Trim();
    const CString prefix(kMicrosoftEntryIdPrefix);
    // The prefix is tested on the trimmed copy, but the storage is asked with the id exactly as it
    // holds it.
    if (trimmed.Left(prefix.GetLength()).CompareNoCase(prefix) == 0)
        storage.Modify(entryId, [](CPlannerAppointment& appointment) { appointment.SetEntryId(CString(L"")); });
}

// Removes the appointments as the sync's own removals: the calendar queues
// no remote deletion for them. Returns how many went.
int RemoveMicrosoftSyncAppointments(CAppointmentStorage& storage, const std::vector<CString>& entryIds)
{
    int removed = 0;
    for (const CString& entryId : entryIds) {
        // Has to be alive while Remove runs; otherwise the removal would be queued and the event
        // deleted on the server as well.
        const CGoogleSyncRemovalGuard removing;
        if (storage.Remove(PlannerKey::Of(entryId), CAppointmentStorage::RemoveMode::Full))
            ++removed;
    }
    return removed;
}

// The appointments of the storage with their keys, read once per pass.
struct MicrosoftSyncEntry
{
    // Kept untrimmed, since it is used to find the appointment in the storage again.
    CString entryId;
    CString eventId; // the linked Graph event, empty when none
    MicrosoftSyncKind kind;
    // The content key from BuildEventMatchKey, by which appointments and events of different
    // origin are compared.
    QString key;
};

// The result is a snapshot: it does not follow later changes of the storage, so a pass that alters
// links must read again before relying on ids or kinds.
std::vector<MicrosoftSyncEntry> ReadMicrosoftSyncEntries(const CAppointmentStorage& storage)
{
    std::vector<MicrosoftSyncEntry> entries;
    entries.reserve(storage.Count());
    for (const CPlannerAppointment* appointment : storage.Masters()) {
        CString eventId = GetMicrosoftEventId(*appointment);
        // Worked out before eventId is moved into the entry, which leaves the local string
        // unusable.
        const MicrosoftSyncKind kind = MicrosoftSyncKindOf(*appointment, eventId);
        entries.push_back({appointment->GetEntryId(), std::move(eventId), kind, BuildEventMatchKey(*appointment).q()});
    }
    return entries;
}

// Microsoft appointments whose content a Google appointment has.
std::vector<CString> FindMicrosoftCopiesOfGoogle(const std::vector<MicrosoftSyncEntry>& entries,
                                                 const QSet<QString>& googleKeys)
{
    std::vector<CString> copies;
    for (const MicrosoftSyncEntry& entry : entries) {
        if (entry.kind == MicrosoftSyncKind::Microsoft && googleKeys.contains(entry.key))
            copies.push_back(entry.entryId);
    }
    return copies;
}

CString MicrosoftMemoOf(const CPlannerAppointment& appointment)
{
    const auto* own = dynamic_cast<const CAppointment*>(&appointment);
    return own ? own->GetMemo() : CString(L"");
}

// Updates a linked event of the sync's appointment. An event a fetch
// returned is updated in its own account (without the body when the memo is
// still the body read); any other is looked for in the accounts in order,
// and created in the first one when none has it.
CString UpdateLinkedMicrosoftEvent(const CPlannerAppointment& appointment, const CString& eventId,
                                   const std::vector<MicrosoftCalendarAccessToken>& tokens,
                                   const MicrosoftCalendarFetch& fetch, int& created, CString& error,
                                   const MicrosoftCalendarServices& services)
{
    // The full body is needed even when the update leaves it out, because an event found gone is
    // created anew from it.
    const QByteArray body = BuildMicrosoftEventJson(appointment);
    const auto fetched = fetch.byId.constFind(eventId.q());
    if (fetched != fetch.byId.constEnd()) {
        const std::size_t index = fetched.value();
        // Comparing with the body as read shows whether the user edited the memo. If not, the
        // update omits it, so an HTML body on the server is not overwritten by its plain preview.
        const bool bodyUnchanged = MicrosoftMemoOf(appointment) == fetch.events[index].bodyText;
        // An empty patchBody makes the update send the full body.
        const QByteArray patchBody = bodyUnchanged ? BuildMicrosoftEventJson(appointment, false) : QByteArray();
        return UpsertMicrosoftEvent(tokens[fetch.accounts[index]].accessToken, eventId, body, created, error, services,
                                    patchBody);
    }
    created = 0;
    for (const MicrosoftCalendarAccessToken& token : tokens) {
        bool gone = false;
        const CString id = PatchMicrosoftEvent(token.accessToken, eventId, body, gone, error, services);
        // Only "gone" moves on to the next account. Any other failure returns the empty id at
        // once, since creating the event after, say, a lost connection could produce a second copy
        // of one that still exists.
        if (!id.IsEmpty() || !gone)
            return id;
    }
    created = 1;
    // Drops the texts left by the accounts that did not have the event; they are no failure of the
    // sync.
    error.Empty();
    return CreateMicrosoftEvent(tokens.front().accessToken, body, error, services);
}

// Deletes the event in the first account that has it; true also when none
// has it any more.
bool DeleteMicrosoftEventFromAccounts(const std::vector<MicrosoftCalendarAccessToken>& tokens, const CString& eventId,
                                      CString& error, const MicrosoftCalendarServices& services)
{
    for (const MicrosoftCalendarAccessToken& token : tokens) {
        bool gone = false;
        if (!DeleteMicrosoftEvent(token.accessToken, eventId, error, services, &gone))
            return false;
        // A deletion that succeeded with gone set only says that this account lacks the event, so
        // the next one is tried.
        if (!gone)
            return true;
    }
    return true;
}

// Replaces fetch with the events of all accounts in token order. On failure fetch holds only the
// accounts read so far, and failureFormat must take two strings: the account's label and the
// reason.
bool FetchMicrosoftAccounts(const std::vector<MicrosoftCalendarAccessToken>& tokens, const wchar_t* failureFormat,
                            MicrosoftCalendarFetch& fetch, CString& error, const MicrosoftCalendarServices& services)
{
    fetch = MicrosoftCalendarFetch();
    for (std::size_t account = 0; account < tokens.size(); ++account) {
        std::vector<MicrosoftCalendarEvent> events;
        CString fetchError;
        if (!FetchMicrosoftCalendarEvents(tokens[account].accessToken, events, fetchError, services)) {
            error = CString::Formatted(failureFormat, tokens[account].label, fetchError);
            return false;
        }
        fetch.events.reserve(fetch.events.size() + events.size());
        for (MicrosoftCalendarEvent& event : events) {
            // The event's index is the size before it is appended: with three events held, the
            // next is number 3. An id seen twice keeps its first index, so an update goes to the
            // first account that listed it, though both events stay in the list.
            if (!fetch.byId.contains(event.id.q()))
                fetch.byId.insert(event.id.q(), fetch.events.size());
            // Runs parallel to events: accounts[i] is the index of the token that events[i] was
            // read with.
            fetch.accounts.push_back(account);
            fetch.events.push_back(std::move(event));
        }
    }
    return true;
}

} // namespace

// Gives for example "Lunch|2025-03-04T12:00:00|2025-03-04T13:00:00|0". Two entries match only when
// the trimmed subject, both times to the second and the all-day flag agree; upper and lower case
// count as different.
CString BuildEventMatchKey(const CString& subject, const COleDateTime& start, const COleDateTime& end, bool allDay)
{
    CString trimmed = subject;
    trimmed.Trim();
    return trimmed + L"|" + FormatMicrosoftWallTime(start) + L"|" + FormatMicrosoftWallTime(end)
           + (allDay ? L"|1" : L"|0");
}

CString BuildEventMatchKey(const CPlannerAppointment& appointment)
{
    return BuildEventMatchKey(appointment.GetDescription(), appointment.GetStart(), appointment.GetFinish(),
                              appointment.IsAllDay());
}

// The event's times are local wall times already, so this key can be compared directly with an
// appointment's.
CString BuildEventMatchKey(const MicrosoftCalendarEvent& event)
{
    return BuildEventMatchKey(event.subject, event.start, event.end, event.isAllDay != 0);
}

// The arguments must keep the order of the placeholders: all are %d, so a swap would compile and
// merely report wrong numbers.
CString FormatMicrosoftSyncResult(const MicrosoftSyncCounts& counts)
{
    return CString::Formatted(
        L"Microsoft Calendar sync complete. Checked %d Microsoft account(s), fetched %d event(s), linked %d local "
        L"event(s), imported %d, skipped %d duplicate local/Google event(s), kept %d Tavmora-edited event(s), "
        L"removed %d local Microsoft duplicate(s), created %d, updated %d, deleted from Microsoft %d, refreshed %d "
        L"existing Microsoft event(s).",
        counts.accounts, counts.fetched, counts.linked, counts.imported, counts.skipped, counts.kept, counts.removed,
        counts.created, counts.updated, counts.deleted, counts.refreshed);
}

// A failure to load the accounts also gives false, with the load error as the text, so false alone
// does not mean that no account exists.
bool HasMicrosoftCalendarAccount(CString* error)
{
    std::vector<MailAccount> accounts;
    CString loadError;
    if (!LoadMailAccounts(accounts, loadError)) {
        if (error)
            *error = loadError;
        return false;
    }
    for (const MailAccount& account : accounts) {
        if (IsMicrosoftCalendarAccount(account))
            return true;
    }
    if (error)
        *error = L"Microsoft Calendar sync skipped because no Microsoft OAuth account is set up. Add or edit a "
                 L"Microsoft mail account and complete Microsoft Sign-in first.";
    return false;
}

bool MarkMicrosoftEventDirty(const CPlannerAppointment& appointment, CString& error)
{
    // True here means there is nothing to record. An unlinked appointment needs no mark either,
    // because PushMicrosoftChanges uploads it in any case.
    if (!dynamic_cast<const CAppointment*>(&appointment) || HasGoogleEventId(appointment))
        return true;
    const CString eventId = GetMicrosoftEventId(appointment);
    return eventId.IsEmpty() || AddMicrosoftDirtyEvent(eventId, error);
}

bool RecordMicrosoftCalendarDeletion(const CPlannerAppointment& appointment, CString& error)
{
    if (!dynamic_cast<const CAppointment*>(&appointment))
        return true;
    const CString eventId = GetMicrosoftEventId(appointment);
    // Without a link there is no event to delete on the server, so that case succeeds without a
    // queue entry.
    return eventId.IsEmpty() || AddMicrosoftDeletedEvent(eventId, error);
}

// Turns an appointment of the user's own into the linked one when a fetched event has the same
// content, then clears out Microsoft copies of Google appointments. It must run before the import,
// which goes by these links.
void LinkMicrosoftEventsByContent(CAppointmentStorage& storage, const std::vector<MicrosoftCalendarEvent>& events,
                                  MicrosoftSyncCounts& counts)
{
    QSet<QString> googleKeys;
    QHash<QString, CString> unlinkedByKey;
    for (const MicrosoftSyncEntry& entry : ReadMicrosoftSyncEntries(storage)) {
        if (entry.kind == MicrosoftSyncKind::Google)
            googleKeys.insert(entry.key);
        else if (entry.kind == MicrosoftSyncKind::Own)
            unlinkedByKey.insert(entry.key, entry.entryId);
    }
    for (const MicrosoftCalendarEvent& event : events) {
        const QString key = BuildEventMatchKey(event).q();
        // Google has this event already, so no other appointment is linked to it.
        if (googleKeys.contains(key)) {
            ++counts.skipped;
            continue;
        }
        const auto own = unlinkedByKey.find(key);
        if (own == unlinkedByKey.end())
            continue;
        const CString linkedId = MakeMicrosoftEntryId(event.id);
        // An event that has its appointment already leaves a copy the user
        // made of it as their own appointment.
        if (!storage.Find(linkedId)) {
            storage.Modify(own.value(),
                           [&linkedId](CPlannerAppointment& appointment) { appointment.SetEntryId(linkedId); });
            ++counts.linked;
        }
        // Each appointment is used up by one event, so a second event with equal content cannot
        // take over the link just made.
        unlinkedByKey.erase(own);
    }
    // Read again, because the links made above have changed entry ids and kinds.
    counts.removed += RemoveMicrosoftSyncAppointments(
        storage, FindMicrosoftCopiesOfGoogle(ReadMicrosoftSyncEntries(storage), googleKeys));
}

// Brings fetched events into the storage: a linked appointment is refreshed unless it is dirty, an
// event whose content is already there is skipped, and anything else becomes a new appointment.
// The link is tested before the content, so an event renamed on the server updates its appointment
// instead of adding another.
void ImportMicrosoftEvents(CAppointmentStorage& storage, const std::vector<MicrosoftCalendarEvent>& events,
                           const std::set<CString>& dirtyIds, MicrosoftSyncCounts& counts)
{
    const std::vector<MicrosoftSyncEntry> entries = ReadMicrosoftSyncEntries(storage);
    QSet<QString> allKeys;
    QSet<QString> googleKeys;
    allKeys.reserve(static_cast<qsizetype>(entries.size() + events.size()));
    for (const MicrosoftSyncEntry& entry : entries) {
        allKeys.insert(entry.key);
        if (entry.kind == MicrosoftSyncKind::Google)
            googleKeys.insert(entry.key);
    }
    QHash<QString, CString> linkedById;
    // Needs its own loop: whether a Microsoft appointment is a copy can only be told once the
    // Google keys are complete.
    for (const MicrosoftSyncEntry& entry : entries) {
        if (entry.kind == MicrosoftSyncKind::Google)
            DropMicrosoftLinkOfGoogleAppointment(storage, entry.entryId);
        else if (entry.kind == MicrosoftSyncKind::Microsoft && !googleKeys.contains(entry.key))
            linkedById.insert(entry.eventId.q(), entry.entryId);
    }
    // The earlier snapshot still serves here, as only Google entries were modified since it was
    // taken.
    counts.removed += RemoveMicrosoftSyncAppointments(storage, FindMicrosoftCopiesOfGoogle(entries, googleKeys));

    for (const MicrosoftCalendarEvent& event : events) {
        const auto linked = linkedById.find(event.id.q());
        if (linked != linkedById.end()) {
            if (dirtyIds.count(event.id) != 0) {
                // Edited here since the last sync: the local content wins and
                // is uploaded.
                ++counts.kept;
            } else {
                // The id that Modify returns is stored back, so the map still leads to the
                // appointment if the same event id comes up again in the list.
                linked.value() = storage.Modify(linked.value(), [&event](CPlannerAppointment& appointment) {
                    ApplyMicrosoftEventToAppointment(appointment, event);
                });
                ++counts.refreshed;
            }
            continue;
        }
        const QString key = BuildEventMatchKey(event).q();
        // Covers the whole storage and the events imported so far, whatever service they belong
        // to.
        if (allKeys.contains(key)) {
            ++counts.skipped;
            continue;
        }
        auto appointment =
            std::make_unique<CAppointment>(event.start, event.end, event.subject, CPlannerAppointment::kAutomaticColor,
                                           CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
        ApplyMicrosoftEventToAppointment(*appointment, event);
        storage.Add(std::move(appointment));
        // Makes later events of this pass see the new appointment: a meeting listed in two
        // accounts under different ids is imported once and skipped the second time.
        allKeys.insert(key);
        ++counts.imported;
    }
}

// Uploads unlinked appointments as new events and dirty linked ones as updates. It stops at the
// first failure; appointments handled before that are already linked and their dirty rows cleared,
// so a later run does not repeat them.
bool PushMicrosoftChanges(CAppointmentStorage& storage, const std::vector<MicrosoftCalendarAccessToken>& tokens,
                          const MicrosoftCalendarFetch& fetch, std::set<CString>& dirtyIds, MicrosoftSyncCounts& counts,
                          CString& error, const MicrosoftCalendarServices& services)
{
    if (tokens.empty()) {
        error = kMicrosoftCalendarNoAccountText;
        return false;
    }
    // Goes by id and looks each appointment up afresh, since the loop itself modifies the storage.
    for (const CString& entryId : storage.EntryIds()) {
        const CPlannerAppointment* appointment = storage.Find(entryId);
        if (!appointment)
            continue;
        const CString previousId = GetMicrosoftEventId(*appointment);
        const MicrosoftSyncKind kind = MicrosoftSyncKindOf(*appointment, previousId);
        if (kind == MicrosoftSyncKind::Google) {
            DropMicrosoftLinkOfGoogleAppointment(storage, entryId);
            continue;
        }
        // A linked appointment without a dirty mark has nothing to send.
        if (kind == MicrosoftSyncKind::Microsoft && dirtyIds.count(previousId) == 0)
            continue;
        // Stands for the plain creation; an update of a linked event sets its own value.
        int created = 1;
        const CString eventId =
            previousId.IsEmpty()
                ? CreateMicrosoftEvent(tokens.front().accessToken, BuildMicrosoftEventJson(*appointment), error,
                                       services)
                : UpdateLinkedMicrosoftEvent(*appointment, previousId, tokens, fetch, created, error, services);
        if (eventId.IsEmpty())
            return false;
        const CString linkedId = MakeMicrosoftEntryId(eventId);
        // The link is stored before the dirty rows are cleared. If clearing fails, the new event
        // is already tied to its appointment and the next run will not create it again.
        storage.Modify(entryId, [&linkedId](CPlannerAppointment& changed) { changed.SetEntryId(linkedId); });
        if (!RemoveMicrosoftDirtyEvent(eventId, error))
            return false;
        // An event created anew in place of a gone one leaves no row behind.
        if (!previousId.IsEmpty() && previousId != eventId && !RemoveMicrosoftDirtyEvent(previousId, error))
            return false;
        // Without this the import after the push would still see the appointment as edited here
        // and count it as kept instead of refreshing it.
        dirtyIds.erase(eventId);
        dirtyIds.erase(previousId);
        ++(created ? counts.created : counts.updated);
    }
    return true;
}

// result serves both ends: the failing step's message when the sync returns false, the summary
// when it returns true.
bool SyncMicrosoftCalendar(CAppointmentStorage& storage, CString& result, const MicrosoftCalendarServices& services)
{
    result.Empty();
    if (!HasMicrosoftCalendarAccount(&result))
        return false;
    std::vector<MicrosoftCalendarAccessToken> tokens;
    CString skipped;
    if (!GetMicrosoftCalendarAccessTokens(tokens, result, skipped, services))
        return false;
    MicrosoftSyncCounts counts;
    counts.accounts = static_cast<int>(tokens.size());

    std::set<CString> deletedIds;
    if (!LoadMicrosoftDeletedEventIds(deletedIds, result))
        return false;
    // Deletions go out before the fetch; otherwise the events would still be listed and come back
    // as new appointments.
    for (const CString& eventId : deletedIds) {
        // The order matters: the queue row goes only after the service has confirmed the deletion,
        // so a failed one is tried again in a later run.
        if (!DeleteMicrosoftEventFromAccounts(tokens, eventId, result, services)
            || !RemoveMicrosoftDeletedEvent(eventId, result) || !RemoveMicrosoftDirtyEvent(eventId, result))
            return false;
        ++counts.deleted;
    }

    // Loaded only now, when the deletions above have already taken the dirty rows of the deleted
    // events with them.
    std::set<CString> dirtyIds;
    if (!LoadMicrosoftDirtyEventIds(dirtyIds, result))
        return false;
    MicrosoftCalendarFetch fetch;
    if (!FetchMicrosoftAccounts(tokens, L"Microsoft Calendar sync failed while reading %s. %s", fetch, result,
                                services))
        return false;
    // Linking comes before importing: otherwise an own appointment equal to a fetched event would
    // be skipped as a duplicate and then uploaded as a second event.
    LinkMicrosoftEventsByContent(storage, fetch.events, counts);
    ImportMicrosoftEvents(storage, fetch.events, dirtyIds, counts);
    if (!PushMicrosoftChanges(storage, tokens, fetch, dirtyIds, counts, result, services))
        return false;
    // Read the events as Graph now holds them, with the ids of new ones.
    // Nothing uploaded means nothing changed there: the first reading stands.
    if (counts.created + counts.updated > 0
        && !FetchMicrosoftAccounts(tokens, L"Microsoft Calendar sync failed while refreshing %s after upload. %s",
                                   fetch, result, services))
        return false;
    // The push took the uploaded ids out of dirtyIds, so their appointments now take the content
    // as the service returned it.
    ImportMicrosoftEvents(storage, fetch.events, dirtyIds, counts);
    // Counts the latest reading alone, not the sum of both.
    counts.fetched = static_cast<int>(fetch.events.size());

    result = FormatMicrosoftSyncResult(counts);
    // An account that gave no token does not fail the sync; it is only named after the summary.
    if (!skipped.IsEmpty())
        result += CString(L"\r\n\r\nSome Microsoft accounts were skipped:\r\n") + skipped;
    return true;
}

/*
 * Brings the program's calendar and a Google calendar into agreement in both directions. A run
 * connects, sends queued deletions, imports Google's events, pushes the local appointments and
 * then drops map entries without an appointment; each step relies on the ones before it, and the
 * first failure ends the run. An appointment is matched to an event by its stored link, by the
 * event map or by equal content. The cache carries the map, the queued deletions and the marks for
 * unsent changes from one run to the next. The functions at the end merge cached events without
 * contacting Google and record local deletions and changes for the next run.
 */
#include "calendar/GoogleCalendarSync.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarJson.h"
#include "calendar/GoogleCalendarCache.h"
#include "calendar/GoogleCalendarClient.h"
#include "calendar/GoogleCalendarSettings.h"
#include "calendar/SyncRemovalGuard.h"
#include "platform/planner/AppointmentStorage.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <map>
#include <set>
#include <vector>

namespace {

CString Trimmed(CString text)
{
    text.Trim();
    return text;
}

const CAppointment* AsAppointment(const CPlannerAppointment* appointment)
{
    return dynamic_cast<const CAppointment*>(appointment);
}

// Gives an empty text for a null pointer too, since the cast of null is null, and for appointments
// of another class. A link that is not empty therefore proves that the appointment is a
// CAppointment.
CString GoogleLinkOf(const CPlannerAppointment* appointment)
{
    const CAppointment* own = AsAppointment(appointment);
    return own ? Trimmed(own->GetExternalEventId()) : CString(L"");
}

// An appointment's GetDescription is compared with an event's summary, not with the event's
// description. Both overloads must build the key from the same parts, or equal entries would no
// longer be recognised and would be imported twice.
CString ContentKeyOf(const CPlannerAppointment& appointment)
{
    return MakeGoogleContentKey(appointment.GetDescription(), appointment.GetStart(), appointment.GetFinish(),
                                appointment.IsAllDay());
}

CString ContentKeyOf(const GoogleCalendarEvent& event)
{
    return MakeGoogleContentKey(event.summary, event.start, event.finish, event.allDay);
}

// Changes a stored appointment of the calendar's own class; returns its entry
// id afterwards (the storage gives a fresh one when the change emptied it).
CString ModifyAppointment(CAppointmentStorage& storage, const CString& entryId,
                          const std::function<void(CAppointment&)>& change)
{
    return storage.Modify(entryId, [&](CPlannerAppointment& appointment) {
        if (auto* own = dynamic_cast<CAppointment*>(&appointment))
            change(*own);
    });
}

// What the calendar holds, as the import and the merge see it.
struct GoogleStorageIndex
{
    // Google link -> entry id; a later appointment with the same link wins.
    QHash<QString, CString> byLink;
    // Content keys of every appointment not of the Microsoft sync.
    QSet<QString> contentKeys;
    // Content key -> entry id of the first appointment with that content
    // that has no link and was never sent (its map key is not in the map).
    QHash<QString, CString> unlinked;
};

// An appointment linked to Google that carries a Microsoft entry id loses the
// entry id: an appointment is linked to one service only.
GoogleStorageIndex BuildStorageIndex(CAppointmentStorage& storage, const std::map<CString, CString>* keyMap)
{
    GoogleStorageIndex index;
    for (CString entryId : storage.EntryIds()) {
        const CPlannerAppointment* appointment = storage.Find(entryId);
        const CAppointment* own = AsAppointment(appointment);
        const CString link = GoogleLinkOf(appointment);
        if (!link.IsEmpty()) {
            if (HasMicrosoftEntryId(*own)) {
                // Emptying the entry id makes the storage assign a new one, so the appointment is
                // looked up again under the returned id before it is indexed.
                entryId = ModifyAppointment(storage, entryId, [](CAppointment& a) { a.SetEntryId(CString(L"")); });
                appointment = storage.Find(entryId);
                own = AsAppointment(appointment);
            }
            index.byLink.insert(link.q(), entryId);
        }
        // The content of a Microsoft appointment is not recorded, so a Google event with the same
        // subject and times still gets an appointment of its own.
        if (own && HasMicrosoftEntryId(*own))
            continue;
        const CString contentKey = ContentKeyOf(*appointment);
        index.contentKeys.insert(contentKey.q());
        // Candidates are collected only when a map is given. An appointment whose map key is known
        // was sent before and must not be taken for a new one.
        if (own && link.IsEmpty() && keyMap && !keyMap->count(MakeGoogleMapKey(*appointment))
            && !index.unlinked.contains(contentKey.q()))
            index.unlinked.insert(contentKey.q(), entryId);
    }
    return index;
}

// A new appointment of an event: the event's times and summary, automatic
// colours, then everything else of the event. Returns its entry id.
CString AddAppointmentOfEvent(CAppointmentStorage& storage, const GoogleCalendarEvent& event, CString& mapKey)
{
    auto appointment =
        std::make_unique<CAppointment>(event.start, event.finish, event.summary, CPlannerAppointment::kAutomaticColor,
                                       CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
    ApplyGoogleEventToAppointment(*appointment, event);
    // The key is taken before the move, after which the pointer no longer holds the appointment.
    // It is built from the appointment as stored, as Push will do later.
    mapKey = MakeGoogleMapKey(*appointment);
    return storage.Add(std::move(appointment));
}

bool IsOrdinaryEvent(const GoogleCalendarEvent& event)
{
    return event.eventType.IsEmpty() || event.eventType.CompareNoCase(CString(L"default")) == 0;
}

// One run of the two-way sync; nothing survives it in memory.
class CGoogleCalendarSyncRun
{
public:
    explicit CGoogleCalendarSyncRun(CAppointmentStorage& storage) : m_storage(storage) {}

    bool Run(CString& result);

private:
    bool Connect(CString& error);
    bool DeletePending(CString& error);
    bool Import(CString& error);
    bool RemoveCancelled(const GoogleCalendarEvent& event, GoogleStorageIndex& index, CString& error);
    bool TakeEvent(const GoogleCalendarEvent& event, GoogleStorageIndex& index, CString& error);
    bool Push(CString& error);
    bool PushAppointment(CString entryId, CString& error);
    bool DropUnmapped(CString& error);

    CAppointmentStorage& m_storage;
    CGoogleCalendarCache m_cache;
    CString m_accessToken;
    CString m_calendarId;
    int m_defaultReminderMinutes = 15;
    CString m_timeZone;
    // Map key to event id. It must follow the cache during the import, because Push looks up its
    // event ids here and DropUnmapped walks it.
    std::map<CString, CString> m_keyMap;
    // Ids of events whose appointments were changed here and not yet sent. Import leaves those
    // appointments alone, and Push takes out the ids it has sent.
    std::set<CString> m_dirty;
    // Map keys of the appointments visited by Push; DropUnmapped removes the map entries that are
    // not among them.
    QSet<QString> m_seenKeys;
    // Ids of events that are not ordinary ones. Import does not turn them into appointments, and
    // Push does not send to them.
    QSet<QString> m_specialIds;
    int m_imported = 0;
    int m_created = 0;
    int m_updated = 0;
    int m_deleted = 0;
    int m_removed = 0;
    int m_unmapped = 0;
};

bool CGoogleCalendarSyncRun::Run(CString& result)
{
    if (!IsGoogleCalendarConfigured()) {
        result = L"Google Calendar sync skipped because no Google calendar account is set up. Open Google Settings "
                 L"to add one.";
        return false;
    }
    CString error;
    if (!Connect(error) || !DeletePending(error) || !Import(error) || !Push(error) || !DropUnmapped(error)) {
        result = error;
        return false;
    }
    result.Format(L"Google Calendar sync complete. Imported: %d, created: %d, updated: %d, deleted from Google: %d, "
                  L"removed from Tavmora: %d, unmapped: %d.",
                  m_imported, m_created, m_updated, m_deleted, m_removed, m_unmapped);
    return true;
}

bool CGoogleCalendarSyncRun::Connect(CString& error)
{
    m_accessToken = GetGoogleCalendarAccessToken();
    if (!RefreshGoogleCalendarAccessToken(m_accessToken, error, false))
        return false;
    // A token of blanks only is refused here, before the cache is opened or a request is made with
    // it.
    if (Trimmed(m_accessToken).IsEmpty()) {
        error = L"Enter a Google access token, or enter a refresh token with client ID and client secret in Google "
                L"Settings.";
        return false;
    }
    // The settings are read once for the run.
    const GoogleCalendarSettings settings = LoadGoogleCalendarSettings();
    m_calendarId = settings.calendarId;
    m_defaultReminderMinutes = GetGoogleDefaultReminderMinutes();
    m_timeZone = GetGoogleTimeZone();
    if (!m_cache.Open(error) || !m_cache.LoadGoogleEventMap(m_keyMap, error))
        return false;
    if (ProbeGoogleCalendar(m_accessToken, m_calendarId, error))
        return true;
    // The probe does not refresh the token itself, so an expired one is handled here by one forced
    // refresh and one more try. Other failures, such as HTTP 403, end the run with the probe's
    // message.
    if (error.Find(CString(L"HTTP 401")) < 0 || !RefreshGoogleCalendarAccessToken(m_accessToken, error, true))
        return false;
    return ProbeGoogleCalendar(m_accessToken, m_calendarId, error);
}

// Runs before the import: an event deleted here but still listed by Google would otherwise come
// back as a new appointment.
bool CGoogleCalendarSyncRun::DeletePending(CString& error)
{
    std::set<CString> pending;
    if (!m_cache.LoadPendingGoogleDeletions(pending, error))
        return false;
    for (const CString& id : pending) {
        // The queue entry goes only after Google, the cached copy and the map are done, so a
        // failure before that leaves the id queued for the next run. Repeating is harmless at
        // Google, where an event already gone counts as deleted.
        if (!DeleteGoogleCalendarEvent(m_accessToken, m_calendarId, id, error)
            || !m_cache.DeleteCachedGoogleEvent(id, error) || !m_cache.DeleteGoogleEventMapByEventId(id, error)
            || !m_cache.RemovePendingGoogleDeletion(id, error) || !m_cache.RemoveDirtyGoogleEvent(id, error))
            return false;
        ++m_deleted;
    }
    // The map was read in Connect and still names the deleted events. Without a fresh copy, Push
    // could pick one of their ids for an appointment with the same key.
    if (m_deleted > 0) {
        m_keyMap.clear();
        if (!m_cache.LoadGoogleEventMap(m_keyMap, error))
            return false;
    }
    return m_cache.LoadDirtyGoogleEvents(m_dirty, error);
}

bool CGoogleCalendarSyncRun::Import(CString& error)
{
    std::vector<GoogleCalendarEvent> events;
    // The list is fetched completely before the storage is indexed or changed, so a failure on a
    // later page imports nothing.
    if (!ListGoogleCalendarEvents(m_accessToken, m_calendarId, events, error))
        return false;
    GoogleStorageIndex index = BuildStorageIndex(m_storage, &m_keyMap);
    // Two passes over the same list: all cancellations take effect before any live event is
    // matched against the index.
    for (const GoogleCalendarEvent& event : events) {
        if (event.status.CompareNoCase(CString(L"cancelled")) == 0 && !RemoveCancelled(event, index, error))
            return false;
    }
    for (const GoogleCalendarEvent& event : events) {
        if (event.status.CompareNoCase(CString(L"cancelled")) != 0 && !TakeEvent(event, index, error))
            return false;
    }
    return true;
}

bool CGoogleCalendarSyncRun::RemoveCancelled(const GoogleCalendarEvent& event, GoogleStorageIndex& index,
                                             CString& error)
{
    for (const CString& entryId : m_storage.EntryIds()) {
        const CPlannerAppointment* appointment = m_storage.Find(entryId);
        if (!AsAppointment(appointment) || appointment->IsOccurrence() || GoogleLinkOf(appointment) != event.eventId)
            continue;
        // The guard lives in its own block, so it covers the removal and ends before the cache is
        // cleaned up.
        bool removed = false;
        {
            CGoogleSyncRemovalGuard removing;
            removed = m_storage.Remove(PlannerKey::Of(entryId), CAppointmentStorage::RemoveMode::Full);
        }
        if (removed) {
            ++m_removed;
            index.byLink.remove(event.eventId.q());
        }
        // Only the first appointment with this link is handled. Leaving the loop here also means
        // that the walk does not go on after the storage has changed.
        break;
    }
    // A change made here to an event Google deleted has nowhere to go.
    return m_cache.DeleteCachedGoogleEvent(event.eventId, error)
           && m_cache.DeleteGoogleEventMapByEventId(event.eventId, error)
           && m_cache.RemovePendingGoogleDeletion(event.eventId, error)
           && m_cache.RemoveDirtyGoogleEvent(event.eventId, error);
}

// An event ends in one of five ways: noted as special, applied to its linked appointment, added as
// new, joined to an unsent appointment with equal content, or only cached because that content
// already exists. All of these return true; false means that the cache failed, which ends the run.
bool CGoogleCalendarSyncRun::TakeEvent(const GoogleCalendarEvent& event, GoogleStorageIndex& index, CString& error)
{
    if (!IsOrdinaryEvent(event)) {
        m_specialIds.insert(event.eventId.q());
        return true;
    }
    // Google's version is cached even when a local change is waiting. The merge checks the same
    // marks, so the cached copy does not overwrite that change.
    if (!m_cache.CacheGoogleCalendarEvent(event, error))
        return false;
    const auto linked = index.byLink.constFind(event.eventId.q());
    if (linked != index.byLink.constEnd()) {
        // A change made here and not yet sent stays; the push sends it.
        if (!m_dirty.count(event.eventId)) {
            const CString entryId = ModifyAppointment(
                m_storage, *linked, [&](CAppointment& a) { ApplyGoogleEventToAppointment(a, event); });
            // The change can give the appointment another entry id, so the index takes the
            // returned one; a second event with this id would otherwise look up the old one.
            index.byLink.insert(event.eventId.q(), entryId);
        }
        return true;
    }
    const CString contentKey = ContentKeyOf(event);
    if (!index.contentKeys.contains(contentKey.q())) {
        CString mapKey;
        const CString entryId = AddAppointmentOfEvent(m_storage, event, mapKey);
        // The storage did not take the appointment. Nothing is mapped or counted, and the run goes
        // on with the next event.
        if (entryId.IsEmpty())
            return true;
        if (!m_cache.SaveGoogleEventMapEntry(mapKey, event.eventId, error))
            return false;
        m_keyMap[mapKey] = event.eventId;
        index.contentKeys.insert(contentKey.q());
        index.byLink.insert(event.eventId.q(), entryId);
        ++m_imported;
        return true;
    }
    // The same appointment was made here and never sent: it becomes this
    // event's appointment instead of a second event at Google.
    const auto twin = index.unlinked.constFind(contentKey.q());
    if (twin == index.unlinked.constEnd())
        return true;
    // Only the link is set. The local memo, location and reminder stay, and Push sends them to the
    // event in the same run.
    const CString entryId =
        ModifyAppointment(m_storage, *twin, [&](CAppointment& a) { a.SetExternalEventId(event.eventId); });
    // An appointment can be joined to one event only; another event with the same content finds no
    // candidate and is left as a cached copy.
    index.unlinked.remove(contentKey.q());
    index.byLink.insert(event.eventId.q(), entryId);
    // Made from the appointment, because the map key keeps the subject as it stands while the
    // content key trims it. " Lunch" and "Lunch" match by content but have different map keys, and
    // Push will look for the first.
    const CString mapKey = MakeGoogleMapKey(*m_storage.Find(entryId));
    if (!m_cache.SaveGoogleEventMapEntry(mapKey, event.eventId, error))
        return false;
    m_keyMap[mapKey] = event.eventId;
    return true;
}

bool CGoogleCalendarSyncRun::Push(CString& error)
{
    for (const CString& entryId : m_storage.EntryIds()) {
        if (!PushAppointment(entryId, error))
            return false;
    }
    return true;
}

// Sends the appointment whether or not it was changed: the marks in m_dirty do not select what is
// pushed, so an unchanged appointment also counts as updated. The entry id is taken by value
// because it is replaced when a Microsoft id is removed.
bool CGoogleCalendarSyncRun::PushAppointment(CString entryId, CString& error)
{
    const CPlannerAppointment* appointment = m_storage.Find(entryId);
    if (!appointment || appointment->IsOccurrence())
        return true;
    const CString link = GoogleLinkOf(appointment);
    const CAppointment* own = AsAppointment(appointment);
    if (own && HasMicrosoftEntryId(*own)) {
        if (link.IsEmpty())
            return true;
        entryId = ModifyAppointment(m_storage, entryId, [](CAppointment& a) { a.SetEntryId(CString(L"")); });
        appointment = m_storage.Find(entryId);
    }
    const CString key = MakeGoogleMapKey(*appointment);
    // Recorded before the special events are skipped, so that DropUnmapped keeps their map
    // entries.
    m_seenKeys.insert(key.q());
    CString eventId = link;
    const auto mapped = m_keyMap.find(key);
    if (mapped != m_keyMap.end()) {
        // The map's id wins over the appointment's own link, which serves when the key is unknown,
        // for example after the subject or a time was changed here.
        eventId = Trimmed(mapped->second);
        if (eventId.IsEmpty())
            eventId = link;
    }
    if (m_specialIds.contains(eventId.q()))
        return true;

    bool created = false;
    QByteArray reply;
    const CString json = BuildGoogleEventJson(*appointment, m_defaultReminderMinutes, m_timeZone);
    const CString newId = UpsertGoogleCalendarEvent(m_accessToken, m_calendarId, eventId, json, created, error, &reply);
    if (newId.IsEmpty())
        return false;
    // The link first: should the map write fail, the next run updates this
    // event instead of creating another.
    ModifyAppointment(m_storage, entryId, [&](CAppointment& a) { a.SetExternalEventId(newId); });
    // True when an event known as "A" was gone at Google and was created anew as "B". The cached
    // copy and the map entries of "A" are then removed before "B" is saved. A first upload has no
    // old id and does not count.
    const bool relinked = !eventId.IsEmpty() && newId != eventId;
    if (relinked
        && (!m_cache.DeleteCachedGoogleEvent(eventId, error) || !m_cache.DeleteGoogleEventMapByEventId(eventId, error)))
        return false;
    if (!m_cache.SaveGoogleEventMapEntry(key, newId, error))
        return false;
    // The map and the appointment can name different ids, so the mark is looked for, and later
    // cleared, under both.
    const bool wasDirty = m_dirty.count(eventId) || m_dirty.count(link);
    if (wasDirty || relinked) {
        // The cache takes Google's copy of what was sent, so the next start
        // shows the change rather than the version from before it.
        QJsonObject object;
        GoogleCalendarEvent sent;
        // A reply that cannot be read, or that is special or cancelled, is just not cached; only a
        // failed cache write ends the run.
        if (ParseJsonObjectText(reply, object) && ParseGoogleEventJson(object, sent) && IsOrdinaryEvent(sent)
            && sent.status.CompareNoCase(CString(L"cancelled")) != 0 && !m_cache.CacheGoogleCalendarEvent(sent, error))
            return false;
        // When both ids are the same, erase finds nothing the second time, so the cache is asked
        // only once.
        for (const CString& id : {eventId, link}) {
            if (!id.IsEmpty() && m_dirty.erase(id) && !m_cache.RemoveDirtyGoogleEvent(id, error))
                return false;
        }
    }
    ++(created ? m_created : m_updated);
    return true;
}

// Has to follow a complete Push, which fills m_seenKeys. If "Lunch" was renamed to "Dinner", Push
// saved an entry under the new key and the old one is dropped here. Only the entry goes; no event
// is deleted at Google. m_keyMap itself is not changed, so the loop stays valid.
bool CGoogleCalendarSyncRun::DropUnmapped(CString& error)
{
    for (const auto& [key, id] : m_keyMap) {
        if (m_seenKeys.contains(key.q()))
            continue;
        if (!m_cache.DeleteGoogleEventMapByKey(key, error))
            return false;
        ++m_unmapped;
    }
    return true;
}

} // namespace

bool SyncGoogleCalendar(CAppointmentStorage& storage, CString& result)
{
    CGoogleCalendarSyncRun run(storage);
    return run.Run(result);
}

bool MergeCachedGoogleEvents(CAppointmentStorage& storage, int& added, CString& error)
{
    added = 0;
    // Without a map no unsent appointments are collected: the merge adds and updates, but does not
    // link existing appointments to events.
    GoogleStorageIndex index = BuildStorageIndex(storage, nullptr);
    CGoogleCalendarCache cache;
    std::vector<GoogleCalendarEvent> rows;
    std::set<CString> dirty;
    if (!cache.Open(error) || !cache.LoadCachedGoogleEvents(rows, error) || !cache.LoadDirtyGoogleEvents(dirty, error))
        return false;
    for (const GoogleCalendarEvent& row : rows) {
        const CString contentKey = ContentKeyOf(row);
        const auto linked = index.byLink.constFind(row.eventId.q());
        if (linked != index.byLink.constEnd()) {
            // An appointment with an unsent change keeps it, as in TakeEvent; the cached row is
            // older than that change.
            if (!dirty.count(row.eventId)) {
                const CString entryId = ModifyAppointment(
                    storage, *linked, [&](CAppointment& a) { ApplyGoogleEventToAppointment(a, row); });
                index.byLink.insert(row.eventId.q(), entryId);
            }
            // Recorded even when the row was not applied, so a later row with the same content is
            // not added beside this appointment.
            index.contentKeys.insert(contentKey.q());
        } else if (!index.contentKeys.contains(contentKey.q())) {
            CString mapKey;
            if (!AddAppointmentOfEvent(storage, row, mapKey).IsEmpty()) {
                index.contentKeys.insert(contentKey.q());
                ++added;
            }
        }
    }
    return true;
}

bool RecordGoogleCalendarDeletion(const CPlannerAppointment& appointment, CString& error)
{
    CString id = GoogleLinkOf(&appointment);
    CGoogleCalendarCache cache;
    if (!cache.Open(error))
        return false;
    // An appointment without a link may still have been sent, so the map is asked. Its key is made
    // from subject and times, so the appointment must be passed as it was when it was last synced.
    if (id.IsEmpty()) {
        std::map<CString, CString> keyMap;
        if (!cache.LoadGoogleEventMap(keyMap, error))
            return false;
        const auto mapped = keyMap.find(MakeGoogleMapKey(appointment));
        if (mapped != keyMap.end())
            id = Trimmed(mapped->second);
    }
    // No id is known, so there is no event to delete at Google, and that counts as success.
    if (id.IsEmpty())
        return true;
    // Queued first: if a later step fails, the deletion is still sent by the next run. Removing
    // the cached copy keeps the merge from bringing the appointment back.
    return cache.QueueGoogleCalendarDeletion(id, error) && cache.DeleteCachedGoogleEvent(id, error)
           && cache.DeleteGoogleEventMapByEventId(id, error) && cache.RemoveDirtyGoogleEvent(id, error);
}

bool MarkGoogleEventDirty(const CPlannerAppointment& appointment, CString& error)
{
    const CString id = GoogleLinkOf(&appointment);
    // An appointment without a link needs no mark, since no event can overwrite it through a link
    // and Push sends it anyway.
    if (id.IsEmpty())
        return true;
    CGoogleCalendarCache cache;
    return cache.Open(error) && cache.MarkGoogleEventDirty(id, error);
}

#pragma once

#include "calendar/MicrosoftCalendarClient.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <cstddef>
#include <set>
#include <vector>

class CAppointmentStorage;
class CPlannerAppointment;
struct MicrosoftCalendarAccessToken;

// Two-way synchronisation of the planner's appointments with the Microsoft
// calendars of the user's Microsoft mail accounts, on the user's command,
// and the bookkeeping of local edits and deletions between two syncs.
// User-interface thread only; the Graph requests block it.
//
// An appointment is a Google one when it carries a Google event id, a
// Microsoft one when its entry id links it to a Graph event, else the
// calendar's own. Google appointments win over Microsoft copies with the
// same content. A Microsoft appointment edited here since the last sync is
// uploaded; any other is overwritten by its event whenever the event is
// fetched. An event deleted on the service is not deleted here: an
// appointment whose event is no longer fetched keeps its link and content,
// since a failed account would otherwise empty the calendar.

// True when the mail accounts include a Microsoft calendar account. When
// none does, false with "Microsoft Calendar sync skipped because ..."; when
// the accounts cannot be read, false with that error. error may be null.
bool HasMicrosoftCalendarAccount(CString* error);

// The whole sync; the result text is for the user either way. Steps:
// deletions queued here are made on Graph, every account's events are
// fetched, unlinked appointments are linked to events of the same content,
// events are imported or refresh their appointments, appointments of our
// own and edited Microsoft ones are uploaded, and the events are read once
// more (only when something was uploaded) and imported again. A failing
// step ends the sync with false and its text; nothing done is undone. The
// sync never saves the calendar: the caller does, after success.
//
// Each linked event is updated in the account whose fetch returned it; an
// event no fetch returned is looked for in the accounts in order (the first
// that does not answer "not found" has it), and deleted the same way. New
// appointments are created in the first account.
bool SyncMicrosoftCalendar(CAppointmentStorage& storage, CString& result,
                           const MicrosoftCalendarServices& services = {});

// For every appointment the user changes: queues the upload of a Microsoft
// appointment (true without doing anything for others). False only when the
// database fails.
bool MarkMicrosoftEventDirty(const CPlannerAppointment& appointment, CString& error);
// For every appointment the user deletes: queues the deletion of its Graph
// event when it is linked to one (the Google link is not looked at).
bool RecordMicrosoftCalendarDeletion(const CPlannerAppointment& appointment, CString& error);

// The key by which an appointment and an event are recognised as the same
// without a link: "subject|start|end|all-day" with the trimmed subject,
// "%04d-%02d-%02dT%02d:%02d:%02d" local times and 0 or 1. Compared as exact
// text: a second, a letter's case or the all-day flag makes keys differ.
CString BuildEventMatchKey(const CString& subject, const COleDateTime& start, const COleDateTime& end, bool allDay);
CString BuildEventMatchKey(const CPlannerAppointment& appointment);
CString BuildEventMatchKey(const MicrosoftCalendarEvent& event);

// What one sync did, in the order of its result text.
struct MicrosoftSyncCounts
{
    int accounts = 0;  // accounts that gave an access token
    int fetched = 0;   // events of the final fetch
    int linked = 0;    // own appointments linked to an event by content
    int imported = 0;  // appointments made from events
    int skipped = 0;   // events left out: an appointment with their content exists
    int kept = 0;      // linked events not refreshed: their appointment was edited here
    int removed = 0;   // Microsoft appointments removed as copies of Google ones
    int created = 0;   // events created on Graph
    int updated = 0;   // events updated on Graph
    int deleted = 0;   // events deleted on Graph
    int refreshed = 0; // Microsoft appointments overwritten by their events

    friend bool operator==(const MicrosoftSyncCounts&, const MicrosoftSyncCounts&) = default;
};
CString FormatMicrosoftSyncResult(const MicrosoftSyncCounts& counts);

// The events of every account as one fetch read them, with the account each
// came from (an index into the token list).
struct MicrosoftCalendarFetch
{
    std::vector<MicrosoftCalendarEvent> events;
    std::vector<std::size_t> accounts;
    QHash<QString, std::size_t> byId; // event id -> its first place in events
};

// The passes of a sync, each over the storage's appointments (occurrences of
// a series are never among them). Removals are made under the sync removal
// guard, so the calendar queues no remote deletion for them.

// Links own appointments to events of the same content and removes Microsoft
// appointments that duplicate a Google one. Counts linked, skipped, removed.
void LinkMicrosoftEventsByContent(CAppointmentStorage& storage, const std::vector<MicrosoftCalendarEvent>& events,
                                  MicrosoftSyncCounts& counts);
// Refreshes linked appointments from their events (unless edited here),
// imports events whose content no appointment has, drops Microsoft links
// from Google appointments and Microsoft copies of Google appointments.
// Counts imported, refreshed, skipped, kept, removed.
void ImportMicrosoftEvents(CAppointmentStorage& storage, const std::vector<MicrosoftCalendarEvent>& events,
                           const std::set<CString>& dirtyIds, MicrosoftSyncCounts& counts);
// Uploads own appointments (created in the first account) and edited
// Microsoft ones, links each to the event the service names and takes its
// id off the dirty list. Counts created and updated; false with the first
// failure's text.
bool PushMicrosoftChanges(CAppointmentStorage& storage, const std::vector<MicrosoftCalendarAccessToken>& tokens,
                          const MicrosoftCalendarFetch& fetch, std::set<CString>& dirtyIds, MicrosoftSyncCounts& counts,
                          CString& error, const MicrosoftCalendarServices& services);

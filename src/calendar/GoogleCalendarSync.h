#pragma once

#include "platform/CString.h"

class CAppointmentStorage;
class CPlannerAppointment;

// Brings the calendar's appointments and one Google calendar into step, on
// the user's command, and keeps the bookkeeping between runs. Everything runs
// synchronously on the user-interface thread against the calendar view's
// appointment storage.
//
// Which side wins: Google's version of a linked event replaces the
// appointment at every sync and, from the cache, at every start, unless the
// appointment was changed here since it was last sent (MarkGoogleEventDirty):
// then the local version stays and is sent. Events only at Google are added
// here (or linked to an unlinked appointment with the same subject and
// times); appointments only here are created at Google; events cancelled at
// Google are removed here; appointments deleted here are deleted at Google at
// the start of the next run. Google's focus-time, out-of-office and similar
// entries are neither shown nor changed.

// The whole two-way sync. The result is the summary on success and the
// reason on failure; a run stops at its first failure, keeping what it did.
bool SyncGoogleCalendar(CAppointmentStorage& storage, CString& result);

// Adds or updates the appointments of the cached Google events, without the
// network (the calendar's load calls it). added counts the new ones.
bool MergeCachedGoogleEvents(CAppointmentStorage& storage, int& added, CString& error);

// The calendar deleted an appointment (not the sync itself): its Google event
// is queued for deletion at the next run, and its cached copy, map entries
// and change mark are dropped.
bool RecordGoogleCalendarDeletion(const CPlannerAppointment& appointment, CString& error);

// The user changed an appointment: when it is linked to a Google event, the
// change is kept over Google's version until the next run has sent it.
bool MarkGoogleEventDirty(const CPlannerAppointment& appointment, CString& error);

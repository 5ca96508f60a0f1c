#pragma once

// True while a synchronisation removes an appointment itself (the Google
// sync because Google deleted the event, the Microsoft sync when it drops a
// duplicate): the calendar then queues no remote deletion for it.
// User-interface thread only.
bool IsGoogleSyncRemovingAppointment();

// Raises the flag for its lifetime; the flag is back as it was afterwards,
// also when the removal throws or guards nest.
class CGoogleSyncRemovalGuard
{
public:
    CGoogleSyncRemovalGuard();
    ~CGoogleSyncRemovalGuard();
    CGoogleSyncRemovalGuard(const CGoogleSyncRemovalGuard&) = delete;
    CGoogleSyncRemovalGuard& operator=(const CGoogleSyncRemovalGuard&) = delete;

private:
    bool m_previous;
};

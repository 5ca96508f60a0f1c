/*
 * Holds one unlocked flag for the process; each guard restores the value it found, so an inner
 * guard leaves an outer one in force.
 */
#include "calendar/SyncRemovalGuard.h"

namespace {

bool g_syncRemovingAppointment = false;

} // namespace

bool IsGoogleSyncRemovingAppointment()
{
    return g_syncRemovingAppointment;
}

CGoogleSyncRemovalGuard::CGoogleSyncRemovalGuard() : m_previous(g_syncRemovingAppointment)
{
    g_syncRemovingAppointment = true;
}

CGoogleSyncRemovalGuard::~CGoogleSyncRemovalGuard()
{
    g_syncRemovingAppointment = m_previous;
}

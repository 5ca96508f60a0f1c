#include "calendar/SyncRemovalGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(SyncRemovalGuardTest, RaisesTheFlagForItsLifetimeAndRestoresIt)
{
    EXPECT_FALSE(IsGoogleSyncRemovingAppointment());
    {
        CGoogleSyncRemovalGuard outer;
        EXPECT_TRUE(IsGoogleSyncRemovingAppointment());
        {
            CGoogleSyncRemovalGuard inner;
            EXPECT_TRUE(IsGoogleSyncRemovingAppointment());
        }
        // The inner guard leaves the outer removal flagged.
        EXPECT_TRUE(IsGoogleSyncRemovingAppointment());
    }
    EXPECT_FALSE(IsGoogleSyncRemovingAppointment());

    // A removal that throws leaves the flag down.
    try {
        CGoogleSyncRemovalGuard guard;
        throw std::runtime_error("removal failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(IsGoogleSyncRemovingAppointment());
}

} // namespace

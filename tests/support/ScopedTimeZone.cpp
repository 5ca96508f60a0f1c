/*
 * Swaps the TZ variable for a scope, calling tzset so the C library takes up each change.
 */
#include "support/ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>

ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    const char* previous = std::getenv("TZ");
    // Tells an unset TZ from an empty one, which are restored differently.
    m_hadZone = previous != nullptr;
    m_zone = previous ? previous : "";
    ::setenv("TZ", zone, 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (m_hadZone)
        ::setenv("TZ", m_zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

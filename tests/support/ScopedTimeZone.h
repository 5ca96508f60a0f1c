#pragma once

#include <string>

// Sets the process's local time zone (TZ) for its lifetime and puts back the
// one before, so tests of local times give the same answers on any machine.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_hadZone = false;
    std::string m_zone;
};

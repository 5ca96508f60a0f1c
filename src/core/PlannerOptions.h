#pragma once

#include <cstdint>

// The calendar planner's looks and working hours. The calendar reads and
// writes the fields directly; loaded at start-up and saved at exit.
// Hours are h.mm values (9.30 is half past nine).

bool IsValidPlannerViewType(int type);   // 0..6
bool IsValidPlannerTimeScale(int scale); // 0..10
// Whole part 0..24, minutes 0..59, and 24 only as 24.00.
bool IsValidWorkHour(double hour);

class CPlannerOptions
{
public:
    void Load();
    // Writes every value as it is; nothing is validated.
    void Save() const;

    std::uint32_t m_backColor = 0xFF000000; // the toolkit's default colour
    int m_type = 0;
    int m_showToolTip = 2; // 2 = the program's own appointment tooltip
    int m_drawFlags = -1;  // -1 = the look's default
    bool m_defaultImages = false;
    bool m_defaultClockIcons = false;
    bool m_defaultUpDownIcons = false;
    int m_firstDayOfWeek = -1; // -1 = the system's choice, else 0..6
    double m_hourFirst = 9.0;
    double m_hourLast = 18.0;
    int m_viewHourFirst = 0;
    int m_viewHourLast = 23;
    int m_timeScale = 0;
    bool m_weekDrawTimeFinish = true;
    bool m_weekDrawTimeIcons = false;
    bool m_monthDrawTimeFinish = true;
    bool m_monthDrawTimeIcons = false;
    bool m_monthCompressWeekend = true;
    bool m_calendarGradientFill = false;
    bool m_calendarWeekNumbers = true;

    // Derived by every load, never stored.
    bool m_useOwnImages = false;
    bool m_useOwnClockIcons = false;
    bool m_useOwnUpDownIcons = false;
};

// An h.mm hour as the stored integer (h.mm x 100). Rounded, so 2.30 comes
// back as 2.30 and not 2.29.
int WorkHourToStored(double hour);

// The process's planner options, owned for the whole run; user-interface
// thread only.
CPlannerOptions& GetPlannerOptions();

#include "core/PlannerOptions.h"

#include "core/SettingsValues.h"
#include "platform/SettingsFile.h"

#include <cmath>
#include <type_traits>
#include <variant>

namespace {

QString Key(const char* section, const char* name)
{
    QString key = QStringLiteral("%1/Options/Planner").arg(QLatin1String(kWorkspaceBase));
    if (section && *section)
        key += QLatin1Char('/') + QLatin1String(section);
    return key + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

bool IsValidPlannerViewType(int type)
{
    return type >= 0 && type < 7;
}

bool IsValidPlannerTimeScale(int scale)
{
    return scale >= 0 && scale <= 10;
}

int WorkHourToStored(double hour)
{
    return static_cast<int>(std::lround(hour * 100.0));
}

bool IsValidWorkHour(double hour)
{
    if (!std::isfinite(hour) || hour < 0.0)
        return false;
    const int stored = WorkHourToStored(hour);
    const int whole = stored / 100;
    const int minutes = stored % 100;
    if (whole > 24 || minutes > 59)
        return false;
    return whole < 24 || minutes == 0;
}

namespace {

// The stored values, each with its section below "Options\Planner". The
// work hours are stored apart, as h.mm x 100.
struct PlannerValue
{
    const char* section;
    const char* name;
    std::variant<int CPlannerOptions::*, bool CPlannerOptions::*, std::uint32_t CPlannerOptions::*> field;
};

const PlannerValue kPlannerValues[] = {
    {"", "BackColor", &CPlannerOptions::m_backColor},
    {"", "Type", &CPlannerOptions::m_type},
    {"", "ShowToolTip", &CPlannerOptions::m_showToolTip},
    {"", "DrawFlags", &CPlannerOptions::m_drawFlags},
    {"", "DefaultImages", &CPlannerOptions::m_defaultImages},
    {"", "DefaultClockIcons", &CPlannerOptions::m_defaultClockIcons},
    {"", "DefaultUpDownIcons", &CPlannerOptions::m_defaultUpDownIcons},
    {"Work", "FirstDayOfWeek", &CPlannerOptions::m_firstDayOfWeek},
    {"Work", "ViewHourFirst", &CPlannerOptions::m_viewHourFirst},
    {"Work", "ViewHourLast", &CPlannerOptions::m_viewHourLast},
    {"Day", "TimeScale", &CPlannerOptions::m_timeScale},
    {"Week", "DrawTimeFinish", &CPlannerOptions::m_weekDrawTimeFinish},
    {"Week", "DrawTimeIcons", &CPlannerOptions::m_weekDrawTimeIcons},
    {"Month", "DrawTimeFinish", &CPlannerOptions::m_monthDrawTimeFinish},
    {"Month", "DrawTimeIcons", &CPlannerOptions::m_monthDrawTimeIcons},
    {"Month", "CompressWeekend", &CPlannerOptions::m_monthCompressWeekend},
    {"Calendar", "GradientFill", &CPlannerOptions::m_calendarGradientFill},
    {"Calendar", "WeekNumbers", &CPlannerOptions::m_calendarWeekNumbers},
};

} // namespace

void CPlannerOptions::Load()
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    const QSettings& s = *settings;

    // Every value is read with its current value as the default.
    for (const PlannerValue& value : kPlannerValues) {
        const QString key = Key(value.section, value.name);
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(this->*member)>;
                if constexpr (std::is_same_v<T, bool>)
                    this->*member = ReadSettingsInt(s, key, this->*member ? 1 : 0) != 0;
                else if constexpr (std::is_same_v<T, std::uint32_t>)
                    this->*member = ReadSettingsColor(s, key, this->*member);
                else
                    this->*member = ReadSettingsInt(s, key, this->*member);
            },
            value.field);
    }
    m_hourFirst = ReadSettingsInt(s, Key("Work", "HourFirst"), WorkHourToStored(m_hourFirst)) / 100.0;
    m_hourLast = ReadSettingsInt(s, Key("Work", "HourLast"), WorkHourToStored(m_hourLast)) / 100.0;

    if (!IsValidPlannerViewType(m_type))
        m_type = 0;
    if (m_firstDayOfWeek < -1 || m_firstDayOfWeek > 6)
        m_firstDayOfWeek = -1;
    if (!IsValidWorkHour(m_hourFirst) || !IsValidWorkHour(m_hourLast) || !(m_hourFirst < m_hourLast)) {
        m_hourFirst = 9.0;
        m_hourLast = 18.0;
    }
    if (m_viewHourFirst < 0 || m_viewHourFirst > 22 || m_viewHourLast < 1 || m_viewHourLast > 23
        || m_viewHourFirst >= m_viewHourLast) {
        m_viewHourFirst = 0;
        m_viewHourLast = 23;
    }
    if (!IsValidPlannerTimeScale(m_timeScale))
        m_timeScale = 0;

    m_useOwnImages = !m_defaultImages;
    m_useOwnClockIcons = !m_defaultClockIcons;
    m_useOwnUpDownIcons = !m_defaultUpDownIcons;
}

void CPlannerOptions::Save() const
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    for (const PlannerValue& value : kPlannerValues) {
        std::visit(
            [&](auto member) {
                // Flags are stored as 0 and 1, like every other integer.
                if constexpr (std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(this->*member)>>, bool>)
                    settings->setValue(Key(value.section, value.name), int(this->*member));
                else
                    settings->setValue(Key(value.section, value.name), this->*member);
            },
            value.field);
    }
    settings->setValue(Key("Work", "HourFirst"), WorkHourToStored(m_hourFirst));
    settings->setValue(Key("Work", "HourLast"), WorkHourToStored(m_hourLast));
    settings->sync();
}

CPlannerOptions& GetPlannerOptions()
{
    static CPlannerOptions options;
    return options;
}

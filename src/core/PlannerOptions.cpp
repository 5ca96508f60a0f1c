#include "core/PlannerOptions.h"

#include "core/SettingsValues.h"
#include "platform/SettingsFile.h"

#include <cmath>

namespace {

QString Key(const char* section, const char* name)
{
    QString key = QStringLiteral("%1/Options/Planner").arg(QLatin1String(kWorkspaceBase));
    if (section && *section)
        key += QLatin1Char('/') + QLatin1String(section);
    return key + QLatin1Char('/') + QLatin1String(name);
}

bool ReadBool(const QSettings& s, const QString& key, bool current)
{
    return ReadSettingsInt(s, key, current ? 1 : 0) != 0;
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

void CPlannerOptions::Load()
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    const QSettings& s = *settings;

    m_backColor = ReadSettingsColor(s, Key("", "BackColor"), m_backColor);
    m_type = ReadSettingsInt(s, Key("", "Type"), m_type);
    m_showToolTip = ReadSettingsInt(s, Key("", "ShowToolTip"), m_showToolTip);
    m_drawFlags = ReadSettingsInt(s, Key("", "DrawFlags"), m_drawFlags);
    m_defaultImages = ReadBool(s, Key("", "DefaultImages"), m_defaultImages);
    m_defaultClockIcons = ReadBool(s, Key("", "DefaultClockIcons"), m_defaultClockIcons);
    m_defaultUpDownIcons = ReadBool(s, Key("", "DefaultUpDownIcons"), m_defaultUpDownIcons);
    m_firstDayOfWeek = ReadSettingsInt(s, Key("Work", "FirstDayOfWeek"), m_firstDayOfWeek);
    m_hourFirst = ReadSettingsInt(s, Key("Work", "HourFirst"), WorkHourToStored(m_hourFirst)) / 100.0;
    m_hourLast = ReadSettingsInt(s, Key("Work", "HourLast"), WorkHourToStored(m_hourLast)) / 100.0;
    m_viewHourFirst = ReadSettingsInt(s, Key("Work", "ViewHourFirst"), m_viewHourFirst);
    m_viewHourLast = ReadSettingsInt(s, Key("Work", "ViewHourLast"), m_viewHourLast);
    m_timeScale = ReadSettingsInt(s, Key("Day", "TimeScale"), m_timeScale);
    m_weekDrawTimeFinish = ReadBool(s, Key("Week", "DrawTimeFinish"), m_weekDrawTimeFinish);
    m_weekDrawTimeIcons = ReadBool(s, Key("Week", "DrawTimeIcons"), m_weekDrawTimeIcons);
    m_monthDrawTimeFinish = ReadBool(s, Key("Month", "DrawTimeFinish"), m_monthDrawTimeFinish);
    m_monthDrawTimeIcons = ReadBool(s, Key("Month", "DrawTimeIcons"), m_monthDrawTimeIcons);
    m_monthCompressWeekend = ReadBool(s, Key("Month", "CompressWeekend"), m_monthCompressWeekend);
    m_calendarGradientFill = ReadBool(s, Key("Calendar", "GradientFill"), m_calendarGradientFill);
    m_calendarWeekNumbers = ReadBool(s, Key("Calendar", "WeekNumbers"), m_calendarWeekNumbers);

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
    QSettings& s = *settings;
    s.setValue(Key("", "BackColor"), m_backColor);
    s.setValue(Key("", "Type"), m_type);
    s.setValue(Key("", "ShowToolTip"), m_showToolTip);
    s.setValue(Key("", "DrawFlags"), m_drawFlags);
    s.setValue(Key("", "DefaultImages"), int(m_defaultImages));
    s.setValue(Key("", "DefaultClockIcons"), int(m_defaultClockIcons));
    s.setValue(Key("", "DefaultUpDownIcons"), int(m_defaultUpDownIcons));
    s.setValue(Key("Work", "FirstDayOfWeek"), m_firstDayOfWeek);
    s.setValue(Key("Work", "HourFirst"), WorkHourToStored(m_hourFirst));
    s.setValue(Key("Work", "HourLast"), WorkHourToStored(m_hourLast));
    s.setValue(Key("Work", "ViewHourFirst"), m_viewHourFirst);
    s.setValue(Key("Work", "ViewHourLast"), m_viewHourLast);
    s.setValue(Key("Day", "TimeScale"), m_timeScale);
    s.setValue(Key("Week", "DrawTimeFinish"), int(m_weekDrawTimeFinish));
    s.setValue(Key("Week", "DrawTimeIcons"), int(m_weekDrawTimeIcons));
    s.setValue(Key("Month", "DrawTimeFinish"), int(m_monthDrawTimeFinish));
    s.setValue(Key("Month", "DrawTimeIcons"), int(m_monthDrawTimeIcons));
    s.setValue(Key("Month", "CompressWeekend"), int(m_monthCompressWeekend));
    s.setValue(Key("Calendar", "GradientFill"), int(m_calendarGradientFill));
    s.setValue(Key("Calendar", "WeekNumbers"), int(m_calendarWeekNumbers));
    s.sync();
}

CPlannerOptions& GetPlannerOptions()
{
    static CPlannerOptions options;
    return options;
}

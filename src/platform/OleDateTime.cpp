#include "platform/OleDateTime.h"

#include <cmath>
#include <ostream>

namespace {

constexpr qint64 kMsPerDay = 86400000;

QDate Epoch()
{
    return QDate(1899, 12, 30);
}

// Whole days from the epoch and milliseconds into that day.
bool SplitValue(double value, qint64& days, qint64& ms)
{
    if (!std::isfinite(value) || std::fabs(value) > 3000000.0)
        return false;
    const double whole = std::trunc(value);
    days = static_cast<qint64>(whole);
    ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {
        // Rounding carried into the next day (on the timeline).
        ms -= kMsPerDay;
        days += 1;
    }
    return true;
}

double JoinValue(qint64 days, qint64 ms)
{
    const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

} // namespace

COleDateTimeSpan::COleDateTimeSpan(long days, int hours, int minutes, int seconds)
    : m_span(static_cast<double>(days) + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0)
{}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime COleDateTime::GetCurrentTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    return COleDateTime(now.date().year(), now.date().month(), now.date().day(), t.hour(), t.minute(), t.second());
}

COleDateTime COleDateTime::FromDate(const QDate& date)
{
    COleDateTime result;
    if (!date.isValid()) {
        result.m_status = invalid;
        return result;
    }
    result.m_dt = JoinValue(Epoch().daysTo(date), 0);
    return result;
}

COleDateTime COleDateTime::FromQDateTime(const QDateTime& dateTime)
{
    COleDateTime result;
    if (!dateTime.isValid()) {
        result.m_status = invalid;
        return result;
    }
    const QDateTime local = dateTime.toLocalTime();
    result.m_dt = JoinValue(Epoch().daysTo(local.date()), local.time().msecsSinceStartOfDay());
    return result;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    m_dt = JoinValue(Epoch().daysTo(date), (hour * 3600 + minute * 60 + second) * qint64(1000));
    m_status = valid;
    return 0;
}

QDateTime COleDateTime::ToQDateTime() const
{
    qint64 days = 0;
    qint64 ms = 0;
    if (m_status != valid || !SplitValue(m_dt, days, ms))
        return QDateTime();
    return QDateTime(Epoch().addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

QDate COleDateTime::ToQDate() const
{
    return ToQDateTime().date();
}

int COleDateTime::GetYear() const
{
    return ToQDateTime().date().year();
}
int COleDateTime::GetMonth() const
{
    return ToQDateTime().date().month();
}
int COleDateTime::GetDay() const
{
    return ToQDateTime().date().day();
}
int COleDateTime::GetHour() const
{
    return ToQDateTime().time().hour();
}
int COleDateTime::GetMinute() const
{
    return ToQDateTime().time().minute();
}
int COleDateTime::GetSecond() const
{
    return ToQDateTime().time().second();
}

int COleDateTime::GetDayOfWeek() const
{
    const QDate date = ToQDate();
    return date.isValid() ? date.dayOfWeek() % 7 + 1 : -1;
}

COleDateTime COleDateTime::GetDatePart() const
{
    if (m_status != valid)
        return *this;
    return FromDate(ToQDate());
}

double COleDateTime::Linear() const
{
    if (m_dt >= 0.0)
        return m_dt;
    const double whole = std::trunc(m_dt);
    return whole + std::fabs(m_dt - whole);
}

double COleDateTime::FromLinear(double linear)
{
    if (linear >= 0.0)
        return linear;
    const double whole = std::floor(linear);
    const double fraction = linear - whole;
    return fraction == 0.0 ? whole : whole - fraction;
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const
{
    COleDateTime result(*this);
    if (m_status == valid)
        result.m_dt = FromLinear(Linear() + span.m_span);
    return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const
{
    return *this + COleDateTimeSpan(-span.m_span);
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const
{
    return COleDateTimeSpan(Linear() - other.Linear());
}

void PrintTo(const COleDateTime& value, std::ostream* os)
{
    *os << value.m_dt << " (" << value.ToQDateTime().toString(Qt::ISODate).toStdString() << ")";
}

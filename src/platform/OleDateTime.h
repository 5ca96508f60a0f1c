#pragma once

#include <QtCore/QDateTime>

// The planner's date type: days since 1899-12-30 00:00 as a double, in local
// wall time. The whole part counts days, the fraction is the time of day; for
// dates before the epoch the whole part is negative and the fraction still
// counts forward from midnight (-1.25 is 1899-12-29 06:00).

class COleDateTimeSpan
{
public:
    COleDateTimeSpan() = default;
    explicit COleDateTimeSpan(double days) : m_span(days) {}
    COleDateTimeSpan(long days, int hours, int minutes, int seconds);

    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24.0; }
    double GetTotalMinutes() const { return m_span * 1440.0; }
    double GetTotalSeconds() const { return m_span * 86400.0; }

    friend bool operator==(const COleDateTimeSpan&, const COleDateTimeSpan&) = default;

    double m_span = 0.0;
};

class COleDateTime
{
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTime() = default;
    explicit COleDateTime(double days) : m_dt(days) {}
    COleDateTime(int year, int month, int day, int hour, int minute, int second);
    explicit COleDateTime(const QDateTime& local) { *this = FromQDateTime(local); }

    static COleDateTime GetCurrentTime();
    static COleDateTime FromQDateTime(const QDateTime& dateTime);
    static COleDateTime FromDate(const QDate& date);

    // The local wall time; an invalid QDateTime when the value is not valid.
    QDateTime ToQDateTime() const;
    QDate ToQDate() const;

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    bool IsValid() const { return m_status == valid; }

    // Both return 0 on success and 1 when the parts do not make a date, which
    // also marks the value invalid.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    // 1 = Sunday .. 7 = Saturday.
    int GetDayOfWeek() const;
    // The same day at 00:00.
    COleDateTime GetDatePart() const;

    operator double() const { return m_dt; }

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTimeSpan operator-(const COleDateTime& other) const;
    COleDateTime& operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
    COleDateTime& operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

    friend bool operator==(const COleDateTime& a, const COleDateTime& b)
    {
        return a.m_status == b.m_status && a.m_dt == b.m_dt;
    }
    friend bool operator!=(const COleDateTime& a, const COleDateTime& b) { return !(a == b); }
    friend bool operator<(const COleDateTime& a, const COleDateTime& b) { return a.Linear() < b.Linear(); }
    friend bool operator>(const COleDateTime& a, const COleDateTime& b) { return b < a; }
    friend bool operator<=(const COleDateTime& a, const COleDateTime& b) { return !(b < a); }
    friend bool operator>=(const COleDateTime& a, const COleDateTime& b) { return !(a < b); }

    double m_dt = 0.0;
    DateTimeStatus m_status = valid;

private:
    // The value on a straight line (the stored form runs backwards in the
    // fraction before the epoch), so comparison and arithmetic are sound.
    double Linear() const;
    static double FromLinear(double linear);
};

void PrintTo(const COleDateTime& value, std::ostream* os);

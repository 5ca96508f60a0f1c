#pragma once

#include "platform/Archive.h"
#include "platform/OleDateTime.h"

#include <QtCore/QDate>

#include <memory>
#include <vector>

// The pattern of a recurring series: when it starts, at what times of day its
// occurrences run, how it ends and on which dates it falls. Dates are wall
// dates: an occurrence keeps its time of day whatever the clock does between
// two dates (summer time included).
//
// In an archive a rule is an object of class "CBCGPRecurrenceRuleDaily",
// "...Weekly", "...Monthly" or "...Yearly" (schema 2; schema 1 read too):
// start date (date), time start and time finish (spans from midnight), range
// type (int32), end date (date), occurrence count (int32), from schema 2 the
// rule type (int32), then the int32 fields of the kind in the order they are
// declared below.
class CPlannerRule : public CArchiveObject
{
public:
    enum Type { kDaily = 1, kWeekly = 2, kMonthly = 3, kYearly = 4 };
    enum RangeType { kNoEnd = 0, kEndAfterCount = 1, kEndByDate = 2 };
    // Day types of the monthly and yearly "Nth day type" option.
    enum DayType { kAnyDay = 0, kWeekday = 1, kWeekendDay = 2, kMonday = 3, kSunday = 9 };
    // Week numbers 0 to 3 count from the month's start; 4 is the last.
    static constexpr int kLastWeek = 4;

    ~CPlannerRule() override = default;

    // A new rule of that type with its defaults; null for another number.
    static std::unique_ptr<CPlannerRule> Create(int type);
    virtual int GetType() const = 0;
    virtual std::unique_ptr<CPlannerRule> Clone() const = 0;
    // Same type and every field equal.
    bool Equals(const CPlannerRule& other) const;

    // Whether every field holds a value the engine can run; a rule read from
    // an archive must be valid, else the read fails.
    bool IsValid() const;

    // The dates of the occurrences from first to last (both included), after
    // the start date and within the range.
    std::vector<QDate> DatesBetween(const QDate& first, const QDate& last) const;
    bool IsOccurrenceDate(const QDate& date) const;
    // The first date on or after the start date that fits the pattern (null
    // when the range ends before it).
    QDate FirstDate() const;
    // Moves the start date forward to FirstDate(); the series it describes
    // stays the same.
    void MoveStartToFirstDate();

    const ArchiveClassInfo& GetArchiveClass() const override;
    void Store(CArchiveEncoder& out) const override;
    void Load(CArchiveDecoder& in, int schema) override;

    // The four rule classes, for an archive reader.
    static std::vector<ArchiveClassInfo> ArchiveClasses();

    COleDateTime m_startDate;
    COleDateTimeSpan m_timeStart;
    COleDateTimeSpan m_timeFinish;
    int m_rangeType = kNoEnd;
    COleDateTime m_endDate;
    int m_count = 10;

protected:
    CPlannerRule() = default;
    CPlannerRule(const CPlannerRule&) = default;
    CPlannerRule& operator=(const CPlannerRule&) = default;

    // The pattern: a rule repeats in periods (days, weeks, months, years), each
    // with the same number of dates. Period 0 holds the start date.
    virtual qint64 PeriodOf(const QDate& date) const = 0;
    virtual void DatesInPeriod(qint64 period, std::vector<QDate>& dates) const = 0;
    virtual int DatesPerPeriod() const = 0;
    virtual bool FieldsValid() const = 0;
    // The kind's own int32 fields, in archive order.
    virtual std::vector<int*> FieldRefs() = 0;
    std::vector<int> Fields() const;

    QDate StartDate() const;

private:
    template <typename Visit> void WalkDates(const QDate& first, const QDate& last, Visit&& visit) const;
};

class CPlannerDailyRule final : public CPlannerRule
{
public:
    int GetType() const override { return kDaily; }
    std::unique_ptr<CPlannerRule> Clone() const override { return std::make_unique<CPlannerDailyRule>(*this); }

    int m_pattern = 0; // 0 every N days, 1 every weekday (Monday to Friday)
    int m_interval = 1;

protected:
    qint64 PeriodOf(const QDate& date) const override;
    void DatesInPeriod(qint64 period, std::vector<QDate>& dates) const override;
    int DatesPerPeriod() const override { return m_pattern == 1 ? 5 : 1; }
    bool FieldsValid() const override;
    std::vector<int*> FieldRefs() override { return {&m_pattern, &m_interval}; }
};

class CPlannerWeeklyRule final : public CPlannerRule
{
public:
    int GetType() const override { return kWeekly; }
    std::unique_ptr<CPlannerRule> Clone() const override { return std::make_unique<CPlannerWeeklyRule>(*this); }

    int m_interval = 1;
    int m_days = 0; // bit 0 Monday .. bit 6 Sunday

protected:
    qint64 PeriodOf(const QDate& date) const override;
    void DatesInPeriod(qint64 period, std::vector<QDate>& dates) const override;
    int DatesPerPeriod() const override;
    bool FieldsValid() const override;
    std::vector<int*> FieldRefs() override { return {&m_interval, &m_days}; }
};

class CPlannerMonthlyRule final : public CPlannerRule
{
public:
    int GetType() const override { return kMonthly; }
    std::unique_ptr<CPlannerRule> Clone() const override { return std::make_unique<CPlannerMonthlyRule>(*this); }

    int m_option = 0; // 0 day D of every N months, 1 the Nth day type of every N months
    int m_day = 1;
    int m_dayInterval = 1;
    int m_weekNumber = 0;
    int m_dayType = kAnyDay;
    int m_dayTypeInterval = 1;

protected:
    qint64 PeriodOf(const QDate& date) const override;
    void DatesInPeriod(qint64 period, std::vector<QDate>& dates) const override;
    int DatesPerPeriod() const override { return 1; }
    bool FieldsValid() const override;
    std::vector<int*> FieldRefs() override
    {
        return {&m_option, &m_day, &m_dayInterval, &m_weekNumber, &m_dayType, &m_dayTypeInterval};
    }

private:
    int Interval() const { return m_option == 0 ? m_dayInterval : m_dayTypeInterval; }
};

class CPlannerYearlyRule final : public CPlannerRule
{
public:
    int GetType() const override { return kYearly; }
    std::unique_ptr<CPlannerRule> Clone() const override { return std::make_unique<CPlannerYearlyRule>(*this); }

    int m_option = 0; // 0 month M day D, 1 the Nth day type of month M
    int m_dayMonth = 1;
    int m_day = 1;
    int m_weekNumber = 0;
    int m_dayType = kAnyDay;
    int m_dayTypeMonth = 1;

protected:
    qint64 PeriodOf(const QDate& date) const override;
    void DatesInPeriod(qint64 period, std::vector<QDate>& dates) const override;
    int DatesPerPeriod() const override { return 1; }
    bool FieldsValid() const override;
    std::vector<int*> FieldRefs() override
    {
        return {&m_option, &m_dayMonth, &m_day, &m_weekNumber, &m_dayType, &m_dayTypeMonth};
    }
};

// The wall date of a date value, and back (midnight); the date value's own
// conversion goes through the local clock, which has no 02:30 on the day
// summer time starts.
QDate PlannerDateOf(const COleDateTime& value);
COleDateTime PlannerDateValue(const QDate& date);

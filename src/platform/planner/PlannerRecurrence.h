#pragma once

#include "platform/planner/PlannerProperties.h"
#include "platform/planner/PlannerRule.h"

#include <memory>
#include <vector>

// One occurrence of a series that differs from its rule: deleted, or moved
// and changed. occurrenceDate names the occurrence (its date at midnight);
// start and finish are where the changed occurrence runs now; properties
// hold its changed fields (all of them, as the appointment gave them).
struct PlannerException
{
    COleDateTime occurrenceDate;
    COleDateTime start;
    COleDateTime finish;
    bool deleted = false;
    CPlannerPropertyList properties;

    friend bool operator==(const PlannerException&, const PlannerException&) = default;
};

// One occurrence that a series has in a range.
struct PlannerOccurrence
{
    QDate date; // the occurrence's own date (its key within the series)
    COleDateTime start;
    COleDateTime finish;
    const PlannerException* exception = nullptr; // a changed occurrence
};

// A series: its rule and its exceptions. In an archive an object of class
// "CBCGPRecurrence" (schema 1): the rule object, the exception count (int32),
// then per exception the occurrence date, start and finish (dates), the
// deleted flag (int32) and, for a changed occurrence, its property list object.
class CPlannerRecurrence final : public CArchiveObject
{
public:
    CPlannerRecurrence() = default;
    explicit CPlannerRecurrence(std::unique_ptr<CPlannerRule> rule) : m_rule(std::move(rule)) {}
    CPlannerRecurrence(const CPlannerRecurrence& other);
    CPlannerRecurrence& operator=(const CPlannerRecurrence& other);

    const CPlannerRule* GetRule() const { return m_rule.get(); }
    // A new rule drops every exception: they belong to the old pattern.
    void SetRule(std::unique_ptr<CPlannerRule> rule);

    const std::vector<PlannerException>& GetExceptions() const { return m_exceptions; }
    const PlannerException* FindException(const QDate& date) const;
    // Replaces the exception of the same occurrence date, or adds it.
    void SetException(PlannerException exception);
    void ClearExceptions() { m_exceptions.clear(); }

    // The occurrences that run in [from, to) (start before to, finish at or
    // after from), exceptions applied, by occurrence date. Times are wall
    // times: date plus the rule's time start and time finish.
    std::vector<PlannerOccurrence> Occurrences(const COleDateTime& from, const COleDateTime& to) const;
    // The start and finish the pattern gives an occurrence date.
    COleDateTime OccurrenceStart(const QDate& date) const;
    COleDateTime OccurrenceFinish(const QDate& date) const;

    const ArchiveClassInfo& GetArchiveClass() const override;
    void Store(CArchiveEncoder& out) const override;
    void Load(CArchiveDecoder& in, int schema) override;

    static const ArchiveClassInfo& Class();
    // Every class a series may hold: the recurrence, the rules, the properties.
    static std::vector<ArchiveClassInfo> ArchiveClasses();

    bool SameAs(const CPlannerRecurrence& other) const;

private:
    std::unique_ptr<CPlannerRule> m_rule;
    std::vector<PlannerException> m_exceptions;
};

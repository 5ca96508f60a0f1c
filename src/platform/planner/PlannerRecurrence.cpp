/*
 * Works out which occurrences a series has in a time range, and keeps and archives the exceptions
 * to its rule. The rule supplies dates and times of day; an exception, found by its occurrence's
 * calendar date, then removes the occurrence or replaces its times. Occurrences joins the two, and
 * its results point into the stored exceptions, so they must be used before those change. Store
 * and Load mirror each other field by field.
 */
#include "platform/planner/PlannerRecurrence.h"

#include <algorithm>
#include <cmath>

namespace {

CArchiveObject* CreatePlannerRecurrence()
{
    return new CPlannerRecurrence();
}

const ArchiveClassInfo kRecurrenceClass{"CBCGPRecurrence", 1, 1, &CreatePlannerRecurrence};

// The smallest size of one exception in an archive: three dates and the flag.
constexpr std::uint64_t kMinExceptionBytes = 3 * 12 + 4;

} // namespace

// The rule is copied through its own Clone, so the two series never share one.
CPlannerRecurrence::CPlannerRecurrence(const CPlannerRecurrence& other)
    : m_rule(other.m_rule ? other.m_rule->Clone() : nullptr), m_exceptions(other.m_exceptions)
{}

CPlannerRecurrence& CPlannerRecurrence::operator=(const CPlannerRecurrence& other)
{
    if (this != &other) {
        m_rule = other.m_rule ? other.m_rule->Clone() : nullptr;
        m_exceptions = other.m_exceptions;
    }
    return *this;
}

void CPlannerRecurrence::SetRule(std::unique_ptr<CPlannerRule> rule)
{
    m_rule = std::move(rule);
    m_exceptions.clear();
}

// Compares calendar dates, so a time of day in occurrenceDate does not matter. The pointer is
// valid until the exceptions change.
const PlannerException* CPlannerRecurrence::FindException(const QDate& date) const
{
    for (const PlannerException& exception : m_exceptions) {
        if (PlannerDateOf(exception.occurrenceDate) == date)
            return &exception;
    }
    return nullptr;
}

void CPlannerRecurrence::SetException(PlannerException exception)
{
    const QDate date = PlannerDateOf(exception.occurrenceDate);
    for (PlannerException& existing : m_exceptions) {
        if (PlannerDateOf(existing.occurrenceDate) == date) {
            existing = std::move(exception);
            return;
        }
    }
    m_exceptions.push_back(std::move(exception));
}

COleDateTime CPlannerRecurrence::OccurrenceStart(const QDate& date) const
{
    return PlannerDateValue(date) + (m_rule ? m_rule->m_timeStart : COleDateTimeSpan());
}

// Counted from midnight of the occurrence date, not from its start, so a time finish of 26 hours
// means 02:00 the next day. Without a rule both times are midnight.
COleDateTime CPlannerRecurrence::OccurrenceFinish(const QDate& date) const
{
    return PlannerDateValue(date) + (m_rule ? m_rule->m_timeFinish : COleDateTimeSpan());
}

std::vector<PlannerOccurrence> CPlannerRecurrence::Occurrences(const COleDateTime& from, const COleDateTime& to) const
{
    std::vector<PlannerOccurrence> result;
    const QDate fromDate = PlannerDateOf(from);
    const QDate toDate = PlannerDateOf(to);
    if (!m_rule || !fromDate.isValid() || !toDate.isValid() || !(from < to))
        return result;
    // An occurrence that starts days earlier may still run into the range.
    const double spanDays = std::max(0.0, m_rule->m_timeFinish.m_span);
    // A time finish of 1.25 days rounds up to 2, plus 1 makes 3, so the search begins three days
    // before the range. Dates that turn out too early are dropped by the last test below.
    const qint64 before = static_cast<qint64>(std::ceil(spanDays)) + 1;
    std::vector<QDate> dates = m_rule->DatesBetween(fromDate.addDays(-before), toDate);
    // A changed occurrence may have moved into the range from anywhere.
    for (const PlannerException& exception : m_exceptions) {
        const QDate date = PlannerDateOf(exception.occurrenceDate);
        // An exception on a date the rule does not give is ignored, and a deleted one has nothing
        // to show.
        if (!exception.deleted && date.isValid() && m_rule->IsOccurrenceDate(date))
            dates.push_back(date);
    }
    // A changed occurrence near the range may be listed twice by now. unique removes only
    // neighbouring duplicates, so the sort must come first; it also sets the result's order, by
    // occurrence date even where a moved start differs.
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

    for (const QDate& date : dates) {
        PlannerOccurrence occurrence{date, OccurrenceStart(date), OccurrenceFinish(date), nullptr};
        if (const PlannerException* exception = FindException(date)) {
            if (exception->deleted)
                continue;
            occurrence.start = exception->start;
            occurrence.finish = exception->finish;
            occurrence.exception = exception;
        }
        // Tested after the exception's times are in, so an occurrence moved out of the range is
        // dropped. One that finishes exactly at from counts; one that starts exactly at to does
        // not.
        if (occurrence.start < to && occurrence.finish >= from)
            result.push_back(occurrence);
    }
    return result;
}

const ArchiveClassInfo& CPlannerRecurrence::Class()
{
    return kRecurrenceClass;
}

const ArchiveClassInfo& CPlannerRecurrence::GetArchiveClass() const
{
    return kRecurrenceClass;
}

// Has to name each class that Store can write, nested objects included; a class added there
// belongs here too.
std::vector<ArchiveClassInfo> CPlannerRecurrence::ArchiveClasses()
{
    std::vector<ArchiveClassInfo> classes = CPlannerRule::ArchiveClasses();
    classes.push_back(kRecurrenceClass);
    classes.push_back(CPlannerPropertyList::Class());
    classes.push_back(CPlannerProperty::ValueClass());
    classes.push_back(CPlannerProperty::ImagesClass());
    return classes;
}

void CPlannerRecurrence::Store(CArchiveEncoder& out) const
{
    out.WriteObject(m_rule.get());
    out.WriteInt32(static_cast<std::int32_t>(m_exceptions.size()));
    for (const PlannerException& exception : m_exceptions) {
        out.WriteDate(exception.occurrenceDate);
        out.WriteDate(exception.start);
        out.WriteDate(exception.finish);
        out.WriteInt32(exception.deleted ? 1 : 0);
        // A deleted occurrence has no property list in the archive; Load uses the flag before it
        // to know whether one follows.
        if (!exception.deleted)
            out.WriteObject(&exception.properties);
    }
}

void CPlannerRecurrence::Load(CArchiveDecoder& in, int /*schema*/)
{
    m_exceptions.clear();
    m_rule = in.ReadObjectOf<CPlannerRule>();
    if (!m_rule) {
        in.Fail();
        return;
    }
    const std::int32_t count = in.ReadInt32();
    // An exception takes at least 40 bytes, so with 100 left a count of 3 fails before the loop
    // starts.
    if (count < 0
        || static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(in.Remaining()) / kMinExceptionBytes) {
        in.Fail();
        return;
    }
    for (std::int32_t i = 0; i < count && !in.Failed(); ++i) {
        PlannerException exception;
        exception.occurrenceDate = in.ReadDate();
        exception.start = in.ReadDate();
        exception.finish = in.ReadDate();
        exception.deleted = in.ReadInt32() != 0;
        if (!exception.deleted) {
            std::unique_ptr<CPlannerPropertyList> properties = in.ReadObjectOf<CPlannerPropertyList>();
            if (!properties) {
                in.Fail();
                return;
            }
            exception.properties = std::move(*properties);
        }
        m_exceptions.push_back(std::move(exception));
    }
}

bool CPlannerRecurrence::SameAs(const CPlannerRecurrence& other) const
{
    // Equals needs both rules. Otherwise the pointers are compared, which match only when both are
    // null.
    const bool sameRule = m_rule && other.m_rule ? m_rule->Equals(*other.m_rule) : m_rule == other.m_rule;
    // The exceptions are compared in order, so the same ones stored in another order count as
    // different.
    return sameRule && m_exceptions == other.m_exceptions;
}

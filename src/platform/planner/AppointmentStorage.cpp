/*
 * Keeps appointments in an ordered vector that owns them, with a hash from entry id to raw pointer
 * beside it for quick lookup, so an edit that adds, drops or swaps an object has to touch both.
 * Public edits find the stored object by key, ask the observer where a question applies, change
 * the data and finish in Changed, which raises the revision and calls the listeners. Occurrences
 * are not stored: they are computed from the master's rule and exceptions and handed out as
 * copies, and editing or deleting one alone writes an exception into the master's series.
 */
#include "platform/planner/AppointmentStorage.h"

#include <algorithm>
#include <ostream>

PlannerKey PlannerKey::FromAppointment(const CPlannerAppointment& appointment)
{
    // Passing the recurrence date through a plain date drops any time of day, so two copies of the
    // same occurrence give equal keys.
    if (!appointment.IsOccurrence())
        return Of(appointment.GetEntryId());
    return Occurrence(appointment.GetEntryId(), PlannerDateOf(appointment.GetRecurrenceDate()));
}

void PrintTo(const PlannerKey& key, std::ostream* os)
{
    *os << "key \"" << key.entryId.ToStdString() << "\"";
    if (key.IsOccurrence())
        *os << " occurrence " << PlannerDateOf(key.occurrenceDate).toString(Qt::ISODate).toStdString();
}

CAppointmentStorage::CAppointmentStorage(KeyMaker newEntryId) : m_newEntryId(std::move(newEntryId)) {}

CAppointmentStorage::~CAppointmentStorage() = default;

int CAppointmentStorage::AddChangeListener(std::function<void()> listener)
{
    // Ids count up from 1 and are not handed out again after a removal, so an outdated id cannot
    // remove a listener added later.
    const int id = m_nextListenerId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void CAppointmentStorage::RemoveChangeListener(int id)
{
    // An id that is not registered removes nothing.
    std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

void CAppointmentStorage::Changed()
{
    // Raised before the listeners run, so a listener that compares revisions already sees the new
    // number.
    ++m_revision;
    // A listener may remove itself (a view that closes on the change).
    const auto listeners = m_listeners;
    // The loop runs over a copy because a removal would invalidate iterators into m_listeners and
    // could destroy the function being executed. A listener added during the round is first called
    // on the next change.
    for (const auto& [id, listener] : listeners) {
        // Looks in the live list again before each call: if the first of three listeners removes
        // the second, the second is skipped and the third still runs.
        if (std::any_of(m_listeners.begin(), m_listeners.end(), [id = id](const auto& e) { return e.first == id; }))
            listener();
    }
}

bool CAppointmentStorage::Accepts(const CPlannerAppointment* appointment) const
{
    return appointment && !appointment->IsOccurrence() && appointment->GetStart().IsValid()
           && appointment->GetFinish().IsValid();
}

CString CAppointmentStorage::UniqueKey(const CString& wanted) const
{
    if (!wanted.IsEmpty() && !m_byEntryId.contains(wanted.q()))
        return wanted;
    // The loop ends only on a key that is neither empty nor taken, so the key maker has to come up
    // with a new one eventually.
    CString key;
    do {
        key = m_newEntryId();
    } while (key.IsEmpty() || m_byEntryId.contains(key.q()));
    return key;
}

CPlannerAppointment* CAppointmentStorage::FindMutable(const CString& entryId) const
{
    // The hash holds non-const pointers, which lets const methods share this lookup with the ones
    // that edit.
    return m_byEntryId.value(entryId.q(), nullptr);
}

qsizetype CAppointmentStorage::IndexOf(const CString& entryId) const
{
    const CPlannerAppointment* wanted = FindMutable(entryId);
    if (!wanted)
        return -1;
    // Compares addresses, not ids, so the walk over the vector reads no strings. The cost grows
    // with the number of items, which is why plain lookups use the hash alone.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == wanted)
            return static_cast<qsizetype>(i);
    }
    return -1;
}

CString CAppointmentStorage::Add(std::unique_ptr<CPlannerAppointment> appointment)
{
    // A refused appointment is destroyed on return, since the parameter owns it.
    if (!Accepts(appointment.get()))
        return CString();
    // The appointment's own form of its id (it may trim), then one nobody has.
    appointment->SetEntryId(appointment->GetEntryId());
    appointment->SetEntryId(UniqueKey(appointment->GetEntryId()));
    // Read back from the object so that the hash is filed under exactly the id the appointment
    // reports.
    const CString entryId = appointment->GetEntryId();
    // The pointer is taken before the move below; afterwards the local one is null and null would
    // be filed.
    m_byEntryId.insert(entryId.q(), appointment.get());
    m_items.push_back(std::move(appointment));
    if (m_observer)
        m_observer->OnAppointmentAdded(PlannerKey::Of(entryId));
    Changed();
    return entryId;
}

bool CAppointmentStorage::Remove(const PlannerKey& key, RemoveMode mode)
{
    CPlannerAppointment* stored = FindMutable(key.entryId);
    if (!stored)
        return false;
    // Stays 0 in Quiet mode or without an observer, so an occurrence is then removed alone and its
    // series stays.
    int answer = 0;
    if (key.IsOccurrence()) {
        // The copy proves that the occurrence exists and is not already deleted, and gives the
        // observer an object to look at.
        std::unique_ptr<CPlannerAppointment> occurrence = CloneOccurrence(key);
        if (!occurrence)
            return false;
        if (mode == RemoveMode::Full && m_observer)
            answer = m_observer->OnDeleteAppointment(*occurrence, m_multiStep > 0);
        if (answer < 0)
            return false;
        // Only 0 stops at the single occurrence. A positive answer leaves this branch and reaches
        // the code below, which erases the whole series.
        if (answer == 0) {
            PlannerException deleted;
            deleted.occurrenceDate = PlannerDateValue(PlannerDateOf(key.occurrenceDate));
            deleted.start = occurrence->GetStart();
            deleted.finish = occurrence->GetFinish();
            deleted.deleted = true;
            stored->GetRecurrence()->SetException(std::move(deleted));
            Changed();
            return true;
        }
    } else if (mode == RemoveMode::Full && m_observer) {
        answer = m_observer->OnDeleteAppointment(*stored, m_multiStep > 0);
        if (answer < 0)
            return false;
    }
    // The position has to be found before the hash entry goes, because IndexOf looks the id up
    // there and would return -1 afterwards.
    const qsizetype index = IndexOf(key.entryId);
    m_byEntryId.remove(key.entryId.q());
    m_items.erase(m_items.begin() + index);
    Changed();
    return true;
}

void CAppointmentStorage::RemoveAll()
{
    // Emptied first, so that the hash does not hold pointers to destroyed appointments.
    m_byEntryId.clear();
    m_items.clear();
    if (m_observer)
        m_observer->OnAllAppointmentsRemoved();
    Changed();
}

// Each path that returns false leaves the stored data and the revision as they were, because the
// checks and the observer's question come before the first write.
bool CAppointmentStorage::Update(const PlannerKey& key, const CPlannerAppointment& changed)
{
    const qsizetype index = IndexOf(key.entryId);
    if (index < 0 || changed.IsOccurrence() || !changed.GetStart().IsValid() || !changed.GetFinish().IsValid())
        return false;
    CPlannerAppointment& stored = *m_items[static_cast<std::size_t>(index)];

    if (key.IsOccurrence()) {
        std::unique_ptr<CPlannerAppointment> occurrence = CloneOccurrence(key);
        if (!occurrence)
            return false;
        // Comes from the copy with its exception applied: an occurrence the rule puts at 9:00 but
        // which was moved to 11:00 reports 11:00.
        const COleDateTime previousStart = occurrence->GetStart();
        if (m_observer && !m_observer->OnAppointmentUpdating(key, changed, previousStart))
            return false;
        PlannerException exception;
        // Filed under the date the rule gives, not the new start. An occurrence moved from Monday
        // to Tuesday keeps Monday as its key, so later lookups with that key still find it.
        exception.occurrenceDate = PlannerDateValue(PlannerDateOf(key.occurrenceDate));
        exception.start = changed.GetStart();
        exception.finish = changed.GetFinish();
        exception.properties = changed.GetProperties();
        stored.GetRecurrence()->SetException(std::move(exception));
        if (m_observer)
            m_observer->OnAppointmentUpdated(key, previousStart);
        Changed();
        return true;
    }

    // A copy, because the stored object is destroyed before OnAppointmentUpdated receives this
    // value.
    const COleDateTime previousStart = stored.GetStart();
    if (m_observer && !m_observer->OnAppointmentUpdating(key, changed, previousStart))
        return false;
    std::unique_ptr<CPlannerAppointment> updated = changed.Clone();
    updated->SetEntryId(stored.GetEntryId());
    if (CPlannerRecurrence* series = updated->GetRecurrence()) {
        const CPlannerRecurrence* before = stored.GetRecurrence();
        if (!series->GetRule())
            return false;
        // The exceptions belong to the stored series; a new rule drops them.
        const bool sameRule = before && before->GetRule() && before->GetRule()->Equals(*series->GetRule());
        // Copied from the stored series, so with an equal rule the exceptions come from the
        // storage and not from whatever the changed object carries.
        std::unique_ptr<CPlannerRecurrence> kept = sameRule ? std::make_unique<CPlannerRecurrence>(*before) : nullptr;
        updated->SetRecurrenceRule(series->GetRule()->Clone());
        if (kept)
            updated->SetRecurrence(std::move(kept));
    }
    // Overwrites the pointer under the same id. This must come before the assignment below, which
    // destroys the object that stored refers to.
    m_byEntryId.insert(stored.GetEntryId().q(), updated.get());
    m_items[static_cast<std::size_t>(index)] = std::move(updated);
    if (m_observer)
        m_observer->OnAppointmentUpdated(key, previousStart);
    Changed();
    return true;
}

bool CAppointmentStorage::Replace(const PlannerKey& key, std::unique_ptr<CPlannerAppointment> replacement)
{
    const qsizetype index = IndexOf(key.entryId);
    if (index < 0 || !Accepts(replacement.get()))
        return false;
    const CPlannerAppointment& stored = *m_items[static_cast<std::size_t>(index)];
    // Id and start are copied out, since the stored object is gone once the replacement takes its
    // slot.
    const CString entryId = stored.GetEntryId();
    const COleDateTime previousStart = stored.GetStart();
    replacement->TakeLinksFrom(stored);
    replacement->SetEntryId(entryId);
    // The observer hears of the whole series even when the caller's key named one occurrence.
    const PlannerKey seriesKey = PlannerKey::Of(entryId);
    if (m_observer && !m_observer->OnAppointmentUpdating(seriesKey, *replacement, previousStart))
        return false;
    m_byEntryId.insert(entryId.q(), replacement.get());
    m_items[static_cast<std::size_t>(index)] = std::move(replacement);
    if (m_observer)
        m_observer->OnAppointmentUpdated(seriesKey, previousStart);
    Changed();
    return true;
}

// The callback works directly on the stored object, so it must not add, remove or replace
// appointments meanwhile: the pointer is used again afterwards. The observer is not told, but the
// change listeners are.
CString CAppointmentStorage::Modify(const CString& entryId, const std::function<void(CPlannerAppointment&)>& change)
{
    CPlannerAppointment* stored = FindMutable(entryId);
    if (!stored)
        return CString();
    change(*stored);
    const CString after = stored->GetEntryId();
    if (after != entryId) {
        // The old id is released before the new one is chosen, so the hash never keeps two entries
        // for this appointment.
        m_byEntryId.remove(entryId.q());
        stored->SetEntryId(UniqueKey(after));
        m_byEntryId.insert(stored->GetEntryId().q(), stored);
    }
    Changed();
    return stored->GetEntryId();
}

std::vector<const CPlannerAppointment*> CAppointmentStorage::Masters() const
{
    std::vector<const CPlannerAppointment*> result;
    result.reserve(m_items.size());
    for (const auto& item : m_items)
        result.push_back(item.get());
    return result;
}

std::vector<CString> CAppointmentStorage::EntryIds() const
{
    std::vector<CString> result;
    result.reserve(m_items.size());
    for (const auto& item : m_items)
        result.push_back(item->GetEntryId());
    return result;
}

const CPlannerAppointment* CAppointmentStorage::Find(const CString& entryId) const
{
    return FindMutable(entryId);
}

const CPlannerAppointment* CAppointmentStorage::FindMaster(const PlannerKey& key) const
{
    return FindMutable(key.entryId);
}

std::unique_ptr<CPlannerAppointment> CAppointmentStorage::MakeOccurrence(const CPlannerAppointment& source,
                                                                         const CPlannerRecurrence& series,
                                                                         const QDate& date,
                                                                         const PlannerException* exception) const
{
    std::unique_ptr<CPlannerAppointment> occurrence = source.Clone();
    occurrence->MakeOccurrence(PlannerDateValue(date), false);
    // The times the rule gives are set first, and an exception then overwrites them with its own.
    occurrence->SetInterval(series.OccurrenceStart(date), series.OccurrenceFinish(date));
    if (exception) {
        occurrence->SetProperties(exception->properties);
        occurrence->SetInterval(exception->start, exception->finish);
    }
    return occurrence;
}

std::unique_ptr<CPlannerAppointment> CAppointmentStorage::CloneOccurrence(const PlannerKey& key) const
{
    const CPlannerAppointment* master = FindMutable(key.entryId);
    if (!master || !master->GetRecurrence() || !key.IsOccurrence())
        return nullptr;
    const CPlannerRecurrence& series = *master->GetRecurrence();
    const QDate date = PlannerDateOf(key.occurrenceDate);
    // A date the rule does not produce has no occurrence, so a key made by hand for such a date
    // gives null.
    if (!series.GetRule() || !series.GetRule()->IsOccurrenceDate(date))
        return nullptr;
    const PlannerException* exception = series.FindException(date);
    if (exception && exception->deleted)
        return nullptr;
    return MakeOccurrence(*master, series, date, exception);
}

std::vector<std::unique_ptr<CPlannerAppointment>> CAppointmentStorage::Query(const COleDateTime& from,
                                                                             const COleDateTime& to) const
{
    std::vector<std::unique_ptr<CPlannerAppointment>> result;
    for (const auto& item : m_items) {
        if (const CPlannerRecurrence* series = item->GetRecurrence()) {
            // The occurrences are copies of one copy of the master without its
            // series: copying the series (its exceptions and their
            // properties) for each occurrence would cost more than the rest.
            std::unique_ptr<CPlannerAppointment> plain;
            for (const PlannerOccurrence& occurrence : series->Occurrences(from, to)) {
                // Made on the first hit only, so a series with no occurrence in the range costs no
                // copy. The date set here is provisional: MakeOccurrence sets the right one on
                // each copy.
                if (!plain) {
                    plain = item->Clone();
                    plain->MakeOccurrence(PlannerDateValue(occurrence.date), false);
                }
                result.push_back(MakeOccurrence(*plain, *series, occurrence.date, occurrence.exception));
            }
        } else if (item->GetStart() < to && item->GetFinish() >= from) {
            // An appointment from 9:00 to 10:00 is included when from is 10:00, but not when to is
            // 9:00. Accepting an equal finish also keeps one of zero length that lies exactly on
            // from.
            result.push_back(item->Clone());
        }
    }
    // A stable sort is needed for ties: two appointments starting at 9:00 stay in the order in
    // which they were stored.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a->GetStart() < b->GetStart(); });
    return result;
}

#pragma once

#include "platform/planner/PlannerAppointment.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <vector>

// Names one appointment of the storage: a single appointment or a series by
// its entry id; one occurrence of a series by the master's entry id and the
// occurrence's own date (midnight; a null date for the others).
struct PlannerKey
{
    CString entryId;
    COleDateTime occurrenceDate = NoOccurrence();

    static COleDateTime NoOccurrence()
    {
        COleDateTime none;
        none.SetStatus(COleDateTime::null);
        return none;
    }
    static PlannerKey Of(const CString& entryId) { return PlannerKey{entryId, NoOccurrence()}; }
    static PlannerKey Occurrence(const CString& entryId, const QDate& date)
    {
        return PlannerKey{entryId, PlannerDateValue(date)};
    }
    // The key of an appointment the storage handed out (an occurrence copy
    // knows its date).
    static PlannerKey FromAppointment(const CPlannerAppointment& appointment);

    bool IsOccurrence() const { return occurrenceDate.IsValid(); }
    friend bool operator==(const PlannerKey&, const PlannerKey&) = default;
};
void PrintTo(const PlannerKey& key, std::ostream* os);

// What the storage tells about its changes. Every call comes on the thread
// that made the change, during that change.
class IAppointmentStorageObserver
{
public:
    virtual ~IAppointmentStorageObserver() = default;
    virtual void OnAppointmentAdded(const PlannerKey& key) = 0;
    // Asked before a change; false keeps the appointment as it is.
    // previousStart is where the appointment runs before the change.
    virtual bool OnAppointmentUpdating(const PlannerKey& key, const CPlannerAppointment& changed,
                                       const COleDateTime& previousStart) = 0;
    virtual void OnAppointmentUpdated(const PlannerKey& key, const COleDateTime& previousStart) = 0;
    virtual void OnAllAppointmentsRemoved() = 0;
    // Asked before the full form of Remove takes an appointment away:
    // -1 keeps it, 0 removes it (an occurrence alone), 1 removes its whole
    // series when it is an occurrence. insideMultiStep is true while a
    // multi-step change such as a paste runs (see CMultiStepScope).
    virtual int OnDeleteAppointment(const CPlannerAppointment& appointment, bool insideMultiStep) = 0;
};

// The planner's appointments. The storage owns them: it gives each its entry
// id when it is added (a fresh one when it has none or another appointment
// has it), and everyone else holds keys, never pointers. Pointers it returns
// are valid until the next change. The order of the appointments is the
// order they were added in. One thread (the user-interface thread) uses it.
class CAppointmentStorage
{
public:
    using KeyMaker = std::function<CString()>;

    // newEntryId makes the entry ids the storage gives.
    explicit CAppointmentStorage(KeyMaker newEntryId);
    ~CAppointmentStorage();
    CAppointmentStorage(const CAppointmentStorage&) = delete;
    CAppointmentStorage& operator=(const CAppointmentStorage&) = delete;

    // The observer (not owned; null for none).
    void SetObserver(IAppointmentStorageObserver* observer) { m_observer = observer; }

    // Views that draw the appointments listen here: a listener is called
    // after every change the storage makes (added, removed, updated,
    // replaced, modified, all removed), after the observer heard of it. It
    // must not change the storage. Returns the id RemoveChangeListener takes.
    int AddChangeListener(std::function<void()> listener);
    void RemoveChangeListener(int id);
    // Grows with every change, so a view can tell whether what it laid out
    // is still what the storage holds.
    quint64 Revision() const { return m_revision; }

    // While a scope lives, the delete question says it runs inside a
    // multi-step change (a paste); scopes nest.
    class CMultiStepScope
    {
    public:
        explicit CMultiStepScope(CAppointmentStorage& storage) : m_storage(storage) { ++m_storage.m_multiStep; }
        ~CMultiStepScope() { --m_storage.m_multiStep; }
        CMultiStepScope(const CMultiStepScope&) = delete;
        CMultiStepScope& operator=(const CMultiStepScope&) = delete;

    private:
        CAppointmentStorage& m_storage;
    };

    // Takes the appointment and tells the observer. Returns its entry id, or
    // an empty text when it is refused: null, an occurrence copy, or a start
    // or finish that is no valid date.
    CString Add(std::unique_ptr<CPlannerAppointment> appointment);

    enum class RemoveMode {
        Quiet, // no question, no notice: the caller speaks for the change
        Full,  // asks the observer's delete question and does what it answers
    };
    // Removes a single appointment or series, or one occurrence (which stays
    // in its series as a deleted exception). True when something was removed.
    bool Remove(const PlannerKey& key, RemoveMode mode);
    // Removes everything; one notice.
    void RemoveAll();

    // Gives the appointment of key the content of changed (the entry id stays;
    // the changed object's own key is ignored). For an occurrence the change
    // becomes (or replaces) its exception. For a series, a different rule
    // drops the exceptions, the same rule keeps them; the series' times follow
    // the rule. The observer may refuse first. True when the change was made.
    bool Update(const PlannerKey& key, const CPlannerAppointment& changed);
    // Puts replacement in place of the single appointment or the whole series
    // of key (an occurrence names its series): it takes over the entry id,
    // the place in the order and the links (TakeLinksFrom). No delete question
    // is asked; the observer sees an update, which it may refuse. False when
    // key names nothing, the replacement is refused as Add refuses, or the
    // observer refuses.
    bool Replace(const PlannerKey& key, std::unique_ptr<CPlannerAppointment> replacement);
    // Changes a stored appointment in place without a notice, for the code
    // that brings appointments in step with another calendar. When the change
    // altered the entry id, the storage takes the new one (or gives a fresh
    // one when it is empty or taken). Returns the entry id afterwards, empty
    // when key names nothing.
    CString Modify(const CString& entryId, const std::function<void(CPlannerAppointment&)>& change);

    std::size_t Count() const { return m_items.size(); }
    // The stored appointments (singles and masters) in order.
    std::vector<const CPlannerAppointment*> Masters() const;
    std::vector<CString> EntryIds() const;
    // The single appointment or master of that entry id; null when none.
    const CPlannerAppointment* Find(const CString& entryId) const;
    // The single appointment or master a key belongs to.
    const CPlannerAppointment* FindMaster(const PlannerKey& key) const;
    // A copy of the occurrence of key (exception applied); null when the
    // series has no such occurrence or it was deleted.
    std::unique_ptr<CPlannerAppointment> CloneOccurrence(const PlannerKey& key) const;
    // Copies of the single appointments and of the occurrences of every series
    // that run in [from, to): start before to, finish at or after from.
    // Sorted by start, then in storage order.
    std::vector<std::unique_ptr<CPlannerAppointment>> Query(const COleDateTime& from, const COleDateTime& to) const;

private:
    CPlannerAppointment* FindMutable(const CString& entryId) const;
    qsizetype IndexOf(const CString& entryId) const;
    CString UniqueKey(const CString& wanted) const;
    // A copy of source (the master, or a copy of it without its series) as
    // the occurrence of date.
    std::unique_ptr<CPlannerAppointment> MakeOccurrence(const CPlannerAppointment& source,
                                                        const CPlannerRecurrence& series, const QDate& date,
                                                        const PlannerException* exception) const;
    bool Accepts(const CPlannerAppointment* appointment) const;
    void Changed();

    KeyMaker m_newEntryId;
    IAppointmentStorageObserver* m_observer = nullptr;
    std::vector<std::unique_ptr<CPlannerAppointment>> m_items;
    QHash<QString, CPlannerAppointment*> m_byEntryId;
    int m_multiStep = 0;
    quint64 m_revision = 0;
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
    int m_nextListenerId = 1;
};

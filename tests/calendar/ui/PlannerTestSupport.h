/*
 * Gives the planner tests short ways to build appointments, fill a storage and send mouse input.
 * PlannerTestStorage ties a storage to an observer that logs update requests and gives answers the
 * test can set beforehand, so a test can refuse a change and then look at what was asked. The
 * mouse helpers deliver events synchronously, so their effects can be checked on the next line.
 * The zone object changes the environment of the whole process and puts it back when destroyed.
 */
#pragma once

// What the planner widget tests share: calendar appointments, a storage whose
// observer writes down what it is asked, mouse events sent straight to a
// widget, and the zone pinned to Europe/Berlin.

#include "calendar/Appointment.h"
#include "platform/planner/AppointmentStorage.h"
#include "platform/planner/PlannerRule.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<CAppointment> PlannerTestAppointment(const COleDateTime& start, const COleDateTime& finish,
                                                            const QString& subject)
{
    return std::make_unique<CAppointment>(start, finish, CString(subject), CPlannerAppointment::kAutomaticColor,
                                          CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
}

// Every week on the given days (bit 0 Monday .. bit 6 Sunday) from first,
// at the given times.
inline std::unique_ptr<CAppointment> PlannerTestWeeklySeries(const QDate& first, int days, int startMinute,
                                                             int finishMinute, const QString& subject)
{
    // The master starts and finishes at the same moment on the first day; the times of the
    // occurrences come from the rule set below.
    auto master = PlannerTestAppointment(PlannerDateValue(first), PlannerDateValue(first), subject);
    auto rule = std::make_unique<CPlannerWeeklyRule>();
    rule->m_startDate = PlannerDateValue(first);
    // The span takes days, hours, minutes and seconds, so minutes since midnight are split up: 600
    // becomes 10 hours and 0 minutes, 630 would become 10 and 30.
    rule->m_timeStart = COleDateTimeSpan(0, startMinute / 60, startMinute % 60, 0);
    rule->m_timeFinish = COleDateTimeSpan(0, finishMinute / 60, finishMinute % 60, 0);
    rule->m_days = days;
    master->SetRecurrenceRule(std::move(rule));
    return master;
}

class CPlannerTestObserver final : public IAppointmentStorageObserver
{
public:
    struct Asked
    {
        PlannerKey key;
        COleDateTime newStart;
        COleDateTime previousStart;
    };

    void OnAppointmentAdded(const PlannerKey&) override { ++added; }
    bool OnAppointmentUpdating(const PlannerKey& key, const CPlannerAppointment& changed,
                               const COleDateTime& previousStart) override
    {
        // Logged before the answer is given, so a refused update is counted here as well, while
        // "updated" counts just those that went through.
        updating.push_back({key, changed.GetStart(), previousStart});
        return allowUpdate;
    }
    void OnAppointmentUpdated(const PlannerKey&, const COleDateTime&) override { ++updated; }
    void OnAllAppointmentsRemoved() override {}
    int OnDeleteAppointment(const CPlannerAppointment&, bool) override { return deleteAnswer; }

    std::vector<Asked> updating;
    int added = 0;
    int updated = 0;
    bool allowUpdate = true;
    // Returned for every delete question. The widget tests use -1 to refuse a cut and 0 to let it
    // happen.
    int deleteAnswer = 0;
};

// A storage with entry ids E1, E2, ... and the recording observer.
struct PlannerTestStorage
{
    // The id function keeps a pointer to this object and the storage keeps one to the observer, so
    // an instance must stay where it was built. The counter is raised first, which makes E1 the
    // first id.
    PlannerTestStorage() : storage([this] { return CString(QStringLiteral("E%1").arg(++lastId)); })
    {
        storage.SetObserver(&observer);
    }
    CString Add(std::unique_ptr<CPlannerAppointment> appointment) { return storage.Add(std::move(appointment)); }

    int lastId = 0;
    // Declared before the storage, so it is destroyed after it and the storage's pointer to it
    // stays valid throughout.
    CPlannerTestObserver observer;
    CAppointmentStorage storage;
};

inline void PlannerTestMouse(QWidget* target, QEvent::Type type, const QPoint& pos,
                             Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Follows Qt's convention: a release no longer lists its button as held, and a move names no
    // button of its own but still lists the held one. A widget that checks buttons() sees a real
    // drag.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
    QCoreApplication::sendEvent(target, &event);
}

// Presses at from, moves in a few steps to to and lets go there.
inline void PlannerTestDrag(QWidget* target, const QPoint& from, const QPoint& to)
{
    // Four moves let the widget see the drag grow: over 40 pixels they land at 10, 20, 30 and 40.
    // The last one is exactly at the release point.
    PlannerTestMouse(target, QEvent::MouseButtonPress, from);
    for (int step = 1; step <= 4; ++step)
        PlannerTestMouse(target, QEvent::MouseMove, from + (to - from) * step / 4);
    PlannerTestMouse(target, QEvent::MouseButtonRelease, to);
}

// The zone of the running test is Europe/Berlin.
class CPlannerTestZone
{
public:
    CPlannerTestZone()
    {
        const char* zone = std::getenv("TZ");
        m_had = zone != nullptr;
        // Copied because the text returned by getenv() may change with the next setenv(). m_had
        // keeps an unset variable apart from an empty one.
        m_zone = zone ? zone : "";
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    // Puts back the former value, or removes the variable if there was none. tzset() is needed
    // because the C library keeps the zone it read last.
    ~CPlannerTestZone()
    {
        if (m_had)
            ::setenv("TZ", m_zone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the environment a second time, possibly while another object still
    // relies on the pinned zone.
    CPlannerTestZone(const CPlannerTestZone&) = delete;
    CPlannerTestZone& operator=(const CPlannerTestZone&) = delete;

private:
    bool m_had = false;
    std::string m_zone;
};

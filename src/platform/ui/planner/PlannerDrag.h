#pragma once

#include "platform/ui/planner/PlannerWidget.h"

#include <QtCore/QPoint>

// What a press of the left button started in the planner.
struct CPlannerWidget::DragState
{
    enum Mode {
        Pending,      // pressed on an appointment; a move starts past the drag distance
        Move,         // moving an appointment
        ResizeStart,  // dragging its start edge
        ResizeFinish, // dragging its finish edge
        SelectTime,   // selecting slots or days
    };
    Mode mode = Pending;
    QPoint pressPoint;
    PlannerHitInfo pressHit;
    PlannerKey key;
    bool daySteps = false; // a bar or a cell line moves by whole days
    bool inBand = false;   // the selection started in the all-day band
    qint64 start = 0;      // the appointment's times before the drag (wall seconds)
    qint64 finish = 0;
    qint64 newStart = 0; // where the drag puts them
    qint64 newFinish = 0;

    bool Changes() const { return mode == Move || mode == ResizeStart || mode == ResizeFinish; }
    bool HasPreview() const { return Changes() && (newStart != start || newFinish != finish); }
};

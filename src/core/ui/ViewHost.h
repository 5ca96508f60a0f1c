#pragma once

#include "platform/CString.h"

class COrganizerView;

// What the document needs of the window that shows its views: a place for a
// new view, the view on show, a way to show another, and a line of status.
// The main window implements it; tests can give the document a small host.
class IViewHost
{
public:
    virtual ~IViewHost() = default;

    // Takes a new view in, hidden, behind the one on show.
    virtual void AddView(COrganizerView* view) = 0;
    virtual COrganizerView* GetActiveView() const = 0;
    // Shows the view (added first when it is new).
    virtual void SetActiveView(COrganizerView* view) = 0;
    virtual void SetMessageText(const CString& text) = 0;
};

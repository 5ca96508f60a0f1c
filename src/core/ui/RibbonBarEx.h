#pragma once

#include "platform/ui/RibbonBar.h"

// The ribbon of the editor windows: the program's ribbon with one more
// operation, a command-state update run at once instead of on the next idle
// pass (a window that has just changed button images calls it).
class CRibbonBarEx : public CRibbonBar
{
    Q_OBJECT

public:
    CRibbonBarEx(CCommandRouter* router, QWidget* parent = nullptr);

    // Runs the command-state pass for the target window now. Commands that
    // nothing on the route handles are always disabled by our routing, so
    // disableIfNoHandler is accepted for the callers' sake only.
    void UpdateCommandUI(QWidget* target, bool disableIfNoHandler);
};

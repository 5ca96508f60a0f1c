#pragma once

#include "core/ui/TavmoraOrganizerDoc.h"

// The home dashboard's entry point that other areas call: the calendar view
// rebuilds the dashboard after it saved the calendar or its colours
// changed. The dashboard view implements it.
class IDashboardRefresh
{
public:
    virtual void RefreshDashboard() = 0;

protected:
    ~IDashboardRefresh() = default;
};

// Rebuilds the document's dashboard when its view exists; creates nothing.
inline void RefreshDashboardView(CTavmoraOrganizerDoc* document)
{
    if (document == nullptr)
        return;
    if (auto* dashboard = dynamic_cast<IDashboardRefresh*>(document->GetView(kViewModeHome)))
        dashboard->RefreshDashboard();
}

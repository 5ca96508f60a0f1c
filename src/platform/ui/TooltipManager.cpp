#include "platform/ui/TooltipManager.h"

#include <map>

namespace {

// User-interface thread only, like the tips themselves.
int g_maxWidth = 0;
std::map<int, TooltipControl> g_controls;

} // namespace

void SetMaxTooltipWidth(int pixels)
{
    g_maxWidth = pixels > 0 ? pixels : 0;
}

int MaxTooltipWidth()
{
    return g_maxWidth;
}

bool SetTooltipControl(int type, TooltipControl control)
{
    g_controls[type] = control;
    return true;
}

TooltipControl GetTooltipControl(int type)
{
    auto it = g_controls.find(type);
    if (it == g_controls.end())
        it = g_controls.find(kTooltipTypeAll);
    return it == g_controls.end() ? TooltipControl::Standard : it->second;
}

void ResetTooltipRegistrations()
{
    g_maxWidth = 0;
    g_controls.clear();
}

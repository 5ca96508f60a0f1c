/*
 * Adds an immediate command-state pass to the ribbon, limited to targets in its own window.
 */
#include "core/ui/RibbonBarEx.h"

#include "platform/ui/CommandRouting.h"

CRibbonBarEx::CRibbonBarEx(CCommandRouter* router, QWidget* parent) : CRibbonBar(router, parent) {}

void CRibbonBarEx::UpdateCommandUI(QWidget* target, bool disableIfNoHandler)
{
    (void)disableIfNoHandler;
    // A null target passes and updates this ribbon's window.
    if (target && target->window() != window())
        return;
    if (Router())
        Router()->UpdateAll();
    update();
}

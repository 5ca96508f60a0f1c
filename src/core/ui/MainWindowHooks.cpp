#include "core/ui/MainWindowHooks.h"

MainWindowHooks& TheMainWindowHooks()
{
    // Only the user-interface thread makes, ends and asks the main window.
    static MainWindowHooks hooks;
    return hooks;
}

#include "core/ui/TerminationClose.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

void CloseWindowsForTermination(QWidget* mainWindow)
{
    // A window's close can destroy others (a dialog and its owner): hold
    // them weakly while walking.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != mainWindow && window->isVisible())
            windows.append(window);
    for (const QPointer<QWidget>& window : windows)
        if (window && window->isVisible())
            window->close();
    if (mainWindow)
        mainWindow->close();
}

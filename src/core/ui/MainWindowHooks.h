#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class QPixmap;

// What the shared windows need of the program's main window, without
// depending on it: the window a dialog without an owner is kept above, and
// the custom pictures its ribbon's tips show. The main window fills the one
// record while it lives and empties it when it goes.
struct MainWindowHooks
{
    QPointer<QWidget> window;
    std::function<const QPixmap*(int commandId)> customRibbonImage;
};

MainWindowHooks& TheMainWindowHooks();

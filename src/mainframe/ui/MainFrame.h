#pragma once

#include <QtWidgets/QMainWindow>

// The main window of the organizer.
class CMainFrame : public QMainWindow
{
    Q_OBJECT

public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;
};

#pragma once

#include "platform/CString.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

// The splash window shown while the program starts: title, version, a status
// line and a progress bar. Each step repaints at once and lets queued events
// run, so the window keeps painting while start-up works.
class CTavmoraSplashWnd : public QWidget
{
    Q_OBJECT

public:
    CTavmoraSplashWnd();

    // Shows the window centred on the primary screen; false when it cannot
    // be shown.
    bool CreateSplashWindow();
    void SetStep(int progress, const CString& status);

    int GetProgress() const { return m_progress; }
    CString GetStatusText() const { return m_status; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_logo;
    int m_progress = 0;
    CString m_status;
};

extern const wchar_t* const kProductVersionText; // "Version 1.1.4.69 (Build 69)"

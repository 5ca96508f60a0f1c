#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QFrame>

class QLabel;
class QTimer;

struct DesktopAlertOptions
{
    QString caption;
    QString text;        // plain text, may hold several lines
    QString linkText;    // empty: no link
    int linkCommand = 0; // reported by LinkActivated
    QIcon icon;
    int autoCloseMs = 3000; // 0: stays until closed
    int transparency = 255; // 0 (clear) to 255 (opaque)
    bool animate = true;    // fades in
    bool smallCaption = true;
};

// A frameless popup in the corner of the screen, above other windows, that
// closes itself after a while.
class CDesktopAlert : public QFrame
{
    Q_OBJECT

public:
    explicit CDesktopAlert(const DesktopAlertOptions& options, QWidget* parent = nullptr);

    // Shows the alert at the bottom right of the available screen area.
    void ShowAlert();
    const DesktopAlertOptions& Options() const { return m_options; }

Q_SIGNALS:
    void LinkActivated(int command);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    DesktopAlertOptions m_options;
    QTimer* m_closeTimer = nullptr;
};

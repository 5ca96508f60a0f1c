#pragma once

#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>

class CRibbonBar;
class QLabel;
class QMenu;

// The screentip of the whole program. Once registered, every tooltip is
// shown by this class: it looks like the usual tip, except that over a
// ribbon element whose command has a custom picture in the main window it
// shows that picture as the tip's icon.
class CRibbonTooltipCtrl : public QFrame
{
    Q_OBJECT

public:
    // Makes every tooltip of the application one of these (start-up).
    static void Register();
    static bool IsRegistered();
    // The tip on screen now, or null.
    static CRibbonTooltipCtrl* Current();

    // Creation: remembers the ribbon bar or the dropped-down ribbon menu the
    // tip belongs to.
    explicit CRibbonTooltipCtrl(QWidget* owner);
    ~CRibbonTooltipCtrl() override;

    // Before showing: the command of the ribbon element under the cursor
    // (0 when none), then the text and icon.
    void ShowTip(const QPoint& globalPos, const QString& text);
    void UpdateCommandId(const QPoint& globalPos);

    // The main window's custom picture for the command when the tip sits in
    // the main window; otherwise the usual tip (no icon, empty size).
    QSize GetIconSize() const;
    bool DrawIcon(QPainter& painter, const QRect& rect) const;

    QPointer<QMenu> m_pMenuBar;
    QPointer<CRibbonBar> m_pRibbonBar;
    int m_nCommandID = 0;

private:
    const QPixmap* CustomImage() const;

    QPointer<QWidget> m_owner;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
};

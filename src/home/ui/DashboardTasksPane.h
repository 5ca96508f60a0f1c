#pragma once

#include "platform/CString.h"

#include <QtWidgets/QScrollArea>

#include <functional>

class QVBoxLayout;

// One line of text in a group of the Home page; a line with a command id
// runs it when clicked.
class CDashboardTextLine final : public QWidget
{
    Q_OBJECT

public:
    CDashboardTextLine(const CString& text, int commandId, int stripe, bool itemLine, QWidget* parent = nullptr);

    QString Text() const { return m_text; }
    int CommandId() const { return m_commandId; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void Clicked(int commandId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_text;
    int m_commandId;
    int m_stripe;    // 0 for the 1st, 3rd, ... line of its group
    bool m_itemLine; // a line that stands for rows: the item colour
    bool m_hot = false;
};

// The scrolling page of the Home view: groups stacked from the top, each a
// caption over its lines and grids.
class CMainTasksPane final : public QScrollArea
{
    Q_OBJECT

public:
    explicit CMainTasksPane(QWidget* parent = nullptr);

    // Removes every group (and the grids in them).
    void RemoveAllGroups();
    // A new group at the bottom; the handle for the calls below.
    QWidget* AddGroup(const CString& caption);
    // A line of text; commandId 0 for none. itemLine: the line stands for a
    // row or message ("No incomplete tasks").
    CDashboardTextLine* AddLine(QWidget* group, const CString& text, int commandId = 0, bool itemLine = false);
    // Takes the window in as part of the group, that many pixels high.
    void AddWindow(QWidget* group, QWidget* window, int height);
    QList<QWidget*> Groups() const;
    // The colours of the page for the current palette.
    void ApplyLook();

Q_SIGNALS:
    void LineClicked(int commandId);

protected:
    bool event(QEvent* event) override;

private:
    QWidget* m_content;
    QVBoxLayout* m_layout;
};

// The page's colours: the light blue page of the light looks, the palette's
// own colours (with readable captions) in a dark look.
struct DashboardPaneColors
{
    QColor page;
    QColor stripeOdd;
    QColor stripeEven;
    QColor hot;
    QColor caption;
    QColor captionHot;
    QColor itemText;
    QColor text;
};
DashboardPaneColors DashboardPaneColorsFor(const QPalette& palette);

#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QStatusBar>

#include <map>
#include <set>

class CCommandRouter;
class QProgressBar;
class QSlider;

// A status bar of elements known by id: text panes (clickable ones issue
// their id as a command), a temporary progress bar, and in the right-hand
// area further panes and a slider with zoom buttons.
class CRibbonStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    CRibbonStatusBar(CCommandRouter* router, QWidget* parent = nullptr);

    // widthText: the pane is wide enough for it.
    void AddPane(int id, const QString& text, bool clickable, const QIcon& icon, const QString& label,
                 const QString& widthText = {});
    void AddExtendedPane(int id, const QString& text, bool clickable, const QString& label,
                         const QString& widthText = {});
    QSlider* AddExtendedSlider(int id, int width, int minimum, int maximum, int position, const QString& label);
    QProgressBar* AddProgress(int id, int width, int height, bool infinite);
    bool RemoveElement(int id);
    QWidget* Element(int id) const;

    void SetPaneText(int id, const QString& text);
    QString PaneText(int id) const;
    // The room left between the left-hand elements and the right-hand area.
    int FreeWidth() const;

private:
    // The widget that sits in the bar for an element (a slider's box).
    QWidget* OuterOf(QWidget* element) const;
    // A temporary message hides the left-hand elements, and only it: they
    // show again when it ends.
    void FitLeftElementsToMessage();

    CCommandRouter* m_router;
    std::map<int, QWidget*> m_elements;
    std::set<int> m_leftIds; // elements in the left-hand area, under a message
};

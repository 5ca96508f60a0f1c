#pragma once

#include "platform/CString.h"

#include <QtWidgets/QMainWindow>

class COrganizerView;
class CTavmoraOrganizerDoc;
class QStackedWidget;

// The main window of the organizer: it hosts the document's six views, one
// at a time, and comes forward when a later start asks for it. The one
// instance is reachable process-wide through GetMainFrame.
class CMainFrame : public QMainWindow
{
    Q_OBJECT

public:
    explicit CMainFrame(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The live main window, or null.
    static CMainFrame* GetMainFrame();

    CTavmoraOrganizerDoc* GetActiveDocument() const { return m_document; }

    // Shows a view mode (0..5) and remembers it as the last one shown.
    void SwitchViewMode(int mode);
    // The activation a later start sends: show, restore and raise.
    void OnShowExistingInstance();

    // What the document needs of its frame.
    QStackedWidget* GetViewStack() const { return m_stack; }
    COrganizerView* GetActiveView() const;
    void SetActiveView(COrganizerView* view);
    void SetMessageText(const CString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CTavmoraOrganizerDoc* m_document;
    QStackedWidget* m_stack;
};

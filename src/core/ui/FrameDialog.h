#pragma once

#include "core/ui/OrganizerHost.h"
#include "platform/CString.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/RibbonBar.h"

#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QMainWindow>

#include <utility>
#include <vector>

class CRibbonBarEx;
class CRibbonStatusBar;
class QEventLoop;

// A top-level window with its own ribbon, application button and status
// bar that runs like a dialog: modally (DoModal: 1 OK, 2 Cancel or the close
// box, 0 when the window could not be made, -1 on a window already shown
// modelessly) or modelessly (CreateModeless; the object then belongs to the
// window and is deleted when it closes). The editor windows derive from it.
//
// A modal run blocks input to its owner's window, as a dialog does, and never
// deletes the object: the caller owns it. A window with a registry section
// keeps its placement, docking and ribbon layout under the workspace base
// extended by that section.
class CFrameDialog : public QMainWindow, public ICommandTarget
{
    Q_OBJECT

public:
    CFrameDialog();
    CFrameDialog(int resourceId, QWidget* parent);
    ~CFrameDialog() override;

    virtual int DoModal();
    virtual void OnOK();
    virtual void OnCancel();
    virtual bool CreateRibbonBar();
    virtual bool CreateStatusBar();
    virtual bool CreateDialogBars();
    virtual bool LoadPanelImages();
    virtual void AddMainButton();
    virtual void AddRibbonCategories();
    virtual void AddQuickAccessCommands();
    virtual void AddKeyTips();
    virtual void ShowRibbonCustomizeDialog(int startPage);
    virtual CString GetRegistrySection() const;
    virtual bool CreateModeless(bool noOwner);
    // Makes the window (client area, ribbon, status bar, header bars) and
    // restores its layout; false when any part could not be made.
    virtual bool LoadFrame(int resourceId, QWidget* owner);

    // Ends a modal run with the result (ignored for a modeless window).
    void EndDialog(int result);
    // Fills a Categorize menu button with the six categories (commands
    // ID_CATEGORY_FIRST..ID_CATEGORY_LAST).
    void AddCategoryMenuItems(RibbonElement* categorize);

    CRibbonBarEx* GetRibbonBar() const { return m_wndRibbonBar; }
    CRibbonStatusBar* GetStatusBar() const { return m_wndStatusBar; }
    CCommandRouter* GetCommandRouter() const { return m_router; }
    const CCommandMap& GetCommandMap() const override { return m_commands; }
    bool IsModeless() const { return m_bModeless; }
    bool IsModalLoopRunning() const { return m_modalLoop != nullptr; }
    int GetModalResult() const { return m_nModalResult; }
    int GetResourceId() const { return m_nIDResource; }
    QWidget* GetTopWindow() const { return m_hWndTop; }
    // The main window this window reports its status to; null when it was
    // opened without one or that window has gone.
    void SetHost(IOrganizerHost* host) { m_host = COrganizerHostRef(host); }
    IOrganizerHost* GetHost() const { return m_host.Get(); }
    virtual bool IsPrintPreviewActive() const { return false; }

    // The window's own shortcuts, by command id.
    using Accelerator = std::pair<int, QKeySequence>;

protected:
    // Data exchange in the saving direction; false keeps the window open.
    virtual bool UpdateData(bool saveAndValidate);
    // Makes the client area (the body view of an editor window).
    virtual bool OnCreateClient();
    // The active view's commands come before the frame's.
    virtual const ICommandTarget* GetActiveViewTarget() const { return nullptr; }
    virtual std::vector<Accelerator> GetAccelerators() const { return {}; }
    virtual void ClosePrintPreview() {}

    void closeEvent(QCloseEvent* event) override;

    CRibbonBarEx* m_wndRibbonBar = nullptr;
    RibbonApplicationButton m_MainButton;
    CRibbonStatusBar* m_wndStatusBar = nullptr;
    QList<QIcon> m_PanelImages;
    QPointer<QWidget> m_pParentWnd;
    QPointer<QWidget> m_hWndTop;
    int m_nIDResource = 0;
    bool m_bModeless = false;
    int m_nModalResult = 0;
    CCommandMap m_commands;
    CCommandRouter* m_router = nullptr;

private:
    QWidget* FindSafeOwner();
    bool OnCreate();
    void ApplyRibbonBackground();
    void PostClose();

    QEventLoop* m_modalLoop = nullptr;
    bool m_created = false;
    COrganizerHostRef m_host;
};

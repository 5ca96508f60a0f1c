#include "core/ui/FrameDialog.h"

#include "core/ApplicationDefaults.h"
#include "core/SettingsValues.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/FrameDialogState.h"
#include "core/ui/MainWindowHooks.h"
#include "core/ui/QuickAccessCustomizePage.h"
#include "core/ui/RibbonBarEx.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/RibbonImages.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RibbonStatusBar.h"
#include "platform/ui/WaitCursor.h"

#include <QtCore/QEventLoop>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QShortcut>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// The look whose ribbon is drawn in the scenic style: the application button
// then carries the label "File".
constexpr int kScenicLookTheme = 12;

int WorkspaceFlag(const char* name, int CTavmoraOrganizerApp::*member)
{
    if (const CTavmoraOrganizerApp* app = CTavmoraOrganizerApp::Instance())
        return app->*member;
    return OpenSettings()->value(QLatin1String(kWorkspaceBase) + QLatin1Char('/') + QLatin1String(name), 1).toInt();
}

QIcon CategoryIcon(int index)
{
    const std::uint32_t colorRef = GetApplicationDefaults().GetCategoryBackgroundColor(index);
    const QColor color(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                       static_cast<int>((colorRef >> 16) & 0xFF));
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(color.darker(140));
    painter.setBrush(color);
    painter.drawRect(1, 2, 13, 11);
    return QIcon(pixmap);
}

} // namespace

CFrameDialog::CFrameDialog() : CFrameDialog(0, nullptr) {}

CFrameDialog::CFrameDialog(int resourceId, QWidget* parent)
    : QMainWindow(nullptr), m_pParentWnd(parent), m_nIDResource(resourceId)
{
    setObjectName(QStringLiteral("FrameDialog"));
    setMinimumSize(400, 400);
    m_router = new CCommandRouter(this, [this]() {
        std::vector<const ICommandTarget*> route;
        if (const ICommandTarget* view = GetActiveViewTarget())
            route.push_back(view);
        route.push_back(this);
        return route;
    });
    m_commands.On(ID_APP_OPTIONS, [this]() { ShowRibbonCustomizeDialog(0); });
    // Escape closes the window as its close box does (a changed item is then
    // saved or asked about, as there); a pop-up open in it takes the key first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("EscapeCloses"));
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

CFrameDialog::~CFrameDialog()
{
    // Deleted from elsewhere while its modal run is still going: the run ends
    // and DoModal returns without touching the object again.
    if (m_modalLoop)
        m_modalLoop->exit(-1);
}

bool CFrameDialog::UpdateData(bool)
{
    return true;
}

bool CFrameDialog::OnCreateClient()
{
    return true;
}

QWidget* CFrameDialog::FindSafeOwner()
{
    QWidget* owner = m_pParentWnd ? m_pParentWnd->window() : nullptr;
    if (!owner)
        owner = TheMainWindowHooks().window.data();
    if (owner == this)
        owner = nullptr;
    m_hWndTop = owner;
    return owner;
}

bool CFrameDialog::LoadFrame(int resourceId, QWidget* owner)
{
    const CWaitCursor wait;
    const CString section = GetRegistrySection();
    m_nIDResource = resourceId;
    if (owner) {
        // Kept above its owner without being its Qt child, so the owner's
        // end never deletes an object its caller still holds.
        winId();
        owner->winId();
        if (QWindow* handle = windowHandle())
            handle->setTransientParent(owner->windowHandle());
    }
    std::unique_ptr<CRegistryBaseScope> scope;
    if (!section.IsEmpty()) {
        scope = std::make_unique<CRegistryBaseScope>(section.q());
        LoadFramePlacement(*this);
    }
    if (!OnCreateClient() || !OnCreate())
        return false;
    for (const Accelerator& accelerator : GetAccelerators()) {
        QAction* action = m_router->Action(accelerator.first);
        QList<QKeySequence> keys = action->shortcuts();
        keys.append(accelerator.second);
        action->setShortcuts(keys);
    }
    if (scope)
        LoadFrameDialogState(*this, m_wndRibbonBar);
    m_created = true;
    m_router->UpdateAll();
    return true;
}

bool CFrameDialog::OnCreate()
{
    if (!CreateRibbonBar() || !CreateStatusBar() || !CreateDialogBars())
        return false;
    m_wndRibbonBar->Realize();
    return true;
}

bool CFrameDialog::CreateRibbonBar()
{
    m_wndRibbonBar = new CRibbonBarEx(m_router, this);
    m_wndRibbonBar->setObjectName(QStringLiteral("RibbonBar"));
    connect(m_wndRibbonBar, &CRibbonBar::CustomizeRequested, this, [this]() { ShowRibbonCustomizeDialog(0); });
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("RibbonArea"));
    auto* layout = new QVBoxLayout(top);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_wndRibbonBar);
    setMenuWidget(top);
    // The ribbon's minimise button is shown in every look, as on the main
    // window's ribbon.
    ApplyRibbonBackground();
    if (!LoadPanelImages())
        return false;
    AddMainButton();
    AddRibbonCategories();
    AddQuickAccessCommands();
    AddKeyTips();
    return true;
}

void CFrameDialog::ApplyRibbonBackground()
{
    // Only the three Office 2013 looks carry a picture here, never tinted;
    // the main window handles the other looks itself.
    const int theme = CurrentApplicationLookTheme();
    if (theme != 19 && theme != 20 && theme != 21)
        return;
    const int backgroundImage = WorkspaceFlag("BackgroundImage", &CTavmoraOrganizerApp::m_backgroundImage);
    m_wndRibbonBar->SetBackgroundImage(QPixmap::fromImage(RibbonBackgroundPicture(19, backgroundImage)));
}

bool CFrameDialog::CreateStatusBar()
{
    m_wndStatusBar = new CRibbonStatusBar(m_router, this);
    m_wndStatusBar->setObjectName(QStringLiteral("StatusBar"));
    setStatusBar(m_wndStatusBar);
    return true;
}

bool CFrameDialog::CreateDialogBars()
{
    return true;
}

bool CFrameDialog::LoadPanelImages()
{
    return false;
}

void CFrameDialog::AddMainButton()
{
    m_MainButton.id = ID_APP_MAIN_BUTTON;
    m_MainButton.image = ProgramIcon();
    m_MainButton.tooltip = QStringLiteral("File");
    m_MainButton.description = QStringLiteral(
        "Click here to see everything you can do with your document, including saving, printing or sharing it "
        "with others");
    m_MainButton.text = CurrentApplicationLookTheme() == kScenicLookTheme ? QStringLiteral("File") : QString();
    m_wndRibbonBar->SetApplicationButton(m_MainButton);
}

void CFrameDialog::AddRibbonCategories() {}

void CFrameDialog::AddQuickAccessCommands() {}

void CFrameDialog::AddKeyTips()
{
    m_MainButton.keyTip = QStringLiteral("f");
    m_wndRibbonBar->SetApplicationButton(m_MainButton);
}

CString CFrameDialog::GetRegistrySection() const
{
    return CString();
}

void CFrameDialog::AddCategoryMenuItems(RibbonElement* categorize)
{
    if (!categorize)
        return;
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    for (int i = 0; i <= ID_CATEGORY_LAST - ID_CATEGORY_FIRST; ++i)
        categorize->AddItem(MakeRibbonButton(ID_CATEGORY_FIRST + i, defaults.GetCategoryName(i).q(), CategoryIcon(i)));
    // Opens its menu wherever it is clicked.
    categorize->kind = RibbonElementKind::MenuButton;
    categorize->id = 0;
}

void CFrameDialog::ShowRibbonCustomizeDialog(int startPage)
{
    QPointer<CFrameDialog> self(this);
    CPropertySheet sheet(QStringLiteral("Options"), this);
    sheet.setObjectName(QStringLiteral("RibbonCustomizeSheet"));
    sheet.SetApplyButtonVisible(false);
    auto* page = new CQuickAccessCustomizePage(m_wndRibbonBar);
    sheet.AddPage(page);
    sheet.DoModal(startPage);
    // The sheet's own loop may have seen this window closed and deleted.
    if (!self)
        return;
    m_router->RequestIdleUpdate();
}

int CFrameDialog::DoModal()
{
    if (m_bModeless || m_modalLoop)
        return -1;
    QWidget* owner = FindSafeOwner();
    QPointer<CFrameDialog> self(this);
    try {
        if (!m_created) {
            setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
            if (!LoadFrame(m_nIDResource, owner))
                return m_nModalResult;
        }
    } catch (...) {
        return -1;
    }
    // Input to the owner's window is blocked for the run, as a dialog's is.
    setWindowModality(owner ? Qt::WindowModal : Qt::NonModal);
    m_nModalResult = -1;
    QEventLoop loop;
    m_modalLoop = &loop;
    show();
    raise();
    activateWindow();
    m_router->RequestIdleUpdate();
    try {
        loop.exec(QEventLoop::DialogExec);
    } catch (...) {
        if (self)
            m_nModalResult = -1;
    }
    if (!self)
        return -1;
    m_modalLoop = nullptr;
    const bool wasActive = isActiveWindow();
    // The run has ended: the close saves the layout and hides the window.
    close();
    hide();
    setWindowModality(Qt::NonModal);
    if (owner && wasActive)
        owner->activateWindow();
    return m_nModalResult;
}

bool CFrameDialog::CreateModeless(bool noOwner)
{
    if (m_created)
        return false;
    QWidget* owner = noOwner ? nullptr : FindSafeOwner();
    if (!LoadFrame(m_nIDResource, owner))
        return false;
    m_bModeless = true;
    m_nModalResult = -1;
    setAttribute(Qt::WA_DeleteOnClose);
    return true;
}

void CFrameDialog::EndDialog(int result)
{
    if (m_bModeless)
        return;
    if (IsPrintPreviewActive())
        ClosePrintPreview();
    if (m_modalLoop) {
        m_nModalResult = result;
        m_modalLoop->exit(result);
    }
}

void CFrameDialog::PostClose()
{
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CFrameDialog::OnOK()
{
    if (!UpdateData(true))
        return;
    if (m_bModeless) {
        m_nModalResult = 1;
        PostClose();
    } else {
        EndDialog(1);
    }
}

void CFrameDialog::OnCancel()
{
    if (m_bModeless) {
        m_nModalResult = 2;
        PostClose();
    } else {
        EndDialog(2);
    }
}

void CFrameDialog::closeEvent(QCloseEvent* event)
{
    if (IsPrintPreviewActive()) {
        ClosePrintPreview();
        event->ignore();
        return;
    }
    // The close box is Cancel while the window is still open for business.
    if ((m_bModeless && m_nModalResult == -1) || m_modalLoop) {
        event->ignore();
        OnCancel();
        return;
    }
    const CString section = GetRegistrySection();
    if (!section.IsEmpty() && m_created) {
        const CRegistryBaseScope scope(section.q());
        SaveFrameDialogState(*this, m_wndRibbonBar);
    }
    event->accept();
}

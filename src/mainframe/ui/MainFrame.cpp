#include "mainframe/ui/MainFrame.h"

#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "platform/SettingsFile.h"

#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStatusBar>

namespace {
QPointer<CMainFrame> g_mainFrame;
}

CMainFrame::CMainFrame(CTavmoraOrganizerDoc* document, QWidget* parent)
    : QMainWindow(parent)
    , m_document(document)
    , m_stack(new QStackedWidget(this))
{
    g_mainFrame = this;
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Tavmora Organizer"));
    m_stack->setObjectName(QStringLiteral("ViewStack"));
    setCentralWidget(m_stack);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    resize(1024, 720);

    if (m_document) {
        connect(m_document, &CTavmoraOrganizerDoc::TitleChanged, this, [this](const QString& title) {
            setWindowTitle(title.isEmpty() ? QStringLiteral("Tavmora Organizer")
                                           : title + QStringLiteral(" - Tavmora Organizer"));
        });
        auto* home = new CPlaceholderView(kViewModeHome, m_document, m_stack);
        home->SetPaneId(kViewPaneFirst);
        m_stack->addWidget(home);
        m_stack->setCurrentWidget(home);
        m_document->AdoptHomeView(this);
    }
}

CMainFrame::~CMainFrame()
{
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

CMainFrame* CMainFrame::GetMainFrame()
{
    return g_mainFrame.data();
}

void CMainFrame::SwitchViewMode(int mode)
{
    if (mode < 0 || mode >= kViewModeCount || !m_document)
        return;
    m_document->SetViewMode(mode);
    OpenSettings()->setValue(QStringLiteral("Startup/LastViewMode"), mode);
}

void CMainFrame::OnShowExistingInstance()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

COrganizerView* CMainFrame::GetActiveView() const
{
    return qobject_cast<COrganizerView*>(m_stack->currentWidget());
}

void CMainFrame::SetActiveView(COrganizerView* view)
{
    if (view && m_stack->indexOf(view) < 0)
        m_stack->addWidget(view);
    if (view)
        m_stack->setCurrentWidget(view);
}

void CMainFrame::SetMessageText(const CString& text)
{
    statusBar()->showMessage(text.q());
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_document) {
        m_document->SaveModified();
        m_document->DestroyViewsExcept(GetActiveView());
    }
    event->accept();
}

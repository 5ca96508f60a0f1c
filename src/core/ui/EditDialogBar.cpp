/*
 * Turns a form of controls into a fixed docking bar at the top of an editor window. Create joins
 * the bar to its frame, lets the derived class build the form through CreateControls, docks it and
 * then runs OnInitDialog. BindControl ties a control to a command of that frame, so it works from
 * CreateControls onwards.
 */
#include "core/ui/EditDialogBar.h"

#include "core/ui/FrameDialog.h"

#include <QtGui/QAction>
#include <QtWidgets/QVBoxLayout>

CEditDialogBar::CEditDialogBar(QWidget* parent) : QDockWidget(parent)
{
    setObjectName(QStringLiteral("EditDialogBar"));
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    // A header bar has no caption of its own.
    setTitleBarWidget(new QWidget(this));
}

bool CEditDialogBar::Create(CFrameDialog* frame, int barId)
{
    if (!frame)
        return false;
    // Set before CreateControls runs, because BindControl does nothing without a frame.
    m_frame = frame;
    m_barId = barId;
    setObjectName(QStringLiteral("EditDialogBar_%1").arg(barId));
    setParent(frame);
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("EditDialogBarForm"));
    if (!CreateControls(form)) {
        // m_form stays null on this path, so a later OnInitDialog answers false.
        delete form;
        return false;
    }
    m_form = form;
    setWidget(form);
    frame->addDockWidget(Qt::TopDockWidgetArea, this);
    frame->resizeDocks({this}, {form->sizeHint().height()}, Qt::Vertical);
    show();
    OnInitDialog();
    return true;
}

bool CEditDialogBar::CreateControls(QWidget* form)
{
    (void)form;
    return true;
}

bool CEditDialogBar::OnInitDialog()
{
    if (!m_form)
        return false;
    if (!OnInitBar())
        return false;
    // The dialog manager's default focus: the first control that takes it.
    if (QWidget* first = m_form->nextInFocusChain(); first && m_form->isAncestorOf(first)) {
        QWidget* candidate = first;
        // Walks the focus chain to the first control that accepts Tab, and stops once the chain
        // leaves the form.
        while (candidate && m_form->isAncestorOf(candidate) && !(candidate->focusPolicy() & Qt::TabFocus))
            candidate = candidate->nextInFocusChain();
        if (candidate && m_form->isAncestorOf(candidate))
            candidate->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

bool CEditDialogBar::OnInitBar()
{
    return true;
}

void CEditDialogBar::BindControl(int id, QWidget* control)
{
    if (!m_frame || !control || id == 0)
        return;
    QAction* action = m_frame->GetCommandRouter()->Action(id);
    auto sync = [control, action]() { control->setEnabled(action->isEnabled()); };
    // Copies the present state at once; the signal reports later changes alone. With the control
    // as context, the connection ends when the control is destroyed.
    sync();
    connect(action, &QAction::changed, control, sync);
}

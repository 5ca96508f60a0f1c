#pragma once

#include <QtWidgets/QDockWidget>

class CFrameDialog;
class QWidget;

// The base of the header bars the editor windows dock below their ribbon: a
// form of controls shown as a docking bar, styled by the window's look. A
// derived bar builds its controls in CreateControls and fills them in
// OnInitBar, which runs once, after the form exists.
class CEditDialogBar : public QDockWidget
{
    Q_OBJECT

public:
    explicit CEditDialogBar(QWidget* parent = nullptr);

    // Makes the form, docks the bar at the top of the frame (every side
    // allowed), takes the form's size as the docked size, shows it and runs
    // the initialisation. False when the form could not be made.
    bool Create(CFrameDialog* frame, int barId);

    // The bar's initialisation: the form's own, then OnInitBar. When it
    // answers true the first control that takes the focus gets it; false
    // leaves the focus alone.
    bool OnInitDialog();
    virtual bool OnInitBar();

    int GetBarId() const { return m_barId; }
    QWidget* GetForm() const { return m_form; }

    // The control's enabled state follows the command's state on the
    // window's route.
    void BindControl(int id, QWidget* control);

protected:
    // Builds the form's controls and layout; false when it cannot.
    virtual bool CreateControls(QWidget* form);

private:
    CFrameDialog* m_frame = nullptr;
    QWidget* m_form = nullptr;
    int m_barId = 0;
};

/*
 * Shows reports in a single shared window, found through a file-level pointer. Show either creates
 * the window or appends to the open one, then brings it to the front. The accumulated text keeps
 * its original line ends and is converted only for display. The pointer is cleared on closing and
 * on destruction, and like the widgets it belongs to the GUI thread.
 */
#include "mainframe/ui/DetailsMessageDialog.h"

#include "mainframe/ui/MainFrame.h"

#include <QtGui/QResizeEvent>
#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

namespace {

// Does not own the window, which deletes itself on closing or goes with its parent.
CDetailsMessageDialog* g_detailsWindow = nullptr;

// The edit shows line ends as the reports write them; Qt wants "\n".
QString DisplayText(const CString& text)
{
    QString shown = text.q();
    // Pairs must go first; replacing single "\r" before them would turn each "\r\n" into two line
    // ends.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace

CDetailsMessageDialog* CDetailsMessageDialog::Current()
{
    return g_detailsWindow;
}

// The returned pointer is good only until the window closes. The owner matters only when a window
// is created.
CDetailsMessageDialog* CDetailsMessageDialog::Show(QWidget* owner, const CString& title, const CString& text)
{
    if (g_detailsWindow == nullptr) {
        // The main window owns it, whichever window asked: a report asked for
        // from a passing window (the send/receive progress) outlives it.
        if (QWidget* mainWindow = CMainFrame::GetMainFrame())
            owner = mainWindow;
        g_detailsWindow = new CDetailsMessageDialog(title, text, owner);
        QWidget* centreOn = owner != nullptr ? owner->window() : nullptr;
        if (centreOn != nullptr && centreOn->isVisible()) {
            const QRect frame = centreOn->frameGeometry();
            g_detailsWindow->move(frame.center() - g_detailsWindow->rect().center());
        }
    } else {
        g_detailsWindow->Append(title, text);
    }
    g_detailsWindow->show();
    g_detailsWindow->raise();
    g_detailsWindow->activateWindow();
    return g_detailsWindow;
}

CDetailsMessageDialog::CDetailsMessageDialog(const CString& title, const CString& text, QWidget* owner)
    : QDialog(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                         | Qt::WindowMinMaxButtonsHint),
      m_text(text)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(title.q());
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("edit%1").arg(kEditId));
    m_edit->setReadOnly(true);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->setTabChangesFocus(true);
    m_edit->setPlainText(DisplayText(m_text));
    m_edit->moveCursor(QTextCursor::Start);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    resize(760, 520);
    LayoutControls();
}

CDetailsMessageDialog::~CDetailsMessageDialog()
{
    // The test spares a newer window that was opened between this one's closing and its deletion.
    if (g_detailsWindow == this)
        g_detailsWindow = nullptr;
}

// A blank text may still change the caption, but adds neither text nor separator.
void CDetailsMessageDialog::Append(const CString& title, const CString& text)
{
    if (!title.IsEmpty())
        setWindowTitle(title.q());
    CString trimmed = text;
    trimmed.TrimRight();
    if (trimmed.IsEmpty())
        return;
    if (!m_text.IsEmpty())
        m_text += CString(kSeparator);
    m_text += trimmed;
    ShowText();
}

void CDetailsMessageDialog::ShowText()
{
    m_edit->setPlainText(DisplayText(m_text));
    // Jumps to the newest report, while a fresh window starts at the top.
    m_edit->moveCursor(QTextCursor::End);
    m_edit->ensureCursorVisible();
}

void CDetailsMessageDialog::LayoutControls()
{
    const int w = width();
    const int h = height();
    // At 760 by 520 the button sits at 666, 482 with margins of 10, and the edit ends at 474, 8
    // above it.
    m_ok->setGeometry(w - 94, h - 38, 84, 28);
    m_edit->setGeometry(10, 10, w - 20, h - 56);
}

void CDetailsMessageDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls();
}

// Clearing the pointer before the base call lets a handler of the dialog's finished signal open a
// new report without appending to this closing window.
void CDetailsMessageDialog::done(int result)
{
    // Closing in any way ends the window; the next report opens a fresh one.
    if (g_detailsWindow == this)
        g_detailsWindow = nullptr;
    QDialog::done(result);
    close();
}

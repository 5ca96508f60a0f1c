#pragma once

#include "platform/CString.h"

#include <QtWidgets/QDialog>

class QPlainTextEdit;
class QPushButton;

// The one modeless, resizable window that shows the program's longer
// reports (send/receive details, update results, health summaries). While
// it is open every further report is appended to it, below a dashed line;
// closing it forgets the text.
class CDetailsMessageDialog : public QDialog
{
    Q_OBJECT

public:
    // Shows the report: appended to the open window, or in a fresh one.
    // An empty title keeps the open window's caption.
    static CDetailsMessageDialog* Show(QWidget* owner, const CString& title, const CString& text);
    // The open window, or null.
    static CDetailsMessageDialog* Current();

    CString GetAccumulatedText() const { return m_text; }

    static constexpr int kEditId = 1001;
    static constexpr const char* kSeparator = "\r\n\r\n----------------------------------------\r\n\r\n";

protected:
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

private:
    CDetailsMessageDialog(const CString& title, const CString& text, QWidget* owner);
    ~CDetailsMessageDialog() override;
    void Append(const CString& title, const CString& text);
    void ShowText();
    void LayoutControls();

    CString m_text;
    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
};

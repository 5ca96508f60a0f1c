#pragma once

#include "mail/window/SignatureStore.h"
#include "platform/CString.h"

#include <QtWidgets/QDialog>

#include <vector>

class CTaskFormatBar;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;

// The signature list and editor of the compose window's Signature command:
// signatures are written with formatting and pictures, one is chosen, and
// OK returns it as RTF, HTML and plain text.
class CMailSignatureDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CMailSignatureDialog(QWidget* parent = nullptr);

    // The list rows: name, " (default)" for the default; the row with the
    // id, else (for 0 or below) the first default, else the first row.
    void FillList(int selectId);
    void ShowSignature(int listIndex);
    void ClearForm();
    // Saves what the form holds; false (with a message) keeps the dialog
    // open.
    bool SaveCurrentSignature();
    void InsertImage();
    void DeleteCurrentSignature();

    int GetChosenId() const { return m_chosenId; }
    int GetCurrentId() const { return m_currentId; }
    CString GetRtf() const { return m_resultRtf; }
    CString GetHtml() const { return m_resultHtml; }
    CString GetPlainText() const { return m_resultText; }

    QTextEdit* Editor() const { return m_editor; }
    CTaskFormatBar* FormatBar() const { return m_formatBar; }

public Q_SLOTS:
    void accept() override;

private:
    // The editor's text without picture placeholders, trimmed.
    CString EditorText() const;
    void ReloadSignatures();

    std::vector<MailSignature> m_signatures;
    int m_currentId = 0;
    int m_chosenId = 0;
    bool m_updating = false;
    CString m_resultRtf;
    CString m_resultHtml;
    CString m_resultText;

    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_default = nullptr;
    CTaskFormatBar* m_formatBar = nullptr;
    QTextEdit* m_editor = nullptr;
};

// Runs the dialog over the window; on OK text and html receive the chosen
// signature's plain text and HTML. False when cancelled.
bool ChooseMailSignature(QWidget* parent, CString& text, CString& html);

// What a compose window offers a chosen signature.
class ISignatureInsertionTarget
{
public:
    virtual ~ISignatureInsertionTarget() = default;
    // Keeps the signature as the message's signature text and HTML.
    virtual void KeepSignature(const CString& text, const CString& html) = 0;
    // True when the HTML editor exists and is shown.
    virtual bool IsHtmlEditorUsable() const = 0;
    // Focuses the HTML editor and appends the HTML at the end of its
    // document, after everything there (a quoted message too).
    virtual bool AppendEditorHtml(const CString& html) = 0;
    // Moves the rich-edit body's caret after its text and inserts there.
    virtual void InsertBodyTextAtEnd(const CString& text) = 0;
};

// Puts a chosen signature into the message: kept by the window, then "<br>"
// and its HTML at the end of the HTML editor when there is HTML and the
// editor is usable, else a line break and its text after the body's text.
// Nothing is inserted when both are empty.
void InsertSignature(ISignatureInsertionTarget& target, const CString& text, const CString& html);

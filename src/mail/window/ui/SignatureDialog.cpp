#include "mail/window/ui/SignatureDialog.h"

#include "mail/window/SignatureContent.h"
#include "mail/window/ui/DefaultListDialog.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"
#include "platform/RtfCodec.h"
#include "records/ui/RecordsPublic.h"

#include <QtGui/QScreen>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

CMailSignatureDialog::CMailSignatureDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mailSignatureDialog"));
    setWindowTitle(tr("Signatures"));

    const DefaultListColumn column =
        BuildDefaultListColumn(this, tr("Signatures:"), QStringLiteral("signatureList"), 204);
    m_list = column.list;

    auto* nameLabel = new QLabel(tr("Name:"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("nameEdit"));
    nameLabel->setBuddy(m_name);
    m_default = new QCheckBox(tr("Default"), this);
    m_default->setObjectName(QStringLiteral("defaultCheck"));

    m_formatBar = new CTaskFormatBar(this);
    m_formatBar->InitializeButtons();
    m_formatBar->InitializeFontCombos();

    m_editor = new QTextEdit(this);
    m_editor->setObjectName(QStringLiteral("signatureEditor"));
    m_editor->setAcceptRichText(true);
    m_editor->setTabChangesFocus(true);
    m_formatBar->SetEditedDocument(m_editor->document());

    auto* insertImage = new QPushButton(tr("Insert Image"), this);
    insertImage->setObjectName(QStringLiteral("insertImageButton"));
    insertImage->setAutoDefault(false);
    QDialogButtonBox* buttons = BuildOkCancelButtons(this);

    auto* right = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name, 1);
    nameRow->addSpacing(12);
    nameRow->addWidget(m_default);
    right->addLayout(nameRow);
    right->addWidget(m_formatBar);
    right->addWidget(m_editor, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(insertImage);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    right->addLayout(bottom);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(column.layout, 0);
    layout->addLayout(right, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_updating)
            ShowSignature(row);
    });
    connect(column.newButton, &QPushButton::clicked, this, [this]() { ClearForm(); });
    connect(column.deleteButton, &QPushButton::clicked, this, [this]() { DeleteCurrentSignature(); });
    connect(insertImage, &QPushButton::clicked, this, [this]() { InsertImage(); });
    connect(m_formatBar, &CTaskFormatBar::CommandTriggered, this,
            [this](int id) { m_formatBar->ApplyCommand(*m_editor, id); });
    connect(m_editor, &QTextEdit::cursorPositionChanged, this, [this]() { m_formatBar->ShowEditorState(*m_editor); });
    connect(m_editor, &QTextEdit::currentCharFormatChanged, this,
            [this]() { m_formatBar->ShowEditorState(*m_editor); });

    CString error;
    if (!LoadSignatures(m_signatures, error))
        ShowPlainBox(this, error);
    FillList(0);

    PlaceOverParent(this, parent, QSize(780, 500));
}

void CMailSignatureDialog::FillList(int selectId)
{
    m_updating = true;
    const int selectRow =
        FillDefaultList(*m_list, m_signatures, selectId, [](const MailSignature& signature) { return signature.name; });
    m_updating = false;
    if (selectRow >= 0)
        ShowSignature(selectRow);
    else
        ClearForm();
}

void CMailSignatureDialog::ShowSignature(int listIndex)
{
    const MailSignature* signature = FindStoredRow(m_signatures, ListRowId(*m_list, listIndex));
    if (!signature) {
        ClearForm();
        return;
    }
    m_currentId = signature->id;
    m_name->setText(signature->name.q());
    m_default->setChecked(signature->isDefault);
    RtfToDocument(signature->rtf, *m_editor->document());
}

void CMailSignatureDialog::ClearForm()
{
    m_currentId = 0;
    m_name->clear();
    m_editor->clear();
    m_default->setChecked(m_signatures.empty());
}

CString CMailSignatureDialog::EditorText() const
{
    QString text = m_editor->toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    return CString(text.trimmed());
}

void CMailSignatureDialog::ReloadSignatures()
{
    CString ignored;
    std::vector<MailSignature> loaded;
    if (LoadSignatures(loaded, ignored))
        m_signatures = std::move(loaded);
}

bool CMailSignatureDialog::SaveCurrentSignature()
{
    const CString name = CString(m_name->text().trimmed());
    const CString text = EditorText();
    // A picture alone is content too.
    const bool editorEmpty = m_editor->toPlainText().trimmed().isEmpty();
    if (name.IsEmpty() && editorEmpty && m_currentId <= 0)
        return true;
    if (name.IsEmpty()) {
        ShowPlainBox(this, CString(L"Enter a signature name."));
        m_name->setFocus();
        return false;
    }
    MailSignature signature;
    signature.id = m_currentId;
    signature.name = name;
    signature.rtf = DocumentToRtf(*m_editor->document());
    if (signature.rtf.IsEmpty())
        signature.rtf = PlainTextToRtf(text);
    signature.html = BuildSignatureHtml(*m_editor->document());
    signature.isDefault = m_default->isChecked();
    CString error;
    if (!SaveSignature(signature, error)) {
        ShowPlainBox(this, error);
        return false;
    }
    m_currentId = m_chosenId = signature.id;
    m_resultRtf = signature.rtf;
    m_resultHtml = signature.html;
    m_resultText = text;
    ReloadSignatures();
    return true;
}

void CMailSignatureDialog::accept()
{
    if (!SaveCurrentSignature())
        return;
    if (m_chosenId <= 0) {
        if (const MailSignature* signature = FindStoredRow(m_signatures, ListRowId(*m_list, m_list->currentRow()))) {
            m_chosenId = signature->id;
            m_resultRtf = signature->rtf;
            m_resultHtml = signature->html;
            m_resultText = EditorText();
        }
    }
    QDialog::accept();
}

void CMailSignatureDialog::InsertImage()
{
    FileChoiceRequest request;
    request.kind = FileChoiceKind::OpenFile;
    request.caption = CString(tr("Insert Image"));
    request.filter = CString(L"Images (*.png *.jpg *.jpeg);;All Files (*)");
    request.owner = this;
    const CString path = ChooseFile(request);
    if (path.IsEmpty())
        return;
    const CString rtf = ImageFileToRtfPicture(path);
    if (rtf.IsEmpty()) {
        ShowPlainBox(this, CString(kUnableToInsertImageText));
        return;
    }
    QTextCursor cursor = m_editor->textCursor();
    InsertRtf(cursor, rtf);
    m_editor->setTextCursor(cursor);
    m_editor->setFocus();
}

void CMailSignatureDialog::DeleteCurrentSignature()
{
    if (m_currentId <= 0) {
        ClearForm();
        return;
    }
    const auto remove = [this](CString& error) { return DeleteSignature(m_currentId, error); };
    if (!DeleteAfterAsking(this, CString(L"Delete this signature?"), remove))
        return;
    ReloadSignatures();
    FillList(0);
}

bool ChooseMailSignature(QWidget* parent, CString& text, CString& html)
{
    CMailSignatureDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.GetPlainText();
    html = dialog.GetHtml();
    return true;
}

void InsertSignature(ISignatureInsertionTarget& target, const CString& text, const CString& html)
{
    target.KeepSignature(text, html);
    if (!html.IsEmpty() && target.IsHtmlEditorUsable()) {
        target.AppendEditorHtml(L"<br>" + html);
        return;
    }
    if (!text.IsEmpty())
        target.InsertBodyTextAtEnd(L"\r\n" + text);
}

#include "mail/window/ui/SignatureDialog.h"

#include "mail/window/SignatureContent.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"
#include "platform/RtfCodec.h"
#include "records/ui/TaskFormatBar.h"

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

namespace {

void ShowPlainBox(QWidget* owner, const CString& text)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = text;
    request.owner = owner;
    ShowPrompt(request);
}

} // namespace

CMailSignatureDialog::CMailSignatureDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mailSignatureDialog"));
    setWindowTitle(tr("Signatures"));

    auto* listLabel = new QLabel(tr("Signatures:"), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("signatureList"));
    listLabel->setBuddy(m_list);
    auto* newButton = new QPushButton(tr("New"), this);
    newButton->setObjectName(QStringLiteral("newButton"));
    newButton->setAutoDefault(false);
    auto* deleteButton = new QPushButton(tr("Delete"), this);
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    deleteButton->setAutoDefault(false);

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

    auto* insertImage = new QPushButton(tr("Insert Image"), this);
    insertImage->setObjectName(QStringLiteral("insertImageButton"));
    insertImage->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));

    auto* left = new QVBoxLayout;
    left->addWidget(listLabel);
    left->addWidget(m_list, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(newButton);
    listButtons->addWidget(deleteButton);
    listButtons->addStretch(1);
    left->addLayout(listButtons);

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
    layout->addLayout(left, 0);
    layout->addLayout(right, 1);
    m_list->setFixedWidth(204);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_updating)
            ShowSignature(row);
    });
    connect(newButton, &QPushButton::clicked, this, [this]() { ClearForm(); });
    connect(deleteButton, &QPushButton::clicked, this, [this]() { DeleteCurrentSignature(); });
    connect(insertImage, &QPushButton::clicked, this, [this]() { InsertImage(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CMailSignatureDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMailSignatureDialog::reject);
    connect(m_formatBar, &CTaskFormatBar::CommandTriggered, this,
            [this](int id) { m_formatBar->ApplyCommand(*m_editor, id); });
    connect(m_editor, &QTextEdit::cursorPositionChanged, this, [this]() { m_formatBar->ShowEditorState(*m_editor); });
    connect(m_editor, &QTextEdit::currentCharFormatChanged, this,
            [this]() { m_formatBar->ShowEditorState(*m_editor); });

    CString error;
    if (!LoadSignatures(m_signatures, error))
        ShowPlainBox(this, error);
    FillList(0);

    resize(780, 500);
    if (parent) {
        const QRect area = parent->window()->frameGeometry();
        move(area.center() - rect().center());
    }
}

const MailSignature* CMailSignatureDialog::FindSignature(int id) const
{
    for (const MailSignature& signature : m_signatures) {
        if (signature.id == id)
            return &signature;
    }
    return nullptr;
}

void CMailSignatureDialog::FillList(int selectId)
{
    m_updating = true;
    m_list->clear();
    int selectRow = -1;
    for (const MailSignature& signature : m_signatures) {
        auto* item =
            new QListWidgetItem(signature.isDefault ? signature.name.q() + tr(" (default)") : signature.name.q());
        item->setData(Qt::UserRole, signature.id);
        m_list->addItem(item);
        const int row = m_list->count() - 1;
        if (selectRow < 0 && ((selectId > 0 && signature.id == selectId) || (selectId <= 0 && signature.isDefault)))
            selectRow = row;
    }
    if (selectRow < 0 && m_list->count() > 0)
        selectRow = 0;
    m_list->setCurrentRow(selectRow);
    m_updating = false;
    if (selectRow >= 0)
        ShowSignature(selectRow);
    else
        ClearForm();
}

void CMailSignatureDialog::ShowSignature(int listIndex)
{
    QListWidgetItem* item = m_list->item(listIndex);
    const MailSignature* signature = item ? FindSignature(item->data(Qt::UserRole).toInt()) : nullptr;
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
        QListWidgetItem* item = m_list->currentItem();
        if (const MailSignature* signature = item ? FindSignature(item->data(Qt::UserRole).toInt()) : nullptr) {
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
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = CString(L"Delete this signature?");
    request.icon = PromptIcon::Question;
    request.buttons = PromptButtons::YesNo;
    request.defaultResult = PromptResult::Yes;
    request.owner = this;
    if (ShowPrompt(request) != PromptResult::Yes)
        return;
    CString error;
    if (!DeleteSignature(m_currentId, error)) {
        ShowPlainBox(this, error);
        return;
    }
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

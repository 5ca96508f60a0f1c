/*
 * Runs the header fields of a message being written: sender choice, recipients with completion,
 * subject and the Send button. Choosing an account starts a background read of suggestions, whose
 * answer returns as a posted message and fills the three recipient lists. The public text members
 * and the widgets are separate copies that UpdateData moves in either direction. Two flags,
 * m_completing and m_fillingFrom, mark changes made by the code itself so that the handlers of
 * user edits ignore them. Commands are not carried out here but passed to the router of the
 * enclosing frame.
 */
#include "mail/window/ui/MailDialogBar2.h"

#include "core/ui/FrameDialog.h"
#include "mail/window/MailRecipientCompletion.h"
#include "core/BackgroundOperation.h"
#include "core/ui/RibbonImages.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace {

constexpr int kSendCommand = 32900;
constexpr int kToCommand = 32904;
constexpr int kCcCommand = 32884;
constexpr int kBccCommand = 1237;
// Limits the line edits and is applied again when the text is read back.
constexpr int kMaxFieldLength = 4095;

// What the worker sends back: the suggestions and the number of the request they answer, so that a
// late answer can be told from the current one.
struct RecipientSuggestionsResult
{
    int request = 0;
    std::vector<CString> suggestions;
};

CString ComboText(const QComboBox* combo)
{
    return combo ? CString(combo->currentText().left(kMaxFieldLength)).Trim() : CString();
}

} // namespace

CMailDialogBar2::CMailDialogBar2(QWidget* parent) : CEditDialogBar(parent)
{
    // Runs when the posted answer is dispatched through event(), so the widgets are touched here
    // and not on the worker.
    m_messages.On(UM_RECIPIENT_SUGGESTIONS, [this](CPostedMessage& message) -> std::intptr_t {
        auto* result = message.Record<RecipientSuggestionsResult>();
        // Only the answer to the latest request (the From account may have
        // changed meanwhile).
        if (!result || result->request != m_suggestionRequest)
            return 0;
        m_suggestions = std::move(result->suggestions);
        QStringList items;
        for (const CString& entry : m_suggestions)
            items << entry.q();
        for (QComboBox* combo : {m_toCombo, m_ccCombo, m_bccCombo}) {
            if (!combo)
                continue;
            // Clearing and refilling the list also changes the edit text, so what the user has
            // typed is saved first and put back last.
            const QString text = combo->currentText();
            // The old value is restored instead of plain false, so this block may run inside
            // another one that has set the flag.
            const bool was = m_completing;
            m_completing = true;
            combo->clear();
            combo->addItems(items);
            // Adding items to an empty combo box selects the first one; -1 takes that selection
            // away before the typed text returns.
            combo->setCurrentIndex(-1);
            combo->setEditText(text);
            m_completing = was;
        }
        m_suggestionsLoaded = true;
        Q_EMIT SuggestionsReady();
        return 0;
    });
}

CMailDialogBar2::~CMailDialogBar2() = default;

bool CMailDialogBar2::event(QEvent* e)
{
    // Posted messages with a registered handler end here; other events go on to the base class.
    if (m_messages.Dispatch(e))
        return true;
    return CEditDialogBar::event(e);
}

bool CMailDialogBar2::CreateControls(QWidget* form)
{
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);

    m_sendButton =
        new QPushButton(DrawnIcon(QStringLiteral("\u27A4"), QColor(0x2B, 0x57, 0x9A)), QStringLiteral("&Send"), form);
    m_sendButton->setObjectName(QStringLiteral("MailSendButton"));
    m_sendButton->setIconSize(QSize(24, 24));
    m_sendButton->setMinimumSize(72, 64);
    m_sendButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    grid->addWidget(m_sendButton, 0, 0, 5, 1);

    m_fromLabel = new QLabel(QStringLiteral("From:"), form);
    m_fromCombo = new QComboBox(form);
    m_fromCombo->setObjectName(QStringLiteral("MailFromList"));
    m_fromLabel->setBuddy(m_fromCombo);
    grid->addWidget(m_fromLabel, 0, 1);
    grid->addWidget(m_fromCombo, 0, 2);

    auto addRecipientRow = [&](int row, int command, const QString& label, const QString& name) {
        auto* button = new QPushButton(label, form);
        button->setObjectName(name + QStringLiteral("Button"));
        auto* combo = new QComboBox(form);
        combo->setObjectName(name);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMaxVisibleItems(12);
        // The list holds suggestions; the completion of this bar replaces
        // the combo's own.
        combo->setCompleter(nullptr);
        combo->lineEdit()->setMaxLength(kMaxFieldLength);
        grid->addWidget(button, row, 1);
        grid->addWidget(combo, row, 2);
        // The frame is looked up at click time through window(), so the bar works only as a
        // command source when it sits inside a CFrameDialog; elsewhere the click does nothing.
        connect(button, &QPushButton::clicked, this, [this, command]() {
            if (auto* frame = qobject_cast<CFrameDialog*>(window()))
                frame->GetCommandRouter()->Execute(command);
        });
        BindControl(command, button);
        // Qt emits textEdited for user input but not for setText, so filling the field from code
        // does not start a completion or report an edit.
        connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, combo]() {
            if (m_completing)
                return;
            CompleteRecipient(combo);
            Q_EMIT FieldEdited();
        });
        return std::make_pair(button, combo);
    };
    // Alt+. (the button's letter after the dots), Alt+C and Alt+B open the pickers.
    m_toCombo = addRecipientRow(1, kToCommand, QStringLiteral("To&..."), QStringLiteral("MailToField")).second;
    m_ccCombo = addRecipientRow(2, kCcCommand, QStringLiteral("&Cc..."), QStringLiteral("MailCcField")).second;
    auto bcc = addRecipientRow(3, kBccCommand, QStringLiteral("&Bcc..."), QStringLiteral("MailBccField"));
    m_bccButton = bcc.first;
    m_bccCombo = bcc.second;

    auto* subjectLabel = new QLabel(QStringLiteral("S&ubject:"), form);
    m_subjectEdit = new QLineEdit(form);
    m_subjectEdit->setObjectName(QStringLiteral("MailSubjectField"));
    m_subjectEdit->setMaxLength(kMaxFieldLength);
    subjectLabel->setBuddy(m_subjectEdit);
    grid->addWidget(subjectLabel, 4, 1);
    grid->addWidget(m_subjectEdit, 4, 2);
    connect(m_subjectEdit, &QLineEdit::textEdited, this, [this]() { Q_EMIT FieldEdited(); });
    grid->setColumnStretch(2, 1);

    connect(m_sendButton, &QPushButton::clicked, this, [this]() {
        // Posted, as the button's click reaches the window after the click.
        QPointer<QWidget> frame = window();
        QMetaObject::invokeMethod(
            this,
            [frame]() {
                if (auto* f = qobject_cast<CFrameDialog*>(frame.data()))
                    f->GetCommandRouter()->Execute(kSendCommand);
            },
            Qt::QueuedConnection);
    });
    BindControl(kSendCommand, m_sendButton);
    connect(m_fromCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &CMailDialogBar2::OnFromChanged);
    return true;
}

bool CMailDialogBar2::OnInitBar()
{
    // Picks a default sender only if nobody called SelectFromAccount before. After an earlier call
    // either the accounts or the error text are filled, and that choice is kept.
    if (m_accounts.empty() && m_fromAccountId == 0 && m_fromText.IsEmpty())
        SelectFromAccount(0);
    FillFromList();
    UpdateData(false);
    FillRecipientSuggestions();
    return true;
}

void CMailDialogBar2::SelectFromAccount(int accountId)
{
    m_accounts.clear();
    CString error;
    if (!LoadMailAccounts(m_accounts, error) || m_accounts.empty()) {
        // A failed load may have left some entries behind; an empty list is what the other methods
        // take as having no sender.
        m_accounts.clear();
        m_fromText = error.IsEmpty() ? CString(L"No e-mail accounts have been configured.") : error;
        m_fromAccountId = 0;
    } else {
        // Three passes in falling priority: the requested id, the first default account, the front
        // of the list. With accounts 3 and 5, where 5 is the default, asking for 3 gives 3, while
        // asking for 0 or 9 gives 5.
        const MailAccount* chosen = nullptr;
        for (const MailAccount& account : m_accounts)
            if (accountId > 0 && account.id == accountId)
                chosen = &account;
        if (!chosen)
            for (const MailAccount& account : m_accounts)
                if (!chosen && account.isDefault)
                    chosen = &account;
        if (!chosen)
            chosen = &m_accounts.front();
        m_fromAccountId = chosen->id;
        m_fromText = FormatAccountSender(*chosen);
    }
    // Before the controls exist only the members are set; OnInitBar later brings them into the
    // list and starts the suggestions.
    if (m_fromCombo) {
        FillFromList();
        FillRecipientSuggestions();
    }
}

void CMailDialogBar2::FillFromList()
{
    if (!m_fromCombo)
        return;
    // Clearing and filling emit currentIndexChanged, which OnFromChanged would otherwise take for
    // a choice by the user.
    m_fillingFrom = true;
    m_fromCombo->clear();
    if (m_accounts.empty()) {
        // Without accounts the list shows the error text as its single, disabled entry with id 0.
        m_fromCombo->addItem(m_fromText.q(), 0);
        m_fromCombo->setCurrentIndex(0);
        m_fromCombo->setEnabled(false);
        m_fillingFrom = false;
        return;
    }
    m_fromCombo->setEnabled(true);
    int selected = -1;
    int defaultIndex = -1;
    for (const MailAccount& account : m_accounts) {
        const int index = m_fromCombo->count();
        m_fromCombo->addItem(FormatAccountSender(account).q(), account.id);
        if (account.id == m_fromAccountId)
            selected = index;
        if (account.isDefault && defaultIndex < 0)
            defaultIndex = index;
    }
    // The remembered id may no longer be among the accounts; the members are then set again from
    // the entry really selected, so list and id agree.
    if (selected < 0)
        selected = defaultIndex >= 0 ? defaultIndex : 0;
    m_fromCombo->setCurrentIndex(selected);
    m_fromAccountId = m_fromCombo->itemData(selected).toInt();
    m_fromText = m_fromCombo->itemText(selected);
    m_fillingFrom = false;
}

void CMailDialogBar2::OnFromChanged(int index)
{
    if (m_fillingFrom || index < 0 || m_accounts.empty())
        return;
    m_fromAccountId = m_fromCombo->itemData(index).toInt();
    m_fromText = m_fromCombo->itemText(index);
    FillRecipientSuggestions();
    Q_EMIT FieldEdited();
}

bool CMailDialogBar2::GetSelectedFromAccount(MailAccount& out, CString& error) const
{
    int id = m_fromAccountId;
    // The list's selection wins over the member while accounts are present. An id of 0 never
    // matches, so the error entry cannot be returned as an account.
    if (m_fromCombo && m_fromCombo->currentIndex() >= 0 && !m_accounts.empty())
        id = m_fromCombo->currentData().toInt();
    for (const MailAccount& account : m_accounts) {
        if (account.id == id && id > 0) {
            out = account;
            return true;
        }
    }
    error = L"Select a valid From account before sending.";
    return false;
}

void CMailDialogBar2::FillRecipientSuggestions()
{
    if (!m_toCombo && !m_ccCombo && !m_bccCombo)
        return;
    // Each request gets a new number, which makes earlier ones stale. If request 1 is still
    // running when a change of sender starts request 2, the answer carrying 1 is dropped on
    // arrival.
    const int request = ++m_suggestionRequest;
    const int accountId = m_fromAccountId;
    m_suggestionsLoaded = false;
    // The worker gets a window handle and copies of the two numbers, so it does not read members
    // of the bar from another thread.
    WindowHandle window(this);
    RunBackgroundOperation("Load recipient suggestions", [window, request, accountId]() {
        auto result = std::make_unique<RecipientSuggestionsResult>();
        result->request = request;
        result->suggestions = BuildRecipientSuggestions(accountId);
        window.Post(UM_RECIPIENT_SUGGESTIONS, std::move(result));
    });
}

void CMailDialogBar2::CompleteRecipient(QComboBox* combo)
{
    if (!combo || m_completing)
        return;
    QLineEdit* edit = combo->lineEdit();
    // The free function of the same name decides on the completion; this method only applies it to
    // the field.
    const RecipientCompletion completion =
        ::CompleteRecipient(CString(edit->text()), edit->cursorPosition(), edit->hasSelectedText(), m_suggestions);
    if (!completion.matched)
        return;
    m_completing = true;
    edit->setText(completion.text.q());
    // The selection comes after setText, which would reset it. It covers the range the completion
    // returned, so further typing replaces that part.
    edit->setSelection(completion.selectionStart, completion.selectionLength);
    m_completing = false;
}

void CMailDialogBar2::UpdateData(bool saveAndValidate)
{
    if (!m_toCombo)
        return;
    if (saveAndValidate) {
        // Reading back trims the text in the members but leaves the widgets as they are.
        m_to = ComboText(m_toCombo);
        m_cc = ComboText(m_ccCombo);
        m_bcc = ComboText(m_bccCombo);
        m_subject = CString(m_subjectEdit->text().left(kMaxFieldLength)).Trim();
        return;
    }
    const bool was = m_completing;
    m_completing = true;
    m_toCombo->setEditText(m_to.q());
    m_ccCombo->setEditText(m_cc.q());
    m_bccCombo->setEditText(m_bcc.q());
    m_subjectEdit->setText(m_subject.q());
    m_completing = was;
}

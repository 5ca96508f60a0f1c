/*
 * Edits one password record in a window that stays open across saves. The constructor fills the
 * fields from a private copy of the record, accept() reads them back into that copy and passes it
 * to the owner's SaveEntry(), and the window title and the unreadable-password note are then
 * brought up to date from the result. The location button and the generator work on the text in
 * the fields, not on the record, so what they use or change is stored only by a later Save.
 * Opening a location goes through one shared desktop object whose opener can be replaced.
 */
#include "records/ui/PasswordEntryDialog.h"

#include "platform/DesktopServices.h"
#include "records/PasswordFolderStore.h"
#include "records/ui/PasswordGeneratorDialog.h"
#include "records/ui/RecordDialogSupport.h"
#include "records/ui/TaskFormatBar.h"

#include <QtCore/QUrl>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// One object serves both OpenPasswordLocation() and SetUrlOpenerForTesting(), so an opener set
// there stays in force for later calls until it is set again.
DesktopServices& LocationDesktop()
{
    static DesktopServices desktop;
    return desktop;
}

QLineEdit* EntryEdit(const CString& text, const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(text.q(), parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener)
{
    LocationDesktop().openUrl = std::move(opener);
}

bool OpenPasswordLocation(const CString& location)
{
    CString target = location;
    target.Trim();
    if (target.IsEmpty())
        return true;
    if (target.Find(CString(L"://")) < 0 && target.Find(L':') < 0)
        target = CString(L"https://") + target;
    // Stored and dropped data choose what is opened: only a web or mail
    // address reaches the desktop, never a file, a program or a handler of
    // some other scheme.
    return OpenExternalUrl(QUrl(target.q()), LocationDesktop());
}

// The owner is not the Qt parent, so it does not delete this window when it goes. m_owner is a
// QPointer for that reason: it turns null once the owner is destroyed, and accept() checks it on
// every save.
CPasswordEntryDialog::CPasswordEntryDialog(const PasswordEntry& entry, QWidget* owner)
    : QDialog(nullptr), m_entry(entry), m_owner(owner)
{
    setObjectName(QStringLiteral("passwordEntryDialog"));

    m_folder = new QComboBox(this);
    m_folder->setObjectName(QStringLiteral("folderBox"));
    m_folder->setEditable(true);
    m_folder->setInsertPolicy(QComboBox::NoInsert);
    std::vector<CString> folders;
    CString ignored;
    // A failed load leaves the list empty and shows no message; the box is editable, so a folder
    // can still be typed.
    if (LoadPasswordFolders(folders, ignored)) {
        for (const CString& folder : folders)
            m_folder->addItem(folder.q());
    }
    // Set after the items are added, because the first item added to an empty combo box becomes
    // current and would put its own text in the edit field.
    m_folder->setEditText(m_entry.folder_path.IsEmpty() ? QString::fromWCharArray(kAllPasswordsFolder)
                                                        : m_entry.folder_path.q());

    m_title = EntryEdit(m_entry.title, "titleEdit", this);
    m_location = EntryEdit(m_entry.location, "locationEdit", this);
    m_userName = EntryEdit(m_entry.user_name, "userNameEdit", this);
    m_accountId = EntryEdit(m_entry.account_id, "accountIdEdit", this);
    m_password = EntryEdit(m_entry.password, "passwordEdit", this);
    m_password->setEchoMode(QLineEdit::Password);

    auto* browse = new QToolButton(this);
    browse->setObjectName(QStringLiteral("openLocationButton"));
    browse->setText(QStringLiteral("..."));
    browse->setToolTip(tr("Open location"));
    connect(browse, &QToolButton::clicked, this, &CPasswordEntryDialog::OpenLocation);

    auto* generate = new QPushButton(tr("Generate"), this);
    generate->setObjectName(QStringLiteral("generateButton"));
    // Push buttons in a dialog are auto-default, so without this Enter in a field could start the
    // generator instead of saving.
    generate->setAutoDefault(false);
    connect(generate, &QPushButton::clicked, this, &CPasswordEntryDialog::GeneratePassword);
    m_showPassword = new QCheckBox(tr("Show password"), this);
    m_showPassword->setObjectName(QStringLiteral("showPasswordCheck"));
    connect(m_showPassword, &QCheckBox::toggled, this,
            [this](bool shown) { m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    m_unreadable = new QLabel(tr("The stored password cannot be read here; type it to replace it."), this);
    m_unreadable->setObjectName(QStringLiteral("unreadablePasswordLabel"));
    m_unreadable->setWordWrap(true);
    m_unreadable->setVisible(m_entry.password_state == StoredPasswordState::Unreadable);

    m_formatBar = new CTaskFormatBar(this);
    m_formatBar->InitializeButtons();
    m_comments = new QTextEdit(this);
    m_comments->setObjectName(QStringLiteral("commentsEdit"));
    QString comments = m_entry.comments.q();
    // The record keeps CRLF line ends and the editor works with LF; accept() turns them back.
    // "a\r\nb" is edited as "a\nb" and saved as "a\r\nb" again.
    comments.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_comments->setPlainText(comments);
    // Both are watched because a right click reaches the viewport while the menu key reaches the
    // editor itself.
    m_comments->installEventFilter(this);
    m_comments->viewport()->installEventFilter(this);
    m_formatBar->SetEditedDocument(m_comments->document());
    m_formatBar->InitializeFontCombos(CTaskFormatBar::MissingFace::FirstEntry);
    // Commands go from the bar to the editor, and the editor's state goes back to the bar whenever
    // the character format or the cursor position changes.
    connect(m_formatBar, &CTaskFormatBar::CommandTriggered, this,
            [this](int id) { m_formatBar->ApplyCommand(*m_comments, id); });
    connect(m_comments, &QTextEdit::currentCharFormatChanged, this,
            [this]() { m_formatBar->ShowEditorState(*m_comments); });
    connect(m_comments, &QTextEdit::cursorPositionChanged, this,
            [this]() { m_formatBar->ShowEditorState(*m_comments); });

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(tr("&Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    QPushButton* close = buttons->addButton(tr("&Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CPasswordEntryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPasswordEntryDialog::reject);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Adds one labelled line and moves row on. A field without an extra widget spans columns 1 and
    // 2; with one, the extra takes column 2, so the right edges line up.
    auto addRow = [&](const QString& label, QWidget* field, QWidget* extra) {
        auto* text = new QLabel(label, this);
        text->setBuddy(field);
        grid->addWidget(text, row, 0);
        grid->addWidget(field, row, 1, 1, extra ? 1 : 2);
        if (extra)
            grid->addWidget(extra, row, 2);
        ++row;
    };
    addRow(tr("Folder"), m_folder, nullptr);
    addRow(tr("Title"), m_title, nullptr);
    addRow(tr("Location"), m_location, browse);
    addRow(tr("User name"), m_userName, nullptr);
    addRow(tr("Account ID"), m_accountId, nullptr);
    addRow(tr("Password"), m_password, generate);
    auto* passwordNotes = new QHBoxLayout;
    passwordNotes->addWidget(m_showPassword);
    passwordNotes->addWidget(m_unreadable, 1);
    grid->addLayout(passwordNotes, row++, 1, 1, 2);
    auto* commentsLabel = new QLabel(tr("Comments"), this);
    commentsLabel->setBuddy(m_comments);
    grid->addWidget(commentsLabel, row, 0, Qt::AlignTop);
    auto* commentsColumn = new QVBoxLayout;
    commentsColumn->setSpacing(2);
    commentsColumn->addWidget(m_formatBar);
    commentsColumn->addWidget(m_comments, 1);
    grid->addLayout(commentsColumn, row, 1, 1, 2);
    // row still names the comments line here, since its label and column were added without
    // advancing it; that line takes all spare height.
    grid->setRowStretch(row, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addWidget(buttons);
    SetWindowTitleFromEntry();
    m_title->setFocus();
}

void CPasswordEntryDialog::SetWindowTitleFromEntry()
{
    CString title = m_entry.title;
    title.Trim();
    setWindowTitle(title.IsEmpty() ? tr("New Password") : title.q());
}

CString CPasswordEntryDialog::ReadFolder() const
{
    // The match is on the whole text and on letter case, so a typed path that differs from a
    // listed one only in case counts as typed and is normalized.
    const QString typed = m_folder->currentText();
    // A path picked from the list is a stored path and stays as stored; a
    // typed one gets the separator the folder operations go by.
    if (m_folder->findText(typed, Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0)
        return CString(typed.trimmed());
    return NormalizeTypedFolderPath(CString(typed));
}

bool CPasswordEntryDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the event here; otherwise the editor would go on to open its standard
    // menu as well.
    if (event->type() == QEvent::ContextMenu && (watched == m_comments || watched == m_comments->viewport())) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        ShowRichEditContextMenu(*m_comments, menuEvent->globalPos(),
                                menuEvent->reason() == QContextMenuEvent::Keyboard);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog::accept() is deliberately not called on any path, as it would close the window. The
// fields are copied into m_entry before the title is checked, so after a refused or failed save
// GetEntry() already holds the edited values. Folder and title lose surrounding blanks; the
// password and the other line fields are taken exactly as typed.
void CPasswordEntryDialog::accept()
{
    m_entry.folder_path = ReadFolder();
    m_entry.title = CString(m_title->text().trimmed());
    m_entry.location = CString(m_location->text());
    m_entry.user_name = CString(m_userName->text());
    m_entry.account_id = CString(m_accountId->text());
    m_entry.password = CString(m_password->text());
    QString comments = m_comments->toPlainText();
    comments.replace(u'\n', QLatin1String("\r\n"));
    m_entry.comments = CString(comments);
    if (m_entry.title.IsEmpty()) {
        ShowRecordMessage(this, CString(L"Enter a title before saving."));
        m_title->setFocus();
        return;
    }
    if (m_entry.folder_path.IsEmpty())
        m_entry.folder_path = kAllPasswordsFolder;
    // The cast gives null both for an owner that is gone and for one that cannot save entries.
    // SaveEntry() gets m_entry by reference, so an id it writes there makes the next Save an
    // update of the same record.
    auto* owner = dynamic_cast<IPasswordEntryOwner*>(m_owner.data());
    if (!owner || !owner->SaveEntry(m_entry))
        return;
    // Runs after a successful save only, so the title bar keeps the last saved title while edits
    // are pending.
    SetWindowTitleFromEntry();
    m_unreadable->setVisible(m_entry.password_state == StoredPasswordState::Unreadable);
}

void CPasswordEntryDialog::OpenLocation()
{
    if (!OpenPasswordLocation(CString(m_location->text())))
        ShowRecordMessage(this, CString(L"Unable to open the location in a web browser."), PromptIcon::Warning);
}

void CPasswordEntryDialog::GeneratePassword()
{
    CPasswordGeneratorDialog generator(this);
    if (generator.exec() != QDialog::Accepted)
        return;
    m_password->setText(generator.GetPassword().q());
    // Ticking the box shows the password through its toggled handler, but an already ticked box
    // emits nothing; the explicit echo mode holds in both cases. The selected text can be replaced
    // by typing at once.
    m_showPassword->setChecked(true);
    m_password->setEchoMode(QLineEdit::Normal);
    m_password->selectAll();
    m_password->setFocus();
}

bool OpenPasswordEntryDialog(QWidget* owner, const PasswordEntry& entry)
{
    auto* dialog = new CPasswordEntryDialog(entry, owner);
    MakeTopLevelRecordWindow(*dialog, owner, 850, 620);
    // show() returns at once, so the caller gets true before anything has been edited or saved.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return true;
}

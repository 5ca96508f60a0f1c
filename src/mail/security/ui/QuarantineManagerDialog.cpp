/*
 * Shows the quarantined attachments in a table and lets the user release, take back a release, or
 * delete them. The table is a view of m_rows: LoadQuarantineList rebuilds both together and stores
 * each row's index in its cells, and the button handlers go back through that index to the record.
 * The file work is left to m_release, whose outcome decides whether a message appears and whether
 * the list is read again. m_release also holds the one release that can be undone, which lasts
 * until the dialog ends.
 */
#include "mail/security/ui/QuarantineManagerDialog.h"

#include "platform/Chooser.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

struct ColumnInfo
{
    const char* header;
    int width;
};
// The order is shared with the cells array in LoadQuarantineList, which is matched by position; a
// new column needs an entry in both. The table's column count follows from this array.
const ColumnInfo kColumns[] = {
    {"Account", 145}, {"Folder", 120}, {"Message", 220}, {"Attachment", 170}, {"Why quarantined", 280},
};

struct ButtonInfo
{
    const char* objectName;
    const char* text;
};

// Each break character becomes one space, so "a\r\nb" turns into "a", two spaces and "b". This
// keeps details of several lines readable in a single table row.
CString OneLine(CString text)
{
    text.Replace(QChar(u'\r'), QChar(u' '));
    text.Replace(QChar(u'\n'), QChar(u' '));
    return text;
}

PromptResult Ask(QWidget* owner, const CString& text, PromptIcon icon, PromptButtons buttons)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    // Questions default to No, so a hasty Enter does not release or delete a file; plain notices
    // have only Ok to offer.
    request.defaultResult = buttons == PromptButtons::YesNo ? PromptResult::No : PromptResult::Ok;
    request.owner = owner;
    return ShowPrompt(request);
}

} // namespace

// Widgets are created with the dialog as parent, so Qt deletes them with it. The list is loaded
// last because loading fills m_list and may show an error with this dialog as owner.
CQuarantineManagerDialog::CQuarantineManagerDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("QuarantineManagerDialog"));
    setWindowTitle(QStringLiteral("Tavmora Quarantine"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    m_intro = new QLabel(
        QStringLiteral("Attachments blocked by Tavmora security scanning. Release only files you trust."), this);
    m_intro->setObjectName(QStringLiteral("QuarantineIntro"));
    layout->addWidget(m_intro);

    m_list = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    m_list->setObjectName(QStringLiteral("QuarantineList"));
    QStringList headers;
    for (const ColumnInfo& column : kColumns)
        headers << QString::fromLatin1(column.header);
    m_list->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c)
        m_list->setColumnWidth(c, kColumns[c].width);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column takes the space left over, so its listed width of 280 gives way to the
    // window: the first four use 145 + 120 + 220 + 170 = 655 pixels and the reason gets the rest.
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->setVisible(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // GetSelectedQuarantineIndex reads just the first selected cell, which is enough only while
    // whole, single rows are selected.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->setWordWrap(false);
    // Tab then leaves the table for the buttons instead of walking from cell to cell.
    m_list->setTabKeyNavigation(false);
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto makeButton = [this](const char* name, const char* text) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one
        // would then take Enter. With this off, Enter stays with Close, the default button, rather
        // than moving to Release or Delete.
        button->setAutoDefault(false);
        return button;
    };
    QPushButton* close = makeButton("QuarantineClose", "Close");
    close->setDefault(true);
    m_undoButton = makeButton("QuarantineUndoRelease", "Undo Release");
    // There is nothing to undo in a new dialog; the release handlers switch the button by
    // m_release.CanUndo().
    m_undoButton->setEnabled(false);
    QPushButton* release = makeButton("QuarantineRelease", "Release...");
    QPushButton* remove = makeButton("QuarantineDelete", "Delete");
    QPushButton* refresh = makeButton("QuarantineRefresh", "Refresh");
    buttons->addWidget(close);
    buttons->addStretch(1);
    for (QPushButton* button : {m_undoButton, release, remove, refresh})
        buttons->addWidget(button);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_undoButton, &QPushButton::clicked, this, &CQuarantineManagerDialog::OnUndoRelease);
    connect(release, &QPushButton::clicked, this, &CQuarantineManagerDialog::OnRelease);
    connect(remove, &QPushButton::clicked, this, &CQuarantineManagerDialog::OnDelete);
    connect(refresh, &QPushButton::clicked, this, &CQuarantineManagerDialog::OnRefresh);

    // The size has to be set before centring, as rect() is used for it. At 1000 x 560 its centre
    // is (499, 279), so a parent window centred at (900, 500) puts the dialog at (401, 221).
    resize(1000, 560);
    if (parent) {
        const QRect frame = parent->window()->frameGeometry();
        move(frame.center() - rect().center());
    }
    LoadQuarantineList();
}

CQuarantineManagerDialog::~CQuarantineManagerDialog() = default;

// Close, Escape and the window's close button all end here through accept or reject, which makes
// it the one place to give up the undo.
void CQuarantineManagerDialog::done(int result)
{
    // After the dialog the release is final; the parked bytes stay in the
    // quarantine folder, listed as recovered the next time.
    m_release.DiscardUndo();
    m_undoButton->setEnabled(false);
    QDialog::done(result);
}

// Clears first and fills afterwards, so a failed load leaves an empty table and a caption for 0
// rows instead of entries that no longer match the disk. Rows are dropped from m_rows before the
// table is built, because the indexes stored in the cells must fit the final vector.
void CQuarantineManagerDialog::LoadQuarantineList()
{
    m_rows.clear();
    m_accountTitles.clear();
    m_list->setRowCount(0);

    QuarantineListing listing;
    CString error;
    if (!LoadQuarantineListing(listing, error)) {
        Ask(this, error, PromptIcon::Error, PromptButtons::Ok);
    } else {
        m_rows = std::move(listing.rows);
        m_accountTitles = std::move(listing.accountTitles);
        // The bytes a release can still take back are no recovered file.
        const CString undoPath = m_release.UndoPath();
        // A row is hidden only when an undo is pending, the row is a recovered file and both paths
        // are equal once made absolute. With an empty undo path nothing is removed. Without this,
        // the file just released would reappear as a recovered entry while Undo Release is still
        // offered.
        m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                    [&undoPath](const QuarantinedAttachment& row) {
                                        return !undoPath.IsEmpty() && IsRecoveredQuarantineFile(row)
                                               && QFileInfo(row.quarantinePath.q()).absoluteFilePath()
                                                      == QFileInfo(undoPath.q()).absoluteFilePath();
                                    }),
                     m_rows.end());
    }

    m_list->setRowCount(static_cast<int>(m_rows.size()));
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        const QuarantinedAttachment& row = m_rows[static_cast<std::size_t>(i)];
        // An account without a known title gets an empty cell; the row itself is still listed and
        // can be used.
        const auto title = m_accountTitles.find(row.accountId);
        const CString cells[] = {
            title == m_accountTitles.end() ? CString() : title->second,
            row.folderPath,
            row.messageSubject,
            row.fileName,
            OneLine(row.securityDetails),
        };
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c) {
            auto* item = new QTableWidgetItem(cells[c].q());
            // Each cell carries the index, so whichever one comes first in the selection leads to
            // the record.
            item->setData(Qt::UserRole, i);
            // Word wrap is off, so the tooltip is the way to read text that the column cuts short.
            item->setToolTip(cells[c].q());
            m_list->setItem(i, c, item);
        }
    }
    setWindowTitle(FormatQuarantineCaption(m_rows.size()).q());
}

// Tells the user when nothing is selected, so callers just return on -1 without a message of their
// own. The range check protects the direct access to m_rows that follows in the callers.
int CQuarantineManagerDialog::GetSelectedQuarantineIndex()
{
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        bool ok = false;
        const int index = selected.first()->data(Qt::UserRole).toInt(&ok);
        if (ok && index >= 0 && index < static_cast<int>(m_rows.size()))
            return index;
    }
    Ask(this, CString(L"Select a quarantined attachment first."), PromptIcon::Information, PromptButtons::Ok);
    return -1;
}

// An outcome with no text passes silently; the icon comes from the outcome, so errors and notices
// share this path.
void CQuarantineManagerDialog::ShowOutcome(const QuarantineOutcome& outcome)
{
    if (!outcome.message.IsEmpty())
        Ask(this, outcome.message, outcome.icon, PromptButtons::Ok);
}

// Nothing changes until both the warning and the file choice are answered; No or an empty path
// ends the handler with the attachment still in quarantine.
void CQuarantineManagerDialog::OnRelease()
{
    const int index = GetSelectedQuarantineIndex();
    if (index < 0)
        return;
    // A copy, not a reference: LoadQuarantineList replaces m_rows, and the record has to outlive
    // the prompts and the release.
    const QuarantinedAttachment row = m_rows[static_cast<std::size_t>(index)];
    const CString question = CString::Formatted(
        L"Release '%s' from quarantine?\n\nTavmora blocked this attachment because it may be unsafe. Only continue "
        L"if you trust the file and understand the risk.",
        row.fileName);
    if (Ask(this, question, PromptIcon::Warning, PromptButtons::YesNo) != PromptResult::Yes)
        return;

    FileChoiceRequest request;
    request.kind = FileChoiceKind::SaveFile;
    // Offers the attachment's own name as the target; the chooser is asked to confirm before an
    // existing file is replaced.
    request.fileName = row.fileName;
    request.filter = CString(L"All files (*)");
    request.confirmOverwrite = true;
    request.owner = this;
    const CString path = ChooseFile(request);
    if (path.IsEmpty())
        return;

    const QuarantineOutcome outcome = m_release.Release(row, path);
    // Asked anew after success and failure alike, since m_release alone knows whether a release
    // can still be taken back. It is set before the message appears, so the button is already
    // right behind the prompt.
    m_undoButton->setEnabled(m_release.CanUndo());
    ShowOutcome(outcome);
    // Reloading drops the selection, so it is done only when the quarantine did change; after a
    // refused release the user can retry on the same row.
    if (outcome.changed)
        LoadQuarantineList();
}

// The button's state and this test use the same question, so a call that arrives with nothing to
// undo has no effect.
void CQuarantineManagerDialog::OnUndoRelease()
{
    if (!m_release.CanUndo())
        return;
    const QuarantineOutcome outcome = m_release.UndoRelease();
    // Not simply switched off: if the undo failed and m_release can still repeat it, the button
    // stays available.
    m_undoButton->setEnabled(m_release.CanUndo());
    ShowOutcome(outcome);
    if (outcome.changed)
        LoadQuarantineList();
}

void CQuarantineManagerDialog::OnDelete()
{
    const int index = GetSelectedQuarantineIndex();
    if (index < 0)
        return;
    const QuarantinedAttachment row = m_rows[static_cast<std::size_t>(index)];
    const CString question = CString::Formatted(
        L"Permanently delete the quarantined copy of '%s'?\n\nThe message will retain its blocked security warning.",
        row.fileName);
    if (Ask(this, question, PromptIcon::Warning, PromptButtons::YesNo) != PromptResult::Yes)
        return;
    // Deletion goes through m_release as well, the object that keeps the pending undo, and the
    // list is read again only if something was changed.
    const QuarantineOutcome outcome = m_release.Delete(row);
    ShowOutcome(outcome);
    if (outcome.changed)
        LoadQuarantineList();
}

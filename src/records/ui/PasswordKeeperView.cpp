/*
 * Shows one folder of the password store in a grid and carries out the commands, drops and
 * spoken-style title requests that act on it. The list has one path in: ReloadEntries reads the
 * entries of m_currentFolder into m_entries, sorts them and fills the grid, while a header click
 * sorts the same vector again without reading the store. Edit and Delete take their entry from the
 * id in the grid's selected row. Entry dialogs hand their record back through SaveEntry, which
 * stores it and moves the view to the record's folder. Folder choices and folder changes go to the
 * main window as posted messages.
 */
#include "records/ui/PasswordKeeperView.h"

#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "platform/PostedMessage.h"
#include "platform/ui/ContextMenuManager.h"
#include "records/PasswordDropImport.h"
#include "records/ui/PasswordClipboard.h"
#include "records/ui/PasswordFolderDialog.h"
#include "records/ui/PasswordGeneratorDialog.h"
#include "records/ui/PasswordKeeperBar.h"
#include "records/ui/RecordDialogSupport.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/RecordsCommandIds.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// The id travels in this hidden column: it must match the position of "ID" in the constructor's
// headers and of entry.id in FillGrid's cells, because GetSelectedEntryId reads the id back from
// here.
constexpr int kPasswordColId = 6;

// An empty folder and the root's name in any letter case both mean the root, so callers need not
// normalise the path first.
bool IsAllPasswordsFolder(const CString& folder)
{
    return folder.IsEmpty() || folder.CompareNoCase(CString(kAllPasswordsFolder)) == 0;
}

// The case numbers follow the order of the grid's headers, so a column moved in the constructor
// must move here and in FillGrid too.
const CString& PasswordSortText(const PasswordEntry& entry, int column)
{
    // The function returns a reference, so the text for other columns has to outlive the call.
    static const CString empty;
    switch (column) {
    case 0:
        return entry.title;
    case 1:
        return entry.user_name;
    case 2:
        return entry.account_id;
    case 3:
        return entry.location;
    case 4:
        return entry.folder_path;
    case 5:
        return entry.updated_at;
    default:
        return empty;
    }
}

} // namespace

// Takes drops of text and of text files on the password grid and hands them
// to the view.
class CPasswordKeeperDropTarget final : public QObject
{
public:
    // The view is the parent as well as the receiver of drops, so m_view stays valid for as long
    // as the filter is called.
    CPasswordKeeperDropTarget(CPasswordKeeperView* view, QWidget* target) : QObject(view), m_view(view)
    {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const QMimeData* offered = drag->mimeData();
            if (offered && (offered->hasText() || offered->hasUrls())) {
                // Copy is set whatever the source proposes; with a move the source could remove
                // its own text after the drop.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // Returning true ends the handling here even for a refused drag, so the grid's own
            // drag code does not answer it a second time.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Accepted means that the entry dialog opened with the dropped text, not that anything
            // was saved.
            if (drop->mimeData() && m_view->ImportDroppedText(*drop->mimeData())) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    CPasswordKeeperView* m_view;
};

// The folder starts as the root and the grid is built before ReloadEntries runs at the end, since
// filling reads the grid's selection and sets its rows. The entries are therefore listed before
// the view is first shown.
CPasswordKeeperView::CPasswordKeeperView(CTavmoraOrganizerDoc* document, QWidget* parent)
    : COrganizerView(kViewModePasswordKeeper, document, parent), m_currentFolder(kAllPasswordsFolder)
{
    setObjectName(QStringLiteral("PasswordKeeperView"));
    m_grid = new CRecordGrid({{QStringLiteral("Title"), 170},
                              {QStringLiteral("User Name"), 140},
                              {QStringLiteral("Account ID"), 120},
                              {QStringLiteral("Location"), 220},
                              {QStringLiteral("Folder"), 160},
                              {QStringLiteral("Updated"), 130},
                              {QStringLiteral("ID"), 0, true}},
                             this);
    m_grid->setObjectName(QStringLiteral("PasswordGrid"));
    // The row order comes from m_entries: a SortRequested signal leads to SortByColumn, which
    // sorts the vector and refills the grid.
    m_grid->SetOwnerSorts(true);
    m_grid->SetColumnHidden(kPasswordColId, true);
    m_grid->SetSortMarker(m_sortColumn, m_sortAscending);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);

    connect(m_grid, &CRecordGrid::SortRequested, this, &CPasswordKeeperView::SortByColumn);
    connect(m_grid, &CRecordGrid::SelectionChanged, this, [this]() {
        // Only an id found in m_entries is taken over. A cleared selection gives 0 and leaves
        // m_currentEntryId as it was, which is why the methods that clear the selection also reset
        // that field themselves.
        const int id = GetSelectedEntryId();
        if (id > 0 && std::any_of(m_entries.begin(), m_entries.end(), [id](const PasswordEntry& entry) {
                return entry.id == id;
            }))
            m_currentEntryId = id;
    });
    connect(m_grid, &CRecordGrid::RowDoubleClicked, this, [this](int id, bool isGroup) {
        // A group row opens nothing; a row reported without a positive id falls back on the
        // selected row.
        if (!isGroup)
            OpenEntryById(id > 0 ? id : GetSelectedEntryId());
    });
    connect(m_grid, &CRecordGrid::ContextMenuRequested, this, [this](const QPoint& at, bool) {
        if (!CContextMenuManager::IsPopupMenuOpen())
            ShowOrganizerContextMenu(IDR_POPUP_PASSWORD_KEEPER, at, this);
    });
    // Qt delivers a scroll area's drag and drop events to its viewport, so the filter is installed
    // there and not on the grid itself.
    m_dropTarget = new CPasswordKeeperDropTarget(this, m_grid->View()->viewport());
    BuildCommandMap();
    ReloadEntries();
}

CPasswordKeeperView::~CPasswordKeeperView()
{
    // The drop target goes before the grid it watches.
    delete m_dropTarget;
}

void CPasswordKeeperView::BuildCommandMap()
{
    m_commands.On(ID_PASSWORD_ADD, [this]() { AddPassword(); });
    m_commands.On(ID_PASSWORD_ADD_FOLDER, [this]() { AddFolder(); });
    m_commands.On(ID_PASSWORD_EDIT, [this]() { EditSelectedPassword(); });
    m_commands.On(ID_PASSWORD_DELETE, [this]() { DeleteSelectedPassword(); });
    m_commands.On(ID_PASSWORD_GENERATE, [this]() { GeneratePassword(); });
    // These commands need no selected row, so they stay enabled even in an empty folder.
    for (int id : {ID_PASSWORD_ADD, ID_PASSWORD_ADD_FOLDER, ID_PASSWORD_GENERATE})
        m_commands.OnUpdate(id, [](CCmdUI& ui) { ui.Enable(true); });
    // The state is worked out at each update from the selected row; the handlers test the id
    // again, as they can also be called directly.
    for (int id : {ID_PASSWORD_EDIT, ID_PASSWORD_DELETE})
        m_commands.OnUpdate(id, [this](CCmdUI& ui) { ui.Enable(GetSelectedEntryId() > 0); });
}

void CPasswordKeeperView::OnInitialUpdate()
{
    InstallPage();
}

// Null comes back without a host, without a page, and for a page of another type, so callers test
// only the result.
CPasswordKeeperBar* CPasswordKeeperView::Page() const
{
    IOrganizerHost* host = GetHost();
    return host ? qobject_cast<CPasswordKeeperBar*>(host->GetNavigationPage(kViewModePasswordKeeper)) : nullptr;
}

// The navigation bar's Password Keeper page is this view's: the view puts it
// in place, and a folder chosen there goes to the main window, which shows
// this view with it.
void CPasswordKeeperView::InstallPage()
{
    IOrganizerHost* host = GetHost();
    // A page already in place is kept, so calling this twice neither builds a second one nor
    // connects its signal twice.
    if (!host || Page())
        return;
    // Created without a parent and handed to the host below, once its signal is connected.
    auto* page = new CPasswordKeeperBar;
    connect(page, &CPasswordKeeperBar::FolderSelected, this, [this](const QString& path) {
        // The message gets its own copy of the path, because the signal's reference need not last
        // until the message is handled.
        PostToMainWindow(UM_PASSWORD_FOLDER_SELECTED, std::make_unique<CString>(path));
    });
    host->SetNavigationPage(kViewModePasswordKeeper, page);
}

// Without a main window the message is dropped, and the path is freed with its unique_ptr.
void CPasswordKeeperView::PostToMainWindow(int message, std::unique_ptr<CString> path)
{
    IOrganizerHost* host = GetHost();
    QWidget* window = host ? host->GetHostWindow() : nullptr;
    if (!window)
        return;
    if (path)
        WindowHandle(window).Post(message, std::move(path));
    else
        WindowHandle(window).Post(message);
}

void CPasswordKeeperView::showEvent(QShowEvent* event)
{
    COrganizerView::showEvent(event);
    // Set before any reading, so the caption is right even when the folder cannot be read.
    UpdateCaption();
    // Shown in the pass that read the entries (the view was just made, or
    // just saved one): they are what the store holds; read them only once.
    if (!m_entriesReadThisPass)
        ReloadEntries();
}

void CPasswordKeeperView::OpenNavigationFolder(const CString& folderPath)
{
    SetCurrentFolder(folderPath);
}

void CPasswordKeeperView::OnNavigationFoldersChanged()
{
    if (CPasswordKeeperBar* page = Page())
        page->ReloadFolders();
}

void CPasswordKeeperView::RefreshLayout()
{
    m_grid->updateGeometry();
    UpdateCaption();
}

bool CPasswordKeeperView::ComparePasswordEntries(const PasswordEntry& a, const PasswordEntry& b, int column,
                                                 bool ascending)
{
    // Example: "ada" against "Bob" gives a negative result, so ada comes first when ascending and
    // last when descending. "Bank" with id 7 and "bank" with id 3 give 0, so id 3 comes first both
    // ways. Deciding ties by id keeps the order the same from one std::sort to the next, which by
    // itself does not preserve the order of equal elements.
    const int result = PasswordSortText(a, column).CompareNoCase(PasswordSortText(b, column));
    if (result == 0)
        return a.id < b.id;
    return ascending ? result < 0 : result > 0;
}

void CPasswordKeeperView::SortEntries()
{
    std::sort(m_entries.begin(), m_entries.end(), [this](const PasswordEntry& a, const PasswordEntry& b) {
        return ComparePasswordEntries(a, b, m_sortColumn, m_sortAscending);
    });
}

void CPasswordKeeperView::SortByColumn(int column)
{
    // Columns 0 to 5 have a sort text; 6 is the hidden id column. Starting from column 0
    // ascending, a click on 0 turns it descending, a click on 3 sorts by 3 ascending, and another
    // click on 3 turns that descending.
    if (column < 0 || column > 5)
        return;
    if (column == m_sortColumn) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = column;
        m_sortAscending = true;
    }
    SortEntries();
    FillGrid();
}

void CPasswordKeeperView::FillGrid()
{
    // The row the user selected stays selected when it is still listed.
    const int selected = GetSelectedEntryId();
    std::vector<RecordGridRow> rows;
    rows.reserve(m_entries.size());
    for (const PasswordEntry& entry : m_entries) {
        RecordGridRow row;
        row.id = entry.id;
        // The cells must stand in the order of the constructor's headers, with the id last at
        // kPasswordColId.
        row.cells = {entry.title.q(),
                     entry.user_name.q(),
                     entry.account_id.q(),
                     entry.location.q(),
                     entry.folder_path.q(),
                     entry.updated_at.q(),
                     entry.id};
        rows.push_back(std::move(row));
    }
    // The selected id was taken above because this call replaces the rows it was read from.
    m_grid->SetRows(std::move(rows));
    m_grid->SetSortMarker(m_sortColumn, m_sortAscending);
    if (selected > 0)
        m_grid->SelectId(selected);
}

bool CPasswordKeeperView::ReloadEntries()
{
    // Reading into a local list keeps m_entries and the grid as they were when the store reports
    // an error.
    std::vector<PasswordEntry> entries;
    CString error;
    if (!LoadPasswordEntries(m_currentFolder, entries, error, PasswordLoad::LeaveSealed)) {
        ShowRecordMessage(this, error);
        return false;
    }
    m_entries = std::move(entries);
    SortEntries();
    FillGrid();
    // The zero timer fires once control is back in the event loop, so a showEvent that follows
    // directly skips its own read. Testing the flag first queues one timer for several reads in
    // the same pass. A failed read returns before this point and does not set the flag.
    if (!m_entriesReadThisPass) {
        m_entriesReadThisPass = true;
        // With the view as the timer's context, the lambda is not run after the view is destroyed.
        QTimer::singleShot(0, this, [this]() { m_entriesReadThisPass = false; });
    }
    return true;
}

// Returns 0 for no selection, for a group row and for a cell that holds no number; callers
// therefore test for an id above 0.
int CPasswordKeeperView::GetSelectedEntryId() const
{
    if (m_grid->SelectedIsGroup() || !m_grid->HasSelectedRow())
        return 0;
    return m_grid->SelectedCellText(kPasswordColId).toInt();
}

void CPasswordKeeperView::UpdateCaption()
{
    // The caption bar belongs to the host, so while the document is in another view mode its text
    // is left alone.
    if (GetDocument() && GetDocument()->GetViewMode() != kViewModePasswordKeeper)
        return;
    IOrganizerHost* host = GetHost();
    if (!host)
        return;
    // The folder "Work\Email" gives "Password Keeper - Work\Email"; the root gives the plain name.
    CString caption(L"Password Keeper");
    if (!IsAllPasswordsFolder(m_currentFolder))
        caption += CString(L" - ") + m_currentFolder;
    host->SetCaptionBarText(caption);
}

void CPasswordKeeperView::SetCurrentFolder(const CString& folder)
{
    m_currentFolder = folder.IsEmpty() ? CString(kAllPasswordsFolder) : folder;
    // Cleared before the reload, because FillGrid would otherwise select the old row again if the
    // new folder lists it too.
    m_grid->ClearSelection();
    ReloadEntries();
    // Reset after the reload, so a selection change during the refill cannot leave an id behind.
    m_currentEntryId = 0;
    UpdateCaption();
}

void CPasswordKeeperView::AddPassword()
{
    PasswordEntry entry;
    // The view treats 0 as "no stored entry": ids of stored entries are tested as greater than 0.
    entry.id = 0;
    entry.folder_path = m_currentFolder.IsEmpty() ? CString(kAllPasswordsFolder) : m_currentFolder;
    // Saving does not happen here; the dialog calls back into SaveEntry, which refreshes the list.
    OpenPasswordEntryDialog(this, entry);
}

void CPasswordKeeperView::AddFolder()
{
    // The dialog starts from the current folder as parent: in "Work" the path begins as "Work\",
    // at the root it begins empty, since the root's name is not part of a stored path. After
    // acceptance the same variable is read as the folder to show.
    CString path = IsAllPasswordsFolder(m_currentFolder) ? CString(L"") : m_currentFolder + CString(L"\\");
    CPasswordFolderDialog dialog(path, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_currentFolder = path;
    PostToMainWindow(UM_PASSWORD_FOLDERS_CHANGED);
    m_grid->ClearSelection();
    ReloadEntries();
    m_currentEntryId = 0;
    UpdateCaption();
}

void CPasswordKeeperView::EditSelectedPassword()
{
    OpenEntryById(GetSelectedEntryId());
}

bool CPasswordKeeperView::OpenEntryById(int id)
{
    // An id that the grid's list does not hold is refused without a message, which covers the 0
    // that stands for no selection.
    if (id <= 0 || std::none_of(m_entries.begin(), m_entries.end(), [id](const PasswordEntry& entry) {
            return entry.id == id;
        }))
        return false;
    // The grid's entries carry no passwords: the window gets the entry with
    // its password read now.
    PasswordEntry entry;
    CString error;
    if (!GetPasswordEntry(id, entry, error)) {
        ShowRecordMessage(this, error);
        return false;
    }
    return OpenPasswordEntryDialog(this, entry);
}

void CPasswordKeeperView::DeleteSelectedPassword()
{
    // The row on show is the one deleted, as Edit opens it; an entry saved
    // in a window meanwhile does not take its place.
    const int id = GetSelectedEntryId();
    if (id <= 0)
        return;
    // No is the default answer, so confirming the box without choosing does not delete the entry.
    if (ShowRecordMessage(this, CString(L"Delete this password entry?"), PromptIcon::Question, PromptButtons::YesNo,
                          PromptResult::No)
        != PromptResult::Yes)
        return;
    CString error;
    if (!DeletePasswordEntry(id, error)) {
        ShowRecordMessage(this, error);
        return;
    }
    // Cleared first, so that FillGrid does not try to select the id that was just deleted.
    m_grid->ClearSelection();
    ReloadEntries();
    m_currentEntryId = 0;
}

void CPasswordKeeperView::GeneratePassword()
{
    CPasswordGeneratorDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The password the dialog showed, so the one copied is the one kept.
    if (CopyTextToClipboard(this, dialog.GetPassword()))
        ShowRecordMessage(this, CString(L"Password generated and copied to the clipboard."));
    else
        ShowRecordMessage(this, CString(L"Password generated, but it could not be copied to the clipboard."));
}

// On failure the view keeps its folder and list, and the false result tells the caller that the
// record was not stored.
bool CPasswordKeeperView::SaveEntry(PasswordEntry& entry)
{
    CString error;
    if (!SavePasswordEntry(entry, error)) {
        ShowRecordMessage(this, error);
        return false;
    }
    PostToMainWindow(UM_PASSWORD_FOLDERS_CHANGED);
    // An entry moved from "Work" to "Home" in its dialog switches the view to "Home", so the saved
    // record is in the list that is read next.
    m_currentFolder = entry.folder_path.IsEmpty() ? CString(kAllPasswordsFolder) : entry.folder_path;
    ReloadEntries();
    // Read after the save, so an id assigned while storing is the one kept. The grid's selection
    // is not moved to this entry, so this field and the selected row can differ.
    m_currentEntryId = entry.id;
    UpdateCaption();
    return true;
}

// An exact title, compared without regard to case, wins at once; otherwise the text must occur in
// the fields of exactly one entry. With "Bank" and "Bank Savings" stored, "bank" opens the first,
// while "ban" fits both and opens neither. The reply is set on every way out, including failure.
bool CPasswordKeeperView::OpenPasswordByTitle(const CString& title, CString& reply)
{
    CString query = title;
    // Strips quotes, blanks and closing punctuation at both ends, so a request ending in "Bank"?
    // looks for Bank; the same characters inside the title stay.
    query.Trim(CString(L" \t\r\n\"'.?!"));
    if (query.IsEmpty()) {
        reply = CString(L"Tell me which password title to open.");
        return false;
    }
    std::vector<PasswordEntry> entries;
    CString error;
    if (!LoadAllPasswordEntries(entries, error)) {
        reply = error;
        return false;
    }
    const QString lower = query.q().toLower();
    // Points into the local list, which must stay unchanged until the dialog has been opened and
    // the reply written.
    const PasswordEntry* candidate = nullptr;
    int matches = 0;
    for (const PasswordEntry& entry : entries) {
        if (entry.title.CompareNoCase(query) == 0) {
            candidate = &entry;
            // Sets the count back to 1 so that partial matches met earlier do not make the request
            // ambiguous. If several entries share the title, the first in the list is opened.
            matches = 1;
            break;
        }
        const bool partial = entry.title.q().toLower().contains(lower) || entry.location.q().toLower().contains(lower)
                             || entry.user_name.q().toLower().contains(lower)
                             || entry.account_id.q().toLower().contains(lower)
                             || entry.comments.q().toLower().contains(lower);
        if (partial) {
            // Counting goes on to the end of the list because the reply names the number; the
            // first match is used only if it stays the only one.
            ++matches;
            if (!candidate)
                candidate = &entry;
        }
    }
    if (!candidate) {
        reply.Format(L"I could not find a password entry matching \"%s\".", query);
        return false;
    }
    if (matches > 1) {
        reply.Format(L"I found %d password entries matching \"%s\". Use more of the name so I can open the right one.",
                     matches, query);
        return false;
    }
    if (!OpenPasswordEntryDialog(this, *candidate)) {
        reply.Format(L"I found \"%s\", but could not open the password dialog.", candidate->title);
        return false;
    }
    reply.Format(L"Opened the password dialog for \"%s\".", candidate->title);
    return true;
}

bool CPasswordKeeperView::ImportDroppedText(const QMimeData& dropped)
{
    const CString text = GetDroppedText(dropped);
    // A drag is accepted by the kinds of data it offers, and the content is read only now, so it
    // can still turn out to hold no text.
    if (text.IsEmpty()) {
        ShowRecordMessage(this, CString(L"Tavmora could not read this drop. Try copying the entry text from "
                                        L"EfficientPIM and dropping or pasting text that includes the title, URL, "
                                        L"user name, and password."));
        return false;
    }
    PasswordEntry entry;
    entry.id = 0;
    ParseDroppedPasswordText(text, m_currentFolder, entry);
    // Nothing is stored at this point: the parsed fields go to the dialog, and the record reaches
    // the store when the user saves it there.
    return OpenPasswordEntryDialog(this, entry);
}

/*
 * Shows the stored password folders as a tree and lets the user create, rename and delete them.
 * Each item carries its full path in a data role, and the selected path is announced through
 * FolderSelected, which the bar passes on. The tree is never patched after a change: the store is
 * updated first, Rebuild() reads it again, and the command then emits the signal itself. m_notify
 * silences the signal while the tree is rebuilt or selected by code.
 */
#include "records/ui/PasswordKeeperBar.h"

#include "platform/Chooser.h"
#include "records/PasswordFolderStore.h"
#include "records/PasswordStore.h"
#include "records/ui/PasswordFolderDialog.h"
#include "records/ui/RecordDialogSupport.h"
#include "records/ui/RecordsCommandIds.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <vector>

namespace {

constexpr int kFolderPathRole = Qt::UserRole + 1;

// Asks for a folder path under the caption; the caller stores it.
bool RunPasswordFolderNameDialog(QWidget* parent, const QString& caption, QString& path)
{
    // The dialog holds a reference to typed, so typed is declared first and outlives it.
    CString typed(path);
    CPasswordFolderDialog dialog(typed, parent, caption, false);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    path = typed.q();
    return true;
}

} // namespace

CPasswordFolderTree::CPasswordFolderTree(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("PasswordFolderTree"));
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
        const QString path = PathOf(item);
        // Items that show a load error carry no path, so selecting one announces nothing.
        if (item && !path.isEmpty() && m_notify)
            Q_EMIT FolderSelected(path);
    });
    Rebuild();
}

QString CPasswordFolderTree::PathOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kFolderPathRole).toString() : QString();
}

bool CPasswordFolderTree::IsRootFolder(const QString& path) const
{
    // An empty path counts as the root too, which keeps rename and delete off when no real folder
    // is selected.
    return path.isEmpty() || path.compare(QString::fromWCharArray(kAllPasswordsFolder), Qt::CaseInsensitive) == 0;
}

// Reloads the tree from the store without emitting FolderSelected, and leaves the root current
// when the load succeeds. Callers that want another folder selected call SelectPath() afterwards.
// Item pointers from before the call are invalid.
void CPasswordFolderTree::Rebuild()
{
    // clear() and setCurrentItem() both change the current item, so signals are held back and the
    // earlier setting is restored at the end.
    const bool notify = m_notify;
    m_notify = false;
    clear();
    const QString rootPath = QString::fromWCharArray(kAllPasswordsFolder);
    auto* root = new QTreeWidgetItem(this, QStringList(rootPath));
    root->setData(0, kFolderPathRole, rootPath);
    root->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    std::vector<CString> folders;
    CString error;
    if (LoadPasswordFolders(folders, error)) {
        for (const CString& folder : folders)
            if (!IsRootFolder(folder.q()))
                AddPath(root, folder.q());
        root->setExpanded(true);
        setCurrentItem(root);
    } else {
        const QIcon errorIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
        // These items get no path, so SelectedFolder() answers All Passwords for them and the menu
        // offers only Create Folder.
        auto* title = new QTreeWidgetItem(root, QStringList(tr("Unable to load folders")));
        title->setIcon(0, errorIcon);
        auto* text = new QTreeWidgetItem(title, QStringList(error.q()));
        text->setIcon(0, errorIcon);
        root->setExpanded(true);
        title->setExpanded(true);
    }
    m_notify = notify;
}

// Walks the path one segment at a time from root, reusing children whose name matches without
// regard to case and creating the others. With "Work" present, "work/Mail" adds only "Mail" below
// it. Parents that are not stored themselves get a path as well, so they can be selected. Blank
// segments are skipped, so "Work//Mail" leads to the same item as "Work/Mail".
void CPasswordFolderTree::AddPath(QTreeWidgetItem* root, const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    QTreeWidgetItem* current = root;
    QStringList walked;
    for (QString segment : path.split(separators)) {
        segment = segment.trimmed();
        if (segment.isEmpty())
            continue;
        walked.push_back(segment);
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < current->childCount() && !found; ++i)
            if (current->child(i)->text(0).compare(segment, Qt::CaseInsensitive) == 0)
                found = current->child(i);
        if (!found) {
            found = new QTreeWidgetItem(current, QStringList(segment));
            found->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
            found->setData(0, kFolderPathRole, walked.join(QLatin1Char('\\')));
        }
        current->setExpanded(true);
        current = found;
    }
    // The item the walk ended on stands for the path as stored.
    if (current != root)
        current->setData(0, kFolderPathRole, path);
}

// Searches depth first with an explicit stack. Children are pushed last to first, so they are
// visited from top to bottom and the first match in display order wins. A path that is not found
// selects the root item.
void CPasswordFolderTree::SelectPath(const QString& path, bool notify)
{
    QTreeWidgetItem* match = nullptr;
    std::vector<QTreeWidgetItem*> stack;
    for (int i = topLevelItemCount() - 1; i >= 0; --i)
        stack.push_back(topLevelItem(i));
    while (!stack.empty() && !match) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        const QString itemPath = PathOf(item);
        if (!itemPath.isEmpty() && itemPath.compare(path, Qt::CaseInsensitive) == 0)
            match = item;
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
    if (!match)
        match = topLevelItem(0);
    // The currentItemChanged handler runs inside setCurrentItem(), so m_notify needs the wanted
    // value only around that call.
    const bool previous = m_notify;
    m_notify = notify;
    setCurrentItem(match);
    m_notify = previous;
}

QString CPasswordFolderTree::SelectedFolder() const
{
    const QString path = PathOf(currentItem());
    return path.isEmpty() ? QString::fromWCharArray(kAllPasswordsFolder) : path;
}

void CPasswordFolderTree::CreateFolder()
{
    const QString selected = SelectedFolder();
    // With "Work" selected the dialog proposes "Work\", so typing "Mail" makes a subfolder; at the
    // root it starts empty. The whole path can be edited, so the result need not lie below the
    // selected folder.
    QString path = IsRootFolder(selected) ? QString() : selected + QLatin1Char('\\');
    if (!RunPasswordFolderNameDialog(this, tr("Create Password Folder"), path))
        return;
    const CString newPath = NormalizeTypedFolderPath(CString(path));
    CString error;
    if (!AddPasswordFolder(newPath, error)) {
        ShowRecordMessage(this, error);
        return;
    }
    Rebuild();
    // Selected silently and then announced by hand, so listeners get exactly one signal, after the
    // tree is complete.
    SelectPath(newPath.q(), false);
    Q_EMIT FolderSelected(newPath.q());
}

void CPasswordFolderTree::RenameFolder()
{
    const QString oldPath = SelectedFolder();
    if (IsRootFolder(oldPath))
        return;
    QString path = oldPath;
    if (!RunPasswordFolderNameDialog(this, tr("Rename Password Folder"), path))
        return;
    const CString newPath = NormalizeTypedFolderPath(CString(path));
    // A change of letter case alone renames nothing.
    if (newPath.q().compare(oldPath, Qt::CaseInsensitive) == 0)
        return;
    CString error;
    if (!RenamePasswordFolder(CString(oldPath), newPath, error)) {
        ShowRecordMessage(this, error);
        return;
    }
    // Reading the store again also brings in the new paths of subfolders, which items in the old
    // tree would still carry in their old form.
    Rebuild();
    SelectPath(newPath.q(), false);
    Q_EMIT FolderSelected(newPath.q());
}

void CPasswordFolderTree::DeleteFolder()
{
    const QString path = SelectedFolder();
    if (IsRootFolder(path))
        return;
    CString question;
    question.Format(
        L"Delete the folder \"%s\"?\n\nPasswords in this folder and its subfolders will be moved to All Passwords.",
        CString(path));
    // Any answer other than Yes, including a closed prompt, leaves the folder alone.
    if (ShowRecordMessage(this, question, PromptIcon::Question, PromptButtons::YesNo, PromptResult::No)
        != PromptResult::Yes)
        return;
    CString error;
    if (!DeletePasswordFolder(CString(path), error)) {
        ShowRecordMessage(this, error);
        return;
    }
    Rebuild();
    // Rebuild() has already made the root current without a signal, so listeners must be told here
    // to leave the deleted folder.
    Q_EMIT FolderSelected(QString::fromWCharArray(kAllPasswordsFolder));
}

void CPasswordFolderTree::ShowFolderMenu(const QPoint& globalPos, bool fromKeyboard)
{
    const bool folder = !IsRootFolder(SelectedFolder());
    MenuChoiceRequest request;
    request.items = {{ID_PASSWORD_FOLDER_CREATE, CString(L"Create Folder"), true},
                     {ID_PASSWORD_FOLDER_RENAME, CString(L"Rename"), folder},
                     {ID_PASSWORD_FOLDER_DELETE, CString(L"Delete"), folder}};
    QPoint at = globalPos;
    // A menu opened by key has no useful mouse position, so it appears at the middle of the
    // current item.
    if (fromKeyboard && currentItem())
        at = viewport()->mapToGlobal(visualItemRect(currentItem()).center());
    request.hasPosition = true;
    request.x = at.x();
    request.y = at.y();
    request.owner = this;
    switch (ChooseMenuItem(request)) {
    case ID_PASSWORD_FOLDER_CREATE:
        CreateFolder();
        break;
    case ID_PASSWORD_FOLDER_RENAME:
        RenameFolder();
        break;
    case ID_PASSWORD_FOLDER_DELETE:
        DeleteFolder();
        break;
    default:
        break;
    }
}

void CPasswordFolderTree::contextMenuEvent(QContextMenuEvent* event)
{
    const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    // The commands act on the current item, so a right click first selects the item under the
    // pointer, which also announces it. A click on empty space keeps the selection.
    if (!fromKeyboard)
        if (QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(event->globalPos())))
            setCurrentItem(item);
    ShowFolderMenu(event->globalPos(), fromKeyboard);
    event->accept();
}

CPasswordKeeperBar::CPasswordKeeperBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PasswordKeeperPage"));
    setProperty("controlId", IDC_PASSWORD_PAGE);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* title = new QLabel(tr("Folders:"), this);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    m_tree = new CPasswordFolderTree(this);
    m_tree->setMinimumHeight(220);
    layout->addWidget(m_tree, 1);
    connect(m_tree, &CPasswordFolderTree::FolderSelected, this, &CPasswordKeeperBar::FolderSelected);
    // No docking menu on a right click outside the tree.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

// The selection falls back to All Passwords without a FolderSelected signal, so a caller showing
// another folder must bring its own view into line.
void CPasswordKeeperBar::ReloadFolders()
{
    m_tree->Rebuild();
}

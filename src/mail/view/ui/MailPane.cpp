/*
 * Shows the mail accounts and their folders as a tree, built first from the stored accounts and
 * the message cache, then redone per account when a background listing of the server's folders
 * posts its result. Creating, renaming or deleting a folder takes a similar path: a background
 * job, a posted record, then a full rebuild on success. Choosing a folder goes out as a signal and
 * as a message to the frame window, unless the code itself made the selection. The remembered
 * folder is used to restore the selection after a rebuild, and a generation number lets results
 * meant for an older tree be dropped.
 */
#include "mail/view/ui/MailPane.h"

#include "core/ApplicationDefaults.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailFolderKinds.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailFolderLoad.h"
#include "mail/view/MailRowBuilding.h"
#include "core/BackgroundOperation.h"
#include "mail/view/ui/MailCommandIds.h"
#include "platform/Prompter.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// Item data of a folder node.
constexpr int kRoleAccount = Qt::UserRole;
// The full path of the folder, which can differ from the label shown: a folder the server marks as
// drafts shows "Drafts" whatever its path is.
constexpr int kRoleFolder = Qt::UserRole + 1;
// The separator between the levels of the path. It is empty for folders added by
// AddStandardFolder, and OnCreateFolder then falls back to "/".
constexpr int kRoleSeparator = Qt::UserRole + 2;
// Set on nodes that stand for a folder that can be opened. Account nodes and status lines lack it,
// and so does a path segment that is not listed as a folder itself; selecting one of these posts
// nothing.
constexpr int kRoleHasData = Qt::UserRole + 3;
// Unset counts as 0, and the delegate draws positive counts only.
constexpr int kRoleUnread = Qt::UserRole + 4;
// Keeps AddFolderPath from taking an account node for a path segment of the same name.
constexpr int kRoleAccountNode = Qt::UserRole + 5;
// Marks the line shown when there are no accounts; activating it asks for a new one.
constexpr int kRoleNoAccounts = Qt::UserRole + 6;
// A notice line that wraps to the pane's width instead of being cut off.
constexpr int kRoleWrapText = Qt::UserRole + 7;

enum class FolderIcon { Account, Trash, Drafts, Folder, Spam, Outbox, Sent, Search, Status };

// Takes the icon from the desktop theme and falls back to a standard pixmap of the widget style,
// so the tree has pictures also where no icon theme is installed.
QIcon IconFor(FolderIcon kind)
{
    const auto themed = [](const char* name, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(QLatin1String(name), QApplication::style()->standardIcon(fallback));
    };
    switch (kind) {
    case FolderIcon::Account:
        return themed("mail-mark-unread", QStyle::SP_DriveNetIcon);
    case FolderIcon::Trash:
        return themed("user-trash", QStyle::SP_TrashIcon);
    case FolderIcon::Drafts:
        return themed("folder-documents", QStyle::SP_FileDialogDetailedView);
    case FolderIcon::Spam:
        return themed("mail-mark-junk", QStyle::SP_MessageBoxCritical);
    case FolderIcon::Outbox:
        return themed("mail-folder-outbox", QStyle::SP_ArrowRight);
    case FolderIcon::Sent:
        return themed("mail-folder-sent", QStyle::SP_DialogYesButton);
    case FolderIcon::Search:
        return themed("folder-saved-search", QStyle::SP_FileDialogContentsView);
    case FolderIcon::Status:
        return themed("dialog-information", QStyle::SP_MessageBoxInformation);
    case FolderIcon::Folder:
    default:
        return themed("folder", QStyle::SP_DirIcon);
    }
}

// Status lines carry no role of their own and are known by their text. A new status text must be
// added here too, or it stays in the tree when a listing fails or comes back empty; a successful
// one clears all children anyway.
bool IsStatusNodeText(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("Loading folders..."), Qt::CaseInsensitive) == 0
        || t.compare(QLatin1String("Unable to load folders"), Qt::CaseInsensitive) == 0)
        return true;
    // These match by their beginning, so a line such as "IMAP login failed: timeout" is recognised
    // with its details.
    for (const char* head : {"Connecting to IMAP", "IMAP connect failed", "IMAP login failed",
                             "IMAP folder list failed", "IMAP folder collection list failed"})
        if (t.startsWith(QLatin1String(head), Qt::CaseInsensitive))
            return true;
    return false;
}

// Draws the unread count in red after the label of a tracked folder.
class CUnreadCountDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class takes its option from this method for painting as well as for measuring, so
    // setting the wrap flag here keeps the two in step.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(kRoleWrapText).toBool())
            option->features |= QStyleOptionViewItem::WrapText;
    }

    // The base class draws the row first and the count is added on top. The count is not part of
    // the item's text, so comparisons by text(0) see the bare label.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const int count = index.data(kRoleUnread).toInt();
        if (count <= 0)
            return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        const int textWidth = opt.fontMetrics.horizontalAdvance(opt.text);
        // Starts 2 pixels after the label: text that begins at 40 and is 60 wide puts the count at
        // 102. The rectangle keeps the full width of the text area, so a long label does not
        // squeeze the count.
        const QRect countRect(textRect.left() + textWidth + 2, textRect.top(), textRect.width(), textRect.height());
        const bool selected = opt.state & QStyle::State_Selected;
        // A selected row has the highlight behind the text, so the red is worked out against the
        // background the row really has.
        const QColor background = selected ? opt.palette.color(QPalette::Highlight) : opt.palette.color(QPalette::Base);
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(ReadableOn(QColor(220, 0, 0), background, 3.0));
        painter->drawText(countRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("   (%1)").arg(count));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The tree asks for row heights without a width; a line that wraps
        // is measured against the room the tree gives its first column.
        if (index.data(kRoleWrapText).toBool()) {
            const auto* tree = qobject_cast<const QTreeView*>(option.widget);
            // An option may come without a widget. The delegate's parent then serves, because
            // CMailBar creates the delegate with itself as parent.
            if (!tree)
                tree = qobject_cast<const QTreeView*>(parent());
            if (tree) {
                QStyleOptionViewItem wrapped = option;
                // A top-level row starts one indentation in when the root shows expanders. A
                // viewport of 300 pixels with an indentation of 20 measures the text at 280; 40 is
                // the floor for a very narrow pane.
                const int indent = tree->rootIsDecorated() ? tree->indentation() : 0;
                // (The style wraps only within a valid rectangle; its height
                // plays no part in the measure.)
                wrapped.rect = QRect(0, 0, std::max(40, tree->viewport()->width() - indent), 1);
                QSize size = QStyledItemDelegate::sizeHint(wrapped, index);
                // The hint asks for no more width than the text was measured in, so a wrapped line
                // does not widen the column beyond the pane.
                size.setWidth(std::min(size.width(), wrapped.rect.width()));
                return size;
            }
        }
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const int count = index.data(kRoleUnread).toInt();
        // Makes room for what paint() adds: the width of the count text and 4 pixels that take in
        // the 2-pixel gap before it.
        if (count > 0)
            size.rwidth() += option.fontMetrics.horizontalAdvance(QStringLiteral("   (%1)").arg(count)) + 4;
        return size;
    }
};

} // namespace

// --- Dialogs --------------------------------------------------------------------------

CMailFolderNameDialog::CMailFolderNameDialog(const QString& caption, CString& name, QWidget* parent)
    : QDialog(parent), m_name(name), m_edit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("MailFolderNameDialog"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Folder"), this));
    m_edit->setObjectName(QStringLiteral("MailFolderNameEdit"));
    m_edit->setText(name.q());
    // The suggested text starts out selected, so typing replaces all of it, a suggested parent
    // path included.
    m_edit->selectAll();
    m_edit->setMinimumWidth(260);
    row->addWidget(m_edit, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() is virtual, so this pointer to the base method still reaches the check for an empty
    // name below.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_edit->setFocus();
}

// Refuses blank input only. Whether the server takes the name shows later, in the result of the
// operation.
void CMailFolderNameDialog::accept()
{
    const CString text = m_edit->text().trimmed();
    if (text.IsEmpty()) {
        AppMessageBox("Enter a folder name.", PromptIcon::Warning);
        m_edit->setFocus();
        return;
    }
    // Written only after the check, so cancelling or entering blanks leaves the earlier name in
    // place.
    m_name = text;
    QDialog::accept();
}

CMailWorkingDialog::CMailWorkingDialog(const QString& message, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MailWorkingDialog"));
    setWindowTitle(tr("Mail Operation"));
    // Customized hints with the title alone leave out the close button: the dialog stays until the
    // result of the operation arrives and removes it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    auto* label = new QLabel(message, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* bar = new QProgressBar(this);
    // A range from 0 to 0 turns the bar into a busy indicator, as there is no measure of progress
    // to show.
    bar->setRange(0, 0);
    layout->addWidget(bar);
    resize(380, 130);
}

// --- Tree -------------------------------------------------------------------------------

CMailBar::CMailBar(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("MailFolderTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // Equal heights spare the tree from measuring each row. RebuildFolderTree switches them off
    // while a wrapping notice is shown.
    setUniformRowHeights(true);
    setItemDelegate(new CUnreadCountDelegate(this));
    setContextMenuPolicy(Qt::DefaultContextMenu);
    header()->setStretchLastSection(true);
    // Fires for mouse, keyboard and code alike; OnCurrentItemChanged sorts out what must be
    // posted.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
    // Folders need nothing here, since becoming the current item already opens them. Only the
    // notice about missing accounts reacts to activation.
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (item && item->data(0, kRoleNoAccounts).toBool())
            Q_EMIT AddAccountRequested();
    });
    // Results of the background jobs arrive as posted messages that event() dispatches, so the
    // tree is changed on its own thread. A message without the expected record is passed over.
    m_messages.On(UM_MAIL_FOLDERS_LOADED, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* result = message.Record<MailFolderListResult>())
            OnMailFoldersLoaded(*result);
        return 0;
    });
    m_messages.On(UM_MAIL_FOLDER_OPERATION_DONE, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* result = message.Record<MailFolderOperationResult>())
            OnMailFolderOperationDone(*result);
        return 0;
    });
}

CMailBar::~CMailBar()
{
    // Deleting null does nothing, so there is no need to ask whether an operation is running.
    delete m_workingDialog.data();
}

void CMailBar::resizeEvent(QResizeEvent* e)
{
    QTreeWidget::resizeEvent(e);
    // Wrapped notice lines take their height from the width.
    if (!uniformRowHeights() && e->size().width() != e->oldSize().width())
        scheduleDelayedItemsLayout();
}

bool CMailBar::event(QEvent* e)
{
    if (m_messages.Dispatch(e))
        return true;
    return QTreeWidget::event(e);
}

// Ties a tree item to its unread count, read from the cache, for the kinds of folder that are
// tracked at all. When the account and path are known already, ignoring case, the entry takes over
// the new item instead of being doubled, and later count updates go to that item.
void CMailBar::Track(QTreeWidgetItem* item, int accountId, const CString& folder)
{
    if (!IsUnreadTrackedFolder(folder))
        return;
    int count = 0;
    CString error;
    CountCachedUnread(accountId, folder, &count, error);
    for (TrackedFolder& t : m_tracked)
        if (t.accountId == accountId && t.folder.CompareNoCase(folder) == 0) {
            t.item = item;
            t.unread = count;
            item->setData(0, kRoleUnread, count);
            return;
        }
    m_tracked.push_back(TrackedFolder{accountId, folder, item, count});
    item->setData(0, kRoleUnread, count);
}

// Walks down from the parent one path segment at a time, reusing children whose text matches
// without regard to case and creating the others. "Work/Clients/Old" with the separator "/" ends
// three levels down, and if "Work" exists already only two nodes are new. Returns the node of the
// last segment, or null if there was none. An empty separator keeps the path in one piece.
QTreeWidgetItem* CMailBar::AddFolderPath(QTreeWidgetItem* parent, const CString& path, const CString& separator,
                                         const QIcon& icon, int accountId, const CString& label)
{
    QStringList segments;
    if (separator.IsEmpty())
        segments << path.q();
    else
        segments = path.q().split(separator.q(), Qt::SkipEmptyParts);
    // A label replaces all segments, so the folder becomes one node right below the parent:
    // "Mail/Sent" labelled "Sent Items" gets no "Mail" node. The full path is still what is stored
    // on it.
    if (!label.IsEmpty())
        segments = QStringList{label.q()};
    QTreeWidgetItem* node = parent;
    for (const QString& segment : segments) {
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0).compare(segment, Qt::CaseInsensitive) == 0
                && !node->child(i)->data(0, kRoleAccountNode).toBool()) {
                found = node->child(i);
                break;
            }
        if (!found) {
            found = new QTreeWidgetItem(node, QStringList{segment});
            found->setIcon(0, icon);
        }
        node->setExpanded(true);
        node = found;
    }
    // A path of separators alone has no segments, and the parent itself must not be given folder
    // data.
    if (node == parent)
        return nullptr;
    // Folders that cannot be selected are passed with account 0. They get a node for their
    // children to hang on, but no folder data, no unread count and no part in restoring the
    // selection.
    if (accountId > 0) {
        node->setData(0, kRoleAccount, accountId);
        node->setData(0, kRoleFolder, path.q());
        node->setData(0, kRoleSeparator, separator.q());
        node->setData(0, kRoleHasData, true);
        // The node may have been created earlier as a mere step towards a deeper folder, with that
        // folder's icon.
        node->setIcon(0, icon);
        Track(node, accountId, path);
        // Restores the selection as soon as the remembered folder appears. The folder data must be
        // set by then, because OnCurrentItemChanged reads it; m_suppressPost keeps the restored
        // selection from going out as a new choice of the user.
        if (accountId == m_rememberedAccount && path.CompareNoCase(m_rememberedFolder) == 0) {
            m_suppressPost = true;
            setCurrentItem(node);
            scrollToItem(node);
            m_suppressPost = false;
        }
    }
    return node;
}

// Adds a direct child under a fixed label. The account id is read from the account node, so
// kRoleAccount must be set there first.
void CMailBar::AddStandardFolder(QTreeWidgetItem* accountNode, const CString& label, const CString& path,
                                 const QIcon& icon)
{
    const int account = accountNode->data(0, kRoleAccount).toInt();
    AddFolderPath(accountNode, path, CString(), icon, account, label);
}

// Discards the tree and builds it again from the stored accounts and the cache, then starts a
// folder listing for each account of protocol 0 unless offline mode is on. The tree is usable
// before any server has answered.
void CMailBar::RebuildFolderTree()
{
    m_suppressPost = true;
    clear();
    m_suppressPost = false;
    // Both lists hold pointers to the items that clear() has just deleted, so they must be emptied
    // along with the tree.
    m_accountNodes.clear();
    m_tracked.clear();
    // Listings still under way carry the old number and are ignored when they arrive, so the count
    // of pending ones starts again at 0.
    ++m_treeGeneration;
    m_pendingLists = 0;

    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error)) {
        auto* root = new QTreeWidgetItem(this, QStringList{QStringLiteral("Unable to load accounts")});
        root->setIcon(0, IconFor(FolderIcon::Status));
        auto* child = new QTreeWidgetItem(root, QStringList{error.q()});
        child->setIcon(0, IconFor(FolderIcon::Status));
        // The error text can be long, and with uniform heights its wrapped lines would be cut off.
        child->setData(0, kRoleWrapText, true);
        root->setExpanded(true);
        setUniformRowHeights(false);
        return;
    }
    if (accounts.empty()) {
        auto* root = new QTreeWidgetItem(this, QStringList{QStringLiteral("No e-mail accounts configured")});
        root->setToolTip(0, QStringLiteral("No e-mail accounts configured. Double-click to add one in Options, "
                                           "E-mail Accounts."));
        root->setData(0, kRoleNoAccounts, true);
        root->setData(0, kRoleWrapText, true);
        root->setIcon(0, IconFor(FolderIcon::Status));
        // The one line wraps, so its height follows the pane's width.
        setUniformRowHeights(false);
        return;
    }
    // Undoes the setting left by a notice that an earlier rebuild showed.
    setUniformRowHeights(true);
    const bool offline = GetApplicationDefaults().m_mailOfflineMode;
    for (const MailAccount& account : accounts) {
        CString label = MakeAccountLabel(account.displayName, account.emailAddress);
        if (account.isDefault)
            label += " (default)";
        auto* node = new QTreeWidgetItem(this, QStringList{label.q()});
        node->setIcon(0, IconFor(FolderIcon::Account));
        node->setData(0, kRoleAccount, account.id);
        node->setData(0, kRoleAccountNode, true);
        QFont bold = font();
        bold.setBold(true);
        node->setFont(0, bold);
        m_accountNodes.emplace_back(account.id, node);
        // Accounts of protocol 1 have this fixed set of folders; no listing is started for them.
        if (account.incomingProtocol == 1) {
            AddStandardFolder(node, "INBOX", "INBOX", IconFor(FolderIcon::Folder));
            AddStandardFolder(node, kNoDateFolderName, kNoDateFolderName, IconFor(FolderIcon::Folder));
            AddStandardFolder(node, "Spam", "Spam", IconFor(FolderIcon::Spam));
        } else {
            // INBOX first, then what the cache holds; the other standard
            // folders appear when the server names its special-use folders.
            AddStandardFolder(node, "INBOX", "INBOX", IconFor(FolderIcon::Folder));
            std::vector<CString> cached;
            CString cacheError;
            // If the cache cannot be read, its folders are simply left out until the server's list
            // arrives. INBOX is skipped because it was added above.
            if (ListCachedMailFolders(account.id, cached, cacheError))
                for (const CString& path : cached)
                    if (path.CompareNoCase(L"INBOX") != 0)
                        AddFolderPath(node, path, GuessFolderSeparator(path), IconFor(FolderIcon::Folder), account.id);
            AddStandardFolder(node, "Outbox", "Outbox", IconFor(FolderIcon::Outbox));
            // Shown under the same conditions that start a listing below, so the line does not
            // wait for a result that nobody asked for. The first result for this account removes
            // it.
            if (account.id > 0 && !offline) {
                auto* status = new QTreeWidgetItem(node, QStringList{QStringLiteral("Loading folders...")});
                status->setIcon(0, IconFor(FolderIcon::Status));
            }
        }
        node->setExpanded(true);
        if (account.incomingProtocol == 0 && account.id > 0 && !offline)
            StartFolderListLoad(account);
    }
    // AddFolderPath has selected the folder already if it was met; this scrolls to it again now
    // that all nodes are in place.
    ReselectRememberedFolder();
}

// Hands the worker all it needs in a job, so it does not have to read the tree. The lambda shares
// ownership of the job, which keeps it alive until the operation has finished.
void CMailBar::StartFolderListLoad(const MailAccount& account)
{
    auto job = std::make_shared<MailFolderListJob>();
    job->window = WindowHandle(this);
    // Comes back with the result and shows whether the tree it was meant for is still the current
    // one.
    job->treeGeneration = m_treeGeneration;
    job->accountId = account.id;
    MakeImapServerSettings(account, job->settings);
    job->password = account.password;
    job->services = m_services;
    ++m_pendingLists;
    RunBackgroundOperation("Load IMAP folders", [job]() { LoadImapFoldersWorker(*job); });
}

// Replaces an account's folders, built from the cache until now, with the server's list.
void CMailBar::OnMailFoldersLoaded(MailFolderListResult& result)
{
    // The rebuild that made this result outdated has also reset m_pendingLists, so the count must
    // not be lowered for it.
    if (result.treeGeneration != m_treeGeneration)
        return;
    m_pendingLists = std::max(0, m_pendingLists - 1);
    QTreeWidgetItem* node = nullptr;
    for (const auto& [id, item] : m_accountNodes)
        if (id == result.accountId)
            node = item;
    if (!node)
        return;
    // Status nodes go first.
    for (int i = node->childCount() - 1; i >= 0; --i)
        if (IsStatusNodeText(node->child(i)->text(0)))
            delete node->takeChild(i);
    // After a failure or an empty list the folders from the cache stay, so the account can still
    // be read.
    if (result.success && !result.folders.empty()) {
        // The tree of the account anew from the server's list: INBOX, the
        // standard folders the server marks, the outbox, then the rest.
        m_suppressPost = true;
        while (node->childCount() > 0)
            delete node->takeChild(0);
        // These entries point to the items just deleted. Those of other accounts remain valid and
        // are kept.
        m_tracked.erase(std::remove_if(m_tracked.begin(), m_tracked.end(),
                                       [&](const TrackedFolder& t) { return t.accountId == result.accountId; }),
                        m_tracked.end());
        m_suppressPost = false;
        const int account = result.accountId;
        AddStandardFolder(node, "INBOX", "INBOX", IconFor(FolderIcon::Folder));
        // Maps the special-use marks of the server to the labels shown, and the order of the table
        // is the order in the tree. The first selectable folder with a mark gets the label; a
        // second one with the same mark appears under its own path in the loop below.
        struct Standard
        {
            const char* use;
            const char* label;
            FolderIcon icon;
        };
        const Standard standards[] = {{"\\Drafts", "Drafts", FolderIcon::Drafts},
                                      {"\\Sent", "Sent Items", FolderIcon::Sent},
                                      {"\\Trash", "Deleted Items", FolderIcon::Trash},
                                      {"\\Junk", "Spam", FolderIcon::Spam}};
        std::vector<CString> mapped;
        for (const Standard& s : standards)
            for (const ImapMailFolder& f : result.folders)
                if (!f.notSelectable && f.specialUse.CompareNoCase(CString(s.use)) == 0) {
                    AddFolderPath(node, f.name, f.separator, IconFor(s.icon), account, CString(s.label));
                    // Noted so that the loop over the remaining folders does not add the same
                    // folder again under its path.
                    mapped.push_back(f.name);
                    break;
                }
        AddStandardFolder(node, "Outbox", "Outbox", IconFor(FolderIcon::Outbox));
        for (const ImapMailFolder& f : result.folders) {
            // IMAP treats the name INBOX without regard to case. The mapped names come from this
            // same list, so an exact comparison is enough for them.
            if (f.name.CompareNoCase(L"INBOX") == 0
                || std::any_of(mapped.begin(), mapped.end(), [&](const CString& m) { return m == f.name; }))
                continue;
            const FolderIcon icon =
                f.notSelectable ? FolderIcon::Account : (IsSpamFolder(f) ? FolderIcon::Spam : FolderIcon::Folder);
            AddFolderPath(node, f.name, f.separator, IconFor(icon), f.notSelectable ? 0 : account);
        }
    }
    node->setExpanded(true);
    ReselectRememberedFolder();
    // Sent after a failed listing too, so a listener learns that the wait for this account is
    // over.
    Q_EMIT FolderListLoaded(result.accountId);
}

// Selects the remembered folder without posting it. If the tree has no node for it, the memory is
// left alone, so a later listing that brings the folder can still select it.
void CMailBar::ReselectRememberedFolder()
{
    if (m_rememberedAccount <= 0 || m_rememberedFolder.IsEmpty())
        return;
    if (QTreeWidgetItem* item = FindFolderItem(m_rememberedAccount, m_rememberedFolder)) {
        m_suppressPost = true;
        setCurrentItem(item);
        scrollToItem(item);
        m_suppressPost = false;
    }
}

// Goes through the whole tree from the top and returns the first node with folder data that
// matches the account and, ignoring case, the path. The cast is needed because the iterator takes
// a non-const tree; nothing is changed through it.
QTreeWidgetItem* CMailBar::FindFolderItem(int accountId, const CString& folderPath) const
{
    QTreeWidgetItemIterator it(const_cast<CMailBar*>(this));
    for (; *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (item->data(0, kRoleHasData).toBool() && item->data(0, kRoleAccount).toInt() == accountId
            && item->data(0, kRoleFolder).toString().compare(folderPath.q(), Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

// Returns -1 when the folder has no node, as opposed to 0, which stands for no unread messages and
// also for a folder whose count is not tracked.
int CMailBar::ShownUnreadCount(int accountId, const CString& folderPath) const
{
    QTreeWidgetItem* item = FindFolderItem(accountId, folderPath);
    return item ? item->data(0, kRoleUnread).toInt() : -1;
}

// Counts again from the cache for every tracked folder. Where counting fails, the number shown
// before stays.
void CMailBar::RefreshUnreadCounts()
{
    for (TrackedFolder& t : m_tracked) {
        int count = 0;
        CString error;
        if (CountCachedUnread(t.accountId, t.folder, &count, error)) {
            t.unread = count;
            if (t.item)
                t.item->setData(0, kRoleUnread, count);
        }
    }
    viewport()->update();
}

// The same for a single folder, to spare the cache a count of all the others. A folder that is not
// tracked matches no entry.
void CMailBar::UpdateFolderUnreadCount(int accountId, const CString& folderPath)
{
    for (TrackedFolder& t : m_tracked)
        if (t.accountId == accountId && t.folder.CompareNoCase(folderPath) == 0) {
            int count = 0;
            CString error;
            if (CountCachedUnread(accountId, t.folder, &count, error)) {
                t.unread = count;
                if (t.item)
                    t.item->setData(0, kRoleUnread, count);
            }
        }
    viewport()->update();
}

// Reports a choice in two ways: a signal for direct listeners and a posted record, whose ownership
// goes with the message, for the window that holds the tree.
void CMailBar::PostSelection(int accountId, const CString& folderPath)
{
    Q_EMIT FolderSelected(accountId, folderPath.q());
    auto selection = std::make_unique<MailFolderSelection>();
    selection->accountId = accountId;
    selection->folderPath = folderPath;
    // window() returns the tree itself when it has no parent window, and then there is nobody to
    // post to.
    QWidget* frame = window();
    if (frame && frame != this)
        WindowHandle(frame).Post(UM_MAIL_FOLDER_SELECTED, std::move(selection));
}

// Nodes without folder data leave the remembered folder as it was, so clicking an account node
// does not forget it. m_suppressPost holds back the posting only; the memory is updated either
// way.
void CMailBar::OnCurrentItemChanged(QTreeWidgetItem* current)
{
    if (!current || !current->data(0, kRoleHasData).toBool())
        return;
    m_rememberedAccount = current->data(0, kRoleAccount).toInt();
    m_rememberedFolder = current->data(0, kRoleFolder).toString();
    if (!m_suppressPost)
        PostSelection(m_rememberedAccount, m_rememberedFolder);
}

void CMailBar::mousePressEvent(QMouseEvent* e)
{
    // Clicking the current item changes nothing and so brings no currentItemChanged. The
    // comparison has to come before the base class handles the press: afterwards a newly clicked
    // folder would be the current one too and would be posted twice.
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    // Clicking the open folder loads it again.
    if (e->button() == Qt::LeftButton && item && item == currentItem() && item->data(0, kRoleHasData).toBool())
        PostSelection(item->data(0, kRoleAccount).toInt(), item->data(0, kRoleFolder).toString());
    QTreeWidget::mousePressEvent(e);
}

// Finds the account a node belongs to and returns its id, or 0 unless it is a stored account of
// protocol 0. It climbs through the parents because path segments and status lines carry no id
// themselves. The accounts are read anew on each call, so changed settings count at once; the
// account pointer may be null when the id is enough.
int CMailBar::AccountOfItem(QTreeWidgetItem* item, MailAccount* account) const
{
    int id = 0;
    for (QTreeWidgetItem* i = item; i && id == 0; i = i->parent())
        id = i->data(0, kRoleAccount).toInt();
    if (id <= 0)
        return 0;
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error))
        return 0;
    for (const MailAccount& a : accounts)
        if (a.id == id && a.incomingProtocol == 0) {
            if (account)
                *account = a;
            return id;
        }
    return 0;
}

// One condition for the menu entry and for the action behind it: a node of a suitable account, no
// operation running and offline mode off.
bool CMailBar::CanCreateFolder(QTreeWidgetItem* item) const
{
    return item && !m_busy && !GetApplicationDefaults().m_mailOfflineMode && AccountOfItem(item, nullptr) > 0;
}

// Adds to the rules for creating that the node must be a real folder. INBOX and Outbox are barred
// by their path, not by the label shown.
bool CMailBar::CanRenameOrDelete(QTreeWidgetItem* item) const
{
    if (!CanCreateFolder(item) || !item->data(0, kRoleHasData).toBool())
        return false;
    const QString path = item->data(0, kRoleFolder).toString();
    return !path.isEmpty() && path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) != 0
           && path.compare(QLatin1String("Outbox"), Qt::CaseInsensitive) != 0;
}

void CMailBar::contextMenuEvent(QContextMenuEvent* e)
{
    // The menu key gives no useful mouse position, and a right-click can miss all rows; in both
    // cases the current item is taken.
    QTreeWidgetItem* item =
        e->reason() == QContextMenuEvent::Mouse ? itemAt(viewport()->mapFromGlobal(e->globalPos())) : nullptr;
    if (!item)
        item = currentItem();
    QPoint at = e->globalPos();
    // Opened by keyboard, the menu appears at the middle of the item's row.
    if (e->reason() != QContextMenuEvent::Mouse && item)
        at = viewport()->mapToGlobal(visualItemRect(item).center());
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("MailFolderMenu"));
    QAction* create = menu.addAction(tr("Create Folder"));
    QAction* rename = menu.addAction(tr("Rename"));
    QAction* remove = menu.addAction(tr("Delete"));
    create->setEnabled(CanCreateFolder(item));
    rename->setEnabled(CanRenameOrDelete(item));
    remove->setEnabled(CanRenameOrDelete(item));
    // Dismissing the menu returns null, which matches none of the three actions.
    QAction* chosen = menu.exec(at);
    if (chosen == create)
        OnCreateFolder(item);
    else if (chosen == rename)
        OnRenameFolder(item);
    else if (chosen == remove)
        OnDeleteFolder(item);
    e->accept();
}

void CMailBar::OnCreateFolder(QTreeWidgetItem* item)
{
    MailAccount account;
    if (!CanCreateFolder(item) || AccountOfItem(item, &account) <= 0)
        return;
    CString name;
    // Suggests the chosen folder as the parent: "Work" with the separator "." starts the edit
    // field with "Work.". On an account node or the Outbox the field starts empty. What the user
    // enters is the full path of the new folder.
    if (item->data(0, kRoleHasData).toBool()) {
        const QString path = item->data(0, kRoleFolder).toString();
        const QString separator = item->data(0, kRoleSeparator).toString();
        if (!path.isEmpty() && path.compare(QLatin1String("Outbox"), Qt::CaseInsensitive) != 0)
            name = path + (separator.isEmpty() ? QStringLiteral("/") : separator);
    }
    CMailFolderNameDialog dialog(tr("Create IMAP Folder"), name, this);
    if (dialog.exec() == QDialog::Accepted)
        StartFolderOperation(kFolderCreate, account, name, CString());
}

void CMailBar::OnRenameFolder(QTreeWidgetItem* item)
{
    MailAccount account;
    if (!CanRenameOrDelete(item) || AccountOfItem(item, &account) <= 0)
        return;
    const CString path = item->data(0, kRoleFolder).toString();
    CString name = path;
    CMailFolderNameDialog dialog(tr("Rename IMAP Folder"), name, this);
    // The name field holds the full path, so a rename can also move the folder. A name that
    // differs only in case counts as unchanged and starts nothing.
    if (dialog.exec() == QDialog::Accepted && name.CompareNoCase(path) != 0)
        StartFolderOperation(kFolderRename, account, path, name);
}

void CMailBar::OnDeleteFolder(QTreeWidgetItem* item)
{
    MailAccount account;
    if (!CanRenameOrDelete(item) || AccountOfItem(item, &account) <= 0)
        return;
    const CString path = item->data(0, kRoleFolder).toString();
    const CString text = CString::Formatted(
        "Delete the IMAP folder \"%s\"?\n\nMessages in this folder may be deleted from the server.", path);
    // Any answer but Yes, closing the box included, leaves the folder alone.
    if (AppMessageBox(text, PromptIcon::Question, PromptButtons::YesNo, PromptResult::No) == PromptResult::Yes)
        StartFolderOperation(kFolderDelete, account, path, CString());
}

// Runs one folder change at a time: m_busy stays set until OnMailFolderOperationDone clears it and
// meanwhile disables the menu entries. The new name has a meaning for renaming only; creating and
// deleting pass it empty.
void CMailBar::StartFolderOperation(int kind, const MailAccount& account, const CString& folder, const CString& newName)
{
    if (m_busy)
        return;
    m_busy = true;
    m_workingDialog = new CMailWorkingDialog(FolderOperationWorkingText(kind).q(), this);
    // The rest of the window stays usable while the server works. A second operation is held off
    // by m_busy, not by this dialog.
    m_workingDialog->setWindowModality(Qt::NonModal);
    m_workingDialog->show();
    auto job = std::make_shared<MailFolderOperationJob>();
    job->window = WindowHandle(this);
    job->kind = kind;
    MakeImapServerSettings(account, job->settings);
    job->password = account.password;
    job->folder = folder;
    job->newName = newName;
    job->services = m_services;
    RunBackgroundOperation("Change IMAP folder", [job]() { ChangeImapFolderWorker(*job); });
}

void CMailBar::OnMailFolderOperationDone(MailFolderOperationResult& result)
{
    m_busy = false;
    // Goes away before a message box can open, so the user does not see work in progress beside
    // its failure.
    delete m_workingDialog.data();
    if (result.success) {
        // Renaming a folder on an IMAP server also renames the folders below it, so the tree is
        // built again as a whole instead of changing one node.
        RebuildFolderTree();
    } else {
        CString text = result.log;
        text.Trim();
        // A log with nothing but blanks gives way to the general text for this kind of operation.
        AppMessageBox(text.IsEmpty() ? FolderOperationFailureText(result.kind) : text, PromptIcon::Warning);
    }
    // Sent last, when the tree has been rebuilt or the user has closed the failure message.
    Q_EMIT FolderOperationDone(result.success);
}

// --- Pane ---------------------------------------------------------------------------------------

CMailPane::CMailPane(QWidget* parent) : QWidget(parent), m_tree(new CMailBar(this))
{
    // The pane only frames the tree and fills it to the edges. Constructing it loads nothing; the
    // tree stays empty until RebuildFolderTree is called.
    setObjectName(QStringLiteral("MailPage"));
    setProperty("controlId", IDC_MAIL_PAGE);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
}

#pragma once

#include "mail/backend/MailServices.h"
#include "mail/view/MailFolderJobs.h"
#include "platform/CString.h"
#include "platform/ui/WindowMessages.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QWidget>

#include <vector>

class QLineEdit;
struct MailAccount;

// What the folder tree posts to its window (UM_MAIL_FOLDER_SELECTED) when a
// folder is chosen.
struct MailFolderSelection
{
    int accountId = 0;
    CString folderPath;
};

constexpr int ID_MAIL_FOLDER_CREATE = 64101;
constexpr int ID_MAIL_FOLDER_RENAME = 64102;
constexpr int ID_MAIL_FOLDER_DELETE = 64103;

// The dialog that asks for a folder name; a blank name keeps it open.
class CMailFolderNameDialog final : public QDialog
{
    Q_OBJECT

public:
    CMailFolderNameDialog(const QString& caption, CString& name, QWidget* parent = nullptr);
    void accept() override;

private:
    CString& m_name;
    QLineEdit* m_edit;
};

// The window shown while a folder operation runs; Enter and Escape do not
// close it.
class CMailWorkingDialog final : public QDialog
{
    Q_OBJECT

public:
    CMailWorkingDialog(const QString& message, QWidget* parent = nullptr);
    void reject() override {}
    void accept() override {}
};

// The folder tree of every mail account: accounts with their standard
// folders, their cached folders and their server folders, unread counts of
// inbox, NoDate and spam folders, and the server folder commands.
class CMailBar final : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CMailBar(QWidget* parent = nullptr);
    ~CMailBar() override;

    void SetMailServices(const MailServices& services) { m_services = services; }

    void RebuildFolderTree();
    void RefreshUnreadCounts();
    void UpdateFolderUnreadCount(int accountId, const CString& folderPath);

    // The node of a folder (null when none), and its unread count as shown.
    QTreeWidgetItem* FindFolderItem(int accountId, const CString& folderPath) const;
    int ShownUnreadCount(int accountId, const CString& folderPath) const;
    int TreeGeneration() const { return m_treeGeneration; }
    bool IsFolderOperationRunning() const { return m_busy; }
    int PendingFolderLists() const { return m_pendingLists; }

    // The folder commands on a node, as the context menu runs them.
    bool CanCreateFolder(QTreeWidgetItem* item) const;
    bool CanRenameOrDelete(QTreeWidgetItem* item) const;
    void OnCreateFolder(QTreeWidgetItem* item);
    void OnRenameFolder(QTreeWidgetItem* item);
    void OnDeleteFolder(QTreeWidgetItem* item);
    void StartFolderOperation(int kind, const MailAccount& account, const CString& folder, const CString& newName);

Q_SIGNALS:
    // Besides the posted selection to the frame.
    void FolderSelected(int accountId, const QString& folderPath);
    void FolderListLoaded(int accountId);
    void FolderOperationDone(bool success);
    // The "No e-mail accounts configured" line was activated.
    void AddAccountRequested();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QTreeWidgetItem* AddFolderPath(QTreeWidgetItem* parent, const CString& path, const CString& separator,
                                   const QIcon& icon, int accountId, const CString& label = CString());
    void AddStandardFolder(QTreeWidgetItem* accountNode, const CString& label, const CString& path, const QIcon& icon);
    void Track(QTreeWidgetItem* item, int accountId, const CString& folder);
    void StartFolderListLoad(const MailAccount& account);
    void OnMailFoldersLoaded(MailFolderListResult& result);
    void OnMailFolderOperationDone(MailFolderOperationResult& result);
    void ReselectRememberedFolder();
    void PostSelection(int accountId, const CString& folderPath);
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    int AccountOfItem(QTreeWidgetItem* item, MailAccount* account) const;

    struct TrackedFolder
    {
        int accountId;
        CString folder;
        QTreeWidgetItem* item;
        int unread;
    };

    MailServices m_services;
    CWindowMessageMap m_messages;
    std::vector<std::pair<int, QTreeWidgetItem*>> m_accountNodes;
    std::vector<TrackedFolder> m_tracked;
    int m_treeGeneration = 0;
    int m_pendingLists = 0;
    int m_rememberedAccount = 0;
    CString m_rememberedFolder;
    bool m_suppressPost = false;
    bool m_busy = false;
    QPointer<CMailWorkingDialog> m_workingDialog;
};

// The "Mail" page of the navigation bar: the folder tree.
class CMailPane final : public QWidget
{
    Q_OBJECT

public:
    explicit CMailPane(QWidget* parent = nullptr);

    CMailBar* Tree() const { return m_tree; }
    void RefreshFolderTree() { m_tree->RebuildFolderTree(); }
    void RefreshUnreadCounts() { m_tree->RefreshUnreadCounts(); }
    void UpdateFolderUnreadCount(int accountId, const CString& folderPath)
    {
        m_tree->UpdateFolderUnreadCount(accountId, folderPath);
    }

private:
    CMailBar* m_tree;
};

#pragma once

#include "platform/CString.h"

#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QWidget>

// The password folders as a tree under the root "All Passwords": a stored
// path "Work\Email" (or "Work/Email") shows as Email under Work. Choosing a
// folder reports its path; the context menu creates, renames and deletes
// folders through the password store.
class CPasswordFolderTree final : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CPasswordFolderTree(QWidget* parent = nullptr);

    // Reads the folders again; the root ends up selected without a report.
    void Rebuild();
    // Selects the item of the path (the root when there is none), reporting
    // the choice only when notify is set.
    void SelectPath(const QString& path, bool notify);
    // The path of the selected item; "All Passwords" when none has one.
    QString SelectedFolder() const;
    // The path an item stands for; empty for the error rows.
    static QString PathOf(const QTreeWidgetItem* item);

    void CreateFolder();
    void RenameFolder();
    void DeleteFolder();
    // The menu at the point (global), or at the selected item's label for a
    // menu asked for from the keyboard.
    void ShowFolderMenu(const QPoint& globalPos, bool fromKeyboard);

Q_SIGNALS:
    void FolderSelected(const QString& path);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void AddPath(QTreeWidgetItem* root, const QString& path);
    bool IsRootFolder(const QString& path) const;

    bool m_notify = true;
};

// The navigation bar's "Password Keeper" page: the folder tree in the group
// "Folders:".
class CPasswordKeeperBar final : public QWidget
{
    Q_OBJECT

public:
    explicit CPasswordKeeperBar(QWidget* parent = nullptr);

    CPasswordFolderTree* Tree() const { return m_tree; }
    // Reads the folders again without reporting a choice.
    void ReloadFolders();

Q_SIGNALS:
    void FolderSelected(const QString& path);

private:
    CPasswordFolderTree* m_tree = nullptr;
};

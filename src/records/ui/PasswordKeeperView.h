#pragma once

#include "core/ui/OrganizerView.h"
#include "platform/ui/CommandRouting.h"
#include "records/PasswordStore.h"
#include "records/ui/PasswordEntryDialog.h"

#include <vector>

class CPasswordKeeperBar;
class CRecordGrid;
class QMimeData;

// The Password Keeper view: the entries of one folder of the password store
// in a report grid (the passwords themselves never show there), sorted by
// the column the user clicked. From it the user adds, edits and deletes
// entries, adds folders and generates passwords; text or text files dropped
// on the grid become a new entry for the user to check and save. The folder
// is chosen on the navigation bar's Password Keeper page, which the view puts
// in place.
class CPasswordKeeperView final : public COrganizerView, public ICommandTarget, public IPasswordEntryOwner
{
    Q_OBJECT

public:
    CPasswordKeeperView(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);
    ~CPasswordKeeperView() override;

    const CCommandMap& GetCommandMap() const override { return m_commands; }
    void OnInitialUpdate() override;
    void OpenNavigationFolder(const CString& folderPath) override;
    void OnNavigationFoldersChanged() override;
    void RefreshLayout() override;

    void AddPassword();
    void AddFolder();
    void EditSelectedPassword();
    void DeleteSelectedPassword();
    void GeneratePassword();
    void SetCurrentFolder(const CString& folder);
    // Opens the entry whose title matches the request best, whatever folder
    // is shown; the reply says what happened.
    bool OpenPasswordByTitle(const CString& title, CString& reply);
    // Stores an entry dialog's record and follows it into its folder.
    bool SaveEntry(PasswordEntry& entry) override;
    // A drop on the grid: a new entry from its text in the entry window.
    bool ImportDroppedText(const QMimeData& dropped);

    int GetSelectedEntryId() const;
    bool ReloadEntries();
    void UpdateCaption();

    const CString& CurrentFolder() const { return m_currentFolder; }
    int CurrentEntryId() const { return m_currentEntryId; }
    const std::vector<PasswordEntry>& Entries() const { return m_entries; }
    CRecordGrid* Grid() const { return m_grid; }
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }
    // A header click on the column: the same column turns the direction,
    // another sorts by it ascending.
    void SortByColumn(int column);

    // The display order: the column's texts without regard to case, equal
    // texts by id ascending in both directions.
    static bool ComparePasswordEntries(const PasswordEntry& a, const PasswordEntry& b, int column, bool ascending);

protected:
    // Every activation reads the folder again.
    void showEvent(QShowEvent* event) override;

private:
    void BuildCommandMap();
    void SortEntries();
    void FillGrid();
    bool OpenEntryById(int id);
    void PostToMainWindow(int message, std::unique_ptr<CString> path = {});
    CPasswordKeeperBar* Page() const;
    void InstallPage();

    CCommandMap m_commands;
    CRecordGrid* m_grid = nullptr;
    QObject* m_dropTarget = nullptr;
    std::vector<PasswordEntry> m_entries;
    CString m_currentFolder;
    int m_currentEntryId = 0;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
    // The entries were read in the current pass of the event loop.
    bool m_entriesReadThisPass = false;
};

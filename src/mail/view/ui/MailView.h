#pragma once

#include "core/ui/OrganizerView.h"
#include "mail/backend/MailServices.h"
#include "mail/view/MailFolderLoad.h"
#include "mail/view/MailRowBuilding.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/WindowMessages.h"

#include <QtCore/QPointer>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class CMailReportCtrl;
class QLabel;
class QSplitter;
class QTextBrowser;
class QTimer;
struct MailAccount;
struct MailGridRow;

// The Mail view of the main window: the report grid of one folder (or All
// Inboxes, an outbox) above the preview pane. Folders are shown from the
// message cache at once; for an IMAP account a background load then brings
// new mail from the server and streams the rows in.
class CMailView : public COrganizerView, public ICommandTarget
{
    Q_OBJECT

public:
    explicit CMailView(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);
    ~CMailView() override;

    // COrganizerView.
    void OnInitialUpdate() override;
    void HideColumnChooser() override;
    void RefreshLayout() override;
    const CCommandMap& GetCommandMap() const override { return m_commands; }

    // The servers and checks the view's background work uses (tests give
    // their own; the program uses the defaults).
    void SetMailServices(const MailServices& services) { m_services = services; }

    // Loading.
    void LoadFolder(int accountId, const CString& folderPath);
    void LoadAllInboxes();
    void LoadOutbox(int accountId);
    void ReloadCurrentFolder();
    void ReloadWithFilters();
    void StopPendingRows();

    // Rows.
    void AddMessageRow(const ImapMailMessage& message, int accountId, const CString& folderPath);
    std::vector<MailGridRow*> GetTargetRows() const;
    bool HasFocusedMessage() const;
    int GetCurrentAccountId() const;
    bool GetAccountById(int id, MailAccount& out) const;
    bool GetCurrentAccount(MailAccount& out) const;
    bool PassesFilters(const ImapMailMessage& message) const;
    void MarkRowViewed(MailGridRow* row);
    void OpenMessageWindow(MailGridRow* row);
    std::size_t SelectAllMessages();

    // Grouping and layout.
    void RestoreGridLayout();
    void UngroupMailGrid();
    void GroupByConversation();
    void GroupByReceivedDate(bool collapse);
    void FitMailGridColumns(bool hideOptional);
    void ApplyGridSettings();
    void RefreshMailCategories();

    // Check marks across reloads.
    std::set<CString> CaptureCheckedKeys() const;
    void RestoreCheckedKeys(const std::set<CString>& keys);

    // Caption and status.
    void UpdateMailCaption();
    void UpdateMailStatusText(std::size_t checked, std::size_t total, bool finished);
    void RefreshMailStatus();
    bool IsMailViewActive() const;

    // The preview pane's place: the next issue fills it in. LoadPreview runs
    // 150 ms after the selection settles.
    virtual void LoadPreview();
    void ShowPreviewText(const CString& text);

    // Printing of the focused message (print, print direct, print preview).
    void PrintSelectedMessage(int commandId);
    // The cached body of the row for printing, with its format.
    CString GetCachedBodyForPrint(const MailGridRow* row, int* format = nullptr) const;

    // State for the other mail commands and for tests.
    CMailReportCtrl* Grid() const { return m_grid; }
    int AccountId() const { return m_accountId; }
    CString FolderPath() const { return m_folderPath; }
    int LoadGeneration() const { return m_loadGeneration; }
    const MailFilterState& Filters() const { return m_filters; }
    bool IsConversationView() const { return m_conversationView; }
    std::size_t ShownCount() const { return m_shownCount; }
    std::size_t PendingRowCount() const;
    CString LastStatusText() const { return m_lastStatusText; }
    CString LastCaptionText() const { return m_lastCaptionText; }
    // Runs a command of the view as the ribbon or the menu would.
    bool ExecuteCommand(int id);
    CCmdUI QueryCommand(int id) const;

Q_SIGNALS:
    // The seams of the windows other issues build.
    void PreviewRequested(int accountId, const QString& folderPath, const QString& uid);
    void MessageOpenRequested(int accountId, const QString& folderPath, const QString& uid);
    void FolderUnreadCountChanged(int accountId, const QString& folderPath);
    void FolderLoadFinished();
    void StatusTextChanged(const QString& text);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void BuildCommandMap();
    void BuildMessageMap();
    void OnFilterCommand(MailFilterCommand command);
    void OnFolderRows(MailRowBatch& batch);
    void OnFolderLoaded(FolderLoadResult& result);
    void QueuePendingRow(PendingMailRow row);
    void DrainPendingRows();
    void PruneForeignRows();
    void ClearGridForLoad();
    void OnSelectionChanged();
    void ShowContextMenu(const QPoint& globalPos);
    void SetStatus(const CString& text);
    void FlushCategoryWrites();
    bool RowMatchesCurrent(int generation, int accountId, const CString& folderPath) const;

    CMailReportCtrl* m_grid = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_previewPane = nullptr;
    QLabel* m_previewHeader = nullptr;
    QTextBrowser* m_previewText = nullptr;
    QTimer* m_drainTimer = nullptr;
    QTimer* m_relayoutTimer = nullptr;
    QTimer* m_previewTimer = nullptr;
    CCommandMap m_commands;
    CWindowMessageMap m_messages;
    MailServices m_services;

    int m_accountId = 0;
    CString m_folderPath;
    int m_loadGeneration = 0;
    int m_previewRequest = 0;
    std::size_t m_checkedCount = 0;
    std::size_t m_totalCount = 0;
    std::size_t m_shownCount = 0;
    bool m_searchMode = false;
    CString m_searchText;
    MailFilterState m_filters;
    bool m_groupedByDate = false;
    bool m_conversationView = false;
    bool m_suppressSelectionEvents = false;
    bool m_previewHeightSetByUser = false;
    bool m_firstInitialUpdate = true;
    bool m_closing = false;
    CancelFlag m_loadCancel;
    mutable std::mutex m_pendingRowsMutex; // guards m_pendingRows
    std::deque<PendingMailRow> m_pendingRows;
    // Categories found while rows were added, written back per batch.
    std::map<std::pair<int, CString>, std::vector<std::pair<CString, int>>> m_categoryWrites;
    CString m_lastStatusText;
    CString m_lastCaptionText;

    // Message windows: New Mail opens a compose window, an opened row a
    // read window.
public:
    const MailServices& GetMailServices() const { return m_services; }

private:
    void ConnectMessageWindows();
};

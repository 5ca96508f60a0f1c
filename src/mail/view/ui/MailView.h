#pragma once

#include "core/ui/OrganizerView.h"
#include "mail/backend/MailServices.h"
#include "mail/view/MailAssistantServices.h"
#include "mail/view/MailFolderLoad.h"
#include "mail/view/MailMessageOperations.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/SpamAnalysisRun.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/WindowMessages.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class CMailPane;
class CMailPreviewPane;
class IMailWindowOpener;
struct MailPreviewResult;
struct MailWindowOwner;
struct MailWindowReports;
class CMailReportCtrl;
class CMailSpamAnalysisDialog;
class QLabel;
class QSplitter;
class QTextBrowser;
class QTimer;
struct MailAccount;
struct CachedFolderRows;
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

    // Reads the list again after a send/receive pass without moving it under
    // the user: a running search runs again, and the selection, the focused
    // row, the scroll position and the preview stay where they were.
    void RefreshKeepingPlace();

    // Caption and status.
    void UpdateMailCaption();
    void UpdateMailStatusText(std::size_t checked, std::size_t total, bool finished);
    void RefreshMailStatus();
    bool IsMailViewActive() const;

    // The preview of the focused message; LoadPreview runs 150 ms after the
    // selection settles. An empty text resets the pane to its prompt.
    virtual void LoadPreview();
    void ShowPreviewText(const CString& text, bool isHtml = false);
    // Whether the preview pane holds this row's message (shown or loading).
    bool PreviewShowsRow(const MailGridRow& row) const;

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
    // True while the rest of a large cached folder is read behind its
    // first screen.
    bool IsReadingCachedRows() const { return m_cachedReadGeneration != 0; }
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
    int CategoryForMessage(const ImapMailMessage& message, const CString& senderAddress, int accountId,
                           const CString& folderPath);
    void StartServerFolderLoad(int accountId, const CString& folderPath, const std::vector<CString>& noDateUids);

    // Cached folders are shown in pages (MailViewCachedRows.cpp): the newest
    // rows of each folder at once, the rest read on worker threads and
    // merged in one layout.
    struct CachedRowsRequest
    {
        std::vector<std::pair<int, CString>> folders; // account and folder
        // A folder load leaves dateless INBOX mail to its server load.
        bool hideDatelessInbox = false;
        // The folder's server load starts once every cached row is in.
        bool thenServerLoad = false;
        // Check marks for the rows read later.
        std::set<CString> checkedKeys;
    };
    // Adds the first screen of each folder; `more` tells whether a folder
    // holds more rows than it showed. False when a cache cannot be read.
    bool AddFirstCachedRows(const CachedRowsRequest& request, std::vector<CString>& noDateUids, bool& more,
                            CString& error);
    void StartCachedRowsRead(CachedRowsRequest request);
    void StopCachedRowsRead();
    void OnCachedFolderRows(CachedFolderRows& rows);
    void BuildCachedRowsMessages();
    // False when the row is in the grid already (rows a server load posts
    // after a filtered re-read may have been read from the cache too).
    bool TakeDrainedRow(const PendingMailRow& row);

    CMailReportCtrl* m_grid = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_previewPane = nullptr;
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
    // The running search is Search From This Sender's, for this address.
    CString m_searchSender;
    // Set while RefreshKeepingPlace reloads: the preview is not cleared.
    bool m_keepingPlace = false;
    MailFilterState m_filters;
    bool m_groupedByDate = false;
    bool m_conversationView = false;
    bool m_suppressSelectionEvents = false;
    bool m_previewHeightSetByUser = false;
    bool m_firstInitialUpdate = true;
    bool m_closing = false;
    CancelFlag m_loadCancel;
    // The load whose cached rows are being read behind the first screen (0:
    // none), and the check marks they may carry.
    int m_cachedReadGeneration = 0;
    int m_cachedReadCounter = 0;
    CancelFlag m_cachedReadCancel;
    // Whether the read's end starts the server load of the folder.
    bool m_cachedReadThenServerLoad = false;
    std::set<CString> m_cachedReadCheckedKeys;
    // After a filtered re-read, rows the running server load still posts
    // are checked against the UIDs shown (built when first needed).
    bool m_checkDrainedRows = false;
    QSet<QString> m_drainShownUids;
    bool m_drainShownUidsBuilt = false;
    mutable std::mutex m_pendingRowsMutex; // guards m_pendingRows
    std::deque<PendingMailRow> m_pendingRows;
    // Categories found while rows were added, written back per batch.
    std::map<std::pair<int, CString>, std::vector<std::pair<CString, int>>> m_categoryWrites;
    // The category each sender address was found in during this load.
    QHash<QString, int> m_senderCategories;
    CString m_lastStatusText;
    CString m_lastCaptionText;
    // --- Message operations (MailViewOperations.cpp) ---
public:
    void OnDelete();
    void OnMoveToFolder();
    void MoveSelectionToFolder();
    void OnMarkAsRead();
    void OnMarkAsUnread();
    void OnToggleFlag();
    void OnEditCopy();
    void OnEditPaste();
    void OnEditUndo();
    // The category of the row's message, stored in the cache only (-1 none, 0..5).
    bool SetMessageCategory(MailGridRow* row, int category);
    CString FindTrashFolder(const MailAccount& account) const;

    // What Undo reverts; the spam commands record their moves here too.
    int m_undoKind = kMailUndoNone;
    std::vector<MailStateUndoEntry> m_readUndo;
    std::vector<MailStateUndoEntry> m_flagUndo;
    std::vector<MailMoveUndoEntry> m_moveUndo;

private:
    void BuildOperationCommands();
    void ClearUndoState();
    // Removes the rows with these keys (MakeMessageRowKey), selects the next
    // one and keeps the scroll position. Keys, not pointers: a message box
    // or dialog may have let the grid change since the rows were read.
    void RemoveRowsFromGrid(const std::set<CString>& keys, bool deleting);
    void ShowRowReadState(MailGridRow* row, bool read);
    void RefreshPaneUnreadCounts();
    MailMoveRecord BuildMoveRecord(const MailGridRow* row) const;

public:
    CMailPreviewPane* PreviewPane() const { return m_preview; }

private:
    void ConnectPreviewPane();
    void OnSuspendPreview(bool suspend);
    CMailPreviewPane* m_preview = nullptr;
    MailGridRow* m_suspendedRow = nullptr;

    // Message windows: New Mail opens a compose window, an opened row a
    // read window; all through the window side's opener.
public:
    const MailServices& GetMailServices() const { return m_services; }
    // Tests give their own opener; the program uses DefaultMailWindowOpener.
    void SetWindowOpener(IMailWindowOpener& opener) { m_windowOpener = &opener; }
    // What a window opened from this view belongs to (owner null: the view).
    MailWindowOwner WindowOwner(QWidget* owner = nullptr) const;
    // The key a message's read window is registered under with the document.
    static quintptr MessageWindowKey(int accountId, const CString& folderPath, const CString& uid);
    static quintptr MessageWindowKey(const MailGridRow& row);
    // A read window's Delete and category reach this view's rows.
    MailWindowReports WindowReports();

private:
    void ConnectMessageWindows();
    // The folder tree of the main window's Mail page, or null.
    CMailPane* MailPane() const;
    IMailWindowOpener* m_windowOpener;

    // --- Search and mail rules (MailView.cpp, MailViewRules.cpp) ---
public:
    // Replaces the grid by the matches over every cached folder; an empty
    // query ends the search.
    void SearchMail(const CString& query);
    void ClearSearch();
    void SearchFromSender(const CString& address);
    void OnSearchFromSender();
    bool IsSearchMode() const { return m_searchMode; }
    CString SearchText() const { return m_searchText; }

    void OnApplyRules();
    void OnCreateRule();
    void OnEditRules();
    void OnSimulateRules();
    // The folders a rule of the account may name: the current folder, the
    // server's and the cache's folders, never the account's own names.
    bool GetRuleFolderList(const MailAccount& account, const CString& currentFolder, std::vector<CString>& out,
                           CString& error) const;

private:
    void BeginSearchResults(const CString& searchText);
    void EndSearchResults(std::size_t added);
    void BuildSearchAndRuleCommands();
    // --- Spam commands and the spam analysis run (MailViewSpam.cpp) -------------
public:
    void OnMarkAsSpam();
    void OnNotSpam();
    void OnAddSenderToWhitelist();
    // The explanation of the focused message; false with the reason.
    bool BuildMessageSecurityExplanation(CString& text);
    CString FindAccountSpamFolder(const MailAccount& account);
    void OnAnalyzeForSpam();
    bool IsSpamAnalysisRunning() const { return m_spamAnalysisRunning; }
    // What the spam analysis run reaches outside itself (tests give their own).
    void SetSpamAnalysisServices(const SpamAnalysisServices& services) { m_spamAnalysisServices = services; }

private:
    void BuildSpamCommands();
    void OnSpamAnalysisProgress(const SpamAnalysisProgress& progress);
    void OnSpamAnalysisDone(const SpamAnalysisResult& result);
    // Cancels a running analysis; a closing view also leaves Running, a
    // folder load drops the dialog.
    void StopSpamAnalysis(bool closing);
    // Takes the rows a spam command moved out of the list and refreshes it.
    void RemoveRowsAfterSpamCommand(const std::vector<MailGridRow*>& moved, bool countSearchResults);

    bool m_spamAnalysisRunning = false;
    QPointer<CMailSpamAnalysisDialog> m_spamAnalysisDialog; // a child of the view
    CancelFlag m_spamAnalysisCancel;
    CancelFlag m_spamAnalysisPause;
    SpamAnalysisServices m_spamAnalysisServices;

    // --- Assistant and organizer actions on mail (MailViewAssistant.cpp) -------
public:
    // The side assistant's entry points: they show their result in the grid
    // and return counts or answer sentences, never a message box.
    bool ApplyAssistantMailFilter(const CString& request, CString& answer);
    CString BuildAssistantFolderContext() const;
    int DeselectRecentMessages(int days);
    std::size_t ShowMailReceivedBetween(COleDateTime start, COleDateTime end);
    std::size_t ShowMailFromSender(const CString& senderText);
    std::size_t SearchMailAndCount(const CString& query);
    void ComposeMessage(QWidget* owner, const CString& to, const CString& subject, const CString& body);
    // Tasks and an appointment from the target rows; the result sentence
    // for the main window's box.
    int CreateFollowUpTasks(const CString& dueDate, CString& result);
    bool CreateAppointmentFromMessage(CString& result);
    // "AI Assistant" on the focused message.
    void OnAiAssistant();
    bool IsAiLoadBusy() const { return m_aiLoadBusy != 0; }
    int AiRequest() const { return m_aiRequest; }
    // The clock, task store, calendar view and mail AI dialog (tests give
    // their own; the program uses the defaults).
    void SetAssistantServices(const MailAssistantServices& services) { m_assistantServices = services; }
    const MailAssistantServices& GetAssistantServices() const { return m_assistantServices; }

private:
    void BuildAssistantCommands();
    void OnAiMessageLoaded(const MailPreviewResult& result);
    void OpenMailAiDialog(MailGridRow* row, const ImapMailBody& body);

    int m_aiRequest = 0;
    int m_aiLoadBusy = 0;
    MailAssistantServices m_assistantServices = DefaultMailAssistantServices();

    // --- Save Attachments As and the read windows' commands (MailViewAttachments.cpp) ---
public:
    // Saves every attachment of the focused message: one through a save
    // dialog, several into a chosen folder.
    void OnSaveAttachmentsAs();
    // A read window's Delete: the message goes as the view's Delete sends
    // it, and its row leaves the grid.
    void DeleteMessageFromWindow(int accountId, const CString& folderPath, const CString& uid);
    // A read window's category: stored, and the row shows it.
    void SetCategoryFromWindow(int accountId, const CString& folderPath, const CString& uid, int category);

private:
    void BuildAttachmentCommands();
};

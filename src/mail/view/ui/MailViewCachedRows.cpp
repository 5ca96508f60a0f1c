// The mail view's paged reading of cached folders: a screenful of the newest
// rows of each folder at once, the rest read on worker threads and merged
// into the grid in one layout.

#include "mail/view/ui/MailView.h"

#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"

#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <iterator>
#include <thread>

namespace {

// A folder larger than this shows its newest rows first and the rest a
// moment later: enough rows for a full-height window.
constexpr std::size_t kFirstScreenRows = 300;
constexpr int UM_MAIL_CACHED_ROWS = WM_APP + 0xDF;

} // namespace

// Rows of cached folders read on workers, ready for the grid.
struct CachedFolderRows
{
    int generation = 0;
    std::vector<std::unique_ptr<MailGridRow>> rows;
    std::vector<CString> noDateUids;
    bool success = false;
};

void CMailView::BuildCachedRowsMessages()
{
    m_messages.On(UM_MAIL_CACHED_ROWS, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* rows = message.Record<CachedFolderRows>())
            OnCachedFolderRows(*rows);
        return 0;
    });
}

bool CMailView::AddFirstCachedRows(const CachedRowsRequest& request, std::vector<CString>& noDateUids, bool& more,
                                   CString& error)
{
    more = false;
    bool success = true;
    CMailReportModel* model = m_grid->Model();
    model->BeginBulkInsert();
    for (const auto& [accountId, folderPath] : request.folders) {
        // The newest stored rows, in the primary key's order: no sort of the
        // whole folder.
        std::vector<ImapMailMessage> cached;
        if (!LoadLatestCachedMessages(accountId, folderPath, kFirstScreenRows + 1, cached, error)) {
            success = false;
            continue;
        }
        if (cached.size() > kFirstScreenRows) {
            more = true;
            cached.resize(kFirstScreenRows);
        }
        for (const ImapMailMessage& m : cached) {
            if (request.hideDatelessInbox && IsDatelessInboxMail(folderPath, m))
                noDateUids.push_back(m.uid);
            else
                AddMessageRow(m, accountId, folderPath);
        }
    }
    model->EndBulkInsert();
    FlushCategoryWrites();
    return success;
}

void CMailView::StopCachedRowsRead()
{
    if (m_cachedReadCancel)
        m_cachedReadCancel->store(true);
    m_cachedReadCancel.reset();
    m_cachedReadGeneration = 0;
    m_cachedReadThenServerLoad = false;
    m_cachedReadCheckedKeys.clear();
    m_drainShownUids.clear();
    m_drainShownUidsBuilt = false;
}

void CMailView::StartCachedRowsRead(CachedRowsRequest request)
{
    StopCachedRowsRead();
    auto task = std::make_shared<CachedFolderRows>();
    task->generation = ++m_cachedReadCounter;
    m_cachedReadGeneration = task->generation;
    m_cachedReadThenServerLoad = request.thenServerLoad;
    m_cachedReadCheckedKeys = std::move(request.checkedKeys);
    m_cachedReadCancel = std::make_shared<std::atomic<bool>>(false);
    const CancelFlag cancel = m_cachedReadCancel;
    const WindowHandle window(this);
    // The filters cannot change during the read: a filter command starts a
    // read of its own.
    const MailFilterState filters = m_filters;
    const bool hideDateless = request.hideDatelessInbox;
    const std::vector<std::pair<int, CString>> folders = std::move(request.folders);
    // The global pool is waited for when the application ends.
    QThreadPool::globalInstance()->start([task, cancel, window, filters, hideDateless, folders]() {
        // The grid sorts the rows itself: they are read in storage order, a
        // share of them on each of a few threads.
        const int parts = std::clamp(QThread::idealThreadCount(), 1, 4);
        std::vector<CachedFolderRows> shares(static_cast<std::size_t>(parts));
        std::vector<std::thread> readers;
        for (int part = 0; part < parts; ++part)
            readers.emplace_back([&, part]() {
                CachedFolderRows& share = shares[static_cast<std::size_t>(part)];
                share.success = true;
                CMailRowTextPool texts;
                for (const auto& [accountId, folderPath] : folders) {
                    CString error;
                    const bool read = ForEachCachedMessage(
                        accountId, folderPath,
                        [&, accountId = accountId, &folderPath = folderPath](ImapMailMessage&& m) {
                            if (hideDateless && IsDatelessInboxMail(folderPath, m))
                                share.noDateUids.push_back(m.uid);
                            else if (PassesMailFilters(filters, m)) // the category is settled on the UI thread
                                share.rows.push_back(
                                    CMailReportModel::MakeCachedRow(std::move(m), accountId, folderPath, -1, texts));
                            return !cancel->load();
                        },
                        error, part, parts);
                    share.success = share.success && read;
                }
            });
        for (std::thread& reader : readers)
            reader.join();
        if (cancel->load())
            return;
        std::size_t total = 0;
        for (const CachedFolderRows& share : shares)
            total += share.rows.size();
        task->rows.reserve(total);
        task->success = true;
        for (CachedFolderRows& share : shares) {
            task->success = task->success && share.success;
            std::move(share.rows.begin(), share.rows.end(), std::back_inserter(task->rows));
            std::move(share.noDateUids.begin(), share.noDateUids.end(), std::back_inserter(task->noDateUids));
        }
        window.Post(UM_MAIL_CACHED_ROWS, std::make_unique<CachedFolderRows>(std::move(*task)));
    });
}

void CMailView::OnCachedFolderRows(CachedFolderRows& rows)
{
    if (rows.generation == 0 || rows.generation != m_cachedReadGeneration)
        return;
    const bool thenServerLoad = m_cachedReadThenServerLoad;
    const std::set<CString> checkedKeys = std::move(m_cachedReadCheckedKeys);
    m_cachedReadCancel.reset();
    m_cachedReadGeneration = 0;
    m_cachedReadThenServerLoad = false;
    m_cachedReadCheckedKeys.clear();

    CMailReportModel* model = m_grid->Model();
    // The first screen's rows, and rows a running load added meanwhile, stay
    // as they are (with the user's check marks and selection).
    QSet<std::pair<int, QString>> shown;
    shown.reserve(static_cast<qsizetype>(model->RowCount()));
    for (const auto& row : model->Rows())
        shown.insert({row->accountId, row->message.uid.q()});
    const bool suppressed = m_suppressSelectionEvents;
    m_suppressSelectionEvents = true;
    m_grid->RefreshLayoutKeepingChecks([&]() {
        for (std::unique_ptr<MailGridRow>& row : rows.rows) {
            if (shown.contains({row->accountId, row->message.uid.q()}))
                continue;
            row->category = CategoryForMessage(row->message, row->senderAddress, row->accountId, row->folderPath);
            if (!checkedKeys.empty())
                row->checked =
                    checkedKeys.count(MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid)) > 0;
            model->AddRow(std::move(row));
            ++m_shownCount;
        }
    });
    m_suppressSelectionEvents = suppressed;
    m_drainShownUids.clear();
    m_drainShownUidsBuilt = false;
    FlushCategoryWrites();
    RefreshMailStatus();
    UpdateMailCaption();
    if (thenServerLoad)
        StartServerFolderLoad(m_accountId, m_folderPath, rows.noDateUids);
}

bool CMailView::TakeDrainedRow(const PendingMailRow& row)
{
    if (!m_checkDrainedRows)
        return true;
    if (!m_drainShownUidsBuilt) {
        m_drainShownUids.clear();
        m_drainShownUids.reserve(static_cast<qsizetype>(m_grid->Model()->RowCount()));
        for (const auto& shown : m_grid->Model()->Rows())
            m_drainShownUids.insert(shown->message.uid.q());
        m_drainShownUidsBuilt = true;
    }
    const QString uid = row.message.uid.q();
    if (m_drainShownUids.contains(uid))
        return false;
    m_drainShownUids.insert(uid);
    return true;
}

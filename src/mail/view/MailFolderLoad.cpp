/*
 * Loads one mail folder on a worker thread. The synchronisation hands over headers one by one, and
 * a header is either stored in the cache and queued as a row, or held back as a candidate for the
 * spam or NoDate folder. After a successful synchronisation the bodies are downloaded, then the
 * candidates are moved, and those that stayed behind are stored and shown after all. UIDs that
 * ended up nowhere pull the folder's sync mark down. Rows are posted before the final result, and
 * cancellation is tested between the steps.
 */
#include "mail/view/MailFolderLoad.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/ImapSyncStore.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/MailRowBuilding.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// Moves each UID on its own so one failure does not hold back the others.
void MoveEach(const ImapConnectionSettings& settings, const CString& password, const CString& source,
              const std::vector<CString>& uids, MailMoveOutcome& outcome, CString& log, const MailServices& services)
{
    for (const CString& uid : uids) {
        CString moveLog;
        // A message that vanished from the source counts as moved: the callers only need to know
        // that it is gone from there, and showing it again would produce a row without a message.
        if (ImapMoveMessage(settings, password, source, outcome.targetFolder, uid, moveLog, services)
            || IsVanishedMessageError(moveLog)) {
            outcome.moved.push_back(uid);
        } else {
            outcome.notMoved.push_back(uid);
            log += moveLog;
            log += "\r\n";
        }
    }
}

// The state of one running load, shared by the header callback and the
// steps after the synchronisation (all on the worker's thread).
class CFolderLoad
{
public:
    explicit CFolderLoad(LoadFolderTask& task) : m_task(task) {}

    void Run();

private:
    bool Cancelled() const { return IsCancelled(m_task.cancel); }
    bool OnFolderSyncMessage(const ImapMailMessage& message, std::size_t index, std::size_t total);
    bool PostPendingRowBatch();
    void StoreAndShow(const ImapMailMessage& message);
    void DownloadBodies();
    void Unsettled(const CString& uid) { m_unsettled.push_back(uid); }

    LoadFolderTask& m_task;
    CString m_log;
    bool m_spamFolder = false;
    // Set by the first header with a nonzero total. From then on an empty batch is worth posting
    // too, because it carries the progress counts.
    bool m_totalKnown = false;
    std::size_t m_checked = 0;
    std::size_t m_total = 0;
    std::vector<PendingMailRow> m_batch;
    // UIDs whose header was newly inserted; DownloadBodies fetches exactly these, so messages
    // cached earlier are not downloaded again.
    std::vector<CString> m_newUids;
    // Held back from cache and view until the move was tried. Run clears the list once each entry
    // was moved or handed to StoreAndShow; whatever is still in it at the end counts as unsettled.
    std::vector<ImapMailMessage> m_spamCandidates;
    std::vector<ImapMailMessage> m_noDateCandidates;
    std::vector<CString> m_unsettled; // new on the server, neither cached nor moved
};

// Returns false when the load is cancelled or the post fails, and the callers pass that on to end
// their work. Having nothing to post is a success.
bool CFolderLoad::PostPendingRowBatch()
{
    if (Cancelled())
        return false;
    if (m_batch.empty() && !m_totalKnown)
        return true;
    auto batch = std::make_unique<MailRowBatch>();
    batch->generation = m_task.generation;
    batch->checked = m_checked;
    batch->total = m_total;
    // The swap hands the rows over without copying them and leaves m_batch empty for the next
    // round.
    batch->rows.swap(m_batch);
    return m_task.window.Post(UM_MAIL_FOLDER_ROWS, std::move(batch));
}

void CFolderLoad::StoreAndShow(const ImapMailMessage& message)
{
    CString error;
    int inserted = 0;
    // A header that cannot be stored is not shown either. Its UID becomes unsettled, so the
    // lowered mark brings the message back with a later load.
    if (!StoreCachedMessageHeader(m_task.accountId, m_task.folderPath, message, &inserted, error)) {
        m_log += error + "\r\n";
        Unsettled(message.uid);
        return;
    }
    // Stored without an insert means the cache already had the message, so it gets no second row
    // and no body download.
    if (!inserted)
        return;
    m_batch.push_back(
        PendingMailRow{m_task.generation, m_task.accountId, m_task.folderPath, m_checked, m_total, message});
    m_newUids.push_back(message.uid);
}

bool CFolderLoad::OnFolderSyncMessage(const ImapMailMessage& message, std::size_t index, std::size_t total)
{
    if (Cancelled())
        return false;
    m_checked = index;
    m_total = total;
    if (!m_totalKnown && total > 0) {
        // The view learns the total with the first header.
        m_totalKnown = true;
        if (!PostPendingRowBatch())
            return false;
    }
    // In the spam folder itself nothing is held back, as the mail is already where it would go. A
    // message without a UID cannot be addressed in a move and is stored normally. This test comes
    // before the dateless one, so a message matching both goes to spam only.
    if (!m_spamFolder && !message.uid.IsEmpty()
        && IsBlockedSenderMail(message, m_task.blockedSenders, m_task.trustedSenders)) {
        m_spamCandidates.push_back(message);
        return true;
    }
    if (!message.uid.IsEmpty() && IsDatelessInboxMail(m_task.folderPath, message)) {
        m_noDateCandidates.push_back(message);
        return true;
    }
    StoreAndShow(message);
    // With 25 newly stored headers and no candidates, the first header posts an empty batch with
    // the total, rows follow after the 10th and 20th, and the last 5 wait for the final post in
    // Run.
    if (m_batch.size() >= kMailRowBatchSize)
        return PostPendingRowBatch();
    return true;
}

void CFolderLoad::DownloadBodies()
{
    if (m_newUids.empty() || Cancelled())
        return;
    const int account = m_task.accountId;
    const CString folder = m_task.folderPath;
    CString log;
    const bool ok = ImapDownloadMessages(
        m_task.settings, m_task.password, folder, m_newUids,
        [&](const CString& uid, const ImapMailBody& body, const std::vector<ImapMailAttachment>& attachments) {
            // Storage errors are dropped here: the header is cached and its row queued, so a
            // missing body does not fail the load.
            CString ignored;
            StoreCachedMessageBody(account, folder, uid, body, ignored);
            if (!attachments.empty()) {
                StoreCachedAttachments(account, folder, uid, attachments, ignored);
                SetCachedHasAttachment(account, folder, uid, 1, ignored);
            }
            return !Cancelled();
        },
        log, m_task.services);
    if (!ok)
        m_log += log + "\r\n";
}

void CFolderLoad::Run()
{
    m_spamFolder = IsSpamFolderName(m_task.folderPath);
    const bool synced = ImapSyncFolderWithStore(
        m_task.settings, m_task.password, m_task.folderPath,
        MakeMessageCacheSyncStore(m_task.accountId, m_task.folderPath),
        [this](const ImapMailMessage& m, std::size_t index, std::size_t total) {
            return OnFolderSyncMessage(m, index, total);
        },
        m_log, m_task.services);
    if (!synced)
        m_log += "\r\n";

    // Bodies come before the moves, so the messages that stay are complete first. After a failed
    // synchronisation nothing is moved, and the candidates fall through to the unsettled list
    // below.
    if (synced && !Cancelled()) {
        DownloadBodies();
        if (!m_spamCandidates.empty() && !Cancelled()) {
            std::vector<CString> uids;
            for (const ImapMailMessage& m : m_spamCandidates)
                uids.push_back(m.uid);
            const MailMoveOutcome outcome = MoveBlockedSenderMail(m_task.settings, m_task.password, m_task.folderPath,
                                                                  uids, m_log, m_task.services);
            // What stayed in the folder is shown like any other message.
            for (const ImapMailMessage& m : m_spamCandidates)
                if (std::find(outcome.moved.begin(), outcome.moved.end(), m.uid) == outcome.moved.end())
                    StoreAndShow(m);
            m_spamCandidates.clear();
        }
        // Joins the cached dateless messages named by the task with those found just now. Only the
        // new ones are stored and shown if their move fails.
        std::vector<CString> noDate = m_task.noDateUids;
        for (const ImapMailMessage& m : m_noDateCandidates)
            noDate.push_back(m.uid);
        if (!noDate.empty() && !Cancelled()) {
            const MailMoveOutcome outcome = MoveDatelessInboxMail(m_task.accountId, m_task.settings, m_task.password,
                                                                  noDate, m_log, m_task.services);
            for (const ImapMailMessage& m : m_noDateCandidates)
                if (std::find(outcome.moved.begin(), outcome.moved.end(), m.uid) == outcome.moved.end())
                    StoreAndShow(m);
            m_noDateCandidates.clear();
        }
    }
    // A message the synchronisation delivered but that ended neither in the
    // cache nor in another folder must come again with the next load.
    for (const ImapMailMessage& m : m_spamCandidates)
        Unsettled(m.uid);
    for (const ImapMailMessage& m : m_noDateCandidates)
        Unsettled(m.uid);
    // This runs for cancelled loads too, which is why it stands before the cancellation test
    // below. One mark covers the whole folder, so the smallest UID decides: for 57, 42 and 60 the
    // mark drops to 41 and all three lie above it again. UIDs that parse to 0 are ignored.
    if (!m_unsettled.empty()) {
        std::uint32_t lowest = 0;
        CString lowestText;
        for (const CString& uid : m_unsettled) {
            const std::uint32_t n = ParseImapUid(uid);
            if (n != 0 && (lowest == 0 || n < lowest)) {
                lowest = n;
                lowestText = uid;
            }
        }
        CString error;
        if (lowest != 0 && !LowerFolderSyncMark(m_task.accountId, m_task.folderPath, lowestText, error))
            m_log += error + "\r\n";
    }

    if (Cancelled())
        return;
    // Sends the rows of the last, partly filled batch, including candidates that could not be
    // moved. It must precede the result, which tells the view that the load has ended.
    if (!PostPendingRowBatch() || Cancelled())
        return;
    auto result = std::make_unique<FolderLoadResult>();
    result->generation = m_task.generation;
    result->log = m_log;
    result->success = synced;
    result->checked = m_checked;
    result->total = m_total;
    m_task.window.Post(UM_MAIL_FOLDER_LOADED, std::move(result));
}

} // namespace

MailMoveOutcome MoveBlockedSenderMail(const ImapConnectionSettings& settings, const CString& password,
                                      const CString& folderPath, const std::vector<CString>& uids, CString& log,
                                      const MailServices& services)
{
    MailMoveOutcome outcome;
    if (uids.empty())
        return outcome;
    CString findLog;
    // Without a usable target, or when the target is the source folder itself, no move is tried.
    // All UIDs are then reported as not moved under an empty target name, so the caller shows
    // them.
    if (!ImapFindOrCreateSpamFolder(settings, password, outcome.targetFolder, findLog, services)
        || outcome.targetFolder.IsEmpty() || outcome.targetFolder.CompareNoCase(folderPath) == 0) {
        if (!findLog.IsEmpty())
            log += findLog + "\r\n";
        outcome.targetFolder.Empty();
        outcome.notMoved = uids;
        return outcome;
    }
    MoveEach(settings, password, folderPath, uids, outcome, log, services);
    return outcome;
}

MailMoveOutcome MoveDatelessInboxMail(int accountId, const ImapConnectionSettings& settings, const CString& password,
                                      const std::vector<CString>& uids, CString& log, const MailServices& services)
{
    MailMoveOutcome outcome;
    if (uids.empty())
        return outcome;
    CString error;
    if (!ImapFindOrCreateFolder(settings, password, kNoDateFolderName, outcome.targetFolder, error, services)
        || outcome.targetFolder.IsEmpty()) {
        if (!error.IsEmpty())
            log += error + "\r\n";
        outcome.targetFolder.Empty();
        outcome.notMoved = uids;
        return outcome;
    }
    MoveEach(settings, password, CString("INBOX"), uids, outcome, log, services);
    // The list includes messages that had vanished from the server, so their stale cache entries
    // go as well. Messages that were not moved keep theirs.
    for (const CString& uid : outcome.moved) {
        CString ignored;
        DeleteCachedMessage(accountId, CString("INBOX"), uid, ignored);
    }
    // The NoDate folder keeps a cache of its own, synchronised like any other.
    const CString target = outcome.targetFolder;
    CString syncLog;
    // Errors of this second synchronisation stay in syncLog and do not alter the outcome, which
    // speaks only of the moves.
    ImapSyncFolderWithStore(
        settings, password, target, MakeMessageCacheSyncStore(accountId, target),
        [accountId, target](const ImapMailMessage& m, std::size_t, std::size_t) {
            CString ignored;
            int inserted = 0;
            StoreCachedMessageHeader(accountId, target, m, &inserted, ignored);
            return true;
        },
        syncLog, services);
    return outcome;
}

bool LowerFolderSyncMark(int accountId, const CString& folderPath, const CString& uid, CString& error)
{
    const std::uint32_t n = ParseImapUid(uid);
    if (n == 0)
        return true;
    CString uidValidity;
    std::uint32_t completeThrough = 0;
    int found = 0;
    if (!LoadCachedFolderSyncState(accountId, folderPath, uidValidity, completeThrough, &found, error))
        return false;
    // With the mark at 120, UID 100 lowers it to 99. With the mark at 99 or below, or no saved
    // state, message 100 is not covered and nothing is written. The UID validity is saved back
    // unchanged.
    if (!found || completeThrough < n)
        return true;
    return SaveCachedFolderSyncState(accountId, folderPath, uidValidity, n - 1, error);
}

void LoadFolderWorker(LoadFolderTask& task)
{
    try {
        CFolderLoad load(task);
        load.Run();
    } catch (const std::exception& e) {
        // The view must hear of the end whatever happened, or it would wait.
        auto result = std::make_unique<FolderLoadResult>();
        result->generation = task.generation;
        result->log = CString("The mail folder could not be loaded: ") + CString(e.what()) + "\r\n";
        // A cancelled load stays silent on this path too, just as Run does.
        if (!IsCancelled(task.cancel))
            task.window.Post(UM_MAIL_FOLDER_LOADED, std::move(result));
    } catch (...) {
        auto result = std::make_unique<FolderLoadResult>();
        result->generation = task.generation;
        result->log = "The mail folder could not be loaded.\r\n";
        if (!IsCancelled(task.cancel))
            task.window.Post(UM_MAIL_FOLDER_LOADED, std::move(result));
    }
}

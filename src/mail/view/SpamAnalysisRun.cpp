/*
 * Works through selected mail messages, decides for each whether it is spam and, unless it is a
 * dry run, moves spam to the account's spam folder. SelectSpamAnalysisItems turns view rows into
 * items with account and server settings, and SpamAnalysisWorker takes them in order: body, sender
 * lists, checks, move, checkpoint line, progress message. The checkpoint file holds one key per
 * decided message, which lets a later run skip what an earlier one settled. The same key weeds out
 * duplicate rows during selection. A single done message with the totals closes the run, even when
 * an exception ends it.
 */
#include "mail/view/SpamAnalysisRun.h"

#include "core/AppFolders.h"
#include "mail/security/OllamaSpamClassifier.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailFolderKinds.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/LinkAnalysis.h"
#include "mail/security/SpamAssassinDriver.h"
#include "mail/view/MailRowBuilding.h"

#include <QtCore/QFile>

#include <chrono>
#include <map>
#include <thread>

const wchar_t* const kSpamStageResuming = L"Already processed; resuming";
const wchar_t* const kSpamStageNotSpam = L"Not spam";
const wchar_t* const kSpamStageDryRun = L"Spam detected (dry run)";
const wchar_t* const kSpamStageMoved = L"Moved to Spam";
const wchar_t* const kSpamStageNotMoved = L"Spam detected; move failed";

namespace {

// Waited between attempts but not after the last one: three failed tries cost two pauses, 1000 ms
// in all.
constexpr int kRetryPauseMs = 500;
// While paused, the worker looks at the pause and cancel flags at this interval, so it reacts to
// either within about a tenth of a second.
constexpr int kPausePollMs = 100;
// Lowest confidence at which an Ollama spam verdict counts: 90 is enough, 89 is not.
constexpr int kOllamaSpamConfidence = 90;

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Posts the done record exactly once: at the end of the run, or, when the
// worker fails with an exception, while the exception leaves it.
class CDonePoster
{
public:
    CDonePoster(const WindowHandle& window, const SpamAnalysisResult& totals) : m_window(window), m_totals(totals) {}
    ~CDonePoster()
    {
        // The destructor may run while another exception is leaving the worker; letting a second
        // one out would end the program.
        try {
            Post();
        } catch (...) {
        }
    }
    CDonePoster(const CDonePoster&) = delete;
    CDonePoster& operator=(const CDonePoster&) = delete;

    void Post()
    {
        if (m_posted)
            return;
        // Set before the post, so a post that throws is not tried again by the destructor.
        m_posted = true;
        m_window.Post(UM_SPAM_ANALYSIS_DONE, std::make_unique<SpamAnalysisResult>(m_totals));
    }

private:
    WindowHandle m_window;
    // A reference, so the message carries the totals as they stand when it is posted. The totals
    // must outlive this object.
    const SpamAnalysisResult& m_totals;
    bool m_posted = false;
};

// The sender lists of one account, kept for the run so that its later messages can reuse them.
struct SenderListsOfAccount
{
    std::vector<CString> blocked;
    std::vector<CString> trusted;
};

// A scanner function set in the services takes the place of the real engine; the engine locations
// are passed only to the real one.
bool ScanClamAv(const SpamAnalysisServices& services, const ImapMailMessage& message, const ImapMailBody& body,
                ClamAvScanResult& out, CString& error)
{
    return services.scanWithClamAv ? services.scanWithClamAv(message, body, out, error)
                                   : ScanMessageWithClamAv(message, body, out, error, services.mail.engines);
}

bool ScanSpamAssassin(const SpamAnalysisServices& services, const ImapMailMessage& message, const ImapMailBody& body,
                      SpamAssassinResult& out, CString& error)
{
    return services.scanWithSpamAssassin ? services.scanWithSpamAssassin(message, body, out, error)
                                         : ScanMessageWithSpamAssassin(message, body, out, error, services.mail.engines,
                                                                       services.mail.trustedCaFile);
}

} // namespace

// The letter keeps the modes apart, so a dry run's decisions do not make a real run skip messages.
// Account 3, folder INBOX and uid 42 give "D", "3", "INBOX", "42" joined by tabs in a dry run, and
// "M" in front otherwise.
CString SpamCheckpointKey(bool dryRun, int accountId, const CString& folder, const CString& uid)
{
    return CString::Formatted(L"%c\t%d\t%s\t%s", dryRun ? L'D' : L'M', accountId, folder, uid);
}

CString GetSpamCheckpointPath()
{
    return GetDatabaseFilePath(CString(L"spam_analysis.checkpoint"));
}

// The file is opened, flushed and closed for each line, so the decisions made so far are already
// written out if the run ends abruptly. A short write or a failed flush returns false.
bool AppendSpamCheckpointLine(const CString& line)
{
    QFile file(GetSpamCheckpointPath().q());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray bytes = line.ToUtf8() + '\n';
    return file.write(bytes) == bytes.size() && file.flush();
}

// Replaces the set's content. A file that is absent or cannot be opened leaves it empty, which
// means that nothing has been decided yet.
void LoadSpamCheckpointKeys(std::set<CString>& keys)
{
    keys.clear();
    QFile file(GetSpamCheckpointPath().q());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        // The key is the text before the fourth tab.
        qsizetype tab = -1;
        // Starting from -1 makes the first search begin at position 0. For "M", "3", "INBOX",
        // "42", "spam" joined by tabs, the tabs are found at 1, 3, 9 and 12, and the first 12
        // characters are the key. A line with fewer than four tabs is kept whole.
        for (int i = 0; i < 4; ++i) {
            tab = line.indexOf(QLatin1Char('\t'), tab + 1);
            if (tab < 0)
                break;
        }
        keys.insert(CString(tab < 0 ? line : line.left(tab)));
    }
}

void DeleteSpamCheckpoint()
{
    const QString path = GetSpamCheckpointPath().q();
    if (QFile::exists(path))
        QFile::remove(path);
}

// Runs the whole job in the calling thread and returns when it is done or cancelled. Downloaded or
// cached bodies are written into the job's items, so the job must stay alive and untouched by
// others, apart from its flags, until then.
void SpamAnalysisWorker(SpamAnalysisJob& job)
{
    const int total = static_cast<int>(job.items.size());
    SpamAnalysisResult totals;
    totals.total = total;
    // Declared after totals and therefore destroyed before it, which keeps its reference valid
    // when the destructor posts.
    CDonePoster done(job.window, totals);

    std::set<CString> decided;
    LoadSpamCheckpointKeys(decided);
    std::map<int, SenderListsOfAccount> senderLists;
    std::map<int, CString> spamFolders;
    const SpamAnalysisServices& services = job.services;

    for (int n = 1; n <= total; ++n) {
        // A pause takes hold between messages, not in the middle of one. Cancel also ends the
        // wait, so a paused run can be stopped without being resumed first.
        while (IsCancelled(job.pause) && !IsCancelled(job.cancel))
            Sleep(kPausePollMs);
        if (IsCancelled(job.cancel)) {
            // The message about to start is not counted: a cancel seen at n = 5 leaves processed
            // at 4.
            totals.canceled = 1;
            break;
        }
        SpamAnalysisItem& item = job.items[static_cast<std::size_t>(n - 1)];
        const int accountId = item.account.id;
        const CString key = SpamCheckpointKey(job.dryRun, accountId, item.folder, item.uid);
        auto progress = std::make_unique<SpamAnalysisProgress>();
        progress->processed = n;
        progress->total = total;
        progress->accountId = accountId;
        progress->folder = item.folder;
        progress->uid = item.uid;
        progress->subject = item.subject;
        totals.processed = n;

        // Skipped messages count as processed but add nothing to spam or moved, so the totals of a
        // resumed run cover only what it decided itself.
        if (decided.count(key)) {
            progress->stageText = CString(kSpamStageResuming);
            progress->spam = totals.spam;
            progress->moved = totals.moved;
            progress->failures = totals.failures;
            job.window.Post(UM_SPAM_ANALYSIS_PROGRESS, std::move(progress));
            continue;
        }

        // The body: from the cache, else from the server (kept in the cache).
        CString error;
        if (item.body.text.IsEmpty()) {
            int found = 0;
            // The call can succeed without finding a body, so found is tested too; either case
            // leads to a download.
            if (!LoadCachedMessageBody(accountId, item.folder, item.uid, item.body, &found, error) || !found) {
                for (int attempt = 1; attempt <= 3; ++attempt) {
                    if (IsCancelled(job.cancel))
                        break;
                    ImapMailBody body;
                    std::vector<ImapMailAttachment> attachments;
                    CString log;
                    if (ImapDownloadMessage(item.settings, item.account.password, item.folder, item.uid, body,
                                            attachments, log, services.mail)) {
                        item.body = body;
                        StoreCachedMessageBody(accountId, item.folder, item.uid, body, error);
                        break;
                    }
                    if (attempt < 3)
                        Sleep(kRetryPauseMs);
                }
            }
        }

        // An account with two empty lists is read again for each message.
        SenderListsOfAccount& lists = senderLists[accountId];
        if (lists.blocked.empty() && lists.trusted.empty()) {
            LoadSpamSenders(accountId, lists.blocked, error);
            LoadTrustedSenders(accountId, lists.trusted, error);
        }
        // Trust overrules only the SpamAssassin verdict. Suspicious links and an infected message
        // still count as spam, and Ollama is handed both lists to weigh itself.
        const bool trusted = SenderMatchesList(item.message.sender, lists.trusted);

        LinkAnalysisResult links;
        AnalyzeMessageLinks(item.message, item.body.text, links);
        // The checks below can only turn this to true, so a later check never clears an earlier
        // finding, and a scan that fails leaves it as it was.
        bool spam = links.suspicious != 0;
        if (job.clamAvAvailable) {
            ClamAvScanResult clamAv;
            if (ScanClamAv(services, item.message, item.body, clamAv, error) && clamAv.infected)
                spam = true;
        }
        if (job.spamAssassinAvailable) {
            SpamAssassinResult assassin;
            if (ScanSpamAssassin(services, item.message, item.body, assassin, error) && assassin.isSpam && !trusted)
                spam = true;
        }
        if (job.ollamaEnabled && !IsCancelled(job.cancel)) {
            // Only a failed call is repeated. A verdict that arrives ends the loop, even when its
            // confidence is too low to count.
            for (int attempt = 1; attempt <= 2; ++attempt) {
                if (IsCancelled(job.cancel))
                    break;
                OllamaSpamVerdict verdict;
                if (ClassifySpamWithOllama(job.ollamaBaseUrl, job.ollamaModel, item.message, item.body.text,
                                           lists.blocked, lists.trusted, verdict, error, job.ollamaApiKey)) {
                    if (verdict.isSpam && verdict.confidence >= kOllamaSpamConfidence)
                        spam = true;
                    break;
                }
                if (attempt < 2)
                    Sleep(kRetryPauseMs);
            }
        }

        bool moveFailed = false;
        if (!spam) {
            progress->stageText = CString(kSpamStageNotSpam);
        } else {
            // Counts every message judged spam, whether it is then moved, left by a dry run or
            // fails to move.
            ++totals.spam;
            if (job.dryRun) {
                progress->stageText = CString(kSpamStageDryRun);
            } else {
                // A reference into the map, so a folder found once serves the account's later
                // messages without asking the server. If both tries fail it stays empty, and the
                // account's next spam message tries again.
                CString& spamFolder = spamFolders[accountId];
                for (int attempt = 1; attempt <= 2 && spamFolder.IsEmpty(); ++attempt) {
                    CString found;
                    CString log;
                    if (ImapFindOrCreateSpamFolder(item.settings, item.account.password, found, log, services.mail))
                        spamFolder = found;
                }
                bool moved = false;
                bool gone = false;
                // Without a spam folder every attempt would fail the same way.
                for (int attempt = 1; attempt <= 3 && !spamFolder.IsEmpty() && !IsCancelled(job.cancel); ++attempt) {
                    CString log;
                    if (ImapMoveMessage(item.settings, item.account.password, item.folder, spamFolder, item.uid, log,
                                        services.mail)) {
                        moved = true;
                        break;
                    }
                    // The log of the failed move tells whether the message is no longer on the
                    // server; trying again could not help then.
                    if (IsVanishedMessageError(log)) {
                        gone = true;
                        break;
                    }
                    if (attempt < 3)
                        Sleep(kRetryPauseMs);
                }
                if (moved) {
                    // The cached copy goes only after the server has moved the message, so a
                    // failed move leaves it in the cache.
                    DeleteCachedMessage(accountId, item.folder, item.uid, error);
                    ++totals.moved;
                    progress->removeRow = 1;
                    progress->stageText = CString(kSpamStageMoved);
                } else if (gone) {
                    // Deleted or moved elsewhere meanwhile: its cached row goes,
                    // and it is neither moved nor a failure to try again.
                    DeleteCachedMessage(accountId, item.folder, item.uid, error);
                    // The row leaves the view although totals.moved does not rise, since there is
                    // no message left behind it.
                    progress->removeRow = 1;
                    progress->stageText = CString(kSpamStageNotMoved);
                } else {
                    ++totals.failures;
                    moveFailed = true;
                    progress->stageText = CString(kSpamStageNotMoved);
                }
            }
        }

        // A message whose move failed stays out, so the next run tries it again.
        if (!moveFailed)
            AppendSpamCheckpointLine(key + CString(spam ? L"\tspam" : L"\tnot-spam"));

        // Copied after the decision, so the figures already include this message.
        progress->spam = totals.spam;
        progress->moved = totals.moved;
        progress->failures = totals.failures;
        job.window.Post(UM_SPAM_ANALYSIS_PROGRESS, std::move(progress));
    }

    // After a failed move the file stays: with one failure among ten messages, the next run over
    // the same selection in the same mode skips nine and tries the one again. A run without
    // failures removes it, so the same messages can be analysed afresh.
    if (!totals.canceled && totals.failures == 0)
        DeleteSpamCheckpoint();
    // Posted after the checkpoint has been dealt with; the destructor then finds the message sent
    // and does nothing.
    done.Post();
}

// Keeps the order of the rows and drops unusable ones without an error. Only rows in excluded
// folders are counted, which SpamAnalysisNothingText needs to explain an empty result.
SpamAnalysisSelection SelectSpamAnalysisItems(const std::vector<SpamAnalysisRow>& rows, bool dryRun,
                                              const std::vector<MailAccount>& accounts)
{
    SpamAnalysisSelection selection;
    std::set<CString> seen;
    for (const SpamAnalysisRow& row : rows) {
        if (!row.hasServerData)
            continue;
        const QString lower = row.folder.q().toLower();
        // "sent" and "draft" may stand anywhere in the lower-cased folder path, so "Sent Items"
        // and "INBOX/Drafts" are both left out.
        if (IsSpamFolderName(row.folder) || IsTrashFolderName(row.folder) || lower.contains(QLatin1String("sent"))
            || lower.contains(QLatin1String("draft"))) {
            ++selection.excluded;
            continue;
        }
        if (row.accountId <= 0 || row.uid.IsEmpty() || row.folder.IsEmpty())
            continue;
        // insert reports false for a key already present, so the first of several rows for the
        // same message wins.
        if (!seen.insert(SpamCheckpointKey(dryRun, row.accountId, row.folder, row.uid)).second)
            continue;
        const auto account = std::find_if(accounts.begin(), accounts.end(),
                                          [&row](const MailAccount& a) { return a.id == row.accountId; });
        if (account == accounts.end())
            continue;
        SpamAnalysisItem item;
        if (!MakeImapServerSettings(*account, item.settings))
            continue;
        item.account = *account;
        item.folder = row.folder;
        item.uid = row.uid;
        item.senderAddress = row.senderAddress;
        item.subject = row.subject;
        // The header is rebuilt from what the row shows. The body is not filled in here; the
        // worker fetches it when the message's turn comes.
        item.message.uid = row.uid;
        item.message.sender = row.senderAddress;
        item.message.recipients = row.to;
        item.message.subject = row.subject;
        item.message.date = row.received;
        selection.items.push_back(std::move(item));
    }
    return selection;
}

// One excluded row is enough for the folder text, even if other rows were dropped for different
// reasons.
CString SpamAnalysisNothingText(const SpamAnalysisSelection& selection)
{
    return CString(selection.excluded > 0 ? L"The checked messages are in folders excluded from spam analysis."
                                          : L"No server-backed messages were available to analyze.");
}

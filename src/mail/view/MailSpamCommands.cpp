/*
 * Trains SpamAssassin on queued messages one at a time in the background, and builds the text that
 * explains one message's security findings. Queue adds a job under the mutex and starts an
 * operation only when none is working; Work then takes jobs from the front until the deque is
 * empty. The jobs, the count and the working flag sit in one shared state, held by both the queue
 * object and the operation. The free training functions forward to one queue for the whole
 * process, while the explanation is put together directly in the caller's thread.
 */
#include "mail/view/MailSpamCommands.h"

#include "core/ApplicationDefaults.h"
#include "core/BackgroundTaskLog.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/LinkAnalysis.h"
#include "mail/security/SpamAssassinDriver.h"
#include "core/BackgroundOperation.h"

#include <deque>
#include <mutex>

struct CSpamAssassinTrainingQueue::State
{
    std::mutex mutex; // guards jobs, pending and working
    std::deque<SpamTrainingJob> jobs;
    // Rises when a job is queued and falls after its learn has ended, so it differs from
    // jobs.size(): with three queued and the first being learnt, the deque holds 2 and this holds
    // 3.
    std::size_t pending = 0; // queued plus the one being learnt
    bool working = false;    // the background operation is running
};

namespace {

CString TrainingName(bool spam)
{
    return CString(spam ? L"Train SpamAssassin spam" : L"Train SpamAssassin ham");
}

} // namespace

CSpamAssassinTrainingQueue::CSpamAssassinTrainingQueue() : m_state(std::make_shared<State>()) {}

// Works the queue until it is empty; one learner at a time. The operation
// holds the state, so a queue dropped while it learns finishes its jobs.
void CSpamAssassinTrainingQueue::Work(const std::shared_ptr<State>& queue)
{
    for (;;) {
        SpamTrainingJob job;
        {
            // The empty check and the clearing of working must share one lock. Otherwise Queue
            // could add a job between them, still see working set and start nothing, and the job
            // would wait for a later call.
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->jobs.empty()) {
                queue->working = false;
                return;
            }
            // Moved out so the lock is released before the learn; Queue and Pending need not wait
            // for a learner to finish.
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        const std::int64_t record = BeginBackgroundTask(TrainingName(job.spam));
        CString error;
        bool learnt = false;
        // An exception becomes the error text of this job's record, so the loop still reaches the
        // decrement below and goes on to the next job.
        try {
            learnt = TrainSpamAssassin(job.message, job.body, job.spam, error, job.engines);
        } catch (const std::exception& e) {
            error = CString::FromUtf8(e.what());
        } catch (...) {
            error = CString(L"An unknown exception occurred.");
        }
        if (learnt)
            CompleteBackgroundTask(record);
        else
            FailBackgroundTask(record, error.IsEmpty() ? CString(L"SpamAssassin could not learn the message.") : error);
        // Counted down only after the task record is closed, so a job no longer pending has its
        // outcome in the log.
        std::lock_guard<std::mutex> lock(queue->mutex);
        --queue->pending;
    }
}

void CSpamAssassinTrainingQueue::Queue(const ImapMailMessage& header, const ImapMailBody& body, bool spam,
                                       const SecurityEngineLocations& engines)
{
    // Leaves before anything is counted, so such a call adds no job and no log record.
    if (!IsSpamAssassinAvailable(engines))
        return;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->jobs.push_back(SpamTrainingJob{header, body, spam, engines});
        ++m_state->pending;
        // Read before the flag is set: of several callers, only the one that finds it false starts
        // an operation.
        start = !m_state->working;
        m_state->working = true;
    }
    if (!start)
        return;
    // Started outside the lock, because Work and the handler below take the same non-recursive
    // mutex.
    try {
        RunBackgroundOperation(CString(L"Train SpamAssassin"), [state = m_state]() { Work(state); });
    } catch (...) {
        // Without a thread the queue cannot be worked now; the next call tries again.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The job stays in the deque and in pending; the next Queue call finds the flag false, and
        // its operation works the older job first.
        m_state->working = false;
    }
}

std::size_t CSpamAssassinTrainingQueue::Pending() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->pending;
}

CSpamAssassinTrainingQueue& ProgramSpamTrainingQueue()
{
    static auto* queue = new CSpamAssassinTrainingQueue; // lives until the process ends, like its thread
    return *queue;
}

void QueueSpamAssassinTraining(const ImapMailMessage& header, const ImapMailBody& body, bool spam,
                               const SecurityEngineLocations& engines)
{
    ProgramSpamTrainingQueue().Queue(header, body, spam, engines);
}

std::size_t PendingSpamAssassinTraining()
{
    return ProgramSpamTrainingQueue().Pending();
}

CString BuildSecurityExplanationText(int accountId, const CString& folder, const CString& uid,
                                     const ImapMailMessage& message, const ImapMailBody& body,
                                     const SecurityEngineLocations& engines)
{
    LinkAnalysisResult links;
    AnalyzeMessageLinks(message, body.text, links);
    CString text = CString::Formatted(
        L"Message Security Explanation\r\n\r\nRisk score: %d\r\nOverall result: %s\r\n\r\nSender authentication and "
        L"content findings:\r\n%s",
        links.riskScore, CString(links.suspicious ? L"Suspicious" : L"No high-risk indicators detected"),
        links.findings.IsEmpty() ? CString(L"No SPF, DKIM, DMARC, link, form, or Unicode warning was found.")
                                 : links.findings);

    std::vector<ImapMailAttachment> attachments;
    int any = 0;
    CString error;
    // A failed load, an unset flag and an empty list all lead to the same "no cached attachments"
    // line. The verdicts are the ones stored with the attachments; no file is scanned here.
    if (LoadCachedAttachmentInfo(accountId, folder, uid, attachments, &any, error) && any && !attachments.empty()) {
        text += L"\r\n\r\nAttachment scan results:";
        for (const ImapMailAttachment& a : attachments) {
            text += CString::Formatted(L"\r\n- %s - %s%s", a.fileName,
                                       CString(a.securityBlocked ? L"Blocked / quarantined" : L"Allowed"),
                                       a.securityDetails.IsEmpty() ? CString() : CString(L": ") + a.securityDetails);
        }
    } else {
        text += L"\r\n\r\nAttachment scan results: no cached attachments.";
    }
    text += L"\r\n\r\nScanner availability:";
    text += IsClamAvInstalled(engines) ? L"\r\n- ClamAV available" : L"\r\n- ClamAV unavailable";
    text += IsSpamAssassinAvailable(engines) ? L"\r\n- SpamAssassin available" : L"\r\n- SpamAssassin unavailable";
    text += GetApplicationDefaults().IsOllamaEnabled() ? L"\r\n- Ollama classifier enabled"
                                                       : L"\r\n- Ollama classifier disabled";
    return text;
}

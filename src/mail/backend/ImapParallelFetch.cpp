#include "mail/backend/ImapParallelFetch.h"

#include "mail/backend/ImapOperation.h"

#include <QtCore/QThread>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A run is the contiguous share of UIDs one command fetches.
const std::size_t kRunMessagesMin = 32;
const std::size_t kRunMessagesMax = 250;
// Connections wait while this much downloaded mail is not yet handed over
// (the run being handed over always reads on).
const qsizetype kBytesInFlight = 32 * 1024 * 1024;

const std::size_t kNoRun = std::numeric_limits<std::size_t>::max();

// A sleeping decoder is woken once the queue holds this many jobs for each
// decoder awake (itself included).
const std::size_t kJobsQueuedPerWake = 2;

// The hand-over, once it has to wait, waits for up to this many queued jobs
// to be decoded.
const std::size_t kJobsHandedOverTogether = 8;

// A further connection is opened when the work waiting would keep the
// connections reading busy for this many sign-ins; until one has been
// timed, a sign-in is taken to last kAssumedSignInSeconds.
const double kSignInsWorthAConnection = 2.0;
const double kAssumedSignInSeconds = 0.1;

struct FetchRun
{
    std::vector<std::uint32_t> uids;
    std::vector<std::shared_ptr<ImapDecodeJob>> jobs; // in the order they came
    bool finished = false;
    bool failed = false;
    CString error;
};

class CParallelFetch
{
public:
    CParallelFetch(const ImapParallelFetch& fetch, CString& log) : m_fetch(fetch), m_log(log)
    {
        const std::size_t connections = static_cast<std::size_t>(std::max(1, fetch.connections));
        // A list that grows comes in runs of the largest size.
        AddRuns(fetch.uids, fetch.more ? kRunMessagesMax : fetch.uids.size() / (connections * 4));
        m_moreToCome = static_cast<bool>(fetch.more);
        m_window = connections + 1;
    }

    bool Run()
    {
        const int decoders = std::clamp(QThread::idealThreadCount(), 1, 8);
        m_decoderCount = decoders;
        m_awakeDecoders = decoders;
        for (int i = 0; i < decoders; ++i)
            m_decoders.emplace_back([this] {
                ::pthread_setname_np(::pthread_self(), "mail decode");
                Decode();
            });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readers = 1;
            m_connections.emplace_back([this] {
                ::pthread_setname_np(::pthread_self(), "imap download");
                Read(*m_fetch.first);
            });
        }

        if (m_fetch.help)
            m_fetch.help->Open([this](CImapClient& imap) { return Join(imap); });
        bool ok = false;
        try {
            ok = Deliver();
        } catch (...) {
            // A throwing callback still ends every connection and decoder.
            Shutdown();
            throw;
        }
        Shutdown();
        for (const CString& text : m_connectLogs) {
            AppendProtocolLog(m_log, "A further connection for the download could not be opened; the others "
                                     "carried on.");
            m_log += text;
        }
        return ok;
    }

private:
    // Under m_mutex once the connections run.
    void AddRuns(const std::vector<std::uint32_t>& uids, std::size_t wanted)
    {
        const std::size_t count = uids.size();
        const std::size_t perRun = std::clamp(wanted, kRunMessagesMin, kRunMessagesMax);
        for (std::size_t first = 0; first < count; first += perRun) {
            FetchRun run;
            run.uids.assign(uids.begin() + static_cast<std::ptrdiff_t>(first),
                            uids.begin() + static_cast<std::ptrdiff_t>(std::min(first + perRun, count)));
            m_waitingMessages += run.uids.size();
            m_runs.push_back(std::move(run));
        }
    }

    // Under m_mutex: opens one further connection when the messages no
    // connection has taken yet would keep the ones reading busy for longer
    // than a few sign-ins. A sign-in costs the server a login of its own
    // (many start them one at a time), so a small download keeps to the
    // connection it was given and a large one adds connections one by one.
    void OpenFurtherConnectionIfWorthIt()
    {
        const int allowed = std::max(1, m_fetch.connections);
        if (m_stop || m_signingIn || m_openFailed || m_started >= allowed || m_secondsPerMessage <= 0)
            return;
        const double busyFor =
            static_cast<double>(m_waitingMessages) * m_secondsPerMessage / static_cast<double>(std::max(1, m_readers));
        if (busyFor < kSignInsWorthAConnection * m_signInSeconds)
            return;
        ++m_started;
        ++m_readers;
        m_signingIn = true;
        m_connections.emplace_back([this] {
            ::pthread_setname_np(::pthread_self(), "imap download");
            ConnectAndRead();
        });
    }

    // Asks for more UIDs with the lock let go; true when the runs grew or
    // no more will come, false when another connection is asking already.
    bool AskForMore(std::unique_lock<std::mutex>& lock)
    {
        if (m_asking)
            return false;
        m_asking = true;
        lock.unlock();
        std::vector<std::uint32_t> more;
        bool came = false;
        try {
            came = m_fetch.more(more);
        } catch (...) {
            came = false;
        }
        lock.lock();
        m_asking = false;
        if (came && !more.empty()) {
            AddRuns(more, kRunMessagesMax);
            OpenFurtherConnectionIfWorthIt();
        } else if (!came)
            m_moreToCome = false;
        m_changed.notify_all();
        m_room.notify_all();
        return true;
    }

    void Shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            // A connection still signing in is of no use any more: it is
            // given up rather than waited for, which on a slow server would
            // hold the download's end for a whole sign-in.
            if (m_signingInOperation)
                m_signingInOperation->Abandon();
        }
        m_stopped = true;
        m_room.notify_all();
        for (std::thread& connection : m_connections)
            connection.join();
        if (m_fetch.help)
            m_fetch.help->Close();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_work.notify_all();
        for (std::thread& decoder : m_decoders)
            decoder.join();
    }

    // The calling thread: hands every run over in order, each message once
    // it is decoded.
    bool Deliver()
    {
        for (std::size_t r = 0;; ++r) {
            FetchRun* current = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // A list that grows may have no run here yet.
                m_changed.wait(lock, [&] { return r < m_runs.size() || !m_moreToCome || m_readers == 0; });
                if (r >= m_runs.size() && m_moreToCome) {
                    // Every connection is gone while more was to come.
                    AppendKitError(m_log, "IMAP message download failed",
                                   m_lastError.IsEmpty() ? CString("The connection to the server was lost.")
                                                         : m_lastError);
                    return false;
                }
                if (r >= m_runs.size())
                    break;
                m_delivering = r;
                current = &m_runs[r];
            }
            m_room.notify_all();
            FetchRun& run = *current;
            for (std::size_t k = 0;; ++k) {
                std::shared_ptr<ImapDecodeJob> job;
                bool wake = false;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    const auto ready = [&] {
                        return k < run.jobs.size() ? run.jobs[k]->done : run.finished || m_readers == 0;
                    };
                    while (!ready()) {
                        // A decoder wakes this thread only for the job it
                        // waits for; with more jobs queued behind it, for
                        // the last of a few (a wake for every message would
                        // cost more than handing it over).
                        const std::size_t queued = run.jobs.size();
                        std::size_t awaited = k < queued ? std::min(k + kJobsHandedOverTogether, queued) - 1 : k;
                        // Jobs are decoded side by side: a later one may be
                        // done while this one is not.
                        if (awaited > k && run.jobs[awaited]->done)
                            awaited = k;
                        m_awaitedRun = &run;
                        m_awaitedJob = awaited;
                        m_changed.wait(lock, [&] { return awaited > k ? run.jobs[awaited]->done : ready(); });
                        m_awaitedRun = nullptr;
                    }
                    if (k >= run.jobs.size()) {
                        if (!run.finished) {
                            // Every connection is gone and this run was never
                            // fetched whole.
                            run.failed = true;
                            run.error =
                                m_lastError.IsEmpty() ? CString("The connection to the server was lost.") : m_lastError;
                        }
                        break;
                    }
                    job = std::move(run.jobs[k]);
                    m_bytes -= job->bytes;
                    // Connections are woken only when one waits for the
                    // bytes in flight to drop and they did.
                    wake = m_waitingForBytes > 0 && m_bytes < kBytesInFlight;
                }
                if (wake)
                    m_room.notify_all();
                if (!m_fetch.deliver(*job))
                    return true;
            }
            if (run.failed) {
                AppendKitError(m_log, "IMAP message download failed", run.error);
                return false;
            }
        }
        return true;
    }

    // On a lending thread: reads on a connection lent to the download, as
    // one more reader, until no run is left to take.
    bool Join(CImapClient& imap)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return false;
            ++m_readers;
            // Room for the lent connection's run ahead of the hand-over.
            ++m_window;
        }
        Read(imap);
        return true;
    }

    void ConnectAndRead()
    {
        CString connectionLog;
        CImapOperation operation(*m_fetch.settings, connectionLog, *m_fetch.services, CImapOperation::Connection::Own,
                                 nullptr, CImapOperation::AccountLock::Skip);
        const auto started = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signingInOperation = &operation;
            if (m_stop)
                operation.Abandon();
        }
        const bool open = !m_stopped && operation.Open(m_fetch.password, m_fetch.folder);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signingInOperation = nullptr;
            m_signingIn = false;
            if (!open) {
                // A server that refused one connection is not asked again.
                m_openFailed = true;
                // One given up because the download was over failed nothing.
                if (!m_stop)
                    m_connectLogs.push_back(connectionLog);
                --m_readers;
                m_changed.notify_all();
                return;
            }
            m_signInSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        Read(operation.Imap());
    }

    // A connection's loop: takes the next run while there is room, fetches
    // it with one command and hands its messages to the decoders.
    void Read(CImapClient& imap)
    {
        for (;;) {
            std::size_t r = 0;
            FetchRun* taken = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                for (;;) {
                    m_room.wait(lock, [this] {
                        return m_stop || m_next > m_failedRun
                               || (m_next >= m_runs.size() && (!m_moreToCome || !m_asking))
                               || (m_next < m_runs.size() && m_next < m_delivering + m_window);
                    });
                    if (m_stop || m_next > m_failedRun)
                        break;
                    if (m_next < m_runs.size() || !m_moreToCome)
                        break;
                    AskForMore(lock);
                }
                if (m_stop || m_next >= m_runs.size() || m_next > m_failedRun)
                    break;
                r = m_next++;
                taken = &m_runs[r];
                m_waitingMessages -= taken->uids.size();
            }
            FetchRun& run = *taken;
            const auto runStarted = std::chrono::steady_clock::now();
            std::chrono::steady_clock::duration waited{};
            const bool ok =
                imap.UidFetch(FormatImapUidSet(run.uids), m_fetch.items, nullptr, [&](ImapFetchedMessage&& message) {
                    if (m_stopped)
                        return;
                    auto job = std::make_shared<ImapDecodeJob>();
                    job->bytes = message.content.size();
                    job->message = std::move(message);
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (!(m_stop || r <= m_delivering || m_bytes < kBytesInFlight)) {
                        // Time spent waiting for the hand-over is not the
                        // connection's.
                        const auto waitStarted = std::chrono::steady_clock::now();
                        WakeDecoders(true);
                        ++m_waitingForBytes;
                        m_room.wait(lock, [&] { return m_stop || r <= m_delivering || m_bytes < kBytesInFlight; });
                        --m_waitingForBytes;
                        waited += std::chrono::steady_clock::now() - waitStarted;
                    }
                    if (m_stop || r > m_failedRun)
                        return;
                    m_bytes += job->bytes;
                    run.jobs.push_back(job);
                    m_pending.push_back(std::move(job));
                    WakeDecoders(false);
                });
            std::lock_guard<std::mutex> lock(m_mutex);
            // What the run brought is decoded now, however little.
            WakeDecoders(true);
            run.finished = true;
            if (!ok) {
                run.failed = true;
                run.error = imap.LastError();
                m_lastError = run.error;
                m_failedRun = std::min(m_failedRun, r);
            } else if (!run.uids.empty()) {
                m_secondsPerMessage =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted - waited).count()
                    / static_cast<double>(run.uids.size());
                OpenFurtherConnectionIfWorthIt();
            }
            m_changed.notify_all();
            m_room.notify_all();
            if (!ok)
                break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_readers;
        m_changed.notify_all();
    }

    // Under m_mutex: wakes a sleeping decoder once the queue holds more than
    // the awake ones will soon take (every sleeping one with all); a decoder
    // woken for each message would cost more in waking than in decoding.
    void WakeDecoders(bool all)
    {
        const int asleep = m_decoderCount - m_awakeDecoders - m_decoderWakes;
        if (asleep <= 0 || m_pending.empty())
            return;
        int wakes = 0;
        if (all)
            wakes = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(asleep), m_pending.size()));
        else if (m_pending.size()
                 >= kJobsQueuedPerWake * static_cast<std::size_t>(m_awakeDecoders + m_decoderWakes + 1))
            wakes = 1;
        m_decoderWakes += wakes;
        for (int i = 0; i < wakes; ++i)
            m_work.notify_one();
    }

    // Under m_mutex: the hand-over waits for this job.
    bool IsAwaited(const ImapDecodeJob& job) const
    {
        return m_awaitedRun && m_awaitedJob < m_awaitedRun->jobs.size()
               && m_awaitedRun->jobs[m_awaitedJob].get() == &job;
    }

    void Decode()
    {
        std::shared_ptr<ImapDecodeJob> finished;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (finished) {
                finished->done = true;
                if (IsAwaited(*finished))
                    m_changed.notify_all();
                finished.reset();
            }
            if (m_pending.empty()) {
                --m_awakeDecoders;
                m_work.wait(lock, [this] { return m_closing || m_decoderWakes > 0; });
                if (m_decoderWakes > 0)
                    --m_decoderWakes;
                ++m_awakeDecoders;
                if (m_pending.empty()) {
                    if (m_closing)
                        return;
                    continue;
                }
            }
            std::shared_ptr<ImapDecodeJob> job = std::move(m_pending.front());
            m_pending.pop_front();
            lock.unlock();
            if (!m_stopped)
                m_fetch.decode(*job);
            job->message.content = QByteArray();
            finished = std::move(job);
            lock.lock();
        }
    }

    const ImapParallelFetch& m_fetch;
    CString& m_log;
    // Grows at its end only (so a run stays where it is); the list and each
    // run's fields are guarded by m_mutex.
    std::deque<FetchRun> m_runs;
    std::size_t m_window = 1; // runs taken ahead of the one handed over (grows under m_mutex as connections are lent)
    std::atomic<bool> m_stopped{false};

    std::mutex m_mutex;                // guards everything below and the runs' fields
    std::condition_variable m_changed; // a run finished, a job was decoded, a connection ended
    std::condition_variable m_room;    // the hand-over moved on, or stopped
    std::condition_variable m_work;    // a job for the decoders
    std::size_t m_next = 0;
    std::size_t m_delivering = 0;
    std::size_t m_failedRun = kNoRun;
    qsizetype m_bytes = 0;
    int m_waitingForBytes = 0; // connections waiting for m_bytes to drop
    int m_readers = 0;
    int m_started = 1;                              // connections reading or signing in, the first included
    std::size_t m_waitingMessages = 0;              // in the runs no connection has taken yet
    double m_secondsPerMessage = 0;                 // of one connection, over its last run
    double m_signInSeconds = kAssumedSignInSeconds; // of the last further connection
    bool m_signingIn = false;
    CImapOperation* m_signingInOperation = nullptr; // the further connection signing in
    bool m_openFailed = false;
    bool m_moreToCome = false; // more may still give UIDs
    bool m_asking = false;     // a connection is asking more
    bool m_stop = false;
    bool m_closing = false;
    CString m_lastError;
    std::vector<CString> m_connectLogs;
    std::deque<std::shared_ptr<ImapDecodeJob>> m_pending;
    int m_decoderCount = 0;
    int m_awakeDecoders = 0;                // not waiting for work
    int m_decoderWakes = 0;                 // asked to wake, not yet awake
    const FetchRun* m_awaitedRun = nullptr; // the hand-over waits for its job m_awaitedJob
    std::size_t m_awaitedJob = 0;

    std::vector<std::thread> m_decoders;
    std::vector<std::thread> m_connections;
};

} // namespace

bool CImapDownloadHelp::Lend(CImapClient& imap)
{
    std::function<bool(CImapClient&)> join;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_join)
            return false;
        join = m_join;
        ++m_lending;
    }
    const bool joined = join(imap);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_lending;
    }
    m_returned.notify_all();
    return joined;
}

void CImapDownloadHelp::Open(std::function<bool(CImapClient&)> join)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_join = std::move(join);
}

void CImapDownloadHelp::Close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_join = nullptr;
    m_returned.wait(lock, [this] { return m_lending == 0; });
}

bool ImapFetchInParallel(const ImapParallelFetch& fetch, CString& log)
{
    if (fetch.uids.empty() && !fetch.more)
        return true;
    return CParallelFetch(fetch, log).Run();
}

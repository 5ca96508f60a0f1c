/*
 * Sends the queued outbox messages one after another on the calling thread, then receives mail
 * with one thread per account. A single result collects the outcome: sending writes it without a
 * lock because no receive thread exists yet, while the receive threads share it under a mutex
 * owned by the receiving step. A failed message is counted, the first error text is kept, and the
 * run goes on to the next one. Progress rows and the final result reach the window as owned
 * records, so nothing here may touch them once posted.
 */
#include "mainframe/SendReceiveJob.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailMimeBuild.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MailTransport.h"
#include "mail/backend/MessageCache.h"
#include "core/BackgroundOperation.h"
#include "mainframe/SendReceiveAccount.h"
#include "mail/accounts/SendReceiveRouting.h"
#include "platform/FreedMemory.h"
#include "platform/Sqlite.h"

#include <QtCore/QStringList>

#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace {

// After a receive of this many new messages, the memory it freed goes back
// to the system.
const int kNewMessagesWorthReturningMemory = 1000;

// The pointer leads into the caller's vector and holds only while that vector is unchanged. Null
// means no account has this id.
const MailAccount* FindAccount(const std::vector<MailAccount>& accounts, int id)
{
    for (const MailAccount& account : accounts)
        if (account.id == id)
            return &account;
    return nullptr;
}

// Later texts are dropped, but an empty text leaves the slot open for the next error. It takes no
// lock, so call it only while no receive thread is running.
void NoteFirstIssue(SendReceiveResult& result, const CString& text)
{
    if (result.firstIssue.IsEmpty())
        result.firstIssue = text;
}

// Rethrowing is how the stored exception's type and text become reachable again. The pointer must
// not be null, since rethrowing a null one is undefined.
CString ExceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return CString::FromUtf8(e.what() ? QByteArray(e.what()) : QByteArray("Unknown error"));
    } catch (...) {
        return CString(L"An unknown exception occurred.");
    }
}

} // namespace

void PrintTo(const SendReceiveResult& r, std::ostream* os)
{
    *os << "{sent " << r.sent << ", new " << r.newMessages << ", send failures " << r.sendFailures << ", checked "
        << r.mailboxesChecked << ", check failures " << r.checkFailures << ", interactive " << r.interactive
        << ", canceled " << r.canceled << ", first issue \"" << r.firstIssue.ToStdString() << "\", new mail \""
        << r.newMailSender.ToStdString() << "\" / \"" << r.newMailSubject.ToStdString() << "\" / \""
        << r.newMailAccount.ToStdString() << "\"}";
}

void PrintTo(const SendReceiveProgress& p, std::ostream* os)
{
    *os << "{" << (p.kind == kSendReceiveSend ? "send" : "receive") << " " << p.account.ToStdString() << " "
        << p.percent << "% \"" << p.status.ToStdString() << "\"";
    if (!p.detail.IsEmpty())
        *os << " detail \"" << p.detail.ToStdString() << "\"";
    *os << "}";
}

void PostSendReceiveProgress(const WindowHandle& frame, int kind, const MailAccount& account, int percent,
                             const CString& status, const CString& detail)
{
    // The null pointer becomes an empty function, which the longer overload skips.
    PostSendReceiveProgress(frame, nullptr, kind, account, percent, status, detail);
}

void PostSendReceiveProgress(const WindowHandle& frame, const std::function<void(const SendReceiveProgress&)>& observer,
                             int kind, const MailAccount& account, int percent, const CString& status,
                             const CString& detail)
{
    auto record = std::make_unique<SendReceiveProgress>();
    record->kind = kind;
    record->accountId = account.id;
    record->account = account.emailAddress;
    record->percent = percent;
    record->status = status;
    record->detail = detail;
    // The observer runs first and on this thread, because the post gives the record away. A slow
    // observer therefore delays the step being reported.
    if (observer)
        observer(*record);
    frame.Post(kSendReceiveProgressMessage, std::move(record));
}

bool SendReceiveOutbox::MarkSent(int outboxId, CString& error) const
{
    // A replacement takes over completely: when it is set, the settings database is not touched by
    // this step.
    return markSent ? markSent(outboxId, error) : MarkOutboxMessageSent(outboxId, error);
}

bool SendReceiveOutbox::Delete(int outboxId, CString& error) const
{
    return deleteMessage ? deleteMessage(outboxId, error) : DeleteOutboxMessage(outboxId, error);
}

bool SendReceiveOutbox::DeleteSent(CString& error) const
{
    return deleteSentMessages ? deleteSentMessages(error) : DeleteSentOutboxMessages(error);
}

CString FindSentFolderName(const ImapConnectionSettings& incoming, const CString& password, CString& error,
                           const MailServices& services)
{
    std::vector<ImapMailFolder> folders;
    CString log;
    // A failed listing still yields a usable name, so a caller can go on and try the append. An
    // error text the caller already holds is kept.
    if (!ImapListFolders(incoming, password, folders, log, services)) {
        if (error.IsEmpty())
            error = log;
        return CString(L"Sent Items");
    }
    // The folder the server itself flags as Sent wins over every name.
    for (const ImapMailFolder& folder : folders)
        if (!folder.notSelectable && folder.specialUse.CompareNoCase(L"\\Sent") == 0)
            return folder.name;
    // Without a flagged folder the names decide, in list order and ignoring case. "INBOX.Sent"
    // becomes "inbox.sent" and matches through ".sent", while "Unsent" matches nothing because a
    // bare "sent" must be the whole name.
    for (const ImapMailFolder& folder : folders) {
        if (folder.notSelectable)
            continue;
        const QString lower = folder.name.q().toLower();
        if (lower == QLatin1String("sent") || lower == QLatin1String("sent items")
            || lower.contains(QLatin1String("/sent")) || lower.contains(QLatin1String("\\sent"))
            || lower.contains(QLatin1String(".sent")))
            return folder.name;
    }
    return CString(L"Sent Items");
}

bool DownloadMessageToCache(const MailAccount& account, const ImapConnectionSettings& incoming, const CString& folder,
                            const ImapMailMessage& message, bool withAttachments, CString& error,
                            const MailServices& services)
{
    if (message.uid.IsEmpty())
        return true;
    ImapMailBody body;
    int found = 0;
    CString ignored;
    // Errors from reading the cache are not reported; they only lead to a fresh download.
    const bool bodyRead = LoadCachedMessageBody(account.id, folder, message.uid, body, &found, ignored);
    // A cached body with an empty text counts as not cached.
    bool need = !bodyRead || !found || body.text.IsEmpty();
    if (!need && withAttachments) {
        std::vector<ImapMailAttachment> cached;
        int any = 0;
        need = !LoadCachedAttachments(account.id, folder, message.uid, cached, &any, ignored) || !any;
    }
    if (!need)
        return true;
    std::vector<ImapMailAttachment> attachments;
    CString log;
    if (!ImapDownloadMessage(incoming, account.password, folder, message.uid, body, attachments, log, services)) {
        error = log;
        return false;
    }
    // The steps stop at the first failure, so the attachment flag is set only after both the body
    // and the attachments are stored. What was stored before a failure stays in the cache.
    if (!StoreCachedMessageBody(account.id, folder, message.uid, body, error)
        || !StoreCachedAttachments(account.id, folder, message.uid, attachments, error)
        || !SetCachedHasAttachment(account.id, folder, message.uid, attachments.empty() ? 0 : 1, error))
        return false;
    return true;
}

// --- The job ----------------------------------------------------------------

void CSendReceiveJob::Start() const
{
    // The thread works on its own copy, so this object may go away meanwhile. The cancel flag is a
    // shared pointer, so both copies still see the same flag and the run can be canceled from
    // outside.
    RunBackgroundOperation(Name(), [job = *this]() { job.RunAndPost(); });
}

void CSendReceiveJob::RunAndPost() const
{
    // The result is created outside the try block so that the counts gathered before an exception
    // still reach the window.
    auto result = std::make_unique<SendReceiveResult>();
    std::exception_ptr failure;
    try {
        RunInto(*result);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The window must learn that the run is over, or it stays busy; the
        // runner still reports the exception.
        result->checkFailures += 1;
        NoteFirstIssue(*result, ExceptionText(failure));
        m_frame.Post(kSendReceiveFinishedMessage, std::move(result));
        std::rethrow_exception(failure);
    }
    // Read before the move below, after which the result belongs to the posted message.
    const int newMessages = result->newMessages;
    m_frame.Post(kSendReceiveFinishedMessage, std::move(result));
    // A large receive freed far more than the program holds afterwards; it
    // goes back to the system once the window has its result.
    if (newMessages >= kNewMessagesWorthReturningMemory)
        ReturnFreedMemoryToSystem();
}

SendReceiveResult CSendReceiveJob::Run() const
{
    // Unlike RunAndPost, this posts no finished message, and an exception goes straight to the
    // caller without the partial result.
    SendReceiveResult result;
    RunInto(result);
    return result;
}

void CSendReceiveJob::RunInto(SendReceiveResult& result) const
{
    result.interactive = m_interactive ? 1 : 0;
    // Sending ends before any receive thread starts. A cancel during sending still leads into
    // ReceiveAll, which checks the flag before each account.
    SendDueMessages(result);
    if (m_fullCheck)
        ReceiveAll(result);
}

void CSendReceiveJob::SendDueMessages(SendReceiveResult& result) const
{
    // Rows an earlier run sent but could not remove go now; they are never
    // due again, so a failure here only leaves them for the next run.
    CString ignored;
    m_outbox.DeleteSent(ignored);

    // Only the presence of an id matters here. With due rows for accounts 1, 1 and 3, the map
    // holds 1 and 3, so account 2 gets its finished row at once.
    std::map<int, int> dueByAccount;
    for (const OutboxMessage& row : m_dueMessages)
        ++dueByAccount[row.accountId];
    for (const MailAccount& account : m_allAccounts)
        if (dueByAccount.find(account.id) == dueByAccount.end())
            PostSendReceiveProgress(m_frame, m_onProgress, kSendReceiveSend, account, 100, CString(L"No outgoing mail"),
                                    CString());

    for (const OutboxMessage& row : m_dueMessages) {
        // The flag is checked between messages only, so a message already being sent also gets its
        // marking, Sent copy and removal.
        if (IsCancelRequested()) {
            result.canceled = 1;
            break;
        }
        const MailAccount* account = FindAccount(m_allAccounts, row.accountId);
        if (!account) {
            ++result.sendFailures;
            NoteFirstIssue(result, CString(L"A queued message belongs to an account that no longer exists."));
            continue;
        }
        // The return value is not needed, as SendOne has already entered the outcome in the
        // result.
        SendOne(row, *account, result);
    }
}

// Returns true once the message is out, even when a later step fails. If the Sent copy fails but
// the row is deleted, both sent and sendFailures rise by one.
bool CSendReceiveJob::SendOne(const OutboxMessage& row, const MailAccount& account, SendReceiveResult& result) const
{
    const auto progress = [this, &account](int percent, const wchar_t* status, const CString& detail = CString()) {
        PostSendReceiveProgress(m_frame, m_onProgress, kSendReceiveSend, account, percent, CString(status), detail);
    };
    progress(20, L"Sending message");
    const SmtpConnectionSettings smtp = MakeOutgoingConnectionSettings(account);
    const CString password = OutgoingPassword(account);
    OutgoingMailMessage message;
    message.from = account.emailAddress;
    message.to = row.recipient;
    message.cc = row.cc;
    message.bcc = row.bcc;
    message.subject = row.subject;
    message.body = row.body;
    message.inReplyTo = row.inReplyTo;
    message.references = row.references;
    message.attachments = row.attachments;

    CString log;
    bool sent = SmtpSendMail(smtp, password, message, log, m_services);
    if (!sent && IsMicrosoftMailAccount(account, smtp)) {
        progress(50, L"Trying Microsoft Graph send");
        CString graphLog;
        sent = GraphSendMail(smtp, password, message, graphLog, m_services);
        if (sent) {
            if (!log.IsEmpty())
                log += L"\n\nSMTP failed; Microsoft Graph fallback was used.\n";
            log += graphLog;
        } else {
            // When both ways fail, the log carries both texts, so the reported issue explains each
            // attempt.
            log += L"\n\nMicrosoft Graph fallback:\n";
            log += graphLog;
        }
    }
    if (!sent) {
        ++result.sendFailures;
        progress(100, L"Send failed", log);
        NoteFirstIssue(result, log);
        return false;
    }

    // From here on the message is out: the row must never be sent again,
    // so it is marked before anything else can fail. (The message window
    // recorded the recipients when it queued the message.)
    CString markError;
    m_outbox.MarkSent(row.id, markError);

    progress(75, L"Saving sent message");
    if (account.incomingProtocol == 0) {
        const ImapConnectionSettings incoming = MakeIncomingConnectionSettings(account);
        // A provider that files sent mail itself is skipped, or the folder would hold the message
        // twice.
        if (!ProviderStoresSentMail(account, smtp, incoming)) {
            CString listError;
            // The listing error is not reported: the fallback name is tried anyway, and a failed
            // append reports its own text.
            const CString folder = FindSentFolderName(incoming, account.password, listError, m_services);
            CString appendLog;
            if (!ImapAppendMessage(incoming, account.password, folder, message, appendLog, m_services)) {
                // No return here, because the message is already out and its row must still be
                // removed.
                ++result.sendFailures;
                const CString detail = appendLog.IsEmpty()
                                           ? CString(L"The message was sent, but it could not be stored in Sent Items.")
                                           : appendLog;
                progress(75, L"Sent; Sent Items failed", detail);
                NoteFirstIssue(result, detail);
            }
        }
    }

    CString deleteError;
    // Only a removed row counts as sent. A marked row that stays behind is picked up by the
    // DeleteSent call at the start of a later run.
    if (m_outbox.Delete(row.id, deleteError)) {
        ++result.sent;
        progress(100, L"Complete");
    } else {
        ++result.sendFailures;
        progress(100, L"Complete with errors", deleteError);
        NoteFirstIssue(result, deleteError);
    }
    return true;
}

void CSendReceiveJob::ReceiveAll(SendReceiveResult& result) const
{
    // The threads hold pointers to this local mutex and to the caller's result, so every one of
    // them must be joined before this function is left.
    std::mutex resultMutex; // guards result while the receive threads run
    std::vector<std::thread> threads;
    std::exception_ptr startFailure;
    for (const MailAccount& account : m_receiveAccounts) {
        if (IsCancelRequested()) {
            // Threads started in earlier rounds may already be writing to the result.
            std::lock_guard<std::mutex> lock(resultMutex);
            result.canceled = 1;
            break;
        }
        AccountReceiveJob job;
        job.frame = m_frame;
        job.result = &result;
        job.resultMutex = &resultMutex;
        job.account = account;
        job.cancel = m_cancel;
        job.services = m_services;
        job.onProgress = m_onProgress;
        job.headersHeldAhead = m_headersHeldAhead;
        try {
            // The lambda owns a copy of the job, which outlives this loop round. It is mutable
            // because the receive function takes the job by non-const reference.
            threads.push_back(
                StartBackgroundThread(ReceiveThreadName(), [job]() mutable { ReceiveAccountMailGuarded(job); }));
        } catch (...) {
            // Throwing from here would destroy threads that are still joinable, which ends the
            // program. The exception waits until the started threads are joined, and the remaining
            // accounts are not tried.
            startFailure = std::current_exception();
            break;
        }
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    if (startFailure)
        std::rethrow_exception(startFailure);
}

#pragma once

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueueRecords.h"
#include "mail/backend/MailServices.h"
#include "mainframe/SendReceiveAccount.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/PostedMessage.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

struct ImapConnectionSettings;
struct ImapMailMessage;

// The background work behind Send/Receive and the automatic mail check:
// every due outbox message goes out, then each account to receive is
// checked on a thread of its own; progress rows and one final result are
// posted to the main window.

// The messages the job posts to its window (owned records).
constexpr int kSendReceiveFinishedMessage = WM_APP + 0xD4; // SendReceiveResult
constexpr int kSendReceiveProgressMessage = WM_APP + 0xD5; // SendReceiveProgress

struct SendReceiveResult
{
    int sent = 0;             // sent and removed from the outbox
    int newMessages = 0;      // new messages received (spam not counted)
    int sendFailures = 0;     // sends, Sent copies and outbox deletions that failed; orphaned rows
    int mailboxesChecked = 0; // accounts whose receive ran to its end
    int checkFailures = 0;    // accounts whose receive failed
    int interactive = 0;
    int canceled = 0;
    CString firstIssue; // the first error text of the run
    CString newMailSender;
    CString newMailSubject;
    CString newMailAccount;

    friend bool operator==(const SendReceiveResult&, const SendReceiveResult&) = default;
};

enum SendReceiveKind { kSendReceiveSend = 0, kSendReceiveReceive = 1 };

struct SendReceiveProgress
{
    int kind = kSendReceiveSend;
    int accountId = 0;
    CString account; // the account's e-mail address
    int percent = 0;
    CString status;
    CString detail; // an error text, or empty

    friend bool operator==(const SendReceiveProgress&, const SendReceiveProgress&) = default;
};

void PrintTo(const SendReceiveResult& r, std::ostream* os);
void PrintTo(const SendReceiveProgress& p, std::ostream* os);

// Allocates a progress record for the account and posts it; a window that is
// gone frees it.
void PostSendReceiveProgress(const WindowHandle& frame, int kind, const MailAccount& account, int percent,
                             const CString& status, const CString& detail);
// The same, first handing the row to the observer when there is one.
void PostSendReceiveProgress(const WindowHandle& frame, const std::function<void(const SendReceiveProgress&)>& observer,
                             int kind, const MailAccount& account, int percent, const CString& status,
                             const CString& detail);

// The outbox as the job uses it. Tests replace single members to make a
// step fail; empty members mean the settings database.
struct SendReceiveOutbox
{
    // Makes the row's message never due again: a row whose deletion then
    // fails is not sent a second time.
    std::function<bool(int outboxId, CString& error)> markSent;
    std::function<bool(int outboxId, CString& error)> deleteMessage;
    // Removes the rows an earlier run sent but could not delete.
    std::function<bool(CString& error)> deleteSentMessages;

    bool MarkSent(int outboxId, CString& error) const;
    bool Delete(int outboxId, CString& error) const;
    bool DeleteSent(CString& error) const;
};

// The Sent folder of an IMAP account: the selectable folder the server
// flags \Sent; else the first named "Sent" or "Sent Items", or whose name
// ends a path with "sent"; else "Sent Items" (the append creates it when the
// server asks for that). A list that cannot be read fills error (when still
// empty).
CString FindSentFolderName(const ImapConnectionSettings& incoming, const CString& password, CString& error,
                           const MailServices& services = DefaultMailServices());

// Makes sure the message's body and attachments are cached, downloading it
// when they are not. True at once for an empty UID.
bool DownloadMessageToCache(const MailAccount& account, const ImapConnectionSettings& incoming, const CString& folder,
                            const ImapMailMessage& message, bool withAttachments, CString& error,
                            const MailServices& services = DefaultMailServices());

class CSendReceiveJob
{
public:
    static CString Name() { return CString(L"Send and receive e-mail"); }
    static CString ReceiveThreadName() { return CString(L"Receive e-mail account"); }

    // Sends, receives and returns the result; progress is posted as it goes.
    SendReceiveResult Run() const;
    // Runs a copy on a detached background thread and posts its result, also
    // when the job ends by an exception (which the runner then reports).
    void Start() const;
    // Runs on the calling thread and posts the result like Start.
    void RunAndPost() const;

    const CancelFlag& GetCancelFlag() const { return m_cancel; }
    bool IsCancelRequested() const { return IsCancelled(m_cancel); }

    WindowHandle m_frame;
    std::vector<MailAccount> m_allAccounts;
    std::vector<MailAccount> m_receiveAccounts;
    std::vector<OutboxMessage> m_dueMessages;
    bool m_interactive = false;
    bool m_fullCheck = true;
    CancelFlag m_cancel = std::make_shared<std::atomic<bool>>(false);
    MailServices m_services;
    SendReceiveOutbox m_outbox;
    // Called on the working thread with every progress row before it is
    // posted (tests use it to act at an exact step).
    std::function<void(const SendReceiveProgress&)> m_onProgress;
    // How many headers a first receive's walk may hold ahead of the
    // download before it waits for it.
    std::size_t m_headersHeldAhead = kHeadersHeldAheadOfTheDownload;

private:
    void RunInto(SendReceiveResult& result) const;
    void SendDueMessages(SendReceiveResult& result) const;
    bool SendOne(const OutboxMessage& row, const MailAccount& account, SendReceiveResult& result) const;
    void ReceiveAll(SendReceiveResult& result) const;
};

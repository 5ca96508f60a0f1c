#pragma once

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailServices.h"
#include "platform/CancelFlag.h"
#include "platform/PostedMessage.h"

#include <cstddef>
#include <functional>
#include <mutex>

struct SendReceiveProgress;
struct SendReceiveResult;

// A first receive's header walk holds at most about this many headers whose
// messages are not stored yet before it waits for the download.
inline constexpr std::size_t kHeadersHeldAheadOfTheDownload = 4096;

// One account's receive within a send/receive run: its own thread, its own
// copy of the account; it shares only the run's result (under the run's
// mutex) and the cancel flag.
struct AccountReceiveJob
{
    WindowHandle frame;
    SendReceiveResult* result = nullptr;
    std::mutex* resultMutex = nullptr; // guards *result
    MailAccount account;
    CancelFlag cancel;
    MailServices services;
    std::function<void(const SendReceiveProgress&)> onProgress; // may be empty
    std::size_t headersHeldAhead = kHeadersHeldAheadOfTheDownload;
};

// Receives the account's new mail into the cache (IMAP: the INBOX, with
// blocked senders moved to the spam folder and messages without a date to
// "Inbox - NoDate"; POP3: every message, filed the same way in the cache)
// and adds its outcome to the run's result.
void ReceiveAccountMail(AccountReceiveJob& job);
// The same; an exception still counts the account as failed before it
// travels on to the runner.
void ReceiveAccountMailGuarded(AccountReceiveJob& job);

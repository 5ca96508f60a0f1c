#pragma once

#include "mail/backend/ImapMessages.h"
#include "platform/imap/ImapClient.h"

#include <QtCore/QByteArray>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// One downloaded message on its way from a connection through a decoder to
// the caller.
struct ImapDecodeJob
{
    ImapFetchedMessage message;
    ImapReceivedMessage result;
    CString log;
    qsizetype bytes = 0; // of message.content as it came
    bool ok = false;
    bool done = false;
};

// A connection that is signed in with the download's folder selected, lent
// to a download under way as one more reader: the header walk's own
// connection, once the walk is over, takes runs still to be fetched instead
// of waiting idle for the download to end.
class CImapDownloadHelp
{
public:
    // On the lending thread: reads runs of the download under way on imap
    // until none is left to take; false at once when no download takes help
    // now (none has started, or it is ending).
    bool Lend(CImapClient& imap);

    // For the download: from Open until Close, lenders join it through
    // join (which says whether it took the connection). Close waits for
    // every lender to be done.
    void Open(std::function<bool(CImapClient&)> join);
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::function<bool(CImapClient&)> m_join; // guarded by m_mutex
    int m_lending = 0;                        // guarded by m_mutex
};

// Below this many messages a download keeps to one connection.
const std::size_t kParallelFetchMinimum = 256;
// At most this many connections download at once.
const int kParallelFetchConnections = 4;

struct ImapParallelFetch
{
    // Signed in with the folder selected; downloads beside the connections
    // the fetch opens of its own.
    CImapClient* first = nullptr;
    const ImapConnectionSettings* settings = nullptr;
    CString password;
    CString folder;
    std::vector<std::uint32_t> uids; // sorted, no repeats (each later list from more too)
    QByteArray items;                // the FETCH items ("(UID BODY.PEEK[])")
    int connections = kParallelFetchConnections;
    const MailServices* services = nullptr;
    // On a worker thread: turns job.message into job.result.
    std::function<void(ImapDecodeJob&)> decode;
    // On the calling thread, in UID order; false stops every connection.
    std::function<bool(ImapDecodeJob&)> deliver;
    // When set, uids are only the first UIDs (there may be none): a
    // connection that runs out of work asks here for more (on its own thread, one connection at a time),
    // and they are handed over after those before them. It may wait for
    // them; false when no more will come.
    std::function<bool(std::vector<std::uint32_t>& more)> more;
    // When set, connections lent to the download while it runs read beside
    // its own.
    CImapDownloadHelp* help = nullptr;
};

// Downloads the UIDs on up to `connections` connections at once (the first
// one given, the others opened, signed in and logged out here, one at a
// time and only while the UIDs no connection has taken would keep those
// reading busy for longer than a few sign-ins), each taking the next
// contiguous run of UIDs with one command; the messages are decoded
// on worker threads and handed to deliver on the calling thread in UID
// order. A connection that cannot be opened leaves its share to the others.
// False (with the server's error in the log) when a command failed: what
// came before the failed run is handed over, nothing after it.
bool ImapFetchInParallel(const ImapParallelFetch& fetch, CString& log);

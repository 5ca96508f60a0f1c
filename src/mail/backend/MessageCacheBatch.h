#pragma once

#include "mail/backend/ImapMessages.h"
#include "platform/CString.h"
#include "platform/Sqlite.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Storing received mail a batch at a time.

// Makes the received message's text ready for the cache (cacheBodyText):
// work a store would otherwise do on its writer, done on the caller's thread.
void PrepareReceivedMessageForCache(ImapReceivedMessage& message);

// Stores whole received messages (header, body and attachments) in one
// write transaction: each message's row is written once, and with it its
// full-text row; its attachment rows replace any it had. A row the folder
// holds already (its header was stored) is updated, its seen flag kept once
// set and its category kept. All or nothing: on failure no message of the
// list is stored.
bool StoreReceivedMessages(int accountId, const CString& folderPath, const std::vector<ImapReceivedMessage>& messages,
                           CString& error);

// A message a store wrote: its UID, and whether its row is new.
struct CommittedMessage
{
    CString uid;
    bool inserted = false;
};

class CLogCheckpointer;

// Collects received messages and stores them in batches on a writer thread
// of its own, so storing overlaps the transfer and decoding. A crash loses
// at most the batches not yet committed; the caller moves the folder's
// "complete through" mark only after Finish() succeeded, so the next
// synchronisation fetches them again.
class CReceivedMessageStore
{
public:
    CReceivedMessageStore(int accountId, const CString& folderPath);
    // Finishes (an error is dropped).
    ~CReceivedMessageStore();
    CReceivedMessageStore(const CReceivedMessageStore&) = delete;
    CReceivedMessageStore& operator=(const CReceivedMessageStore&) = delete;

    // Opens the cache and makes ready to store now, before the first
    // message comes: for a receive that will store many.
    void OpenEarly();
    // Takes one message; false with the error once a batch failed (nothing
    // more is stored then).
    bool Add(ImapReceivedMessage&& message, CString& error);
    // Stores what is left and waits for the writer; false with the first
    // error.
    bool Finish(CString& error);
    // After Finish: saves the folder's synchronisation state as
    // SaveCachedFolderSyncState does, on the connection the writer used.
    // The store keeps that connection until it is destroyed, and then
    // closes it in the background (the close copies the log the receive
    // wrote into the file and cuts it back): the receive's last write waits
    // neither for a connection of its own nor for that copy.
    bool SaveFolderSyncState(const CString& uidValidity, std::uint32_t completeThrough, CString& error);
    // The UIDs stored so far that had no row in the folder before.
    std::vector<CString> InsertedUids();
    // Every message whose batch committed since the last call.
    std::vector<CommittedMessage> TakeCommitted();
    // The processor time the writer thread has used so far, in seconds.
    double WriterCpuSeconds();

private:
    void Hand(bool wait);
    void Write();

    int m_accountId;
    CString m_folderPath;
    std::vector<ImapReceivedMessage> m_batch; // the calling thread's
    qsizetype m_batchBytes = 0;               // the calling thread's
    std::mutex m_mutex; // guards m_queue, m_spent, m_closing, m_openEarly, m_failed, m_error, m_inserted, m_committed,
                        // m_writing and m_writerCpuSeconds
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::vector<ImapReceivedMessage>> m_queue;
    std::vector<std::vector<ImapReceivedMessage>> m_spent; // stored, to be freed by the calling thread
    bool m_closing = false;
    bool m_openEarly = false;
    bool m_failed = false;
    bool m_writing = false;
    // Nothing queued or being stored; read by the calling thread without
    // the lock.
    std::atomic<bool> m_writerIdle{true};
    CString m_error;
    std::vector<CString> m_inserted;
    std::vector<CommittedMessage> m_committed;
    double m_writerCpuSeconds = 0;
    std::thread m_writer;
    // The writer's connection once the writer is over, and the thread that
    // copies its log into the file meanwhile.
    CSqliteDatabase m_connection;
    std::shared_ptr<CLogCheckpointer> m_logCopier;
};

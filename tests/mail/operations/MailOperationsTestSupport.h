/*
 * Lets the mail code talk to a real IMAP server while a test listens in and interferes.
 * MakeRecordingServices supplies a factory whose clients use RecordingImapTransport; this notes
 * each connection and written command in a shared ImapWireLog, then passes the call on to a socket
 * transport. When the hook of the log refuses a command, the transport keeps it from the server
 * and answers the next Read itself.
 */
#pragma once

#include "mail/backend/MailServices.h"
#include "platform/imap/ImapClient.h"
#include "platform/imap/ImapTransport.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Everything the mail layer said to the private Dovecot, command by command,
// with a hook that may refuse a command (the server then seems to say NO) or
// change the server's state just before it goes out.
struct ImapWireLog
{
    std::mutex mutex; // guards everything below
    std::vector<QByteArray> commands;
    int connections = 0;
    // Sees each command line before it is sent; true refuses it.
    std::function<bool(const QByteArray& command)> hook;

    // Returns a copy made under the lock, so a test can walk through it while other threads go on
    // sending.
    std::vector<QByteArray> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }
    int Connections()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connections;
    }
    // Applies from the next Write on; a Write that has already copied the old hook still calls
    // that one.
    void SetHook(std::function<bool(const QByteArray&)> h)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hook = std::move(h);
    }
};

class RecordingImapTransport final : public IImapTransport
{
public:
    RecordingImapTransport(std::shared_ptr<ImapWireLog> log, const CString& caFile)
        : m_log(std::move(log)), m_inner(CreateImapSocketTransport(caFile))
    {}
    bool Open(const CString& host, std::uint16_t port, bool implicitTls, int timeout, CString& error) override
    {
        {
            // Counted before the connection is tried, so failed attempts are included.
            std::lock_guard<std::mutex> lock(m_log->mutex);
            ++m_log->connections;
        }
        return m_inner->Open(host, port, implicitTls, timeout, error);
    }
    bool StartTls(CString& error) override { return m_inner->StartTls(error); }
    bool Write(const QByteArray& bytes, CString& error) override
    {
        // The hook is copied and then called without the lock. It may therefore use Commands() or
        // SetHook() itself; under the lock that would deadlock, as std::mutex can't be locked
        // twice by one thread.
        std::function<bool(const QByteArray&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            m_log->commands.push_back(bytes);
            hook = m_log->hook;
        }
        if (hook && hook(bytes)) {
            // A reply must carry the tag of its command to be matched with it: "A7 SELECT INBOX"
            // gets "A7 NO Refused by the test." The write reports success, since a refusal is an
            // answer and not a broken connection.
            const QByteArray tag = bytes.left(bytes.indexOf(' '));
            m_refusals += tag + " NO Refused by the test.\r\n";
            return true;
        }
        return m_inner->Write(bytes, error);
    }
    bool Read(QByteArray& appendTo, int timeoutSeconds, CString& error) override
    {
        // Pending refusals come before the socket is read: the server never saw those commands, so
        // waiting for it would end in a timeout.
        if (!m_refusals.isEmpty()) {
            appendTo += m_refusals;
            m_refusals.clear();
            return true;
        }
        return m_inner->Read(appendTo, timeoutSeconds, error);
    }
    void Close() override { m_inner->Close(); }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    bool IsTls() const override { return m_inner->IsTls(); }

private:
    std::shared_ptr<ImapWireLog> m_log;
    std::unique_ptr<IImapTransport> m_inner;
    QByteArray m_refusals;
};

inline MailServices MakeRecordingServices(const std::shared_ptr<ImapWireLog>& log, const CString& caFile)
{
    MailServices services;
    services.trustedCaFile = caFile;
    // The lambda holds its own share of the log, so the log outlives the caller's pointer. Each
    // call makes a new client and transport, all writing to that one log.
    services.imapClientFactory = [log, caFile]() {
        return std::make_unique<CImapClient>(std::make_unique<RecordingImapTransport>(log, caFile));
    };
    return services;
}

// The number of UIDs in an IMAP UID set such as "1:25,30".
inline int CountUidSet(const QByteArray& set)
{
    int count = 0;
    // A range counts both of its ends: "1:25,30" gives 24 + 1 for the range and 1 for the single
    // UID, 26 in all. The absolute value accepts a range written backwards, as IMAP allows.
    for (const QByteArray& part : set.split(',')) {
        const int colon = part.indexOf(':');
        if (colon < 0)
            ++count;
        else
            count += std::abs(part.mid(colon + 1).toInt() - part.left(colon).toInt()) + 1;
    }
    return count;
}

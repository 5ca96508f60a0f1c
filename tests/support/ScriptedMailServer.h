#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A mail server on a loopback port chosen at run time that says whatever a
// test's script makes it say: the replies of a server no one would run
// (floods that never end, messages nobody asked for, lines injected after
// STARTTLS). Each connection runs the script on a thread of its own; the
// script reads the client's lines and writes what it likes, and can take
// the connection to TLS with the certificates given to Start.
class CScriptedMailConnection
{
public:
    // False once the client has gone or the server is stopping; a write
    // that cannot go out waits, so a flood goes as fast as the client reads.
    bool Send(const QByteArray& bytes);
    // One line from the client without its line end; false when none comes
    // within the time or the client has gone.
    bool ReadLine(QByteArray& line, int timeoutMs = 10000);
    // The server's side of a TLS handshake (STARTTLS, STLS); false when it fails.
    bool StartTls();
    // Whether the client has closed its end (waits up to timeoutMs for it).
    bool ClientClosed(int timeoutMs);
    bool Stopping() const;
    long long SentBytes() const { return m_sent; }

private:
    friend class CScriptedMailServer;
    CScriptedMailConnection(int fd, void* tlsContext, const std::atomic<bool>& stop,
                            std::function<void(const QByteArray&)> record);
    ~CScriptedMailConnection();
    bool WaitFor(short events, int timeoutMs);
    int ReadSome(char* buffer, int size);

    int m_fd;
    void* m_tlsContext;    // SSL_CTX*, owned by the server
    void* m_ssl = nullptr; // SSL*
    const std::atomic<bool>& m_stop;
    std::function<void(const QByteArray&)> m_record;
    QByteArray m_pending; // read from the client, not yet handed out as lines
    long long m_sent = 0;
};

class CScriptedMailServer
{
public:
    using Script = std::function<void(CScriptedMailConnection&)>;

    explicit CScriptedMailServer(Script script);
    ~CScriptedMailServer();
    CScriptedMailServer(const CScriptedMailServer&) = delete;
    CScriptedMailServer& operator=(const CScriptedMailServer&) = delete;

    // Listens on 127.0.0.1; with certificate files the script may start TLS.
    bool Start(const QString& certFile = {}, const QString& keyFile = {});
    // Ends the scripts (their sends and reads fail) and waits for them.
    void Stop();

    std::uint16_t Port() const { return m_port; }
    // Every byte the clients sent, in order, over every connection (in
    // plain text and decrypted alike).
    QByteArray Received() const;
    int Connections() const { return m_connections; }

private:
    void Accept();

    Script m_script;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    void* m_tls = nullptr; // SSL_CTX*
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex; // guards m_workers and m_received
    std::vector<std::thread> m_workers;
    QByteArray m_received;
};

// The peak resident memory of this process in KiB (VmHWM), and a way to
// start that peak afresh at what the process holds now, so a test can
// measure what one operation made it hold at most.
long PeakResidentKiB();
void ResetPeakResident();
// The address sanitizer keeps freed blocks resident for a while (its
// quarantine), so under it a peak says nothing about copies held.
bool FreedBlocksStayResident();

#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on a loopback port chosen at run time, serving
// each request from a handler off the test thread, so that synchronous
// clients under test can call it from the test thread. Each connection has a
// thread of its own and stays open for further requests (keep-alive); the
// handler is called for one request at a time. Plain HTTP, or HTTPS with a
// certificate (see TestCertificates). Every request is recorded.
struct FakeHttpRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray Header(const QByteArray& name) const; // case-insensitive, empty when missing
    QByteArray Path() const;                         // target without the query
};

struct FakeHttpResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0; // wait before answering (time-out tests)
};

class FakeHttpServer
{
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Starts listening on 127.0.0.1; with certificate files, speaks TLS.
    bool Start(const QString& certFile = {}, const QString& keyFile = {});
    void Stop();

    int Port() const { return m_port; }
    QString BaseUrl() const; // "http://127.0.0.1:<port>" (https with TLS)
    std::vector<FakeHttpRequest> Requests() const;
    int AcceptedConnections() const { return m_accepted.load(); }
    void SetHandler(Handler handler);

private:
    void Serve();
    void HandleConnection(int fd);

    mutable std::mutex m_mutex; // guards m_handler, m_requests and m_workers
    std::mutex m_handlerMutex;  // one handler call at a time
    Handler m_handler;
    std::vector<std::thread> m_workers;
    std::atomic<int> m_accepted{0};
    std::vector<FakeHttpRequest> m_requests;
    int m_listenFd = -1;
    int m_port = 0;
    void* m_tls = nullptr; // SSL_CTX*
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

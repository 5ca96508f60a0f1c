#pragma once

#include "support/FakeHttpServer.h" // FakeHttpRequest

#include <QtCore/QByteArray>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A stand-in for an Ollama server on a loopback port chosen at run time:
// HTTP/1.1 with JSON replies, and chunked newline-delimited JSON where the
// real server streams (/api/pull). Each connection is served on its own
// thread, so a slow answer never holds up the next request; every request
// is recorded, and a client that hangs up while its answer is delayed is
// counted.
struct FakeOllamaReply
{
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    // When not empty, the body is sent with the chunked transfer coding, one
    // chunk per entry, each written on its own (as a streaming server
    // flushes), instead of body.
    std::vector<QByteArray> chunks;
    // Reads the request and never answers (until the client hangs up); with
    // chunks, sends them and then falls silent.
    bool silent = false;
    // Waits this long before answering; a client that hangs up meanwhile
    // gets nothing and counts as a hang-up.
    int delayMs = 0;
};

class FakeOllamaServer
{
public:
    using Handler = std::function<FakeOllamaReply(const FakeHttpRequest&)>;

    FakeOllamaServer() = default;
    ~FakeOllamaServer();
    FakeOllamaServer(const FakeOllamaServer&) = delete;
    FakeOllamaServer& operator=(const FakeOllamaServer&) = delete;

    bool Start();
    void Stop();

    QString BaseUrl() const; // "http://127.0.0.1:<port>"
    void SetHandler(Handler handler);
    std::vector<FakeHttpRequest> Requests() const;
    std::size_t RequestCount() const;
    void Reset(); // forgets the requests and the handler
    // Clients that hung up before their delayed answer was sent.
    int HangUps() const { return m_hangUps.load(); }
    // Answers with a length written in full.
    int AnswersSent() const { return m_answersSent.load(); }

private:
    void Serve();
    void HandleConnection(int fd);

    mutable std::mutex m_mutex; // guards m_handler, m_requests and m_workers
    Handler m_handler;
    std::vector<FakeHttpRequest> m_requests;
    std::vector<std::thread> m_workers;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_hangUps{0};
    std::atomic<int> m_answersSent{0};
    std::thread m_thread;
};

// Replies as the real server writes them.
FakeOllamaReply OllamaGenerateReply(const QByteArray& responseJsonText);
FakeOllamaReply OllamaJsonReply(int status, const QByteArray& body);
// A generate reply whose "response" is the text as given (escaped here),
// sent after the delay.
FakeOllamaReply OllamaModelAnswer(const QByteArray& text, int delayMs = 0);

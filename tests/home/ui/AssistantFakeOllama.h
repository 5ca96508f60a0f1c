#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// An Ollama server on loopback for the side assistant's tests: it answers
// POST /api/generate from a script (status, the model's response text or a
// raw body, a delay), serves every connection on its own thread so a slow
// answer never holds up the next request, records each request, and notices
// when a client hangs up while its answer is still being delayed.
class CAssistantFakeOllama
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray response; // the model's text, wrapped in the generate reply
        QByteArray rawBody;  // sent as it stands when not empty
        int delayMs = 0;
    };
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray body;
        QJsonObject Json() const;
    };
    // Gives the answer to the n-th request (0 first).
    using Script = std::function<Answer(int index, const Request& request)>;

    CAssistantFakeOllama();
    ~CAssistantFakeOllama();
    CAssistantFakeOllama(const CAssistantFakeOllama&) = delete;
    CAssistantFakeOllama& operator=(const CAssistantFakeOllama&) = delete;

    void SetScript(Script script);
    QByteArray BaseUrl() const;
    std::vector<Request> Requests() const;
    // Clients that hung up before their delayed answer was sent.
    int HangUps() const { return m_hangUps.load(); }
    // Answers written in full.
    int AnswersSent() const { return m_answersSent.load(); }

private:
    void Serve();
    void HandleConnection(int fd);

    mutable std::mutex m_mutex; // guards m_script, m_requests and m_connections
    Script m_script;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connections;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_hangUps{0};
    std::atomic<int> m_answersSent{0};
    std::thread m_thread;
};

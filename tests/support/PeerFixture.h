#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdlib>
#include <mutex>
#include <vector>

// What the fixtures that run a real peer on loopback (Dovecot, the SMTP
// sink) have in common: a private folder, the peer's process, the sentence
// of a start that failed, and one shared instance per test binary.
class CPeerFixture
{
public:
    CPeerFixture() = default;
    virtual ~CPeerFixture() = default;
    CPeerFixture(const CPeerFixture&) = delete;
    CPeerFixture& operator=(const CPeerFixture&) = delete;

    virtual bool Start(QString& error) = 0;
    virtual void Stop() = 0;
    bool IsRunning() const { return m_pid > 0; }
    const QString& StartError() const { return m_startError; }
    QString Host() const { return QStringLiteral("127.0.0.1"); }

    // The one instance of a fixture in a test binary: started on first use,
    // stopped when the process exits, so every test of the binary shares one
    // server. A start that failed is kept with its sentence, and every test
    // that asks for the peer fails with it.
    template <typename Fixture> static Fixture& SharedInstance()
    {
        static Fixture* instance = nullptr; // never deleted: tests may still hold it during exit
        static std::once_flag once;
        std::call_once(once, []() {
            instance = new Fixture();
            QString error;
            if (!instance->Start(error))
                instance->m_startError = error;
            std::atexit([]() { instance->Stop(); });
        });
        return *instance;
    }

protected:
    // Starts the program (argv[0] is its path) as a child that ends with the
    // test binary, its standard error written to stderrLog. False when it
    // could not be forked.
    bool StartPeerProgram(const std::vector<QByteArray>& argv, const QByteArray& stderrLog);
    // True (the process reaped) when the peer has ended by itself.
    bool PeerProgramEnded();
    // Asks the peer to end and waits for it; after five seconds it is killed.
    void StopPeerProgram();

    QString m_root; // the fixture's private folder
    QString m_startError;
    int m_pid = -1;
};

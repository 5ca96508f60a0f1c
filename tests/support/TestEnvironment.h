#pragma once

#include "platform/Prompter.h"

#include <QtCore/QString>

#include <functional>
#include <mutex>
#include <vector>

// Each test runs with its own folders: LOCALAPPDATA, HOME and the XDG
// folders point into a fresh temporary folder that is removed afterwards.
class TestFolders
{
public:
    // The temporary folder of the running test.
    static QString Root();
    static QString LocalAppData(); // Root()/localappdata
    static QString ConfigHome();   // Root()/config
    static QString RuntimeDir();   // Root()/runtime (0700)
};

// Answers every box with its default (or a scripted) answer and remembers
// what was asked and on which thread.
class CRecordingPrompter final : public IPrompter
{
public:
    struct Shown
    {
        PromptRequest request;
        bool onUiThread = false;
    };

    PromptResult Show(const PromptRequest& request) override;

    std::vector<Shown> Taken() const;
    std::size_t Count() const;
    void Clear();
    // The next boxes are answered with these results, in order.
    void Script(std::vector<PromptResult> answers);

private:
    mutable std::mutex m_mutex; // guards m_shown and m_answers
    std::vector<Shown> m_shown;
    std::vector<PromptResult> m_answers;
};

// The prompter the test main installed for the running test.
CRecordingPrompter& TestPrompter();

// Spins the event loop until the condition holds or the time runs out.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// Reads a whole file (empty when missing).
QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& bytes);

#pragma once

#include "platform/Chooser.h"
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

// Answers file dialogs and pop-up menus with scripted answers (a cancelled
// dialog and a dismissed menu when none is left) and remembers what was asked.
class CRecordingChooser final : public IChooser
{
public:
    std::vector<CString> ChooseFiles(const FileChoiceRequest& request) override;
    int ChooseMenuItem(const MenuChoiceRequest& request) override;

    std::vector<FileChoiceRequest> FileRequests() const;
    std::vector<MenuChoiceRequest> MenuRequests() const;
    void Clear();
    // The next file dialogs are answered with these paths, in order (an empty
    // list cancels that dialog).
    void ScriptFiles(std::vector<std::vector<CString>> answers);
    // Shorthand for dialogs that choose one file each.
    void ScriptFile(const CString& path);
    // The next menus are answered with these item ids, in order (0 dismisses).
    void ScriptMenu(std::vector<int> answers);

private:
    mutable std::mutex m_mutex; // guards everything below
    std::vector<FileChoiceRequest> m_fileRequests;
    std::vector<MenuChoiceRequest> m_menuRequests;
    std::vector<std::vector<CString>> m_fileAnswers;
    std::vector<int> m_menuAnswers;
};

// The chooser the test main installed for the running test.
CRecordingChooser& TestChooser();

// Spins the event loop until the condition holds or the time runs out.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// Reads a whole file (empty when missing).
QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& bytes);

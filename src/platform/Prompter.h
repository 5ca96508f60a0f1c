#pragma once

#include "platform/CString.h"

#include <functional>
#include <memory>

// Every question and message box of the program goes through one prompter,
// so the engine never includes a widget header and tests can answer boxes.
// The UI installs a prompter that shows real message boxes; until one is
// installed, boxes are written to standard error and answered with their
// default button.

enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class PromptResult { Ok, Cancel, Yes, No, Retry };

struct PromptRequest
{
    CString caption;
    CString text;
    // Longer text behind the box's Details button (a tool's log); empty for none.
    CString details;
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
    PromptResult defaultResult = PromptResult::Ok;
    bool topmost = false;
    void* owner = nullptr; // a QWidget* of the UI, or null
};

class IPrompter
{
public:
    virtual ~IPrompter() = default;
    // Called on the user-interface thread.
    virtual PromptResult Show(const PromptRequest& request) = 0;
};

// Installs the process's prompter; returns the previous one.
std::shared_ptr<IPrompter> SetPrompter(std::shared_ptr<IPrompter> prompter);
std::shared_ptr<IPrompter> GetPrompter();

// Shows a box through the installed prompter on the user-interface thread.
// From a worker thread the call waits until the box is answered there.
PromptResult ShowPrompt(const PromptRequest& request);

// Runs a function on the user-interface thread and waits for it; runs it
// directly when called there, or when there is no application object.
void RunOnUiThreadAndWait(const std::function<void()>& fn);

// The usual box of the program, captioned with the application title.
PromptResult AppMessageBox(const CString& text, PromptIcon icon = PromptIcon::None,
                           PromptButtons buttons = PromptButtons::Ok, PromptResult defaultResult = PromptResult::Ok);

extern const wchar_t* const kApplicationTitle; // "TavmoraOrganizer"

#include "platform/Prompter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <cstdio>
#include <mutex>

const wchar_t* const kApplicationTitle = L"TavmoraOrganizer";

namespace {

class CStderrPrompter final : public IPrompter
{
public:
    PromptResult Show(const PromptRequest& request) override
    {
        std::fprintf(stderr, "[%s] %s\n", request.caption.ToUtf8().constData(), request.text.ToUtf8().constData());
        return request.defaultResult;
    }
};

std::mutex g_prompterMutex; // guards g_prompter
std::shared_ptr<IPrompter> g_prompter;

} // namespace

std::shared_ptr<IPrompter> SetPrompter(std::shared_ptr<IPrompter> prompter)
{
    std::lock_guard<std::mutex> lock(g_prompterMutex);
    std::swap(g_prompter, prompter);
    return prompter;
}

std::shared_ptr<IPrompter> GetPrompter()
{
    std::lock_guard<std::mutex> lock(g_prompterMutex);
    if (!g_prompter)
        g_prompter = std::make_shared<CStderrPrompter>();
    return g_prompter;
}

void RunOnUiThreadAndWait(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

PromptResult ShowPrompt(const PromptRequest& request)
{
    PromptResult result = request.defaultResult;
    std::shared_ptr<IPrompter> prompter = GetPrompter();
    RunOnUiThreadAndWait([&]() { result = prompter->Show(request); });
    return result;
}

PromptResult AppMessageBox(const CString& text, PromptIcon icon, PromptButtons buttons, PromptResult defaultResult)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultResult = defaultResult;
    return ShowPrompt(request);
}

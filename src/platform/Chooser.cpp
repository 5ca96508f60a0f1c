#include "platform/Chooser.h"

#include "platform/Prompter.h"

#include <cstdio>
#include <mutex>

namespace {

// Without a user interface nothing can be chosen: dialogs are cancelled.
class CCancellingChooser final : public IChooser
{
public:
    std::vector<CString> ChooseFiles(const FileChoiceRequest& request) override
    {
        std::fprintf(stderr, "[file dialog cancelled] %s\n", request.caption.ToUtf8().constData());
        return {};
    }
    int ChooseMenuItem(const MenuChoiceRequest&) override { return 0; }
};

std::mutex g_chooserMutex; // guards g_chooser
std::shared_ptr<IChooser> g_chooser;

} // namespace

std::shared_ptr<IChooser> SetChooser(std::shared_ptr<IChooser> chooser)
{
    std::lock_guard<std::mutex> lock(g_chooserMutex);
    std::swap(g_chooser, chooser);
    return chooser;
}

std::shared_ptr<IChooser> GetChooser()
{
    std::lock_guard<std::mutex> lock(g_chooserMutex);
    if (!g_chooser)
        g_chooser = std::make_shared<CCancellingChooser>();
    return g_chooser;
}

std::vector<CString> ChooseFiles(const FileChoiceRequest& request)
{
    std::vector<CString> chosen;
    std::shared_ptr<IChooser> chooser = GetChooser();
    RunOnUiThreadAndWait([&]() { chosen = chooser->ChooseFiles(request); });
    return chosen;
}

CString ChooseFile(const FileChoiceRequest& request)
{
    std::vector<CString> chosen = ChooseFiles(request);
    return chosen.empty() ? CString() : chosen.front();
}

int ChooseMenuItem(const MenuChoiceRequest& request)
{
    int id = 0;
    std::shared_ptr<IChooser> chooser = GetChooser();
    RunOnUiThreadAndWait([&]() { id = chooser->ChooseMenuItem(request); });
    return id;
}

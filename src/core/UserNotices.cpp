#include "core/UserNotices.h"

#include <mutex>

namespace {

// guards g_handler and g_waiting
std::mutex g_noticesMutex;
std::function<void(const CString&)> g_handler;
std::vector<CString> g_waiting;

} // namespace

void PostUserNotice(const CString& text)
{
    std::function<void(const CString&)> handler;
    {
        std::lock_guard<std::mutex> lock(g_noticesMutex);
        if (!g_handler) {
            g_waiting.push_back(text);
            return;
        }
        handler = g_handler;
    }
    handler(text);
}

void SetUserNoticeHandler(std::function<void(const CString&)> handler)
{
    std::vector<CString> waiting;
    {
        std::lock_guard<std::mutex> lock(g_noticesMutex);
        g_handler = std::move(handler);
        if (g_handler)
            waiting.swap(g_waiting);
    }
    for (const CString& text : waiting)
        PostUserNotice(text);
}

std::vector<CString> TakeUserNotices()
{
    std::lock_guard<std::mutex> lock(g_noticesMutex);
    std::vector<CString> taken;
    taken.swap(g_waiting);
    return taken;
}

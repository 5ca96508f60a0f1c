#pragma once

#include <QtCore/QEvent>
#include <QtCore/QObject>

#include <cstdint>
#include <memory>
#include <mutex>

// Workers talk to windows by posting messages: an event whose type is the
// message number and which owns the record it carries. A worker holds a
// WindowHandle, never the window itself; once the window is gone, posting
// fails and the record is freed on the spot.

// Base of the private message numbers (the same value means different things
// in different windows).
constexpr int WM_APP = 0x8000;

class CPostedMessage : public QEvent
{
public:
    CPostedMessage(int message, std::uintptr_t wParam, std::shared_ptr<void> record)
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_record(std::move(record))
    {}

    int Message() const { return static_cast<int>(type()); }
    std::uintptr_t WParam() const { return m_wParam; }

    // The record, still owned by the message (freed with it).
    template <typename T> T* Record() const { return static_cast<T*>(m_record.get()); }
    bool HasRecord() const { return static_cast<bool>(m_record); }

private:
    std::uintptr_t m_wParam;
    std::shared_ptr<void> m_record;
};

class WindowHandle
{
public:
    WindowHandle() = default;
    // A handle to a live object on its own thread. The handle clears itself
    // when the object is destroyed.
    explicit WindowHandle(QObject* window);

    bool IsWindow() const;
    QObject* Get() const; // for the window's own thread only

    // Posts a message with a record the message then owns. Returns false,
    // with the record already freed, when the window no longer exists.
    template <typename T> bool Post(int message, std::unique_ptr<T> record, std::uintptr_t wParam = 0) const
    {
        return PostRaw(message, wParam, std::shared_ptr<void>(std::move(record)));
    }
    bool Post(int message, std::uintptr_t wParam = 0) const { return PostRaw(message, wParam, nullptr); }

    friend bool operator==(const WindowHandle& a, const WindowHandle& b) { return a.m_state == b.m_state; }

private:
    struct State
    {
        std::mutex mutex; // guards window
        QObject* window = nullptr;
    };
    bool PostRaw(int message, std::uintptr_t wParam, std::shared_ptr<void> record) const;

    std::shared_ptr<State> m_state;
};

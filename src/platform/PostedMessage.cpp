#include "platform/PostedMessage.h"

#include <QtCore/QCoreApplication>

WindowHandle::WindowHandle(QObject* window) : m_state(std::make_shared<State>())
{
    m_state->window = window;
    if (!window)
        return;
    // The destroyed signal is emitted at the start of the object's
    // destructor, before Qt drops the events still queued for it; clearing
    // the pointer there (under the same lock Post takes) means no event is
    // queued for an object that is already on its way out.
    std::weak_ptr<State> weak = m_state;
    QObject::connect(
        window, &QObject::destroyed, window,
        [weak]() {
            if (auto state = weak.lock()) {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->window = nullptr;
            }
        },
        Qt::DirectConnection);
}

bool WindowHandle::IsWindow() const
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->window != nullptr;
}

QObject* WindowHandle::Get() const
{
    if (!m_state)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->window;
}

bool WindowHandle::PostRaw(int message, std::uintptr_t wParam, std::shared_ptr<void> record) const
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->window)
        return false; // record freed when it goes out of scope here
    QCoreApplication::postEvent(m_state->window, new CPostedMessage(message, wParam, std::move(record)));
    return true;
}

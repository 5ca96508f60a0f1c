#pragma once

#include "platform/PostedMessage.h"

#include <QtCore/QEvent>

#include <cstdint>
#include <functional>
#include <map>

// The private-message table of a window: its event() hands every event to
// Dispatch, which runs the handler registered for a posted message's number.
// The message owns its record, so a record is freed after its handler ran
// whether or not the handler used it.
class CWindowMessageMap
{
public:
    using Handler = std::function<std::intptr_t(CPostedMessage& message)>;

    void On(int message, Handler handler) { m_handlers[message] = std::move(handler); }
    bool Handles(int message) const { return m_handlers.count(message) != 0; }

    // True when the event was a posted message with a handler here.
    bool Dispatch(QEvent* event, std::intptr_t* result = nullptr) const
    {
        auto it = m_handlers.find(static_cast<int>(event->type()));
        if (it == m_handlers.end())
            return false;
        auto* message = dynamic_cast<CPostedMessage*>(event);
        if (!message)
            return false;
        const std::intptr_t value = it->second(*message);
        if (result)
            *result = value;
        return true;
    }

private:
    std::map<int, Handler> m_handlers;
};

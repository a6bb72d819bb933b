#include "events/eventchannel.h"

#include <utility>

void EventChannel::publish(Event event)
{
    if (!event.time.isValid())
        event.time = QDateTime::currentDateTime();
    if (m_publishing) {
        // A sink's own event follows the one that caused it, so every sink sees events in one order.
        m_waiting.push_back(std::move(event));
        return;
    }
    m_publishing = true;
    for (;;) {
        if (m_context)
            m_context(event);
        for (const Sink& sink : m_sinks)
            sink(event);
        if (m_waiting.empty())
            break;
        event = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
    }
    m_publishing = false;
}

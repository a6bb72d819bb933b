#pragma once
// The one channel every event of the watch travels on. Producers publish and forget; sinks are
// called in the order they subscribed, on the publisher's thread (the frame's thread in the window,
// an analysis worker's in the analysis), and each decides what it writes, where and on which thread:
// a sink never opens a file or waits for the network here, it hands the work on. Sinks that add to an
// event (the snapshot's ticket, the clip's name) subscribe before those that record it.

#include "events/event.h"

#include <functional>
#include <vector>

class EventChannel {
public:
    using Sink = std::function<void(Event&)>;

    // Fills in what the publisher may not know: the run going on, the frame's place in a recording.
    // Called for every event before the sinks; one at a time, the last one given wins.
    void setContext(std::function<void(Event&)> context) { m_context = std::move(context); }
    void subscribe(Sink sink) { m_sinks.push_back(std::move(sink)); }

    // A time left invalid is now. Not re-entrant from a sink: an event a sink publishes is passed on
    // once the current one has been through every sink.
    void publish(Event event);

private:
    std::function<void(Event&)> m_context;
    std::vector<Sink> m_sinks;
    std::vector<Event> m_waiting;
    bool m_publishing = false;
};

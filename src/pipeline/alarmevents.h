#pragma once
// Alarm frames grouped into events, for the record: an event starts at the first of `frames`
// consecutive counted frames above the limit and ends once `gap` ms pass after its last frame above
// the limit, or when told to (a lost source, a stopped capture). Time is the frames' own, so a
// recording analysed faster than it was taken groups as it did live. Plain numbers only: fed once a
// counted frame, it allocates nothing.

#include <cstdint>
#include <optional>

class AlarmEvents {
public:
    // The event's first frame: its own time and count.
    struct Start {
        int64_t timeMs = 0;
        int32_t count = 0;
    };
    struct End {
        int32_t highest = 0;     // the highest count of its frames above the limit
        int64_t durationMs = 0;  // from its first frame above the limit to its last
        int32_t framesAbove = 0;
    };
    // What one frame did; an event that ended and one that started may come with the same frame.
    struct Step {
        bool streakBegins = false;  // this frame is the first above the limit of a possible event
        std::optional<End> ended;
        std::optional<Start> started;
    };

    // One counted frame. frames is at least 1, gapMs at least 0; both are read with every frame, so
    // a changed setting counts from the next one.
    Step feed(int64_t timeMs, bool aboveLimit, int32_t count, int32_t frames, int64_t gapMs);
    // Ends the event now, when there is one; a streak not yet long enough is dropped.
    std::optional<End> endNow();
    bool inEvent() const { return m_inEvent; }

private:
    bool m_inEvent = false;
    bool m_previousAbove = false;
    // The streak above the limit that may become an event, or the event's first frames.
    int32_t m_streak = 0;
    Start m_first;
    int64_t m_lastAboveMs = 0;
    End m_event;
};

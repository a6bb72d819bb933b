#include "pipeline/alarmevents.h"

#include <algorithm>

AlarmEvents::Step AlarmEvents::feed(int64_t timeMs, bool aboveLimit, int32_t count, int32_t frames, int64_t gapMs)
{
    Step step;
    // Only a frame at or under the limit opens a gap: frames above it one after the other are one
    // event however far apart they are, which keeps gap 0 at one event per red spell of the lamp.
    const bool gapSeen = aboveLimit ? !m_previousAbove : true;
    if (m_inEvent && gapSeen && timeMs - m_lastAboveMs >= gapMs)
        step.ended = endNow();
    m_previousAbove = aboveLimit;

    if (!aboveLimit) {
        if (!m_inEvent)
            m_streak = 0;
        return step;
    }
    if (m_inEvent) {
        m_lastAboveMs = timeMs;
        m_event.highest = std::max(m_event.highest, count);
        ++m_event.framesAbove;
        return step;
    }
    if (m_streak == 0) {
        step.streakBegins = true;
        m_first = {timeMs, count};
        m_event = {count, 0, 0};
    }
    ++m_streak;
    m_lastAboveMs = timeMs;
    m_event.highest = std::max(m_event.highest, count);
    ++m_event.framesAbove;
    if (m_streak >= std::max(frames, 1)) {
        m_inEvent = true;
        step.started = m_first;
    }
    return step;
}

std::optional<AlarmEvents::End> AlarmEvents::endNow()
{
    m_streak = 0;
    m_previousAbove = false;
    if (!m_inEvent)
        return std::nullopt;
    m_inEvent = false;
    End end = m_event;
    end.durationMs = m_lastAboveMs - m_first.timeMs;
    return end;
}

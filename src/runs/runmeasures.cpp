/*
 * Turns a run's frames into speeds, distances, zone totals and still time, in one pass. After
 * begin, advance measures the frames whose smoothing window is whole and finish the rest, both
 * through measure, which slides the window with include and closes still spells with endStill. The
 * window and the next frame are kept as indices into the caller's vector, so each call needs the
 * same vector, added to only at its end. result just reads the totals, so it comes after finish.
 */
#include "runs/runmeasures.h"

#include "runs/runfiles.h"

#include <algorithm>
#include <cmath>

namespace {

// The order of the zones entered: long enough for any run that is not a frame-by-frame dance
// between two zones, which then grows it.
constexpr size_t kReservedOrder = 4096;

}  // namespace

QString runZoneKindName(RunZoneKind kind)
{
    switch (kind) {
    case RunZoneKind::Start:
        return QStringLiteral("start");
    case RunZoneKind::Goal:
        return QStringLiteral("goal");
    case RunZoneKind::Arm:
        return QStringLiteral("arm");
    case RunZoneKind::Other:
        break;
    }
    return QStringLiteral("other");
}

void RunMeasures::begin(const RunMeasureRules& rules, const RunLayout& layout)
{
    *this = RunMeasures();
    m_rules = rules;
    m_layout = layout;
    // Written as a negated comparison so that NaN fails too. The unit falls back along with the
    // scale, so figures in pixels are not labelled otherwise.
    if (!(m_layout.unitsPerPixel > 0) || !std::isfinite(m_layout.unitsPerPixel)) {
        m_layout.unitsPerPixel = 1;
        m_layout.unit = QStringLiteral("px");
    }
    // Seconds to half a window in ms: 0.2 s * 500 = 100 ms either way.
    m_halfWindowMs = int64_t(std::llround(std::max(rules.smoothingS, 0.0) * 500));
    m_zones.reserve(m_layout.zones.size());
    // Same places as the layout's zones, so RunFrame::zone indexes both lists.
    for (const RunZone& zone : m_layout.zones)
        m_zones.push_back(RunZoneTotals{zone.name, zone.kind, 0, 0, std::nullopt, 0, 0});
    m_order.reserve(kReservedOrder);
}

// Adds a frame to the window's sums (sign 1) or takes it away (-1). Its centre must not change in
// between, or the sums drift.
void RunMeasures::include(const RunFrame& frame, int sign)
{
    if (!frame.at)
        return;
    m_sumX += sign * frame.at->x();
    m_sumY += sign * frame.at->y();
    m_inWindow += sign;
    if (m_inWindow == 0)
        m_sumX = m_sumY = 0;  // what adding and taking away left over
}

void RunMeasures::advance(std::vector<RunFrame>& frames)
{
    // A frame's window is whole once a frame beyond its end has come.
    while (m_next < frames.size() && frames.back().timeMs > frames[m_next].timeMs + m_halfWindowMs)
        measure(frames, frames[m_next + 1].timeMs);
}

void RunMeasures::finish(std::vector<RunFrame>& frames, int64_t endMs)
{
    // Whole windows first; the frames left have no later frame to wait for.
    advance(frames);
    while (m_next < frames.size()) {
        const int64_t nextMs
            = m_next + 1 < frames.size() ? frames[m_next + 1].timeMs : std::max(endMs, frames[m_next].timeMs);
        measure(frames, nextMs);
    }
    endStill(frames.empty() ? endMs : std::max(endMs, frames.back().timeMs));
}

void RunMeasures::endStill(int64_t atMs)
{
    if (!m_stillSinceMs)
        return;
    const int64_t span = atMs - *m_stillSinceMs;
    // A spell counts whole or not at all: with 0.5 s, 480 ms add nothing and 520 ms add 520.
    if (span >= int64_t(std::llround(m_rules.stillTimeS * 1000)))
        m_immobileMs += span;
    m_stillSinceMs.reset();
}

void RunMeasures::measure(std::vector<RunFrame>& frames, int64_t nextMs)
{
    RunFrame& frame = frames[m_next];
    const int64_t t = frame.timeMs;
    // The window: the frames within half of it either way. Frames come in time order; a clock that
    // went back only shortens a window.
    while (m_high < frames.size() && frames[m_high].timeMs <= t + m_halfWindowMs)
        include(frames[m_high++], 1);
    // Stopping at m_next keeps the frame being measured in its own window.
    while (m_low < m_high && m_low < m_next && frames[m_low].timeMs < t - m_halfWindowMs)
        include(frames[m_low++], -1);
    // Done before the return for a frame without a centre, which is measured too and lowers the
    // share seen.
    ++m_next;
    ++m_frames;
    const int64_t span = std::max<int64_t>(nextMs - t, 0);

    // Zones from the raw centre.
    const int zone = frame.zone >= 0 && size_t(frame.zone) < m_zones.size() ? frame.zone : -1;
    if (zone >= 0) {
        RunZoneTotals& totals = m_zones[size_t(zone)];
        totals.timeMs += span;
        // Zones 1, 1, none, 1 make two entries, but 1 stands once in the order.
        if (zone != m_zone) {
            ++totals.entries;
            if (!totals.firstEntryMs)
                totals.firstEntryMs = t;
            if (m_order.empty() || m_order.back() != zone)
                m_order.push_back(zone);
        }
        if (totals.kind == RunZoneKind::Goal && !m_goalMs)
            m_goalMs = t;
    }
    m_zone = zone;

    // Forgetting the last centre and the anchor keeps the jump across a gap out of speed and
    // distance.
    if (!frame.at) {
        frame.speed.reset();
        m_previous.reset();
        m_anchor.reset();
        endStill(t);
        return;
    }
    ++m_seenFrames;
    m_seenMs += span;
    const Point smoothed
        = m_inWindow > 0 ? Point{m_sumX / m_inWindow, m_sumY / m_inWindow} : Point{frame.at->x(), frame.at->y()};
    const double upp = m_layout.unitsPerPixel;
    double speed = 0;
    if (m_previous && t > m_previousMs)
        speed = std::hypot(smoothed.x - m_previous->x, smoothed.y - m_previous->y) * upp * 1000.0
            / double(t - m_previousMs);
    frame.speed = speed;
    m_maxSpeed = std::max(m_maxSpeed, speed);
    m_previous = smoothed;
    m_previousMs = t;
    if (!m_anchor) {
        m_anchor = smoothed;
    } else {
        const double moved = std::hypot(smoothed.x - m_anchor->x, smoothed.y - m_anchor->y);
        // The anchor stays until a movement counts, so slow drift adds up: with a minimum of 1 px,
        // steps of 0.4 px count at the third, as 1.2.
        if (moved >= m_rules.minMovePx && moved > 0) {
            m_distance += moved * upp;
            // The whole movement goes to the zone it ended in.
            if (zone >= 0)
                m_zones[size_t(zone)].distance += moved * upp;
            m_anchor = smoothed;
        }
    }
    if (speed < m_rules.stillSpeed) {
        if (!m_stillSinceMs)
            m_stillSinceMs = t;
    } else {
        endStill(t);
    }
}

void RunMeasures::setZoneAlarms(const std::vector<int>& alarms)
{
    for (size_t i = 0; i < m_zones.size() && i < alarms.size(); ++i)
        m_zones[i].alarms = alarms[i];
}

RunMeasured RunMeasures::result() const
{
    RunMeasured result;
    result.unit = m_layout.unit;
    result.distance = m_distance;
    // Over the time the object was seen, so gaps do not lower the mean.
    result.meanSpeed = m_seenMs > 0 ? m_distance * 1000.0 / double(m_seenMs) : 0;
    result.maxSpeed = m_maxSpeed;
    result.goalLatencyMs = m_goalMs;
    result.immobileMs = m_immobileMs;
    result.seen = m_frames > 0 ? double(m_seenFrames) / double(m_frames) : 0;
    for (const int zone : m_order)
        result.zones << m_zones[size_t(zone)].name;
    result.zoneTotals = m_zones;
    return result;
}

/*
 * Keeps the positions in a ring whose oldest entry sits at m_first, in time order, and turns each
 * neighbouring pair into one overlay segment. add discards old entries before it writes, so
 * drawInto can take the last entry as the newest without checking ages.
 */
#include "pipeline/objecttrail.h"

namespace {

// Yellow, fading towards the oldest point.
TOverlayColor trailColor(float age)
{
    // Alpha runs from 255 at age 0 to 80 at age 1; age 0.5 gives 255 - 87 = 168.
    return TOverlayColor{255, 230, 0, uint8_t(255 - int(age * 175.0f))};
}

}  // namespace

void ObjectTrail::add(int64_t timeMs, std::optional<Position> at)
{
    // Time that went back (a new source) starts a new trail.
    if (m_size > 0 && timeMs < this->at(m_size - 1).timeMs)
        clear();
    // A full ring gives up its oldest point here, or the write below would overwrite it while
    // m_size grew past kCapacity.
    while (m_size > 0 && (timeMs - this->at(0).timeMs > kSpanMs || m_size == kCapacity)) {
        m_first = (m_first + 1) % kCapacity;
        --m_size;
    }
    Point& point = m_points[size_t((m_first + m_size) % kCapacity)];
    point.timeMs = timeMs;
    // A frame without an object still takes a slot, which breaks the line there.
    point.present = at.has_value();
    point.at = at.value_or(Position{});
    ++m_size;
}

void ObjectTrail::drawInto(TOverlayLayerData& layer, int32_t width, int32_t height) const
{
    if (m_size < 2 || width <= 0 || height <= 0)
        return;
    const int64_t newest = at(m_size - 1).timeMs;
    for (int i = 1; i < m_size; ++i) {
        const Point& a = at(i - 1);
        const Point& b = at(i);
        if (!a.present || !b.present)
            continue;
        // The count, not the array size, marks the lines in use. At most kCapacity - 1 segments
        // are added, so one resize serves the whole call.
        if (layer.ThickLineCount >= int32_t(layer.ThickLineVertices.size())) {
            layer.ThickLineVertices.resize(size_t(layer.ThickLineCount) + kCapacity);
            layer.ThickLineColors.resize(size_t(layer.ThickLineCount) + kCapacity);
        }
        const float age = float(newest - a.timeMs) / float(kSpanMs);
        const TOverlayColor color = trailColor(age < 0 ? 0 : age > 1 ? 1 : age);
        // Pixel centres, normalised.
        layer.ThickLineVertices[size_t(layer.ThickLineCount)] = {
            TOverlayPoint{(a.at.x + 0.5f) / float(width), (a.at.y + 0.5f) / float(height)},
            TOverlayPoint{(b.at.x + 0.5f) / float(width), (b.at.y + 0.5f) / float(height)}};
        layer.ThickLineColors[size_t(layer.ThickLineCount)] = {color, color};
        ++layer.ThickLineCount;
    }
}

#include "pipeline/objecttrail.h"

namespace {

// Yellow; the alpha carries the point's weight, so the overlay blends it over the picture.
TOverlayColor trailColor(float weight)
{
    return TOverlayColor{255, 230, 0, uint8_t(weight * 255.0f + 0.5f)};
}

}  // namespace

float ObjectTrail::weightAt(int64_t ageMs)
{
    const float age = float(ageMs) / float(kSpanMs);
    const float clamped = age < 0 ? 0 : age > 1 ? 1 : age;
    return 1.0f - (1.0f - kOldestWeight) * clamped;
}

void ObjectTrail::add(int64_t timeMs, std::optional<Position> at)
{
    // Time that went back (a new source) starts a new trail.
    if (m_size > 0 && timeMs < this->at(m_size - 1).timeMs)
        clear();
    while (m_size > 0 && (timeMs - this->at(0).timeMs > kSpanMs || m_size == kCapacity)) {
        m_first = (m_first + 1) % kCapacity;
        --m_size;
    }
    Point& point = m_points[size_t((m_first + m_size) % kCapacity)];
    point.timeMs = timeMs;
    point.present = at.has_value();
    point.at = at.value_or(Position{});
    point.startsLine = false;
    if (point.present) {
        point.startsLine = m_breakPending || m_missed > kBridgedFrames;
        m_breakPending = false;
        m_missed = 0;
    } else {
        ++m_missed;
    }
    ++m_size;
}

void ObjectTrail::drawInto(TOverlayLayerData& layer, int32_t width, int32_t height) const
{
    if (m_size < 2 || width <= 0 || height <= 0)
        return;
    const int64_t newest = at(m_size - 1).timeMs;
    int previous = -1;  // the last present point before i
    for (int i = 0; i < m_size; ++i) {
        const Point& b = at(i);
        if (!b.present)
            continue;
        const int from = previous;
        previous = i;
        if (from < 0 || b.startsLine)
            continue;
        const Point& a = at(from);
        if (layer.ThickLineCount >= int32_t(layer.ThickLineVertices.size())) {
            layer.ThickLineVertices.resize(size_t(layer.ThickLineCount) + kCapacity);
            layer.ThickLineColors.resize(size_t(layer.ThickLineCount) + kCapacity);
        }
        // Pixel centres, normalised; each end weighs by its own age, so the line fades along itself.
        layer.ThickLineVertices[size_t(layer.ThickLineCount)] = {
            TOverlayPoint{(a.at.x + 0.5f) / float(width), (a.at.y + 0.5f) / float(height)},
            TOverlayPoint{(b.at.x + 0.5f) / float(width), (b.at.y + 0.5f) / float(height)}};
        layer.ThickLineColors[size_t(layer.ThickLineCount)] = {
            trailColor(weightAt(newest - a.timeMs)), trailColor(weightAt(newest - b.timeMs))};
        ++layer.ThickLineCount;
    }
}

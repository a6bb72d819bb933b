#pragma once
// The bright object's path of the last seconds, drawn over the picture as thick lines through its
// centroids. Each point's colour weight falls linearly with its age, from 1 at the newest point to
// kOldestWeight at kSpanMs old; the overlay blends it over the picture by that weight. A few frames
// without an object (up to kBridgedFrames) are bridged; a longer gap, or a break (a new source, a
// lost signal, a Connect), starts a new line. Fixed storage: a frame adds a point and allocates
// nothing once the overlay's arrays have grown.

#include "overlay/baseoverlay.h"

#include <array>
#include <cstdint>
#include <optional>

class ObjectTrail {
public:
    static constexpr int64_t kSpanMs = 10000;
    // The frames of kSpanMs at the fastest frame rate the capture lets through, and some.
    static constexpr int kCapacity = 1024;
    static constexpr float kOldestWeight = 0.2f;
    // An object missed for this many frames in a row (a blink of the key) still joins up.
    static constexpr int kBridgedFrames = 3;

    struct Position {
        float x = 0;  // picture pixels, from the left
        float y = 0;  // from the top row
    };

    // One processed frame at its own time; no position when it had no object.
    void add(int64_t timeMs, std::optional<Position> at);
    void clear()
    {
        m_size = 0;
        m_missed = 0;
    }
    // The picture no longer continues the last one: the next point starts a new line.
    void breakLine() { m_breakPending = true; }
    // The weight a point's colour has at ageMs before the newest point.
    static float weightAt(int64_t ageMs);
    // Appends the trail's lines, of the last kSpanMs before the newest frame, to layer, in picture
    // coordinates of width x height normalised as the overlay takes them.
    void drawInto(TOverlayLayerData& layer, int32_t width, int32_t height) const;
    int size() const { return m_size; }

private:
    struct Point {
        int64_t timeMs = 0;
        bool present = false;
        bool startsLine = false;  // not joined to the present point before it
        Position at;
    };
    const Point& at(int i) const { return m_points[size_t((m_first + i) % kCapacity)]; }

    std::array<Point, kCapacity> m_points{};
    int m_first = 0;
    int m_size = 0;
    int m_missed = 0;  // frames without an object since the last present point
    bool m_breakPending = false;
};

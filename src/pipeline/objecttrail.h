#pragma once
// The bright object's path of the last seconds, drawn over the picture as thick lines through its
// centroids, with a gap wherever a frame had no object. Fixed storage: a frame adds a point and
// allocates nothing once the overlay's arrays have grown.

#include "overlay/baseoverlay.h"

#include <array>
#include <cstdint>
#include <optional>

class ObjectTrail {
public:
    static constexpr int64_t kSpanMs = 10000;
    // The frames of kSpanMs at the fastest frame rate the capture lets through, and some.
    static constexpr int kCapacity = 1024;

    struct Position {
        float x = 0;  // picture pixels, from the left
        float y = 0;  // from the top row
    };

    // One processed frame at its own time; no position when it had no object.
    void add(int64_t timeMs, std::optional<Position> at);
    void clear() { m_size = 0; }
    // Appends the trail's lines, of the last kSpanMs before the newest frame, to layer, in picture
    // coordinates of width x height normalised as the overlay takes them.
    void drawInto(TOverlayLayerData& layer, int32_t width, int32_t height) const;
    int size() const { return m_size; }

private:
    struct Point {
        int64_t timeMs = 0;
        bool present = false;
        Position at;
    };
    const Point& at(int i) const { return m_points[size_t((m_first + i) % kCapacity)]; }

    std::array<Point, kCapacity> m_points{};
    int m_first = 0;
    int m_size = 0;
};

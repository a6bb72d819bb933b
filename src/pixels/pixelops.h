#pragma once
// The three in-place pixel operations that give the program its purpose, and the bright object's
// position. Integer-only, allocation-free. They visit picture pixels only, never row padding, and
// pair frame and mask pixels by row (counted from the top) and column, over the rows and columns both
// images have, whatever the orientation and padding of each. An image without pixel storage leaves
// the operation with nothing to do.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/baseimage.h"

// The filter's key of a pixel: ((3R + G) >> 2) - B, 0 when negative. The kernels work it out a vector
// at a time with the same result; this is the one spelling of it for a single pixel.
inline uint8_t FilterKey(uint8_t blue, uint8_t green, uint8_t red)
{
    const int key = ((3 * red + green) >> 2) - blue;
    return static_cast<uint8_t>(key < 0 ? 0 : key);
}

// Paints magenta every pixel whose key c = clamp(((3R + G) >> 2) - B, 0, 255) lies strictly
// between low and high. Any thresholds are allowed; low >= high marks nothing.
void ApplyKoldisFilter(tbw32image& image, int32_t high, int32_t low);

// The level at or above which a frame pixel's blue and green both count as full, for the count and the
// object: 1..255, a level outside that range taken as its nearer end. The default asks for exactly
// 255, the camera's white; a compressed recording or another camera may put white lower.
constexpr int32_t kFullLevel = 255;

// Counts the frame pixels at columns 0, 4, 8, ... of each row whose blue and green are full where the
// mask's blue and green are 255; clears the blue and green of such a pixel and the green and red of
// its right neighbour, when the frame row has one. The mask is only read.
int32_t CountCollisions(tbw32image& frame, const tbw32image& maze, int32_t full = kFullLevel);

// Adds the mask onto the frame byte by byte, saturating at 255.
void AddMaze(tbw32image& frame, const tbw32image& maze);

// The bright object: the pixels at columns 0, 4, 8, ... of every row of the whole picture (the
// count's sampling, but not only where the maze is) whose blue and green are both full. Sums rather
// than the centre, so that the caller decides what to do with few pixels or none.
struct ObjectSums {
    int32_t pixels = 0;
    int64_t sumX = 0;  // of the columns, 0 at the left
    int64_t sumY = 0;  // of the rows, 0 at the top whatever the row order in memory
};

// A place in the picture, in pixels: x from the left, y from the top.
struct PicturePoint {
    double x = 0;
    double y = 0;
};

// The object's centre, nothing when no pixel belongs to it.
std::optional<PicturePoint> Centroid(const ObjectSums& sums);

// The object in the frame as it is. The frame is only read.
ObjectSums TrackObject(const tbw32image& frame, int32_t full = kFullLevel);

// The brightest level at which blue and green were seen together: the highest min(blue, green) over
// every pixel of the picture, 0 for a picture without pixels. A full level above it finds nothing.
uint8_t BrightestBlueGreen(const tbw32image& frame);

// One frame's pixel work as the pipeline asks for it; the operations always run in the order filter,
// count, blend. Tracking needs somewhere to put the object: without one it is not done.
struct PixelWork {
    bool filter = false;  // ApplyKoldisFilter with these thresholds
    int32_t high = 0;
    int32_t low = 0;
    bool count = false;  // CountCollisions
    bool blend = false;  // AddMaze
    bool track = false;  // TrackObject, on the pixels as they come in, before the other work
    int32_t full = kFullLevel;  // for the count and the tracking
};

// Copies a camera frame into the frame's storage from its lowest address (never more than the storage
// holds; storage the frame's bytes do not reach becomes 0), then does the work asked for: byte for byte
// the result of that copy followed by the operations one after the other, in one pass over the
// data. Returns the collision count, 0 when no count was asked for. The source must not overlap the
// frame's storage. When object is given it receives what TrackObject gives for the frame right
// after the copy, or zeros when no tracking was asked for.
int32_t copyAndProcessPixels(tbw32image& frame, const uint8_t* source, size_t bytes, const tbw32image& maze,
    const PixelWork& work, ObjectSums* object = nullptr);

// The same work on the pixels the frame already holds; the object is tracked on them as they are
// when the pass begins.
int32_t processPixelsInPlace(
    tbw32image& frame, const tbw32image& maze, const PixelWork& work, ObjectSums* object = nullptr);

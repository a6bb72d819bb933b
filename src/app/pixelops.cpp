#include "app/pixelops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// This file is compiled once per SIMD target: foreach_target.h includes it again for each of them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "app/pixelops.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#ifndef PLINDO_APP_PIXELOPS_SHARED
#define PLINDO_APP_PIXELOPS_SHARED
namespace pixelkernels {

// Byte offsets within a pixel, in the buffers' own order.
constexpr size_t kBlue = 0;
constexpr size_t kGreen = 1;
constexpr size_t kRed = 2;
constexpr size_t kPixelBytes = 3;

// The filter's mark colour, magenta.
constexpr uint8_t kMarkBlue = 255;
constexpr uint8_t kMarkGreen = 0;
constexpr uint8_t kMarkRed = 255;

// The collision test samples the first pixel of every group of four.
constexpr size_t kGroupPixels = 4;
constexpr size_t kGroupBytes = kGroupPixels * kPixelBytes;

// The keys the filter marks, inclusive at both ends; lo <= hi.
struct KeyBand {
    uint8_t lo;
    uint8_t hi;
};

inline uint8_t koldisKey(uint8_t blue, uint8_t green, uint8_t red)
{
    const int key = ((3 * red + green) >> 2) - blue;
    return static_cast<uint8_t>(key < 0 ? 0 : key);
}

inline void filterPixelsScalar(uint8_t* p, size_t pixels, KeyBand band)
{
    for (size_t i = 0; i < pixels; ++i, p += kPixelBytes) {
        const uint8_t key = koldisKey(p[kBlue], p[kGreen], p[kRed]);
        if (key >= band.lo && key <= band.hi) {
            p[kBlue] = kMarkBlue;
            p[kGreen] = kMarkGreen;
            p[kRed] = kMarkRed;
        }
    }
}

// Tests the pixels 0, 4, 8, ... of a span of paired pixels. neighbourBeyond says whether the frame
// has a pixel right after the span, so that a tested last pixel still has a neighbour to clear.
inline int64_t countGroupsScalar(uint8_t* frame, const uint8_t* maze, size_t pixels, bool neighbourBeyond)
{
    int64_t count = 0;
    for (size_t x = 0; x < pixels; x += kGroupPixels) {
        uint8_t* f = frame + x * kPixelBytes;
        const uint8_t* m = maze + x * kPixelBytes;
        if ((f[kBlue] & m[kBlue]) != 255 || (f[kGreen] & m[kGreen]) != 255)
            continue;
        ++count;
        f[kBlue] = 0;
        f[kGreen] = 0;
        if (x + 1 < pixels || neighbourBeyond) {
            f[kPixelBytes + kGreen] = 0;
            f[kPixelBytes + kRed] = 0;
        }
    }
    return count;
}

inline void addBytesScalar(uint8_t* frame, const uint8_t* maze, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned sum = unsigned{frame[i]} + maze[i];
        frame[i] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
}

}  // namespace pixelkernels
#endif  // PLINDO_APP_PIXELOPS_SHARED

// The kernels: each sees one run of pixels (a row, or a whole block whose rows have no gaps).
HWY_BEFORE_NAMESPACE();
namespace pixelkernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void filterPixels(uint8_t* HWY_RESTRICT row, size_t pixels, KeyBand band)
{
#if HWY_TARGET == HWY_SCALAR
    // Without SSSE3 a plain loop beats one-lane vectors.
    filterPixelsScalar(row, pixels, band);
#else
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    // The key is 255 - s below, so the band is tested on s, mirrored.
    const auto sLo = hn::Set(d, static_cast<uint8_t>(255 - band.hi));
    const auto sHi = hn::Set(d, static_cast<uint8_t>(255 - band.lo));
    size_t i = 0;
    for (; i + lanes <= pixels; i += lanes) {
        uint8_t* p = row + i * kPixelBytes;
        hn::Vec<decltype(d)> blue, green, red;
        hn::LoadInterleaved3(d, p, blue, green, red);
        // (3R + G) >> 2 is floor((R + floor((R + G) / 2)) / 2), exact in 8 bits, and a rounding-up
        // average of complements is the complement of the rounding-down one: the nested average
        // comes out as x = 255 - ((3R + G) >> 2). Then key = max(255 - x - B, 0) = 255 - s with
        // s = min(x + B, 255).
        const auto notRed = hn::Not(red);
        const auto x = hn::AverageRound(notRed, hn::AverageRound(notRed, hn::Not(green)));
        const auto s = hn::SaturatedAdd(x, blue);
        const auto marked = hn::Eq(hn::Min(hn::Max(s, sLo), sHi), s);
        // Most of a camera picture lies outside the band: leave those bytes unwritten.
        if (hn::AllFalse(d, marked))
            continue;
        const auto all = hn::VecFromMask(d, marked);
        static_assert(kMarkBlue == 255 && kMarkGreen == 0 && kMarkRed == 255, "the mask sets and clears bytes");
        blue = hn::Or(blue, all);
        green = hn::AndNot(all, green);
        red = hn::Or(red, all);
        hn::StoreInterleaved3(blue, green, red, d, p);
    }
    filterPixelsScalar(row + i * kPixelBytes, pixels - i, band);
#endif
}

int64_t countCollisionGroups(uint8_t* frame, const uint8_t* maze, size_t pixels, bool neighbourBeyond)
{
    // A group of four pixels is three 32-bit words; the test looks at the low half of its first word
    // (blue and green of the first pixel). Rows start on 4-byte boundaries, so words never straddle.
    const hn::ScalableTag<uint32_t> d32;
    const size_t words = hn::Lanes(d32);
    const size_t vectorBytes = words * sizeof(uint32_t);
    const size_t stepGroups = words;  // three vectors of words hold this many groups
    const auto blueGreen = hn::Set(d32, 0xFFFFu);

    // Lanes whose word starts a group: word index divisible by 3, tested as index * 3^-1 mod 2^32
    // landing in the lowest third.
    const auto inverse3 = hn::Set(d32, 0xAAAAAAABu);
    const auto lowestThird = hn::Set(d32, 0x55555555u);
    const auto iota = hn::Iota(d32, 0);
    const auto startsGroup = [&](uint32_t first) {
        const auto scaled = hn::Mul(hn::Add(iota, hn::Set(d32, first)), inverse3);
        return hn::Eq(hn::Min(scaled, lowestThird), scaled);
    };
    // The bits a collision needs in each word: blue and green of a group's first word, none elsewhere.
    const auto needed0 = hn::IfThenElseZero(startsGroup(0), blueGreen);
    const auto needed1 = hn::IfThenElseZero(startsGroup(static_cast<uint32_t>(words)), blueGreen);
    const auto needed2 = hn::IfThenElseZero(startsGroup(static_cast<uint32_t>(2 * words)), blueGreen);
    const auto collides = [&](size_t offset, decltype(needed0) needed) {
        const auto f = hn::LoadU(d32, reinterpret_cast<const uint32_t*>(frame + offset));
        const auto m = hn::LoadU(d32, reinterpret_cast<const uint32_t*>(maze + offset));
        return hn::Eq(hn::And(hn::And(f, m), needed), blueGreen);
    };

    const size_t fullGroups = pixels / kGroupPixels;
    int64_t count = 0;
    size_t g = 0;
    for (; g + stepGroups <= fullGroups; g += stepGroups) {
        const size_t at = g * kGroupBytes;
        const auto hits = hn::Or(hn::Or(collides(at, needed0), collides(at + vectorBytes, needed1)),
            collides(at + 2 * vectorBytes, needed2));
        // Collisions are rare: the few vectors with one are cleared byte by byte.
        if (hn::AllFalse(d32, hits))
            continue;
        count += countGroupsScalar(frame + at, maze + at, stepGroups * kGroupPixels, true);
    }
    const size_t at = g * kGroupBytes;
    return count + countGroupsScalar(frame + at, maze + at, pixels - g * kGroupPixels, neighbourBeyond);
}

// Frame and mask may be the same image.
void addBytes(uint8_t* frame, const uint8_t* maze, size_t bytes)
{
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + 4 * lanes <= bytes; i += 4 * lanes) {
        const auto a = hn::SaturatedAdd(hn::LoadU(d, frame + i), hn::LoadU(d, maze + i));
        const auto b = hn::SaturatedAdd(hn::LoadU(d, frame + i + lanes), hn::LoadU(d, maze + i + lanes));
        const auto c = hn::SaturatedAdd(hn::LoadU(d, frame + i + 2 * lanes), hn::LoadU(d, maze + i + 2 * lanes));
        const auto e = hn::SaturatedAdd(hn::LoadU(d, frame + i + 3 * lanes), hn::LoadU(d, maze + i + 3 * lanes));
        hn::StoreU(a, d, frame + i);
        hn::StoreU(b, d, frame + i + lanes);
        hn::StoreU(c, d, frame + i + 2 * lanes);
        hn::StoreU(e, d, frame + i + 3 * lanes);
    }
    for (; i + lanes <= bytes; i += lanes) {
        hn::StoreU(hn::SaturatedAdd(hn::LoadU(d, frame + i), hn::LoadU(d, maze + i)), d, frame + i);
    }
    addBytesScalar(frame + i, maze + i, bytes - i);
}

}  // namespace HWY_NAMESPACE
}  // namespace pixelkernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixelkernels {

HWY_EXPORT(filterPixels);
HWY_EXPORT(countCollisionGroups);
HWY_EXPORT(addBytes);

namespace {

bool hasPixels(const tbw32image& image)
{
    return image.TopRow != nullptr && image.Width > 0 && image.Height > 0;
}

// Rows follow each other without padding, so the pixels form one run.
bool isContiguous(const tbw32image& image)
{
    return std::abs(int64_t{image.RowPitch}) == int64_t{kPixelBytes} * image.Width;
}

// Row y, counted from the top of the picture.
uint8_t* rowStart(const tbw32image& image, int32_t y)
{
    return image.TopRow + static_cast<ptrdiff_t>(y) * image.RowPitch;
}

// The row at the lowest address: where a run over a contiguous block begins.
uint8_t* lowestRow(const tbw32image& image)
{
    return image.RowPitch < 0 ? rowStart(image, image.Height - 1) : image.TopRow;
}

size_t pixelCount(const tbw32image& image)
{
    return static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
}

// Frame and mask store every picture position at the same byte offset.
bool sameLayout(const tbw32image& a, const tbw32image& b)
{
    return a.Width == b.Width && a.Height == b.Height && a.RowPitch == b.RowPitch;
}

// Calls run(row, pixels) for every row of the picture, or once for the whole block when its rows
// have no gaps (the camera layout): never over row padding.
template <class Run>
void forEachRun(tbw32image& image, Run run)
{
    if (!hasPixels(image))
        return;
    if (isContiguous(image)) {
        run(lowestRow(image), pixelCount(image));
        return;
    }
    for (int32_t y = 0; y < image.Height; ++y)
        run(rowStart(image, y), static_cast<size_t>(image.Width));
}

// Calls run(frameRow, mazeRow, pixels, neighbourBeyond) over the picture positions both images have,
// pairing pixels by row (from the top) and column whatever the two orientations and paddings are.
// neighbourBeyond says whether the frame row goes on past the paired pixels. Identical gapless
// layouts are one run; wholeGroups asks that such a run hold only whole groups of four pixels.
template <class Run>
void forEachPairedRun(tbw32image& frame, const tbw32image& maze, bool wholeGroups, Run run)
{
    if (!hasPixels(frame) || !hasPixels(maze))
        return;
    if (sameLayout(frame, maze) && isContiguous(frame)
        && (!wholeGroups || frame.Width % static_cast<int32_t>(kGroupPixels) == 0)) {
        run(lowestRow(frame), lowestRow(maze), pixelCount(frame), false);
        return;
    }
    const int32_t width = std::min(frame.Width, maze.Width);
    const int32_t height = std::min(frame.Height, maze.Height);
    const bool neighbourBeyond = frame.Width > width;
    for (int32_t y = 0; y < height; ++y) {
        run(rowStart(frame, y), rowStart(maze, y), static_cast<size_t>(width), neighbourBeyond);
    }
}

}  // namespace
}  // namespace pixelkernels

void ApplyKoldisFilter(tbw32image& image, int32_t high, int32_t low)
{
    using namespace pixelkernels;
    // The key is 0..255 and must lie strictly between the thresholds: turn them into an inclusive
    // byte range, in 64 bits so that extreme thresholds do not wrap.
    const int64_t lo = std::clamp<int64_t>(int64_t{low} + 1, 0, 256);
    const int64_t hi = std::clamp<int64_t>(int64_t{high} - 1, -1, 255);
    if (lo > hi)
        return;
    const KeyBand band{static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)};
    forEachRun(image, [&](uint8_t* row, size_t pixels) { HWY_DYNAMIC_DISPATCH(filterPixels)(row, pixels, band); });
}

int32_t CountCollisions(tbw32image& frame, const tbw32image& maze)
{
    using namespace pixelkernels;
    int64_t count = 0;
    forEachPairedRun(frame, maze, true, [&](uint8_t* f, const uint8_t* m, size_t pixels, bool neighbourBeyond) {
        count += HWY_DYNAMIC_DISPATCH(countCollisionGroups)(f, m, pixels, neighbourBeyond);
    });
    // At most one per twelve bytes of a buffer whose size fits in 32 bits.
    return static_cast<int32_t>(count);
}

void AddMaze(tbw32image& frame, const tbw32image& maze)
{
    using namespace pixelkernels;
    forEachPairedRun(frame, maze, false, [&](uint8_t* f, const uint8_t* m, size_t pixels, bool) {
        HWY_DYNAMIC_DISPATCH(addBytes)(f, m, pixels * kPixelBytes);
    });
}
#endif  // HWY_ONCE

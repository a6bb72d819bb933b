/*
 * Checks the pixel passes (filter, collision count, blend, object tracking, the fused pass and the
 * brightest blue-green) against plain loops that work a pixel or a byte at a time. The linear
 * loops walk the camera layout in memory order, the placed ones pair pixels by column and row for
 * other layouts. Most tests fill a fast and an expected image with the same bytes, run the pass on
 * one and the loop on the other, then compare the whole storage, row padding included. Tests
 * repeat this through forEachTarget, so an image a pass has changed must be reloaded before its
 * next use.
 */
#include "pixels/pixelops.h"

#include <gtest/gtest.h>

#include "support/eachtarget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hwy/highway.h"
#include "image/baseimage.h"

// Found by the assertions' lookup only outside the unnamed namespace.
bool operator==(const ObjectSums& a, const ObjectSums& b)
{
    // All three sums must agree: an object with the right number of pixels but one of them a
    // column off still fails.
    return a.pixels == b.pixels && a.sumX == b.sumX && a.sumY == b.sumY;
}

// GoogleTest calls this when an assertion on ObjectSums fails; without it the message would show
// the struct as raw bytes.
void PrintTo(const ObjectSums& s, std::ostream* out)
{
    *out << "{pixels " << s.pixels << ", x " << s.sumX << ", y " << s.sumY << "}";
}

namespace {

using pixellayout::kBlue;
using pixellayout::kBytesPerPixel;
using pixellayout::kGreen;
using pixellayout::kRed;
using pixellayout::pixelAddress;
// Neither 0 nor 255, which are what the filter, the clearing of a collision and a saturated sum
// store, so such a write into the slack changes the guard.
constexpr uint8_t kGuard = 0xA5;
// The ends of the threshold and level arguments. A pass that turned low < key into key >= low + 1
// in 32 bits would overflow here, so these values belong among the random ones.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// The shape of a test image. Rows are padded to a multiple of 4 bytes, so width 5 takes 15 bytes
// of pixels and 1 of padding, while width 8 takes 24 and has no gap.
struct Layout {
    int32_t width;
    int32_t height;
    bool topDown;
};

// Gives the trace text of a failing case, such as "67x3 top-down".
std::string describe(const Layout& l)
{
    return std::to_string(l.width) + "x" + std::to_string(l.height) + (l.topDown ? " top-down" : " bottom-up");
}

void shape(tbw32image& image, const Layout& l)
{
    // The orientation is set first so that it is in place when SetSize lays out the rows.
    image.TopDown = l.topDown;
    image.SetSize(l.width, l.height);
}

// Camera-like bytes: half of them saturated, so that collisions and clipped sums are common.
std::vector<uint8_t> biasedBytes(size_t count, std::mt19937& random)
{
    // Draws 255 to 511, which are 257 of the 512 values, all end as 255. Blue and green are then
    // both full in about a quarter of the pixels, and a frame and a mask filled this way collide
    // in about one of sixteen tested places at the default level.
    std::uniform_int_distribution<int> byte(0, 511);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        const int v = byte(random);
        b = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    return bytes;
}

// Fills the whole storage, so the row padding gets random bytes as well and a pass that reads or
// changes it shows up in the comparison.
void fillBiased(tbw32image& image, std::mt19937& random)
{
    const std::vector<uint8_t> bytes = biasedBytes(static_cast<size_t>(image.BufferSize), random);
    std::copy(bytes.begin(), bytes.end(), image.Bits);
}

// The allocation slack on both sides of the pixel block: nothing may write there.
void setGuards(tbw32image& image)
{
    // An image without storage has no slack to fill, and the pointer differences below need a real
    // block.
    if (!image.RawBlock)
        return;
    std::memset(image.RawBlock, kGuard, static_cast<size_t>(image.Bits - image.RawBlock));
    // The block is taken as BufferSize + 64 bytes with Bits somewhere inside it, so the slack
    // before and after the pixels adds up to 64 bytes wherever Bits begins.
    uint8_t* end = image.RawBlock + image.BufferSize + 64;
    std::memset(image.Bits + image.BufferSize, kGuard, static_cast<size_t>(end - (image.Bits + image.BufferSize)));
}

// Looks at the slack outside the pixel storage and skips what lies inside. Row padding is inside,
// so a stray write there is found by comparing storage() instead. Needs setGuards to have run on
// the image since it was last sized.
bool guardsIntact(const tbw32image& image)
{
    if (!image.RawBlock)
        return true;
    const uint8_t* end = image.RawBlock + image.BufferSize + 64;
    for (const uint8_t* p = image.RawBlock; p < end; ++p) {
        if ((p < image.Bits || p >= image.Bits + image.BufferSize) && *p != kGuard)
            return false;
    }
    return true;
}

// A copy in memory order, padding included. Comparing two such copies therefore also proves that
// the padding came out unchanged.
std::vector<uint8_t> storage(const tbw32image& image)
{
    return {image.Bits, image.Bits + image.BufferSize};
}

// Puts the bytes back without touching the slack, so guards set once stay valid through many
// loads. On a size mismatch the assertion leaves this helper alone, not the test that called it,
// and the image keeps what it held.
void load(tbw32image& image, const std::vector<uint8_t>& bytes)
{
    ASSERT_EQ(bytes.size(), static_cast<size_t>(image.BufferSize));
    std::copy(bytes.begin(), bytes.end(), image.Bits);
}

// Index of the first differing byte, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Any result other than -1 fails the tests, so unequal sizes report 0. It also keeps
    // std::mismatch, which takes its length from the first range, from reading past a shorter b.
    if (a.size() != b.size())
        return 0;
    const auto at = std::mismatch(a.begin(), a.end(), b.begin());
    return at.first == a.end() ? -1 : static_cast<long>(at.first - a.begin());
}

// Three parts red and one part green, over four and rounded down, less blue. Pure red gives 765 >>
// 2 = 191, yellow 1020 >> 2 = 255, and white or grey 0. Where blue outweighs the rest the
// difference is negative and becomes 0, so blue shares its key with grey.
int koldisKey(const uint8_t* p)
{
    return std::clamp(((3 * p[kRed] + p[kGreen]) >> 2) - p[kBlue], 0, 255);
}

// Green at 0 is below even the lowest full level of 1, so a painted pixel no longer counts as
// full. That is why the order of the filter, the tracking and the count matters. Its own key is
// 191 - 255, taken to 0.
void markMagenta(uint8_t* p)
{
    p[kBlue] = 255;
    p[kGreen] = 0;
    p[kRed] = 255;
}

// Blue and green at or above the full level, itself taken into 1..255.
bool isFull(const uint8_t* p, int32_t full)
{
    // 0 and -7 act as 1, and 256 as 255. Without the lower end a level of 0 would make black
    // pixels full; without the upper end 256 would make even white fail.
    const int level = std::clamp(full, 1, 255);
    return p[kBlue] >= level && p[kGreen] >= level;
}

// The level applies to the frame's pixel alone. The mask's blue and green must be exactly 255
// whatever the level is.
bool collides(const uint8_t* f, const uint8_t* m, int32_t full)
{
    return isFull(f, full) && m[kBlue] == 255 && m[kGreen] == 255;
}

// The tested pixel loses blue and green and keeps its red; the pixel to its right loses green and
// red and keeps its blue. At the end of a row there is no such pixel, and writing there would hit
// the padding or the next row in memory.
void clearCollision(uint8_t* f, bool hasNeighbour)
{
    f[kBlue] = 0;
    f[kGreen] = 0;
    if (hasNeighbour) {
        f[kBytesPerPixel + kGreen] = 0;
        f[kBytesPerPixel + kRed] = 0;
    }
}

// --- The walk through memory order that the camera layout dictates ------------------------------

const uint8_t* walkStart(const tbw32image& image)
{
    // In a bottom-up image the pitch is negative, so the last row of the picture has the lowest
    // address. For 640 x 480 that is 479 * 1920 bytes below TopRow. The walk to walkEnd needs this
    // orientation and rows without padding.
    return image.TopRow + static_cast<ptrdiff_t>(image.RowPitch) * (image.Height - 1);
}

// One past the last pixel of the top row, the highest pixel address of a bottom-up image.
const uint8_t* walkEnd(const tbw32image& image)
{
    return image.TopRow + kBytesPerPixel * image.Width;
}

// Reads the picture as one run of pixels from the bottom left to the top right. It would take
// padding for pixels, so it serves the camera layout, where a row is exactly 640 * 3 bytes.
void linearFilter(tbw32image& image, int32_t high, int32_t low)
{
    if (!image.TopRow)
        return;
    for (auto* p = const_cast<uint8_t*>(walkStart(image)); p < walkEnd(image); p += kBytesPerPixel) {
        const int c = koldisKey(p);
        if (low < c && c < high)
            markMagenta(p);
    }
}

// Steps 12 bytes at a time straight across row ends. As 640 is a multiple of four, this still
// tests columns 0, 4, 8 and so on of each row, and the last tested column, 636, has a neighbour to
// clear. Changes the frame as it counts, so a second call finds less.
int32_t linearCount(tbw32image& frame, const tbw32image& maze, int32_t full = kFullLevel)
{
    if (!frame.TopRow || !maze.TopRow)
        return 0;
    int32_t count = 0;
    auto* p = const_cast<uint8_t*>(walkStart(frame));
    for (const uint8_t* q = walkStart(maze); p < walkEnd(frame) && q < walkEnd(maze);
         p += 4 * kBytesPerPixel, q += 4 * kBytesPerPixel) {
        if (!collides(p, q, full))
            continue;
        clearCollision(p, true);
        ++count;
    }
    return count;
}

// Adds byte by byte, since the colour does not matter to a sum. The operands are promoted to int,
// so 200 + 100 reaches the minimum as 300 and is cut to 255 instead of wrapping to 44.
void linearAdd(tbw32image& frame, const tbw32image& maze)
{
    if (!frame.TopRow || !maze.TopRow)
        return;
    auto* p = const_cast<uint8_t*>(walkStart(frame));
    for (const uint8_t* q = walkStart(maze); p < walkEnd(frame) && q < walkEnd(maze); ++p, ++q) {
        *p = static_cast<uint8_t>(std::min(*p + *q, 255));
    }
}

// --- Pixels paired by their place in the picture, for every other layout -------------------------

void placedFilter(tbw32image& image, int32_t high, int32_t low)
{
    // Without storage there is no address to form; the picture is left as it is.
    if (!image.TopRow)
        return;
    for (int32_t y = 0; y < image.Height; ++y) {
        for (int32_t x = 0; x < image.Width; ++x) {
            uint8_t* p = pixelAddress(image, x, y);
            const int c = koldisKey(p);
            if (low < c && c < high)
                markMagenta(p);
        }
    }
}

// Frame and mask are laid over each other at their top left corners, and only the area they share
// is tested. The step of four restarts at column 0 in each row, so a width of 5 tests columns 0
// and 4 and a padded row does not shift the next one.
int32_t placedCount(tbw32image& frame, const tbw32image& maze, int32_t full = kFullLevel)
{
    if (!frame.TopRow || !maze.TopRow)
        return 0;
    int32_t count = 0;
    for (int32_t y = 0; y < std::min(frame.Height, maze.Height); ++y) {
        for (int32_t x = 0; x < std::min(frame.Width, maze.Width); x += 4) {
            uint8_t* f = pixelAddress(frame, x, y);
            if (!collides(f, pixelAddress(maze, x, y), full))
                continue;
            // The neighbour depends on the frame's width, not on the mask's. With a frame 6 wide
            // and a mask 5 wide, a hit in column 4 still clears column 5, which lies outside the
            // mask.
            clearCollision(f, x + 1 < frame.Width);
            ++count;
        }
    }
    return count;
}

// Frame pixels beyond the mask's width or height keep their bytes, and padding is not added, as
// the inner loop stops at the last shared pixel.
void placedAdd(tbw32image& frame, const tbw32image& maze)
{
    if (!frame.TopRow || !maze.TopRow)
        return;
    for (int32_t y = 0; y < std::min(frame.Height, maze.Height); ++y) {
        for (int32_t x = 0; x < std::min(frame.Width, maze.Width); ++x) {
            uint8_t* f = pixelAddress(frame, x, y);
            const uint8_t* m = pixelAddress(maze, x, y);
            for (int i = 0; i < kBytesPerPixel; ++i)
                f[i] = static_cast<uint8_t>(std::min(f[i] + m[i], 255));
        }
    }
}

// The object by its definition: the rows from the top, columns 0, 4, 8, ... of each.
ObjectSums placedTrack(const tbw32image& image, int32_t full = kFullLevel)
{
    // No storage and no full pixel give the same answer, the empty sums.
    ObjectSums sums;
    if (!image.TopRow)
        return sums;
    for (int32_t y = 0; y < image.Height; ++y) {
        for (int32_t x = 0; x < image.Width; x += 4) {
            const uint8_t* p = pixelAddress(image, x, y);
            if (isFull(p, full)) {
                // x and y are picture columns and rows, not group numbers. Full pixels at (0, 0)
                // and (8, 4) give 2 pixels, sumX 8 and sumY 4, so their centre is (4, 2).
                ++sums.pixels;
                sums.sumX += x;
                sums.sumY += y;
            }
        }
    }
    return sums;
}

// Written over by every pass that is given it.
constexpr ObjectSums kStale{-1, -1, -1};

// High comes first, as in the filter's arguments, so {0, 255} is an inverted band that marks
// nothing. Both ends are exclusive: {101, 99} holds the single key 100.
struct Thresholds {
    int32_t high;
    int32_t low;
};

// Mostly scroll-bar values, sometimes the bars' ends, an empty or inverted band, out of range or
// extreme.
Thresholds randomThresholds(std::mt19937& random)
{
    static const Thresholds edges[]
        = {{0, 0}, {255, 0}, {255, 255}, {0, 255}, {191, 191}, {100, 200}, {1, 0}, {256, -1}, {255, 254}};
    // Of twelve equally likely kinds, one is moderately out of range, one any 32-bit pair, one the
    // widest band, two come from the edge list, and seven are ordinary bar values put in order.
    std::uniform_int_distribution<int> kind(0, 11);
    std::uniform_int_distribution<int32_t> bar(0, 255);
    std::uniform_int_distribution<int32_t> wide(-300, 600);
    std::uniform_int_distribution<int32_t> any(kMin32, kMax32);
    std::uniform_int_distribution<size_t> edge(0, std::size(edges) - 1);
    switch (kind(random)) {
    case 0:
        return {wide(random), wide(random)};
    case 1:
        return {any(random), any(random)};
    case 2:
        // The widest band there is: all keys from 0 to 255 lie inside, so the whole picture is
        // painted.
        return {kMax32, kMin32};
    case 3:
    case 4:
        return edges[edge(random)];
    default: {
        const int32_t a = bar(random), b = bar(random);
        return {std::max(a, b), std::min(a, b)};
    }
    }
}

// Mostly the camera's exact white, else a level a compressed recording might need, the ends of the
// range, or out of it.
int32_t randomFull(std::mt19937& random)
{
    static const int32_t levels[] = {254, 250, 234, 200, 128, 2, 1, 0, -7, 256, kMin32, kMax32};
    // One draw in four gives the default level, one in four an entry of the list, and the other
    // two a level from 1 to 255.
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<size_t> level(0, std::size(levels) - 1);
    std::uniform_int_distribution<int32_t> any(1, 255);
    switch (kind(random)) {
    case 0:
        return kFullLevel;
    case 1:
        return levels[level(random)];
    default:
        return any(random);
    }
}

// Widths across the 4-byte padding edges, odd widths, and rows long enough for several vectors.
const std::vector<int32_t> kWidths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 16, 31, 33, 64, 65, 67, 131, 160};
const std::vector<int32_t> kHeights = {1, 2, 3, 7};

// Runs the separate passes one after the other, comparing after each so that a failure names its
// step, then asks the fused pass for the same work in one go. Both must give the same bytes, the
// same count and the same object.
TEST(PixelOpsCameraLayout, PipelineMatchesMemoryOrderWalkOnEveryTarget)
{
    // A fixed seed makes a failing case come back on the next run. The generator is shared by the
    // targets and keeps advancing, so each target is given different thresholds.
    std::mt19937 random(640480);
    const Layout camera{640, 480, false};
    tbw32image frame, maze, fast, expected;
    shape(frame, camera);
    shape(maze, camera);
    shape(fast, camera);
    shape(expected, camera);
    // The linear loops hold only if rows lie bottom to top without a gap: 640 pixels of 3 bytes
    // are 1920. Anything else would make the expected picture wrong, so the test stops here.
    ASSERT_EQ(fast.RowPitch, -1920);
    fillBiased(frame, random);
    fillBiased(maze, random);
    const std::vector<uint8_t> original = storage(frame);
    const std::vector<uint8_t> mask = storage(maze);
    setGuards(fast);

    forEachTarget([&] {
        for (int round = 0; round < 4; ++round) {
            // The first round fixes an ordinary band and the default level, so every target is
            // tested at least once with plain settings.
            const Thresholds t = round == 0 ? Thresholds{160, 30} : randomThresholds(random);
            const int32_t full = round == 0 ? kFullLevel : randomFull(random);
            SCOPED_TRACE("high " + std::to_string(t.high) + " low " + std::to_string(t.low) + " full "
                + std::to_string(full));
            load(fast, original);
            load(expected, original);
            // Taken before the filter and the count, since both can change the full pixels the
            // object is made of.
            const ObjectSums tracked = placedTrack(expected, full);
            EXPECT_EQ(TrackObject(fast, full), tracked);

            ApplyKoldisFilter(fast, t.high, t.low);
            linearFilter(expected, t.high, t.low);
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the filter";
            // Counts on the filtered picture: pixels the filter painted have no green left and
            // drop out. It also clears the expected frame for the blend that follows.
            const int32_t expectedCount = linearCount(expected, maze, full);
            EXPECT_EQ(CountCollisions(fast, maze, full), expectedCount);
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the count";
            AddMaze(fast, maze);
            linearAdd(expected, maze);
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the blend";
            EXPECT_EQ(firstDifference(storage(maze), mask), -1) << "the mask is read only";
            EXPECT_TRUE(guardsIntact(fast));

            // The pipeline's one pass, from the camera's bytes and over what the frame holds.
            const PixelWork all{true, t.high, t.low, true, true, true, full};
            ObjectSums object = kStale;
            // Fills the frame with a fixed byte, so that pixels left over from the steps above
            // cannot hide a stretch the copy missed.
            load(fast, std::vector<uint8_t>(original.size(), 0x5A));
            EXPECT_EQ(copyAndProcessPixels(fast, original.data(), original.size(), maze, all, &object), expectedCount);
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the copy and the pass";
            EXPECT_EQ(object, tracked);
            load(fast, original);
            object = kStale;
            EXPECT_EQ(processPixelsInPlace(fast, maze, all, &object), expectedCount);
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the pass in place";
            EXPECT_EQ(object, tracked);
            EXPECT_EQ(firstDifference(storage(maze), mask), -1) << "the mask is read only";
            EXPECT_TRUE(guardsIntact(fast));
        }
    });
}

// The filter alone, over all widths, heights and both orientations. The expected picture leaves
// padding alone, so a pass that paints random padding bytes whose key falls in the band fails.
TEST(PixelOpsLayouts, FilterMatchesPerPixelReferenceOnEveryTarget)
{
    std::mt19937 random(1);
    forEachTarget([&] {
        for (bool topDown : {false, true}) {
            for (int32_t width : kWidths) {
                for (int32_t height : kHeights) {
                    const Layout layout{width, height, topDown};
                    tbw32image fast, expected;
                    shape(fast, layout);
                    shape(expected, layout);
                    fillBiased(fast, random);  // padding bytes too: they must come out as they went in
                    const std::vector<uint8_t> original = storage(fast);
                    setGuards(fast);
                    for (int round = 0; round < 3; ++round) {
                        const Thresholds t = randomThresholds(random);
                        SCOPED_TRACE(
                            describe(layout) + " high " + std::to_string(t.high) + " low " + std::to_string(t.low));
                        // The filter works in place; without fresh bytes a later round would start
                        // from a picture already painted.
                        load(fast, original);
                        load(expected, original);
                        ApplyKoldisFilter(fast, t.high, t.low);
                        placedFilter(expected, t.high, t.low);
                        EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1);
                        EXPECT_TRUE(guardsIntact(fast));
                    }
                }
            }
        }
    });
}

// Same geometry in both orientations, mixed orientations, and frame and mask of different sizes.
std::vector<std::pair<Layout, Layout>> layoutPairs()
{
    std::vector<std::pair<Layout, Layout>> pairs;
    for (int32_t width : kWidths) {
        for (int32_t height : {1, 3}) {
            // The two low bits choose the orientations: bit 0 turns the frame top-down and bit 1
            // the mask. The values 0 to 3 thus give both alike and both mixed ways.
            for (int orientations = 0; orientations < 4; ++orientations) {
                pairs.push_back({{width, height, (orientations & 1) != 0}, {width, height, (orientations & 2) != 0}});
            }
        }
    }
    for (int32_t frameWidth : {1, 4, 5, 6, 9, 33, 67}) {
        for (int32_t mazeWidth : {1, 4, 5, 8, 9, 40}) {
            // Here the mask has more rows than the frame and in the next pair fewer, with the
            // widths varying either way. The shared area is thus limited now by one image, now by
            // the other.
            pairs.push_back({{frameWidth, 3, false}, {mazeWidth, 5, true}});
            pairs.push_back({{frameWidth, 4, true}, {mazeWidth, 2, false}});
        }
    }
    return pairs;
}

// Tests the count at the default level, the count at a random level, and the blend, each from the
// same original frame. The mask is random too and has guards of its own, so a write into it or
// beside it is caught.
TEST(PixelOpsLayouts, CountAndBlendPairPixelsByPlaceOnEveryTarget)
{
    std::mt19937 random(2);
    const auto pairs = layoutPairs();
    forEachTarget([&] {
        for (const auto& [frameLayout, mazeLayout] : pairs) {
            SCOPED_TRACE("frame " + describe(frameLayout) + ", mask " + describe(mazeLayout));
            tbw32image fast, expected, maze;
            shape(fast, frameLayout);
            shape(expected, frameLayout);
            shape(maze, mazeLayout);
            fillBiased(fast, random);
            fillBiased(maze, random);
            const std::vector<uint8_t> original = storage(fast);
            const std::vector<uint8_t> mask = storage(maze);
            load(expected, original);
            setGuards(fast);
            setGuards(maze);

            EXPECT_EQ(CountCollisions(fast, maze), placedCount(expected, maze));
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the count";
            const int32_t full = randomFull(random);
            load(fast, original);
            load(expected, original);
            EXPECT_EQ(CountCollisions(fast, maze, full), placedCount(expected, maze, full)) << "full " << full;
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the count, full " << full;

            load(fast, original);
            load(expected, original);
            AddMaze(fast, maze);
            placedAdd(expected, maze);
            EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "after the blend";

            EXPECT_EQ(firstDifference(storage(maze), mask), -1) << "the mask is read only";
            EXPECT_TRUE(guardsIntact(fast));
            EXPECT_TRUE(guardsIntact(maze));
        }
    });
}

// The pipeline's copy as a plain loop (the camera's bytes from the lowest address of the storage,
// zeros where they run out), the object tracked when asked, then the operations one after the other.
int32_t workInTurn(tbw32image& image, const std::vector<uint8_t>* camera, const tbw32image& maze, const PixelWork& w,
    ObjectSums& object)
{
    // A null camera means the work is done in place. Otherwise the copy fills the whole storage,
    // padding included, and an image without storage takes no bytes.
    if (camera && image.TopRow) {
        for (int32_t i = 0; i < image.BufferSize; ++i)
            image.Bits[i] = static_cast<size_t>(i) < camera->size() ? (*camera)[i] : 0;
    }
    // Tracking comes before the filter and the count, which would erase the object. When it is not
    // asked for, the result is the empty sums, so the fused pass must overwrite what its caller
    // passed in even then.
    object = w.track ? placedTrack(image, w.full) : ObjectSums{};
    if (w.filter)
        placedFilter(image, w.high, w.low);
    // The mask is read here, after the filter. When image and mask are the same picture, the count
    // therefore sees the painted pixels on both sides, and the blend later sees the cleared ones.
    const int32_t count = w.count ? placedCount(image, maze, w.full) : 0;
    if (w.blend)
        placedAdd(image, maze);
    return count;
}

// The fused pass must look as if copy, tracking, filter, count and blend had run one after the
// other, for each combination of them, and for short, long and absent camera data.
TEST(PixelOpsFusedPass, MatchesTheCopyAndTheOperationsInTurnOnEveryTarget)
{
    std::mt19937 random(3);
    auto pairs = layoutPairs();
    for (const Layout frame : {Layout{8, 3, false}, Layout{67, 2, true}})
        pairs.push_back({frame, {0, 0, false}});  // no mask loaded
    // Gapless rows that end short of a whole vector step on some target.
    for (const Layout frame : {Layout{36, 3, false}, Layout{100, 2, true}})
        pairs.push_back({frame, frame});
    std::uniform_int_distribution<int> length(0, 3);

    forEachTarget([&] {
        for (const auto& [frameLayout, mazeLayout] : pairs) {
            SCOPED_TRACE("frame " + describe(frameLayout) + ", mask " + describe(mazeLayout));
            tbw32image fast, expected, maze;
            shape(fast, frameLayout);
            shape(expected, frameLayout);
            shape(maze, mazeLayout);
            fillBiased(fast, random);  // what the previous frame left
            fillBiased(maze, random);
            const std::vector<uint8_t> previous = storage(fast);
            const std::vector<uint8_t> mask = storage(maze);
            setGuards(fast);
            setGuards(maze);

            // The four bits of asked choose the work: 8 tracks, 4 filters, 2 counts and 1 blends.
            // 0 asks for nothing, so only the copy remains, and 15 asks for everything.
            for (int asked = 0; asked < 16; ++asked) {
                const Thresholds t = randomThresholds(random);
                const PixelWork w{(asked & 4) != 0, t.high, t.low, (asked & 2) != 0, (asked & 1) != 0,
                    (asked & 8) != 0, randomFull(random)};
                SCOPED_TRACE("work " + std::to_string(asked) + " high " + std::to_string(t.high) + " low "
                    + std::to_string(t.low) + " full " + std::to_string(w.full));
                // As many bytes as the storage holds, fewer, more, or none; one spare so that even none
                // has an address.
                const size_t lengths[] = {previous.size(), previous.size() / 2 + 1, previous.size() + 7, 0};
                // For a 5 x 3 frame the storage is 48 bytes, and the choices are 48, 25, 55 and 0.
                // With 25, bytes 25 to 47 must become zero rather than keep the previous frame;
                // with 55, the last 7 must be ignored.
                const size_t delivered = lengths[length(random)];
                std::vector<uint8_t> camera = biasedBytes(delivered + 1, random);
                camera.pop_back();

                ObjectSums object = kStale, tracked;
                load(fast, previous);
                load(expected, previous);
                const int32_t count = workInTurn(expected, &camera, maze, w, tracked);
                EXPECT_EQ(copyAndProcessPixels(fast, camera.data(), delivered, maze, w, &object), count);
                EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "copied in";
                EXPECT_EQ(object, tracked) << "copied in";

                load(fast, previous);
                load(expected, previous);
                object = kStale;
                EXPECT_EQ(
                    processPixelsInPlace(fast, maze, w, &object), workInTurn(expected, nullptr, maze, w, tracked));
                EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "in place";
                EXPECT_EQ(object, tracked) << "in place";

                load(fast, previous);
                load(expected, previous);
                object = kStale;
                // The mask is the very image being written, so the pass must read mask bytes as
                // the earlier steps left them. The reference gets the same aliasing by passing
                // expected twice.
                EXPECT_EQ(copyAndProcessPixels(fast, camera.data(), delivered, fast, w, &object),
                    workInTurn(expected, &camera, expected, w, tracked));
                EXPECT_EQ(firstDifference(storage(fast), storage(expected)), -1) << "the frame as its own mask";
                EXPECT_EQ(object, tracked) << "the frame as its own mask";
            }
            EXPECT_EQ(firstDifference(storage(maze), mask), -1) << "the mask is read only";
            EXPECT_TRUE(guardsIntact(fast));
            EXPECT_TRUE(guardsIntact(maze));
        }
    });
}

struct FilterCase {
    const char* name;
    uint8_t blue, green, red;
    int32_t high, low;
    bool marked;
};

// Fixed colours with their keys worked out by hand, so the reference loop's key formula is not the
// only judge. Red, with key 191, is tried just inside the band and on each of its ends, which do
// not belong to it.
TEST(ApplyKoldisFilter, MarksOnlyKeysStrictlyInsideTheBand)
{
    const FilterCase cases[] = {
        {"red, both thresholds 0", 0, 0, 255, 0, 0, false},
        {"red, low above high", 0, 0, 255, 100, 200, false},
        {"red, low equal to high", 0, 0, 255, 191, 191, false},
        {"red, key 191 just inside", 0, 0, 255, 192, 190, true},
        {"red, key 191 equal to low", 0, 0, 255, 255, 191, false},
        {"red, key 191 equal to high", 0, 0, 255, 191, 0, false},
        {"white, widest scroll-bar band", 255, 255, 255, 255, 0, false},
        {"grey, widest scroll-bar band", 128, 128, 128, 255, 0, false},
        {"yellow, key 255 at the top of the bars", 0, 255, 255, 255, 0, false},
        {"yellow beyond the bars", 0, 255, 255, 256, 0, true},
        {"white, band below zero", 255, 255, 255, 1, -1, true},
        {"white, extreme thresholds", 255, 255, 255, kMax32, kMin32, true},
        {"red, low at the largest integer", 0, 0, 255, kMax32, kMax32, false},
        {"key rounds down: (3*3 + 2) >> 2 - 1 = 1", 1, 2, 3, 2, 0, true},
        {"key rounds down: not 2", 1, 2, 3, 3, 1, false},
    };
    forEachTarget([&] {
        for (const FilterCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Wide enough for a full vector on every target, so that the lanes are tested too.
            tbw32image image;
            shape(image, {67, 1, false});
            for (int32_t x = 0; x < image.Width; ++x) {
                uint8_t* p = pixelAddress(image, x, 0);
                p[kBlue] = c.blue;
                p[kGreen] = c.green;
                p[kRed] = c.red;
            }
            ApplyKoldisFilter(image, c.high, c.low);
            // The first pixel, one inside the row and the last. Pixel 66 ends the 201 bytes of
            // pixels, where a whole vector no longer fits.
            for (int32_t x : {0, 31, 66}) {
                const uint8_t* p = pixelAddress(image, x, 0);
                if (c.marked) {
                    EXPECT_EQ((std::vector<int>{p[kBlue], p[kGreen], p[kRed]}), (std::vector<int>{255, 0, 255})) << x;
                } else {
                    EXPECT_EQ(
                        (std::vector<int>{p[kBlue], p[kGreen], p[kRed]}), (std::vector<int>{c.blue, c.green, c.red}))
                        << x;
                }
            }
        }
    });
}

TEST(ApplyKoldisFilter, PaintsTheTopRightPixelOfTheCameraFrame)
{
    tbw32image image;
    shape(image, {640, 480, false});
    // Grey has key 0 and lies outside the band of 190 to 192, so only the one red pixel, key 191,
    // is to be painted.
    std::memset(image.Bits, 128, static_cast<size_t>(image.BufferSize));
    uint8_t* topRight = pixelAddress(image, 639, 0);
    // In the camera layout the top right pixel is the last three bytes of the storage. A pass that
    // stops before an incomplete last vector would miss exactly this one.
    ASSERT_EQ(topRight + kBytesPerPixel, image.Bits + image.BufferSize);
    topRight[kBlue] = 0;
    topRight[kGreen] = 0;
    topRight[kRed] = 255;
    forEachTarget([&] {
        ApplyKoldisFilter(image, 192, 190);
        EXPECT_EQ(
            (std::vector<int>{topRight[kBlue], topRight[kGreen], topRight[kRed]}), (std::vector<int>{255, 0, 255}));
        EXPECT_EQ(pixelAddress(image, 638, 0)[kGreen], 128);
        // Makes the pixel red again for the next target. Green needs no reset, being 0 in both red
        // and magenta.
        topRight[kBlue] = 0;
        topRight[kRed] = 255;
    });
}

// One full pixel is put in the given column of row 1. A count of 0 means it must stay as it was;
// neighbourCleared tells whether the frame has a pixel to its right for the count to clear.
struct CollisionCase {
    const char* name;
    Layout frame;
    int32_t mazeWidth;
    int32_t column;
    int32_t count;
    bool neighbourCleared;
};

TEST(CountCollisions, TestsTheFirstPixelOfEachGroupOfFour)
{
    const CollisionCase cases[] = {
        {"column 0", {8, 3, false}, 8, 0, 1, true},
        {"column 1", {8, 3, false}, 8, 1, 0, false},
        {"column 2", {8, 3, false}, 8, 2, 0, false},
        {"column 3", {8, 3, false}, 8, 3, 0, false},
        {"column 4", {8, 3, false}, 8, 4, 1, true},
        {"column 4 of a top-down frame", {8, 3, true}, 8, 4, 1, true},
        {"column 4, last of a padded row", {5, 3, false}, 5, 4, 1, false},
        {"column 4, last of a mask row only", {6, 3, false}, 5, 4, 1, true},
        {"column 5 of a padded row", {6, 3, false}, 6, 5, 0, false},
    };
    forEachTarget([&] {
        for (const CollisionCase& c : cases) {
            SCOPED_TRACE(c.name);
            tbw32image frame, maze;
            shape(frame, c.frame);
            // The mask has the opposite orientation, so the same place in the picture lies at
            // different offsets in the two images and pairing by address would fail.
            shape(maze, {c.mazeWidth, c.frame.height, !c.frame.topDown});
            std::memset(frame.Bits, 200, static_cast<size_t>(frame.BufferSize));
            std::memset(maze.Bits, 255, static_cast<size_t>(maze.BufferSize));
            // Taken before the full pixel goes in. The changes expected from the count are then
            // written into this copy by hand, without the reference loop.
            const std::vector<uint8_t> before = storage(frame);
            uint8_t* hit = pixelAddress(frame, c.column, 1);
            hit[kBlue] = 255;
            hit[kGreen] = 255;

            EXPECT_EQ(CountCollisions(frame, maze), c.count);
            std::vector<uint8_t> expected = before;
            const auto offset = [&](int32_t x) { return pixelAddress(frame, x, 1) - frame.Bits; };
            // A column that is not the first of its group is not tested, so the pixel keeps the
            // 255 it was given.
            if (c.count == 0) {
                expected[offset(c.column) + kBlue] = 255;
                expected[offset(c.column) + kGreen] = 255;
            } else {
                // The tested pixel keeps its red, the neighbour its blue.
                expected[offset(c.column) + kBlue] = 0;
                expected[offset(c.column) + kGreen] = 0;
            }
            if (c.neighbourCleared) {
                expected[offset(c.column + 1) + kGreen] = 0;
                expected[offset(c.column + 1) + kRed] = 0;
            }
            EXPECT_EQ(firstDifference(storage(frame), expected), -1);
        }
    });
}

// Over an all-white mask, a frame of painted pixels gives no collision at all. The same frame in
// white then gives one in each group, which shows that the mask would have counted them.
TEST(CountCollisions, MagentaPixelsNeverCollide)
{
    tbw32image frame, maze;
    shape(frame, {640, 480, false});
    shape(maze, {640, 480, false});
    std::memset(maze.Bits, 255, static_cast<size_t>(maze.BufferSize));
    std::memset(frame.Bits, 255, static_cast<size_t>(frame.BufferSize));
    forEachTarget([&] {
        // Stepping through the storage by three bytes hits whole pixels because rows of 640 have
        // no padding. It also renews the pixels that the previous target's count cleared.
        for (int32_t i = 0; i < frame.BufferSize; i += kBytesPerPixel)
            markMagenta(frame.Bits + i);
        EXPECT_EQ(CountCollisions(frame, maze), 0);
        std::memset(frame.Bits, 255, static_cast<size_t>(frame.BufferSize));
        EXPECT_EQ(CountCollisions(frame, maze), 640 * 480 / 4);
    });
}

TEST(PixelOps, ImagesWithoutStorageAreLeftAlone)
{
    // empty is never given a size, while narrow has rows but no columns; both must act as no
    // picture, whether as frame or as mask.
    tbw32image frame, empty, narrow;
    shape(frame, {8, 2, false});
    std::memset(frame.Bits, 255, static_cast<size_t>(frame.BufferSize));
    narrow.SetSize(0, 2);  // sized but without pixels
    const std::vector<uint8_t> before = storage(frame);
    forEachTarget([&] {
        for (const tbw32image* maze : {&empty, &narrow}) {
            EXPECT_EQ(CountCollisions(frame, *maze), 0);
            AddMaze(frame, *maze);
            EXPECT_EQ(storage(frame), before);
            EXPECT_EQ(CountCollisions(empty, frame), 0);
            AddMaze(empty, frame);
            ApplyKoldisFilter(empty, 255, 0);
            EXPECT_EQ(empty.TopRow, nullptr);
            EXPECT_EQ(TrackObject(*maze), ObjectSums{});
            // The empty frame has nothing to track, yet the result must be written: stale sums
            // left here would pass for an object.
            ObjectSums object = kStale;
            processPixelsInPlace(empty, frame, {false, 0, 0, true, true, true}, &object);
            EXPECT_EQ(object, ObjectSums{});
        }
    });
}

// Every byte of both images has the same value, so the sum is known without a loop. 128 + 127
// reaches 255 exactly, while 200 + 100 has to be cut down to it.
TEST(AddMaze, AddsBytesSaturatingAt255)
{
    struct Case {
        uint8_t frame, maze, sum;
    };
    const Case cases[] = {{200, 100, 255}, {10, 20, 30}, {0, 0, 0}, {255, 0, 255}, {0, 255, 255}, {128, 127, 255}};
    tbw32image frame, maze;
    shape(frame, {640, 480, false});
    shape(maze, {640, 480, false});
    forEachTarget([&] {
        for (const Case& c : cases) {
            std::memset(frame.Bits, c.frame, static_cast<size_t>(frame.BufferSize));
            std::memset(maze.Bits, c.maze, static_cast<size_t>(maze.BufferSize));
            AddMaze(frame, maze);
            // The first and the last byte, the top-right pixel's red, included.
            EXPECT_EQ(frame.Bits[0], c.sum) << int{c.frame} << " + " << int{c.maze};
            EXPECT_EQ(frame.Bits[frame.BufferSize - 1], c.sum) << int{c.frame} << " + " << int{c.maze};
            // All bytes must hold the sum, so a gap between vector steps would show here as a
            // smaller count.
            EXPECT_EQ(std::count(frame.Bits, frame.Bits + frame.BufferSize, c.sum), frame.BufferSize);
        }
    });
}

// A pixel put into a frame, bright unless told otherwise.
struct Spot {
    int32_t x, y;
    uint8_t blue = 255, green = 255, red = 255;
};

struct TrackCase {
    const char* name;
    Layout layout;
    std::vector<Spot> spots;
    int32_t pixels;  // the object's, and its centre
    // The means of the spots that count. For (32, 0), (28, 1), (0, 2) and (20, 2) they are 80 / 4
    // = 20 and 5 / 4 = 1.25. With no such spot the centre is not compared.
    double x, y;
};

// Each case is tracked alone, then as part of the fused pass with each choice of filter, count and
// blend. The object must be the same each time, since it is defined on the camera's bytes before
// any of that work.
TEST(TrackObject, FindsTheSampledFullBlueGreenPixelsBeforeAnyWorkOnEveryTarget)
{
    const TrackCase cases[] = {
        {"nothing bright", {8, 3, false}, {}, 0, 0, 0},
        {"top left of a bottom-up frame", {8, 3, false}, {{0, 0}}, 1, 0, 0},
        {"last sampled column of the bottom row, odd width", {9, 5, false}, {{8, 4}}, 1, 8, 4},
        {"two corners of a top-down frame", {9, 5, true}, {{0, 0}, {8, 4}}, 2, 4, 2},
        {"only the first pixel of a group", {8, 2, false}, {{1, 0}, {2, 0}, {3, 0}, {5, 1}, {7, 1}, {4, 1}}, 1, 4, 1},
        {"254 in blue or green is not bright, red does not matter", {16, 1, true},
            {{0, 0, 254, 255, 255}, {4, 0, 255, 254, 255}, {8, 0, 254, 254, 255}, {12, 0, 255, 255, 0}}, 1, 12, 0},
        {"last pixel of a padded row", {5, 3, false}, {{4, 1}, {0, 2}}, 2, 2, 1.5},
        {"whole steps and the rest of gapless rows", {36, 3, false}, {{32, 0}, {28, 1}, {0, 2}, {20, 2}}, 4, 20, 1.25},
        {"rows of several steps", {67, 3, true}, {{0, 0}, {32, 1}, {64, 2}, {36, 2}}, 4, 33, 1.25},
        {"corners of the camera frame", {640, 480, false}, {{0, 0}, {636, 0}, {0, 479}, {636, 479}}, 4, 318, 239.5},
    };
    forEachTarget([&] {
        for (const TrackCase& c : cases) {
            SCOPED_TRACE(c.name);
            tbw32image frame, fast, sameMaze, smallMaze;
            shape(frame, c.layout);
            shape(fast, c.layout);
            // White masks: every bright pixel over them collides and the count clears it.
            shape(sameMaze, c.layout);
            // About half as wide, a row shorter where there is more than one, and turned the other
            // way: for an 8 x 3 frame a 5 x 2 mask. The mask limits the count and the blend but
            // must not limit the tracking.
            shape(smallMaze, {c.layout.width / 2 + 1, std::max(c.layout.height - 1, 1), !c.layout.topDown});
            std::memset(sameMaze.Bits, 255, static_cast<size_t>(sameMaze.BufferSize));
            std::memset(smallMaze.Bits, 255, static_cast<size_t>(smallMaze.BufferSize));
            // Grey pixels on white row padding, which must not count.
            std::memset(frame.Bits, 255, static_cast<size_t>(frame.BufferSize));
            for (int32_t y = 0; y < frame.Height; ++y)
                std::memset(pixelAddress(frame, 0, y), 200, static_cast<size_t>(frame.Width) * kBytesPerPixel);
            for (const Spot& spot : c.spots) {
                uint8_t* p = pixelAddress(frame, spot.x, spot.y);
                p[kBlue] = spot.blue;
                p[kGreen] = spot.green;
                p[kRed] = spot.red;
            }
            const std::vector<uint8_t> camera = storage(frame);
            const ObjectSums expected = placedTrack(frame);
            // Holds the reference loop to the number written in the case, so that an error shared
            // by loop and pass is noticed.
            ASSERT_EQ(expected.pixels, c.pixels);
            const std::optional<PicturePoint> centre = Centroid(TrackObject(frame));
            // No pixels means no centre, not one at (0, 0), which is a real place in the picture.
            ASSERT_EQ(centre.has_value(), c.pixels > 0);
            if (centre) {
                EXPECT_DOUBLE_EQ(centre->x, c.x);
                EXPECT_DOUBLE_EQ(centre->y, c.y);
            }
            EXPECT_EQ(TrackObject(frame), expected);

            // Keys of 0, the object's among them, lie in the band and are painted magenta.
            for (const tbw32image* maze : {&sameMaze, &smallMaze}) {
                for (int asked = 0; asked < 8; ++asked) {
                    const PixelWork w{(asked & 4) != 0, 1, -1, (asked & 2) != 0, (asked & 1) != 0, true};
                    SCOPED_TRACE(
                        "work " + std::to_string(asked) + (maze == &sameMaze ? ", same mask" : ", small mask"));
                    ObjectSums object = kStale;
                    copyAndProcessPixels(fast, camera.data(), camera.size(), *maze, w, &object);
                    EXPECT_EQ(object, expected);
                    const std::vector<uint8_t> worked = storage(fast);
                    // A check that the filter really ran over the object. With the blend on, the
                    // white mask can lift the green back to 255, so those combinations are left
                    // out.
                    if (w.filter && !w.blend && !c.spots.empty()) {
                        EXPECT_EQ(pixelAddress(fast, c.spots.back().x, c.spots.back().y)[kGreen], 0) << "painted";
                    }
                    load(fast, camera);
                    object = kStale;
                    processPixelsInPlace(fast, *maze, w, &object);
                    EXPECT_EQ(object, expected);
                    // The work in place must leave the same bytes as the work after a copy, as
                    // both began with the same camera bytes.
                    EXPECT_EQ(storage(fast), worked);
                    // Nowhere to put the object: the work is still done.
                    load(fast, camera);
                    processPixelsInPlace(fast, *maze, w);
                    EXPECT_EQ(storage(fast), worked);
                }
            }
        }
    });
}

// Very wide rows make the sums large: one white row already adds up its columns to 17,994,000, far
// more than 16 bits hold. Partial sums kept in narrow lanes must be widened in time.
TEST(TrackObject, SumsStayExactOverRowsOfManyStepsOnEveryTarget)
{
    // 3000 groups a row: a white row hits every group of every step.
    tbw32image frame, fast, maze;
    shape(frame, {12000, 2, false});
    shape(fast, {12000, 2, false});
    shape(maze, {12000, 2, false});
    std::memset(maze.Bits, 255, static_cast<size_t>(maze.BufferSize));
    std::mt19937 random(12);
    forEachTarget([&] {
        for (bool white : {true, false}) {
            SCOPED_TRACE(white ? "white" : "random");
            if (white)
                std::memset(frame.Bits, 255, static_cast<size_t>(frame.BufferSize));
            else
                fillBiased(frame, random);
            const ObjectSums expected = placedTrack(frame);
            if (white) {
                // By hand: 2 rows of 3000 groups are 6000 pixels. The columns are 4 times 0 to
                // 2999, so sumX is 2 * 4 * 4,498,500 = 35,988,000, and sumY is 3000 because only
                // row 1 adds to it.
                EXPECT_EQ(expected, (ObjectSums{6000, 2 * 4 * (2999 * 3000 / 2), 3000}));
            }
            EXPECT_EQ(TrackObject(frame), expected);
            // Tracking by itself and tracking beside all the other work, which may take different
            // paths through the pass, must both reach the exact sums.
            for (const PixelWork& w :
                {PixelWork{false, 0, 0, false, false, true}, PixelWork{true, 160, 80, true, true, true}}) {
                ObjectSums object = kStale;
                copyAndProcessPixels(fast, frame.Bits, static_cast<size_t>(frame.BufferSize), maze, w, &object);
                EXPECT_EQ(object, expected) << (w.filter ? "all the work" : "tracking alone");
            }
        }
    });
}

struct FullCase {
    const char* name;
    uint8_t blue, green;
    int32_t full;
    bool isFull;
};

// A single pixel of chosen blue and green on black, over a white mask. Tracking and counting must
// agree on whether it is full, both in their own passes and in the fused one.
TEST(FullLevel, BlueAndGreenAtOrAboveTheLevelCountAndTrackOnEveryTarget)
{
    const FullCase cases[] = {
        {"white at the default level", 255, 255, kFullLevel, true},
        {"254 in green at the default level", 255, 254, kFullLevel, false},
        {"a compressed white at 253", 253, 253, 253, true},
        {"blue just below the level", 233, 240, 234, false},
        {"green just below the level", 240, 233, 234, false},
        {"both at the lowest level", 1, 1, 1, true},
        {"black at the lowest level", 0, 1, 1, false},
        {"a level below the range is the lowest", 1, 1, 0, true},
        {"a level above the range is 255", 254, 254, 300, false},
    };
    forEachTarget([&] {
        for (const FullCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Rows of several steps on every target, with the pixel in a step and in the rest of its row.
            for (const int32_t x : {0, 36, 64}) {
                tbw32image frame, maze;
                shape(frame, {67, 2, false});
                shape(maze, {67, 2, false});
                // Black stays below even the lowest level, 1, so the one pixel set below is all
                // that can count, whatever the level.
                std::memset(frame.Bits, 0, static_cast<size_t>(frame.BufferSize));
                std::memset(maze.Bits, 255, static_cast<size_t>(maze.BufferSize));
                uint8_t* p = pixelAddress(frame, x, 1);
                p[kBlue] = c.blue;
                p[kGreen] = c.green;
                // In row 1 at column x a full pixel gives the sums 1, x and 1. The columns tried
                // are multiples of four, so they are sampled.
                const ObjectSums expected = c.isFull ? ObjectSums{1, x, 1} : ObjectSums{};
                EXPECT_EQ(TrackObject(frame, c.full), expected) << "at " << x;
                const std::vector<uint8_t> camera = storage(frame);
                ObjectSums object = kStale;
                const PixelWork w{false, 0, 0, true, false, true, c.full};
                EXPECT_EQ(copyAndProcessPixels(frame, camera.data(), camera.size(), maze, w, &object), c.isFull ? 1 : 0);
                EXPECT_EQ(object, expected);
                // The fused pass has just cleared a full pixel; the count on its own needs it
                // back.
                load(frame, camera);
                EXPECT_EQ(CountCollisions(frame, maze, c.full), c.isFull ? 1 : 0) << "at " << x;
                EXPECT_EQ(p[kBlue], c.isFull ? 0 : c.blue) << "cleared";
            }
        }
    });
}

// The highest level at which some pixel would still be full: blue 250 with green 245 gives 245,
// since both must reach the level. It looks at all columns, not just each fourth one, and gives 0
// for an image without pixels.
uint8_t placedBrightest(const tbw32image& image)
{
    uint8_t best = 0;
    for (int32_t y = 0; y < image.Height; ++y) {
        for (int32_t x = 0; x < image.Width; ++x) {
            const uint8_t* p = pixelAddress(image, x, y);
            best = std::max(best, std::min(p[kBlue], p[kGreen]));
        }
    }
    return best;
}

TEST(BrightestBlueGreen, IsTheHighestLowerOfBlueAndGreenOverThePictureOnEveryTarget)
{
    std::mt19937 random(29);
    // Stops at 240, so the 245 planted later is above all the rest and must be the answer wherever
    // it stands.
    std::uniform_int_distribution<int> dim(0, 240);
    forEachTarget([&] {
        for (bool topDown : {false, true}) {
            for (int32_t width : kWidths) {
                for (int32_t height : {1, 3}) {
                    const Layout layout{width, height, topDown};
                    SCOPED_TRACE(describe(layout));
                    tbw32image image;
                    shape(image, layout);
                    // White padding and red, none of which may count; then one pixel at a time the
                    // brightest, everywhere in turn on small pictures.
                    std::memset(image.Bits, 255, static_cast<size_t>(image.BufferSize));
                    for (int32_t y = 0; y < height; ++y) {
                        for (int32_t x = 0; x < width; ++x) {
                            uint8_t* p = pixelAddress(image, x, y);
                            p[kBlue] = static_cast<uint8_t>(dim(random));
                            p[kGreen] = static_cast<uint8_t>(dim(random));
                        }
                    }
                    const uint8_t dimmest = placedBrightest(image);
                    EXPECT_EQ(BrightestBlueGreen(image), dimmest);
                    for (int32_t y = 0; y < height; ++y) {
                        // Small pictures try every column. Wider ones step by 7, which shares no
                        // factor with a power of two, so the planted pixel falls on changing
                        // positions within a vector.
                        for (int32_t x = 0; x < width; x += width > 40 ? 7 : 1) {
                            uint8_t* p = pixelAddress(image, x, y);
                            const uint8_t blue = p[kBlue], green = p[kGreen];
                            // Blue is higher than green, so a result of 250 would show that the
                            // brighter of the two, or blue alone, was taken.
                            p[kBlue] = 250;
                            p[kGreen] = 245;
                            EXPECT_EQ(BrightestBlueGreen(image), 245) << "at " << x << ", " << y;
                            // Puts the dim values back, or the next place would find its 245
                            // already elsewhere and prove nothing.
                            p[kBlue] = blue;
                            p[kGreen] = green;
                        }
                    }
                    fillBiased(image, random);
                    EXPECT_EQ(BrightestBlueGreen(image), placedBrightest(image)) << "random";
                }
            }
        }
        tbw32image empty;
        EXPECT_EQ(BrightestBlueGreen(empty), 0);
    });
}

}  // namespace

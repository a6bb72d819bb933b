// The key histogram against a plain count, on every SIMD target, and its marked count against the
// filter itself.
#include "pixels/keyhistogram.h"
#include "pixels/pixelops.h"

#include <hwy/targets.h>

#include <gtest/gtest.h>

#include "support/eachtarget.h"

#include <cstring>
#include <functional>
#include <random>

namespace {

constexpr int kBlue = 0, kGreen = 1, kRed = 2;

uint8_t* pixel(tbw32image& image, int x, int y)
{
    return image.TopRow + int64_t{y} * image.RowPitch + 3 * x;
}

KeyBins plainCount(tbw32image& image)
{
    KeyBins bins{};
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const uint8_t* p = pixel(image, x, y);
            const int key = ((3 * p[kRed] + p[kGreen]) >> 2) - p[kBlue];
            ++bins[size_t(key < 0 ? 0 : key)];
        }
    return bins;
}

TEST(KeyHistogram, EqualsAPlainCountOnEveryTarget)
{
    std::mt19937 random(7);
    // Widths across the vector and chunk edges, both orientations; the padding holds bytes that
    // would count if they were read.
    for (int width : {1, 3, 5, 15, 16, 17, 33, 64, 97, 640, 1025, 2051}) {
        for (bool topDown : {false, true}) {
            for (bool flat : {false, true}) {
                SCOPED_TRACE(
                    testing::Message() << width << (topDown ? " top-down" : " bottom-up") << (flat ? " flat" : ""));
                tbw32image image;
                image.TopDown = topDown;
                image.SetSize(width, 7);
                for (int32_t i = 0; i < image.BufferSize; ++i)
                    image.Bits[i] = uint8_t(random());
                // Long stretches of one colour with a stray pixel now and then, as a background gives.
                if (flat)
                    for (int y = 0; y < image.Height; ++y)
                        for (int x = 0; x < width; ++x)
                            if (x % 41 != 7)
                                std::memcpy(pixel(image, x, y), "\x10\x40\xb0", 3);
                for (int y = 0; y < image.Height; ++y)
                    std::fill(pixel(image, width, y), pixel(image, 0, y) + (3 * width + 3) / 4 * 4, uint8_t(255));
                const KeyBins expected = plainCount(image);
                forEachTarget([&] {
                    KeyBins bins;
                    bins.fill(99);
                    CountFilterKeys(image, bins);
                    EXPECT_EQ(bins, expected);
                });
            }
        }
    }
    tbw32image empty;
    KeyBins bins;
    bins.fill(5);
    CountFilterKeys(empty, bins);
    EXPECT_EQ(bins, KeyBins{});
}

// "marked" is the number of pixels the filter then paints, also at the band's edges.
TEST(KeyHistogram, MarkedCountMatchesTheFilterAtTheBandEdges)
{
    tbw32image image;
    image.SetSize(256, 1);
    for (int key = 0; key < 256; ++key) {  // white less some blue: key 255 - blue, every key once
        uint8_t* p = pixel(image, key, 0);
        p[kBlue] = uint8_t(255 - key);
        p[kGreen] = 255;
        p[kRed] = 255;
    }
    KeyBins bins;
    CountFilterKeys(image, bins);
    ASSERT_EQ(bins, [] {
        KeyBins once;
        once.fill(1);
        return once;
    }());
    const struct {
        int low, high;
    } bands[] = {{100, 140}, {100, 101}, {100, 102}, {140, 100}, {0, 255}, {0, 0}, {254, 255}, {-1, 256}};
    for (const auto& band : bands) {
        SCOPED_TRACE(testing::Message() << band.low << ".." << band.high);
        tbw32image filtered;
        filtered.CopyFrom(image);
        ApplyKoldisFilter(filtered, band.high, band.low);
        uint64_t magenta = 0;
        for (int x = 0; x < 256; ++x) {
            const uint8_t* p = pixel(filtered, x, 0);
            magenta += p[kBlue] == 255 && p[kGreen] == 0 && p[kRed] == 255;
        }
        EXPECT_EQ(CountMarkedKeys(bins, band.high, band.low), magenta);
    }
}

}  // namespace

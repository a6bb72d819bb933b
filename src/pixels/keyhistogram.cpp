#include "pixels/keyhistogram.h"

#include "pixels/pixelops.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// This file is compiled once per SIMD target: foreach_target.h includes it again for each of them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixels/keyhistogram.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#ifndef PLINDO_APP_KEYHISTOGRAM_SHARED
#define PLINDO_APP_KEYHISTOGRAM_SHARED
namespace keyhistogram {

using pixellayout::kBlue;
using pixellayout::kGreen;
using pixellayout::kRed;
constexpr size_t kPixelBytes = pixellayout::kBytesPerPixel;
// Keys are worked out for this many pixels at a time into a buffer that stays in the first-level cache.
constexpr size_t kChunkPixels = 1024;

// Four tables, so that runs of equal keys (a flat background) do not wait on one counter.
struct Tables {
    uint32_t t[4][256];
};

inline void countKeys(const uint8_t* keys, size_t n, Tables& tables)
{
    size_t i = 0;
    // A flat stretch (a background the filter never marks has key 0 throughout) counts 32 keys at once.
    constexpr size_t kRun = 32;
    for (; i + kRun <= n; i += kRun) {
        uint64_t words[kRun / 8];
        std::memcpy(words, keys + i, kRun);
        const uint64_t same = uint64_t{keys[i]} * 0x0101010101010101ull;
        if (((words[0] ^ same) | (words[1] ^ same) | (words[2] ^ same) | (words[3] ^ same)) == 0) {
            tables.t[0][keys[i]] += kRun;
            continue;
        }
        for (size_t j = i; j < i + kRun; j += 4) {
            ++tables.t[0][keys[j]];
            ++tables.t[1][keys[j + 1]];
            ++tables.t[2][keys[j + 2]];
            ++tables.t[3][keys[j + 3]];
        }
    }
    for (; i + 4 <= n; i += 4) {
        ++tables.t[0][keys[i]];
        ++tables.t[1][keys[i + 1]];
        ++tables.t[2][keys[i + 2]];
        ++tables.t[3][keys[i + 3]];
    }
    for (; i < n; ++i)
        ++tables.t[0][keys[i]];
}

inline void keysScalar(const uint8_t* p, size_t pixels, uint8_t* keys)
{
    for (size_t i = 0; i < pixels; ++i, p += kPixelBytes)
        keys[i] = FilterKey(p[kBlue], p[kGreen], p[kRed]);
}

}  // namespace keyhistogram
#endif  // PLINDO_APP_KEYHISTOGRAM_SHARED

HWY_BEFORE_NAMESPACE();
namespace keyhistogram {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void rowKeys(const uint8_t* HWY_RESTRICT row, size_t pixels, uint8_t* HWY_RESTRICT keys)
{
#if HWY_TARGET == HWY_SCALAR
    keysScalar(row, pixels, keys);
#else
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + lanes <= pixels; i += lanes) {
        hn::Vec<decltype(d)> blue, green, red;
        hn::LoadInterleaved3(d, row + i * kPixelBytes, blue, green, red);
        // As the filter works it out: x = 255 - ((3R + G) >> 2) by nested rounding-up averages of
        // complements, then key = 255 - min(x + B, 255).
        const auto notRed = hn::Not(red);
        const auto x = hn::AverageRound(notRed, hn::AverageRound(notRed, hn::Not(green)));
        hn::StoreU(hn::Not(hn::SaturatedAdd(x, blue)), d, keys + i);
    }
    keysScalar(row + i * kPixelBytes, pixels - i, keys + i);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace keyhistogram
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace keyhistogram {
HWY_EXPORT(rowKeys);
}  // namespace keyhistogram

void CountFilterKeys(const tbw32image& image, KeyBins& bins)
{
    CountFilterKeys(image.TopRow, image.RowPitch, image.Width, image.Height, bins);
}

void CountFilterKeys(const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height, KeyBins& bins)
{
    using namespace keyhistogram;
    bins.fill(0);
    if (!topRow || width <= 0 || height <= 0)
        return;
    Tables tables;
    std::memset(&tables, 0, sizeof tables);
    alignas(64) uint8_t keys[kChunkPixels];
    const size_t pixels = size_t(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = topRow + int64_t{y} * rowPitch;
        for (size_t x = 0; x < pixels; x += kChunkPixels) {
            const size_t n = std::min(kChunkPixels, pixels - x);
            HWY_DYNAMIC_DISPATCH(rowKeys)(row + x * kPixelBytes, n, keys);
            countKeys(keys, n, tables);
        }
    }
    for (size_t key = 0; key < 256; ++key)
        bins[key] = tables.t[0][key] + tables.t[1][key] + tables.t[2][key] + tables.t[3][key];
}

uint64_t CountMarkedKeys(const KeyBins& bins, int32_t high, int32_t low)
{
    uint64_t marked = 0;
    for (int32_t key = std::max(low + 1, 0); key < std::min(high, 256); ++key)
        marked += bins[size_t(key)];
    return marked;
}
#endif  // HWY_ONCE

#pragma once
// Touches a picture the fuzzers' targets produced through its row addresses, as the pixel operations
// and the view do, so that AddressSanitizer checks its storage: every byte of a small picture, and of
// a large one (a header may claim up to 128 MiB, which costs no memory until touched) both ends of
// evenly spaced rows, the first and the last among them.

#include "image/baseimage.h"

#include <algorithm>
#include <cstdint>

namespace fuzztouch {

constexpr int32_t kSmallPicture = 1 << 18;
constexpr int32_t kSampledRows = 1024;
constexpr int64_t kSampledEnd = 256;  // bytes touched at each end of a sampled row

inline volatile uint32_t touchedSum;  // keeps the touching loads

// Its loads are checked by AddressSanitizer; its comparisons are not traced for coverage, which would
// make each touched byte cost as much as a run of the target.
__attribute__((noinline, no_sanitize("coverage"))) inline uint32_t touch(const uint8_t* row, int64_t bytes, bool whole)
{
    uint32_t sum = 0;
    for (int64_t i = 0; i < bytes; ++i) {
        if (!whole && i == kSampledEnd && bytes > 2 * kSampledEnd)
            i = bytes - kSampledEnd;
        sum += row[i];
    }
    return sum;
}

inline void touchPixels(const tbw32image& image)
{
    if (!image.TopRow)
        return;
    const int64_t rowBytes = 3 * int64_t{image.Width};
    const bool small = image.BufferSize <= kSmallPicture;
    const int32_t step = small ? 1 : std::max(1, image.Height / kSampledRows);
    uint32_t sum = 0;
    for (int32_t y = 0; y < image.Height; y += step)
        sum += touch(image.TopRow + int64_t{y} * image.RowPitch, rowBytes, small);
    if (!small)
        sum += touch(image.TopRow + int64_t{image.Height - 1} * image.RowPitch, rowBytes, false);
    touchedSum = sum;
}

}  // namespace fuzztouch

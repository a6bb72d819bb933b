#pragma once
// The histogram of the filter key c = clamp(((3R + G) >> 2) - B, 0, 255) over a picture, for the
// tuning panel: one read-only pass, no allocation.

#include <array>
#include <cstdint>

#include "image/baseimage.h"

using KeyBins = std::array<uint32_t, 256>;

// Counts every picture pixel's key into bins (which it overwrites); row padding is never read.
void CountFilterKeys(const tbw32image& image, KeyBins& bins);
// The same over rows given by the address of the top one and the step to the next one down.
void CountFilterKeys(const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height, KeyBins& bins);

// The pixels the filter would mark with these thresholds: the keys strictly between low and high.
uint64_t CountMarkedKeys(const KeyBins& bins, int32_t high, int32_t low);

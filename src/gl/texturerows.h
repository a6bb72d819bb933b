#pragma once
// The view's picture arrives as 3-byte blue-green-red pixels; the renderer takes 4-byte texels
// (blue, green, red, alpha in memory) without converting them itself, so the rows are widened here.

#include <cstddef>
#include <cstdint>

// Writes height rows of width opaque blue-green-red-alpha texels, tightly packed, to texels, from
// the rows of 3-byte pixels that start at rows and lie stride bytes apart (stride may exceed
// width x 3 by the rows' padding, and may be negative).
void ExpandToTexels(const uint8_t* rows, ptrdiff_t stride, int32_t width, int32_t height, uint32_t* texels);

#include "gl/texturerows.h"

#include <cstring>

// This file is compiled once per SIMD target: foreach_target.h includes it again for each of them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gl/texturerows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#ifndef PLINDO_GL_TEXTUREROWS_SHARED
#define PLINDO_GL_TEXTUREROWS_SHARED
namespace texturerows {

constexpr size_t kPixelBytes = 3;
constexpr size_t kTexelBytes = 4;
constexpr uint8_t kOpaque = 255;

// The pixels past the last whole vector, one by one.
inline void expandTail(const uint8_t* pixel, uint8_t* texel, size_t count)
{
    for (size_t i = 0; i < count; ++i, pixel += kPixelBytes, texel += kTexelBytes) {
        std::memcpy(texel, pixel, kPixelBytes);
        texel[kPixelBytes] = kOpaque;
    }
}

}  // namespace texturerows
#endif

HWY_BEFORE_NAMESPACE();
namespace texturerows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void expandRow(const uint8_t* HWY_RESTRICT pixels, uint8_t* HWY_RESTRICT texels, size_t count)
{
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    const auto opaque = hn::Set(d, kOpaque);
    size_t i = 0;
    // Each channel comes out in memory order and goes back in the same order, with alpha after.
    for (; i + lanes <= count; i += lanes) {
        hn::Vec<decltype(d)> first, second, third;
        hn::LoadInterleaved3(d, pixels + i * kPixelBytes, first, second, third);
        hn::StoreInterleaved4(first, second, third, opaque, d, texels + i * kTexelBytes);
    }
    expandTail(pixels + i * kPixelBytes, texels + i * kTexelBytes, count - i);
}

}  // namespace HWY_NAMESPACE
}  // namespace texturerows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace texturerows {
HWY_EXPORT(expandRow);
}  // namespace texturerows

void ExpandToTexels(const uint8_t* rows, ptrdiff_t stride, int32_t width, int32_t height, uint32_t* texels)
{
    if (width <= 0 || height <= 0)
        return;
    const auto count = static_cast<size_t>(width);
    auto* out = reinterpret_cast<uint8_t*>(texels);
    for (int32_t y = 0; y < height; ++y) {
        HWY_DYNAMIC_DISPATCH(texturerows::expandRow)(rows + y * stride, out, count);
        out += count * texturerows::kTexelBytes;
    }
}
#endif  // HWY_ONCE

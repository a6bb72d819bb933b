/*
 * Converts planar 4:2:0 YUV pictures to packed BGR in 16.16 fixed-point integers. fromStandard
 * turns a colour standard's constants into scaled coefficients; ConvertYuv420ToBgr walks the rows
 * and hands each to convertRow, in the variant Highway picks for the running CPU. That kernel
 * works a vector at a time and leaves the rest of the row to the single-pixel YuvPixelToBgr, so
 * both must keep the same arithmetic.
 */
#include "pixels/yuvtobgr.h"

#include <cmath>

// This file is compiled once per SIMD target: foreach_target.h includes it again for each of them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixels/yuvtobgr.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace yuvkernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One row: luma y, chroma u and v of half its width, into width pixels of bgr.
void convertRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, size_t width, const YuvToBgr& m)
{
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    // Lanes of 32 bits, fed by as many bytes of luma and half as many of each chroma, doubled.
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const hn::Half<decltype(d8)> dHalf8;
    const size_t lanes = hn::Lanes(d32);
    const auto lumaScale = hn::Set(d32, m.lumaScale), lumaBias = hn::Set(d32, m.lumaBias);
    const auto redFromV = hn::Set(d32, m.redFromV), blueFromU = hn::Set(d32, m.blueFromU);
    const auto greenFromU = hn::Set(d32, m.greenFromU), greenFromV = hn::Set(d32, m.greenFromV);
    const auto centre = hn::Set(d32, 128);
    const auto mulAdd = [](auto a, auto b, auto c) { return hn::Add(hn::Mul(a, b), c); };
    // Each chroma sample serves two neighbouring pixels: u0 u1 becomes u0 u0 u1 u1, then 128 is
    // subtracted to make it signed.
    const auto doubled = [&](const uint8_t* chroma) {
        const auto half = hn::ZeroExtendVector(d8, hn::LoadU(dHalf8, chroma));
        return hn::Sub(hn::PromoteTo(d32, hn::InterleaveLower(d8, half, half)), centre);
    };
    // Only whole vectors are taken, so nothing is read or written past the row's width; x stays
    // even, which keeps x / 2 on a pair boundary.
    for (; x + lanes <= width; x += lanes) {
        const auto luma = mulAdd(hn::PromoteTo(d32, hn::LoadU(d8, y + x)), lumaScale, lumaBias);
        const auto cu = doubled(u + x / 2), cv = doubled(v + x / 2);
        // The rounding half is already inside luma, through lumaBias. DemoteTo saturates, so
        // results outside 0 to 255 are clamped there.
        const auto blue = hn::ShiftRight<16>(mulAdd(cu, blueFromU, luma));
        const auto green = hn::ShiftRight<16>(mulAdd(cv, greenFromV, mulAdd(cu, greenFromU, luma)));
        const auto red = hn::ShiftRight<16>(mulAdd(cv, redFromV, luma));
        hn::StoreInterleaved3(hn::DemoteTo(d8, blue), hn::DemoteTo(d8, green), hn::DemoteTo(d8, red), d8, bgr + 3 * x);
    }
#endif
    for (; x < width; ++x)
        YuvPixelToBgr(m, y[x], u[x / 2], v[x / 2], bgr + 3 * x);
}

}  // namespace HWY_NAMESPACE
}  // namespace yuvkernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace yuvkernels {
HWY_EXPORT(convertRow);
}  // namespace yuvkernels

YuvToBgr YuvToBgr::fromStandard(double kr, double kb, int lumaOffset, int lumaRange, int chromaRange)
{
    const double one = 65536.0, kg = 1.0 - kr - kb;
    const double luma = 255.0 / lumaRange, chroma = 255.0 / chromaRange;
    YuvToBgr m;
    m.lumaScale = int32_t(std::lround(luma * one));
    // Holds the rounding half and the offset in one addend. With offset 16 and range 219 the scale
    // is 76309 and the bias -1188176: y = 16 gives 32768 >> 16 = 0, y = 235 gives 255.
    m.lumaBias = int32_t(one / 2) - lumaOffset * m.lumaScale;
    m.redFromV = int32_t(std::lround(chroma * 2 * (1 - kr) * one));
    m.blueFromU = int32_t(std::lround(chroma * 2 * (1 - kb) * one));
    m.greenFromU = int32_t(std::lround(-chroma * 2 * (1 - kb) * kb / kg * one));
    m.greenFromV = int32_t(std::lround(-chroma * 2 * (1 - kr) * kr / kg * one));
    return m;
}

void ConvertYuv420ToBgr(const Yuv420Planes& p, const YuvToBgr& matrix, uint8_t* bgr, size_t rowBytes, bool bottomUp)
{
    if (!p.y || !p.u || !p.v || !bgr || p.width <= 0 || p.height <= 0)
        return;
    const auto convert = HWY_DYNAMIC_DISPATCH(yuvkernels::convertRow);
    for (int row = 0; row < p.height; ++row) {
        // Two picture rows share a chroma row; an odd height needs (height + 1) / 2 of them.
        const size_t chromaRow = size_t(row / 2);
        uint8_t* out = bgr + size_t(bottomUp ? p.height - 1 - row : row) * rowBytes;
        convert(p.y + size_t(row) * p.yStride, p.u + chromaRow * p.uStride, p.v + chromaRow * p.vStride, out,
            size_t(p.width), matrix);
    }
}
#endif  // HWY_ONCE

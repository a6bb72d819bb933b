/*
 * Turns 4:2:0 pictures into rows of blue, green and red bytes, scaling the planes by area first
 * when the output has another size. Yuv420ToBgrScaled::convert drives it: each plane goes through
 * an AreaScaler, which plans weights per axis, sums source rows down into a column buffer and then
 * sums that buffer across. ConvertYuv420ToBgr then turns the planes into pixels row by row. The
 * inner loops are vector kernels chosen at run time for the processor, with plain loops finishing
 * each row to the same values. The scalers and plane buffers are changed by every scaled call, so
 * one converter serves one thread at a time.
 */
#include "pixels/yuvtobgr.h"

#include <algorithm>
#include <cmath>

// This file is compiled once per SIMD target: foreach_target.h includes it again for each of them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixels/yuvtobgr.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// Highway switches on the instruction set of the current pass from here to HWY_AFTER_NAMESPACE.
// HWY_NAMESPACE has another name in each pass, which lets the same kernel names exist once per
// target without clashing.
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
    // As many lanes as d32 but of bytes, so a load takes exactly the samples that widen to one
    // full vector of 32-bit lanes.
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const hn::Half<decltype(d8)> dHalf8;
    const size_t lanes = hn::Lanes(d32);
    const auto lumaScale = hn::Set(d32, m.lumaScale), lumaBias = hn::Set(d32, m.lumaBias);
    const auto redFromV = hn::Set(d32, m.redFromV), blueFromU = hn::Set(d32, m.blueFromU);
    const auto greenFromU = hn::Set(d32, m.greenFromU), greenFromV = hn::Set(d32, m.greenFromV);
    const auto centre = hn::Set(d32, 128);
    const auto mulAdd = [](auto a, auto b, auto c) { return hn::Add(hn::Mul(a, b), c); };
    // Loads half a vector of chroma and interleaves it with itself, so u0 u1 becomes u0 u0 u1 u1
    // and each sample meets its two luma columns. This needs x to be even, which holds because x
    // advances by whole vectors of an even lane count; the one-lane scalar target skips the block.
    const auto doubled = [&](const uint8_t* chroma) {
        const auto half = hn::ZeroExtendVector(d8, hn::LoadU(dHalf8, chroma));
        return hn::Sub(hn::PromoteTo(d32, hn::InterleaveLower(d8, half, half)), centre);
    };
    for (; x + lanes <= width; x += lanes) {
        const auto luma = mulAdd(hn::PromoteTo(d32, hn::LoadU(d8, y + x)), lumaScale, lumaBias);
        const auto cu = doubled(u + x / 2), cv = doubled(v + x / 2);
        // The shift is arithmetic, so negative values stay negative until they are clamped.
        // Rounding to nearest comes from the half step already inside lumaBias.
        const auto blue = hn::ShiftRight<16>(mulAdd(cu, blueFromU, luma));
        const auto green = hn::ShiftRight<16>(mulAdd(cv, greenFromV, mulAdd(cu, greenFromU, luma)));
        const auto red = hn::ShiftRight<16>(mulAdd(cv, redFromV, luma));
        // DemoteTo saturates to 0..255, which is the clamp of YuvPixelToBgr. Exactly 3 * lanes
        // bytes are written, so the store never passes the end of the row's pixels.
        hn::StoreInterleaved3(hn::DemoteTo(d8, blue), hn::DemoteTo(d8, green), hn::DemoteTo(d8, red), d8, bgr + 3 * x);
    }
#endif
    // Finishes the columns that do not fill a vector, or the whole row on the scalar target.
    for (; x < width; ++x)
        YuvPixelToBgr(m, y[x], u[x / 2], v[x / 2], bgr + 3 * x);
}

// One output row of a plane scaled by area, summed down: taps source rows from rows on, stride
// apart, each times its weight, into width sums.
void sumDown(const uint8_t* rows, size_t stride, const int32_t* weights, int taps, int32_t* sums, size_t width)
{
    // The caller reuses one buffer for every output row, so the previous row's sums must go before
    // anything is added.
    std::fill(sums, sums + width, 0);
    for (int k = 0; k < taps; ++k) {
        const int32_t weight = weights[k];
        // Zero weights pad outputs that cover fewer rows than taps; skipping them changes no sum.
        if (weight == 0)
            continue;
        const uint8_t* row = rows + size_t(k) * stride;
        size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
        const hn::ScalableTag<int32_t> d32;
        const hn::Rebind<uint8_t, decltype(d32)> d8;
        const size_t lanes = hn::Lanes(d32);
        const auto w = hn::Set(d32, weight);
        for (; x + lanes <= width; x += lanes)
            hn::StoreU(hn::Add(hn::LoadU(d32, sums + x), hn::Mul(hn::PromoteTo(d32, hn::LoadU(d8, row + x)), w)), d32, sums + x);
#endif
        for (; x < width; ++x)
            sums[x] += int32_t(row[x]) * weight;
    }
}

// One output row of a plane scaled across by a whole factor (every source samples an output
// sample, each with the same weights): sums of one row summed down into width bytes.
void sumAcross(const int32_t* sums, int every, const int32_t* weights, uint8_t* out, size_t width)
{
    // Both axes have multiplied by 10-bit weights by now, so 20 bits come off at once, after a
    // single rounding. With weights summing to 1024 per axis the total is at most 255 * 1024 *
    // 1024 plus half, which fits 32 bits. A plane of 200 gives 200 * 1048576 + 524288, and the
    // shift returns 200.
    constexpr int kShift = 2 * AreaScaler::kWeightBits;
    const int32_t half = int32_t(1) << (kShift - 1);
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const size_t lanes = hn::Lanes(d32);
    const auto w0 = hn::Set(d32, weights[0]), w1 = hn::Set(d32, weights[1]);
    // An output has only as many weights as the factor, so the third and fourth are read only when
    // the factor reaches them.
    const auto w2 = hn::Set(d32, every > 2 ? weights[2] : 0), w3 = hn::Set(d32, every > 3 ? weights[3] : 0);
    const auto rounding = hn::Set(d32, half);
    const auto mulAdd = [](auto v, auto w, auto sum) { return hn::Add(hn::Mul(v, w), sum); };
    const auto store = [&](auto total) { hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<kShift>(total)), d8, out + x); };
    if (every == 2) {
        // Each load splits the sums by their position within an output's group: a holds the first
        // of each group, b the second. One vector of outputs thus consumes two vectors of sums.
        for (; x + lanes <= width; x += lanes) {
            hn::Vec<decltype(d32)> a, b;
            hn::LoadInterleaved2(d32, sums + 2 * x, a, b);
            store(mulAdd(b, w1, mulAdd(a, w0, rounding)));
        }
    } else if (every == 3) {
        for (; x + lanes <= width; x += lanes) {
            hn::Vec<decltype(d32)> a, b, c;
            hn::LoadInterleaved3(d32, sums + 3 * x, a, b, c);
            store(mulAdd(c, w2, mulAdd(b, w1, mulAdd(a, w0, rounding))));
        }
    } else if (every == 4) {
        for (; x + lanes <= width; x += lanes) {
            hn::Vec<decltype(d32)> a, b, c, d;
            hn::LoadInterleaved4(d32, sums + 4 * x, a, b, c, d);
            store(mulAdd(d, w3, mulAdd(c, w2, mulAdd(b, w1, mulAdd(a, w0, rounding)))));
        }
    }
#endif
    for (; x < width; ++x) {
        int32_t total = half;
        for (int k = 0; k < every; ++k)
            total += sums[size_t(every) * x + size_t(k)] * weights[k];
        out[x] = uint8_t(total >> kShift);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace yuvkernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace yuvkernels {
// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from. HWY_ONCE keeps it,
// and all the ordinary code below, to a single pass.
HWY_EXPORT(convertRow);
HWY_EXPORT(sumDown);
HWY_EXPORT(sumAcross);
}  // namespace yuvkernels

YuvToBgr YuvToBgr::fromStandard(double kr, double kb, int lumaOffset, int lumaRange, int chromaRange)
{
    const double one = 65536.0, kg = 1.0 - kr - kb;
    const double luma = 255.0 / lumaRange, chroma = 255.0 / chromaRange;
    YuvToBgr m;
    m.lumaScale = int32_t(std::lround(luma * one));
    // Uses the rounded scale, so that the offset cancels exactly. In limited range lumaScale is
    // 76309 and the bias 32768 - 16 * 76309 = -1188176: luma 16 leaves 32768, which shifts to 0,
    // and luma 235 gives 16744439, which shifts to 255.
    m.lumaBias = int32_t(one / 2) - lumaOffset * m.lumaScale;
    m.redFromV = int32_t(std::lround(chroma * 2 * (1 - kr) * one));
    m.blueFromU = int32_t(std::lround(chroma * 2 * (1 - kb) * one));
    // Green is what remains of luma once the red and blue shares are taken out, hence the negative
    // sign and the division by green's own weight.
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
        // Two luma rows share a chroma row, counted from the first row passed in; a caller handing
        // over part of a picture must therefore start at an even row.
        const size_t chromaRow = size_t(row / 2);
        uint8_t* out = bgr + size_t(bottomUp ? p.height - 1 - row : row) * rowBytes;
        convert(p.y + size_t(row) * p.yStride, p.u + chromaRow * p.uStride, p.v + chromaRow * p.vStride, out,
            size_t(p.width), matrix);
    }
}

void AreaScaler::Axis::plan(int fromSize, int toSize)
{
    if (from == fromSize && to == toSize)
        return;
    from = fromSize;
    to = toSize;
    // Output sample i covers [i * from, (i + 1) * from) and source sample j [j * to, (j + 1) * to), in
    // units of 1 / to of a source sample; weights are the running sum of the covered lengths rounded,
    // so that each output's weights add up to exactly one.
    const int64_t one = int64_t(1) << kWeightBits;
    // The widest window of any output sets taps for all, giving the weight table a fixed stride.
    taps = 0;
    for (int i = 0; i < to; ++i) {
        const int64_t begin = int64_t(i) * from, end = begin + from;
        const int64_t count = (end - 1) / to - begin / to + 1;
        taps = std::max<int>(taps, int(count));
    }
    first.assign(size_t(to), 0);
    weights.assign(size_t(to) * size_t(taps), 0);
    for (int i = 0; i < to; ++i) {
        const int64_t begin = int64_t(i) * from, end = begin + from;
        // Scaling 2 samples to 3 gives taps 2, but the last output covers only sample 1. Its
        // window starts at 0 with weights 0 and 1024, so reading taps samples never leaves the
        // plane.
        const int64_t low = begin / to, high = (end - 1) / to;
        // Shifted back where the window would pass the edge; the samples before its own get no weight.
        const int64_t start = std::min<int64_t>(low, from - taps);
        first[size_t(i)] = int32_t(start);
        int64_t covered = 0, given = 0;
        for (int64_t j = low; j <= high; ++j) {
            covered += std::min(end, (j + 1) * to) - std::max(begin, j * to);
            // Rounding the running total keeps errors from adding up. From 5 samples to 2, the
            // first output covers lengths 2, 2 and 1; the totals 410, 819 and 1024 give weights
            // 410, 409 and 205. The last total is always exactly one.
            const int64_t upTo = (covered * one + from / 2) / from;
            weights[size_t(i) * size_t(taps) + size_t(j - start)] = int32_t(upTo - given);
            given = upTo;
        }
    }
    // A whole factor of 2 to 4 (1280 or 1920 samples to 640): every output has the same weights over
    // the same number of samples, which the vector kernel reads interleaved.
    every = 0;
    if (from == to * taps && taps >= 2 && taps <= 4) {
        every = taps;
        for (int i = 1; i < to && every; ++i)
            if (first[size_t(i)] != i * taps || !std::equal(weights.begin(), weights.begin() + taps, weights.begin() + size_t(i) * size_t(taps)))
                every = 0;
    }
}

void AreaScaler::scale(const uint8_t* from, size_t fromStride, int fromWidth, int fromHeight, uint8_t* to, size_t toStride,
    int toWidth, int toHeight, int rowBegin, int rowEnd)
{
    if (!from || !to || fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0)
        return;
    rowEnd = rowEnd < 0 ? toHeight : std::min(rowEnd, toHeight);
    rowBegin = std::max(rowBegin, 0);
    m_across.plan(fromWidth, toWidth);
    m_down.plan(fromHeight, toHeight);
    m_column.resize(size_t(fromWidth));
    const auto sumDown = HWY_DYNAMIC_DISPATCH(yuvkernels::sumDown);
    const auto sumAcross = HWY_DYNAMIC_DISPATCH(yuvkernels::sumAcross);
    const int32_t half = int32_t(1) << (2 * kWeightBits - 1);
    const int taps = m_across.taps;
    for (int row = rowBegin; row < rowEnd; ++row) {
        // Moves to the first source row of this output row's window; all taps rows from there lie
        // inside the plane.
        sumDown(from + size_t(m_down.first[size_t(row)]) * fromStride, fromStride, &m_down.weights[size_t(row) * size_t(m_down.taps)],
            m_down.taps, m_column.data(), size_t(fromWidth));
        uint8_t* out = to + size_t(row) * toStride;
        if (m_across.every > 0) {
            // Only the first output's weights are passed, since plan sets every only when all
            // outputs share them.
            sumAcross(m_column.data(), m_across.every, m_across.weights.data(), out, size_t(toWidth));
            continue;
        }
        const int32_t* weights = m_across.weights.data();
        for (int x = 0; x < toWidth; ++x, weights += taps) {
            const int32_t* sums = m_column.data() + m_across.first[size_t(x)];
            int32_t total = half;
            for (int k = 0; k < taps; ++k)
                total += sums[k] * weights[k];
            out[x] = uint8_t(total >> (2 * kWeightBits));
        }
    }
}

void Yuv420ToBgrScaled::convert(const Yuv420Planes& picture, const YuvToBgr& matrix, int outWidth, int outHeight, uint8_t* bgr,
    size_t rowBytes, bool bottomUp, int rowBegin, int rowEnd)
{
    if (!picture.y || !picture.u || !picture.v || picture.width <= 0 || picture.height <= 0 || outWidth <= 0 || outHeight <= 0)
        return;
    rowEnd = rowEnd < 0 ? outHeight : std::min(rowEnd, outHeight);
    // An odd start is lowered to the even row before it, 5 to 4 for example, so that the band
    // begins together with a chroma row.
    rowBegin = std::max(rowBegin, 0) & ~1;
    if (rowBegin >= rowEnd)
        return;
    // The band's rows of the output, among the whole picture's.
    uint8_t* band = bgr + size_t(bottomUp ? outHeight - rowEnd : rowBegin) * rowBytes;
    const int bandHeight = rowEnd - rowBegin;
    if (picture.width == outWidth && picture.height == outHeight) {
        const size_t chromaRow = size_t(rowBegin / 2);
        ConvertYuv420ToBgr({picture.y + size_t(rowBegin) * picture.yStride, picture.u + chromaRow * picture.uStride,
                               picture.v + chromaRow * picture.vStride, picture.yStride, picture.uStride, picture.vStride, outWidth,
                               bandHeight},
            matrix, band, rowBytes, bottomUp);
        return;
    }
    const int chromaWidth = (outWidth + 1) / 2, chromaHeight = (outHeight + 1) / 2;
    const int fromChromaWidth = (picture.width + 1) / 2, fromChromaHeight = (picture.height + 1) / 2;
    // The end is rounded up: with 5 output rows the last one still needs chroma row 2.
    const int chromaBegin = rowBegin / 2, chromaEnd = (rowEnd + 1) / 2;
    // The buffers have room for the whole output, so rows keep their picture-wide index; only the
    // band's rows are filled and read.
    m_y.resize(size_t(outWidth) * size_t(outHeight));
    m_u.resize(size_t(chromaWidth) * size_t(chromaHeight));
    m_v.resize(m_u.size());
    m_luma.scale(picture.y, picture.yStride, picture.width, picture.height, m_y.data(), size_t(outWidth), outWidth, outHeight,
        rowBegin, rowEnd);
    m_chroma.scale(picture.u, picture.uStride, fromChromaWidth, fromChromaHeight, m_u.data(), size_t(chromaWidth), chromaWidth,
        chromaHeight, chromaBegin, chromaEnd);
    // The second chroma plane has the sizes of the first, so the tables planned for that one are
    // used again.
    m_chroma.scale(picture.v, picture.vStride, fromChromaWidth, fromChromaHeight, m_v.data(), size_t(chromaWidth), chromaWidth,
        chromaHeight, chromaBegin, chromaEnd);
    const size_t chromaAt = size_t(chromaBegin) * size_t(chromaWidth);
    // Flipping happens within the band, which already starts at its mirrored place. For rows 100
    // to 199 of 480, bottom up, the band starts at memory row 280 and picture row 100 lands at
    // 379, as in a whole-picture conversion.
    ConvertYuv420ToBgr({m_y.data() + size_t(rowBegin) * size_t(outWidth), m_u.data() + chromaAt, m_v.data() + chromaAt,
                           size_t(outWidth), size_t(chromaWidth), size_t(chromaWidth), outWidth, bandHeight},
        matrix, band, rowBytes, bottomUp);
}
#endif  // HWY_ONCE

#pragma once
// From a decoder's 4:2:0 pictures (a luma plane and two chroma planes of half the width and height) to
// the camera's 3-byte blue-green-red rows, in one pass, and scaled by area on the way where the sizes
// differ. Integer-only; the scaler keeps its tables and planes from one picture to the next. Exact where
// the count needs it: a video's white (luma 235, chroma 128 in limited range) gives 255 in every
// channel and its black 0; every other value is within one step of the true conversion.

#include <cstddef>
#include <cstdint>
#include <vector>

// The conversion's numbers in 16-bit fixed point: 65536 stands for 1.
struct YuvToBgr {
    int32_t lumaScale = 0;  // per step of luma
    int32_t lumaBias = 0;   // the luma's offset taken off and half a step added, for rounding
    int32_t redFromV = 0;
    int32_t greenFromU = 0;
    int32_t greenFromV = 0;
    int32_t blueFromU = 0;

    // The matrix of a colour standard (its red and blue weights, e.g. 0.299 and 0.114 for BT.601)
    // over the given code ranges: luma from lumaOffset over lumaRange steps (16 and 219 in limited
    // range, 0 and 255 in full), chroma about 128 over chromaRange steps (224 or 255).
    static YuvToBgr fromStandard(double kr, double kb, int lumaOffset, int lumaRange, int chromaRange);
};

// The planes of one picture; chroma has (width + 1) / 2 samples a row and (height + 1) / 2 rows.
struct Yuv420Planes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    size_t yStride = 0;
    size_t uStride = 0;
    size_t vStride = 0;
    int width = 0;
    int height = 0;
};

// One pixel: the one spelling of the conversion, which the kernel follows exactly.
inline void YuvPixelToBgr(const YuvToBgr& m, uint8_t y, uint8_t u, uint8_t v, uint8_t* bgr)
{
    const auto clamp = [](int32_t value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); };
    const int32_t luma = int32_t(y) * m.lumaScale + m.lumaBias;
    const int32_t cu = int32_t(u) - 128, cv = int32_t(v) - 128;
    bgr[0] = clamp((luma + cu * m.blueFromU) >> 16);
    bgr[1] = clamp((luma + cu * m.greenFromU + cv * m.greenFromV) >> 16);
    bgr[2] = clamp((luma + cv * m.redFromV) >> 16);
}

// Writes the picture as rows of width * 3 bytes, rowBytes apart from bgr on; bottomUp puts its top row
// last, as the camera's frames keep their rows. Each chroma sample serves its 2 x 2 luma samples.
void ConvertYuv420ToBgr(const Yuv420Planes& picture, const YuvToBgr& matrix, uint8_t* bgr, size_t rowBytes, bool bottomUp);

// One 8-bit plane brought to another size by area: each output sample is the mean of the source
// samples it covers, each weighted by how much of it is covered, so a plane of one value keeps that
// value exactly (a video's white stays white) and no detail finer than an output sample flickers.
// Weights are 10-bit fixed point along each axis and every sample is rounded once. Works in place of
// a scaling element ahead of the conversion: the scaled planes then take the conversion above.
class AreaScaler {
public:
    // Scales from into to; the sizes are each plane's own. Only the output rows from rowBegin up to
    // rowEnd are written (all of them when rowEnd is negative), so that bands of one plane can be
    // scaled on separate threads, each with a scaler of its own. Its tables are worked out again only
    // when a size changes.
    void scale(const uint8_t* from, size_t fromStride, int fromWidth, int fromHeight, uint8_t* to, size_t toStride, int toWidth,
        int toHeight, int rowBegin = 0, int rowEnd = -1);

    // The samples of one axis that output sample i covers: taps of them from first[i] on, with their
    // weights (summing to 1 << kWeightBits) at weights[i * taps].
    struct Axis {
        int from = 0, to = 0, taps = 0;
        int every = 0;  // the whole factor of 2 to 4 that every output takes alike, 0 for none
        std::vector<int32_t> first;
        std::vector<int32_t> weights;
        void plan(int fromSize, int toSize);
    };
    static constexpr int kWeightBits = 10;

private:
    Axis m_across, m_down;
    std::vector<int32_t> m_column;  // one output row summed down, at the source's width
};

// A 4:2:0 picture of any size to outWidth x outHeight blue-green-red rows: its planes scaled by area
// (the luma to the output's size, each chroma plane to half of it, as 4:2:0 keeps them), then converted
// as ConvertYuv420ToBgr does. A picture already of that size is converted as it is. Only the output
// rows from rowBegin (even) up to rowEnd (even, or the height; all when negative) are written, so that
// bands of one picture can be converted on separate threads, each with a converter of its own.
class Yuv420ToBgrScaled {
public:
    void convert(const Yuv420Planes& picture, const YuvToBgr& matrix, int outWidth, int outHeight, uint8_t* bgr, size_t rowBytes,
        bool bottomUp, int rowBegin = 0, int rowEnd = -1);

private:
    AreaScaler m_luma, m_chroma;
    std::vector<uint8_t> m_y, m_u, m_v;
};

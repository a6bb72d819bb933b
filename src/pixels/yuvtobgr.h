#pragma once
// From a decoder's 4:2:0 pictures (a luma plane and two chroma planes of half the width and height) to
// the camera's 3-byte blue-green-red rows, in one pass. Integer-only and allocation-free. Exact where
// the count needs it: a video's white (luma 235, chroma 128 in limited range) gives 255 in every
// channel and its black 0; every other value is within one step of the true conversion.

#include <cstddef>
#include <cstdint>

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

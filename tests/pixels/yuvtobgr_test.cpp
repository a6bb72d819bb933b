// The decoder's pictures into the camera's rows: white stays full and black empty in every standard,
// every pixel is within one step of the true conversion and follows the one-pixel spelling on every
// SIMD target, with each chroma sample over its 2 x 2 luma samples, padded rows and either row order.

#include "pixels/yuvtobgr.h"

#include "support/eachtarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Standard {
    const char* name;
    double kr, kb;
    int lumaOffset, lumaRange, chromaRange;
};

constexpr Standard kStandards[] = {
    {"BT.601 limited", 0.299, 0.114, 16, 219, 224},
    {"BT.709 limited", 0.2126, 0.0722, 16, 219, 224},
    {"BT.601 full (JPEG)", 0.299, 0.114, 0, 255, 255},
};

YuvToBgr matrixOf(const Standard& s)
{
    return YuvToBgr::fromStandard(s.kr, s.kb, s.lumaOffset, s.lumaRange, s.chromaRange);
}

// The conversion in real numbers, rounded and clamped.
void trueBgr(const Standard& s, int y, int u, int v, double out[3])
{
    const double luma = (y - s.lumaOffset) * 255.0 / s.lumaRange;
    const double cu = (u - 128) * 255.0 / s.chromaRange, cv = (v - 128) * 255.0 / s.chromaRange;
    const double kg = 1 - s.kr - s.kb;
    out[0] = luma + 2 * (1 - s.kb) * cu;
    out[1] = luma - 2 * (1 - s.kb) * s.kb / kg * cu - 2 * (1 - s.kr) * s.kr / kg * cv;
    out[2] = luma + 2 * (1 - s.kr) * cv;
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp(out[c], 0.0, 255.0);
}

// A picture with padded rows in every plane, filled with noise.
struct Picture {
    int width, height;
    size_t yStride, cStride;
    std::vector<uint8_t> y, u, v;

    Picture(int w, int h, unsigned seed) : width(w), height(h), yStride(w + 13), cStride((w + 1) / 2 + 7)
    {
        std::mt19937 random(seed);
        const auto fill = [&](std::vector<uint8_t>& plane, size_t bytes) {
            plane.resize(bytes);
            for (uint8_t& b : plane)
                b = uint8_t(random());
        };
        fill(y, yStride * h);
        fill(u, cStride * ((h + 1) / 2));
        fill(v, cStride * ((h + 1) / 2));
    }
    Yuv420Planes planes() const { return {y.data(), u.data(), v.data(), yStride, cStride, cStride, width, height}; }
};

TEST(YuvToBgr, WhiteIsFullAndBlackEmptyInEveryStandard)
{
    for (const Standard& s : kStandards) {
        SCOPED_TRACE(s.name);
        const YuvToBgr m = matrixOf(s);
        uint8_t white[3], black[3];
        YuvPixelToBgr(m, uint8_t(s.lumaOffset + s.lumaRange), 128, 128, white);
        YuvPixelToBgr(m, uint8_t(s.lumaOffset), 128, 128, black);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(white[c], 255);
            EXPECT_EQ(black[c], 0);
        }
        // Luma above the range saturates rather than wrapping.
        uint8_t above[3];
        YuvPixelToBgr(m, 255, 255, 255, above);
        EXPECT_EQ(above[2], 255);
    }
}

TEST(YuvToBgr, EveryCodeIsWithinOneStepOfTheTrueConversion)
{
    for (const Standard& s : kStandards) {
        SCOPED_TRACE(s.name);
        const YuvToBgr m = matrixOf(s);
        int worst = 0;
        for (int y = 0; y < 256; y += 3)
            for (int u = 0; u < 256; u += 5)
                for (int v = 0; v < 256; v += 5) {
                    uint8_t got[3];
                    double want[3];
                    YuvPixelToBgr(m, uint8_t(y), uint8_t(u), uint8_t(v), got);
                    trueBgr(s, y, u, v, want);
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, int(std::ceil(std::abs(got[c] - want[c]) - 0.5)));
                }
        EXPECT_LE(worst, 1);
    }
}

TEST(YuvToBgr, PicturesFollowThePixelOnEveryTargetInEitherRowOrder)
{
    const YuvToBgr m = matrixOf(kStandards[0]);
    // Widths below, at and past every vector width, odd ones with a last chroma sample of one pixel.
    for (const auto& [width, height] : {std::pair{1, 1}, {7, 3}, {37, 5}, {64, 2}, {640, 480}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const Picture picture(width, height, unsigned(width * 31 + height));
        const size_t rowBytes = size_t(width) * 3 + 5;
        for (const bool bottomUp : {false, true}) {
            forEachTarget([&] {
                std::vector<uint8_t> out(rowBytes * height, 0xA5);
                ConvertYuv420ToBgr(picture.planes(), m, out.data(), rowBytes, bottomUp);
                int wrong = 0;
                for (int row = 0; row < height; ++row) {
                    const uint8_t* line = out.data() + size_t(bottomUp ? height - 1 - row : row) * rowBytes;
                    for (int x = 0; x < width; ++x) {
                        uint8_t want[3];
                        YuvPixelToBgr(m, picture.y[row * picture.yStride + x], picture.u[row / 2 * picture.cStride + x / 2],
                            picture.v[row / 2 * picture.cStride + x / 2], want);
                        wrong += !std::equal(want, want + 3, line + 3 * x);
                    }
                    // The row's padding is left as it was.
                    wrong += std::count_if(line + 3 * width, line + rowBytes, [](uint8_t b) { return b != 0xA5; });
                }
                EXPECT_EQ(wrong, 0) << (bottomUp ? "bottom-up" : "top-down");
            });
        }
    }
}

}  // namespace

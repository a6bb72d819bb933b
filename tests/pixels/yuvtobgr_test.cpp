// The decoder's pictures into the camera's rows: white stays full and black empty in every standard,
// every pixel is within one step of the true conversion and follows the one-pixel spelling on every
// SIMD target, with each chroma sample over its 2 x 2 luma samples, padded rows and either row order.
// Scaled by area, every sample is the plain sum over its window and within one step of the true area
// mean on every target, a plane of one value keeps it exactly, and a picture of 2 x 2 blocks converts
// as the picture of half its size.

#include "pixels/yuvtobgr.h"

#include "support/eachtarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// The area mean in real numbers: each source sample weighted by the part of it the output covers.
double trueAreaMean(const std::vector<uint8_t>& plane, size_t stride, int fromW, int fromH, int toW, int toH, int x, int y)
{
    const double sx = double(fromW) / toW, sy = double(fromH) / toH;
    const double left = x * sx, right = (x + 1) * sx, top = y * sy, bottom = (y + 1) * sy;
    double total = 0;
    for (int j = int(top); j < fromH && j < bottom; ++j)
        for (int i = int(left); i < fromW && i < right; ++i) {
            const double across = std::min<double>(i + 1, right) - std::max<double>(i, left);
            const double down = std::min<double>(j + 1, bottom) - std::max<double>(j, top);
            total += across * down * plane[size_t(j) * stride + size_t(i)];
        }
    return total / (sx * sy);
}

// The plain reference of the scaler's kernels: every output sample summed over its whole window in
// one go, from the scaler's own tables, rounded once as the kernels round.
std::vector<uint8_t> plainAreaScale(const std::vector<uint8_t>& plane, size_t stride, int fromW, int fromH, int toW, int toH,
    size_t toStride)
{
    AreaScaler::Axis across, down;
    across.plan(fromW, toW);
    down.plan(fromH, toH);
    std::vector<uint8_t> out(toStride * size_t(toH), 0xA5);
    const int64_t half = int64_t(1) << (2 * AreaScaler::kWeightBits - 1);
    for (int y = 0; y < toH; ++y)
        for (int x = 0; x < toW; ++x) {
            int64_t total = half;
            for (int j = 0; j < down.taps; ++j)
                for (int i = 0; i < across.taps; ++i)
                    total += int64_t(down.weights[size_t(y * down.taps + j)]) * across.weights[size_t(x * across.taps + i)]
                        * plane[size_t(down.first[size_t(y)] + j) * stride + size_t(across.first[size_t(x)] + i)];
            out[size_t(y) * toStride + size_t(x)] = uint8_t(total >> (2 * AreaScaler::kWeightBits));
        }
    return out;
}

TEST(YuvToBgr, AreaScalingIsWithinOneStepOfTheTrueMeanOnEveryTarget)
{
    // Down by whole factors (2, 3 and 4 across: the vector kernel) and broken ones, up, one sample
    // either way, and odd sizes with padded rows.
    struct Case {
        int fromW, fromH, toW, toH;
    };
    for (const auto& [fromW, fromH, toW, toH] : {Case{1920, 1080, 640, 480}, {1280, 720, 640, 480}, {641, 479, 640, 480},
             {320, 240, 640, 480}, {148, 5, 37, 3}, {14, 4, 7, 2}, {24, 9, 8, 3}, {37, 5, 7, 3}, {1, 1, 4, 3}, {5, 3, 1, 1}, {3, 7, 5, 2}}) {
        SCOPED_TRACE(testing::Message() << fromW << " x " << fromH << " to " << toW << " x " << toH);
        const size_t fromStride = size_t(fromW) + 9, toStride = size_t(toW) + 3;
        std::mt19937 random(unsigned(fromW * 7 + toH));
        std::vector<uint8_t> noise(fromStride * size_t(fromH)), flat(noise.size(), 235);
        for (uint8_t& b : noise)
            b = uint8_t(random());
        forEachTarget([&] {
            AreaScaler scaler;
            std::vector<uint8_t> out(toStride * size_t(toH), 0xA5), flatOut(out.size(), 0xA5);
            scaler.scale(noise.data(), fromStride, fromW, fromH, out.data(), toStride, toW, toH);
            scaler.scale(flat.data(), fromStride, fromW, fromH, flatOut.data(), toStride, toW, toH);
            double worst = 0;
            int padding = 0, notFlat = 0;
            for (int y = 0; y < toH; ++y) {
                for (int x = 0; x < toW; ++x) {
                    const double want = trueAreaMean(noise, fromStride, fromW, fromH, toW, toH, x, y);
                    worst = std::max(worst, std::abs(out[size_t(y) * toStride + size_t(x)] - want));
                    notFlat += flatOut[size_t(y) * toStride + size_t(x)] != 235;
                }
                padding += int(std::count_if(out.begin() + long(size_t(y) * toStride + size_t(toW)),
                    out.begin() + long(size_t(y + 1) * toStride), [](uint8_t b) { return b != 0xA5; }));
            }
            EXPECT_LT(worst, 1.0);
            EXPECT_TRUE(out == plainAreaScale(noise, fromStride, fromW, fromH, toW, toH, toStride)) << "not as the plain sum";
            EXPECT_EQ(notFlat, 0);
            EXPECT_EQ(padding, 0);
        });
    }
}

TEST(YuvToBgr, ScaledConversionOfDoubledPictureIsTheHalfSizeConversion)
{
    // Each sample of a 640 x 480 picture repeated over 2 x 2 (odd strides on both): scaled back, every
    // byte is the small picture's own conversion, so the chroma planes land where their luma does.
    const YuvToBgr m = matrixOf(kStandards[1]);
    const Picture small(640, 480, 5);
    const int bigW = 1280, bigH = 960;
    const size_t yStride = bigW + 11, cStride = bigW / 2 + 5;
    std::vector<uint8_t> y(yStride * bigH), u(cStride * bigH / 2), v(u.size());
    for (int row = 0; row < bigH; ++row)
        for (int x = 0; x < bigW; ++x)
            y[size_t(row) * yStride + x] = small.y[size_t(row / 2) * small.yStride + x / 2];
    for (int row = 0; row < bigH / 2; ++row)
        for (int x = 0; x < bigW / 2; ++x) {
            u[size_t(row) * cStride + x] = small.u[size_t(row / 2) * small.cStride + x / 2];
            v[size_t(row) * cStride + x] = small.v[size_t(row / 2) * small.cStride + x / 2];
        }
    const size_t rowBytes = 640 * 3 + 4;
    std::vector<uint8_t> want(rowBytes * 480), got(want.size());
    ConvertYuv420ToBgr(small.planes(), m, want.data(), rowBytes, true);
    Yuv420ToBgrScaled scaled;
    scaled.convert({y.data(), u.data(), v.data(), yStride, cStride, cStride, bigW, bigH}, m, 640, 480, got.data(), rowBytes, true);
    EXPECT_TRUE(want == got);
    // A white picture of any size stays white.
    std::vector<uint8_t> white(yStride * bigH, 235), grey(cStride * bigH / 2, 128);
    scaled.convert({white.data(), grey.data(), grey.data(), yStride, cStride, cStride, 1279, 719}, m, 640, 480, got.data(),
        rowBytes, false);
    int notWhite = 0;
    for (int row = 0; row < 480; ++row)
        notWhite += int(std::count_if(got.begin() + long(row * rowBytes), got.begin() + long(row * rowBytes + 640 * 3),
            [](uint8_t b) { return b != 255; }));
    EXPECT_EQ(notWhite, 0);
}

TEST(YuvToBgr, BandsConvertedApartMakeTheWholePicture)
{
    // Bands of even rows, the last one odd, each with a converter of its own, scaled or not.
    const YuvToBgr m = matrixOf(kStandards[0]);
    for (const auto& [fromW, fromH, toW, toH] : {std::array{37, 9, 37, 9}, {101, 77, 40, 31}, {40, 30, 64, 48}}) {
        SCOPED_TRACE(testing::Message() << fromW << " x " << fromH << " to " << toW << " x " << toH);
        const Picture picture(fromW, fromH, unsigned(fromW + toH));
        const size_t rowBytes = size_t(toW) * 3 + 2;
        for (const bool bottomUp : {false, true}) {
            std::vector<uint8_t> whole(rowBytes * size_t(toH), 0), banded(whole.size(), 0);
            Yuv420ToBgrScaled one;
            one.convert(picture.planes(), m, toW, toH, whole.data(), rowBytes, bottomUp);
            const int cuts[] = {0, 4, (toH / 2) & ~1, toH};
            for (int band = 0; band < 3; ++band) {
                Yuv420ToBgrScaled own;
                own.convert(picture.planes(), m, toW, toH, banded.data(), rowBytes, bottomUp, cuts[band], cuts[band + 1]);
            }
            EXPECT_TRUE(whole == banded) << (bottomUp ? "bottom-up" : "top-down");
        }
    }
}

}  // namespace

#pragma once
// The camera-like picture the benchmarks process: a smooth bluish-grey background, reddish objects
// (filter keys around 120), sensor noise and blown-out highlights, some of which land on maze walls.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "image/baseimage.h"

inline constexpr int32_t kSceneWidth = 640;
inline constexpr int32_t kSceneHeight = 480;

// Paints rows of 640 blue-green-red pixels; row y (0 = top) starts at topRow + y * rowPitch.
inline void PaintCameraScene(uint8_t* topRow, ptrdiff_t rowPitch)
{
    using pixellayout::kBlue, pixellayout::kGreen, pixellayout::kRed, pixellayout::kBytesPerPixel;
    auto clampByte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 12.0);
    struct Blob {
        double x, y, radius;
    };
    const Blob blobs[] = {{120, 110, 70}, {420, 90, 55}, {300, 300, 95}, {560, 380, 60}, {90, 400, 45}};
    for (int32_t y = 0; y < kSceneHeight; ++y) {
        uint8_t* row = topRow + y * rowPitch;
        for (int32_t x = 0; x < kSceneWidth; ++x) {
            double blue = 120 + 50.0 * x / kSceneWidth, green = 105 + 40.0 * y / kSceneHeight, red = 85;
            for (const Blob& b : blobs) {
                if (std::hypot(x - b.x, y - b.y) < b.radius) {
                    blue = 50;
                    green = 75;
                    red = 205;
                }
            }
            uint8_t* p = row + kBytesPerPixel * x;
            p[kBlue] = clampByte(blue + noise(random));
            p[kGreen] = clampByte(green + noise(random));
            p[kRed] = clampByte(red + noise(random));
        }
    }
    std::uniform_int_distribution<int32_t> across(0, kSceneWidth - 8), down(0, kSceneHeight - 4);
    for (int spot = 0; spot < 400; ++spot) {
        const int32_t x0 = across(random), y0 = down(random);
        for (int32_t y = y0; y < y0 + 3; ++y)
            std::memset(topRow + y * rowPitch + kBytesPerPixel * x0, 255, 5 * kBytesPerPixel);
    }
}

#pragma once
// Pictures the frame suites make for themselves: a camera frame, a pixel of an image by its place
// from the top, and bitmap files such as a maze mask of a few white wall pixels.

#include "image/baseimage.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

// A camera frame: 640 x 480, bottom row first, 1920 bytes a row.
struct CameraFrame {
    static constexpr int kWidth = 640, kHeight = 480;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kWidth * kHeight * pixellayout::kBytesPerPixel, 0);
    uint8_t* at(int x, int y) { return bytes.data() + ((kHeight - 1 - y) * kWidth + x) * pixellayout::kBytesPerPixel; }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
    {
        at(x, y)[pixellayout::kRed] = r;
        at(x, y)[pixellayout::kGreen] = g;
        at(x, y)[pixellayout::kBlue] = b;
    }
};

// The pixel x, y, counted from the picture's top row, whichever way the image is stored.
inline const uint8_t* pixelOf(const tbw32image& image, int x, int y)
{
    return image.TopRow + y * image.RowPitch + pixellayout::kBytesPerPixel * x;
}

inline void writeBmp(
    const QString& name, int width, int height, bool topDown, const std::function<void(tbw32image&)>& paint)
{
    tbw32image image;
    image.TopDown = topDown;
    image.SetSize(width, height);
    std::memset(image.Bits, 0, image.BufferSize);
    paint(image);
    image.SaveToFile(name.toStdString());
}

// "maze24.bmp" in the current folder: black, with a white wall pixel at each (x, y) from the top.
inline void writeMaze(const std::vector<std::pair<int, int>>& walls)
{
    writeBmp("maze24.bmp", CameraFrame::kWidth, CameraFrame::kHeight, false, [&](tbw32image& maze) {
        for (auto [x, y] : walls)
            std::memset(maze.TopRow + y * maze.RowPitch + pixellayout::kBytesPerPixel * x, 255,
                pixellayout::kBytesPerPixel);
    });
}

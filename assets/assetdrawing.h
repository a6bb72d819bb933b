#pragma once
// Drawing of the pictures the program finds in its working folder. The assets generator writes them;
// the benchmarks draw the same maze mask to measure on. The same seed gives the same maze everywhere.

#include <cstdint>
#include <random>
#include <vector>

#include "image/baseimage.h"

namespace assetdrawing {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr int kCell = 40;  // maze cells of 40 x 40 pixels: 16 x 12 of them
inline constexpr int kWall = 4;

struct Rgb {
    uint8_t r, g, b;
};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

inline void setPixel(tbw32image& image, int x, int y, Rgb c)
{
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height)
        return;
    uint8_t* p = pixellayout::pixelAddress(image, x, y);
    p[pixellayout::kBlue] = c.b;
    p[pixellayout::kGreen] = c.g;
    p[pixellayout::kRed] = c.r;
}

inline void fillRect(tbw32image& image, int x0, int y0, int w, int h, Rgb c)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            setPixel(image, x, y, c);
}

inline void newImage(tbw32image& image, Rgb background)
{
    image.SetSize(kWidth, kHeight);
    fillRect(image, 0, 0, kWidth, kHeight, background);
}

// A perfect maze carved by a depth-first walk over the cells; walls are drawn where no passage is.
inline void drawMaze(tbw32image& image)
{
    constexpr int cols = kWidth / kCell, rows = kHeight / kCell;
    std::vector<bool> visited(cols * rows, false);
    std::vector<bool> openRight(cols * rows, false), openDown(cols * rows, false);
    std::mt19937 random(24);
    std::vector<int> stack{0};
    visited[0] = true;
    while (!stack.empty()) {
        const int cell = stack.back();
        const int cx = cell % cols, cy = cell / cols;
        std::vector<int> next;
        if (cx > 0 && !visited[cell - 1])
            next.push_back(cell - 1);
        if (cx < cols - 1 && !visited[cell + 1])
            next.push_back(cell + 1);
        if (cy > 0 && !visited[cell - cols])
            next.push_back(cell - cols);
        if (cy < rows - 1 && !visited[cell + cols])
            next.push_back(cell + cols);
        if (next.empty()) {
            stack.pop_back();
            continue;
        }
        const int to = next[random() % next.size()];
        if (to == cell + 1)
            openRight[cell] = true;
        if (to == cell - 1)
            openRight[to] = true;
        if (to == cell + cols)
            openDown[cell] = true;
        if (to == cell - cols)
            openDown[to] = true;
        visited[to] = true;
        stack.push_back(to);
    }
    newImage(image, kBlack);
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx) {
            const int cell = cy * cols + cx, x = cx * kCell, y = cy * kCell;
            if (!openRight[cell])
                fillRect(image, x + kCell - kWall / 2, y, kWall, kCell, kWhite);
            if (!openDown[cell])
                fillRect(image, x, y + kCell - kWall / 2, kCell, kWall, kWhite);
        }
    // The outer border.
    fillRect(image, 0, 0, kWidth, kWall, kWhite);
    fillRect(image, 0, kHeight - kWall, kWidth, kWall, kWhite);
    fillRect(image, 0, 0, kWall, kHeight, kWhite);
    fillRect(image, kWidth - kWall, 0, kWall, kHeight, kWhite);
}

}  // namespace assetdrawing

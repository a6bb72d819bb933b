#pragma once
// Drawing of the pictures the program finds in its working folder: the maze mask "maze24.bmp" (white
// walls on black, 640 x 480) and the simulation scenes "image/1.bmp" to "image/7.bmp". The assets
// generator writes them for the build, the program into a working folder of its own at first start,
// and the benchmarks draw the same maze mask to measure on. The same seed gives the same files on
// every machine.

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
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

inline void fillDisc(tbw32image& image, int cx, int cy, int radius, Rgb c)
{
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                setPixel(image, x, y, c);
}

// Colours and their filter key ((3R + G) / 4 - B, clamped at 0). Every scene holds something inside
// the README's example band (100 < key < 140), so Execute shows the filter at work, and things outside it.
inline constexpr Rgb kRed{255, 0, 0};         // key 191
inline constexpr Rgb kOrange{230, 120, 30};   // key 172
inline constexpr Rgb kBrick{180, 60, 30};     // key 120: inside the example band
inline constexpr Rgb kSand{200, 140, 60};     // key 125: inside the example band
inline constexpr Rgb kYellow{255, 255, 0};    // key 255: never
inline constexpr Rgb kGrey{128, 128, 128};    // key 0: never
inline constexpr Rgb kBluish{40, 80, 200};    // key 0: never
inline constexpr Rgb kDarkFloor{20, 20, 30};  // key 0: the floor of the maze

inline constexpr int kSceneCount = 7;

// Scene number (1 to kSceneCount): discs on a background, placed along a diagonal.
inline void drawScene(tbw32image& image, int number)
{
    struct Scene {
        Rgb background;
        std::vector<std::pair<Rgb, int>> discs;  // colour and radius
    };
    const Scene scenes[kSceneCount] = {
        {kDarkFloor, {{kRed, 40}, {kWhite, 25}, {kSand, 35}}},
        {kDarkFloor, {{kOrange, 60}, {kYellow, 40}, {kBrick, 45}, {kGrey, 30}}},
        {kBrick, {{kWhite, 30}, {kBluish, 50}}},
        {kGrey, {{kRed, 30}, {kOrange, 30}, {kBrick, 30}, {kSand, 30}}},
        {kDarkFloor, {{kYellow, 70}, {kWhite, 50}, {kSand, 40}}},
        {kBluish, {{kRed, 80}, {kBrick, 50}}},
        {kDarkFloor, {{kWhite, 20}, {kRed, 20}, {kYellow, 20}, {kOrange, 20}, {kGrey, 20}, {kSand, 20}}},
    };
    const Scene& scene = scenes[number - 1];
    newImage(image, scene.background);
    int i = 0;
    for (const auto& [colour, radius] : scene.discs) {
        const int x = 80 + (i * 137 + number * 53) % 480;
        const int y = 60 + (i * 89 + number * 31) % 360;
        fillDisc(image, x, y, radius, colour);
        ++i;
    }
}

// Writes the maze mask and every scene into folder, making it and its "image" folder where missing,
// and returns the files written. Throws what the file system or the picture writer throws.
inline std::vector<std::filesystem::path> writeAssets(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> written;
    std::filesystem::create_directories(folder / "image");
    tbw32image image;
    drawMaze(image);
    image.SaveToFile((folder / "maze24.bmp").string());
    written.push_back(folder / "maze24.bmp");
    for (int n = 1; n <= kSceneCount; ++n) {
        drawScene(image, n);
        const std::filesystem::path file = folder / "image" / (std::to_string(n) + ".bmp");
        image.SaveToFile(file.string());
        written.push_back(file);
    }
    return written;
}

}  // namespace assetdrawing

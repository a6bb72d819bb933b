// Makes the files the program finds in its working folder: the maze mask "maze24.bmp" (white walls on
// black, 640 x 480) and the simulation scenes "image/1.bmp" to "image/7.bmp", written with our own
// BMP writer. The same seed gives the same files on every machine.
//
//   plindo_makeassets FOLDER
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assetdrawing.h"
#include "image/baseimage.h"

namespace {

using namespace assetdrawing;

void fillDisc(tbw32image& image, int cx, int cy, int radius, Rgb c)
{
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                setPixel(image, x, y, c);
}

// Colours and their filter key ((3R + G) / 4 - B, clamped at 0). Every scene holds something inside
// the README's example band (100 < key < 140), so Execute shows the filter at work, and things outside it.
constexpr Rgb kRed{255, 0, 0};         // key 191
constexpr Rgb kOrange{230, 120, 30};   // key 172
constexpr Rgb kBrick{180, 60, 30};     // key 120: inside the example band
constexpr Rgb kSand{200, 140, 60};     // key 125: inside the example band
constexpr Rgb kYellow{255, 255, 0};    // key 255: never
constexpr Rgb kGrey{128, 128, 128};    // key 0: never
constexpr Rgb kBluish{40, 80, 200};    // key 0: never
constexpr Rgb kDarkFloor{20, 20, 30};  // key 0: the floor of the maze

struct Scene {
    Rgb background;
    std::vector<std::pair<Rgb, int>> discs;  // colour and radius, placed along a diagonal
};

void drawScene(tbw32image& image, const Scene& scene, int number)
{
    newImage(image, scene.background);
    int i = 0;
    for (const auto& [colour, radius] : scene.discs) {
        const int x = 80 + (i * 137 + number * 53) % 480;
        const int y = 60 + (i * 89 + number * 31) % 360;
        fillDisc(image, x, y, radius, colour);
        ++i;
    }
}

void save(tbw32image& image, const std::filesystem::path& file)
{
    image.SaveToFile(file.string());
    std::printf("wrote %s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder / "image");
        tbw32image image;
        drawMaze(image);
        save(image, folder / "maze24.bmp");

        const Scene scenes[7] = {
            {kDarkFloor, {{kRed, 40}, {kWhite, 25}, {kSand, 35}}},
            {kDarkFloor, {{kOrange, 60}, {kYellow, 40}, {kBrick, 45}, {kGrey, 30}}},
            {kBrick, {{kWhite, 30}, {kBluish, 50}}},
            {kGrey, {{kRed, 30}, {kOrange, 30}, {kBrick, 30}, {kSand, 30}}},
            {kDarkFloor, {{kYellow, 70}, {kWhite, 50}, {kSand, 40}}},
            {kBluish, {{kRed, 80}, {kBrick, 50}}},
            {kDarkFloor, {{kWhite, 20}, {kRed, 20}, {kYellow, 20}, {kOrange, 20}, {kGrey, 20}, {kSand, 20}}},
        };
        for (int n = 1; n <= 7; ++n) {
            drawScene(image, scenes[n - 1], n);
            save(image, folder / "image" / (std::to_string(n) + ".bmp"));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

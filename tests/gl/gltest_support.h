#pragma once
// A shown window holding a placeholder panel that the view replaces, and read-back of what the
// view drew, for the GL tests on the X server.

#include "gl/glBlitter.h"
#include "image/baseimage.h"
#include "overlay/baseoverlay.h"
#include "util/panel.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Rgb {
    int R;
    int G;
    int B;
};

// The background where no image is: (0.875, 0.875, 0.96875).
inline constexpr Rgb Background{223, 223, 247};

// What Paint draws, top row first: the view renders the frame again into its back buffer and
// reads it from there (the screen itself is read in glscreen_test).
QImage ReadBack(TGLBlitter& view);
Rgb PixelAt(const QImage& frame, int x, int y);
bool Near(Rgb a, Rgb b, int tolerance);

// An image buffer in its default bottom-up layout, each pixel given in display order.
std::unique_ptr<tbw32image> MakeImage(int width, int height, const std::function<Rgb(int x, int y)>& pixel);

// Pixels of frame matching a colour, and their bounding box.
struct Found {
    int Count = 0;
    int Left = 0;
    int Top = 0;
    int Right = -1;   // inclusive
    int Bottom = -1;  // inclusive
};
Found FindPixels(const QImage& frame, const std::function<bool(Rgb)>& match);
bool IsRed(Rgb c);

class ViewTest : public ::testing::Test {
public:
    static constexpr int PanelWidth = 336;
    static constexpr int PanelHeight = 240;

protected:
    void SetUp() override;
    void TearDown() override;

    // Paints and reads back.
    QImage Show();

    std::unique_ptr<QWidget> Host;
    Panel* Placeholder = nullptr;
    TGLBlitter* View = nullptr;  // owned by Host
    std::vector<std::string> Problems;
};

#pragma once
// Pictures the frame suites make for themselves: a camera frame, a pixel of an image by its place
// from the top, and bitmap files such as a maze mask of a few white wall pixels; and the lines of
// an event log they read back.

#include "image/baseimage.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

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

// A frame whose ball covers hits of the walls at 0, 4, 8, ... of the top row: each hit is a white
// pixel on a counted wall; a brick-red row (filter key 120) gives a band around it something to paint.
inline CameraFrame frameWithHits(int hits)
{
    CameraFrame frame;
    for (int x = 0; x < CameraFrame::kWidth; ++x)
        frame.set(x, 200, 180, 60, 30);
    for (int i = 0; i < hits; ++i)
        frame.set(4 * i, 0, 255, 255, 255);
    return frame;
}

// The lines of folder's "events.csv" of one kind of event.
inline QStringList eventLines(const QString& folder, const QString& event)
{
    QFile file(QDir(folder).filePath("events.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.section(',', 1, 1) == event)
            found << line;
    }
    return found;
}

#pragma once
// The web view's picture: a copy of the processed frame and its overlays, taken on the frame's thread,
// and its JPEG, made on the web view's own thread with the overlays drawn as the view draws them.

#include "overlay/baseoverlay.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <vector>

class tbw32image;

struct WebFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;  // blue-green-red, top row first, 3 x width bytes a row
    TOverlaydata overlay;
};

// Copies image (any row order) and overlay into frame, reusing its storage.
void copyWebFrame(const tbw32image& image, const TOverlaydata& overlay, WebFrame& frame);

// The frame at 1:1 with its overlay's layers drawn over it (32 bits a pixel, blue first in memory),
// and that picture as a JPEG of the quality given (0..100).
QImage webFramePicture(const WebFrame& frame);
QByteArray jpegOf(const QImage& picture, int quality);
QByteArray webFrameJpeg(const WebFrame& frame, int quality);

/*
 * Turns a pointer position, given as fractions of the picture's width and height, into one line of
 * text. The position is scaled to a pixel of the delivered picture, whose colour gives the filter
 * key, and the same x and y are then looked up in the maze.
 */
#include "app/pointerreadout.h"

#include "pixels/pixelops.h"

QString readoutLine(const tbw32image* delivered, const tbw32image& maze, std::optional<QPointF> at, int high, int low)
{
    if (!at || !delivered || !delivered->TopRow)
        return QStringLiteral("no picture yet");
    const double fx = at->x() * delivered->Width;
    const double fy = at->y() * delivered->Height;
    // Tested before the cast, which cuts towards zero and would turn -0.5 into column 0. With a
    // width of 640, 0.999 gives 639.36 and column 639, while 1.0 gives 640 and is outside.
    if (fx < 0 || fy < 0 || fx >= delivered->Width || fy >= delivered->Height)
        return QStringLiteral("outside the picture");
    const int32_t x = int32_t(fx);
    const int32_t y = int32_t(fy);
    using namespace pixellayout;
    const uint8_t* p = pixelAddress(*delivered, x, y);
    const int key = FilterKey(p[kBlue], p[kGreen], p[kRed]);
    QString line = QString("x %1, y %2: R %3 G %4 B %5, key %6")
                       .arg(x)
                       .arg(y)
                       .arg(int(p[kRed]))
                       .arg(int(p[kGreen]))
                       .arg(int(p[kBlue]))
                       .arg(key);
    // Both ends are excluded: with low 10 and high 20, keys 11 to 19 are in the band.
    if (low < key && key < high)  // the filter's own rule
        line += ", in band";
    // The maze may be absent or smaller than the picture; beyond its edge no wall is reported.
    if (maze.TopRow && x < maze.Width && y < maze.Height) {
        const uint8_t* m = pixelAddress(maze, x, y);
        if (m[kBlue] == 255 && m[kGreen] == 255)  // the collision test's condition
            line += ", wall";
    }
    return line;
}

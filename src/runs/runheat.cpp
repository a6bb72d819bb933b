/*
 * Sums the time between a run's frames into a grid of cells, then paints each visited cell by its
 * share of the fullest one. The layers go down in order, dimmed maze, cells, zone outlines, key,
 * because the later ones cover the earlier. Colours are relative to one run, so the same colour in
 * two pictures can mean different seconds; the key's top label gives the scale.
 */
#include "runs/runheat.h"

#include "image/baseimage.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr QRgb kBackground = 0xff181818;
constexpr QRgb kText = 0xffe8e8e8;
constexpr QRgb kZoneLine = 0xff40e0ff;

// Drawing text needs the font database of a QGuiApplication; under a plain QCoreApplication, or
// none, the picture is drawn without its labels.
bool canWriteText()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The maze, greyed and dimmed, so that the colours stand out on the walls too; null without one.
QImage greyMaze(const tbw32image& maze)
{
    // The product is taken in 64 bits, so that large sides cannot overflow before the limit is
    // checked.
    if (!maze.TopRow || maze.Width <= 0 || maze.Height <= 0 || int64_t{maze.Width} * maze.Height > kMaxPicturePixels)
        return QImage();
    QImage picture(maze.Width, maze.Height, QImage::Format_BGR888);
    if (picture.isNull())
        return picture;
    // Row by row, since QImage pads its scan lines to four bytes and the maze's rows may lie
    // differently.
    for (int32_t y = 0; y < maze.Height; ++y)
        std::memcpy(
            picture.scanLine(y), pixellayout::rowAddress(maze, y), size_t(maze.Width) * pixellayout::kBytesPerPixel);
    return picture.convertToFormat(QImage::Format_Grayscale8);
}

QString secondsLabel(double seconds)
{
    // 9.876 gives "9.88 s", 12.34 gives "12.3 s".
    return QString::number(seconds, 'f', seconds < 10 ? 2 : 1) + " s";
}

}  // namespace

std::vector<double> runOccupancy(const std::vector<RunFrame>& frames, int64_t endMs)
{
    std::vector<double> cells(size_t(RunHeatLayout::kColumns) * RunHeatLayout::kRows, 0.0);
    for (size_t i = 0; i < frames.size(); ++i) {
        const RunFrame& frame = frames[i];
        if (!frame.at || !std::isfinite(frame.at->x()) || !std::isfinite(frame.at->y()))
            continue;
        // Floor, not a plain cast: x = -0.5 gives column -1 and is dropped, where truncation would
        // count it in column 0.
        const int column = int(std::floor(frame.at->x() / RunHeatLayout::kCell));
        const int row = int(std::floor(frame.at->y() / RunHeatLayout::kCell));
        if (column < 0 || row < 0 || column >= RunHeatLayout::kColumns || row >= RunHeatLayout::kRows)
            continue;
        // The next frame ends this one even if it has no position: with frames at 0, 40 (no
        // position) and 100 ms, the first counts 40 ms and the other 60 go to no cell.
        const int64_t next = i + 1 < frames.size() ? frames[i + 1].timeMs : endMs;
        cells[size_t(row) * RunHeatLayout::kColumns + size_t(column)]
            += std::max<double>(double(next - frame.timeMs), 0) / 1000.0;
    }
    return cells;
}

QColor runHeatColour(double fraction)
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    // Blue to red over the first two thirds, by violet and magenta, and red to yellow over the last:
    // no hue comes twice, so that a cell half as full as the fullest never looks like it (through
    // green, the way down from blue to red, yellow would come at a half and again at the top).
    if (f < 2.0 / 3)
        return QColor::fromHsvF(float(std::fmod(0.66 + 0.34 * f * 1.5, 1.0)), 1.0f, float(0.55 + 0.45 * f * 1.5));
    // Starts at hue 0 and full brightness, where the first branch ends: 5/6 gives hue 0.08, an
    // orange, and 1 gives 0.16, yellow.
    return QColor::fromHsvF(float(0.16 * (f - 2.0 / 3) * 3), 1.0f, 1.0f);
}

QImage drawRunHeat(const std::vector<RunFrame>& frames, const RunLayout& layout, int64_t endMs, const tbw32image& maze)
{
    QImage picture(RunHeatLayout::kWidth, RunHeatLayout::kHeight, QImage::Format_RGB32);
    if (picture.isNull())
        return picture;
    picture.fill(kBackground);
    const std::vector<double> cells = runOccupancy(frames, endMs);
    // The grid has a fixed 80 by 60 cells, so there is a maximum even without frames; it is then
    // 0.
    const double fullest = *std::max_element(cells.begin(), cells.end());

    QPainter painter(&picture);
    const QRect area(0, 0, 640, 480);
    const QImage grey = greyMaze(maze);
    if (!grey.isNull()) {
        // Over the dark background, white comes out at about 128 of 255.
        painter.setOpacity(0.45);
        painter.drawImage(area, grey);
        painter.setOpacity(1);
    }
    // Guards the division below when no cell holds any time.
    if (fullest > 0) {
        for (int row = 0; row < RunHeatLayout::kRows; ++row)
            for (int column = 0; column < RunHeatLayout::kColumns; ++column) {
                const double seconds = cells[size_t(row) * RunHeatLayout::kColumns + size_t(column)];
                // Unvisited cells stay unpainted and show the maze, rather than the blue of
                // fraction 0.
                if (seconds <= 0)
                    continue;
                painter.fillRect(column * RunHeatLayout::kCell, row * RunHeatLayout::kCell, RunHeatLayout::kCell,
                    RunHeatLayout::kCell, runHeatColour(seconds / fullest));
            }
    }

    const bool text = canWriteText();
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const RunZone& zone : layout.zones) {
        painter.setPen(QPen(QColor(kZoneLine), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(zone.outline);
        // An empty outline has no place for a name: its bounding rectangle would put it in the
        // picture's corner.
        if (text && !zone.outline.isEmpty())
            painter.drawText(zone.outline.boundingRect().topLeft() + QPointF(4, 15), zone.name);
    }

    // The key: the colour of a cell against the seconds it held the object.
    const QRect bar(640 + 24, 40, 24, 400);
    QLinearGradient ramp(bar.bottomLeft(), bar.topLeft());
    // Eleven samples of the cells' own colour function, as a plain blend from first to last colour
    // would miss the hues between.
    for (int step = 0; step <= 10; ++step)
        ramp.setColorAt(step / 10.0, runHeatColour(step / 10.0));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(bar, ramp);
    painter.setPen(QColor(kText));
    // A one-pixel outline reaches one pixel past its rectangle's width and height, hence the -1.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    if (text) {
        painter.drawText(QRect(640 + 8, 8, 110, 24), Qt::AlignLeft | Qt::AlignVCenter, "seconds a cell");
        painter.drawText(
            QRect(bar.right() + 6, bar.top() - 8, 60, 16), Qt::AlignLeft | Qt::AlignVCenter, secondsLabel(fullest));
        painter.drawText(
            QRect(bar.right() + 6, bar.bottom() - 8, 60, 16), Qt::AlignLeft | Qt::AlignVCenter, secondsLabel(0));
    }
    return picture;
}

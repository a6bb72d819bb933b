/*
 * Copies a processed frame with its overlay, then draws the overlay onto the copy and encodes the
 * result as JPEG. copyWebFrame packs the pixel rows into the WebFrame, after which the source
 * image is no longer needed. webFramePicture converts them to a 32-bit picture and paints the
 * layers in order, scaling their fractional coordinates to pixels. webFrameJpeg chains it with
 * jpegOf, which can also be used alone on a picture drawn before.
 */
#include "web/webframe.h"

#include "image/baseimage.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstring>

void copyWebFrame(const tbw32image& image, const TOverlaydata& overlay, WebFrame& frame)
{
    frame.width = image.Width;
    frame.height = image.Height;
    const size_t rowBytes = size_t(image.Width) * pixellayout::kBytesPerPixel;
    frame.rows.resize(rowBytes * size_t(image.Height));
    // rows has no padding between rows, and row y is looked up through rowAddress, so the copy
    // runs from the top row down whatever order the image keeps.
    if (image.TopRow) {
        for (int32_t y = 0; y < image.Height; ++y)
            std::memcpy(frame.rows.data() + rowBytes * size_t(y), pixellayout::rowAddress(image, y), rowBytes);
    }
    frame.overlay.Width = overlay.Width;
    frame.overlay.Height = overlay.Height;
    for (int i = 1; i <= TOverlaydata::TLayers::Count; ++i) {
        frame.overlay.Layers[i].Width = overlay.Layers[i].Width;
        frame.overlay.Layers[i].Height = overlay.Layers[i].Height;
    }
    frame.overlay.Assign(overlay);
}

namespace {

// The layer whose lines the view keeps in its corner (the frame's times), and their margin.
constexpr int kCornerLayer = 5;
constexpr double kMargin = 4.0;

QColor colourOf(const TOverlayColor& c)
{
    return QColor(c.R, c.G, c.B, c.A);
}

template <typename Vertices, typename Colours>
void drawLines(QPainter& painter, const Vertices& vertices, const Colours& colours, int32_t count, QPen pen,
    double w, double h)
{
    // The count is not trusted beyond the arrays: -1 draws nothing, and a count of 5 with only 3
    // colours draws 3 lines.
    const size_t n = std::min({size_t(std::max(count, 0)), vertices.size(), colours.size()});
    for (size_t i = 0; i < n; ++i) {
        pen.setColor(colourOf(colours[i][0]));
        painter.setPen(pen);
        // Coordinates are fractions of the picture: X = 0.5 at a width of 640 lands on pixel 320.
        // The first vertex's colour serves the whole line.
        painter.drawLine(QPointF(vertices[i][0].X * w, vertices[i][0].Y * h),
            QPointF(vertices[i][1].X * w, vertices[i][1].Y * h));
    }
}

template <typename Vertices, typename Colours>
void drawPolygons(QPainter& painter, const Vertices& vertices, const Colours& colours, int32_t count, double w,
    double h)
{
    const size_t n = std::min({size_t(std::max(count, 0)), vertices.size(), colours.size()});
    painter.setPen(Qt::NoPen);
    for (size_t i = 0; i < n; ++i) {
        QPolygonF polygon;
        // Takes as many points as the element has, so quads and triangles share this code.
        for (const TOverlayPoint& p : vertices[i])
            polygon << QPointF(p.X * w, p.Y * h);
        QColor colour = colourOf(colours[i][0]);
        colour.setAlpha(255);  // the view draws them opaque
        painter.setBrush(colour);
        painter.drawPolygon(polygon);
    }
}

}  // namespace

QImage webFramePicture(const WebFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0)
        return {};
    // Wraps the rows without copying them. The stride is given because QImage otherwise expects
    // rows aligned to 4 bytes: 641 pixels take 1923 bytes here, not 1924. The conversion below
    // makes the picture independent of frame.
    QImage image(frame.rows.data(), frame.width, frame.height, frame.width * 3, QImage::Format_BGR888);
    QImage picture = image.convertToFormat(QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has finished with the picture before the
        // picture is returned.
        QPainter painter(&picture);
        const double w = frame.width;
        const double h = frame.height;
        QFont font = painter.font();
        // A 480-row frame gets 12-pixel text; below 440 rows the floor of 10 applies.
        font.setPixelSize(std::max(10, frame.height / 40));
        painter.setFont(font);
        // Layers count from 1, and a later one covers an earlier one. Within a layer the filled
        // shapes come first, then the lines, then the texts.
        for (int i = 1; i <= TOverlaydata::TLayers::Count; ++i) {
            const TOverlayLayerData& d = frame.overlay.Layers[i];
            drawPolygons(painter, d.QuadVertices, d.QuadColors, d.QuadCount, w, h);
            drawPolygons(painter, d.TriangleVertices, d.TriangleColors, d.TriangleCount, w, h);
            painter.setBrush(Qt::NoBrush);
            QPen dashed(Qt::white, 1);
            // Dash lengths are in pen widths, so with a width of 1 this is 8 pixels on and 8 off.
            dashed.setDashPattern({8, 8});
            drawLines(painter, d.DashedLineVertices, d.DashedLineColors, d.DashedLineCount, dashed, w, h);
            drawLines(painter, d.ThickLineVertices, d.ThickLineColors, d.ThickLineCount, QPen(Qt::white, 5), w, h);
            drawLines(painter, d.LineVertices, d.LineColors, d.LineCount, QPen(Qt::white, 1), w, h);
            // Positions limit the count for the corner layer too, though their values are not used
            // there.
            const size_t texts = std::min({d.Texts.size(), d.TextColors.size(), d.TextPositions.size()});
            if (i == kCornerLayer) {
                // The view puts these lines in its bottom-right corner, whatever their anchors say.
                const QFontMetrics metrics(font);
                for (size_t t = 0; t < texts; ++t) {
                    const QString text = QString::fromStdString(d.Texts[t]);
                    // Aligned right: a text 100 wide in a 640 frame starts at 536. One wider than
                    // the frame starts at 0 and loses its end, not its beginning.
                    const double x = std::max(0.0, w - kMargin - metrics.horizontalAdvance(text));
                    // The last text sits lowest and earlier ones stack above it. With h = 480, a
                    // descent of 3, a line height of 15 and three texts, the baselines are 443,
                    // 458 and 473.
                    const double y = h - kMargin - metrics.descent() - double(texts - 1 - t) * metrics.height();
                    painter.setPen(colourOf(d.TextColors[t]));
                    painter.drawText(QPointF(x, y), text);
                }
                continue;
            }
            for (size_t t = 0; t < texts; ++t) {
                const TOverlayPoint at = d.TextPositions[t];
                // A position that is NaN or infinite has no place in the picture, so that text is
                // left out.
                if (!std::isfinite(at.X) || !std::isfinite(at.Y))
                    continue;
                painter.setPen(colourOf(d.TextColors[t]));
                painter.drawText(QPointF(at.X * w, at.Y * h), QString::fromStdString(d.Texts[t]));
            }
        }
    }
    return picture;
}

QByteArray jpegOf(const QImage& picture, int quality)
{
    // An empty frame gives a null picture, and that gives an empty array rather than a JPEG.
    if (picture.isNull())
        return {};
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return jpeg;
}

QByteArray webFrameJpeg(const WebFrame& frame, int quality)
{
    return jpegOf(webFramePicture(frame), quality);
}

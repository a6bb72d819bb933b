#pragma once
// What the two tuning charts share about their axes: count ticks at readable steps, counts written
// short enough for a narrow margin, and the small boxed labels drawn beside a line or the pointer.

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <limits>
#include <span>

class QColor;
class QFontMetricsF;
class QPainter;

struct AxisTick {
    double value = 0.0;
    QString label;
};

// The ticks of a count axis from 0 to a top. The charts are fed every frame, so the labels are only
// made again when the tick values themselves change.
class CountTicks {
public:
    static constexpr int kCapacity = 16;

    // Linear: 0 and the multiples of a 1-2-5 step up to top, at most `most` of them in all.
    // Log: 0 and the powers of ten up to top.
    void update(double top, bool log, int most);
    std::span<const AxisTick> ticks() const { return {m_ticks.data(), size_t(m_count)}; }

private:
    std::array<AxisTick, kCapacity> m_ticks;
    int m_count = 0;
};

// Room around a plot for a count axis on its left and a labelled axis below it whose rightmost label
// is lastLabel, centred on the plot's right edge. Labels never leave the widget.
QMarginsF AxisMargins(const QFontMetricsF& metrics, const QString& lastLabel);

// The plot's left and bottom edges.
void DrawAxisLines(QPainter& painter, const QRectF& area, const QColor& ink);
// A tick below the plot at x with its label centred under it.
void DrawBottomTick(QPainter& painter, const QFontMetricsF& metrics, const QRectF& area, double x, const QString& label,
    const QColor& ink);
// A tick left of the plot at height y with its label right-aligned beside it. Going up from the
// bottom, labelTop holds the top of the last label drawn; a label that would run into it is left out.
void DrawLeftTick(QPainter& painter, const QFontMetricsF& metrics, const QRectF& area, double y, const QString& label,
    const QColor& ink, double& labelTop);
// Every count tick on the left, at the height yOf gives its value.
template <typename YOf>
void DrawCountAxis(QPainter& painter, const QFontMetricsF& metrics, const QRectF& area, std::span<const AxisTick> ticks,
    YOf yOf, const QColor& ink)
{
    double labelTop = std::numeric_limits<double>::max();
    for (const AxisTick& tick : ticks)
        DrawLeftTick(painter, metrics, area, yOf(tick.value), tick.label, ink, labelTop);
}

// Where a boxed label of text goes near anchor inside bounds: to the right of the anchor, and above it
// (or below, with above false); it flips to the other side where there is no room.
QRectF LabelBox(const QFontMetricsF& metrics, const QRectF& bounds, QPointF anchor, const QString& text, bool above);
// Draws text in the box, filled with base, framed and written in ink.
void DrawLabel(QPainter& painter, const QRectF& box, const QString& text, const QColor& ink, const QColor& base);

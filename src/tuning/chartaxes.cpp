/*
 * Works out and paints the axes of a chart of counts. CountTicks::update turns the highest count
 * into tick values with short labels, stepping by NiceStep on a linear axis and by powers of ten
 * on a logarithmic one. AxisMargins sizes the room around the plot from the same tick length and
 * gaps that the tick painters use, so a change to those constants moves both together. The
 * painters leave their pen set on the painter they are given.
 */
#include "tuning/chartaxes.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMargin = 6.0;
constexpr double kTickLength = 4.0;
constexpr double kTextGap = 2.0;  // between a tick and its label
constexpr double kLabelPadding = 3.0;
constexpr double kLabelGap = 4.0;  // between the anchor and its boxed label
// The widest count label ShortCount gives for a 1-2-5 axis, with a digit to spare.
constexpr char kWidestCount[] = "000.0k";

// A 1-2-5 step (at least 1: counts are whole) that divides span into at most `intervals` parts.
double NiceStep(double span, int intervals)
{
    const double raw = span / std::max(1, intervals);
    // Besides keeping steps whole, this return keeps zero and negative spans away from the
    // logarithm below.
    if (raw <= 1.0)
        return 1.0;
    // The raw step is split into a power of ten and a factor from 1 up to 10, which is then
    // rounded up: a span of 900 in 4 parts gives 225, so 100 and 2.25, and the step is 500.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    // A little slack, or 200 / 100 could come out as just over 2 and take the step of 5.
    const double factor = norm <= 1.0 + 1e-9 ? 1.0 : norm <= 2.0 + 1e-9 ? 2.0 : norm <= 5.0 + 1e-9 ? 5.0 : 10.0;
    return factor * magnitude;
}

// 950, 1.5k, 20k, 1.2M: exact for the values a 1-2-5 axis puts up.
QString ShortCount(double count)
{
    const long long n = std::llround(count);
    if (n < 1000)
        return QString::number(n);
    const bool millions = n >= 1000000;
    QString text = QString::number(double(n) / (millions ? 1e6 : 1e3), 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    text += QLatin1Char(millions ? 'M' : 'k');
    return text;
}
}  // namespace

// Zero is always the first tick, and the only one when top is not positive. A logarithmic axis
// goes on with 1, 10, 100 and ignores most.
void CountTicks::update(double top, bool log, int most)
{
    std::array<double, kCapacity> values{};
    int count = 0;
    values[count++] = 0.0;
    if (top > 0.0) {
        if (log) {
            for (double v = 1.0; v <= top && count < kCapacity; v *= 10.0)
                values[count++] = v;
        } else {
            // The tick at zero counts towards most, so there is one interval fewer: a top of 1000
            // with most at 6 gives 5 intervals, a step of 200 and ticks from 0 to 1000.
            const double step = NiceStep(top, std::clamp(most, 2, kCapacity) - 1);
            for (int k = 1; k * step <= top && count < kCapacity; ++k)
                values[count++] = k * step;
        }
    }
    // A label depends on its value alone, so equal values mean the strings can stay as they are
    // and are not built again.
    if (count == m_count
        && std::equal(values.begin(), values.begin() + count, m_ticks.begin(),
            [](double v, const AxisTick& t) { return v == t.value; }))
        return;
    m_count = count;
    for (int i = 0; i < count; ++i)
        m_ticks[size_t(i)] = {values[size_t(i)], ShortCount(values[size_t(i)])};
}

QRectF LabelBox(const QFontMetricsF& metrics, const QRectF& bounds, QPointF anchor, const QString& text, bool above)
{
    const double w = metrics.horizontalAdvance(text) + 2 * kLabelPadding;
    const double h = metrics.height() + 2 * kLabelPadding;
    double x = anchor.x() + kLabelGap;
    // A box that would cross the right edge flips to the anchor's other side; the vertical
    // placement flips likewise.
    if (x + w > bounds.right())
        x = anchor.x() - kLabelGap - w;
    double y = above ? anchor.y() - kLabelGap - h : anchor.y() + kLabelGap;
    if (above && y < bounds.top())
        y = anchor.y() + kLabelGap;
    else if (!above && y + h > bounds.bottom())
        y = anchor.y() - kLabelGap - h;
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A box larger than the bounds therefore sticks to their left or top edge.
    x = std::clamp(x, bounds.left(), std::max(bounds.left(), bounds.right() - w));
    y = std::clamp(y, bounds.top(), std::max(bounds.top(), bounds.bottom() - h));
    return {x, y, w, h};
}

void DrawLabel(QPainter& painter, const QRectF& box, const QString& text, const QColor& ink, const QColor& base)
{
    painter.setPen(QPen(ink, 1));
    painter.setBrush(base);
    // The inset of half a pixel keeps the one-wide outline inside the box.
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.setBrush(Qt::NoBrush);
}

QMarginsF AxisMargins(const QFontMetricsF& metrics, const QString& lastLabel)
{
    const double left = metrics.horizontalAdvance(QLatin1String(kWidestCount)) + kTickLength + 2 * kTextGap;
    const double bottom = kTickLength + kTextGap + metrics.height() + kTextGap;
    // The last label is centred on its tick, so half of it may hang over the right edge: a width
    // of 30 needs 15 + 2 = 17.
    const double right = std::max(kMargin, std::ceil(metrics.horizontalAdvance(lastLabel) / 2) + kTextGap);
    // The top label is kept inside the widget when drawn, so the plot may reach close to the top.
    return {std::ceil(left), kMargin, right, std::ceil(bottom)};
}

void DrawAxisLines(QPainter& painter, const QRectF& area, const QColor& ink)
{
    painter.setPen(QPen(ink, 1));
    // Both lines run half a pixel outside the area and meet at its lower left corner, so they do
    // not cover the plot.
    painter.drawLine(QPointF(area.left() - 0.5, area.top()), QPointF(area.left() - 0.5, area.bottom() + 0.5));
    painter.drawLine(QPointF(area.left() - 0.5, area.bottom() + 0.5), QPointF(area.right(), area.bottom() + 0.5));
}

void DrawBottomTick(QPainter& painter, const QFontMetricsF& metrics, const QRectF& area, double x, const QString& label,
    const QColor& ink)
{
    painter.setPen(QPen(ink, 1));
    painter.drawLine(QPointF(x, area.bottom() + 0.5), QPointF(x, area.bottom() + 0.5 + kTickLength));
    const double w = metrics.horizontalAdvance(label) + 2;
    painter.drawText(QRectF(x - w / 2, area.bottom() + kTickLength + kTextGap, w, metrics.height()),
        Qt::AlignHCenter | Qt::AlignTop, label);
}

// Ticks must come from the bottom up, with labelTop starting no higher than the lowest label's
// bottom. It carries the top of the last label drawn from one call to the next.
void DrawLeftTick(QPainter& painter, const QFontMetricsF& metrics, const QRectF& area, double y, const QString& label,
    const QColor& ink, double& labelTop)
{
    painter.setPen(QPen(ink, 1));
    painter.drawLine(QPointF(area.left() - 0.5 - kTickLength, y), QPointF(area.left() - 0.5, y));
    const double h = metrics.height();
    const double top = std::max(0.0, y - h / 2);
    // A label that would overlap the one below is left out, though its tick stays. With a height
    // of 14 and a label drawn at y 100, labelTop is 93: y 90 ends at 97 and is skipped, y 80 ends
    // at 87 and is drawn.
    if (top + h > labelTop)
        return;
    labelTop = top;
    painter.drawText(QRectF(0, top, area.left() - kTickLength - kTextGap, h), Qt::AlignRight | Qt::AlignVCenter, label);
}

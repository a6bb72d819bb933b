/*
 * Draws 256 bins as bars with two threshold lines that can be dragged sideways. setBins and
 * setLogScale change the count scale and so redo the ticks; yOf uses the same m_tallest and m_log,
 * which keeps bars, grid and axis in agreement. All mappings between keys and pixels start from
 * plotArea, so m_margins must be measured first. A drag only emits lowDragged or highDragged with
 * the key under the pointer, and the line moves when setThresholds is called. Hover text is remade
 * from m_pointer and the bins as either changes, and paintEvent just draws it.
 */
#include "tuning/keyhistogramview.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kGrabDistance = 5.0;  // pixels either side of a line that pick it up
constexpr int kKeyStep = 32;           // between the key ticks
const QColor kBars(90, 90, 90);
const QColor kGrid(0, 0, 0, 28);
const QColor kMarked(255, 0, 255, 70);  // the filter's magenta, faint
const QColor kLowLine(0, 120, 255);
const QColor kHighLine(230, 60, 0);

int tickKey(size_t i)
{
    // Index 7 gives 224, while index 8 would give 256, one past the last key, and is held at 255.
    return std::min(int(i) * kKeyStep, 255);
}
}  // namespace

KeyHistogramView::KeyHistogramView(QWidget* parent) : QWidget(parent)
{
    setObjectName("keyHistogram");
    setMinimumSize(280, 120);
    // Needed for move events with no button held, which drive the hover text and the cursor shape.
    setMouseTracking(true);
    for (size_t i = 0; i < m_keyLabels.size(); ++i)
        m_keyLabels[i] = QString::number(tickKey(i));
    // Comes after the labels are filled, as the margins are sized from the last of them.
    measure();
}

QSize KeyHistogramView::sizeHint() const
{
    // Two pixels a bin.
    return {int(m_margins.left() + m_margins.right()) + 512, 160};
}

void KeyHistogramView::measure()
{
    m_margins = AxisMargins(QFontMetricsF(font()), m_keyLabels.back());
    updateGeometry();
    // Has to follow the new margins, because the number of ticks depends on the height they leave.
    refreshTicks();
}

void KeyHistogramView::refreshTicks()
{
    // A label's height and a half between ticks, so they never crowd.
    const int most = int(plotArea().height() / (1.5 * QFontMetricsF(font()).height())) + 1;
    m_countTicks.update(double(m_tallest), m_log, most);
}

void KeyHistogramView::setBins(const std::array<uint32_t, 256>& bins)
{
    m_bins = bins;
    // Found before refreshTicks, which uses it as the top of the axis. It is 0 when all bins are
    // empty, a case that yOf and the bar loop both check for.
    m_tallest = *std::max_element(m_bins.begin(), m_bins.end());
    refreshTicks();
    // The count under a pointer that is not moving can change with new bins.
    refreshHover();
    update();
}

void KeyHistogramView::setThresholds(int low, int high)
{
    if (low == m_low && high == m_high)
        return;
    m_low = low;
    m_high = high;
    // Has an effect only during a drag, when the label must show the threshold just set.
    refreshDragText();
    update();
}

void KeyHistogramView::setLogScale(bool on)
{
    m_log = on;
    // The hover text holds a plain key and count, so a change of scale leaves it as it is.
    refreshTicks();
    update();
}

QRectF KeyHistogramView::plotArea() const
{
    const QRectF inside = QRectF(rect()).marginsRemoved(m_margins);
    // A side of at least one pixel keeps keyAt from dividing by zero when the widget is smaller
    // than its margins.
    return QRectF(inside.topLeft(), QSizeF(std::max(1.0, inside.width()), std::max(1.0, inside.height())));
}

double KeyHistogramView::binLeft(int key) const
{
    const QRectF area = plotArea();
    // A key of 256 is valid here and gives the right edge of the plot; the last bar uses it for
    // its width.
    return area.left() + area.width() * key / 256.0;
}

double KeyHistogramView::binCentre(int key) const
{
    // Half a bin further on: the width over 256, halved.
    return binLeft(key) + plotArea().width() / 512.0;
}

int KeyHistogramView::keyAt(double x) const
{
    const QRectF area = plotArea();
    // At 512 pixels wide, an x of 5 pixels into the plot gives floor(2.5) = key 2. The right edge
    // itself works out as 256, and the clamp brings it back to 255.
    return std::clamp(int(std::floor((x - area.left()) * 256.0 / area.width())), 0, 255);
}

double KeyHistogramView::yOf(double count) const
{
    const QRectF area = plotArea();
    // Without this, empty bins would mean a division by zero.
    if (m_tallest == 0)
        return area.bottom();
    // log1p maps a count of 0 to height 0, where a plain logarithm has no value. With a tallest
    // bin of 999, a count of 9 reaches ln 10 / ln 1000, a third of the height, against under one
    // percent on the linear scale.
    const double top = m_log ? std::log1p(double(m_tallest)) : double(m_tallest);
    const double value = m_log ? std::log1p(count) : count;
    return area.bottom() - area.height() * value / top;
}

void KeyHistogramView::refreshHover()
{
    // A key of -1 stands for nothing hovered, and gives an empty text below.
    int key = -1;
    uint32_t count = 0;
    const QRectF area = plotArea();
    if (m_pointer && m_pointer->x() >= area.left() && m_pointer->x() <= area.right() && m_pointer->y() >= area.top()
        && m_pointer->y() <= area.bottom()) {
        key = keyAt(m_pointer->x());
        count = m_bins[size_t(key)];
    }
    // Only a different bin or count makes a new text: this runs for every frame while hovering.
    if (key == m_hoverKey && count == m_hoverCount)
        return;
    m_hoverKey = key;
    m_hoverCount = count;
    m_hoverText = key < 0 ? QString() : QString("key %1: %2 pixels").arg(key).arg(count);
}

void KeyHistogramView::refreshDragText()
{
    // With no drag the old text is left in place; paintEvent reads it only while dragging.
    if (m_dragging == Dragging::Low)
        m_dragText = QString("Drempellow %1").arg(m_low);
    else if (m_dragging == Dragging::High)
        m_dragText = QString("Drempelhigh %1").arg(m_high);
}

void KeyHistogramView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor base = palette().color(QPalette::Base);
    const QColor ink = palette().color(QPalette::Text);
    painter.fillRect(rect(), base);
    const QRectF area = plotArea();
    const QFontMetricsF metrics(font());

    for (const AxisTick& tick : countTicks())
        if (tick.value > 0)
            painter.fillRect(QRectF(area.left(), std::round(yOf(tick.value)), area.width(), 1), kGrid);

    // Exactly the keys the filter marks: low < c < high.
    if (m_high - m_low > 1)
        painter.fillRect(
            QRectF(QPointF(binLeft(m_low + 1), area.top()), QPointF(binLeft(m_high), area.bottom())), kMarked);

    // Empty bins are skipped because the one-pixel minimum below would otherwise draw them as if
    // they held something.
    for (int key = 0; key < 256 && m_tallest > 0; ++key) {
        if (m_bins[size_t(key)] == 0)
            continue;
        // Keeps a bin with a few pixels visible beside a very tall one.
        const double h = std::max(1.0, area.bottom() - yOf(m_bins[size_t(key)]));
        // The width is the distance to the next bin's left edge, so neighbouring bars meet without
        // a gap.
        painter.fillRect(QRectF(binLeft(key), area.bottom() - h, binLeft(key + 1) - binLeft(key), h), kBars);
    }

    // The lines stand at bin centres while the shading starts and ends at bin edges, so it begins
    // half a bin right of the low line and stops half a bin left of the high one.
    painter.setPen(QPen(kLowLine, 2));
    painter.drawLine(QPointF(binCentre(m_low), area.top()), QPointF(binCentre(m_low), area.bottom()));
    painter.setPen(QPen(kHighLine, 2));
    painter.drawLine(QPointF(binCentre(m_high), area.top()), QPointF(binCentre(m_high), area.bottom()));

    DrawAxisLines(painter, area, ink);
    DrawCountAxis(
        painter, metrics, area, countTicks(), [this](double count) { return yOf(count); }, ink);
    // Every key tick is marked; the labels go every 32, 64 or 128 keys, as many as have room.
    const double room = metrics.horizontalAdvance(m_keyLabels[7]) + 8;
    size_t every = 1;
    // At 300 pixels wide, 32 keys take 37.5 pixels. If a label needs 40, doubling once gives 75,
    // and the labels read 0, 64, 128, 192 and 255.
    while (every < 4 && area.width() * double(kKeyStep * every) / 256.0 < room)
        every *= 2;
    for (size_t i = 0; i < m_keyLabels.size(); ++i) {
        const bool labelled = i % every == 0 || i + 1 == m_keyLabels.size();
        DrawBottomTick(painter, metrics, area, binCentre(tickKey(i)), labelled ? m_keyLabels[i] : QString(), ink);
    }

    if (m_dragging != Dragging::None) {
        const bool low = m_dragging == Dragging::Low;
        // The label is anchored at the top edge and asked to go below it, which puts it inside the
        // plot.
        const QPointF at(binCentre(low ? m_low : m_high), area.top());
        DrawLabel(
            painter, LabelBox(metrics, area, at, m_dragText, false), m_dragText, low ? kLowLine : kHighLine, base);
    } else if (!m_hoverText.isEmpty()) {
        DrawLabel(painter, LabelBox(metrics, QRectF(rect()), *m_pointer, m_hoverText, true), m_hoverText, ink, base);
    }
}

void KeyHistogramView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const double x = event->position().x();
    // Only the horizontal distance counts, so a line can be grabbed at any height. With both lines
    // on key 100, a press 2 pixels to the left takes the low one and 2 pixels to the right the
    // high one, so they can be pulled apart again.
    const double toLow = std::abs(x - binCentre(m_low));
    const double toHigh = std::abs(x - binCentre(m_high));
    // When both lines are near, the one on the side the pointer is takes it.
    if (std::min(toLow, toHigh) > kGrabDistance)
        m_dragging = Dragging::None;
    else if (toLow < toHigh || (toLow == toHigh && x < binCentre(m_low)))
        m_dragging = Dragging::Low;
    else
        m_dragging = Dragging::High;
    // Runs after m_dragging is set, since that decides which threshold the text names.
    refreshDragText();
    update();
}

void KeyHistogramView::mouseMoveEvent(QMouseEvent* event)
{
    const double x = event->position().x();
    m_pointer = event->position();
    refreshHover();
    update();
    if (m_dragging == Dragging::None) {
        const bool near
            = std::abs(x - binCentre(m_low)) <= kGrabDistance || std::abs(x - binCentre(m_high)) <= kGrabDistance;
        setCursor(near ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    // keyAt clamps, so dragging past either end of the plot keeps asking for key 0 or 255.
    const int key = keyAt(x);
    if (m_dragging == Dragging::Low)
        emit lowDragged(key);
    else
        emit highDragged(key);
}

void KeyHistogramView::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = Dragging::None;
    // The count scale does not depend on the drag, so a repaint is all that is needed.
    update();
}

void KeyHistogramView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Cleared first, so that refreshHover drops the text and paintEvent never reads an unset
    // pointer.
    m_pointer.reset();
    refreshHover();
    update();
}

void KeyHistogramView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshTicks();
    // The pointer may now lie over another bin, or outside the plot, without having moved.
    refreshHover();
}

void KeyHistogramView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        measure();
}

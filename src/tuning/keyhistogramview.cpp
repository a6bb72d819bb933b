#include "tuning/keyhistogramview.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMargin = 6;
constexpr double kGrabDistance = 5.0;  // pixels either side of a line that pick it up
const QColor kBars(90, 90, 90);
const QColor kMarked(255, 0, 255, 70);  // the filter's magenta, faint
const QColor kLowLine(0, 120, 255);
const QColor kHighLine(230, 60, 0);
}  // namespace

KeyHistogramView::KeyHistogramView(QWidget* parent) : QWidget(parent)
{
    setObjectName("keyHistogram");
    setMinimumSize(280, 120);
    setMouseTracking(true);
}

QSize KeyHistogramView::sizeHint() const
{
    return {2 * kMargin + 512, 160};
}

void KeyHistogramView::setBins(const std::array<uint32_t, 256>& bins)
{
    m_bins = bins;
    update();
}

void KeyHistogramView::setThresholds(int low, int high)
{
    if (low == m_low && high == m_high)
        return;
    m_low = low;
    m_high = high;
    update();
}

void KeyHistogramView::setLogScale(bool on)
{
    m_log = on;
    update();
}

QRectF KeyHistogramView::plotArea() const
{
    return QRectF(kMargin, kMargin, std::max(1, width() - 2 * kMargin), std::max(1, height() - 2 * kMargin));
}

double KeyHistogramView::binLeft(int key) const
{
    const QRectF area = plotArea();
    return area.left() + area.width() * key / 256.0;
}

double KeyHistogramView::binCentre(int key) const
{
    return binLeft(key) + plotArea().width() / 512.0;
}

int KeyHistogramView::keyAt(double x) const
{
    const QRectF area = plotArea();
    return std::clamp(int(std::floor((x - area.left()) * 256.0 / area.width())), 0, 255);
}

void KeyHistogramView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF area = plotArea();

    // Exactly the keys the filter marks: low < c < high.
    if (m_high - m_low > 1)
        painter.fillRect(
            QRectF(QPointF(binLeft(m_low + 1), area.top()), QPointF(binLeft(m_high), area.bottom())), kMarked);

    const uint32_t tallest = *std::max_element(m_bins.begin(), m_bins.end());
    if (tallest > 0) {
        const double top = m_log ? std::log1p(double(tallest)) : double(tallest);
        for (int key = 0; key < 256; ++key) {
            if (m_bins[key] == 0)
                continue;
            const double value = m_log ? std::log1p(double(m_bins[key])) : double(m_bins[key]);
            const double h = std::max(1.0, area.height() * value / top);
            painter.fillRect(QRectF(binLeft(key), area.bottom() - h, binLeft(key + 1) - binLeft(key), h), kBars);
        }
    }

    painter.setPen(QPen(kLowLine, 2));
    painter.drawLine(QPointF(binCentre(m_low), area.top()), QPointF(binCentre(m_low), area.bottom()));
    painter.setPen(QPen(kHighLine, 2));
    painter.drawLine(QPointF(binCentre(m_high), area.top()), QPointF(binCentre(m_high), area.bottom()));
}

void KeyHistogramView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const double x = event->position().x();
    const double toLow = std::abs(x - binCentre(m_low));
    const double toHigh = std::abs(x - binCentre(m_high));
    // When both lines are near, the one on the side the pointer is takes it.
    if (std::min(toLow, toHigh) > kGrabDistance)
        m_dragging = Dragging::None;
    else if (toLow < toHigh || (toLow == toHigh && x < binCentre(m_low)))
        m_dragging = Dragging::Low;
    else
        m_dragging = Dragging::High;
}

void KeyHistogramView::mouseMoveEvent(QMouseEvent* event)
{
    const double x = event->position().x();
    if (m_dragging == Dragging::None) {
        const bool near
            = std::abs(x - binCentre(m_low)) <= kGrabDistance || std::abs(x - binCentre(m_high)) <= kGrabDistance;
        setCursor(near ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    const int key = keyAt(x);
    if (m_dragging == Dragging::Low)
        emit lowDragged(key);
    else
        emit highDragged(key);
}

void KeyHistogramView::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = Dragging::None;
}

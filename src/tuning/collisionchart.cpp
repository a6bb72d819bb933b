#include "tuning/collisionchart.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr int kMargin = 6;
constexpr double kGrabDistance = 5.0;
const QColor kTrace(40, 40, 40);
const QColor kOverLimit(255, 0, 0);
const QColor kLimitLine(0, 150, 0);
}  // namespace

CollisionChart::CollisionChart(QWidget* parent) : QWidget(parent)
{
    setObjectName("collisionChart");
    setMinimumSize(280, 100);
    setMouseTracking(true);
}

QSize CollisionChart::sizeHint() const
{
    return {524, 140};
}

void CollisionChart::dropOld(qint64 nowMs)
{
    bool droppedLargest = false;
    while (!m_samples.empty() && m_samples.front().atMs < nowMs - kSpanMs) {
        droppedLargest = droppedLargest || m_samples.front().count == m_largest;
        m_samples.pop_front();
    }
    // Kept as it goes, since every paint and every mapping of a height asks for it.
    if (droppedLargest) {
        m_largest = 0;
        for (const Sample& s : m_samples)
            m_largest = std::max(m_largest, s.count);
    }
}

void CollisionChart::addCount(qint64 atMs, int32_t count)
{
    if (!m_counting)
        return;
    m_samples.push_back({atMs, count});
    m_largest = std::max(m_largest, count);
    dropOld(atMs);
    update();
}

void CollisionChart::setCounting(bool on)
{
    if (on == m_counting)
        return;
    m_counting = on;
    m_samples.clear();
    m_largest = 0;
    update();
}

void CollisionChart::setLimit(int limit)
{
    if (limit == m_limit)
        return;
    m_limit = limit;
    update();
}

int32_t CollisionChart::largest() const
{
    return m_largest;
}

int32_t CollisionChart::percentile99() const
{
    if (m_samples.empty())
        return 0;
    // A scratch vector kept across calls: this runs for every frame while the window is open.
    std::vector<int32_t>& counts = m_scratch;
    counts.clear();
    for (const Sample& s : m_samples)
        counts.push_back(s.count);
    // Nearest rank: the smallest count that at least 99 % of the frames do not exceed.
    const size_t rank = size_t(std::ceil(0.99 * double(counts.size())));
    std::nth_element(counts.begin(), counts.begin() + long(rank - 1), counts.end());
    return counts[rank - 1];
}

QString CollisionChart::summary() const
{
    if (!m_counting)
        return QStringLiteral("Collision is off: no counts");
    if (m_samples.empty())
        return QStringLiteral("no frames in the last 60 s");
    return QString("max %1, 99th percentile %2 over the last 60 s").arg(largest()).arg(percentile99());
}

QRectF CollisionChart::plotArea() const
{
    return QRectF(kMargin, kMargin, std::max(1, width() - 2 * kMargin), std::max(1, height() - 2 * kMargin));
}

double CollisionChart::scaleTop() const
{
    if (m_dragging)
        return m_dragTop;
    // Room above the larger of the limit and the counts, so the line can always be reached.
    return std::max(10.0, 1.2 * std::max<double>(m_limit, largest()));
}

double CollisionChart::yOf(double count) const
{
    const QRectF area = plotArea();
    return area.bottom() - area.height() * count / scaleTop();
}

int CollisionChart::countAt(double y) const
{
    const QRectF area = plotArea();
    return std::clamp(int(std::lround((area.bottom() - y) * scaleTop() / area.height())), 0, kLargestLimit);
}

void CollisionChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF area = plotArea();
    if (!m_counting) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(area, Qt::AlignCenter, summary());
        return;
    }
    if (!m_samples.empty()) {
        const qint64 now = m_samples.back().atMs;
        auto xOf = [&](qint64 at) { return area.right() - area.width() * double(now - at) / double(kSpanMs); };
        QPolygonF trace;
        for (const Sample& s : m_samples)
            trace << QPointF(xOf(s.atMs), yOf(s.count));
        painter.setPen(QPen(kTrace, 1));
        painter.drawPolyline(trace);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kOverLimit);
        for (const Sample& s : m_samples)
            if (s.count > m_limit)  // the alarm's own rule: the count passes the limit
                painter.drawEllipse(QPointF(xOf(s.atMs), yOf(s.count)), 2.5, 2.5);
    }
    painter.setPen(QPen(kLimitLine, 2));
    painter.drawLine(QPointF(area.left(), yOf(m_limit)), QPointF(area.right(), yOf(m_limit)));
}

void CollisionChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_counting)
        return;
    if (std::abs(event->position().y() - yOf(m_limit)) <= kGrabDistance) {
        m_dragTop = scaleTop();
        m_dragging = true;
    }
}

void CollisionChart::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        const bool near = m_counting && std::abs(event->position().y() - yOf(m_limit)) <= kGrabDistance;
        setCursor(near ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    emit limitDragged(countAt(event->position().y()));
}

void CollisionChart::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
    update();
}

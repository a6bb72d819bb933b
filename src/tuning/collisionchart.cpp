/*
 * Draws the last minute of per-frame counts and lets the user drag a horizontal limit line over
 * them. addCount feeds a queue ordered by time; the largest count, the limit and the suggestion
 * together fix the scale behind yOf, countAt and the ticks. Whatever changes one of those inputs
 * calls refreshTicks and then update, so paintEvent finds its ticks already made. A drag does not
 * change the limit here: it emits limitDragged, and the line moves once the owner answers with
 * setLimit.
 */
#include "tuning/collisionchart.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr double kGrabDistance = 5.0;
constexpr double kNearestFrame = 3.0;  // pixels: farther from the pointer, no frame is under it
constexpr int kSecondStep = 10;        // between the time ticks
const QColor kTrace(40, 40, 40);
const QColor kGrid(0, 0, 0, 28);
const QColor kOverLimit(255, 0, 0);
const QColor kLimitLine(0, 150, 0);
const QColor kSuggestionLine(0, 90, 200);
}  // namespace

CollisionChart::CollisionChart(QWidget* parent) : QWidget(parent)
{
    setObjectName("collisionChart");
    setMinimumSize(280, 100);
    setMouseTracking(true);
    // The labels come before measure(), which sizes the margins with the last of them. Index 0
    // gives 0 * 10 - 60 = -60 s, index 6 gives 0 s.
    for (size_t i = 0; i < m_secondLabels.size(); ++i)
        m_secondLabels[i] = QString("%1 s").arg(int(i) * kSecondStep - int(kSpanMs / 1000));
    measure();
}

QSize CollisionChart::sizeHint() const
{
    return {int(m_margins.left() + m_margins.right()) + 512, 140};
}

void CollisionChart::measure()
{
    m_margins = AxisMargins(QFontMetricsF(font()), m_secondLabels.back());
    updateGeometry();
    refreshTicks();
}

// The cap counts ticks, one more than the gaps between them: a plot 90 px high with 15 px text has
// 90 / 22.5 = 4 gaps, so 5 ticks. Call this after anything that moves scaleTop() or the plot's
// height.
void CollisionChart::refreshTicks()
{
    // A label's height and a half between ticks, so they never crowd.
    const int most = int(plotArea().height() / (1.5 * QFontMetricsF(font()).height())) + 1;
    m_countTicks.update(scaleTop(), false, most);
}

// A frame exactly kSpanMs old stays. Frames leave from the front, so the queue must be in order of
// time, and the maximum is searched again only when a frame that held it leaves.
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
    // The new frame is queued before old ones go, so a rescan in dropOld() already includes it.
    m_samples.push_back({atMs, count});
    m_largest = std::max(m_largest, count);
    dropOld(atMs);
    refreshTicks();
    refreshHover();
    update();
}

void CollisionChart::setCounting(bool on)
{
    // Repeating the current state keeps the samples; a real change in either direction empties
    // them, so the trace never joins counts from before and after a pause.
    if (on == m_counting)
        return;
    m_counting = on;
    m_samples.clear();
    m_largest = 0;
    refreshTicks();
    refreshHover();
    update();
}

void CollisionChart::setLimit(int limit)
{
    if (limit == m_limit)
        return;
    m_limit = limit;
    refreshTicks();
    refreshDragText();
    update();
}

int32_t CollisionChart::largest() const
{
    return m_largest;
}

// Walks back from the newest frame and stops at the first one too old, which relies on the order
// of time. With the newest at 50000 and a span of 10000, a frame at 40000 still counts.
std::optional<int32_t> CollisionChart::largestWithin(qint64 spanMs) const
{
    if (m_samples.empty())
        return std::nullopt;
    const qint64 from = m_samples.back().atMs - spanMs;
    int32_t most = 0;
    for (auto s = m_samples.rbegin(); s != m_samples.rend() && s->atMs >= from; ++s)
        most = std::max(most, s->count);
    return most;
}

void CollisionChart::setSuggestion(std::optional<int> limit)
{
    if (limit == m_suggestion)
        return;
    m_suggestion = limit;
    refreshTicks();
    update();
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
    // For 150 frames the rank is ceil(148.5) = 149, so index 148 is read; a single frame gives
    // rank 1 and index 0. nth_element reorders only the scratch copy, so m_samples keeps its order
    // of time.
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
    const QRectF inside = QRectF(rect()).marginsRemoved(m_margins);
    // At least 1 by 1 pixel even when the margins fill the widget, since countAt() and
    // refreshHover() divide by these sizes.
    return QRectF(inside.topLeft(), QSizeF(std::max(1.0, inside.width()), std::max(1.0, inside.height())));
}

// With limit 50, largest count 80 and no suggestion the top is 1.2 * 80 = 96; the floor of 10
// keeps yOf() from dividing by zero. During a drag the value held at the press is returned,
// whatever counts arrive.
double CollisionChart::scaleTop() const
{
    if (m_dragging)
        return m_dragTop;
    // Room above the larger of the limit and the counts, so the line can always be reached.
    return std::max(10.0, 1.2 * std::max<double>({double(m_limit), double(largest()), double(m_suggestion.value_or(0))}));
}

double CollisionChart::yOf(double count) const
{
    const QRectF area = plotArea();
    return area.bottom() - area.height() * count / scaleTop();
}

int CollisionChart::countAt(double y) const
{
    const QRectF area = plotArea();
    // The inverse of yOf(), rounded to a whole count: on a plot 100 px high with a top of 60, 25
    // px above the bottom gives 15.
    return std::clamp(int(std::lround((area.bottom() - y) * scaleTop() / area.height())), 0, kLargestLimit);
}

double CollisionChart::xOf(qint64 atMs) const
{
    const QRectF area = plotArea();
    // Age is measured from the newest frame, not from a clock, so the trace stands still between
    // frames. On a plot 600 px wide, a frame 30 s older lies 300 px left of the right edge.
    const qint64 now = m_samples.empty() ? atMs : m_samples.back().atMs;
    return area.right() - area.width() * double(now - atMs) / double(kSpanMs);
}

void CollisionChart::refreshHover()
{
    qint64 ago = -1;
    qint64 atMs = 0;
    int32_t count = 0;
    const QRectF area = plotArea();
    if (m_pointer && m_counting && !m_samples.empty() && m_pointer->x() >= area.left() && m_pointer->x() <= area.right()
        && m_pointer->y() >= area.top() && m_pointer->y() <= area.bottom()) {
        const qint64 now = m_samples.back().atMs;
        const double at = double(now) - (area.right() - m_pointer->x()) * double(kSpanMs) / area.width();
        auto nearest = std::lower_bound(
            m_samples.begin(), m_samples.end(), at, [](const Sample& s, double t) { return double(s.atMs) < t; });
        // lower_bound gives the first frame at or after the pointer's time; the one before it wins
        // only when strictly nearer. Past the last frame the step back is valid because the queue
        // is not empty here.
        if (nearest == m_samples.end()
            || (nearest != m_samples.begin() && at - double(std::prev(nearest)->atMs) < double(nearest->atMs) - at))
            --nearest;
        if (std::abs(xOf(nearest->atMs) - m_pointer->x()) <= kNearestFrame) {
            // Rounded to tenths of a second: 1260 ms gives (1260 + 50) / 100 = 13, shown as -1.3
            // s.
            ago = (now - nearest->atMs + 50) / 100;
            atMs = nearest->atMs;
            count = nearest->count;
        }
    }
    // Stored before the early return: another frame can have the same rounded age and count, and
    // the circle in paintEvent() must still move to it.
    m_hoverAtMs = atMs;
    // Only a different time or count makes a new text: this runs for every frame while hovering.
    if (ago == m_hoverAgo && count == m_hoverCount)
        return;
    m_hoverAgo = ago;
    m_hoverCount = count;
    m_hoverText = ago < 0 ? QString()
                          : QString("%1 s: count %2").arg(ago == 0 ? 0.0 : -double(ago) / 10.0, 0, 'f', 1).arg(count);
}

void CollisionChart::refreshDragText()
{
    if (m_dragging)
        m_dragText = QString("Limiet %1").arg(m_limit);
}

void CollisionChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor base = palette().color(QPalette::Base);
    const QColor ink = palette().color(QPalette::Text);
    painter.fillRect(rect(), base);
    const QRectF area = plotArea();
    if (!m_counting) {
        painter.setPen(ink);
        painter.drawText(area, Qt::AlignCenter, summary());
        return;
    }
    const QFontMetricsF metrics(font());

    for (const AxisTick& tick : countTicks())
        if (tick.value > 0)
            painter.fillRect(QRectF(area.left(), std::round(yOf(tick.value)), area.width(), 1), kGrid);

    if (!m_samples.empty()) {
        // One polygon kept across paints: the chart is repainted for every frame.
        m_trace.clear();
        for (const Sample& s : m_samples)
            m_trace << QPointF(xOf(s.atMs), yOf(s.count));
        painter.setPen(QPen(kTrace, 1));
        painter.drawPolyline(m_trace);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kOverLimit);
        for (const Sample& s : m_samples)
            if (s.count > m_limit)  // the alarm's own rule: the count passes the limit
                painter.drawEllipse(QPointF(xOf(s.atMs), yOf(s.count)), 2.5, 2.5);
        painter.setBrush(Qt::NoBrush);
    }
    painter.setPen(QPen(kLimitLine, 2));
    painter.drawLine(QPointF(area.left(), yOf(m_limit)), QPointF(area.right(), yOf(m_limit)));
    if (m_suggestion) {
        painter.setPen(QPen(kSuggestionLine, 2, Qt::DashLine));
        painter.drawLine(QPointF(area.left(), yOf(*m_suggestion)), QPointF(area.right(), yOf(*m_suggestion)));
    }

    DrawAxisLines(painter, area, ink);
    DrawCountAxis(
        painter, metrics, area, countTicks(), [this](double count) { return yOf(count); }, ink);
    // Every ten seconds is marked; the labels go every 10, 20, 30 or 60 s, as many as have room.
    const double room = metrics.horizontalAdvance(m_secondLabels.front()) + 8;
    const int ticks = int(m_secondLabels.size()) - 1;
    int every = 1;
    // Each stride divides the six intervals, so both ends keep a label. On 240 px with a room of
    // 50, stride 1 gives 40 px, too tight, and stride 2 gives 80 px, labelling -60, -40, -20 and 0
    // s. When none fits, 6 remains.
    for (int stride : {1, 2, 3, 6}) {
        every = stride;
        if (area.width() * stride / ticks >= room)
            break;
    }
    for (int i = 0; i <= ticks; ++i) {
        const double x = area.left() + area.width() * i / ticks;
        DrawBottomTick(painter, metrics, area, x, i % every == 0 ? m_secondLabels[size_t(i)] : QString(), ink);
    }

    if (m_suggestion && !m_dragging) {
        const QString text = QString("suggested %1").arg(*m_suggestion);
        const QPointF at(area.right() - metrics.horizontalAdvance(text) - 8, yOf(*m_suggestion));
        DrawLabel(painter, LabelBox(metrics, area, at, text, true), text, kSuggestionLine, base);
    }
    if (m_dragging) {
        const QPointF at(area.left(), yOf(m_limit));
        DrawLabel(painter, LabelBox(metrics, area, at, m_dragText, true), m_dragText, kLimitLine, base);
    } else if (!m_hoverText.isEmpty()) {
        // A hover text implies a pointer: refreshHover() makes one only while m_pointer is set,
        // and leaveEvent() clears both together. Keep that pairing, as *m_pointer is read here.
        painter.setPen(QPen(ink, 1));
        painter.drawEllipse(QPointF(xOf(m_hoverAtMs), yOf(m_hoverCount)), 3.5, 3.5);
        DrawLabel(painter, LabelBox(metrics, QRectF(rect()), *m_pointer, m_hoverText, true), m_hoverText, ink, base);
    }
}

void CollisionChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_counting)
        return;
    if (std::abs(event->position().y() - yOf(m_limit)) <= kGrabDistance) {
        // Read before m_dragging is set: after that, scaleTop() returns m_dragTop itself, still
        // holding its old value.
        m_dragTop = scaleTop();
        m_dragging = true;
        refreshDragText();
        update();
    }
}

void CollisionChart::mouseMoveEvent(QMouseEvent* event)
{
    m_pointer = event->position();
    refreshHover();
    update();
    if (!m_dragging) {
        const bool near = m_counting && std::abs(event->position().y() - yOf(m_limit)) <= kGrabDistance;
        setCursor(near ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    emit limitDragged(countAt(event->position().y()));
}

// Releasing any button ends the drag. The limit was already sent during the moves, so nothing is
// emitted here.
void CollisionChart::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
    refreshTicks();  // the scale is free again
    update();
}

void CollisionChart::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_pointer.reset();
    refreshHover();
    update();
}

void CollisionChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshTicks();
    refreshHover();
}

void CollisionChart::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        measure();
}

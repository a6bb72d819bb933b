#pragma once
// The collision count of every processed frame over the last minute as a strip chart, with Limiet
// as a horizontal line and the frames above it marked. Dragging the line asks for the limit to move.
// Seconds before the newest frame run along the bottom, counts up the left; the frame under the
// pointer is named beside it.

#include "settings/settingsmodel.h"
#include "tuning/chartaxes.h"

#include <QMarginsF>
#include <QPolygonF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

class CollisionChart : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 kSpanMs = 60000;
    static constexpr int kLargestLimit = SettingsModel::kLimitMaximum;

    explicit CollisionChart(QWidget* parent = nullptr);

    // One processed frame's count, at a time in milliseconds on a steady clock (one that never steps
    // back, or the minute's window would keep what it should drop).
    void addCount(qint64 atMs, int32_t count);
    // With Collision unchecked there are no counts: the chart says so and forgets what it had.
    void setCounting(bool on);
    bool counting() const { return m_counting; }
    void setLimit(int limit);
    // A limit offered but not yet set: a dashed line with its value, until it is set or withdrawn.
    void setSuggestion(std::optional<int> limit);
    std::optional<int> suggestion() const { return m_suggestion; }

    // Over the counts of the last minute: the largest and the 99th percentile (nearest rank); 0 when
    // there are none.
    int32_t largest() const;
    // The largest count of the frames of the last spanMs before the newest; nothing without frames.
    std::optional<int32_t> largestWithin(qint64 spanMs) const;
    int32_t percentile99() const;
    int sampleCount() const { return int(m_samples.size()); }
    // "max M, 99th percentile Q over the last 60 s", or why there is nothing to show.
    QString summary() const;

    // The trace's rectangle inside the widget; the axes and their labels lie around it.
    QRectF plotArea() const;
    // The height in the widget of a count, and the count at a height (for the limit line).
    double yOf(double count) const;
    int countAt(double y) const;
    // Where across the widget a frame counted at atMs lies, the newest frame being at the right edge.
    double xOf(qint64 atMs) const;
    // The counts marked up the left, for the current scale.
    std::span<const AxisTick> countTicks() const { return m_countTicks.ticks(); }
    // "-S s: count N" for the frame nearest the pointer, S seconds before the newest; empty when the
    // pointer is off the trace or there are no frames.
    QString hoverText() const { return m_hoverText; }

    QSize sizeHint() const override;

signals:
    void limitDragged(int limit);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Sample {
        qint64 atMs;
        int32_t count;
    };
    double scaleTop() const;
    void dropOld(qint64 nowMs);
    void measure();
    void refreshTicks();
    void refreshHover();
    void refreshDragText();

    std::deque<Sample> m_samples;
    int32_t m_largest = 0;  // over m_samples
    mutable std::vector<int32_t> m_scratch;
    bool m_counting = false;
    int m_limit = 0;
    std::optional<int> m_suggestion;
    bool m_dragging = false;
    double m_dragTop = 0.0;  // the scale is held while the line is dragged, so it does not run away

    // Made when the font, the scale or the data change, not on every paint: the chart is fed every
    // frame.
    QMarginsF m_margins;
    CountTicks m_countTicks;
    std::array<QString, 7> m_secondLabels;  // -60 s, -50 s, ..., 0 s
    QPolygonF m_trace;
    std::optional<QPointF> m_pointer;
    qint64 m_hoverAgo = -1;  // in tenths of a second before the newest frame; -1 with nothing hovered
    qint64 m_hoverAtMs = 0;
    int32_t m_hoverCount = 0;
    QString m_hoverText;
    QString m_dragText;
};

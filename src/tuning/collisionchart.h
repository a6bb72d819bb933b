#pragma once
// The collision count of every processed frame over the last minute as a strip chart, with Limiet
// as a horizontal line and the frames above it marked. Dragging the line asks for the limit to move.

#include <QWidget>

#include <cstdint>
#include <deque>
#include <vector>

class CollisionChart : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 kSpanMs = 60000;
    static constexpr int kLargestLimit = 900;

    explicit CollisionChart(QWidget* parent = nullptr);

    // One processed frame's count, at a time in milliseconds on a steady clock (one that never steps
    // back, or the minute's window would keep what it should drop).
    void addCount(qint64 atMs, int32_t count);
    // With Collision unchecked there are no counts: the chart says so and forgets what it had.
    void setCounting(bool on);
    bool counting() const { return m_counting; }
    void setLimit(int limit);

    // Over the counts of the last minute: the largest and the 99th percentile (nearest rank); 0 when
    // there are none.
    int32_t largest() const;
    int32_t percentile99() const;
    int sampleCount() const { return int(m_samples.size()); }
    // "max M, 99th percentile Q over the last 60 s", or why there is nothing to show.
    QString summary() const;

    // The height in the widget of a count, and the count at a height (for the limit line).
    double yOf(double count) const;
    int countAt(double y) const;

    QSize sizeHint() const override;

signals:
    void limitDragged(int limit);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Sample {
        qint64 atMs;
        int32_t count;
    };
    QRectF plotArea() const;
    double scaleTop() const;
    void dropOld(qint64 nowMs);

    std::deque<Sample> m_samples;
    int32_t m_largest = 0;  // over m_samples
    mutable std::vector<int32_t> m_scratch;
    bool m_counting = false;
    int m_limit = 0;
    bool m_dragging = false;
    double m_dragTop = 0.0;  // the scale is held while the line is dragged, so it does not run away
};

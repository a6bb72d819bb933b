#pragma once
// The histogram of the filter key over the frame as delivered, with Drempellow and Drempelhigh as
// two vertical lines and the keys the filter marks (strictly between them) shaded. Dragging a line
// asks for that threshold to move; the owner moves the bar, which moves the line back here. Keys run
// along the bottom, counts up the left; the bin under the pointer is named beside it.

#include "tuning/chartaxes.h"

#include <QMarginsF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

class KeyHistogramView : public QWidget {
    Q_OBJECT

public:
    explicit KeyHistogramView(QWidget* parent = nullptr);

    void setBins(const std::array<uint32_t, 256>& bins);
    void setThresholds(int low, int high);
    void setLogScale(bool on);
    bool logScale() const { return m_log; }

    // The bars' rectangle inside the widget; the axes and their labels lie around it.
    QRectF plotArea() const;
    // Where a key's bin lies across the widget: its left edge and its centre, in pixels.
    double binLeft(int key) const;
    double binCentre(int key) const;
    // The key whose bin holds x, clamped to 0..255.
    int keyAt(double x) const;
    // The height in the widget of a count on the current scale (linear or log).
    double yOf(double count) const;
    // The counts marked up the left, for the current bins and scale.
    std::span<const AxisTick> countTicks() const { return m_countTicks.ticks(); }
    // "key K: N pixels" for the bin under the pointer; empty when the pointer is off the bars.
    QString hoverText() const { return m_hoverText; }

    QSize sizeHint() const override;

signals:
    void lowDragged(int key);
    void highDragged(int key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Dragging { None, Low, High };

    void measure();
    void refreshTicks();
    void refreshHover();
    void refreshDragText();

    std::array<uint32_t, 256> m_bins{};
    uint32_t m_tallest = 0;
    int m_low = 0;
    int m_high = 0;
    bool m_log = false;
    Dragging m_dragging = Dragging::None;

    // Made when the font or the data change, not on every paint: the view is fed every frame.
    QMarginsF m_margins;
    CountTicks m_countTicks;
    std::array<QString, 9> m_keyLabels;  // 0, 32, ..., 224 and 255
    std::optional<QPointF> m_pointer;
    int m_hoverKey = -1;
    uint32_t m_hoverCount = 0;
    QString m_hoverText;
    QString m_dragText;
};

#pragma once
// The histogram of the filter key over the frame as delivered, with Drempellow and Drempelhigh as
// two vertical lines and the keys the filter marks (strictly between them) shaded. Dragging a line
// asks for that threshold to move; the owner moves the bar, which moves the line back here.

#include <QWidget>

#include <array>
#include <cstdint>

class KeyHistogramView : public QWidget {
    Q_OBJECT

public:
    explicit KeyHistogramView(QWidget* parent = nullptr);

    void setBins(const std::array<uint32_t, 256>& bins);
    void setThresholds(int low, int high);
    void setLogScale(bool on);
    bool logScale() const { return m_log; }

    // Where a key's bin lies across the widget: its left edge and its centre, in pixels.
    double binLeft(int key) const;
    double binCentre(int key) const;
    // The key whose bin holds x, clamped to 0..255.
    int keyAt(double x) const;

    QSize sizeHint() const override;

signals:
    void lowDragged(int key);
    void highDragged(int key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Dragging { None, Low, High };

    QRectF plotArea() const;

    std::array<uint32_t, 256> m_bins{};
    int m_low = 0;
    int m_high = 0;
    bool m_log = false;
    Dragging m_dragging = Dragging::None;
};

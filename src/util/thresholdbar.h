#pragma once
// A horizontal scroll bar for a value a user sets, not for panning: it takes keyboard focus, its
// arrow keys move it by one, Page Up and Page Down by ten, Home and End to its ends, and the mouse
// wheel moves it up for "more". A click in the trough still moves it by one step, as on an arrow.

#include <QScrollBar>

class ThresholdBar : public QScrollBar {
    Q_OBJECT

public:
    static constexpr int kPageKeyStep = 10;

    explicit ThresholdBar(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_wheelRest = 0;  // eighths of a degree not yet turned into a step (fine-grained wheels)
};

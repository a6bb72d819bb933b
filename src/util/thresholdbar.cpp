#include "util/thresholdbar.h"

#include <QKeyEvent>
#include <QWheelEvent>

ThresholdBar::ThresholdBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // A scroll bar inverts its keys to scroll like a page: here Right and Up mean more.
    setInvertedControls(false);
}

void ThresholdBar::keyPressEvent(QKeyEvent* event)
{
    // The page step stays 1 for trough clicks; the page keys take bigger steps of their own.
    switch (event->key()) {
    case Qt::Key_PageUp:
        setValue(value() + kPageKeyStep);
        event->accept();
        return;
    case Qt::Key_PageDown:
        setValue(value() - kPageKeyStep);
        event->accept();
        return;
    default:
        QScrollBar::keyPressEvent(event);
    }
}

void ThresholdBar::wheelEvent(QWheelEvent* event)
{
    // A plain scroll bar scrolls a horizontal bar left on wheel up, which lowers a value: here up is more.
    const QPoint delta = event->angleDelta();
    m_wheelRest += delta.y() != 0 ? delta.y() : -delta.x();
    const int steps = m_wheelRest / QWheelEvent::DefaultDeltasPerStep;
    m_wheelRest -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0)
        setValue(value() + steps * singleStep());
    event->accept();
}

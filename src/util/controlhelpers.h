#pragma once
// Small services on window controls for the view frames: one background colour for a control and
// every panel inside it, and scroll-bar moves that the bar's own change handler does not see.

#include <QColor>

#include <cstdint>

class QScrollBar;
class QWidget;

// Every panel in the tree (the starting control too, when it is a panel) draws its own background
// in color; a form at the start gets color as well. A container that holds a panel stops taking
// its colour and background from its parent but keeps the colour it shows. Nothing else changes.
void ColorPanels(QWidget* control, const QColor& color);

// Moves the bar (kept within its range) without emitting valueChanged for this one move. The bar's
// connections stay as they were, even when the move throws.
void SetPositionSilently(QScrollBar* scrollBar, int32_t position);

// A computed value as a scroll-bar position: nearest integer, halves to the even neighbour. NaN
// gives 0; values beyond the 32-bit range give its nearest end.
int32_t roundToPosition(long double value);

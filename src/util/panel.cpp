/*
 * Gives a frame a raised panel border and its own background.
 */
#include "util/panel.h"

Panel::Panel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setAutoFillBackground(true);
}

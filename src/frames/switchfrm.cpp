/*
 * Names and sizes the frame base; parent goes to QFrame only, leaving Host null.
 */
#include "frames/switchfrm.h"

TSwitchFrame::TSwitchFrame(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("SwitchFrame"));
    resize(1272, 639);
}

#include "util/controlhelpers.h"

#include "util/panel.h"

#include <QPalette>
#include <QScrollBar>
#include <QSignalBlocker>

#include <cmath>
#include <limits>

namespace {

// Forms are the toolkit's top-level windows. A frame or panel (a QFrame) that has not been placed
// yet is top-level too, but it is still a container, not a form.
bool isForm(const QWidget* widget)
{
    return widget->isWindow() && !qobject_cast<const QFrame*>(widget);
}

// The widget shows its own background instead of its parent's.
void drawOwnBackground(QWidget* widget)
{
    widget->setAutoFillBackground(true);
}

// The widget's background colour becomes its own setting: later changes of the parent's palette
// no longer reach it.
void setOwnColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

}  // namespace

void ColorPanels(QWidget* control, const QColor& color)
{
    if (!control)
        return;
    if (qobject_cast<Panel*>(control)) {
        drawOwnBackground(control);
        setOwnColor(control, color);
    } else if (isForm(control)) {
        setOwnColor(control, color);
    }

    // Child windows (menus, dialogs) are not controls of this container.
    const QList<QWidget*> children = control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child->isWindow())
            continue;
        if (qobject_cast<Panel*>(child)) {
            // The container stops borrowing its parent's look but keeps the colour it shows now.
            drawOwnBackground(control);
            setOwnColor(control, control->palette().color(QPalette::Window));
            setOwnColor(child, color);
        }
        ColorPanels(child, color);
    }
}

void SetPositionSilently(QScrollBar* scrollBar, int32_t position)
{
    if (!scrollBar)
        return;
    const QSignalBlocker blocker(scrollBar);
    scrollBar->setValue(position);
}

int32_t roundToPosition(long double value)
{
    if (std::isnan(value))
        return 0;
    constexpr long double lowest = std::numeric_limits<int32_t>::min();
    constexpr long double highest = std::numeric_limits<int32_t>::max();
    // nearbyint follows the default rounding mode, which breaks ties to even.
    const long double rounded = std::nearbyint(value);
    if (rounded <= lowest)
        return std::numeric_limits<int32_t>::min();
    if (rounded >= highest)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

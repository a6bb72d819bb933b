#pragma once
// The line that names the picture pixel under the pointer: its place, its colour as delivered, its
// filter key, and whether the thresholds mark it and the maze has a wall there.

#include "image/baseimage.h"

#include <QPointF>
#include <QString>

#include <optional>

// at is the pointer in normalised picture coordinates, none outside the view; delivered is the
// picture as delivered, top row first, or null while there is none to describe.
QString readoutLine(const tbw32image* delivered, const tbw32image& maze, std::optional<QPointF> at, int high, int low);

#pragma once
// The occupancy picture of a run, "run-N-heat.png": where the object was, weighted by time, over the
// maze, with the zones outlined and named and a colour key of the seconds a cell held it. Drawn on the
// writer's thread at the run's end, from the run's frames, as the report is.

#include "runs/runfiles.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <vector>

class tbw32image;

struct RunHeatLayout {
    static constexpr int kCell = 8;  // picture pixels a side of one cell
    static constexpr int kColumns = 640 / kCell;
    static constexpr int kRows = 480 / kCell;
    static constexpr int kWidth = 640 + 120;  // the picture at its own size and the key beside it
    static constexpr int kHeight = 480;
};

// The seconds the object spent in each cell (row by row from the top), each frame counting until the
// next one and the last until endMs (frames in ms since the run's start).
std::vector<double> runOccupancy(const std::vector<RunFrame>& frames, int64_t endMs);

// A cell's colour at fraction (0..1) of the fullest cell's time: from deep blue through red to yellow.
QColor runHeatColour(double fraction);

QImage drawRunHeat(const std::vector<RunFrame>& frames, const RunLayout& layout, int64_t endMs, const tbw32image& maze);

#pragma once
// Snapshot files "snap" + number + ".bmp": each Grab takes a number whose file does not exist yet, and
// the file appears complete or not at all, so no earlier snapshot is ever replaced or left half-written
// (after a crash that lost the counter, with two programs on one folder, on a full disk).

#include <QString>

#include <cstdint>

class tbw32image;

struct SnapshotResult {
    bool saved = false;
    QString fileName;        // "snap5.bmp", when saved
    QString failure;         // why not, in plain words, when not saved
    int32_t nextNumber = 0;  // where the next search starts: past the number used, or unchanged
};

// The largest number a snapshot may take; the counter must still be able to step past it.
inline constexpr int32_t kLastSnapshotNumber = INT32_MAX - 1;

QString snapshotFileName(int32_t number);

// Writes image into folder as the first "snapN.bmp", N from firstNumber on, that does not exist (a
// folder of that name counts as existing). A negative firstNumber starts at 0.
SnapshotResult saveSnapshot(tbw32image& image, const QString& folder, int32_t firstNumber);

#pragma once
// What a killed program left in the working folder, put right once at start by the writer: its
// unfinished snapshot files go, the snapshots it placed but could not log get their lines, and runs
// cut short get their runs.csv lines and report pictures.

#include <QString>

#include <functional>

class FramePipeline;

// done gets what was done, for the status line (empty when there was nothing), on the calling
// thread once the writer is through; limit is the one a recovered run's report draws when its
// lines name none.
void recoverAfterCrash(FramePipeline& pipeline, int limit, std::function<void(const QString&)> done);

#pragma once
// The run's tally: the alarm events, their clips and snapshots of the run going on.

#include "events/event.h"

class RunLog;

class RunSink {
public:
    explicit RunSink(RunLog& run) : m_run(run) { }

    void take(const Event& event);

private:
    RunLog& m_run;
};

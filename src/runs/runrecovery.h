#pragma once
// Runs cut short by a crash, completed at the next start from what their files and events.csv hold.

#include "runs/runlog.h"

#include <QList>
#include <QString>
#include <QStringList>

class tbw32image;

// What recoverRuns did, for the status line.
struct RunRecovery {
    QList<int> recovered;  // runs given their runs.csv line, in number order
    QStringList notes;     // what the user should know of a recovered run (its start guessed, lines skipped)
    QStringList failures;  // what could not be done, each naming the file and why

    // "run 3 recovered after a crash", with the notes and failures; empty when there was nothing.
    QString statusText() const;
};

// For the working folder, once at start: every run-N.csv that no runs file lists, and that no running
// program holds open, gets its runs.csv line marked "recovered", with values from its whole lines (a
// last line cut off mid-way is left out) and from the run's lines in events.csv: start and subject
// from its "run start" line (the file's time without one, which the notes say), end = start +
// duration, the alarm lines, the snapshots and the clips. Its run-N.png is drawn when missing, over
// maze with the limit the run's events.csv lines name (limit without one). A report a killed program
// left half written is removed. No run file is ever changed. Never throws.
RunRecovery recoverRuns(const QString& folder, const tbw32image& maze, int limit,
    RunLog::Clock clock = &QDateTime::currentDateTime);

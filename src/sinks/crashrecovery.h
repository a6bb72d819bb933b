#pragma once
// What a killed program leaves in its working folder, put right once at start: the hidden part files
// of snapshots it was writing, and the last snapshots it placed but did not live to record in
// "events.csv". Nothing else in the folder is touched, and the log is only appended to.

#include <QString>
#include <QStringList>

class EventLog;

// The detail of a "snapshot recovered" line added at start; its time is the file's modification time.
inline constexpr char kRecoveredSnapshotDetail[] = "found after a crash, time of the file";

struct CrashRecovery {
    QStringList removedParts;     // ".snap-PID-N.part" files removed, by name
    QStringList loggedSnapshots;  // "snapN.bmp" given their line, in number order
    QStringList failures;         // what could not be done, each naming the file, the folder and why

    // One line for the status bar; empty when there was nothing to put right or to tell.
    QString statusText() const;
};

// For the working folder, once at start:
// - removes each regular file ".snap-PID-N.part" whose PID no longer runs (a process of another user
//   counts as running, and so does this one);
// - appends to events.csv a "snapshot recovered" line for each regular file "snapM.bmp" numbered after the
//   highest snapshot the log names, in number order. A log that is missing or names no snapshot gets
//   nothing: there is no "last one" to be after, so every snapshot there counts as the user's own.
// Never throws; every failure is in the result.
CrashRecovery recoverWorkFolder(const QString& folder, EventLog& log);

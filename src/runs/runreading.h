#pragma once
// Reading back what a run left: the lines of a run file, and a run's lines in events.csv. Every line
// is checked; one that is not the program's is skipped and counted, never trusted.

#include "runs/runfiles.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace runfolder {

// Exactly the seconds a run file writes, with 1 to 3 decimals: the ms, or nothing.
std::optional<int64_t> parseSeconds(std::string_view text);
// One frame's line of a run file, or nothing when it is not one.
std::optional<RunFrame> parseRunLine(std::string_view line);

struct RunFileContent {
    std::vector<RunFrame> frames;
    int skipped = 0;   // whole lines that are not a frame's
    bool ours = true;  // begins with a run file's header, or not even that was written
};

// Reads the run file open as fd; 0 or why it could not be read.
int readRunFile(int fd, RunFileContent& content);

// A run's lines in events.csv after its last "run start" line.
struct RunEvents {
    bool started = false;
    QDateTime start;
    QString subject;
    std::optional<int> limit;
    int alarms = 0;
    // Alarm events by their local time: start, and end once its "alarm end" line came.
    struct Alarm {
        QDateTime start;
        std::optional<QDateTime> end;
        std::optional<int64_t> durationMs;
    };
    std::vector<Alarm> alarmEvents;
    QStringList snapshots, clips;
};

// Collects from folder's events.csv the lines of the runs in wanted. 0, ENOENT without the file, or
// why it could not be read.
int readRunEvents(const QString& folder, std::map<int, RunEvents>& wanted);

}  // namespace runfolder

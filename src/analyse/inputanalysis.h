#pragma once
// The analysis of one recording, on the thread that calls it: its frames decoded one after the other
// and each given to a pipeline of its own, as the window gives it a camera's; one run over the whole
// recording, with the collision count and the object's position of every frame always measured. Its
// folder gets "events.csv" (the window's layout, every line with the frame's time in the video and
// its number), "frames.csv", "report.png", "heat.png" and with zones "zones.csv" (a run's lines,
// report, occupancy and zones), "summary.csv", and with clips or snapshots asked for, the alarm clips
// and snapshots. Under the trial's rules ([run] start, end or maxtime other than their defaults) the
// rules start and end the runs, as in the window: the recording then holds any number of runs, each
// with numbered files as the window's ("run-N.csv", "run-N.png", "run-N-heat.png",
// "run-N-zones.csv"), and summary.csv has a line a run.

#include "analyse/settingssnapshot.h"
#include "runs/runlog.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// What every job's analysis starts from; read only while the jobs run.
struct AnalysisSetup {
    SettingsSnapshot settings;
    QString mazePath;
    QString subject;  // the recording's own, never the settings file's
    bool clips = false;
    bool snapshots = false;
    double sequenceRate = 25;
    int conversionThreads = 1;  // for each job's colour conversion
    int decoderThreads = 1;     // at most, for each job's decoder
};

// How one recording's analysis is getting on, written by its job and read by the progress display.
struct InputProgress {
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> positionMs{0};   // the last frame's time in the video
    std::atomic<int64_t> durationMs{-1};  // the recording's length, -1 while unknown
    std::atomic<int64_t> startedAtMs{0};  // on the steady clock
};

enum class InputEnd { Complete, Failed, Stopped };

struct InputOutcome {
    InputEnd end = InputEnd::Failed;
    QString reason;  // why it failed: the recording cannot be read (on), or its results are incomplete
    // The recording's one run, or under the trial's rules the last run with the recording's frames
    // and all the runs' alarms.
    RunSummary summary;
    // Under the trial's rules, every run in the order they ended (summary.csv's lines).
    std::vector<RunSummary> runs;
};

// The clip of an alarm event whose first frame is at timeMs in the video: "alarm-000105.123.mkv".
QString analysisClipName(int64_t timeMs);

// Analyses input into folder, which exists and is the recording's own. stop ends it early, between two
// frames, leaving every file whole. tell gets, from this thread, what the user should hear on the way
// (a maze of another size, a file that could not be written, frames the decoder dropped). Writes
// folder's summary.csv at the end. A result that could not be written whole (a line, a picture, a
// clip, the summary) makes the analysis failed, with what is missing in the reason.
InputOutcome analyseInput(const QString& input, const QString& folder, const AnalysisSetup& setup,
    const std::atomic<bool>& stop, InputProgress& progress, const std::function<void(const QString&)>& tell);

// The summary of a recording whose analysis has not ended (or never began), with that status.
RunSummary unfinishedSummary(const AnalysisSetup& setup, const QString& status);

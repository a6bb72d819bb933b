#pragma once
// The files of a run, an attempt of the object through the maze between two clicks of Start/end, in
// the working folder:
// - "run-N.csv": one line per processed frame, appended as the run goes and handed to the system at
//   least once a second of the frames' own time, so that a crash loses at most that last second;
// - "runs.csv": one line per finished run, appended whole; a file of another layout is put aside as
//   events.csv is, never rewritten;
// - "run-N.png": the run's report picture (see runreport.h), placed complete or not at all.
// N is the first number from 1 whose files do not exist and that no runs file lists, so nothing is
// ever replaced. A run file without its line in runs.csv is a run cut short by a crash: recoverRuns
// gives it its line at the next start, from what the file and events.csv hold.
//
// The analysis of a recording is one run in a folder of its own: its files then have fixed names
// ("frames.csv", "report.png") and it gets no runs.csv line (see RunFiles).
//
// The frames of a run are kept in memory as well (reserved for ten minutes at 60 frames a second,
// growing beyond that), so that a disk that fails in the middle costs the summary and the report
// nothing, and the lines not yet written are tried again every second until the disk takes them.


#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class tbw32image;

inline constexpr char kRunsLogName[] = "runs.csv";
inline constexpr char kRunsLogHeader[] =
    "run,subject,start,end,duration,frames,alarms,frames_above,time_above,highest,path_length,snapshots,clips,status";
inline constexpr char kRunFileHeader[] = "time,frame,count,above,pixels,x,y";
inline constexpr char kRunComplete[] = "complete";
inline constexpr char kRunRecovered[] = "recovered";

// "run-3.csv", "run-3.png".
QString runFileName(int number);
QString runReportName(int number);

// Where a run's files go. The window's runs are numbered, each listed in runs.csv; the analysis of a
// recording writes its one run under fixed names in a folder of its own, where no number is looked
// for and no runs.csv is made: what it sums up goes into its own summary.
struct RunFiles {
    QString frames;  // the frames' lines; empty: run-N.csv
    QString report;  // the report picture; empty: run-N.png
    bool listed = true;  // the finished run gets its runs.csv line
    // Shown in the report's title after the subject: which recording the run is of.
    QString caption;

    static RunFiles numbered() { return RunFiles(); }
    static RunFiles fixed(const QString& frames, const QString& report, const QString& caption = QString())
    {
        return RunFiles{frames, report, false, caption};
    }
};
inline constexpr char kAnalysisFramesName[] = "frames.csv";
inline constexpr char kAnalysisReportName[] = "report.png";

// One processed frame. To RunLog::addFrame its time is the frames' own clock, the one begin got;
// everywhere else (RunLog::frames, drawRunReport) it is the time since the run's start.
struct RunFrame {
    int64_t timeMs = 0;
    int32_t count = 0;   // the collision count
    bool above = false;  // count above the limit
    int32_t pixels = 0;  // the object's pixels
    std::optional<QPointF> at;  // the object's centroid in picture coordinates (y from the top row)
};

// An alarm event of the run, in ms since the run's start; no end while it goes on.
struct RunAlarm {
    int64_t startMs = 0;
    std::optional<int64_t> endMs;
};

struct RunSummary {
    int number = 0;
    QString subject;
    QDateTime start, end;  // local time
    int64_t durationMs = 0;  // the run's own time, on the frames' clock
    int frames = 0;
    int alarms = 0;  // alarm events that started during the run
    int framesAbove = 0;
    // Each frame above the limit counts until the next frame, the last one until the run's end.
    int64_t timeAboveMs = 0;
    int highest = 0;
    // Summed distance between consecutive frames that both have a position, in picture pixels.
    double pathLength = 0;
    QStringList snapshots, clips;  // file names in the order they were taken, each once
    bool recovered = false;
    // How it ended when that is neither "complete" nor "recovered": an analysis that was stopped or
    // could not read its recording to the end.
    QString status;
    // An analysis: the frames its recording's decoder dropped (a recording at a fixed frame rate).
    int64_t dropped = 0;
};

// The summary's line in runs.csv with its newline: times as events.csv writes them (ISO 8601 local
// time with milliseconds and the offset from UTC), duration and time above in seconds with 3 decimals,
// path length with 2, snapshots and clips each joined by single spaces, the subject quoted where CSV
// needs it and line breaks in it turned into spaces.
QString runsLine(const RunSummary& summary);

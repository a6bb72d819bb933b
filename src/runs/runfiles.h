#pragma once
// The files of a run, an attempt of the object through the maze between two clicks of Start/end, in
// the working folder:
// - "run-N.csv": one line per processed frame, appended as the run goes and handed to the system at
//   least once a second of the frames' own time, so that a crash loses at most that last second and
//   the frames still waiting for their speed (half the smoothing window, see runmeasures.h);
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


#include "runs/runmeasures.h"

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
    "run,subject,start,end,duration,frames,alarms,frames_above,time_above,highest,path_length,snapshots,clips,status,"
    "unit,distance,mean_speed,max_speed,goal_latency,immobile,seen,zones";
inline constexpr char kRunFileHeader[] = "time,frame,count,above,pixels,x,y,zone,speed";
// Run files of the layout before zones and speeds, still read back.
inline constexpr char kRunFileHeaderBefore[] = "time,frame,count,above,pixels,x,y";
inline constexpr char kRunZonesHeader[] = "zone,kind,entries,time,first_entry,distance,alarms";
inline constexpr char kRunComplete[] = "complete";
inline constexpr char kRunRecovered[] = "recovered";

// "run-3.csv", "run-3.png", "run-3-zones.csv", "run-3-heat.png".
QString runFileName(int number);
QString runReportName(int number);
QString runZonesName(int number);
QString runHeatName(int number);

inline constexpr char kAnalysisFramesName[] = "frames.csv";
inline constexpr char kAnalysisReportName[] = "report.png";
inline constexpr char kAnalysisZonesName[] = "zones.csv";
inline constexpr char kAnalysisHeatName[] = "heat.png";

// Where a run's files go. The window's runs are numbered, each listed in runs.csv; the analysis of a
// recording writes its one run under fixed names in a folder of its own, where no number is looked
// for and no runs.csv is made: what it sums up goes into its own summary.
struct RunFiles {
    QString frames;  // the frames' lines; empty: run-N.csv
    QString report;  // the report picture; empty: run-N.png
    bool listed = true;  // the finished run gets its runs.csv line
    // Shown in the report's title after the subject: which recording the run is of.
    QString caption;
    QString zones;  // the zones' measures; empty: run-N-zones.csv
    QString heat;   // the occupancy picture; empty: run-N-heat.png

    static RunFiles numbered() { return RunFiles(); }
    static RunFiles fixed(const QString& frames, const QString& report, const QString& caption = QString(),
        const QString& zones = kAnalysisZonesName, const QString& heat = kAnalysisHeatName)
    {
        return RunFiles{frames, report, false, caption, zones, heat};
    }
};

// One processed frame. To RunLog::addFrame its time is the frames' own clock, the one begin got;
// everywhere else (RunLog::frames, drawRunReport) it is the time since the run's start.
struct RunFrame {
    int64_t timeMs = 0;
    int32_t count = 0;   // the collision count
    bool above = false;  // count above the limit
    int32_t pixels = 0;  // the object's pixels
    std::optional<QPointF> at;  // the object's centroid in picture coordinates (y from the top row)
    int zone = -1;  // the run's zone holding the centroid (see RunLayout), -1 for none
    std::optional<double> speed = std::nullopt;  // the smoothed track's speed in units a second, once measured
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
    // The track's measures; none for a run recovered after a crash.
    std::optional<RunMeasured> measured;
};

// The summary's line in runs.csv with its newline: times as events.csv writes them (ISO 8601 local
// time with milliseconds and the offset from UTC), duration and time above in seconds with 3 decimals,
// path length with 2, snapshots and clips each joined by single spaces, the subject quoted where CSV
// needs it and line breaks in it turned into spaces; then the measures (distance and speeds with 2
// decimals, the latency and the still time in seconds with 3, the share seen with 3), empty without.
QString runsLine(const RunSummary& summary);
// The measures' columns of runsLine, without a leading comma.
QStringList measureFields(const std::optional<RunMeasured>& measured);
// The zones file: its header and one line a zone, in the zones' order.
QString zonesFileText(const RunMeasured& measured);

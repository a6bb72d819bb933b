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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
};

// The summary's line in runs.csv with its newline: times as events.csv writes them (ISO 8601 local
// time with milliseconds and the offset from UTC), duration and time above in seconds with 3 decimals,
// path length with 2, snapshots and clips each joined by single spaces, the subject quoted where CSV
// needs it and line breaks in it turned into spaces.
QString runsLine(const RunSummary& summary);

class FileWriter;
struct SnapshotTicket;

class RunLog {
public:
    using Clock = QDateTime (*)();
    using Files = RunFiles;
    // How a file's trouble is told: on the status line, as a problem for the user, or both.
    enum class Tell { Status, Problem, Both };
    using Reporter = std::function<void(const QString& text, Tell how)>;

    // Every file of the run is written by writer, on its thread; clock names a runs.csv put aside
    // (tests give one of their own).
    explicit RunLog(FileWriter& writer, Clock clock = &QDateTime::currentDateTime);
    RunLog(FileWriter& writer, const Files& files, Clock clock = &QDateTime::currentDateTime);
    // A run still going on keeps what was written of it: the next start recovers it.
    ~RunLog();
    // As the destructor: the run going on is written and closed unended, and nothing more is told.
    void close();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Where trouble with the run's files is told, on the thread that owns the writer, once the
    // writer met it.
    void setReporter(Reporter reporter) { m_reporter = std::move(reporter); }

    // Starts a run in folder at wallStart (local time) and startTimeMs (the frames' clock), numbered
    // N, the first number from 1 whose files do not exist and that no runs file lists: the writer
    // looks, and the number the run gets at once is the one it expects (numberTicket() follows what
    // the writer found). A file that cannot be created or written (a full disk, the folder gone) is
    // told, and the run goes on in memory. Refused, with the reason, while a run goes on. Under
    // fixed names the run is number 1 and its file is made new or not at all: one of that name
    // already there is kept, and the run goes on in memory.
    std::optional<QString> begin(const QString& folder, const QString& subject, const QDateTime& wallStart,
        int64_t startTimeMs);
    bool isRunning() const { return m_running; }
    // The names the next run's files take; ignored while a run goes on.
    void setFiles(const Files& files)
    {
        if (!m_running)
            m_files = files;
    }
    int number() const { return m_number; }
    // The run's number as the writer found it, for the lines written after its start.
    std::shared_ptr<const std::atomic<int>> numberTicket() const;

    // One frame's line, handed to the writer at least once a second of the frames' own time. Nothing
    // is allocated unless the reserve is used up.
    void addFrame(const RunFrame& frame);
    // Hands the lines not yet handed over to the writer now, e.g. when the source is lost.
    void flush();

    // An alarm event started at startMs (the frames' clock); endMs when it is known already.
    void addAlarmEvent(int64_t startMs, std::optional<int64_t> endMs = std::nullopt);
    // The latest alarm event still going on ended at endMs.
    void endAlarmEvent(int64_t endMs);
    // A snapshot of the run: its name counts once the writer has saved it.
    void addSnapshot(const std::shared_ptr<SnapshotTicket>& shot);
    void addSnapshot(const QString& name);
    void addClip(const QString& name);

    // Ends the run at wallEnd and endTimeMs (the frames' clock; never before the last frame) and
    // returns its summary at once; the writer then closes run-N.csv, draws run-N.png over maze with
    // limit, and appends the run's line to runs.csv, so that a crash in between leaves a run that
    // recovery completes (a run under fixed names gets no line). Each file that could not be written
    // is told, and a runs.csv put aside. Nothing happens without a run.
    RunSummary end(const QDateTime& wallEnd, int64_t endTimeMs, const tbw32image& maze, int limit);

    // "Run 3: 01:05.2, 2 alarms" at nowMs of the frames' clock; empty without a run.
    QString statusText(int64_t nowMs) const;
    // The frames so far, in ms since the run's start.
    const std::vector<RunFrame>& frames() const { return m_frames; }
    // The run's file and report names.
    QString framesFileName() const;
    QString reportFileName() const;

    // The writer's half of a run: its file, used on the writer's thread only.
    struct File;

private:
    // Reserved at the start of a run: ten minutes at 60 frames a second.
    static constexpr size_t kReservedFrames = 10 * 60 * 60;
    static constexpr int64_t kFlushIntervalMs = 1000;

    // Hands the frames not yet handed over to the writer.
    void post();
    void tell(const std::shared_ptr<std::vector<std::pair<QString, Tell>>>& words);

    FileWriter& m_writer;
    Clock m_clock;
    Files m_files;
    Reporter m_reporter;
    std::shared_ptr<int> m_alive;  // the writer's callbacks find the log gone once it is
    bool m_running = false;
    QString m_folder;
    int m_number = 0;
    int m_expected = 1;  // the number the next numbered run expects
    QString m_subject;
    QDateTime m_wallStart;
    int64_t m_startMs = 0;
    int64_t m_lastFlushMs = 0;
    size_t m_posted = 0;  // frames whose lines went to the writer
    std::string m_buffer;  // the lines of one hand-over, reused
    std::shared_ptr<File> m_file;

    std::vector<RunFrame> m_frames;
    std::vector<RunAlarm> m_alarms;
    std::vector<std::shared_ptr<SnapshotTicket>> m_shots;
    QStringList m_snapshots, m_clips;
};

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

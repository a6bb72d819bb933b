#pragma once
// The run going on: its frames kept in memory and handed to the writer as run-N.csv lines at least
// once a second of the frames' own time, its alarms, snapshots and clips, and at its end the report
// picture and its runs.csv line, written by the writer so that the window never waits for them (see
// runfiles.h for the files).

#include "runs/runfiles.h"

#include <QDateTime>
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
    // How the next run's track is measured, and over which zones and calibration; ignored while a
    // run goes on.
    void setMeasuring(const RunMeasureRules& rules, const RunLayout& layout)
    {
        if (!m_running) {
            m_rules = rules;
            m_layout = layout;
        }
    }
    const RunLayout& layout() const { return m_layout; }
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
    // The zones' own alarm events of the run, by the zones' places in the run's layout.
    void setZoneAlarms(const std::vector<int>& alarms);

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
    QString zonesFileName() const;
    QString heatFileName() const;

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
    RunMeasureRules m_rules;
    RunLayout m_layout;
    RunMeasures m_measures;
    std::vector<std::string> m_zoneNames;  // as run-N.csv writes them
    std::vector<RunAlarm> m_alarms;
    std::vector<std::shared_ptr<SnapshotTicket>> m_shots;
    QStringList m_snapshots, m_clips;
};

#pragma once
// The record of a watch: "events.csv" in the working folder, next to the snapshots. One line per
// event, written whole in one append; the file gets its header line when it is created and is never
// rewritten. A line that another program left unfinished is ended before ours starts, and ours is
// taken back again when the disk fills up in the middle of it, so every line stays whole. A file of
// an older layout is put aside under a name of its own and a new one begins, so that no file mixes
// two layouts.

#include <QDateTime>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

inline constexpr char kEventLogName[] = "events.csv";
// Columns are only ever added at the end: a reader that finds one by its place reads every layout.
inline constexpr char kEventLogHeader[] = "time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail,"
                                          "clip,duration,frames,run,video_time,frame";

struct EventRecord {
    QDateTime time;            // local time
    QString event;             // "alarm", "alarm end", "snapshot", "snapshot recovered", "source lost",
                               // "source back", "source ended", "clip saved", "segment saved",
                               // "segment removed", "recording paused", "recording resumed", "sound failed",
                               // "run start", "run end"
    std::optional<int> count;  // alarm: the collision count; alarm end: the highest of the event
    std::optional<int> limit;  // alarm: the limit it passed
    std::optional<int> high;   // alarm: the filter's upper threshold
    std::optional<int> low;    // alarm: the filter's lower threshold
    QString snapshot;          // the snapshot's file name, when one was written
    QString source;            // source events: the source as the status line names it
    QString detail;            // what happened, in plain words
    QString clip;                       // alarm: its clip; clip saved, segment saved, segment removed: the file
    std::optional<int64_t> durationMs;  // alarm end: from its first frame above the limit to its last;
                                        // clip saved, segment saved: the video's length
    std::optional<int> frames;          // alarm end: its frames above the limit; a saved file: its frames
    std::optional<int> run;             // the run going on when it happened
    // In the analysis of a recording: the frame's time in the video and its number from 0.
    std::optional<int64_t> videoTimeMs;
    std::optional<int64_t> frame;
};

// The record's line with its newline: the time as ISO 8601 local time with milliseconds and the
// offset from UTC, fields quoted where CSV needs it, line breaks inside a field turned into spaces.
QString eventLine(const EventRecord& record);

class EventLog {
public:
    using Clock = QDateTime (*)();
    // clock names the file put aside; tests give one of their own.
    explicit EventLog(Clock clock = &QDateTime::currentDateTime) : m_clock(clock) { }

    // Appends record to folder's events.csv. Returns why it could not, but only the first time in
    // a row, so that a failure is reported once and not with every event; nothing otherwise.
    // An events.csv whose first line is not today's header is first renamed to
    // "events-until-YYYYMMDD-HHMMSS.csv" (with "-2", "-3", ... when that name is taken; no file is
    // ever replaced), and the line goes to a new events.csv.
    std::optional<QString> append(const QString& folder, const EventRecord& record);
    // The last append failed.
    bool isFailing() const { return m_failing; }
    // The words for the status line on a file put aside since the last call, once; nothing otherwise.
    std::optional<QString> takeNotice();

private:
    // 0, or why the line could not be written.
    int write(const QString& folder, const EventRecord& record);

    Clock m_clock;
    bool m_failing = false;
    std::optional<QString> m_notice;
};

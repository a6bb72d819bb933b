#pragma once
// The record of a watch: "events.csv" in the working folder, next to the snapshots. One line per
// event, written whole in one append; the file gets its header line when it is created and is never
// rewritten. A line that another program left unfinished is ended before ours starts, and ours is
// taken back again when the disk fills up in the middle of it, so every line stays whole.

#include <QDateTime>
#include <QString>

#include <optional>

inline constexpr char kEventLogName[] = "events.csv";
inline constexpr char kEventLogHeader[] = "time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail";

struct EventRecord {
    QDateTime time;            // local time
    QString event;             // "alarm", "snapshot", "source lost", "source back", "source ended"
    std::optional<int> count;  // alarm: the collision count
    std::optional<int> limit;  // alarm: the limit it passed
    std::optional<int> high;   // alarm: the filter's upper threshold
    std::optional<int> low;    // alarm: the filter's lower threshold
    QString snapshot;          // the snapshot's file name, when one was written
    QString source;            // source events: the source as the status line names it
    QString detail;            // what happened, in plain words
};

// The record's line with its newline: the time as ISO 8601 local time with milliseconds and the
// offset from UTC, fields quoted where CSV needs it, line breaks inside a field turned into spaces.
QString eventLine(const EventRecord& record);

class EventLog {
public:
    // Appends record to folder's events.csv. Returns why it could not, but only the first time in
    // a row, so that a failure is reported once and not with every event; nothing otherwise.
    std::optional<QString> append(const QString& folder, const EventRecord& record);
    // The last append failed.
    bool isFailing() const { return m_failing; }

private:
    bool m_failing = false;
};

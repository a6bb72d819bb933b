#pragma once
// The record of a watch: "events.csv" in the working folder, next to the snapshots. One line per
// event, written whole in one append; the file gets its header line when it is created and is never
// rewritten. A line that another program left unfinished is ended before ours starts, and ours is
// taken back again when the disk fills up in the middle of it, so every line stays whole. A file of
// an older layout is put aside under a name of its own and a new one begins, so that no file mixes
// two layouts.

#include "events/eventline.h"

#include <QDateTime>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class EventLog {
public:
    using Clock = QDateTime (*)();
    // clock names the file put aside; tests give one of their own.
    explicit EventLog(Clock clock = &QDateTime::currentDateTime) : m_clock(clock) { }

    // Appends event to folder's events.csv. Returns why it could not, but only the first time in
    // a row, so that a failure is reported once and not with every event; nothing otherwise.
    // An events.csv whose first line is not today's header is first renamed to
    // "events-until-YYYYMMDD-HHMMSS.csv" (with "-2", "-3", ... when that name is taken; no file is
    // ever replaced), and the line goes to a new events.csv.
    std::optional<QString> append(const QString& folder, const Event& event);
    // The last append failed.
    bool isFailing() const { return m_failing; }
    // The words for the status line on a file put aside since the last call, once; nothing otherwise.
    std::optional<QString> takeNotice();

private:
    // 0, or why the line could not be written.
    int write(const QString& folder, const Event& event);

    Clock m_clock;
    bool m_failing = false;
    std::optional<QString> m_notice;
};

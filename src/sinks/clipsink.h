#pragma once
// Clip on alarm: an alarm event's start opens its clip (the recorder decides whether clips are on)
// and the event's line names it; its end lets the clip run on for its after-time. The recorder's own
// news (a file saved or removed, recording paused and resumed) goes on the channel as events.

#include "events/event.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class EventChannel;
class Recorder;

class ClipSink : public QObject {
    Q_OBJECT

public:
    // stem, when given, names a new clip by the frame's own time (the analysis names clips by their
    // time in the video); keepDays says how old a removed segment was.
    ClipSink(Recorder& recorder, EventChannel& channel, std::function<int()> keepDays,
        std::function<QString(int64_t frameMs)> stem = {}, QObject* parent = nullptr);

    void take(Event& event);

private:
    Recorder& m_recorder;
    std::function<QString(int64_t)> m_stem;
    // The alarms going on: "" for the main one, "zone NAME" for a zone's; and the latest end of those
    // that ended while others went on.
    QStringList m_going;
    std::optional<int64_t> m_lastEndMs;
};

/*
 * Links alarms and recordings in both directions. Alarm events handed to take() start and end
 * clips in the recorder, and a start is changed in place to carry its clip's name. The other way,
 * connections made in the constructor turn the recorder's signals into new events on the channel.
 * They hold the channel by reference, so it must outlive this object.
 */
#include "sinks/clipsink.h"

#include "events/eventchannel.h"
#include "record/recorder.h"

#include <algorithm>

ClipSink::ClipSink(Recorder& recorder, EventChannel& channel, std::function<int()> keepDays,
    std::function<QString(int64_t)> stem, QObject* parent)
    : QObject(parent), m_recorder(recorder), m_stem(std::move(stem))
{
    // The recorder tells on this thread; each becomes its event here.
    connect(&recorder, &Recorder::fileSaved, this, [&channel](const RecordedFile& file) {
        Event event;
        event.kind = file.kind == RecordedFile::Kind::Clip ? EventKind::ClipSaved : EventKind::SegmentSaved;
        event.clip = file.name;
        event.durationMs = file.durationMs;
        event.frames = file.frames;
        channel.publish(std::move(event));
    });
    connect(&recorder, &Recorder::paused, this, [&channel](const QString& reason) {
        Event event;
        event.kind = EventKind::RecordingPaused;
        event.detail = reason;
        channel.publish(std::move(event));
    });
    connect(&recorder, &Recorder::resumed, this, [&channel](const QString& detail) {
        Event event;
        event.kind = EventKind::RecordingResumed;
        event.detail = detail;
        channel.publish(std::move(event));
    });
    // keepDays is asked at each removal, so the text gives the value of that moment, or 0 without
    // a function.
    connect(&recorder, &Recorder::segmentRemoved, this, [&channel, keepDays = std::move(keepDays)](const QString& name) {
        Event event;
        event.kind = EventKind::SegmentRemoved;
        event.clip = name;
        event.detail = QString("older than %1 days").arg(keepDays ? keepDays() : 0);
        channel.publish(std::move(event));
    });
}

void ClipSink::take(Event& event)
{
    // Both recorder calls need the frame's time; without it even an alarm's end leaves m_going
    // unchanged.
    if (!event.frameMs)
        return;
    // The main alarm and each zone's are apart; the clip runs while any of them lasts, and on from the
    // last one's end.
    const bool zone = event.kind == EventKind::ZoneAlarm || event.kind == EventKind::ZoneAlarmEnd;
    // The prefix keeps even an unnamed zone apart from the main alarm's empty key.
    const QString which = zone ? "zone " + event.zone : QString();
    if (event.kind == EventKind::Alarm || event.kind == EventKind::ZoneAlarm) {
        // A repeated start is listed once but still reaches the recorder.
        if (!m_going.contains(which))
            m_going.append(which);
        event.clip = m_recorder.eventStarted(*event.frameMs, event.time, m_stem ? m_stem(*event.frameMs) : QString());
    } else if (event.kind == EventKind::AlarmEnd || event.kind == EventKind::ZoneAlarmEnd) {
        m_going.removeAll(which);
        // Ends may come out of order: with ends at 9000 and then 8000, the recorder gets 9000.
        m_lastEndMs = std::max(m_lastEndMs.value_or(*event.frameMs), *event.frameMs);
        if (m_going.isEmpty()) {
            m_recorder.eventEnded(*m_lastEndMs);
            // Otherwise this end could outlast a later alarm's smaller one.
            m_lastEndMs.reset();
        }
    }
}

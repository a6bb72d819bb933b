#include "sinks/clipsink.h"

#include "events/eventchannel.h"
#include "record/recorder.h"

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
    if (!event.frameMs)
        return;
    if (event.kind == EventKind::Alarm)
        event.clip = m_recorder.eventStarted(*event.frameMs, event.time, m_stem ? m_stem(*event.frameMs) : QString());
    else if (event.kind == EventKind::AlarmEnd)
        m_recorder.eventEnded(*event.frameMs);
}

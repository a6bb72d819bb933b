// The window's part in the evidence of an alarm: the clip and the whole watch on video, the sound at
// an event's start, and their lines in the event log and on the status line.

#include "app/plindoform.h"

#include "app/AviCap32.h"
#include "app/recordingdialog.h"
#include "app/statusline.h"
#include "core/steadyclock.h"
#include "pipeline/framepipeline.h"
#include "record/recorder.h"
#include "settings/settingsmodel.h"
#include "sound/alarmsound.h"

#include <QPushButton>

#include <chrono>

// Ties alarm events to the recorder and the sound, and carries what those two report to the event
// log and the status line. The pipeline calls the started and ended hooks; the answers come back
// as signals, whose handlers fill an EventRecord and pass it to the pipeline. The pause, resume
// and activity handlers share RecordingPaused, so that ordinary activity text does not replace the
// reason for a pause. This has to run before the first recordFrame, because it creates Record.
void TPlindofrm::connectRecording()
{
    Record = new Recorder(*Settings, this);
    Sound = new AlarmSound(this);
    FramePipeline::EventHooks hooks;
    hooks.started = [this](int64_t firstFrameMs, const QDateTime& wall) {
        // The settings are read at each event's start, so a change applies from the next event
        // without wiring the hooks again.
        if (Settings->alarmSound())
            Sound->play(Settings->alarmSoundFile(), Settings->alarmSoundSink());
        return Record->eventStarted(firstFrameMs, wall);
    };
    hooks.ended = [this](int64_t lastAboveMs) { Record->eventEnded(lastAboveMs); };
    Pipeline->setEventHooks(std::move(hooks));

    connect(Record, &Recorder::fileSaved, this, [this](const RecordedFile& file) {
        EventRecord record;
        record.event = file.kind == RecordedFile::Kind::Clip ? "clip saved" : "segment saved";
        record.clip = file.name;
        record.durationMs = file.durationMs;
        record.frames = file.frames;
        Pipeline->recordEvent(record);
    });
    connect(Record, &Recorder::paused, this, [this](const QString& reason) {
        RecordingPaused = true;
        Status->setRecording("recording paused: " + reason);
        EventRecord record;
        record.event = "recording paused";
        record.detail = reason;
        Pipeline->recordEvent(record);
    });
    connect(Record, &Recorder::resumed, this, [this](const QString& detail) {
        RecordingPaused = false;
        // Activity texts that came during the pause were dropped, so the current one is fetched
        // here.
        Status->setRecording(Record->activity());
        EventRecord record;
        record.event = "recording resumed";
        record.detail = detail;
        Pipeline->recordEvent(record);
    });
    connect(Record, &Recorder::activityChanged, this, [this](const QString& text) {
        if (!RecordingPaused)
            Status->setRecording(text);
    });
    connect(Record, &Recorder::segmentRemoved, this, [this](const QString& name) {
        EventRecord record;
        record.event = "segment removed";
        record.clip = name;
        record.detail = QString("older than %1 days").arg(Settings->recordKeepDays());
        Pipeline->recordEvent(record);
    });
    connect(Record, &Recorder::problem, this, [this](const QString& reason) {
        // Shown even during a pause, in place of its reason; RecordingPaused stays as it was.
        Status->setRecording(reason);
        reportLater(reason);
    });
    connect(Sound, &AlarmSound::failed, this, [this](const QString& reason) {
        Status->setProblem(reason);
        EventRecord record;
        record.event = "sound failed";
        record.detail = reason;
        Pipeline->recordEvent(record);
    });
    connect(burecording, &QPushButton::clicked, this, [this] {
        RecordingDialog dialog(*Settings, this);
        dialog.exec();
    });
}

void TPlindofrm::recordFrame(const FrameHeader& header)
{
    // A negative time means the frame has none: -1 becomes the steady clock's present reading,
    // while 0 is passed on as 0.
    Record->pushFrame(header.lpData, header.dwBytesUsed, header.timeMs >= 0 ? header.timeMs : steadyMs());
}

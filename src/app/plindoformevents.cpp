// The window's part in the event channel: its sinks (events.csv, snapshots, clips and the watch on
// video, the sound, the run's tally) wired as the analysis wires them, and the status line's own
// sink last.

#include "app/plindoform.h"

#include "app/AviCap32.h"
#include "app/recordingdialog.h"
#include "app/statusline.h"
#include "core/steadyclock.h"
#include "mqtt/mqttsink.h"
#include "pipeline/framepipeline.h"
#include "record/recorder.h"
#include "settings/settingsmodel.h"
#include "sinks/sinkwiring.h"
#include "sound/alarmsound.h"
#include "web/webview.h"

#include <QPushButton>


void TPlindofrm::connectRecording()
{
    Record = new Recorder(*Settings, this);
    Sound = new AlarmSound(this);
    SinkChoice choice;
    choice.recorder = Record;
    choice.sound = Sound;
    if (Web)
        choice.web = [web = Web](const Event& event) { web->take(event); };
    choice.status = [this](const Event& event) { showOnStatusLine(event); };
    choice.mqtt = true;
    choice.notify = true;
    choice.watchStatus = [this] { return watchStatus(); };
    WatchSinks* sinks = wireSinks(*Pipeline, *Settings, choice);
    connect(sinks->mqtt, &MqttSink::problemGone, this, [this] {
        if (MqttProblemShown)
            Status->setProblem(QString());
        MqttProblemShown = false;
    });
    // The command topic, when [mqtt] commands is on: the same as the buttons and the Start/end box.
    connect(sinks->mqtt, &MqttSink::command, this, [this](const QString& word) {
        if (word == QLatin1String("grab"))
            bugrabClick();
        else if (word == QLatin1String("start"))
            Settings->setStart(true);
        else if (word == QLatin1String("end"))
            Settings->setStart(false);
        else if (word == QLatin1String("connect"))
            btnConnectClick();
    });

    connect(Record, &Recorder::activityChanged, this, [this](const QString& text) {
        if (!RecordingPaused)
            Status->setRecording(text);
    });
    connect(Record, &Recorder::problem, this, [this](const QString& reason) {
        Status->setRecording(reason);
        reportLater(reason);
    });
    connect(burecording, &QPushButton::clicked, this, [this] {
        RecordingDialog dialog(*Settings, this);
        dialog.exec();
    });
}

void TPlindofrm::showOnStatusLine(const Event& event)
{
    switch (event.kind) {
    case EventKind::RecordingPaused:
        RecordingPaused = true;
        Status->setRecording("recording paused: " + event.detail);
        break;
    case EventKind::RecordingResumed:
        RecordingPaused = false;
        Status->setRecording(Record->activity());
        break;
    case EventKind::SoundFailed:
        Status->setProblem(event.detail);
        break;
    case EventKind::WritingBehind:
        Status->setProblem(QStringLiteral("Writing behind: ") + event.detail);
        break;
    case EventKind::WritingCaughtUp:
        Status->setProblem(QString());
        break;
    case EventKind::MqttProblem:
        MqttProblemShown = true;
        Status->setProblem(QStringLiteral("MQTT: ") + event.detail);
        break;
    case EventKind::StartProblem:
        Status->addStartProblem(event.detail);
        break;
    case EventKind::ZoneRefused:
        Status->addStartProblem(QString("Zone \"%1\" refused: %2").arg(event.zone, event.detail));
        break;
    default:
        break;
    }
}

int64_t TPlindofrm::recordFrame(const FrameHeader& header)
{
    const int64_t timeMs = header.timeMs >= 0 ? header.timeMs : steadyMs();
    Record->pushFrame(header.lpData, header.dwBytesUsed, timeMs);
    return timeMs;
}

void TPlindofrm::stampRecordedFrame(int64_t timeMs, const FrameResult& result)
{
    // Reading the local time costs a frame more than its pixel work's tenth: only while it is used.
    if (!Settings->recordStamp() || (!Settings->recordClips() && !Settings->recordWatch()))
        return;
    // The frame's wall time: now, less the time since the camera gave it.
    const QDateTime wall = QDateTime::currentDateTime().addMSecs(-std::max<int64_t>(0, steadyMs() - timeMs));
    Record->stampFrame(timeMs, wall, result.counted ? result.count : -1);
}

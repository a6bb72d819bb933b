#pragma once
// The one place the watch's sinks are put on the event channel, for the window and the analysis
// alike: each caller chooses which it has. The order is the channel's: sinks that add to an event
// (the snapshot's ticket, the clip's name) come before those that record it, and a new sink is one
// more line here.

#include "events/eventjson.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class AlarmSound;
class CommandSink;
class DesktopNotice;
class EventsFileSink;
class FramePipeline;
class MqttSink;
class Recorder;
class SettingsModel;
class SnapshotSink;
class WebhookSink;
struct Event;

struct SinkChoice {
    bool eventsFile = true;  // the lines of events.csv
    bool snapshots = true;   // Grab and Snap on alarm
    Recorder* recorder = nullptr;  // clips on alarm and the recorder's news; none: no clips
    std::function<QString(int64_t frameMs)> clipStem;  // names new clips by the frame's time
    AlarmSound* sound = nullptr;   // sound on alarm; none: no sound
    std::function<void(const Event&)> web;     // the web view's list of events; none: no web view
    std::function<void(const Event&)> status;  // the caller's own last word (the status line)
    // The broker of [mqtt], when one is set, with the watch's status as it is now. The window's watch
    // is what others follow; an analysis publishes nothing.
    bool mqtt = false;
    std::function<WatchStatus()> watchStatus;
    // The user's command, web hook and desktop notice of [notify], each when it is set: the window's.
    bool notify = false;
};

// The sinks, owned together; their words reach the pipeline's signals (snapshotStatus,
// eventLogStatus, problem), where the window and the analysis already listen.
class WatchSinks : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    EventsFileSink* eventsFile = nullptr;
    SnapshotSink* snapshots = nullptr;
    MqttSink* mqtt = nullptr;
    CommandSink* command = nullptr;
    WebhookSink* webhook = nullptr;
    DesktopNotice* notice = nullptr;
};

// Subscribes the chosen sinks to pipeline's channel, in their order; the run going on is tallied
// always. The result is a child of parent (the pipeline when none is given).
WatchSinks* wireSinks(FramePipeline& pipeline, SettingsModel& settings, const SinkChoice& choice, QObject* parent = nullptr);

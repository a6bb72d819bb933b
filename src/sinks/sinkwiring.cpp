/*
 * Builds the sinks the caller chose and subscribes each to the pipeline's event channel. Every
 * subscriber gets the same Event by reference, so what one adds is there for those subscribed
 * later. The lambdas hold plain pointers to the sinks, so the returned object that owns them must
 * be alive whenever an event is published. The writer's backlog signals are turned into events and
 * published on the same channel, so they take the same path as the others.
 */
#include "sinks/sinkwiring.h"

#include "events/eventchannel.h"
#include "mqtt/mqttsink.h"
#include "notify/commandsink.h"
#include "notify/desktopnotice.h"
#include "notify/webhooksink.h"
#include "pipeline/framepipeline.h"
#include "settings/settingsmodel.h"
#include "sinks/clipsink.h"
#include "sinks/eventsfilesink.h"
#include "sinks/runsink.h"
#include "sinks/snapshotsink.h"
#include "sinks/soundsink.h"
#include "writer/filewriter.h"

#include <memory>

namespace {

// 2500 ms with 1 snapshot and 3 lines dropped gives "2.5 s behind; dropped 1 snapshot and 3
// lines"; with nothing dropped it is "2.5 s behind, nothing dropped".
QString caughtUpDetail(qint64 behindMs, qint64 snapshots, qint64 lines)
{
    QString text = QString("%1 s behind").arg(double(behindMs) / 1000.0, 0, 'f', 1);
    if (snapshots == 0 && lines == 0)
        return text + ", nothing dropped";
    // Only counts above zero enter the list, so a single entry is joined without a stray " and ".
    QStringList dropped;
    if (snapshots > 0)
        dropped << (snapshots == 1 ? QString("1 snapshot") : QString("%1 snapshots").arg(snapshots));
    if (lines > 0)
        dropped << (lines == 1 ? QString("1 line") : QString("%1 lines").arg(lines));
    return text + "; dropped " + dropped.join(" and ");
}

}  // namespace

WatchSinks* wireSinks(FramePipeline& pipeline, SettingsModel& settings, const SinkChoice& choice, QObject* parent)
{
    auto* sinks = new WatchSinks(parent ? parent : &pipeline);
    EventChannel& channel = pipeline.events();
    FileWriter& writer = pipeline.writer();
    // Asks the pipeline on each call rather than keeping a path, so a sink follows a change of the
    // working folder.
    const auto folder = [&pipeline] { return pipeline.workFolder(); };

    if (choice.snapshots) {
        sinks->snapshots = new SnapshotSink(writer, settings, folder, sinks);
        QObject::connect(sinks->snapshots, &SnapshotSink::status, &pipeline, &FramePipeline::snapshotStatus);
        QObject::connect(sinks->snapshots, &SnapshotSink::problem, &pipeline, &FramePipeline::problem);
        // Subscribed ahead of the run's tally and the events file: both read the ticket that take
        // puts into the event, and the picture's job must be posted to the writer before the line
        // that names it.
        channel.subscribe([sink = sinks->snapshots](Event& event) { sink->take(event); });
    }
    if (choice.recorder) {
        auto* clips = new ClipSink(*choice.recorder, channel, [&settings] { return settings.recordKeepDays(); },
            choice.clipStem, sinks);
        channel.subscribe([clips](Event& event) { clips->take(event); });
    }
    if (choice.sound) {
        auto* sound = new SoundSink(*choice.sound, settings, channel, sinks);
        channel.subscribe([sound](Event& event) { sound->take(event); });
    }
    // The tally has no QObject parent; the subscription itself keeps it alive through the shared
    // pointer.
    channel.subscribe([run = std::make_shared<RunSink>(pipeline.runLog())](Event& event) { run->take(event); });
    if (choice.eventsFile) {
        sinks->eventsFile = new EventsFileSink(writer, folder, sinks);
        QObject::connect(sinks->eventsFile, &EventsFileSink::status, &pipeline, &FramePipeline::eventLogStatus);
        QObject::connect(sinks->eventsFile, &EventsFileSink::problem, &pipeline, &FramePipeline::problem);
        channel.subscribe([sink = sinks->eventsFile](Event& event) { sink->record(event); });
    }
    // After the lines: it reads what the sinks before it added (the snapshot's and the clip's names).
    if (choice.mqtt) {
        sinks->mqtt = new MqttSink(settings, channel, choice.watchStatus, sinks);
        channel.subscribe([sink = sinks->mqtt](Event& event) { sink->take(event); });
    }
    // After the lines too; each hands the event on once its snapshot is on the disk.
    if (choice.notify) {
        sinks->command = new CommandSink(settings, channel, folder, sinks);
        channel.subscribe([sink = sinks->command](Event& event) { sink->take(event); });
        sinks->webhook = new WebhookSink(settings, channel, sinks);
        channel.subscribe([sink = sinks->webhook](Event& event) { sink->take(event); });
        sinks->notice = new DesktopNotice(settings, channel, folder, sinks);
        channel.subscribe([sink = sinks->notice](Event& event) { sink->take(event); });
    }
    // The caller's own functions come after all the sinks, so they see the event with what those
    // added, and they get it as const.
    if (choice.web)
        channel.subscribe([web = choice.web](Event& event) { web(event); });
    if (choice.status)
        channel.subscribe([status = choice.status](Event& event) { status(event); });

    // The writer's own news is on record too.
    QObject::connect(&writer, &FileWriter::behind, sinks, [&channel] {
        Event event;
        event.kind = EventKind::WritingBehind;
        event.detail = QStringLiteral("the disk does not keep up; lines and snapshots wait in memory");
        channel.publish(std::move(event));
    });
    QObject::connect(&writer, &FileWriter::caughtUp, sinks, [&channel](qint64 behindMs, qint64 snapshots, qint64 lines) {
        Event event;
        event.kind = EventKind::WritingCaughtUp;
        event.detail = caughtUpDetail(behindMs, snapshots, lines);
        channel.publish(std::move(event));
    });
    return sinks;
}

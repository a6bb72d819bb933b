#pragma once
// One event of the watch: everything "events.csv" records, as one typed value. Producers (the frame's
// work, the capture, the recorder, the sound, the writer) publish it on the event channel; sinks
// decide what to make of it (a line in events.csv, a run's tally, a snapshot, a clip, a sound, the
// status line). A sink earlier in the channel may add to it (the snapshot's and the clip's names)
// before later sinks record it.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class tbw32image;

enum class EventKind {
    Alarm,              // an alarm event starts: its first frame's count, limit and thresholds
    AlarmEnd,           // it ends: the highest count, its duration and frames above the limit
    Snapshot,           // Grab saved (or could not save) the frame as delivered
    SnapshotRecovered,  // a snapshot a killed program placed but could not log
    SourceLost,
    SourceBack,
    SourceEnded,
    ClipSaved,
    SegmentSaved,
    SegmentRemoved,
    RecordingPaused,
    RecordingResumed,
    SoundFailed,
    RunStart,  // the subject in detail
    RunEnd,    // the run's alarms in count, its duration and frames
    WritingBehind,     // the disk keeps the writer waiting
    WritingCaughtUp,   // it caught up: how far behind it was and what was dropped, in detail
    StartProblem,      // something wrong at start that the watch goes on without: the reason in detail
    FramesDropped,     // a recording's decoder left frames out: how many in frames, the time they span in durationMs
    ZoneRefused,       // a zone of the settings that cannot be used: the zone, and the reason in detail
    ZoneAlarm,         // a zone's own alarm starts (as Alarm, with the zone)
    ZoneAlarmEnd,      // it ends (as AlarmEnd, with the zone)
    MqttProblem,       // the broker refused or failed us: the reason in detail
    CommandIgnored,    // a remote command that was not understood: what, in detail
    CommandFailed,     // the user's alarm command failed: its exit status and standard error in detail
    WebhookFailed,     // the web hook could not deliver: the reason in detail
    NoticeFailed,      // the desktop notice could not be shown: the reason in detail
};
// How many kinds there are: the last one names it, so a new kind at the end moves it.
inline constexpr int kEventKindCount = int(EventKind::NoticeFailed) + 1;

// A snapshot handed to the writer: whether it was written is known only on the writer's thread, where
// the lines that name it are written after it.
struct SnapshotTicket {
    enum class State { Queued, Saved, Failed, Dropped };
    // Set last, once the names are, so that a thread that sees it settled reads them whole.
    std::atomic<State> state{State::Queued};
    QString fileName;  // when saved
    QString failure;   // when failed, in plain words
};

struct Event {
    EventKind kind = EventKind::Alarm;
    QDateTime time;  // local time; invalid: now, when it is published
    // The frame's own time on the monotonic clock (alarm: its first frame; alarm end: its last frame
    // above the limit), for the sinks that follow frames (clips, runs).
    std::optional<int64_t> frameMs;
    std::optional<int> count;  // alarm: the collision count; alarm end: the highest of the event; run end: alarms
    std::optional<int> limit;  // alarm: the limit it passed
    std::optional<int> high;   // alarm: the filter's upper threshold
    std::optional<int> low;    // alarm: the filter's lower threshold
    QString snapshot;          // the snapshot's file name, when one was written
    QString source;            // source events: the source as the status line names it
    QString detail;            // what happened, in plain words
    QString clip;              // alarm: its clip; clip saved, segment saved, segment removed: the file
    std::optional<int64_t> durationMs;  // alarm end: first to last frame above the limit; a saved file: its length;
                                        // frames dropped: the time they span
    std::optional<int> frames;          // alarm end: its frames above the limit; a saved file: its frames; frames dropped
    std::optional<int> run;             // the run going on when it happened
    // The run's number as the writer found it free, which may differ from the one the run started
    // under when another program took that number meanwhile: the lines use it.
    std::shared_ptr<const std::atomic<int>> runNumber;
    // In the analysis of a recording: the frame's time in the video and its number from 0.
    std::optional<int64_t> videoTimeMs;
    std::optional<int64_t> frame;
    QString zone;  // zone alarm, zone alarm end, zone refused: the zone's name

    // Grab and an alarm with Snap on alarm: the frame as the camera delivered it, valid while the
    // event is published; the snapshot sink copies it and leaves its ticket here.
    const tbw32image* picture = nullptr;
    std::shared_ptr<SnapshotTicket> shot;
};

#pragma once
// The work on one camera frame, apart from any window: the frame's copy, the filter, the collision
// count, the lamp, the alarm events, the maze's blink and blend, the run going on and the status
// texts in the corner. Its inputs (thresholds, limit, check boxes) come from the settings model as
// they are when the frame comes; what the window shows comes back as a plain result and a few
// signals. What happens (an alarm, a Grab, a run's start and end) is published on its event channel,
// whose sinks write the files through its writer: the frame's work itself never opens a file. The
// same unit serves the live window and the analysis of a recording.

#include "image/baseimage.h"
#include "overlay/baseoverlay.h"
#include "pixels/pixelops.h"
#include "pipeline/alarmblink.h"
#include "pipeline/alarmevents.h"
#include "events/eventchannel.h"
#include "pipeline/objecttrail.h"
#include "runs/runlog.h"
#include "writer/filewriter.h"
#include "zones/zones.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SettingsModel;

// The lamp beside Grab: unlit until a frame is counted, then lime at or under the limit, red above it.
enum class AlarmLamp { Unlit, Quiet, Alarm };

struct FrameResult {
    bool counted = false;  // Collision was on: count is this frame's
    int32_t count = 0;
    AlarmLamp lamp = AlarmLamp::Unlit;  // as it is after this frame
    // The zone the object's raw centre lies in, as its place in zones().zones; none outside every zone,
    // without an object, or when the object is not followed (no run and no trail).
    std::optional<size_t> zone;
};

class FramePipeline : public QObject {
    Q_OBJECT

public:
    static constexpr int32_t kFrameWidth = 640;
    static constexpr int32_t kFrameHeight = 480;
    static constexpr int32_t kStatusColor = 255;    // red, low byte first
    static constexpr int32_t kMarkerColor = 65280;  // green
    static constexpr char kMazeFile[] = "maze24.bmp";

    explicit FramePipeline(SettingsModel& settings, QObject* parent = nullptr);
    // Waits for the writer to write everything queued (finish it first to bound the wait).
    ~FramePipeline() override;

    // Where the maze, the scenes, the snapshots and "events.csv" are; empty (the default) means the
    // current folder at the time of each use.
    void setWorkFolder(const QString& folder) { m_workFolder = folder; }
    QString workFolder() const;

    // Loads the maze mask from the working folder. Returns what the user must hear: it is missing or
    // unreadable (the previous mask stays), or it is not of the frame's size.
    QStringList loadMaze();
    // Loads a picture of the working folder into image. On failure returns which file, in which
    // folder, what was wrong and what follows (consequence); image is then left as it was.
    std::optional<QString> loadPicture(const QString& name, tbw32image& image, const QString& consequence) const;

    // One camera frame up to the view: data holds bytes of 640 x 480 pixels, bottom row first.
    // timeMs is the frame's own time on a monotonic clock in milliseconds, which groups alarm frames
    // into events; without it the frame's time is when it comes, on the pipeline's steady clock.
    FrameResult ProcessPixels(const uint8_t* data, size_t bytes, std::optional<int64_t> timeMs = std::nullopt);
    // The channel every event of the watch goes on (see sinks/sinkwiring.h for who listens), and the
    // writer its sinks hand their files to.
    EventChannel& events() { return m_channel; }
    FileWriter& writer() { return m_writer; }
    // The run going on, for the sink that tallies its alarms.
    RunLog& runLog() { return m_run; }
    // The source was lost or the capture stops: an alarm event going on ends now, with its line, and
    // the trail's next point starts a new line.
    void endAlarmEvent();
    // In the analysis of a recording: the next frame's time in the video and its number, which every
    // line of the event log written for it carries. Nothing (the default) for a live camera.
    void setVideoPosition(std::optional<int64_t> videoTimeMs, std::optional<int64_t> frame)
    {
        m_videoTimeMs = videoTimeMs;
        m_videoFrame = frame;
    }
    // In the analysis of a recording: when it began on the wall clock. Every line of the event log then
    // has this plus its time in the video as its time, on one clock whenever the analysis runs.
    void setRecordingStart(const QDateTime& start) { m_recordingStart = start; }
    // The run going on ends now (the source was lost, a Connect, the window closes); while Start/end
    // stays checked the next frame starts the next one. The analysis of a recording gives the end on
    // the video's clock (its last frame's end) and on the wall (where the recording's date is known).
    // Returns the run's summary; an empty one when no run went on.
    // why: the "run end" line's detail, how the run ended ("manual" unless a rule of the trial ended it).
    RunSummary endRun(std::optional<int64_t> endTimeMs = std::nullopt, std::optional<QDateTime> wallEnd = std::nullopt,
        const QString& why = QStringLiteral("manual"));
    // The analysis of a recording: its one run is under these names, started before its first frame at
    // timeMs and wall (the recording's date, invalid when unknown) rather than at the first frame with
    // Start/end checked. Start/end must stay checked while it lasts.
    void setRunFiles(const RunFiles& files) { m_run.setFiles(files); }
    void startRun(int64_t timeMs, const QDateTime& wall) { beginRun(timeMs, wall); }
    // Hears each run's summary as the run ends, however it ended.
    void setRunEnded(std::function<void(const RunSummary&)> ended) { m_runEnded = std::move(ended); }
    // "Run N: MM:SS.s, K alarms" while a run goes on; how the last run ended when a rule of the trial
    // ended it ("Run N ended: the goal was reached"); empty otherwise.
    QString runStatus() const { return m_run.isRunning() ? m_run.statusText(m_lastFrameMs) : m_runEndedText; }
    bool isRunning() const { return m_run.isRunning(); }
    // The object in the last frame that looked for it: its centre, nothing when there was none.
    std::optional<PicturePoint> objectPosition() const { return m_objectAt; }
    int32_t objectPixels() const { return m_object.pixels; }
    // The frame went to the view, processingMs after its work began; the next frame's corner says so.
    void frameShown(int32_t processingMs) { m_lastProcessingMs = processingMs; }
    // A simulation scene instead of a camera frame: filtered when KoldisFilter is on, and without the
    // status texts, which belong to camera frames.
    void showScene(const tbw32image& scene);

    // The corner lines, "33.3 ms apart" (text is the time since the previous frame) and "1 ms work" (what
    // the previous frame's work took, to the view), go to
    // kCornerLayer, which the view draws in its own bottom-right corner; the marker word to layer 1.
    void DrawStatusTexts(TOverlaydata& overlay, int32_t color, const std::string& text);
    // The overlay layer whose texts the view shows as its corner lines (the image frame's kCornerLayer).
    static constexpr int kCornerLayer = 5;
    // The overlay layer the zones are drawn in, while the Zones box is on.
    static constexpr int kZoneLayer = 3;

    // Grab: the next frame is saved as the camera delivered it.
    void requestGrab() { GrabRequested = true; }
    // reset: the maze stops blinking until the next alarm; lamp, count and Maze box stay.
    void resetBlink() { Blink.reset(); }

    // The zones and the calibration from now on (read from the settings file when they change), on a
    // picture of kFrameWidth x kFrameHeight. What cannot be used goes on the channel: a zone refused
    // event a zone, a start problem for the calibration. A zone's alarm going on ends first. The zones
    // count against the maze as it is then, or as loadMaze loads it later: a MazeImage set otherwise
    // is set before.
    void setZones(ZoneSettings zones);
    const ZoneSettings& zones() const { return m_zones; }
    // Each zone's collision count in the last counted frame, by its place in zones().zones (0 for a
    // zone without a limit of its own).
    int32_t zoneCount(size_t zone) const { return zone < m_zoneWatch.size() ? m_zoneWatch[zone].count : 0; }
    // Each zone's own alarm events that started in the run going on, or in the last run once it ended,
    // by the zone's place.
    const std::vector<int>& zoneAlarms() const { return m_zoneAlarms; }

    // Publishes an event on the channel; one without a time happened now.
    void recordEvent(const Event& event) { m_channel.publish(event); }

    AlarmLamp lamp() const { return m_lamp; }
    double lastIntervalMs() const { return m_lastIntervalMs; }
    int32_t lastProcessingMs() const { return m_lastProcessingMs; }

    tbw32image FrameImage;  // the frame worked on and shown: 640 x 480, bottom row first
    tbw32image MazeImage;
    TOverlaydata OverlaySet;
    int32_t CollisionCount = 0;
    bool GrabRequested = false;
    AlarmBlink Blink;

signals:
    // The status line's word on the last snapshot: "Saved snap3.bmp", "Not saved: ...", ... (from
    // the snapshot sink, once the writer is done).
    void snapshotStatus(const QString& text);
    // A failing event log or run file the watch goes on with, for the status line; empty once it
    // writes again.
    void eventLogStatus(const QString& text);
    // Something a person must hear; the window shows it after the frame's work, never inside it.
    void problem(const QString& message);

private:
    // loadMaze's reading of the file into MazeImage.
    QStringList readMaze();
    // Gives FrameImage back the camera's 640 x 480 bottom-up layout after a simulation image.
    void restoreCameraLayout();
    // Grab: the frame as delivered goes on the channel for the snapshot sink.
    void takeSnapshot();
    // A counted frame's part in the alarm events, and the lines of an event's start and end.
    void groupAlarm(bool alarm, int64_t timeMs, const uint8_t* data, size_t bytes);
    // An alarm event starts: its event with its first frame ("Snap on alarm") and its end.
    void recordAlarm(const AlarmEvents::Start& start, const uint8_t* data, size_t bytes);
    void recordAlarmEnd(const AlarmEvents::End& end);
    // Each zone with a limit: its count inside its mask, its alarm events; true when one is above its
    // limit in this frame (the counts are taken before the frame's pass).
    // data: the frame as delivered, for a zone alarm's snapshot.
    bool groupZoneAlarms(int64_t timeMs, const uint8_t* data, size_t bytes);
    void recordZoneAlarmEnd(size_t zone, const AlarmEvents::End& end);
    void endZoneAlarms();
    // The zones' walls, of the maze as it is now.
    void findZoneWalls();
    // The zones' outlines and names, while the Zones box is on.
    void drawZones();
    // A run starts at the frame of timeMs, or follows the box; its lines and files.
    void followStartBox(int64_t timeMs);
    void beginRun(int64_t timeMs, const QDateTime& wall = QDateTime::currentDateTime());
    // The object's part in a frame: the run's line and the trail, and a run that the trial's rules
    // start or end at this frame.
    void followObject(int64_t timeMs, bool alarm);
    // The trial's rules ([run] start, end, lostafter, maxtime), read again when they change.
    void readTrial();
    // The frame of timeMs starts a run by the trial's rules, or ends the one going on.
    void startByTrial(int64_t timeMs);
    bool trialStartHolds() const;
    void endByTrial(int64_t timeMs);
    // The wall's time of a frame: now, or in a recording its place after the recording's start.
    QDateTime wallAt(int64_t timeMs) const;
    QString folderText() const;
    // The run going on and the frame's place in a recording, on every event.
    void addContext(Event& event) const;

    SettingsModel& m_settings;
    QString m_workFolder;
    // Before the run log, which hands its last lines to the writer when it goes.
    FileWriter m_writer;
    EventChannel m_channel;
    AlarmLamp m_lamp = AlarmLamp::Unlit;
    AlarmEvents m_alarmEvents;
    RunLog m_run;
    // What starts and ends a run, besides the Start/end box.
    enum class TrialStart { manual, object, zone };
    enum class TrialEnd { manual, goal, lost };
    struct Trial {
        TrialStart start = TrialStart::manual;
        TrialEnd end = TrialEnd::manual;
        int64_t lostAfterMs = 2000;
        int64_t maxTimeMs = 0;  // 0: none
    } m_trial;
    // A run starts by the rules only once their condition has not held since the last run (the object
    // still in the goal starts no new run).
    bool m_trialArmed = true;
    int64_t m_runStartMs = 0;
    int64_t m_lastSeenMs = 0;
    QString m_runEndedText;
    std::function<void(const RunSummary&)> m_runEnded;
    ObjectTrail m_trail;
    ObjectSums m_object;
    std::optional<PicturePoint> m_objectAt;
    int64_t m_lastFrameMs = 0;  // the own time of the last camera frame
    std::optional<int64_t> m_videoTimeMs;
    std::optional<int64_t> m_videoFrame;
    QDateTime m_recordingStart;  // invalid for a live camera
    int64_t m_eventStartMs = 0;  // the own time of the event going on's first frame
    // What the alarm line tells of an event's first frame, kept from that frame until the event starts.
    struct EventFirstFrame {
        int64_t wallMs = 0;  // its time on the wall clock, for the line
        int limit = 0;
        int high = 0;
        int low = 0;
        bool shotHeld = false;  // shot holds it as the camera delivered it
        // In the analysis of a recording: its place in the video.
        std::optional<int64_t> videoTimeMs;
        std::optional<int64_t> frame;
    } m_eventFirst;
    // Allocated once and reused: the first frame of a possible event waits here for its snapshot.
    tbw32image m_eventShot;
    ZoneSettings m_zones;
    // A zone with a limit's own alarm, as the main one has: its pixels, its grouping, its first frame.
    struct ZoneWatch {
        ZoneMask mask;  // empty for a zone without a limit, which is never counted
        // Its pixels the count samples where the maze is white, as places in a camera frame.
        std::vector<uint32_t> walls;
        AlarmEvents events;
        EventFirstFrame first;
        std::unique_ptr<tbw32image> shot;  // made at its first use
        int64_t eventStartMs = 0;
        int32_t count = 0;
        std::string label;  // the name as the overlay draws it, made once
    };
    std::vector<ZoneWatch> m_zoneWatch;
    static tbw32image& zoneShot(ZoneWatch& watch);
    std::vector<int> m_zoneAlarms;
    std::optional<size_t> m_objectZone;
    // The corner texts: the interval since the previous frame and its processing time.
    int64_t m_frameStamp = 0;
    double m_lastIntervalMs = 0.0;
    int32_t m_lastProcessingMs = 0;
    std::string m_intervalText;  // reused from frame to frame
    std::string m_cornerLine;    // a corner line as it is built, reused likewise
};

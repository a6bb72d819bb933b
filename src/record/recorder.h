#pragma once
// The video of a watch: one encoder over the frames as the source delivered them, running while
// "Clip on alarm" or the whole watch is to be recorded. The seconds before an alarm are kept as
// encoded video in memory, cut at key frames (one at least every second), so a clip of an event can
// begin before the event did. Files are H.264 in Matroska, written by their own pipelines on their
// own threads: the frame's work only hands a copy of the frame over and never waits for the
// encoder or the disk. Nothing here needs a window.

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class SettingsModel;

// A closed file: an alarm clip or a segment of the watch.
struct RecordedFile {
    enum class Kind { Clip, Segment };
    Kind kind = Kind::Clip;
    QString name;  // in the working folder
    int64_t durationMs = 0;
    int frames = 0;
};
Q_DECLARE_METATYPE(RecordedFile)

class Recorder : public QObject {
    Q_OBJECT

public:
    // Every frame after a key frame is at most this far from the one before; a clip starts this much
    // before its "before" seconds at most.
    static constexpr int64_t kKeyFrameIntervalMs = 1000;
    static constexpr char kClipPrefix[] = "alarm-";
    static constexpr char kSegmentPrefix[] = "watch-";
    static constexpr char kExtension[] = ".mkv";
    // The encoder tag of every file: with it, the file's date is the wall time of its first frame.
    static constexpr char kRecordingEncoder[] = "plindocam";

    explicit Recorder(SettingsModel& settings, QObject* parent = nullptr);
    ~Recorder() override;

    // Where the files go; empty means the current folder.
    void setWorkFolder(const QString& folder);
    // The wall time of the frames' time 0, when the frames are not live (the analysis of a recording
    // gives its start): the files' dates follow from it. Without it a frame's wall time is when it is
    // handed in.
    void setWallOrigin(const QDateTime& origin);

    // The capture starts: what follows is a new stream, with a segment of its own.
    void start();
    // The capture stops or its source is lost: open files are closed, the before-time is dropped.
    void stop();
    // As stop, and waits (boundedly) until every file has its end written and is told: at exit.
    void finish();

    // A frame as delivered (640 x 480, 24-bit blue-green-red, rows bottom-up) at its own time on a
    // monotonic clock. Encoded only while clips or the watch are on; otherwise the encoder stops.
    void pushFrame(const uint8_t* data, size_t bytes, int64_t timeMs);

    // The frame of timeMs, pushed already, was counted: with [record] stamp its wall time and the count
    // go with it into the files as a subtitle (count < 0: not counted).
    void stampFrame(int64_t timeMs, const QDateTime& wall, int count);

    // An alarm event starts at the frame of timeMs, pushed already; wall is that frame's local time.
    // Returns the clip's file name, which an event within the previous clip's after-time shares; empty
    // when no clip is recorded. stem, when given, names a new clip instead of "alarm-" and wall (the
    // analysis of a recording names clips by their time in the video).
    QString eventStarted(int64_t timeMs, const QDateTime& wall, const QString& stem = QString());
    // The event ended; lastAboveMs is its last frame above the limit. Its clip ends "after" seconds on.
    void eventEnded(int64_t lastAboveMs);

    // What is being recorded, for the status line: "recording alarm clip", "recording the watch",
    // both, or nothing.
    QString activity() const;
    // Frames handed to the encoder and frames it gave back, since the recorder was made.
    qint64 framesIn() const;
    qint64 framesEncoded() const;
    // The encoded video held for the before-time now.
    size_t beforeBytes() const;

signals:
    void fileSaved(const RecordedFile& file);
    // Recording paused (too little free space, a file that could not be written) and resumed; each
    // told once, from the recorder's thread.
    void paused(const QString& reason);
    void resumed(const QString& detail);
    // A watch segment older than the days to keep was removed.
    void segmentRemoved(const QString& name);
    // The encoder itself failed (a missing plugin): nothing is recorded until the next start.
    void problem(const QString& reason);
    void activityChanged(const QString& text);

private:
    struct State;
    bool buildEncoder(QString& failure);
    // Closed files are told and their pipelines let go, on this object's thread.
    void reapFinished();
    void waitForClosing();

    std::shared_ptr<State> m_state;
    SettingsModel& m_settings;
};

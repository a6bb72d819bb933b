#pragma once
// What capture gives the program, without GStreamer: the frame format, and what is told about the
// source as it goes away and comes back.

#include <QDateTime>
#include <QString>

#include <cstdint>

inline constexpr int kCaptureWidth = 640;
inline constexpr int kCaptureHeight = 480;
inline constexpr int kCaptureRowBytes = kCaptureWidth * 3;
inline constexpr uint32_t kCaptureFrameBytes = uint32_t(kCaptureRowBytes) * kCaptureHeight;
// The shortest time between two frames; a faster source has frames dropped.
inline constexpr int kCaptureFrameIntervalMs = 15;

// The reason of a loss when another program has the camera open: not a fault, it is retried like a
// camera unplugged, until the other program lets go.
inline constexpr char kCaptureBusyReason[] = "the camera is busy (another program uses it)";

// What the window shows and the event log records about the source.
struct CaptureEvent {
    enum class Kind {
        Lost,   // the source went away; retrying
        Back,   // frames came again
        Ended,  // a file ended or failed, or a retry cannot go on; stopped
    };
    Kind kind = Kind::Lost;
    QDateTime at;       // Lost: the last frame (or the failed start); Back: the first frame back; Ended: now
    QString source;     // the source as the status line names it
    QString reason;     // Lost, Ended: what happened, in plain words
    qint64 awayMs = 0;  // Back: how long the source was away
};

#pragma once
// One capture attempt on GStreamer: the pipeline built from a source, ending in an appsink that takes
// 640 x 480 frames of 24-bit pixels (blue, green, red; rows bottom-up, 1920 bytes each). Frames are
// handed to a hook on the streaming thread, each owning its sample; the bus keeps the first failure
// or end of stream and announces it. Everything else runs on the thread that owns the object.

#include "capture/captureframe.h"
#include "capture/capturesources.h"
#include "capture/capturetypes.h"
#include "capture/gstowners.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CapturePipeline {
public:
    struct Hooks {
        std::function<void(CaptureFrame)> frame;  // streaming thread: a frame came
        std::function<void()> ending;             // any thread: a failure or end of stream was kept
    };

    enum class Problem {
        None,
        NeedsPerson,    // cannot start at all: a broken description, a missing plugin
        SourceMissing,  // the camera is not plugged in now
    };
    struct Built {
        std::unique_ptr<CapturePipeline> pipeline;
        Problem problem = Problem::None;
        QString reason;  // why not, in plain words
    };

    // Its frames carry generation, so that whoever gets one can tell which pipeline made it.
    static Built build(const SourcePlan& plan, Hooks hooks, uint64_t generation = 0);
    // Stops the pipeline; that joins its streaming threads, so no hook runs after it.
    ~CapturePipeline();

    CapturePipeline(const CapturePipeline&) = delete;
    CapturePipeline& operator=(const CapturePipeline&) = delete;

    // Sets the pipeline playing; false with the reason when it refused.
    bool play(QString& reason);

    // Whether the source is a stream, which comes back after a failure, rather than a file, which
    // just ends. A stream is a camera, a live source (one that does not preroll, or a base source
    // flagged live) or any element that its maker files under "Source/Network" (tcpclientsrc is not
    // live, rtspsrc is a bin). Whether the pipeline can seek is not asked: a source that fails never
    // prerolls to be asked, and streams served over HTTP can seek. Elements that a bin such as
    // uridecodebin creates on the way count once they exist.
    bool isStream() const;

    // The kept failure or end of stream, taken once.
    GstMiniObjectPtr<GstMessage> takeEnding();

private:
    CapturePipeline(Hooks hooks, uint64_t generation);
    void keepEnding(GstMessage* message);

    Hooks m_hooks;
    uint64_t m_generation = 0;
    bool m_camera = false;
    bool m_live = false;
    GstObjectPtr<GstElement> m_pipeline;
    GstClockTime m_lastPassedPts = GST_CLOCK_TIME_NONE;  // the thinning's, on the streaming thread
    std::mutex m_endingMutex;
    GstMiniObjectPtr<GstMessage> m_ending;
};

// The text of an error message, or "unknown error". A device that another program has open (a
// camera streaming to someone else) is said to be busy in the program's own words, kCaptureBusyReason,
// whatever the element said: that passes by itself, and a camera is waited for as when unplugged.
QString captureErrorText(GstMessage* message);
// "Cannot open the camera X: it is busy." from a lower-case clause.
std::string captureSentence(QString text);

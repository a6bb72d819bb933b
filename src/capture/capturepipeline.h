#pragma once
// One capture attempt on GStreamer: the pipeline built from a source, ending in an appsink that takes
// 640 x 480 frames of 24-bit pixels (blue, green, red; rows bottom-up, 1920 bytes each). Frames are
// announced to a hook on the streaming thread; the bus keeps the first failure or end of stream and
// announces it too. Everything else runs on the thread that owns the object.

#include "capture/capturesources.h"
#include "capture/capturetypes.h"
#include "capture/gstowners.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GstAppSink GstAppSink;

// What a source setting asks for.
struct SourcePlan {
    enum class Kind {
        Description,  // a GStreamer source description (also the demo scene)
        Camera,       // a camera found by its identity through the device monitor
        DevicePath,   // a camera at a fixed device node
    };
    Kind kind = Kind::Description;
    QString source;       // the setting as given, trimmed ("auto" for an empty one)
    QString description;  // Description
    CameraIdentity camera;
    QString devicePath;  // DevicePath
    QString name;        // how messages name it: "the demo scene", "the camera X", ...
    QString statusText;  // how the status line names it: "demo", the camera's name, the description
};

// The plan for a setting: "auto" (or empty), "demo", a camera's identity, "device:" + name, a device
// path, or else a description. "auto" takes the first camera present now, otherwise the demo.
SourcePlan planSource(const QString& source);

class CapturePipeline {
public:
    struct Hooks {
        std::function<void(GstAppSink*)> sample;  // streaming thread: a frame waits at the sink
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

    static Built build(const SourcePlan& plan, Hooks hooks);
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
    explicit CapturePipeline(Hooks hooks);
    void keepEnding(GstMessage* message);

    Hooks m_hooks;
    bool m_camera = false;
    bool m_live = false;
    GstObjectPtr<GstElement> m_pipeline;
    GstClockTime m_lastPassedPts = GST_CLOCK_TIME_NONE;  // the thinning's, on the streaming thread
    std::mutex m_endingMutex;
    GstMiniObjectPtr<GstMessage> m_ending;
};

// The text of an error message, or "unknown error".
QString captureErrorText(GstMessage* message);
// "Cannot open the camera X: it is busy." from a lower-case clause.
std::string captureSentence(QString text);

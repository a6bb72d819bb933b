#pragma once
// The capture window: it opens the chosen video source, turns its picture into 640 x 480 frames of
// 24-bit pixels (blue, green, red; rows bottom-up, 1920 bytes each) and hands every frame to the
// program on the user-interface thread. It also shows the raw frames, unscaled, from its top-left.

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;
typedef struct _GstMessage GstMessage;

// One camera frame: where its pixels start and how many bytes are valid there.
struct FrameHeader {
    const uint8_t* lpData = nullptr;
    uint32_t dwBytesUsed = 0;
};

inline constexpr int kCaptureWidth = 640;
inline constexpr int kCaptureHeight = 480;
inline constexpr int kCaptureRowBytes = kCaptureWidth * 3;
inline constexpr uint32_t kCaptureFrameBytes = uint32_t(kCaptureRowBytes) * kCaptureHeight;
// The shortest time between two frames; a faster source has frames dropped.
inline constexpr int kCaptureFrameIntervalMs = 15;

// Called with each frame; the pixels stay valid until it returns.
using CaptureFrameHandler = std::function<void(const FrameHeader&)>;
// Called once, in plain words, when a source cannot start or stops delivering.
using CaptureReporter = std::function<void(const std::string&)>;

class CaptureWindow : public QWidget {
    Q_OBJECT

public:
    explicit CaptureWindow(QWidget* parent = nullptr);
    ~CaptureWindow() override;

    void setFrameHandler(CaptureFrameHandler handler);
    void setReporter(CaptureReporter reporter);

    // Connect: (re)starts the capture from source, which is "auto", "demo", a camera device path or
    // a GStreamer source description. False when it failed at once; that has been reported.
    bool start(const QString& source);
    void stop();
    bool isRunning() const;
    // The source of the running capture, as given to start().
    QString source() const;
    // How the status line names the running source: "demo", the camera's name, the description, or
    // what "auto" found ("auto: no camera found, showing the demo"); empty when nothing runs.
    QString statusText() const;

    // Since the last start: frames the source delivered, and frames handed to the handler. Their
    // difference is what the newest-frame-wins rule dropped.
    quint64 framesReceived() const;
    quint64 framesDelivered() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GstElement* buildPipeline(const QString& source, std::string& failure);
    void storeSample(GstElement* sink);
    void storeEnding(GstMessage* message);
    GstMessage* takeEnding();
    void postWake();
    void handleWake();
    void deliverPending();
    void checkEnding();
    void teardown();
    void report(const std::string& message);

    CaptureFrameHandler m_handler;
    CaptureReporter m_reporter;
    GstElement* m_pipeline = nullptr;
    QString m_source;
    QString m_sourceName;  // how messages name the running source
    QString m_statusText;  // how the status line names it
    bool m_delivering = false;
    bool m_wokenWhileDelivering = false;
    bool m_handlerFailureReported = false;

    // Shared with the streaming threads, which only fill these slots and wake us: the newest frame,
    // and the first failure or end of stream.
    std::mutex m_pendingMutex;
    GstSample* m_pending = nullptr;
    GstMessage* m_ending = nullptr;
    std::atomic<bool> m_wakePosted{false};
    std::atomic<quint64> m_received{0};

    quint64 m_delivered = 0;
    // The latest delivered frame, for painting. It may outlive its capture: it holds the frame's
    // buffer only, not the pipeline.
    GstSample* m_shown = nullptr;
};

#pragma once
// The capture window: it hands every frame of the capture session (640 x 480, 24-bit pixels in the
// order blue, green, red, rows bottom-up, 1920 bytes each) to the program on the user-interface
// thread, the newest frame first and never two at once, and shows the raw frames, unscaled, from
// its top-left. The session does the GStreamer side: the pipeline, the hand-off of frames from the
// streaming thread, retries and the watchdog.

#include "capture/captureframe.h"
#include "capture/capturetypes.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CaptureSession;

// One camera frame: where its pixels start and how many bytes are valid there.
struct FrameHeader {
    const uint8_t* lpData = nullptr;
    uint32_t dwBytesUsed = 0;
    int64_t timeMs = -1;  // the frame's own time on a monotonic clock; -1: when it is handled
};

// Called with each frame; the pixels stay valid until it returns.
using CaptureFrameHandler = std::function<void(const FrameHeader&)>;
// Called once, in plain words, with what needs a person: a source that cannot start at all, a file
// that ended or failed, a frame handler that failed.
using CaptureReporter = std::function<void(const std::string&)>;
// Called when a stream goes away, comes back, or a file ends; nothing here needs a person.
using CaptureEventHandler = std::function<void(const CaptureEvent&)>;

class CaptureWindow : public QWidget {
    Q_OBJECT

public:
    explicit CaptureWindow(QWidget* parent = nullptr);
    ~CaptureWindow() override;

    void setFrameHandler(CaptureFrameHandler handler);
    void setReporter(CaptureReporter reporter);
    void setEventHandler(CaptureEventHandler handler);

    // Connect: (re)starts the capture from source, which is "auto", "demo", a camera's identity, a
    // camera device path or a GStreamer source description. False when it cannot start at all; that
    // has been reported. A stream that is not there yet is waited for.
    bool start(const QString& source);
    void stop();
    // A capture is on: frames come, or the source is away and is being tried again.
    bool isRunning() const;
    // A network source is still connecting; the window stays free meanwhile.
    bool isConnecting() const;
    // The source of the running capture, as given to start().
    QString source() const;
    // How the status line names the running source: "demo", the camera's name, the description, or
    // what "auto" found ("auto: no camera found, showing the demo"); empty when nothing runs.
    QString statusText() const;

    // Since the last start: frames the source delivered, and frames handed to the handler. Their
    // difference is what the newest-frame-wins rule dropped.
    quint64 framesReceived() const;
    quint64 framesDelivered() const;

    // The capture's GStreamer side: retries, the watchdog, the state of the source.
    const CaptureSession& session() const { return *m_session; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void handleFrame(const CaptureFrame& frame);
    void report(const std::string& message);

    CaptureFrameHandler m_handler;
    CaptureReporter m_reporter;
    CaptureEventHandler m_eventHandler;
    bool m_handlerFailureReported = false;

    // The latest delivered frame, for painting. It may outlive its capture: it holds the frame's
    // sample only, not the pipeline.
    CaptureFrame m_shown;

    std::unique_ptr<CaptureSession> m_session;
};

#pragma once
// A capture from Connect until the next Connect, stop or the window's end. A stream that fails,
// ends, cannot be opened, or delivers no frame for 3 s is torn down and tried again after 1 s, then
// after twice as long each time up to every 5 s, until frames come again; a camera that is plugged
// back in is tried at once. A file that ends or fails is reported once and stays stopped. Retries,
// the watchdog and the camera watch run on the user-interface thread; the streaming thread only
// announces frames.

#include "capture/capturepipeline.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CameraWatch;

class CaptureSession : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 5000;
    static constexpr int kSilenceMs = 3000;  // a running stream without a frame this long is lost

    struct Hooks {
        std::function<void(GstAppSink*)> sample;         // streaming thread: a frame waits at the sink
        std::function<void()> wake;                      // any thread: call checkEnding() on the UI thread
        std::function<void()> flush;                     // UI thread: hand over the frame that waits
        std::function<void(const std::string&)> report;  // needs a person: Connect failed, a file ended
        std::function<void(const CaptureEvent&)> event;
    };

    explicit CaptureSession(Hooks hooks, QObject* parent = nullptr);
    ~CaptureSession() override;

    // Connect: starts source afresh. False when it cannot start at all; that has been reported.
    // A stream that is not there yet counts as started: it is waited for.
    bool start(const QString& source);
    void stop();

    bool isActive() const { return m_active; }
    // The source is away and a try is due.
    bool isWaiting() const { return m_active && !m_pipeline; }
    // Frames have stopped (or not yet come) since the last Connect or return.
    bool isAway() const { return m_active && m_away; }
    // The setting as started ("auto" for an empty one); empty when nothing runs.
    QString source() const { return m_active ? m_plan.source : QString(); }
    QString statusText() const { return m_active ? m_plan.statusText : QString(); }
    // Pipelines built since the last Connect; each retry builds one.
    int attempts() const { return m_attempts; }
    // Milliseconds until the next try; -1 when none is scheduled.
    int nextTryInMs() const;

    // UI thread, once the waiting frame has been handed over: acts on a failure or end of stream.
    void checkEnding();
    // UI thread: a frame of the running pipeline was handed over.
    void frameDelivered();

private:
    enum class Outcome { Playing, Retry, NeedsPerson };
    Outcome attempt(QString& reason);
    void lose(const QString& reason);
    void end(const QString& text);
    void scheduleRetry();
    void retryNow();
    void checkSilence();
    void teardown();
    void emitEvent(CaptureEvent::Kind kind, const QDateTime& at, const QString& reason, qint64 awayMs = 0);
    static qint64 nowNs();

    Hooks m_hooks;
    SourcePlan m_plan;
    std::unique_ptr<CapturePipeline> m_pipeline;
    std::unique_ptr<CameraWatch> m_watch;
    QTimer m_retryTimer;
    QTimer m_watchdog;
    bool m_active = false;
    bool m_stream = false;  // of the running pipeline
    bool m_away = false;
    QDateTime m_awaySince;
    int m_nextDelayMs = kFirstRetryMs;
    int m_attempts = 0;
    qint64 m_attemptStartNs = 0;
    // Written by the streaming thread with every frame.
    std::atomic<qint64> m_lastSampleNs{0};
};

#pragma once
// A capture from Connect until the next Connect, stop or the window's end. A stream that fails,
// ends, cannot be opened, or delivers no frame for a while is torn down and tried again after a
// first wait, then after twice as long each time up to a longest wait, until frames come again; a
// camera that is plugged back in is tried at once. A camera that another program has open is
// waited for in the same way, with kCaptureBusyReason as the loss's reason. A file that ends or
// fails is reported once and stays stopped. Frames reach the owner's thread through a mailbox
// where the newest frame wins; the frame hook, the retries, the watchdog and the camera watch all
// run on that thread, and the streaming thread only puts frames.

#include "capture/captureframe.h"
#include "capture/capturesources.h"
#include "capture/capturetypes.h"
#include "capture/framemailbox.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CameraWatch;
class CapturePipeline;

// How long capture waits. The defaults are the program's; tests give short ones.
struct CapturePolicy {
    int firstRetryMs = 1000;    // the first try after a loss; each further one waits twice as long
    int longestRetryMs = 5000;  // ... up to this
    int silenceMs = 3000;       // a running stream without a frame this long is lost
};

class CaptureSession : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // The newest frame, never while the hook runs already: frames that arrive meanwhile (a
        // dialog opened from it runs its own event loop) wait, and the newest of them follows.
        std::function<void(const CaptureFrame&)> frame;
        std::function<void(const std::string&)> report;  // needs a person: Connect failed, a file ended
        std::function<void(const CaptureEvent&)> event;
    };

    explicit CaptureSession(Hooks hooks, CapturePolicy policy = {}, QObject* parent = nullptr);
    ~CaptureSession() override;

    // Connect: starts source afresh. False when it cannot start at all; that has been reported.
    // A stream that is not there yet counts as started: it is waited for.
    bool start(const QString& source);
    void stop();

    const CapturePolicy& policy() const { return m_policy; }
    bool isActive() const { return m_active; }
    // The source is away and a try is due.
    bool isWaiting() const { return m_active && !m_pipeline; }
    // A stream's pipeline is being set playing (a host that does not answer keeps it there until
    // the connection times out); that runs off this thread, so the owner's thread stays free.
    bool isConnecting() const { return m_active && m_connecting; }
    // Frames have stopped (or not yet come) since the last Connect or return.
    bool isAway() const { return m_active && m_away; }
    // The setting as started ("auto" for an empty one); empty when nothing runs.
    QString source() const { return m_active ? m_plan.source : QString(); }
    QString statusText() const { return m_active ? m_plan.statusText : QString(); }
    // What the running capture opens; meaningful while it is active.
    const SourcePlan& plan() const { return m_plan; }
    // The frame handed to the hook last since the last Connect; no frame before the first or once
    // stopped.
    CaptureFrame lastFrame() const { return m_lastFrame; }
    // Pipelines built since the last Connect; each retry builds one.
    int attempts() const { return m_attempts; }
    // Milliseconds until the next try; -1 when none is scheduled.
    int nextTryInMs() const;

    // Since the last Connect: frames the source delivered, and frames handed to the hook. Their
    // difference is what the newest-frame-wins rule dropped.
    quint64 framesReceived() const { return m_mailbox.received(); }
    quint64 framesDelivered() const { return m_delivered; }

private:
    enum class Outcome { Playing, Retry, NeedsPerson };
    void woken();
    void deliver();
    void checkEnding();
    void frameDelivered(uint64_t generation);
    void connected(uint64_t generation, bool playing, const QString& reason);
    Outcome attempt(QString& reason);
    void lose(const QString& reason);
    void end(const QString& text);
    void scheduleRetry();
    void retryNow();
    void checkSilence();
    void teardown();
    void emitEvent(CaptureEvent::Kind kind, const QDateTime& at, const QString& reason, qint64 awayMs = 0);

    Hooks m_hooks;
    CapturePolicy m_policy;
    SourcePlan m_plan;
    // Before the pipeline, so that the pipeline and its streaming threads go first.
    FrameMailbox m_mailbox;
    // Shared with the thread that sets a stream playing: a pipeline torn down while it connects is
    // freed by that thread once the connection gives up, never waited for here.
    std::shared_ptr<CapturePipeline> m_pipeline;
    // The running pipeline's hooks reach this session through it; cleared on teardown, so that a
    // pipeline left to its connecting thread never calls into a session that went or moved on.
    struct HookGuard {
        std::mutex mutex;
        CaptureSession* session = nullptr;
    };
    std::shared_ptr<HookGuard> m_guard;
    bool m_connecting = false;
    // Numbers the pipelines: frames and endings are matched to the running one by it, never by
    // the pipeline's address, which a pipeline built later may have again.
    uint64_t m_generation = 0;
    std::unique_ptr<CameraWatch> m_watch;
    QTimer m_retryTimer;
    QTimer m_watchdog;
    bool m_active = false;
    bool m_stream = false;  // of the running pipeline
    bool m_away = false;
    QDateTime m_awaySince;
    int m_nextDelayMs = 0;
    int m_attempts = 0;
    qint64 m_attemptStartNs = 0;
    quint64 m_delivered = 0;
    CaptureFrame m_lastFrame;
    bool m_delivering = false;
    bool m_wokenWhileDelivering = false;
    // Written by the streaming thread with every frame.
    std::atomic<qint64> m_lastSampleNs{0};
};

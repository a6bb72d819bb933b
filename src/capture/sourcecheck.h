#pragma once
// Checks of a source choice before it is stored. Whether it can run at all (a description that
// parses, elements that are installed) is found without starting anything. A trial starts it in a
// pipeline of its own, built as the capture builds it, and waits for its first frame. A choice that
// the running capture has open is judged by that capture's frames instead: a camera opens only once.
// The window's side includes this, so it needs no GStreamer header.

#include "capture/captureframe.h"
#include "capture/capturesources.h"
#include "capture/framemailbox.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

class CapturePipeline;
class CaptureSession;

// How long a trial waits for the first frame: as long as the watch lets a running stream stay silent.
inline constexpr int kSourceTrialMs = 3000;

// Why source cannot run at all, as a sentence that names it: a description that cannot be parsed, an
// element that is not installed, no camera support. Nothing when it can. A camera that is not
// plugged in now can: Connect waits for it.
std::optional<QString> validateSource(const QString& source);

// Whether chosen opens what running has open: the same description, or the camera that both pick
// now, however each names it (by identity, by "auto", by its node).
bool opensSameSource(const SourcePlan& running, const SourcePlan& chosen);

// How a trial went.
struct SourceTrial {
    QString source;          // as given to the trial
    CaptureFrame frame;      // the first frame; none when none came
    QString reason;          // when none came, why, in plain words: "nothing came within 3 s"
    QString message;         // the same as a sentence that names the source
    bool cannotRun = false;  // it cannot start at all, as validateSource says
    bool fromRunning = false;  // judged by the running capture, which has it open

    explicit operator bool() const { return bool(frame); }
};

// One trial at a time, run on the thread that owns the probe: nothing in it blocks for the frame,
// so a dialog that runs one stays responsive.
class SourceProbe : public QObject {
    Q_OBJECT

public:
    explicit SourceProbe(QObject* parent = nullptr);
    ~SourceProbe() override;

    // Tries source; finished() follows once, never from inside start(), within timeoutMs of the
    // pipeline's start. When running is active and has the choice open, its next frame is waited
    // for and nothing is opened; running must outlive the trial. A trial under way is cancelled.
    void start(const QString& source, int timeoutMs = kSourceTrialMs, const CaptureSession* running = nullptr);
    // Ends a trial under way; its finished() never comes.
    void cancel();
    bool isRunning() const { return m_active; }

signals:
    void finished(const SourceTrial& trial);

private:
    void woken();
    void watchRunning();
    void succeed(const CaptureFrame& frame);
    void fail(const QString& reason);
    void finish();
    void teardown();

    SourceTrial m_trial;
    QString m_name;  // how messages name the source
    int m_timeoutMs = kSourceTrialMs;
    bool m_active = false;
    // Numbers the trials: a frame, a wake or an announcement of an earlier one is ignored.
    uint64_t m_trialNumber = 0;
    const CaptureSession* m_running = nullptr;
    quint64 m_runningDelivered = 0;
    QTimer m_deadline;
    QTimer m_runningWatch;
    // Before the pipeline, so that the pipeline and its streaming threads go first.
    FrameMailbox m_mailbox;
    std::unique_ptr<CapturePipeline> m_pipeline;
};

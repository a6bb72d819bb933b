#include "capture/capturesession.h"

#include "capture/cameramonitor.h"
#include "capture/capturepipeline.h"
#include "core/steadyclock.h"

#include <algorithm>
#include <thread>

namespace {

// The watchdog looks this often (a tenth of the silence, at most every 200 ms); a lost stream is
// noticed at most this late.
int watchdogTickMs(const CapturePolicy& policy)
{
    return std::clamp(policy.silenceMs / 10, 1, 200);
}

CapturePolicy bounded(CapturePolicy policy)
{
    policy.firstRetryMs = std::max(1, policy.firstRetryMs);
    policy.longestRetryMs = std::max(policy.firstRetryMs, policy.longestRetryMs);
    policy.silenceMs = std::max(1, policy.silenceMs);
    return policy;
}

}  // namespace

CaptureSession::CaptureSession(Hooks hooks, CapturePolicy policy, QObject* parent)
    : QObject(parent),
      m_hooks(std::move(hooks)),
      m_policy(bounded(policy)),
      m_mailbox([this] { woken(); }),
      m_nextDelayMs(m_policy.firstRetryMs)
{
    ensureGStreamer();
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { retryNow(); });
    m_watchdog.setInterval(watchdogTickMs(m_policy));
    connect(&m_watchdog, &QTimer::timeout, this, [this] { checkSilence(); });
}

CaptureSession::~CaptureSession()
{
    stop();
}

bool CaptureSession::start(const QString& source)
{
    stop();
    m_mailbox.resetCount();
    m_delivered = 0;
    m_plan = planSource(source);
    m_active = true;
    m_away = false;
    m_nextDelayMs = m_policy.firstRetryMs;
    m_attempts = 0;
    if (m_plan.kind != SourcePlan::Kind::Description) {
        // Plugging the wanted camera in cuts the wait short. Only the device is looked at here, on
        // the monitor's thread.
        const SourcePlan plan = m_plan;
        m_watch = std::make_unique<CameraWatch>(
            [plan](GstDevice* device) {
                return plan.kind == SourcePlan::Kind::Camera ? isWantedCamera(plan.camera, cameraIdentity(device))
                                                             : cameraDevicePath(device) == plan.devicePath;
            },
            [this] {
                if (isWaiting())
                    retryNow();
            });
    }
    QString reason;
    switch (attempt(reason)) {
    case Outcome::Playing:
        return true;
    case Outcome::Retry:
        lose(reason);
        return true;
    case Outcome::NeedsPerson:
        break;
    }
    const std::string text = captureSentence(QString("Cannot open %1: %2").arg(m_plan.name, reason));
    stop();
    if (m_hooks.report)
        m_hooks.report(text);
    return false;
}

void CaptureSession::stop()
{
    teardown();
    // Only now: with the pipeline gone no streaming thread puts a frame any more.
    m_mailbox.clear();
    m_lastFrame = CaptureFrame();
    m_watch.reset();
    m_retryTimer.stop();
    m_active = false;
    m_away = false;
}

void CaptureSession::teardown()
{
    m_watchdog.stop();
    if (m_guard) {
        // Waits for a hook that runs now; none runs after.
        std::lock_guard lock(m_guard->mutex);
        m_guard->session = nullptr;
    }
    m_guard.reset();
    m_connecting = false;
    // Joins the streaming threads, unless the connecting thread still holds the pipeline: then
    // that thread frees it once the connection gives up.
    m_pipeline.reset();
}

CaptureSession::Outcome CaptureSession::attempt(QString& reason)
{
    ++m_attempts;
    auto guard = std::make_shared<HookGuard>();
    guard->session = this;
    CapturePipeline::Hooks hooks;
    hooks.frame = [guard](CaptureFrame frame) {
        std::lock_guard lock(guard->mutex);
        if (CaptureSession* self = guard->session) {
            self->m_lastSampleNs.store(steadyNs());
            self->m_mailbox.put(std::move(frame));
        }
    };
    hooks.ending = [guard] {
        std::lock_guard lock(guard->mutex);
        if (CaptureSession* self = guard->session)
            self->m_mailbox.knock();
    };
    CapturePipeline::Built built = CapturePipeline::build(m_plan, std::move(hooks), ++m_generation);
    if (!built.pipeline) {
        reason = built.reason;
        return built.problem == CapturePipeline::Problem::SourceMissing ? Outcome::Retry : Outcome::NeedsPerson;
    }
    m_pipeline = std::move(built.pipeline);
    m_guard = guard;
    m_attemptStartNs = steadyNs();
    m_lastSampleNs.store(0);
    if (m_plan.kind == SourcePlan::Kind::Description && m_pipeline->isStream()) {
        // A network source connects while it goes playing, and a host that never answers holds it
        // there until the connection times out: that waits on a thread of its own. (A camera opens
        // its device at once.) Until it is
        // back the stream counts as connecting, with no watchdog, so no further try piles up.
        m_connecting = true;
        m_stream = true;
        std::thread([pipeline = m_pipeline, guard, generation = m_generation] {
            QString why;
            const bool playing = pipeline->play(why);
            std::lock_guard lock(guard->mutex);
            if (CaptureSession* self = guard->session)
                QMetaObject::invokeMethod(
                    self, [self, generation, playing, why] { self->connected(generation, playing, why); },
                    Qt::QueuedConnection);
        }).detach();
        return Outcome::Playing;
    }
    const bool playing = m_pipeline->play(reason);
    m_stream = m_pipeline->isStream();
    if (!playing) {
        teardown();
        return m_stream ? Outcome::Retry : Outcome::NeedsPerson;
    }
    // A file may be slow to decode; only a stream is expected to keep coming.
    if (m_stream)
        m_watchdog.start();
    return Outcome::Playing;
}

void CaptureSession::connected(uint64_t generation, bool playing, const QString& reason)
{
    if (!m_connecting || !m_pipeline || generation != m_generation)
        return;
    m_connecting = false;
    m_stream = true;
    if (!playing) {
        lose(reason);
        return;
    }
    // The silence counts from now: the connection may have taken a while.
    m_attemptStartNs = steadyNs();
    m_watchdog.start();
    // A failure or end of stream kept while connecting waited for this.
    checkEnding();
}

void CaptureSession::woken()
{
    if (m_delivering) {
        // The frame hook runs an event loop of its own; it is never entered twice, so the frame
        // waits (and is replaced by newer ones) until it returns.
        m_wokenWhileDelivering = true;
        return;
    }
    deliver();
    checkEnding();
}

void CaptureSession::deliver()
{
    const CaptureFrame frame = m_mailbox.take();
    if (!frame)
        return;
    ++m_delivered;
    m_lastFrame = frame;
    frameDelivered(frame.generation());
    if (m_hooks.frame) {
        m_delivering = true;
        m_wokenWhileDelivering = false;
        m_hooks.frame(frame);
        m_delivering = false;
    }
    if (m_wokenWhileDelivering) {
        m_wokenWhileDelivering = false;
        m_mailbox.knock();
    }
}

void CaptureSession::checkEnding()
{
    // While connecting, the connecting thread's answer comes first.
    if (!m_pipeline || m_connecting)
        return;
    GstMiniObjectPtr<GstMessage> message = m_pipeline->takeEnding();
    if (!message)
        return;
    // The last frame before the end still reaches the program. The hook may run an event loop of
    // its own (a message box), where the watchdog or a retry may replace the pipeline, or it may
    // start another capture: then this ending is no longer the running pipeline's.
    const uint64_t ending = m_generation;
    deliver();
    if (!m_pipeline || m_generation != ending)
        return;
    const bool ended = GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
    // Elements that a bin made on the way count for the verdict too.
    m_stream = m_stream || m_pipeline->isStream();
    if (m_stream) {
        lose(ended ? QStringLiteral("the stream ended") : captureErrorText(message.get()));
        return;
    }
    end(ended ? QString("%1 has ended").arg(m_plan.name)
              : QString("%1 failed: %2").arg(m_plan.name, captureErrorText(message.get())));
}

void CaptureSession::frameDelivered(uint64_t generation)
{
    // A frame of a pipeline torn down since it was put says nothing about the running one.
    if (!m_away || !m_pipeline || generation != m_generation)
        return;
    m_away = false;
    m_nextDelayMs = m_policy.firstRetryMs;
    const QDateTime now = QDateTime::currentDateTime();
    emitEvent(CaptureEvent::Kind::Back, now, QString(), std::max<qint64>(0, m_awaySince.msecsTo(now)));
}

void CaptureSession::checkSilence()
{
    if (!m_pipeline || !m_stream)
        return;
    const qint64 last = std::max(m_lastSampleNs.load(), m_attemptStartNs);
    if (steadyNs() - last >= qint64(m_policy.silenceMs) * 1000000)
        lose(QString("no frame for %1 s").arg(m_policy.silenceMs / 1000.0));
}

void CaptureSession::lose(const QString& reason)
{
    const qint64 lastSample = m_lastSampleNs.load();
    const bool hadFrames = m_pipeline && lastSample > m_attemptStartNs;
    teardown();
    if (!m_away) {
        m_away = true;
        // "No signal since" the last frame: for a frozen source that is before the watchdog noticed.
        QDateTime since = QDateTime::currentDateTime();
        if (hadFrames)
            since = since.addMSecs(-std::max<qint64>(0, (steadyNs() - lastSample) / 1000000));
        m_awaySince = since;
        emitEvent(CaptureEvent::Kind::Lost, since, reason);
    }
    if (m_active)
        scheduleRetry();
}

void CaptureSession::end(const QString& text)
{
    stop();
    emitEvent(CaptureEvent::Kind::Ended, QDateTime::currentDateTime(), text);
    // Stopped before reporting, so a source that keeps failing is reported once and a dialog shown
    // by the reporter sees no further frames; Connect starts it again.
    if (m_hooks.report)
        m_hooks.report(captureSentence(text));
}

void CaptureSession::scheduleRetry()
{
    m_retryTimer.start(m_nextDelayMs);
    m_nextDelayMs = std::min(m_nextDelayMs * 2, m_policy.longestRetryMs);
}

void CaptureSession::retryNow()
{
    m_retryTimer.stop();
    if (!m_active || m_pipeline)
        return;
    QString reason;
    switch (attempt(reason)) {
    case Outcome::Playing:
        break;
    case Outcome::Retry:
        scheduleRetry();
        break;
    case Outcome::NeedsPerson:
        end(QString("Cannot open %1: %2").arg(m_plan.name, reason));
        break;
    }
}

int CaptureSession::nextTryInMs() const
{
    return m_retryTimer.isActive() ? m_retryTimer.remainingTime() : -1;
}

void CaptureSession::emitEvent(CaptureEvent::Kind kind, const QDateTime& at, const QString& reason, qint64 awayMs)
{
    if (!m_hooks.event)
        return;
    CaptureEvent event;
    event.kind = kind;
    event.at = at;
    event.source = m_plan.statusText;
    event.reason = reason;
    event.awayMs = awayMs;
    m_hooks.event(event);
}

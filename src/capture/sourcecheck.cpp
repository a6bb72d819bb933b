#include "capture/sourcecheck.h"

#include "capture/cameramonitor.h"
#include "capture/capturepipeline.h"
#include "capture/capturesession.h"

#include <QMetaObject>

#include <algorithm>

namespace {

// How often a trial through the running capture looks at its frame count: a few times a frame.
constexpr int kRunningWatchMs = 10;

// The camera that plan opens now, of cameras; null when it opens none of them.
GstDevice* cameraOpenedBy(const std::vector<GstObjectPtr<GstDevice>>& cameras, const SourcePlan& plan)
{
    if (plan.kind == SourcePlan::Kind::Camera)
        return pickWantedCamera(cameras, plan.camera);
    for (const GstObjectPtr<GstDevice>& device : cameras) {
        if (cameraDevicePath(device.get()) == plan.devicePath)
            return device.get();
    }
    return nullptr;
}

}  // namespace

std::optional<QString> validateSource(const QString& source)
{
    ensureGStreamer();
    const SourcePlan plan = planSource(source);
    // Built and dropped in the null state: elements are made and linked, nothing is opened.
    const CapturePipeline::Built built = CapturePipeline::build(plan, {[](CaptureFrame) {}, [] {}});
    if (built.problem != CapturePipeline::Problem::NeedsPerson)
        return std::nullopt;
    return QString::fromStdString(captureSentence(QString("Cannot use %1: %2").arg(plan.name, built.reason)));
}

bool opensSameSource(const SourcePlan& running, const SourcePlan& chosen)
{
    using Kind = SourcePlan::Kind;
    if (running.kind == Kind::Description || chosen.kind == Kind::Description)
        return running.kind == chosen.kind && running.description == chosen.description;
    if (running.kind == Kind::DevicePath && chosen.kind == Kind::DevicePath)
        return running.devicePath == chosen.devicePath;
    // A camera named by its identity on one side: both are resolved as Connect resolves them, on one
    // listing of the cameras present now.
    const std::vector<GstObjectPtr<GstDevice>> cameras = currentCameras();
    GstDevice* open = cameraOpenedBy(cameras, running);
    return open && open == cameraOpenedBy(cameras, chosen);
}

SourceProbe::SourceProbe(QObject* parent)
    : QObject(parent),
      m_mailbox([this] { woken(); })
{
    ensureGStreamer();
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this,
        [this] { fail(QString("nothing came within %1 s").arg(m_timeoutMs / 1000.0)); });
    m_runningWatch.setInterval(kRunningWatchMs);
    connect(&m_runningWatch, &QTimer::timeout, this, [this] { watchRunning(); });
}

SourceProbe::~SourceProbe()
{
    cancel();
}

void SourceProbe::start(const QString& source, int timeoutMs, const CaptureSession* running)
{
    cancel();
    m_active = true;
    m_trial = SourceTrial();
    m_trial.source = source;
    m_timeoutMs = std::max(1, timeoutMs);
    const SourcePlan plan = planSource(source);
    m_name = plan.name;
    m_deadline.start(m_timeoutMs);

    if (running && running->isActive() && opensSameSource(running->plan(), plan)) {
        m_trial.fromRunning = true;
        m_running = running;
        m_runningDelivered = running->framesDelivered();
        m_runningWatch.start();
        return;
    }

    CapturePipeline::Hooks hooks;
    hooks.frame = [this](CaptureFrame frame) { m_mailbox.put(std::move(frame)); };
    hooks.ending = [this] { m_mailbox.knock(); };
    CapturePipeline::Built built = CapturePipeline::build(plan, std::move(hooks), m_trialNumber);
    if (!built.pipeline) {
        m_trial.cannotRun = built.problem == CapturePipeline::Problem::NeedsPerson;
        fail(built.reason);
        return;
    }
    m_pipeline = std::move(built.pipeline);
    QString reason;
    if (!m_pipeline->play(reason))
        fail(reason);
}

void SourceProbe::cancel()
{
    ++m_trialNumber;
    teardown();
    m_active = false;
}

void SourceProbe::teardown()
{
    m_deadline.stop();
    m_runningWatch.stop();
    m_running = nullptr;
    m_pipeline.reset();
    // Only now: with the pipeline gone no streaming thread puts a frame any more.
    m_mailbox.clear();
}

void SourceProbe::woken()
{
    if (!m_pipeline)
        return;
    if (const CaptureFrame frame = m_mailbox.take(); frame && frame.generation() == m_trialNumber) {
        succeed(frame);
        return;
    }
    // The frame before an end is taken first: a video that ends after it has given one.
    const GstMiniObjectPtr<GstMessage> ending = m_pipeline->takeEnding();
    if (!ending)
        return;
    fail(GST_MESSAGE_TYPE(ending.get()) == GST_MESSAGE_EOS ? QStringLiteral("it ended before its first frame")
                                                          : captureErrorText(ending.get()));
}

void SourceProbe::watchRunning()
{
    if (!m_running)
        return;
    if (!m_running->isActive()) {
        fail(QStringLiteral("the running capture stopped"));
        return;
    }
    // A count that moved means a frame was handed over since the trial began (a Connect meanwhile
    // starts the count afresh and holds no frame until its first).
    if (m_running->framesDelivered() != m_runningDelivered) {
        if (const CaptureFrame frame = m_running->lastFrame())
            succeed(frame);
    }
}

void SourceProbe::succeed(const CaptureFrame& frame)
{
    m_trial.frame = frame;
    m_trial.reason.clear();
    m_trial.message = QString::fromStdString(captureSentence(QString("%1 gives frames").arg(m_name)));
    finish();
}

void SourceProbe::fail(const QString& reason)
{
    m_trial.reason = reason;
    m_trial.message = QString::fromStdString(captureSentence(
        m_trial.cannotRun ? QString("Cannot use %1: %2").arg(m_name, reason)
                          : QString("%1 gave no frame: %2").arg(m_name, reason)));
    finish();
}

void SourceProbe::finish()
{
    teardown();
    // Announced from the event loop, so that a listener may start the next trial or delete the
    // probe, and so that start() never announces from inside itself.
    const uint64_t trial = m_trialNumber;
    QMetaObject::invokeMethod(
        this,
        [this, trial] {
            if (trial != m_trialNumber || !m_active)
                return;
            m_active = false;
            const SourceTrial done = m_trial;
            emit finished(done);
        },
        Qt::QueuedConnection);
}

#include "pipeline/framepipeline.h"

#include "core/steadyclock.h"
#include "pipeline/pictureloader.h"
#include "pixels/pixelops.h"
#include "pixels/timertst.h"
#include "settings/settingsmodel.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

namespace {

// Copies a camera frame into image from its lowest address; storage the frame does not reach
// becomes 0, so a short frame leaves nothing of an earlier one behind for a snapshot to catch.
void copyFrame(tbw32image& image, const uint8_t* data, size_t bytes)
{
    if (!image.TopRow)
        return;
    uint8_t* lowest = pixellayout::lowestRow(image);
    const size_t size = static_cast<size_t>(image.BufferSize);
    const size_t count = data ? std::min(bytes, size) : 0;
    if (count > 0)
        std::memcpy(lowest, data, count);
    std::memset(lowest + count, 0, size - count);
}

}  // namespace

FramePipeline::FramePipeline(SettingsModel& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_run(m_writer)
{
    m_channel.setContext([this](Event& event) { addContext(event); });
    m_run.setReporter([this](const QString& text, RunLog::Tell how) {
        if (how != RunLog::Tell::Problem)
            emit eventLogStatus(text);
        if (how != RunLog::Tell::Status)
            emit problem(text);
    });
    FrameImage.SetHeight(kFrameHeight);
    FrameImage.SetWidth(kFrameWidth);
    OverlaySet.SetWidth(kFrameWidth);
    OverlaySet.SetHeight(kFrameHeight);
}

FramePipeline::~FramePipeline()
{
    // What is still queued is written before the pipeline goes, and nobody hears of it any more.
    disconnect(this, nullptr, nullptr, nullptr);
    m_run.close();
    m_writer.finish(-1);
}

QString FramePipeline::workFolder() const
{
    return m_workFolder.isEmpty() ? QDir::currentPath() : m_workFolder;
}

QString FramePipeline::folderText() const
{
    return QDir::toNativeSeparators(workFolder());
}

std::optional<QString> FramePipeline::loadPicture(
    const QString& name, tbw32image& image, const QString& consequence) const
{
    QString problem;
    try {
        // Bottom-up, as the view and the pixel operations take rows; a failure leaves image as it was.
        LoadPictureFile(QDir(workFolder()).filePath(name), image);
        return std::nullopt;
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    }
    QString text = QString("%1 in %2: %3").arg(name, folderText(), problem);
    if (!consequence.isEmpty())
        text += "; " + consequence;
    return text;
}

QStringList FramePipeline::loadMaze()
{
    if (!QFileInfo::exists(QDir(workFolder()).filePath(kMazeFile)))
        return {QString("%1 not found").arg(kMazeFile)};
    if (auto problem = loadPicture(kMazeFile, MazeImage, "collisions are not counted until a maze mask is loaded"))
        return {*problem};
    // The pixel operations pair frame and mask pixels by row from the top and column.
    if (MazeImage.Width != kFrameWidth || MazeImage.Height != kFrameHeight)
        return {QString("%1 in %2 is %3 x %4 pixels, not %5 x %6; only the part that overlaps the camera frame "
                        "from its top-left corner is compared")
                    .arg(kMazeFile, folderText())
                    .arg(MazeImage.Width)
                    .arg(MazeImage.Height)
                    .arg(kFrameWidth)
                    .arg(kFrameHeight)};
    return {};
}

void FramePipeline::DrawStatusTexts(TOverlaydata& overlay, int32_t color, const std::string& text)
{
    // The view puts the corner layer's lines in its own bottom-right corner; the anchors are unused.
    // Short enough to be stored in the string itself, the lines cost a frame no allocation.
    TOverlayLayerData& corner = overlay.Layers[kCornerLayer];
    m_cornerLine.assign(text).append(" ms apart");
    corner.AddText(m_cornerLine, color, 0, 0);
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, m_lastProcessingMs).ptr;
    m_cornerLine.assign(digits, end).append(" ms work");
    corner.AddText(m_cornerLine, color, 0, 0);
    if (m_settings.start())
        overlay.Layers[1].AddText("PLINDO", kMarkerColor, 250, 220);
}

void FramePipeline::restoreCameraLayout()
{
    if (FrameImage.Width == kFrameWidth && FrameImage.Height == kFrameHeight && !FrameImage.TopDown)
        return;
    FrameImage.TopDown = false;
    if (FrameImage.Width == kFrameWidth && FrameImage.Height == kFrameHeight)
        FrameImage.Reallocate();
    else
        FrameImage.SetSize(kFrameWidth, kFrameHeight);
}

FrameResult FramePipeline::ProcessPixels(const uint8_t* data, size_t bytes, std::optional<int64_t> timeMs)
{
    OverlaySet.Clear();
    ElapsedMsText(m_frameStamp, m_intervalText);
    // Whatever the locale, and without a temporary string on every frame.
    std::from_chars(m_intervalText.data(), m_intervalText.data() + m_intervalText.size(), m_lastIntervalMs);
    DrawStatusTexts(OverlaySet, kStatusColor, m_intervalText);

    const int64_t frameMs = timeMs ? *timeMs : steadyMs();
    if (data)
        followStartBox(frameMs);

    // The frame goes to the lowest address, bottom row first like the camera's data.
    restoreCameraLayout();
    // Copy, filter, count and blend go in one pass over the frame. Whether the maze shows can hang on
    // this frame's count (an alarm raised now hides it), so the pass blends as the maze shows when no
    // alarm is raised, and a wrong guess is put right once the count is known.
    const bool mazeBox = m_settings.maze();
    PixelWork work{m_settings.koldisFilter(), m_settings.thresholdHigh(), m_settings.thresholdLow(),
        m_settings.collision(), Blink.showsMaze(mazeBox, false), m_run.isRunning() || m_settings.trail(),
        m_settings.full()};
    // A snapshot must see the frame untouched: then it is copied first and worked on in place, where a
    // blend cannot be taken back and waits for the count.
    const bool copyFirst = GrabRequested || !data;
    if (copyFirst) {
        work.blend = false;
        copyFrame(FrameImage, data, bytes);
        if (GrabRequested) {
            // Cleared either way: a write that fails is reported once, not retried on every frame.
            GrabRequested = false;
            takeSnapshot();
        }
    }
    const auto pixelPass = [&](ObjectSums* object) {
        return copyFirst ? processPixelsInPlace(FrameImage, MazeImage, work, object)
                         : copyAndProcessPixels(FrameImage, data, bytes, MazeImage, work, object);
    };
    const int32_t collisions = pixelPass(&m_object);
    m_objectAt = work.track ? Centroid(m_object) : std::nullopt;

    CollisionCount = 0;
    bool alarm = false;
    if (work.count) {
        CollisionCount = collisions;
        alarm = m_settings.limit() < CollisionCount;
        groupAlarm(alarm, frameMs, data, bytes);
        m_lamp = alarm ? AlarmLamp::Alarm : AlarmLamp::Quiet;
    }
    if (data)
        followObject(frameMs, alarm);

    const bool showMaze = Blink.showsMaze(mazeBox, alarm);
    Blink.advance(alarm);
    if (showMaze && !work.blend) {
        AddMaze(FrameImage, MazeImage);
    } else if (!showMaze && work.blend) {
        // This frame's count raised the alarm: the camera's buffer is still untouched, so the pass runs
        // again without the maze.
        work.blend = false;
        work.track = false;
        pixelPass(nullptr);
    }
    return FrameResult{work.count, CollisionCount, m_lamp};
}

void FramePipeline::showScene(const tbw32image& scene)
{
    FrameImage.CopyFrom(scene);
    if (m_settings.koldisFilter())
        ApplyKoldisFilter(FrameImage, m_settings.thresholdHigh(), m_settings.thresholdLow());
    OverlaySet.Clear();
}

void FramePipeline::takeSnapshot()
{
    // A Grab that could not be saved is on record too, with the reason: the snapshot sink writes it,
    // and its line follows.
    Event event;
    event.kind = EventKind::Snapshot;
    event.picture = &FrameImage;
    recordEvent(event);
}

void FramePipeline::groupAlarm(bool alarm, int64_t timeMs, const uint8_t* data, size_t bytes)
{
    const bool snap = m_settings.snapOnAlarm();
    const AlarmEvents::Step step = m_alarmEvents.feed(
        timeMs, alarm, CollisionCount, m_settings.alarmFrames(), int64_t(m_settings.alarmGap()) * 1000);
    if (step.ended)
        recordAlarmEnd(*step.ended);
    if (step.streakBegins) {
        m_eventFirst = {QDateTime::currentMSecsSinceEpoch(), m_settings.limit(), m_settings.thresholdHigh(),
            m_settings.thresholdLow(), false, m_videoTimeMs, m_videoFrame};
        // The camera's buffer is gone by the time a longer streak makes this an event: its first frame
        // is kept now, as the camera delivered it (FrameImage gets filtered).
        if (snap && !step.started) {
            if (!m_eventShot.TopRow)
                m_eventShot.SetSize(kFrameWidth, kFrameHeight);
            copyFrame(m_eventShot, data, bytes);
            m_eventFirst.shotHeld = true;
        }
    }
    if (step.started)
        recordAlarm(*step.started, data, bytes);
}

void FramePipeline::recordAlarm(const AlarmEvents::Start& start, const uint8_t* data, size_t bytes)
{
    Event event;
    event.kind = EventKind::Alarm;
    event.time = QDateTime::fromMSecsSinceEpoch(m_eventFirst.wallMs);
    event.frameMs = start.timeMs;
    // The event's first frame, also when a longer streak made it one later.
    event.videoTimeMs = m_eventFirst.videoTimeMs;
    event.frame = m_eventFirst.frame;
    event.count = start.count;
    event.limit = m_eventFirst.limit;
    event.high = m_eventFirst.high;
    event.low = m_eventFirst.low;
    if (m_settings.snapOnAlarm()) {
        // The event's first frame; when Snap on alarm came on during its streak, the frame that made
        // it an event, whose buffer is still untouched.
        if (!m_eventShot.TopRow)
            m_eventShot.SetSize(kFrameWidth, kFrameHeight);
        if (!m_eventFirst.shotHeld)
            copyFrame(m_eventShot, data, bytes);
        event.picture = &m_eventShot;
    }
    m_eventFirst.shotHeld = false;
    m_eventStartMs = start.timeMs;
    recordEvent(event);
}

void FramePipeline::recordAlarmEnd(const AlarmEvents::End& end)
{
    Event event;
    event.kind = EventKind::AlarmEnd;
    event.frameMs = m_eventStartMs + end.durationMs;
    event.count = end.highest;
    event.durationMs = end.durationMs;
    event.frames = end.framesAbove;
    recordEvent(event);
}

void FramePipeline::endAlarmEvent()
{
    m_eventFirst.shotHeld = false;
    m_trail.breakLine();  // whatever comes next is not where the object went from here
    if (const std::optional<AlarmEvents::End> end = m_alarmEvents.endNow())
        recordAlarmEnd(*end);
}

void FramePipeline::followStartBox(int64_t timeMs)
{
    if (m_settings.start() && !m_run.isRunning())
        beginRun(timeMs);
    else if (!m_settings.start() && m_run.isRunning())
        endRun();
}

void FramePipeline::beginRun(int64_t timeMs, const QDateTime& wall)
{
    m_lastFrameMs = timeMs;
    m_run.begin(workFolder(), m_settings.runSubject(), wall, timeMs);
    Event event;
    event.kind = EventKind::RunStart;
    event.time = wall;
    event.frameMs = timeMs;
    event.limit = m_settings.limit();
    event.detail = m_settings.runSubject();
    recordEvent(event);
}

RunSummary FramePipeline::endRun(std::optional<int64_t> endTimeMs, std::optional<QDateTime> wallEnd)
{
    if (!m_run.isRunning())
        return {};
    const int number = m_run.number();
    const auto ticket = m_run.numberTicket();
    const RunSummary summary = m_run.end(wallEnd.value_or(QDateTime::currentDateTime()), endTimeMs.value_or(m_lastFrameMs),
        MazeImage, m_settings.limit());
    Event event;
    event.kind = EventKind::RunEnd;
    event.time = summary.end;
    event.run = number;
    event.runNumber = ticket;
    event.count = summary.alarms;
    event.durationMs = summary.durationMs;
    event.frames = summary.frames;
    recordEvent(event);
    return summary;
}

void FramePipeline::followObject(int64_t timeMs, bool alarm)
{
    m_lastFrameMs = timeMs;
    std::optional<QPointF> at;
    if (m_objectAt)
        at = QPointF(m_objectAt->x, m_objectAt->y);
    if (m_run.isRunning()) {
        m_run.addFrame(RunFrame{timeMs, CollisionCount, alarm, m_objectAt ? m_object.pixels : 0, at});
    }
    if (m_settings.trail()) {
        m_trail.add(timeMs, m_objectAt ? std::optional(ObjectTrail::Position{float(m_objectAt->x), float(m_objectAt->y)})
                                       : std::nullopt);
        m_trail.drawInto(OverlaySet.Layers[2], kFrameWidth, kFrameHeight);
    } else if (m_trail.size() > 0) {
        m_trail.clear();
    }
}

void FramePipeline::addContext(Event& event) const
{
    if (!event.run && m_run.isRunning()) {
        event.run = m_run.number();
        event.runNumber = m_run.numberTicket();
    }
    if (!event.videoTimeMs)
        event.videoTimeMs = m_videoTimeMs;
    if (!event.frame)
        event.frame = m_videoFrame;
    if (m_recordingStart.isValid() && event.videoTimeMs)
        event.time = m_recordingStart.addMSecs(*event.videoTimeMs);
}

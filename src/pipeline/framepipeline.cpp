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

// The places in a camera frame (bytes from its lowest address, bottom row first) of a zone's pixels
// that the count samples (columns 0, 4, 8, ...) where the maze's blue and green are 255: the only
// pixels of the zone that can collide.
std::vector<uint32_t> zoneWalls(const ZoneMask& mask, const tbw32image& maze)
{
    using namespace pixellayout;
    std::vector<uint32_t> walls;
    if (!maze.TopRow)
        return walls;
    constexpr int32_t pitch = (FramePipeline::kFrameWidth * kBytesPerPixel + 3) & ~3;
    for (const ZoneMask::Run& run : mask.runs) {
        if (run.y >= maze.Height)
            continue;
        const uint8_t* mazeRow = rowAddress(maze, run.y);
        const int32_t end = std::min(run.x1, maze.Width);
        for (int32_t x = (run.x0 + 3) & ~3; x < end; x += 4) {
            const uint8_t* wall = mazeRow + ptrdiff_t(x) * kBytesPerPixel;
            if (wall[kBlue] == 255 && wall[kGreen] == 255)
                walls.push_back(uint32_t((FramePipeline::kFrameHeight - 1 - run.y) * pitch + x * kBytesPerPixel));
        }
    }
    return walls;
}

// A zone's collision count: its wall places whose blue and green are at or above the full level in the
// frame as delivered, as the count of the whole frame takes them (the filter never marks such a pixel).
int32_t countZoneCollisions(const std::vector<uint32_t>& walls, const uint8_t* source, size_t bytes, int32_t full)
{
    using namespace pixellayout;
    if (!source)
        return 0;
    const auto isFull = [&](uint32_t at) { return std::min(source[at + kBlue], source[at + kGreen]) >= full; };
    int32_t count = 0;
    if (bytes >= size_t(FramePipeline::kFrameWidth) * FramePipeline::kFrameHeight * kBytesPerPixel) {
        for (const uint32_t at : walls)
            count += isFull(at);
        return count;
    }
    // A short frame: what it does not reach is black.
    for (const uint32_t at : walls)
        count += at + kGreen < bytes && isFull(at);
    return count;
}

// A zone's outline colour by its kind, 0xBBGGRR.
int32_t zoneColor(ZoneKind kind)
{
    switch (kind) {
    case ZoneKind::start:
        return 0x00FF00;  // green
    case ZoneKind::goal:
        return 0x00D7FF;  // gold
    case ZoneKind::arm:
        return 0xFFFF00;  // cyan
    case ZoneKind::other:
        break;
    }
    return 0xFF80FF;  // pink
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
    readTrial();
    for (const auto changed : {&SettingsModel::runStartChanged, &SettingsModel::runEndChanged})
        connect(&m_settings, changed, this, &FramePipeline::readTrial);
    for (const auto changed : {&SettingsModel::runLostAfterChanged, &SettingsModel::runMaxTimeChanged})
        connect(&m_settings, changed, this, &FramePipeline::readTrial);
}

void FramePipeline::readTrial()
{
    const QString start = m_settings.runStart(), end = m_settings.runEnd();
    m_trial.start = start == QLatin1String("object") ? TrialStart::object
        : start == QLatin1String("zone")             ? TrialStart::zone
                                                     : TrialStart::manual;
    m_trial.end = end == QLatin1String("goal") ? TrialEnd::goal : end == QLatin1String("lost") ? TrialEnd::lost : TrialEnd::manual;
    m_trial.lostAfterMs = std::llround(m_settings.runLostAfter() * 1000);
    m_trial.maxTimeMs = std::llround(m_settings.runMaxTime() * 1000);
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
    const QStringList problems = readMaze();
    // Whatever came of it, the zones' walls are those of the maze as it is now.
    findZoneWalls();
    return problems;
}

QStringList FramePipeline::readMaze()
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
        m_settings.collision(), Blink.showsMaze(mazeBox, false),
        m_run.isRunning() || m_settings.trail() || m_trial.start != TrialStart::manual, m_settings.full()};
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
    // A zone's count reads the frame as delivered, before the pass: after it the camera's buffer has
    // left the cache behind the pass's own writes, and the zones' few rows cost more read again.
    const bool countZones = work.count && m_zones.anyLimit();
    const auto zonePass = [&](const uint8_t* source, size_t sourceBytes) {
        for (ZoneWatch& watch : m_zoneWatch)
            watch.count = countZoneCollisions(watch.walls, source, sourceBytes, work.full);
    };
    if (countZones)
        copyFirst ? zonePass(pixellayout::lowestRow(FrameImage), size_t(FrameImage.BufferSize)) : zonePass(data, bytes);
    const auto pixelPass = [&](ObjectSums* object) {
        return copyFirst ? processPixelsInPlace(FrameImage, MazeImage, work, object)
                         : copyAndProcessPixels(FrameImage, data, bytes, MazeImage, work, object);
    };
    const int32_t collisions = pixelPass(&m_object);
    m_objectAt = work.track ? Centroid(m_object) : std::nullopt;
    m_objectZone = m_objectAt && !m_zones.zones.empty() ? m_zones.zoneAt(m_objectAt->x, m_objectAt->y) : std::nullopt;

    CollisionCount = 0;
    bool alarm = false;
    if (work.count) {
        CollisionCount = collisions;
        alarm = m_settings.limit() < CollisionCount;
        groupAlarm(alarm, frameMs, data, bytes);
        // Red while the main count or a zone's own is above its limit.
        const bool zoneAlarm = m_zones.anyLimit() && groupZoneAlarms(frameMs, data, bytes);
        m_lamp = alarm || zoneAlarm ? AlarmLamp::Alarm : AlarmLamp::Quiet;
    }
    if (data)
        followObject(frameMs, alarm);
    if (m_settings.showZones() && !m_zones.zones.empty())
        drawZones();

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
    return FrameResult{work.count, CollisionCount, m_lamp, m_objectZone};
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
    endZoneAlarms();
}

void FramePipeline::setZones(ZoneSettings zones)
{
    endZoneAlarms();
    m_zones = std::move(zones);
    m_zoneWatch.clear();
    m_zoneWatch.resize(m_zones.zones.size());
    // The masks are made here, once: a frame only visits their pixels.
    for (size_t i = 0; i < m_zones.zones.size(); ++i) {
        if (m_zones.zones[i].limit)
            m_zoneWatch[i].mask = ZoneMask::of(m_zones.zones[i], kFrameWidth, kFrameHeight);
        m_zoneWatch[i].label = m_zones.zones[i].name.toStdString();
    }
    findZoneWalls();
    m_zoneAlarms.assign(m_zones.zones.size(), 0);
    m_objectZone.reset();
    for (const ZoneRefusal& refusal : m_zones.refused) {
        Event event;
        event.kind = EventKind::ZoneRefused;
        event.zone = refusal.zone;
        event.detail = refusal.reason;
        recordEvent(event);
    }
    if (m_zones.calibrationRefused) {
        Event event;
        event.kind = EventKind::StartProblem;
        event.detail = QString("The calibration is not used, lengths are in pixels: %1").arg(*m_zones.calibrationRefused);
        recordEvent(event);
    }
}

tbw32image& FramePipeline::zoneShot(ZoneWatch& watch)
{
    if (!watch.shot) {
        watch.shot = std::make_unique<tbw32image>();
        watch.shot->SetSize(kFrameWidth, kFrameHeight);
    }
    return *watch.shot;
}

bool FramePipeline::groupZoneAlarms(int64_t timeMs, const uint8_t* data, size_t bytes)
{
    bool above = false;
    const bool snap = m_settings.snapOnAlarm();
    const int32_t frames = m_settings.alarmFrames();
    const int64_t gapMs = int64_t(m_settings.alarmGap()) * 1000;
    for (size_t i = 0; i < m_zoneWatch.size(); ++i) {
        const Zone& zone = m_zones.zones[i];
        if (!zone.limit)
            continue;
        ZoneWatch& watch = m_zoneWatch[i];
        const bool alarm = *zone.limit < watch.count;
        above = above || alarm;
        const AlarmEvents::Step step = watch.events.feed(timeMs, alarm, watch.count, frames, gapMs);
        if (step.ended)
            recordZoneAlarmEnd(i, *step.ended);
        if (step.streakBegins) {
            watch.first = {QDateTime::currentMSecsSinceEpoch(), *zone.limit, m_settings.thresholdHigh(),
                m_settings.thresholdLow(), false, m_videoTimeMs, m_videoFrame};
            // As the main alarm keeps its event's first frame: the camera's buffer is gone later.
            if (snap && !step.started) {
                copyFrame(zoneShot(watch), data, bytes);
                watch.first.shotHeld = true;
            }
        }
        if (!step.started)
            continue;
        Event event;
        event.kind = EventKind::ZoneAlarm;
        event.zone = zone.name;
        event.time = QDateTime::fromMSecsSinceEpoch(watch.first.wallMs);
        event.frameMs = step.started->timeMs;
        event.videoTimeMs = watch.first.videoTimeMs;
        event.frame = watch.first.frame;
        event.count = step.started->count;
        event.limit = watch.first.limit;
        event.high = watch.first.high;
        event.low = watch.first.low;
        if (snap) {
            if (!watch.first.shotHeld)
                copyFrame(zoneShot(watch), data, bytes);
            event.picture = &zoneShot(watch);
        }
        watch.first.shotHeld = false;
        watch.eventStartMs = step.started->timeMs;
        if (m_run.isRunning())
            ++m_zoneAlarms[i];
        recordEvent(event);
    }
    return above;
}

void FramePipeline::recordZoneAlarmEnd(size_t zone, const AlarmEvents::End& end)
{
    Event event;
    event.kind = EventKind::ZoneAlarmEnd;
    event.zone = m_zones.zones[zone].name;
    event.frameMs = m_zoneWatch[zone].eventStartMs + end.durationMs;
    event.count = end.highest;
    event.durationMs = end.durationMs;
    event.frames = end.framesAbove;
    recordEvent(event);
}

void FramePipeline::findZoneWalls()
{
    for (ZoneWatch& watch : m_zoneWatch)
        watch.walls = zoneWalls(watch.mask, MazeImage);
}

void FramePipeline::endZoneAlarms()
{
    for (size_t i = 0; i < m_zoneWatch.size(); ++i) {
        m_zoneWatch[i].first.shotHeld = false;
        if (const std::optional<AlarmEvents::End> end = m_zoneWatch[i].events.endNow())
            recordZoneAlarmEnd(i, *end);
    }
}

void FramePipeline::drawZones()
{
    TOverlayLayerData& layer = OverlaySet.Layers[kZoneLayer];
    size_t sides = 0;
    for (const Zone& zone : m_zones.zones)
        sides += zone.points.size();
    const size_t needed = size_t(layer.LineCount) + sides;
    if (layer.LineVertices.size() < needed) {
        layer.LineVertices.resize(needed);
        layer.LineColors.resize(needed);
    }
    for (size_t z = 0; z < m_zones.zones.size(); ++z) {
        const Zone& zone = m_zones.zones[z];
        const int32_t rgb = zoneColor(zone.kind);
        const TOverlayColor color{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255};
        const size_t n = zone.points.size();
        // The corners are the zone's edges in pixels, not pixel centres.
        for (size_t i = 0; i < n; ++i) {
            const ZonePoint& a = zone.points[i];
            const ZonePoint& b = zone.points[(i + 1) % n];
            layer.LineVertices[size_t(layer.LineCount)] = {TOverlayPoint{float(a.x / kFrameWidth), float(a.y / kFrameHeight)},
                TOverlayPoint{float(b.x / kFrameWidth), float(b.y / kFrameHeight)}};
            layer.LineColors[size_t(layer.LineCount)] = {color, color};
            ++layer.LineCount;
        }
        // The name inside the zone's top-left corner, below its top edge.
        double left = zone.points[0].x, top = zone.points[0].y;
        for (const ZonePoint& point : zone.points) {
            left = std::min(left, point.x);
            top = std::min(top, point.y);
        }
        layer.AddText(m_zoneWatch[z].label, rgb, float(left + 3), float(top + 14));
    }
}

void FramePipeline::followStartBox(int64_t timeMs)
{
    if (m_settings.start() && !m_run.isRunning()) {
        // Under a trial's rules the rules start runs and the box only shows them: a box left checked
        // by a run that ended otherwise (its source ended, a Connect) or saved checked starts none.
        if (m_trial.start == TrialStart::manual)
            beginRun(timeMs);
        else
            m_settings.setStart(false);
    } else if (!m_settings.start() && m_run.isRunning())
        endRun();
}

void FramePipeline::beginRun(int64_t timeMs, const QDateTime& wall)
{
    m_lastFrameMs = timeMs;
    m_runStartMs = m_lastSeenMs = timeMs;
    m_trialArmed = false;
    m_runEndedText.clear();
    // Measured over the zones and the calibration as they are at the start.
    RunLayout layout;
    for (const Zone& zone : m_zones.zones) {
        QPolygonF outline;
        for (const ZonePoint& point : zone.points)
            outline << QPointF(point.x, point.y);
        const RunZoneKind kind = zone.kind == ZoneKind::start ? RunZoneKind::Start
            : zone.kind == ZoneKind::goal                     ? RunZoneKind::Goal
            : zone.kind == ZoneKind::arm                      ? RunZoneKind::Arm
                                                              : RunZoneKind::Other;
        layout.zones.push_back(RunZone{zone.name, kind, outline});
    }
    layout.unitsPerPixel = m_zones.unitsPerPixel();
    layout.unit = m_zones.unit();
    m_run.setMeasuring(RunMeasureRules{m_settings.runSmoothing(), m_settings.runMinMove(), m_settings.runStillSpeed(),
                           m_settings.runStillTime()},
        layout);
    m_run.begin(workFolder(), m_settings.runSubject(), wall, timeMs);
    m_zoneAlarms.assign(m_zones.zones.size(), 0);
    Event event;
    event.kind = EventKind::RunStart;
    event.time = wall;
    event.frameMs = timeMs;
    event.limit = m_settings.limit();
    event.detail = m_settings.runSubject();
    recordEvent(event);
}

RunSummary FramePipeline::endRun(std::optional<int64_t> endTimeMs, std::optional<QDateTime> wallEnd, const QString& why)
{
    if (!m_run.isRunning())
        return {};
    const int number = m_run.number();
    const auto ticket = m_run.numberTicket();
    m_run.setZoneAlarms(m_zoneAlarms);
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
    event.detail = why;
    recordEvent(event);
    if (m_runEnded)
        m_runEnded(summary);
    return summary;
}

QDateTime FramePipeline::wallAt(int64_t timeMs) const
{
    // Live: now; a recording: its start plus the frame's time, on the clock of its events.
    return m_recordingStart.isValid() ? m_recordingStart.addMSecs(timeMs) : QDateTime::currentDateTime();
}

bool FramePipeline::trialStartHolds() const
{
    switch (m_trial.start) {
    case TrialStart::object:
        return m_objectAt.has_value();
    case TrialStart::zone:
        return m_objectZone && *m_objectZone < m_zones.zones.size() && m_zones.zones[*m_objectZone].kind == ZoneKind::start;
    case TrialStart::manual:
        break;
    }
    return false;
}

void FramePipeline::startByTrial(int64_t timeMs)
{
    if (m_trial.start == TrialStart::manual)
        return;
    if (!trialStartHolds()) {
        m_trialArmed = true;
        return;
    }
    if (!m_trialArmed)
        return;
    beginRun(timeMs, wallAt(timeMs));
    // The box shows the run going on, and unchecking it ends the run as always.
    m_settings.setStart(true);
}

void FramePipeline::endByTrial(int64_t timeMs)
{
    if (m_objectAt)
        m_lastSeenMs = timeMs;
    const bool goal = m_trial.end == TrialEnd::goal && m_objectZone && *m_objectZone < m_zones.zones.size()
        && m_zones.zones[*m_objectZone].kind == ZoneKind::goal;
    const bool lost = m_trial.end == TrialEnd::lost && !m_objectAt && timeMs - m_lastSeenMs >= m_trial.lostAfterMs;
    if (!goal && !lost)
        return;
    const int number = m_run.number();
    endRun(timeMs, wallAt(timeMs), goal ? QStringLiteral("goal") : QStringLiteral("lost"));
    m_runEndedText = goal ? QString("Run %1 ended: the goal was reached").arg(number)
                          : QString("Run %1 ended: the object was lost").arg(number);
    m_settings.setStart(false);
    m_trialArmed = !trialStartHolds();
}

void FramePipeline::followObject(int64_t timeMs, bool alarm)
{
    m_lastFrameMs = timeMs;
    std::optional<QPointF> at;
    if (m_objectAt)
        at = QPointF(m_objectAt->x, m_objectAt->y);
    if (!m_run.isRunning())
        startByTrial(timeMs);
    // The longest a run may last ends it before the frame beyond it.
    if (m_run.isRunning() && m_trial.maxTimeMs > 0 && timeMs - m_runStartMs >= m_trial.maxTimeMs) {
        const int number = m_run.number();
        const int64_t endMs = m_runStartMs + m_trial.maxTimeMs;
        endRun(endMs, wallAt(endMs), QStringLiteral("time"));
        m_runEndedText = QString("Run %1 ended: its time was up").arg(number);
        m_settings.setStart(false);
        m_trialArmed = !trialStartHolds();
    }
    if (m_run.isRunning()) {
        const int zone = m_objectZone ? int(*m_objectZone) : -1;
        m_run.addFrame(RunFrame{timeMs, CollisionCount, alarm, m_objectAt ? m_object.pixels : 0, at, zone});
        endByTrial(timeMs);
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

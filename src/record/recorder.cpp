#include "record/recorder.h"

#include "capture/capturetypes.h"
#include "capture/gstowners.h"
#include "record/recordfiles.h"
#include "record/recordpicture.h"
#include "settings/settingsmodel.h"

#include <QDir>
#include <QStorageInfo>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr GstClockTime kMs = GST_MSECOND;
constexpr size_t kRecordedPictureBytes = size_t(kCaptureWidth) * kCaptureHeight * 3 / 2;
// A writer started after a failure has written this long without one: recording works again.
constexpr GstClockTime kRecoveredAfter = 2 * GST_SECOND;
// How often a watch segment that could not be written is tried again.
constexpr GstClockTime kRetryInterval = 10 * GST_SECOND;
// How often free space is looked at, by the frames' time.
constexpr GstClockTime kSpaceCheckInterval = GST_SECOND;
// After a failed write nothing is written until the disk has this much free, and at least the space
// to keep free: a full disk is left alone until someone makes room, not tried with every alarm.
constexpr qint64 kRoomAfterFailure = 16 * 1024 * 1024;
// A key frame is asked for this much after the last one, so that one comes within the second.
constexpr GstClockTime kKeyRequestAfter = 900 * kMs;

QString gstErrorText(GstMessage* message)
{
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

// One file being written: appsrc ! h264parse ! matroskamux ! filesink, time stamps from zero.
struct Writer {
    RecordedFile::Kind kind = RecordedFile::Kind::Clip;
    QString name;
    GstObjectPtr<GstElement> pipeline;
    GstElement* src = nullptr;  // held by the pipeline
    GstElement* mux = nullptr;  // held by the pipeline
    GstElement* textSrc = nullptr;  // the stamp's subtitles, held by the pipeline; null without them
    // A frame's stamp waits for the next frame, which says how long it shows: its time in the file
    // and the frame's time in the stream.
    std::optional<std::pair<GstClockTime, GstClockTime>> heldStamp;
    GstClockTime firstPts = GST_CLOCK_TIME_NONE;
    GstClockTime lastPts = GST_CLOCK_TIME_NONE;
    GstClockTime openedAt = GST_CLOCK_TIME_NONE;  // the stream time it was opened at
    int frames = 0;
    std::optional<GstClockTime> deadline;  // a clip ends with the last frame before it
    bool waitForKey = false;               // after a pause it goes on at a key frame
    bool afterFailure = false;             // opened after a failed write, not yet known to work
    // Set on the writer's own threads, read on the recorder's.
    std::atomic<int> finished{0};  // 1: its end was written; 2: it failed
    std::mutex errorMutex;
    QString error;
    std::function<void()> finishedHook;  // on the writer's thread, once finished is set
};

}  // namespace

struct Recorder::State {
    struct Entry {
        GstMiniObjectPtr<GstBuffer> buffer;
        GstClockTime pts = 0;
        bool key = false;
    };

    std::mutex mutex;
    // Queued calls go to the owner while it lives; its destructor clears it under the lock.
    std::mutex ownerMutex;
    Recorder* owner = nullptr;
    QString folder;

    // The encoder: appsrc (4:2:0, converted here) ! x264enc ! h264parse ! appsink.
    GstObjectPtr<GstElement> encoder;
    GstElement* encoderSrc = nullptr;
    GstElement* x264 = nullptr;
    bool encoderFailed = false;  // told; not tried again until the next start
    int64_t originMs = 0;
    // The wall clock less the frames' own clock, as at the last frame handed in: a frame's wall time
    // is its own time plus this, as the frame's work sees it.
    std::atomic<int64_t> wallOffsetMs{0};
    std::optional<int64_t> wallOriginMs;  // given: the wall time of the frames' time 0
    GstClockTime lastPushedPts = GST_CLOCK_TIME_NONE;
    std::atomic<GstClockTime> lastKeyPts{0};
    std::atomic<bool> keyRequested{false};
    GstMiniObjectPtr<GstCaps> caps;  // the encoded stream's
    GstClockTime encodedOffset = GST_CLOCK_TIME_NONE;

    // The stamps of the frames last pushed, by their time in the stream, oldest first.
    std::deque<std::pair<GstClockTime, QString>> stamps;
    int64_t lastPushedMs = -1;
    bool stampWanted = true;

    // The before-time, from a key frame on.
    std::deque<Entry> ring;
    size_t ringBytes = 0;

    std::unique_ptr<Writer> clip;
    std::unique_ptr<Writer> watch;
    std::vector<std::unique_ptr<Writer>> closing;
    bool watchWanted = false;
    GstClockTime lastWatchAttempt = GST_CLOCK_TIME_NONE;

    // Copies of the settings, taken on the recorder's thread with each frame.
    GstClockTime beforeNs = 0;
    GstClockTime afterNs = 0;
    GstClockTime segmentNs = 0;
    int keepDays = 0;
    qint64 keepFreeBytes = 0;

    // Nothing is written: less free space than to keep, or after a failed write less than room.
    bool lowSpace = false;
    // A write failed, and no file has been written since.
    bool writeFailed = false;
    // The pause was told and its end not yet: each is told once, whatever paused it.
    bool pauseTold = false;
    GstClockTime lastSpaceCheck = GST_CLOCK_TIME_NONE;

    std::atomic<qint64> framesIn{0};
    std::atomic<qint64> framesEncoded{0};
    std::atomic<size_t> heldBytes{0};

    bool isPaused() const { return lowSpace; }

    std::unique_ptr<Writer> openWriter(RecordedFile::Kind kind, const QDateTime& wall, GstClockTime openedAt,
        QString& failure, const QString& stem = QString());
    void push(Writer& writer, const Entry& entry);
    void pushStamp(Writer& writer, GstClockTime until);
    void close(std::unique_ptr<Writer>& writer);
    void onEncoded(GstBuffer* buffer);
    void trimRing(GstClockTime now);
    void checkSpace(GstClockTime now);
    // A file could not be made or written: recording waits until a look at free space finds room.
    void writeFailure(const QString& reason);
    void tellResumed(const QString& detail);
    void announce(const std::function<void(Recorder&)>& call);
};

void Recorder::State::announce(const std::function<void(Recorder&)>& call)
{
    std::lock_guard lock(ownerMutex);
    if (!owner)
        return;
    Recorder* target = owner;
    // A queued call to an object that is gone is dropped by Qt with the object.
    QMetaObject::invokeMethod(target, [target, call] { call(*target); }, Qt::QueuedConnection);
}

std::unique_ptr<Writer> Recorder::State::openWriter(RecordedFile::Kind kind, const QDateTime& wall,
    GstClockTime openedAt, QString& failure, const QString& stem)
{
    const QString prefix = kind == RecordedFile::Kind::Clip ? kClipPrefix : kSegmentPrefix;
    const std::optional<QString> name = stem.isEmpty() ? reserveRecordingName(folder, prefix, wall, kExtension, failure)
                                                       : reserveRecordingName(folder, stem, kExtension, failure);
    if (!name)
        return nullptr;
    auto writer = std::make_unique<Writer>();
    writer->kind = kind;
    writer->name = *name;
    writer->openedAt = openedAt;
    writer->waitForKey = true;  // a file begins with a picture that decodes on its own

    writer->pipeline = adoptObject(gst_pipeline_new(nullptr));
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstElement* parse = gst_element_factory_make("h264parse", nullptr);
    GstElement* mux = gst_element_factory_make("matroskamux", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    if (!src || !parse || !mux || !sink) {
        for (GstElement* element : {src, parse, mux, sink})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        failure = "the elements appsrc, h264parse, matroskamux or filesink are not installed";
        QFile::remove(QDir(folder).filePath(*name));
        return nullptr;
    }
    gst_bin_add_many(GST_BIN(writer->pipeline.get()), src, parse, mux, sink, nullptr);
    gst_element_link_many(src, parse, mux, sink, nullptr);
    // The stamp: a subtitle track of plain text beside the picture, which it leaves as encoded.
    if (stampWanted) {
        GstElement* text = gst_element_factory_make("appsrc", nullptr);
        g_autoptr(GstCaps) textCaps = gst_caps_from_string("text/x-raw,format=utf8");
        g_object_set(text, "format", GST_FORMAT_TIME, "max-bytes", guint64(0), "caps", textCaps, nullptr);
        gst_bin_add(GST_BIN(writer->pipeline.get()), text);
        GstPad* track = gst_element_request_pad_simple(mux, "subtitle_%u");
        g_autoptr(GstPad) out = gst_element_get_static_pad(text, "src");
        if (track && gst_pad_link(out, track) == GST_PAD_LINK_OK)
            writer->textSrc = text;
        else
            gst_bin_remove(GST_BIN(writer->pipeline.get()), text);
        if (track)
            gst_object_unref(track);
    }
    g_object_set(src, "format", GST_FORMAT_TIME, "max-bytes", guint64(0), nullptr);
    // Each piece reaches the disk as it is made, so a file cut off by a crash holds everything up to
    // its last moments, and a full disk is known at once.
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(*name));
    g_object_set(sink, "location", path.constData(), "buffer-mode", 2, "async", FALSE, nullptr);
    writer->src = src;
    writer->mux = mux;
    // The file names its maker, so that the analysis knows its date is the first frame's, exactly.
    g_autoptr(GstTagList) tags = gst_tag_list_new(GST_TAG_ENCODER, kRecordingEncoder, nullptr);
    gst_tag_setter_merge_tags(GST_TAG_SETTER(mux), tags, GST_TAG_MERGE_REPLACE);
    writer->finishedHook = [this] { announce([](Recorder& r) { r.reapFinished(); }); };

    g_autoptr(GstBus) bus = gst_element_get_bus(writer->pipeline.get());
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* posted, gpointer data) -> GstBusSyncReply {
            // Dropping a message makes it ours to free.
            g_autoptr(GstMessage) message = posted;
            auto* w = static_cast<Writer*>(data);
            // Whichever comes first counts: a failed write ends the stream too.
            if (w->finished != 0) {
                return GST_BUS_DROP;
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                w->finished = 1;
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                {
                    std::lock_guard lock(w->errorMutex);
                    w->error = gstErrorText(message);
                }
                w->finished = 2;
            } else {
                return GST_BUS_DROP;
            }
            // The recorder reaps it on its own thread; a pipeline never stops itself.
            w->finishedHook();
            return GST_BUS_DROP;
        },
        writer.get(), nullptr);
    if (gst_element_set_state(writer->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failure = QString("cannot write %1").arg(*name);
        gst_element_set_state(writer->pipeline.get(), GST_STATE_NULL);
        return nullptr;
    }
    return writer;
}

void Recorder::State::push(Writer& writer, const Entry& entry)
{
    if (writer.finished != 0)
        return;
    if (writer.waitForKey && !entry.key)
        return;
    writer.waitForKey = false;
    if (!GST_CLOCK_TIME_IS_VALID(writer.firstPts)) {
        // A clip may be opened before the encoder gave anything back; its stream is known by now.
        gst_app_src_set_caps(GST_APP_SRC(writer.src), caps.get());
        writer.firstPts = entry.pts;
        // The segment's date is the wall time of its first frame, to the millisecond, set before the
        // muxer writes its header with the first frame: a clip begins its before-time earlier than
        // its name says.
        const int64_t wallMs = originMs + int64_t(entry.pts / kMs) + wallOffsetMs.load();
        g_autoptr(GDateTime) epoch = g_date_time_new_from_unix_utc(wallMs / 1000);
        g_autoptr(GDateTime) first = g_date_time_add(epoch, GTimeSpan(wallMs % 1000) * G_TIME_SPAN_MILLISECOND);
        g_object_set(writer.mux, "creation-time", first, nullptr);
    }
    // A shallow copy shares the encoded bytes; only its time stamps are the file's own.
    GstBuffer* copy = gst_buffer_copy(entry.buffer.get());
    GST_BUFFER_PTS(copy) = entry.pts - writer.firstPts;
    GST_BUFFER_DTS(copy) = entry.pts - writer.firstPts;
    writer.lastPts = entry.pts;
    ++writer.frames;
    gst_app_src_push_buffer(GST_APP_SRC(writer.src), copy);
    if (writer.textSrc) {
        pushStamp(writer, entry.pts - writer.firstPts);
        writer.heldStamp = std::make_pair(entry.pts - writer.firstPts, entry.pts);
    }
}

void Recorder::State::pushStamp(Writer& writer, GstClockTime until)
{
    if (!writer.heldStamp)
        return;
    const auto [at, streamPts] = *writer.heldStamp;
    writer.heldStamp.reset();
    // The frame's own stamp; by the time the next frame is encoded it has long been counted.
    QString text;
    for (auto it = stamps.rbegin(); it != stamps.rend(); ++it)
        if (it->first <= streamPts + kMs) {
            if (it->first + kMs >= streamPts)
                text = it->second;
            break;
        }
    const QByteArray bytes = (text.isEmpty() ? QStringLiteral(" ") : text).toUtf8();
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.constData(), gsize(bytes.size()));
    GST_BUFFER_PTS(buffer) = at;
    GST_BUFFER_DTS(buffer) = at;
    GST_BUFFER_DURATION(buffer) = until > at ? until - at : 40 * kMs;
    gst_app_src_push_buffer(GST_APP_SRC(writer.textSrc), buffer);
}

void Recorder::State::close(std::unique_ptr<Writer>& writer)
{
    if (!writer)
        return;
    gst_app_src_end_of_stream(GST_APP_SRC(writer->src));
    if (writer->textSrc) {
        // The last frame's stamp shows for a frame's time.
        if (writer->heldStamp)
            pushStamp(*writer, writer->heldStamp->first + 40 * kMs);
        gst_app_src_end_of_stream(GST_APP_SRC(writer->textSrc));
    }
    closing.push_back(std::move(writer));
}

void Recorder::State::trimRing(GstClockTime now)
{
    const GstClockTime cutoff = now > beforeNs ? now - beforeNs : 0;
    // Keep from the last key frame at or before the cut-off, so that the before-time can be decoded.
    size_t keep = 0;
    for (size_t i = 0; i < ring.size() && ring[i].pts <= cutoff; ++i)
        if (ring[i].key)
            keep = i;
    for (size_t i = 0; i < keep; ++i) {
        ringBytes -= gst_buffer_get_size(ring.front().buffer.get());
        ring.pop_front();
    }
    heldBytes = ringBytes;
}

void Recorder::State::checkSpace(GstClockTime now)
{
    if (GST_CLOCK_TIME_IS_VALID(lastSpaceCheck) && now - lastSpaceCheck < kSpaceCheckInterval)
        return;
    lastSpaceCheck = now;
    const QStorageInfo storage(folder.isEmpty() ? QDir::currentPath() : folder);
    const qint64 available = storage.bytesAvailable();
    const qint64 needed = writeFailed ? std::max(keepFreeBytes, kRoomAfterFailure) : keepFreeBytes;
    const bool low = available >= 0 && available < needed;
    if (low == lowSpace)
        return;
    lowSpace = low;
    const QString megabytes = QString::number(available / (1024 * 1024));
    if (low) {
        if (!pauseTold) {
            pauseTold = true;
            announce([megabytes](Recorder& r) {
                emit r.paused(QString("only %1 MB free on the disk of the working folder").arg(megabytes));
            });
        }
    } else {
        for (Writer* writer : {clip.get(), watch.get()})
            if (writer)
                writer->waitForKey = true;
        // After a failed write, recording has resumed only once a file is written again.
        if (!writeFailed)
            tellResumed(QString("%1 MB free again").arg(megabytes));
    }
}

void Recorder::State::writeFailure(const QString& reason)
{
    writeFailed = true;
    lowSpace = true;
    lastSpaceCheck = GST_CLOCK_TIME_NONE;  // looked at with the next key frame
    if (pauseTold)
        return;
    pauseTold = true;
    announce([reason](Recorder& r) { emit r.paused(reason); });
}

void Recorder::State::tellResumed(const QString& detail)
{
    if (!pauseTold)
        return;
    pauseTold = false;
    announce([detail](Recorder& r) { emit r.resumed(detail); });
}

void Recorder::State::onEncoded(GstBuffer* buffer)
{
    std::lock_guard lock(mutex);
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    // The encoder moves its time stamps on by a constant of its own; the first frame is at zero.
    if (!GST_CLOCK_TIME_IS_VALID(encodedOffset))
        encodedOffset = GST_BUFFER_PTS(buffer);
    const GstClockTime pts = GST_BUFFER_PTS(buffer) >= encodedOffset ? GST_BUFFER_PTS(buffer) - encodedOffset : 0;
    Entry entry{GstMiniObjectPtr<GstBuffer>(gst_buffer_ref(buffer)), pts,
        !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)};
    ++framesEncoded;
    if (entry.key) {
        lastKeyPts = entry.pts;
        keyRequested = false;
        checkSpace(entry.pts);
    }
    ringBytes += gst_buffer_get_size(buffer);
    ring.push_back(std::move(entry));
    const Entry& added = ring.back();
    trimRing(added.pts);

    if (clip && clip->deadline && added.pts > *clip->deadline)
        close(clip);
    // A watch segment ends at the first key frame of its next one.
    if (watch && added.key && added.pts - watch->openedAt >= segmentNs)
        close(watch);
    // After a failure the watch is tried again, but not with every key frame.
    const bool mayTry = !GST_CLOCK_TIME_IS_VALID(lastWatchAttempt) || !writeFailed
        || added.pts - lastWatchAttempt >= kRetryInterval;
    if (!watch && watchWanted && added.key && !lowSpace && mayTry) {
        QString failure;
        lastWatchAttempt = added.pts;
        watch = openWriter(RecordedFile::Kind::Segment, QDateTime::currentDateTime(), added.pts, failure);
        if (!watch) {
            writeFailure(failure);
        } else {
            watch->afterFailure = writeFailed;
            const int days = keepDays;
            const QString where = folder;
            const QString current = watch->name;
            announce([days, where, current](Recorder& r) {
                if (days > 0)
                    for (const QString& name : removeOldSegments(where, kSegmentPrefix, kExtension, days, current))
                        emit r.segmentRemoved(name);
                emit r.activityChanged(r.activity());
            });
        }
    }
    if (lowSpace)
        return;
    for (Writer* writer : {clip.get(), watch.get()}) {
        if (!writer)
            continue;
        push(*writer, added);
        if (writer->afterFailure && added.pts - writer->firstPts >= kRecoveredAfter && writer->finished == 0) {
            writer->afterFailure = false;
            writeFailed = false;
            tellResumed(QString("%1 is being written").arg(writer->name));
        }
    }
}

Recorder::Recorder(SettingsModel& settings, QObject* parent)
    : QObject(parent),
      m_state(std::make_shared<State>()),
      m_settings(settings)
{
    std::lock_guard lock(m_state->ownerMutex);
    m_state->owner = this;
}

Recorder::~Recorder()
{
    {
        std::lock_guard lock(m_state->ownerMutex);
        m_state->owner = nullptr;
    }
    stop();
    waitForClosing();
    std::lock_guard lock(m_state->mutex);
    for (auto& writer : m_state->closing)
        gst_element_set_state(writer->pipeline.get(), GST_STATE_NULL);
    m_state->closing.clear();
}

void Recorder::finish()
{
    stop();
    waitForClosing();
    reapFinished();
}

void Recorder::waitForClosing()
{
    // Files being closed get their end written; the wait is bounded.
    for (int waited = 0; waited < 150; ++waited) {
        bool open = false;
        {
            std::lock_guard lock(m_state->mutex);
            for (const auto& writer : m_state->closing)
                open = open || writer->finished == 0;
        }
        if (!open)
            break;
        g_usleep(10 * 1000);
    }
}

void Recorder::setWorkFolder(const QString& folder)
{
    std::lock_guard lock(m_state->mutex);
    m_state->folder = folder;
}

void Recorder::setWallOrigin(const QDateTime& origin)
{
    std::lock_guard lock(m_state->mutex);
    m_state->wallOriginMs = origin.isValid() ? std::optional(origin.toMSecsSinceEpoch()) : std::nullopt;
}

void Recorder::start()
{
    stop();
    std::lock_guard lock(m_state->mutex);
    // A failed write is remembered: the disk is no emptier because the capture started again.
    m_state->encoderFailed = false;
}

void Recorder::stop()
{
    GstObjectPtr<GstElement> encoder;
    bool wasRecording = false;
    {
        std::lock_guard lock(m_state->mutex);
        wasRecording = m_state->clip || m_state->watch;
        m_state->close(m_state->clip);
        m_state->close(m_state->watch);
        encoder = std::move(m_state->encoder);
        m_state->encoderSrc = nullptr;
        m_state->x264 = nullptr;
    }
    // Stopping joins the encoder's thread, which may be waiting for the lock: never under it.
    if (encoder)
        gst_element_set_state(encoder.get(), GST_STATE_NULL);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->ring.clear();
        m_state->ringBytes = 0;
        m_state->heldBytes = 0;
        m_state->caps.reset();
        m_state->encodedOffset = GST_CLOCK_TIME_NONE;
        m_state->lastPushedPts = GST_CLOCK_TIME_NONE;
        m_state->stamps.clear();
        m_state->lastPushedMs = -1;
        m_state->lowSpace = m_state->writeFailed;
        m_state->lastSpaceCheck = GST_CLOCK_TIME_NONE;
    }
    reapFinished();
    if (wasRecording)
        emit activityChanged(activity());
}

void Recorder::pushFrame(const uint8_t* data, size_t bytes, int64_t timeMs)
{
    const bool clips = m_settings.recordClips();
    const bool watch = m_settings.recordWatch();
    State& s = *m_state;
    if (!clips && !watch) {
        bool running = false;
        {
            std::lock_guard lock(s.mutex);
            running = bool(s.encoder);
        }
        if (running)
            stop();
        return;
    }
    if (!data || bytes < kCaptureFrameBytes)
        return;
    reapFinished();

    GstElement* encoderSrc = nullptr;
    GstElement* x264 = nullptr;
    GstClockTime pts = 0;
    bool activity = false;
    {
        std::lock_guard lock(s.mutex);
        s.wallOffsetMs = s.wallOriginMs ? *s.wallOriginMs : QDateTime::currentMSecsSinceEpoch() - timeMs;
        s.beforeNs = GstClockTime(m_settings.recordBefore()) * GST_SECOND;
        s.afterNs = GstClockTime(m_settings.recordAfter()) * GST_SECOND;
        s.segmentNs = GstClockTime(m_settings.recordSegment()) * 60 * GST_SECOND;
        s.keepDays = m_settings.recordKeepDays();
        s.keepFreeBytes = qint64(m_settings.recordKeepFree()) * 1024 * 1024;
        s.stampWanted = m_settings.recordStamp();
        if (!clips && s.clip) {
            s.close(s.clip);
            activity = true;
        }
        s.watchWanted = watch;
        if (!watch && s.watch) {
            s.close(s.watch);
            activity = true;
        }
        if (!s.encoder && !s.encoderFailed) {
            QString failure;
            if (!buildEncoder(failure)) {
                s.encoderFailed = true;
                s.announce([failure](Recorder& r) { emit r.problem(failure); });
            } else {
                s.originMs = timeMs;
            }
        }
        encoderSrc = s.encoderSrc;
        x264 = s.x264;
        if (encoderSrc) {
            pts = GstClockTime(std::max<int64_t>(0, timeMs - s.originMs)) * kMs;
            // Time stamps only go forward; a frame that claims otherwise follows its predecessor.
            if (GST_CLOCK_TIME_IS_VALID(s.lastPushedPts) && pts <= s.lastPushedPts)
                pts = s.lastPushedPts + GST_USECOND;
            s.lastPushedPts = pts;
            s.lastPushedMs = timeMs;
        }
    }
    if (activity)
        emit activityChanged(this->activity());
    if (!encoderSrc)
        return;
    if (pts >= s.lastKeyPts + kKeyRequestAfter && !s.keyRequested.exchange(true))
        gst_element_send_event(x264, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    // Converted as it is copied: the 4:2:0 picture is half the bytes, and the object keeps its full
    // blue and green through the encoder (see recordpicture.h).
    const int full = m_settings.full();
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kRecordedPictureBytes, nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return;
    }
    recordedPicture(data, kCaptureWidth, kCaptureHeight, kCaptureRowBytes, true, full, map.data);
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = pts;
    ++s.framesIn;
    gst_app_src_push_buffer(GST_APP_SRC(encoderSrc), buffer);
}

void Recorder::stampFrame(int64_t timeMs, const QDateTime& wall, int count)
{
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (!s.encoderSrc || !s.stampWanted || timeMs != s.lastPushedMs)
        return;
    QString text = wall.toString("yyyy-MM-dd HH:mm:ss.zzz");
    if (count >= 0)
        text += QStringLiteral("  count %1").arg(count);
    s.stamps.emplace_back(s.lastPushedPts, std::move(text));
    // Enough for the frames the encoder may still hold.
    while (s.stamps.size() > 256)
        s.stamps.pop_front();
}

bool Recorder::buildEncoder(QString& failure)
{
    State& s = *m_state;
    GError* error = nullptr;
    // The frames come as 8-bit 4:2:0, which every player plays, converted and turned upright by
    // pushFrame. The quantizer keeps a flat picture's errors within a few steps, which the object's
    // lift covers (see recordpicture.h). What waits for the encoder is bounded in time, oldest dropped first: frames held there are lost with
    // the process, so an encoder that falls behind on a busy machine costs a killed clip at most half
    // a second, however few frames a second arrive. The bytes bound only caps memory.
    GstElement* parsed = gst_parse_launch(
        "appsrc name=frames is-live=true format=time max-time=500000000 max-bytes=30000000 leaky-type=downstream"
        " ! x264enc name=encoder speed-preset=ultrafast tune=zerolatency threads=1 pass=qual quantizer=20"
        " ! h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au"
        " ! appsink name=encoded sync=false",
        &error);
    if (!parsed || error) {
        failure = QString("Recording is not possible: %1. Install the packages gstreamer1.0-plugins-ugly and "
                          "gstreamer1.0-plugins-bad.")
                      .arg(error ? QString::fromUtf8(error->message) : QString("unknown error"));
        g_clear_error(&error);
        if (parsed)
            gst_object_unref(parsed);
        return false;
    }
    GstObjectPtr<GstElement> pipeline = adoptObject(parsed);
    GstElement* src = gst_bin_get_by_name(GST_BIN(parsed), "frames");
    GstElement* x264 = gst_bin_get_by_name(GST_BIN(parsed), "encoder");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(parsed), "encoded");
    g_autoptr(GstCaps) caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
        kCaptureWidth, "height", G_TYPE_INT, kCaptureHeight, "framerate", GST_TYPE_FRACTION, 0, 1, "colorimetry",
        G_TYPE_STRING, "bt601", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        auto* state = static_cast<State*>(data);
        g_autoptr(GstSample) sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        {
            std::lock_guard lock(state->mutex);
            if (!state->caps)
                state->caps.reset(gst_caps_ref(gst_sample_get_caps(sample)));
        }
        if (GstBuffer* buffer = gst_sample_get_buffer(sample))
            state->onEncoded(buffer);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &s, nullptr);
    gst_object_unref(sink);

    g_autoptr(GstBus) bus = gst_element_get_bus(parsed);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* posted, gpointer data) -> GstBusSyncReply {
            g_autoptr(GstMessage) message = posted;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                const QString reason = QString("Recording stopped: the encoder failed (%1).").arg(gstErrorText(message));
                static_cast<State*>(data)->announce([reason](Recorder& r) {
                    emit r.problem(reason);
                    r.stop();
                });
            }
            return GST_BUS_DROP;
        },
        &s, nullptr);

    if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(parsed, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(x264);
        failure = "Recording is not possible: the encoder does not start.";
        return false;
    }
    s.encoder = std::move(pipeline);
    s.encoderSrc = src;
    s.x264 = x264;
    gst_object_unref(src);  // the pipeline holds both
    gst_object_unref(x264);
    s.lastKeyPts = 0;
    s.keyRequested = false;
    return true;
}

QString Recorder::eventStarted(int64_t timeMs, const QDateTime& wall, const QString& stem)
{
    if (!m_settings.recordClips())
        return {};
    State& s = *m_state;
    QString name;
    QString failure;
    {
        std::lock_guard lock(s.mutex);
        if (!s.encoder || s.isPaused())
            return {};
        if (s.clip && s.clip->finished == 0) {
            // Within the previous clip's after-time: that clip goes on.
            s.clip->deadline.reset();
            return s.clip->name;
        }
        s.close(s.clip);
        const GstClockTime at = GstClockTime(std::max<int64_t>(0, timeMs - s.originMs)) * kMs;
        const GstClockTime from = at > s.beforeNs ? at - s.beforeNs : 0;
        s.clip = s.openWriter(RecordedFile::Kind::Clip, wall, at, failure, stem);
        if (s.clip) {
            size_t first = 0;
            for (size_t i = 0; i < s.ring.size() && s.ring[i].pts <= from; ++i)
                if (s.ring[i].key)
                    first = i;
            for (size_t i = first; i < s.ring.size(); ++i)
                s.push(*s.clip, s.ring[i]);
            s.clip->afterFailure = s.writeFailed;
            name = s.clip->name;
        } else {
            s.writeFailure(failure);
        }
    }
    emit activityChanged(activity());
    return name;
}

void Recorder::eventEnded(int64_t lastAboveMs)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->clip)
        m_state->clip->deadline = GstClockTime(std::max<int64_t>(0, lastAboveMs - m_state->originMs)) * kMs + m_state->afterNs;
}

void Recorder::reapFinished()
{
    std::vector<std::unique_ptr<Writer>> done;
    {
        std::lock_guard lock(m_state->mutex);
        // A file that failed while open is closed as it is.
        for (auto* slot : {&m_state->clip, &m_state->watch})
            if (*slot && (*slot)->finished == 2)
                m_state->closing.push_back(std::move(*slot));
        auto& closing = m_state->closing;
        for (auto it = closing.begin(); it != closing.end();) {
            if ((*it)->finished != 0) {
                done.push_back(std::move(*it));
                it = closing.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (done.empty())
        return;
    for (auto& writer : done) {
        gst_element_set_state(writer->pipeline.get(), GST_STATE_NULL);
        if (writer->finished == 2) {
            QString error;
            {
                std::lock_guard lock(writer->errorMutex);
                error = writer->error;
            }
            std::lock_guard lock(m_state->mutex);
            m_state->writeFailure(QString("cannot write %1: %2").arg(writer->name, error));
        }
        // A file that holds nothing is no recording: it goes, untold.
        const QString path = QDir(m_state->folder).filePath(writer->name);
        if (writer->frames == 0 || (writer->finished == 2 && QFileInfo(path).size() == 0)) {
            QFile::remove(path);
            continue;
        }
        RecordedFile file;
        file.kind = writer->kind;
        file.name = writer->name;
        file.frames = writer->frames;
        const GstClockTime span = writer->lastPts - writer->firstPts;
        // The last frame lasts as long as the others on average.
        file.durationMs = writer->frames > 1 ? int64_t(span / kMs) * writer->frames / (writer->frames - 1) : 0;
        emit fileSaved(file);
    }
    emit activityChanged(activity());
}

QString Recorder::activity() const
{
    std::lock_guard lock(m_state->mutex);
    const bool clip = m_state->clip && !m_state->lowSpace;
    const bool watch = m_state->watch && !m_state->lowSpace;
    if (clip && watch)
        return "recording alarm clip and the watch";
    if (clip)
        return "recording alarm clip";
    if (watch)
        return "recording the watch";
    return {};
}

qint64 Recorder::framesIn() const
{
    return m_state->framesIn;
}

qint64 Recorder::framesEncoded() const
{
    return m_state->framesEncoded;
}

size_t Recorder::beforeBytes() const
{
    return m_state->heldBytes;
}

/*
 * Plays one clip through a GStreamer pipeline and passes its pictures to the thread that owns the
 * player. Streaming threads put frames into a single slot and queue a deliver() call, which
 * empties the slot and emits frameReady(). End of stream and errors are queued to busMessage() in
 * the same way. Both sides share a Pipeline struct under its lock; stop() first cuts the link to
 * the owner and only then takes the pipeline down.
 */
#include "capture/clipplayer.h"

#include "capture/gstowners.h"

#include <gst/app/gstappsink.h>

#include <QMetaObject>
#include <QPointer>

#include <mutex>

// GStreamer's callbacks hold this struct's raw address, so it must outlive them. The lock guards
// waiting, wakePending and owner.
struct ClipPlayer::Pipeline {
    GstObjectPtr<GstElement> pipeline;
    GstElement* sink = nullptr;  // owned by the pipeline
    // Between the streaming thread and the owner's: the newest frame not yet handed over.
    std::mutex lock;
    CaptureFrame waiting;
    bool wakePending = false;
    QPointer<ClipPlayer> owner;
};

namespace {

// The picture as the view takes it: any clip brought to the camera's size and blue-green-red; the
// player shows the clip at its own pace (the sink waits for each frame's time).
constexpr char kDescription[] =
    "filesrc name=file ! decodebin ! videoconvert ! videoscale add-borders=false"
    " ! video/x-raw,format=BGR,width=640,height=480,pixel-aspect-ratio=1/1"
    " ! appsink name=sink max-buffers=2 drop=true sync=true enable-last-sample=false";

}  // namespace

ClipPlayer::ClipPlayer(QObject* parent) : QObject(parent) { }

ClipPlayer::~ClipPlayer()
{
    stop();
}

bool ClipPlayer::isOpen() const
{
    return bool(m_pipeline);
}

bool ClipPlayer::open(const QString& path, QString* failure)
{
    stop();
    GError* error = nullptr;
    GstElement* made = gst_parse_launch(kDescription, &error);
    // gst_parse_launch can report an error and still return a partly built pipeline, which then
    // has to be released too.
    if (error) {
        if (failure)
            *failure = QString::fromUtf8(error->message);
        g_error_free(error);
        if (made)
            gst_object_unref(made);
        return false;
    }
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->pipeline = adoptObject(made);
    pipeline->owner = this;
    GstObjectPtr<GstElement> file(gst_bin_get_by_name(GST_BIN(made), "file"));
    // Set as a property, not written into the description, so that spaces or quotes in a path need
    // no escaping.
    g_object_set(file.get(), "location", path.toLocal8Bit().constData(), nullptr);
    pipeline->sink = gst_bin_get_by_name(GST_BIN(made), "sink");
    gst_object_unref(pipeline->sink);  // the pipeline keeps it

    // Frames, also the one shown while paused after a seek, into the one waiting place.
    const auto take = [](GstAppSink* sink, gpointer data, bool preroll) {
        auto* p = static_cast<Pipeline*>(data);
        GstSample* sample = preroll ? gst_app_sink_pull_preroll(sink) : gst_app_sink_pull_sample(sink);
        CaptureFrame frame = CaptureFrame::adopt(sample);
        std::lock_guard guard(p->lock);
        p->waiting = std::move(frame);
        // If three frames come before the owner's event loop runs, the first queues deliver(), the
        // others only replace waiting, and the third is shown.
        if (!p->wakePending && p->owner) {
            p->wakePending = true;
            QMetaObject::invokeMethod(p->owner.data(), &ClipPlayer::deliver, Qt::QueuedConnection);
        }
        return GST_FLOW_OK;
    };
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
        // A lambda without captures can be made from its type alone, so this one still converts to
        // a C function pointer.
        return decltype(take)()(sink, data, false);
    };
    callbacks.new_preroll = [](GstAppSink* sink, gpointer data) {
        return decltype(take)()(sink, data, true);
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(pipeline->sink), &callbacks, pipeline.get(), nullptr);

    GstObjectPtr<GstBus> bus(gst_element_get_bus(made));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer data) {
            auto* p = static_cast<Pipeline*>(data);
            const bool end = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || end) {
                QString reason;
                if (!end) {
                    GError* error = nullptr;
                    gst_message_parse_error(message, &error, nullptr);
                    reason = QString::fromUtf8(error ? error->message : "unknown error");
                    if (error)
                        g_error_free(error);
                }
                std::lock_guard guard(p->lock);
                if (p->owner)
                    QMetaObject::invokeMethod(
                        p->owner.data(), [owner = p->owner, end, reason] {
                            if (owner)
                                owner->busMessage(end, reason);
                        },
                        Qt::QueuedConnection);
            }
            // A sync handler that answers GST_BUS_DROP has to release the message itself; reason
            // was copied out before.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        pipeline.get(), nullptr);

    // Frames may arrive before m_pipeline is set, but their calls are queued and run after open()
    // returns. A start still in progress counts as success.
    if (gst_element_set_state(made, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (failure)
            *failure = "the clip could not be played";
        gst_element_set_state(made, GST_STATE_NULL);
        return false;
    }
    m_pipeline = std::move(pipeline);
    m_paused = false;
    return true;
}

void ClipPlayer::stop()
{
    if (!m_pipeline)
        return;
    {
        // Released before the state change below: that call waits for the streaming threads, and
        // one of them may be waiting for this lock in a callback.
        std::lock_guard guard(m_pipeline->lock);
        m_pipeline->owner = nullptr;
    }
    // Blocks until the streaming threads are gone, so that none of them touches the pipeline after.
    gst_element_set_state(m_pipeline->pipeline.get(), GST_STATE_NULL);
    GstObjectPtr<GstBus> bus(gst_element_get_bus(m_pipeline->pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    m_pipeline.reset();
    m_paused = false;
}

void ClipPlayer::setPaused(bool paused)
{
    if (!m_pipeline)
        return;
    m_paused = paused;
    gst_element_set_state(m_pipeline->pipeline.get(), paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
}

int64_t ClipPlayer::positionMs() const
{
    gint64 at = -1;
    if (!m_pipeline || !gst_element_query_position(m_pipeline->pipeline.get(), GST_FORMAT_TIME, &at))
        return -1;
    // GStreamer counts in nanoseconds: 1,500,000,000 gives 1500.
    return at / GST_MSECOND;
}

int64_t ClipPlayer::durationMs() const
{
    gint64 length = -1;
    if (!m_pipeline || !gst_element_query_duration(m_pipeline->pipeline.get(), GST_FORMAT_TIME, &length))
        return -1;
    return length / GST_MSECOND;
}

// A negative time goes to the start. The flush drops what is already queued, and the key-unit flag
// lands on a key frame, so the position reached can differ from ms.
void ClipPlayer::seekMs(int64_t ms)
{
    if (m_pipeline)
        gst_element_seek_simple(m_pipeline->pipeline.get(), GST_FORMAT_TIME,
            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), gint64(std::max<int64_t>(ms, 0)) * GST_MSECOND);
}

void ClipPlayer::deliver()
{
    if (!m_pipeline)
        return;
    CaptureFrame frame;
    {
        // The signal is sent after the lock is released, so a slow slot does not hold up the
        // streaming thread and one that calls stop() does not lock twice.
        std::lock_guard guard(m_pipeline->lock);
        frame = std::move(m_pipeline->waiting);
        m_pipeline->waiting = CaptureFrame();
        m_pipeline->wakePending = false;
    }
    if (frame)
        emit frameReady(frame);
}

void ClipPlayer::busMessage(bool end, const QString& reason)
{
    // A call queued before stop() can still run after it and then finds no pipeline.
    if (!m_pipeline)
        return;
    if (end) {
        // The last frame stays in the view; the bar can take the clip back to any place.
        setPaused(true);
        emit ended();
    } else {
        emit failed(reason);
    }
}

// GLib's headers come before Qt's, whose "signals" keyword would break them.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "web/webrtsp.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

// What the server thread, GStreamer's callbacks and the view's callers share. The callbacks and
// the thread hold it by raw pointer, so it has to outlive them.
struct RtspView::State {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    std::thread thread;
    int fps = 10;

    // Guards source, and watching is changed under it as well. It does not guard the view's
    // m_state, so push() and stop() must not overlap.
    std::mutex mutex;
    GstElement* source = nullptr;  // the watched media's appsrc; null while nobody watches
    std::atomic<bool> watching{false};
};

namespace {

// Runs when the media is unprepared: drops the reference mediaConfigure stored, after which push()
// finds no source and returns.
void mediaGone(GstRTSPMedia*, gpointer data)
{
    auto* state = static_cast<RtspView::State*>(data);
    std::lock_guard lock(state->mutex);
    if (state->source)
        gst_object_unref(state->source);
    state->source = nullptr;
    state->watching = false;
}

void mediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data)
{
    auto* state = static_cast<RtspView::State*>(data);
    GstElement* element = gst_rtsp_media_get_element(media);
    // Returns a reference of its own, which State keeps until mediaGone, a newer media or stop()
    // releases it. The name must match the appsrc in the launch line.
    GstElement* source = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
    gst_object_unref(element);
    if (!source)
        return;
    g_signal_connect(media, "unprepared", G_CALLBACK(mediaGone), state);
    std::lock_guard lock(state->mutex);
    if (state->source)
        gst_object_unref(state->source);
    state->source = source;
    state->watching = true;
}

}  // namespace

RtspView::RtspView() = default;

RtspView::~RtspView()
{
    stop();
}

// Builds the server, its login and the one stream, then runs it on its own thread. Empty on
// success, else the reason. A running view must be stopped first, since the new State replaces the
// old one at the end.
QString RtspView::start(const QString& bind, int port, const QString& token, int fps)
{
    GError* error = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, &error)) {
        const QString reason = error ? QString::fromUtf8(error->message) : QString("GStreamer does not start");
        g_clear_error(&error);
        return "No RTSP: " + reason;
    }
    auto state = std::make_shared<State>();
    state->fps = fps;
    state->context = g_main_context_new();
    // A private context keeps the server's events off the application's own main loop; only the
    // thread started below serves it.
    state->loop = g_main_loop_new(state->context, FALSE);
    state->server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(state->server, bind.toUtf8().constData());
    gst_rtsp_server_set_service(state->server, QByteArray::number(port).constData());

    GstRTSPAuth* auth = gst_rtsp_auth_new();
    // A login with kUser and the token earns the role "viewer"; the factory below grants that same
    // role access and construction. The two names must stay equal or the login opens nothing.
    GstRTSPToken* role = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(kUser, token.toUtf8().constData());
    gst_rtsp_auth_add_basic(auth, basic, role);
    g_free(basic);
    gst_rtsp_token_unref(role);
    gst_rtsp_server_set_auth(state->server, auth);
    g_object_unref(auth);

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    // The frames come drawn at the view's rate at most; the queue in front of the encoder keeps the
    // newest few and drops the oldest, so a push never waits for the encoder.
    const QByteArray launch = QString("( appsrc name=src is-live=true format=time do-timestamp=true "
                                      "leaky-type=downstream max-bytes=%1 "
                                      "caps=video/x-raw,format=BGRx,width=640,height=480,framerate=%2/1 "
                                      "! videoconvert ! video/x-raw,format=I420 "
                                      "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%3 "
                                      "! rtph264pay name=pay0 pt=96 config-interval=1 )")
                                  .arg(640 * 480 * 4 * 4)
                                  .arg(fps)
                                  .arg(2 * fps)
                                  .toUtf8();
    // The queue limit is 640 x 480 x 4 x 4 = 4915200 bytes, four whole frames. The key frame
    // distance is twice the rate, so at 10 fps a new viewer waits at most 20 frames, two seconds,
    // for a picture it can decode. The factory finds the payloader by the name pay0.
    gst_rtsp_media_factory_set_launch(factory, launch.constData());
    // All viewers share one media and so one encoder, which is why State needs room for just one
    // source.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_connect(factory, "media-configure", G_CALLBACK(mediaConfigure), state.get());
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(state->server);
    // The mount points take over the factory's reference, so it is not released here.
    gst_rtsp_mount_points_add_factory(mounts, "/live", factory);
    g_object_unref(mounts);

    // This is where the port is bound, so a port already in use shows up here.
    GSource* source = gst_rtsp_server_create_source(state->server, nullptr, &error);
    if (!source) {
        const QString reason = error ? QString::fromUtf8(error->message) : QString("it cannot listen");
        g_clear_error(&error);
        // Handed to m_state so that stop() can release the server, loop and context; no thread has
        // started yet, and stop() skips the join.
        m_state = state;
        stop();
        return QString("No RTSP on %1 port %2: %3").arg(bind).arg(port).arg(reason);
    }
    g_source_attach(source, state->context);
    g_source_unref(source);
    state->thread = std::thread([raw = state.get()] {
        // Makes the private context the default for asynchronous work begun on this thread.
        g_main_context_push_thread_default(raw->context);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    m_state = std::move(state);
    return {};
}

// Does nothing without a State, so the destructor may call it after an explicit stop() or a failed
// start().
void RtspView::stop()
{
    if (!m_state)
        return;
    if (m_state->thread.joinable()) {
        // The loop must end before the join can return, and the join comes before the releases
        // below because the thread uses the loop and context.
        g_main_loop_quit(m_state->loop);
        m_state->thread.join();
    }
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->source)
            gst_object_unref(m_state->source);
        m_state->source = nullptr;
        m_state->watching = false;
    }
    // The server's sessions and media go with it; their pipelines are stopped by their own threads.
    if (m_state->server) {
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(m_state->server);
        gst_rtsp_session_pool_cleanup(pool);
        g_object_unref(pool);
        g_object_unref(m_state->server);
    }
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
    m_state.reset();
}

bool RtspView::watching() const
{
    // Relaxed order is enough for a hint: push() does not rely on this flag but looks at source
    // under the mutex.
    return m_state && m_state->watching.load(std::memory_order_relaxed);
}

// Sends one picture to the viewers, or drops it when nobody watches. It must be 32 bits a pixel,
// blue first, as webFramePicture makes it; the format is not checked.
void RtspView::push(const QImage& picture)
{
    // The size is fixed by the caps in the launch line, so any other picture is dropped, not
    // scaled.
    if (!m_state || picture.isNull() || picture.width() != 640 || picture.height() != 480)
        return;
    GstElement* source = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        // An extra reference keeps the appsrc alive after the lock is released, so the copy and
        // the push hold up neither mediaGone nor mediaConfigure.
        if (m_state->source)
            source = GST_ELEMENT(gst_object_ref(m_state->source));
    }
    if (!source)
        return;
    const gsize rowBytes = 640 * 4;
    // Holds 640 x 4 x 480 = 1228800 bytes. No time is set on it, since do-timestamp makes the
    // appsrc stamp it on arrival.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, rowBytes * 480, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        for (int y = 0; y < 480; ++y)
            memcpy(map.data + rowBytes * gsize(y), picture.constScanLine(y), rowBytes);
        gst_buffer_unmap(buffer, &map);
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);  // takes the buffer
    } else {
        // Only a buffer that could not be mapped is released here; a pushed one already belongs to
        // the appsrc.
        gst_buffer_unref(buffer);
    }
    gst_object_unref(source);
}

#include "capture/capturepipeline.h"

#include "capture/cameramonitor.h"
#include "capture/streamformat.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/video/video.h>

#include <QStringList>

#include <cstring>

namespace {

constexpr char kSinkName[] = "plindosink";
constexpr char kThinName[] = "plindothin";
constexpr char kDepthName[] = "plindodepth";

// Everything after the source: drop frames that come faster than the frame interval (before any
// conversion work is spent on them), bring any size and pixel format to 640 x 480 BGR, and turn the
// rows bottom-up, the order the program's image buffers keep. Stretching rather than adding
// borders keeps the whole picture, so the maze mask still covers it. The thinning is a probe of
// ours on the first element: videorate aborts the process on a source of variable frame rate
// (framerate 0/1, as RTP and MJPEG over HTTP give) when told to drop only. A camera's YUV goes to
// blue-green-red through 16 bits a channel: the direct 8-bit conversion makes its white 253, which
// would never count as the bright object; 8-bit RGB passes through as it is.
QString tailDescription()
{
    return QString("identity name=%1 silent=true ! videoscale add-borders=false ! videoconvert"
                   " ! capsfilter name=%3 ! videoconvert ! videoflip video-direction=vert ! appsink name=%2"
                   " max-buffers=1 drop=true enable-last-sample=false")
        .arg(kThinName)
        .arg(kSinkName)
        .arg(kDepthName);
}

// Before the first conversion sees a stream's format: YUV (or deeper RGB) is converted to 16-bit
// RGB first, 8-bit RGB is left alone.
GstPadProbeReturn chooseDepth(GstPad*, GstPadProbeInfo* info, gpointer depthFilter)
{
    const std::optional<StreamFormat> format = streamFormatOfCapsEvent(info);
    if (!format)
        return GST_PAD_PROBE_OK;
    const bool plainRgb = *format == StreamFormat::Rgb8;
    g_autoptr(GstCaps) wanted = gst_caps_from_string(plainRgb ? "video/x-raw" : "video/x-raw,format=ARGB64");
    g_object_set(depthFilter, "caps", wanted, nullptr);
    return GST_PAD_PROBE_OK;
}

// Passes a frame only when its time stamp is at least the frame interval after the last one passed,
// judged by the frames' own time stamps, not by the clock on the wall.
GstPadProbeReturn thinFrames(GstPad*, GstPadProbeInfo* info, gpointer lastPassed)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
    auto& last = *static_cast<GstClockTime*>(lastPassed);
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return GST_PAD_PROBE_OK;
    constexpr GstClockTime interval = GstClockTime(kCaptureFrameIntervalMs) * GST_MSECOND;
    // A time stamp that went back starts anew (a new segment).
    if (GST_CLOCK_TIME_IS_VALID(last) && pts >= last && pts - last < interval)
        return GST_PAD_PROBE_DROP;
    last = pts;
    return GST_PAD_PROBE_OK;
}

// A demuxer that joins a stream in the middle (a producer restarted moments ago, whose first
// cluster the joiner missed) pushes its first blocks before it knows their times, without any
// segment: GStreamer complains on its pad, and every conversion after it works on a segment of no
// format. A pad that appears while the pipeline runs is therefore given a time segment of our own
// (the default one) at once, which its element's own segment replaces; and nothing reaches the
// first element of ours until a real segment has passed, since such blocks cannot be timed anyway.
// The probe sits on the pad that feeds us, so that none of ours ever sees them.
GstPadProbeReturn holdUntilSegment(GstPad* pad, GstPadProbeInfo*, gpointer placeholder)
{
    GstEvent* segment = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    const bool real = segment && segment != placeholder;
    if (segment)
        gst_event_unref(segment);
    return real ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void guardFeeder(GstPad* feeder, bool appeared)
{
    GstEvent* placeholder = nullptr;
    GstEvent* current = gst_pad_get_sticky_event(feeder, GST_EVENT_SEGMENT, 0);
    if (current)
        gst_event_unref(current);
    if (appeared && !current) {
        GstSegment time;
        gst_segment_init(&time, GST_FORMAT_TIME);
        placeholder = gst_event_new_segment(&time);
        gst_pad_store_sticky_event(feeder, placeholder);
    }
    // The probe holds the placeholder, so its address is never another event's while it is asked.
    gst_pad_add_probe(feeder, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        holdUntilSegment, placeholder, placeholder ? GDestroyNotify(gst_mini_object_unref) : nullptr);
}

// A frame's time stamp on its pipeline's clock, in milliseconds: when it was (or would be) shown.
// The clock is the system's monotonic one unless an element brings its own; -1 when there is none.
int64_t frameTimeMs(GstAppSink* sink, GstSample* sample)
{
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    const GstSegment* segment = sample ? gst_sample_get_segment(sample) : nullptr;
    if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer))
        return -1;
    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(sink));
    if (!GST_CLOCK_TIME_IS_VALID(running) || !GST_CLOCK_TIME_IS_VALID(base))
        return -1;
    return int64_t((base + running) / GST_MSECOND);
}

QString errorText(const GError* error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

// Why a description could not be parsed, in the user's terms: which elements are not installed, or
// that the text itself cannot be read; otherwise the parser's own words.
QString parseFailureText(const GError* error, GstParseContext* context)
{
    if (error && error->domain == GST_PARSE_ERROR) {
        if (error->code == GST_PARSE_ERROR_NO_SUCH_ELEMENT) {
            QStringList names;
            g_auto(GStrv) missing = gst_parse_context_get_missing_elements(context);
            for (gchar** name = missing; name && *name; ++name)
                names.append(QString("\"%1\"").arg(QString::fromUtf8(*name)));
            if (names.size() == 1)
                return QString("the element %1 is not installed").arg(names.front());
            if (names.size() > 1)
                return QString("the elements %1 are not installed").arg(names.join(", "));
        }
        if (error->code == GST_PARSE_ERROR_SYNTAX || error->code == GST_PARSE_ERROR_EMPTY)
            return QString("the description cannot be parsed (%1)").arg(errorText(error));
    }
    return errorText(error);
}

GstElement* wrapInPipeline(GstElement* element)
{
    if (GST_IS_PIPELINE(element))
        return element;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), element);
    return pipeline;
}

bool looksLikeStream(GstElement* element)
{
    if (GST_IS_BASE_SRC(element) && gst_base_src_is_live(GST_BASE_SRC(element)))
        return true;
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Source") && std::strstr(klass, "Network");
}

}  // namespace

QString captureErrorText(GstMessage* message)
{
    if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return QStringLiteral("unknown error");
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    // The element's own words name only its node ("Device '/dev/video0' is busy"); what the person
    // at the window needs to know is that someone else has it.
    const QString text = g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY)
        ? QString::fromUtf8(kCaptureBusyReason)
        : errorText(error);
    g_clear_error(&error);
    return text;
}

std::string captureSentence(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
        if (!text.endsWith('.') && !text.endsWith('!') && !text.endsWith('?'))
            text += '.';
    }
    return text.toStdString();
}

CapturePipeline::CapturePipeline(Hooks hooks, uint64_t generation) : m_hooks(std::move(hooks)), m_generation(generation)
{ }

CapturePipeline::Built CapturePipeline::build(const SourcePlan& plan, Hooks hooks, uint64_t generation)
{
    Built built;
    auto fail = [&](Problem problem, const QString& reason) {
        built.problem = problem;
        built.reason = reason;
        return std::move(built);
    };
    std::unique_ptr<CapturePipeline> self(new CapturePipeline(std::move(hooks), generation));

    GstObjectPtr<GstElement> camera;
    if (plan.kind == SourcePlan::Kind::Camera) {
        CameraElement found = createCameraElement(plan.camera);
        if (!found.element)
            return fail(Problem::SourceMissing, "it is not connected");
        camera = std::move(found.element);
    } else if (plan.kind == SourcePlan::Kind::DevicePath) {
        camera = adoptObject(gst_element_factory_make("v4l2src", nullptr));
        if (!camera)
            return fail(Problem::NeedsPerson, "the camera support of GStreamer is not installed");
        g_object_set(camera.get(), "device", plan.devicePath.toUtf8().constData(), nullptr);
    }

    GError* error = nullptr;
    GstObjectPtr<GstElement> pipeline;
    if (camera) {
        self->m_camera = true;
        GstObjectPtr<GstElement> tail = adoptObject(gst_parse_bin_from_description_full(
            tailDescription().toUtf8().constData(), TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error));
        if (!tail) {
            const QString reason = errorText(error);
            g_clear_error(&error);
            return fail(Problem::NeedsPerson, reason);
        }
        pipeline = adoptObject(gst_pipeline_new(nullptr));
        // The bin takes references of its own; ours go with the owners.
        gst_bin_add_many(GST_BIN(pipeline.get()), camera.get(), tail.get(), nullptr);
        if (!gst_element_link(camera.get(), tail.get()))
            return fail(Problem::NeedsPerson, "it offers no picture that can be converted");
    } else {
        // The description is the user's own choice of what to run; it only ever goes to the parser.
        const QString full = plan.description + " ! " + tailDescription();
        g_autoptr(GstParseContext) context = gst_parse_context_new();
        GstElement* parsed
            = gst_parse_launch_full(full.toUtf8().constData(), context, GST_PARSE_FLAG_FATAL_ERRORS, &error);
        if (!parsed) {
            const QString reason = parseFailureText(error, context);
            g_clear_error(&error);
            return fail(Problem::NeedsPerson, reason);
        }
        pipeline = adoptObject(wrapInPipeline(parsed));
    }
    g_clear_error(&error);

    g_autoptr(GstElement) sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), kSinkName);
    if (!sink || !GST_IS_APP_SINK(sink)) {
        // Only a description that names an element of its own like ours gets here.
        return fail(Problem::NeedsPerson, QString("it uses the reserved name %1").arg(kSinkName));
    }
    g_autoptr(GstElement) thin = gst_bin_get_by_name(GST_BIN(pipeline.get()), kThinName);
    if (!thin)
        return fail(Problem::NeedsPerson, QString("it uses the reserved name %1").arg(kThinName));
    g_autoptr(GstPad) thinIn = gst_element_get_static_pad(thin, "sink");
    gst_pad_add_probe(thinIn, GST_PAD_PROBE_TYPE_BUFFER, thinFrames, &self->m_lastPassedPts, nullptr);
    // A source linked in the description feeds us already; a demuxer's pad is linked once it appears.
    if (g_autoptr(GstPad) feeder = gst_pad_get_peer(thinIn))
        guardFeeder(feeder, false);
    g_signal_connect(
        thinIn, "linked", G_CALLBACK(+[](GstPad*, GstPad* peer, gpointer) { guardFeeder(peer, true); }), nullptr);
    g_autoptr(GstElement) depth = gst_bin_get_by_name(GST_BIN(pipeline.get()), kDepthName);
    if (!depth)
        return fail(Problem::NeedsPerson, QString("it uses the reserved name %1").arg(kDepthName));
    gst_pad_add_probe(thinIn, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, chooseDepth, depth, nullptr);

    g_autoptr(GstCaps) caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
        kCaptureWidth, "height", G_TYPE_INT, kCaptureHeight, nullptr);
    gst_app_sink_set_caps(GST_APP_SINK(sink), caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        auto* self = static_cast<CapturePipeline*>(data);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        // A sample whose buffer cannot be read is dropped here; a frame is always whole.
        if (CaptureFrame frame = CaptureFrame::adopt(sample, self->m_generation, frameTimeMs(appsink, sample)))
            self->m_hooks.frame(std::move(frame));
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self.get(), nullptr);

    // Only the first failure or end of stream matters. The handler runs on whichever thread posts;
    // it keeps the message itself rather than leaving it on the bus, so that the announcement can
    // never arrive before the message does. Everything else is dropped and the bus never fills up.
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline.get());
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
            // Dropping a message makes it ours to free, and every message holds the pipeline that
            // posted it.
            g_autoptr(GstMessage) dropped = message;
            if (GST_MESSAGE_TYPE(dropped) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(dropped) == GST_MESSAGE_EOS)
                static_cast<CapturePipeline*>(self)->keepEnding(dropped);
            return GST_BUS_DROP;
        },
        self.get(), nullptr);

    self->m_pipeline = std::move(pipeline);
    built.pipeline = std::move(self);
    return built;
}

CapturePipeline::~CapturePipeline()
{
    if (!m_pipeline)
        return;
    // Going to NULL joins the streaming threads, so after it no hook runs.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    g_autoptr(GstBus) bus = gst_element_get_bus(m_pipeline.get());
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
}

bool CapturePipeline::play(QString& reason)
{
    const GstStateChangeReturn result = gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_NO_PREROLL)
        m_live = true;
    if (result != GST_STATE_CHANGE_FAILURE)
        return true;
    GstMiniObjectPtr<GstMessage> message = takeEnding();
    reason = message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR ? captureErrorText(message.get())
                                                                             : QStringLiteral("it refused to start");
    return false;
}

bool CapturePipeline::isStream() const
{
    if (m_camera || m_live)
        return true;
    bool stream = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(m_pipeline.get()));
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done && !stream;) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            stream = looksLikeStream(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);  // a bin changed its children meanwhile: start over
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return stream;
}

void CapturePipeline::keepEnding(GstMessage* message)
{
    {
        std::lock_guard lock(m_endingMutex);
        if (m_ending)
            return;
        m_ending.reset(gst_message_ref(message));
    }
    if (m_hooks.ending)
        m_hooks.ending();
}

GstMiniObjectPtr<GstMessage> CapturePipeline::takeEnding()
{
    std::lock_guard lock(m_endingMutex);
    return std::move(m_ending);
}

#include "app/AviCap32.h"

#include "app/capturesources.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QImage>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QtDebug>

#include <cstring>
#include <exception>

namespace {

constexpr char kSinkName[] = "plindosink";

// Everything after the source: drop frames that come faster than the frame interval (before any
// conversion work is spent on them), bring any size and pixel format to 640 x 480 BGR, and turn the
// rows bottom-up, the order the program's image buffers keep. Stretching rather than adding
// borders keeps the whole picture, so the maze mask still covers it.
QString tailDescription()
{
    return QString("videorate drop-only=true max-rate=%1 ! videoscale add-borders=false ! videoconvert"
                   " ! videoflip video-direction=vert ! appsink name=%2 max-buffers=1 drop=true"
                   " enable-last-sample=false")
        .arg(1000 / kCaptureFrameIntervalMs)
        .arg(kSinkName);
}

std::string sentence(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
        if (!text.endsWith('.') && !text.endsWith('!') && !text.endsWith('?'))
            text += '.';
    }
    return text.toStdString();
}

QString errorText(const GError* error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

QString messageErrorText(GstMessage* message)
{
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const QString text = errorText(error);
    g_clear_error(&error);
    return text;
}

GstElement* wrapInPipeline(GstElement* element)
{
    if (GST_IS_PIPELINE(element))
        return element;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), element);
    return pipeline;
}

}  // namespace

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent)
{
    ensureGStreamer();
    setWindowTitle("Capture Window");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, kCaptureWidth, kCaptureHeight);
}

CaptureWindow::~CaptureWindow()
{
    teardown();
    if (m_shown)
        gst_sample_unref(m_shown);
}

void CaptureWindow::setFrameHandler(CaptureFrameHandler handler)
{
    m_handler = std::move(handler);
}

void CaptureWindow::setReporter(CaptureReporter reporter)
{
    m_reporter = std::move(reporter);
}

bool CaptureWindow::isRunning() const
{
    return m_pipeline != nullptr;
}

QString CaptureWindow::source() const
{
    return m_source;
}

QString CaptureWindow::statusText() const
{
    return isRunning() ? m_statusText : QString();
}

quint64 CaptureWindow::framesReceived() const
{
    return m_received.load();
}

quint64 CaptureWindow::framesDelivered() const
{
    return m_delivered;
}

GstElement* CaptureWindow::buildPipeline(const QString& source, std::string& failure)
{
    GstElement* camera = nullptr;
    QString description;
    if (source.isEmpty() || source == kAutoSource) {
        QString cameraName;
        camera = createCameraElement(QString(), &cameraName);
        if (camera) {
            m_sourceName = QString("the camera %1").arg(cameraName);
            m_statusText = QString("auto: %1").arg(cameraName);
        } else {
            m_sourceName = QStringLiteral("the demo scene");
            m_statusText = QStringLiteral("auto: no camera found, showing the demo");
            description = demoSourceDescription();
        }
    } else if (source == kDemoSource) {
        m_sourceName = QStringLiteral("the demo scene");
        m_statusText = kDemoSource;
        description = demoSourceDescription();
    } else if (source.startsWith(kDeviceNamePrefix)) {
        const QString cameraName = source.mid(int(std::strlen(kDeviceNamePrefix)));
        m_sourceName = QString("the camera %1").arg(cameraName);
        m_statusText = cameraName;
        camera = createCameraElement(cameraName, nullptr);
        if (!camera) {
            failure = sentence(QString("Cannot open %1: it is not connected").arg(m_sourceName));
            return nullptr;
        }
    } else if (source.startsWith("/dev/")) {
        m_sourceName = QString("the camera %1").arg(source);
        m_statusText = source;
        camera = gst_element_factory_make("v4l2src", nullptr);
        if (!camera) {
            failure = sentence(
                QString("Cannot open %1: the camera support of GStreamer is not installed").arg(m_sourceName));
            return nullptr;
        }
        g_object_set(camera, "device", source.toUtf8().constData(), nullptr);
    } else {
        m_sourceName = QString("the video source \"%1\"").arg(source);
        m_statusText = source;
        description = source;
    }

    GError* error = nullptr;
    GstElement* pipeline = nullptr;
    if (camera) {
        GstElement* tail = gst_parse_bin_from_description_full(
            tailDescription().toUtf8().constData(), TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
        if (!tail) {
            gst_object_unref(gst_object_ref_sink(camera));
        } else {
            pipeline = gst_pipeline_new(nullptr);
            gst_bin_add_many(GST_BIN(pipeline), camera, tail, nullptr);
            if (!gst_element_link(camera, tail)) {
                gst_object_unref(pipeline);
                pipeline = nullptr;
                g_set_error_literal(
                    &error, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, "it offers no picture that can be converted");
            }
        }
    } else {
        // The description is the user's own choice of what to run; it only ever goes to the parser.
        const QString full = description + " ! " + tailDescription();
        pipeline = gst_parse_launch_full(full.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
        if (pipeline)
            pipeline = wrapInPipeline(pipeline);
    }
    if (!pipeline) {
        failure = sentence(QString("Cannot open %1: %2").arg(m_sourceName, errorText(error)));
        g_clear_error(&error);
        return nullptr;
    }
    g_clear_error(&error);
    // Both the parser and gst_pipeline_new give a floating reference; the caller gets a plain one.
    return GST_ELEMENT(gst_object_ref_sink(pipeline));
}

bool CaptureWindow::start(const QString& requested)
{
    teardown();
    m_received = 0;
    m_delivered = 0;
    m_handlerFailureReported = false;

    const QString source = requested.trimmed();
    std::string failure;
    g_autoptr(GstElement) pipeline = buildPipeline(source, failure);
    if (!pipeline) {
        report(failure);
        return false;
    }

    g_autoptr(GstElement) sink = gst_bin_get_by_name(GST_BIN(pipeline), kSinkName);
    if (!sink || !GST_IS_APP_SINK(sink)) {
        // Only a description that names an element of its own like ours gets here.
        report(sentence(QString("Cannot open %1: it uses the reserved name %2").arg(m_sourceName, kSinkName)));
        return false;
    }
    g_autoptr(GstCaps) caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
        kCaptureWidth, "height", G_TYPE_INT, kCaptureHeight, nullptr);
    gst_app_sink_set_caps(GST_APP_SINK(sink), caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) -> GstFlowReturn {
        static_cast<CaptureWindow*>(self)->storeSample(GST_ELEMENT(appsink));
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    // Only the first failure or end of stream matters. The handler runs on whichever thread posts;
    // it keeps the message itself rather than leaving it on the bus, so that the wake it sends can
    // never arrive before the message does. Everything else is dropped and the bus never fills up.
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
            // Dropping a message makes it ours to free, and every message holds the pipeline that
            // posted it.
            g_autoptr(GstMessage) dropped = message;
            if (GST_MESSAGE_TYPE(dropped) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(dropped) == GST_MESSAGE_EOS)
                static_cast<CaptureWindow*>(self)->storeEnding(dropped);
            return GST_BUS_DROP;
        },
        this, nullptr);

    m_pipeline = static_cast<GstElement*>(g_steal_pointer(&pipeline));
    m_source = source.isEmpty() ? QString(kAutoSource) : source;
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        QString reason = QStringLiteral("it refused to start");
        g_autoptr(GstMessage) message = takeEnding();
        if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            reason = messageErrorText(message);
        const std::string text = sentence(QString("Cannot open %1: %2").arg(m_sourceName, reason));
        teardown();
        report(text);
        return false;
    }
    return true;
}

void CaptureWindow::stop()
{
    teardown();
}

void CaptureWindow::teardown()
{
    if (!m_pipeline)
        return;
    // Going to NULL joins the streaming threads, so after it nothing touches the pending slot.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    g_autoptr(GstBus) bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_clear_object(&m_pipeline);
    m_source.clear();
    std::lock_guard lock(m_pendingMutex);
    if (m_pending) {
        gst_sample_unref(m_pending);
        m_pending = nullptr;
    }
    if (m_ending) {
        gst_message_unref(m_ending);
        m_ending = nullptr;
    }
}

void CaptureWindow::storeEnding(GstMessage* message)
{
    {
        std::lock_guard lock(m_pendingMutex);
        if (m_ending)
            return;
        m_ending = gst_message_ref(message);
    }
    postWake();
}

GstMessage* CaptureWindow::takeEnding()
{
    std::lock_guard lock(m_pendingMutex);
    GstMessage* message = m_ending;
    m_ending = nullptr;
    return message;
}

void CaptureWindow::storeSample(GstElement* sink)
{
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return;
    GstSample* replaced = nullptr;
    {
        std::lock_guard lock(m_pendingMutex);
        replaced = m_pending;
        m_pending = sample;
        ++m_received;
    }
    if (replaced)
        gst_sample_unref(replaced);
    postWake();
}

void CaptureWindow::postWake()
{
    // One wake in the event queue at a time, however fast frames come.
    if (!m_wakePosted.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { handleWake(); }, Qt::QueuedConnection);
}

void CaptureWindow::handleWake()
{
    m_wakePosted = false;
    if (m_delivering) {
        // A dialog opened from the frame handler runs its own event loop; the handler is never
        // entered twice, so the frame waits (and is replaced by newer ones) until it returns.
        m_wokenWhileDelivering = true;
        return;
    }
    deliverPending();
    checkEnding();
}

void CaptureWindow::deliverPending()
{
    GstSample* sample = nullptr;
    {
        std::lock_guard lock(m_pendingMutex);
        sample = m_pending;
        m_pending = nullptr;
    }
    if (!sample)
        return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return;
    }
    ++m_delivered;
    std::string failure;
    if (m_handler) {
        m_delivering = true;
        m_wokenWhileDelivering = false;
        // Nothing may leave through the event loop; whatever the handler throws is reported.
        try {
            m_handler(FrameHeader{map.data, uint32_t(map.size)});
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "The frame could not be processed.";
        }
        m_delivering = false;
    }
    gst_buffer_unmap(buffer, &map);
    if (m_shown)
        gst_sample_unref(m_shown);
    m_shown = sample;
    update();
    if (!failure.empty() && !m_handlerFailureReported) {
        // Once per Connect, and with delivery held: a dialog shown by the reporter runs its own event
        // loop, where further failing frames would otherwise stack a dialog each.
        m_handlerFailureReported = true;
        m_delivering = true;
        report(failure);
        m_delivering = false;
    }
    if (m_wokenWhileDelivering) {
        m_wokenWhileDelivering = false;
        postWake();
    }
}

void CaptureWindow::checkEnding()
{
    if (!m_pipeline)
        return;
    g_autoptr(GstMessage) message = takeEnding();
    if (!message)
        return;
    // The last frame before the end still reaches the program.
    GstElement* const ending = m_pipeline;
    deliverPending();
    if (m_pipeline != ending)  // the frame handler started another capture
        return;
    const std::string text = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS
        ? sentence(QString("%1 has ended").arg(m_sourceName))
        : sentence(QString("%1 failed: %2").arg(m_sourceName, messageErrorText(message)));
    // Stopped before reporting, so a source that keeps failing is reported once and a dialog shown
    // by the reporter sees no further frames; Connect starts it again.
    teardown();
    report(text);
}

void CaptureWindow::report(const std::string& message)
{
    if (m_reporter)
        m_reporter(message);
    else
        qWarning("%s", message.c_str());
}

void CaptureWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect frameRect(0, 0, kCaptureWidth, kCaptureHeight);
    const QRect area = event->rect() & frameRect;
    GstMapInfo map;
    GstBuffer* buffer = m_shown ? gst_sample_get_buffer(m_shown) : nullptr;
    if (!area.isEmpty() && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= kCaptureFrameBytes) {
            // Only the exposed part (usually the 185 x 41 that the panel shows) is turned top-down.
            QImage part(area.size(), QImage::Format_BGR888);
            for (int y = 0; y < area.height(); ++y) {
                const uint8_t* row = map.data + std::size_t(kCaptureHeight - 1 - (area.top() + y)) * kCaptureRowBytes;
                std::memcpy(part.scanLine(y), row + area.left() * 3, std::size_t(area.width()) * 3);
            }
            painter.drawImage(area.topLeft(), part);
        } else {
            painter.fillRect(area, Qt::black);
        }
        gst_buffer_unmap(buffer, &map);
    } else {
        painter.fillRect(area, Qt::black);
    }
    const QRegion outside = QRegion(event->rect()) - QRegion(frameRect);
    for (const QRect& r : outside)
        painter.fillRect(r, Qt::black);
}

#include "app/AviCap32.h"

#include "capture/capturesession.h"
#include "capture/capturesources.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QImage>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QtDebug>

#include <cstring>
#include <exception>

CaptureWindow::CaptureWindow(QWidget* parent)
    : QWidget(parent),
      m_session(std::make_unique<CaptureSession>(CaptureSession::Hooks{
          [this](GstAppSink* sink) { storeSample(sink); },
          [this] { postWake(); },
          [this] { deliverPending(); },
          [this](const std::string& message) { report(message); },
          [this](const CaptureEvent& event) {
              if (m_eventHandler)
                  m_eventHandler(event);
          },
      }))
{
    ensureGStreamer();
    setWindowTitle("Capture Window");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, kCaptureWidth, kCaptureHeight);
}

CaptureWindow::~CaptureWindow()
{
    m_session->stop();
    dropPending();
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

void CaptureWindow::setEventHandler(CaptureEventHandler handler)
{
    m_eventHandler = std::move(handler);
}

bool CaptureWindow::isRunning() const
{
    return m_session->isActive();
}

QString CaptureWindow::source() const
{
    return m_session->source();
}

QString CaptureWindow::statusText() const
{
    return m_session->statusText();
}

quint64 CaptureWindow::framesReceived() const
{
    return m_received.load();
}

quint64 CaptureWindow::framesDelivered() const
{
    return m_delivered;
}

bool CaptureWindow::start(const QString& source)
{
    m_session->stop();
    dropPending();
    m_received = 0;
    m_delivered = 0;
    m_handlerFailureReported = false;
    return m_session->start(source);
}

void CaptureWindow::stop()
{
    m_session->stop();
    dropPending();
}

void CaptureWindow::dropPending()
{
    // Only after the session stopped its pipeline: no streaming thread fills the slot any more.
    std::lock_guard lock(m_pendingMutex);
    if (m_pending) {
        gst_sample_unref(m_pending);
        m_pending = nullptr;
    }
}

void CaptureWindow::storeSample(GstAppSink* sink)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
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
    m_session->checkEnding();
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
    m_session->frameDelivered();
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

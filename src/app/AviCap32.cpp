/*
 * Passes frames from a capture session to a replaceable handler and paints the latest one. The
 * session calls back through three hooks set up in the constructor; each looks up its handler when
 * it fires, so handlers can be set or replaced after construction. A frame goes to the handler
 * first, then is kept for painting, which happens later from the event loop. Starting, stopping
 * and status queries go straight to the session.
 */
#include "app/AviCap32.h"

#include "capture/capturesession.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QtDebug>

#include <cstring>
#include <exception>

CaptureWindow::CaptureWindow(QWidget* parent)
    : QWidget(parent),
      m_session(std::make_unique<CaptureSession>(CaptureSession::Hooks{
          [this](const CaptureFrame& frame) { handleFrame(frame); },
          [this](const std::string& message) { report(message); },
          [this](const CaptureEvent& event) {
              if (m_eventHandler)
                  m_eventHandler(event);
          },
      }))
{
    setWindowTitle("Capture Window");
    // Qt no longer clears the background before painting, so paintEvent must cover every exposed
    // pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, kCaptureWidth, kCaptureHeight);
}

CaptureWindow::~CaptureWindow()
{
    // The pipeline goes before the handlers it calls.
    m_session->stop();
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

bool CaptureWindow::isConnecting() const
{
    return m_session->isConnecting();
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
    return m_session->framesReceived();
}

quint64 CaptureWindow::framesDelivered() const
{
    return m_session->framesDelivered();
}

bool CaptureWindow::start(const QString& source)
{
    // Cleared before the session starts, so a handler that fails again in the new run is reported
    // again.
    m_handlerFailureReported = false;
    return m_session->start(source);
}

void CaptureWindow::stop()
{
    m_session->stop();
}

void CaptureWindow::handleFrame(const CaptureFrame& frame)
{
    std::string failure;
    if (m_handler) {
        // Nothing may leave through the event loop; whatever the handler throws is reported.
        try {
            m_handler(FrameHeader{frame.data(), uint32_t(frame.size()), frame.timeMs()});
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "The frame could not be processed.";
        }
    }
    // Kept even when the handler threw, so the picture stays live. update() only schedules a
    // repaint, which reads this copy after the call has returned.
    m_shown = frame;
    update();
    if (!failure.empty() && !m_handlerFailureReported) {
        // Once per Connect. The session hands over no frame while this runs, so a dialog shown by
        // the reporter, with its own event loop, never stacks a dialog per failing frame.
        m_handlerFailureReported = true;
        report(failure);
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
    if (!area.isEmpty() && m_shown.size() >= kCaptureFrameBytes) {
        // Only the exposed part (usually the 185 x 41 that the panel shows) is turned top-down.
        QImage part(area.size(), QImage::Format_BGR888);
        for (int y = 0; y < area.height(); ++y) {
            // Rows are stored bottom-up: with 480 rows, window row 0 is stored row 479, at byte
            // 479 * 1920 = 919680.
            const uint8_t* row = m_shown.data() + std::size_t(kCaptureHeight - 1 - (area.top() + y)) * kCaptureRowBytes;
            // scanLine() finds each target row because QImage pads rows to 4 bytes: 185 pixels
            // take 555 bytes but occupy 556.
            std::memcpy(part.scanLine(y), row + area.left() * 3, std::size_t(area.width()) * 3);
        }
        painter.drawImage(area.topLeft(), part);
    } else {
        // Black until a full frame has arrived; an empty area paints nothing here.
        painter.fillRect(area, Qt::black);
    }
    const QRegion outside = QRegion(event->rect()) - QRegion(frameRect);
    for (const QRect& r : outside)
        painter.fillRect(r, Qt::black);
}

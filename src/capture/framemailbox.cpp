#include "capture/framemailbox.h"

#include <QMetaObject>

#include <utility>

FrameMailbox::FrameMailbox(std::function<void()> woken, QObject* parent)
    : QObject(parent),
      m_woken(std::move(woken)) { }

void FrameMailbox::put(CaptureFrame frame)
{
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_waiting, frame);
        ++m_received;
    }
    // The replaced frame goes here, outside the lock: unmapping and dropping a sample may return its
    // buffer to the pipeline's pool.
    frame = CaptureFrame();
    knock();
}

void FrameMailbox::knock()
{
    // Posted to this object, so that Qt drops a wake still queued when the mailbox goes.
    if (!m_wakePosted.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared first: what arrives while the owner is busy posts the next wake.
                m_wakePosted = false;
                if (m_woken)
                    m_woken();
            },
            Qt::QueuedConnection);
}

CaptureFrame FrameMailbox::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_waiting, CaptureFrame());
}

void FrameMailbox::clear()
{
    take();
}

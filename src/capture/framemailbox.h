#pragma once
// The hand-off from GStreamer's streaming threads to the thread that owns the mailbox: one slot for
// the newest frame. A frame that arrives while another waits replaces it, so no queue builds up
// behind a slow frame handler; and however fast frames come, one wake at a time waits in the owner's
// event queue.

#include "capture/captureframe.h"

#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>

class FrameMailbox : public QObject {
public:
    // woken runs on the mailbox's thread, queued: once for any number of puts and knocks before it
    // runs, and never after the mailbox is gone.
    explicit FrameMailbox(std::function<void()> woken, QObject* parent = nullptr);

    // Any thread: frame replaces the one that waits, is counted, and wakes the owner.
    void put(CaptureFrame frame);
    // Any thread: wakes the owner for something other than a frame, or again for a frame that it
    // could not take when woken.
    void knock();

    // Owner's thread: the waiting frame, or no frame.
    CaptureFrame take();
    // Drops the waiting frame; for when nothing puts any more.
    void clear();
    // Frames put since the count was last reset.
    quint64 received() const { return m_received.load(); }
    void resetCount() { m_received = 0; }

private:
    std::function<void()> m_woken;
    std::mutex m_mutex;
    CaptureFrame m_waiting;
    std::atomic<bool> m_wakePosted{false};
    std::atomic<quint64> m_received{0};
};

#pragma once
// A capture session whose hooks keep what it tells: how many frames came, on which thread, the last
// one's bytes, and every report and event. Short waits by default, so that retries and the watchdog
// run in milliseconds.

#include "capture/capturesession.h"
#include "loopback.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Retries after 50, 100, 200 and then every 400 ms; a stream silent for 600 ms is lost.
inline constexpr CapturePolicy kQuickPolicy{50, 400, 600};

class SessionProbe {
public:
    explicit SessionProbe(CapturePolicy policy = kQuickPolicy)
        : session(CaptureSession::Hooks{
                      [this](const CaptureFrame& frame) { onFrame(frame); },
                      [this](const std::string& message) { reports.push_back(message); },
                      [this](const CaptureEvent& event) { events.push_back(event); },
                  },
            policy)
    { }

    int count(CaptureEvent::Kind kind) const
    {
        return int(
            std::count_if(events.begin(), events.end(), [kind](const CaptureEvent& e) { return e.kind == kind; }));
    }

    bool waitForFrames(int more, int timeoutMs)
    {
        const int target = frames + more;
        return waitUntil([&] { return frames >= target; }, timeoutMs);
    }

    std::vector<std::string> reports;
    std::vector<CaptureEvent> events;
    std::vector<uint8_t> last;
    int frames = 0;
    int framesOffUiThread = 0;
    // Runs inside the frame hook, for tests that hold it or open an event loop there.
    std::function<void(const CaptureFrame&)> onEachFrame;

    // Last: destroyed first, so that no hook runs on the members above once they are gone.
    CaptureSession session;

private:
    void onFrame(const CaptureFrame& frame)
    {
        ++frames;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++framesOffUiThread;
        last.assign(frame.data(), frame.data() + frame.size());
        if (onEachFrame)
            onEachFrame(frame);
    }
};

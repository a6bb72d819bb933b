// Checks of a source before it is stored, on real GStreamer sources: which choices cannot run at all
// (found without starting anything), and a trial that gets the first frame, says why none came or
// gives up after its timeout; a choice that the running capture has open is judged by its frames.

#include "capture/capturesession.h"
#include "capture/sourcecheck.h"
#include "loopback.h"
#include "sessionprobe.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20000;

bool centreIsRed(const CaptureFrame& frame)
{
    if (frame.size() != kCaptureFrameBytes)
        return false;
    const uint8_t* p = frame.data() + std::size_t(kCaptureHeight / 2) * kCaptureRowBytes + kCaptureRowBytes / 2;
    return p[2] > 200 && p[1] < 60 && p[0] < 60;
}

// A live source on the loopback address that nothing sends to: it starts and stays silent.
QString silentSource()
{
    return QString("udpsrc address=127.0.0.1 port=%1 caps=\"video/x-raw,format=BGR,width=320,height=240,"
                   "framerate=30/1\"")
        .arg(freeLoopbackPort(SOCK_DGRAM));
}

// A probe and what it announced.
struct Trials {
    Trials()
    {
        QObject::connect(&probe, &SourceProbe::finished, [this](const SourceTrial& trial) { done.push_back(trial); });
    }
    bool waitForOne() { return waitUntil([&] { return !done.empty(); }, kTimeoutMs); }

    SourceProbe probe;
    std::vector<SourceTrial> done;
};

TEST(SourceValidation, RefusesWhatCannotRunAndSaysWhy)
{
    const struct {
        QString source;
        std::vector<const char*> mentions;  // empty: it can run
    } cases[] = {
        {"nosuchthingsrc", {"\"nosuchthingsrc\"", "not installed"}},
        {"videotestsrc ! nosuchfilter", {"\"nosuchfilter\"", "not installed"}},
        {"videotestsrc ! ! videoconvert", {"cannot be parsed"}},
        {"videotestsrc nosuchproperty=1", {"nosuchproperty"}},
        {"videotestsrc", {}},
        {"filesrc location=/nonexistent/run.mkv ! decodebin", {}},  // opened only when it runs
        {kDemoSource, {}},
        {kAutoSource, {}},
        {"/dev/video99", {}},  // a camera that is not there now is waited for
        {cameraSourceText({"Gone Camera", "Maker_Gone_0003", ""}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const std::optional<QString> problem = validateSource(c.source);
        if (c.mentions.empty()) {
            EXPECT_EQ(problem, std::nullopt) << problem->toStdString();
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->startsWith(QString("Cannot use the video source \"%1\": ").arg(c.source)))
            << problem->toStdString();
        for (const char* part : c.mentions)
            EXPECT_TRUE(problem->contains(part)) << problem->toStdString();
    }
}

// Validation builds the pipeline but never starts it: a server that listens is not contacted.
TEST(SourceValidation, ContactsNothing)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const QString source = QString("tcpclientsrc host=127.0.0.1 port=%1 ! matroskademux").arg(ntohs(address.sin_port));

    EXPECT_EQ(validateSource(source), std::nullopt);
    runFor(200);
    EXPECT_LT(::accept(server, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(server);
}

TEST(SourceTrialTest, FirstFrameOrWhyNoneCame)
{
    const struct {
        const char* what;
        QString source;
        int timeoutMs;
        bool frame;
        bool cannotRun;
        const char* mentions;
    } cases[] = {
        {"a picture", "videotestsrc pattern=red ! video/x-raw,width=320,height=240", kTimeoutMs, true, false, ""},
        {"a video that ends before its first frame", "videotestsrc num-buffers=0", kTimeoutMs, false, false,
            "ended before its first frame"},
        {"a server that is not there",
            QString("tcpclientsrc host=127.0.0.1 port=%1 ! matroskademux").arg(freeLoopbackPort(SOCK_STREAM)),
            kTimeoutMs, false, false, "gave no frame"},
        {"a stream that stays silent", silentSource(), 300, false, false, "nothing came within 0.3 s"},
        {"an element that is not installed", "nosuchthingsrc", kTimeoutMs, false, true, "\"nosuchthingsrc\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Trials trials;
        QElapsedTimer clock;
        clock.start();
        trials.probe.start(c.source, c.timeoutMs);
        EXPECT_TRUE(trials.done.empty()) << "announced from inside start()";
        EXPECT_TRUE(trials.probe.isRunning());
        ASSERT_TRUE(trials.waitForOne());
        const qint64 tookMs = clock.elapsed();
        runFor(100);
        ASSERT_EQ(trials.done.size(), 1u);
        EXPECT_FALSE(trials.probe.isRunning());
        const SourceTrial& trial = trials.done.front();
        EXPECT_EQ(trial.source, c.source);
        EXPECT_EQ(bool(trial.frame), c.frame);
        EXPECT_EQ(trial.cannotRun, c.cannotRun);
        EXPECT_FALSE(trial.fromRunning);
        if (c.frame) {
            EXPECT_TRUE(centreIsRed(trial.frame));
        } else {
            EXPECT_TRUE(trial.message.contains(c.mentions)) << trial.message.toStdString();
            EXPECT_TRUE(trial.message.contains(c.source)) << trial.message.toStdString();
        }
        if (c.timeoutMs < kTimeoutMs) {
            EXPECT_GE(tookMs, c.timeoutMs);
        }
    }
}

// A trial that is cancelled, or started again, announces only the trial that runs last.
TEST(SourceTrialTest, CancelledTrialIsNeverAnnounced)
{
    Trials trials;
    trials.probe.start(silentSource(), 200);
    trials.probe.cancel();
    EXPECT_FALSE(trials.probe.isRunning());
    trials.probe.start(silentSource(), 200);
    trials.probe.start("videotestsrc pattern=red", kTimeoutMs);
    ASSERT_TRUE(trials.waitForOne());
    runFor(400);
    ASSERT_EQ(trials.done.size(), 1u);
    EXPECT_TRUE(centreIsRed(trials.done.front().frame));
}

// What the running capture has open is judged by its next frame (the window's test counts the
// pipelines, the cameras' test opens a camera that opens once).
TEST(SourceTrialTest, ChoiceTheRunningCaptureHasOpenIsJudgedByIt)
{
    SessionProbe running;
    const struct {
        const char* what;
        QString running;
        QString chosen;
        bool fromRunning;
    } cases[] = {
        {"the same description", "videotestsrc is-live=true pattern=red", "videotestsrc is-live=true pattern=red", true},
        {"the demo scene", kDemoSource, kDemoSource, true},
        {"another description", kDemoSource, "videotestsrc pattern=red", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(running.session.start(c.running));
        ASSERT_TRUE(running.waitForFrames(1, kTimeoutMs));
        Trials trials;
        trials.probe.start(c.chosen, kTimeoutMs, &running.session);
        ASSERT_TRUE(trials.waitForOne());
        const SourceTrial& trial = trials.done.front();
        ASSERT_TRUE(trial.frame) << trial.message.toStdString();
        EXPECT_EQ(trial.fromRunning, c.fromRunning);
        EXPECT_TRUE(centreIsRed(trial.frame) || c.chosen == kDemoSource);
    }

    // A running capture that stops during the trial gives no frame and says so.
    ASSERT_TRUE(running.session.start(silentSource()));
    Trials trials;
    trials.probe.start(running.session.source(), kTimeoutMs, &running.session);
    running.session.stop();
    ASSERT_TRUE(trials.waitForOne());
    EXPECT_FALSE(trials.done.front().frame);
    EXPECT_TRUE(trials.done.front().fromRunning);
    EXPECT_TRUE(trials.done.front().reason.contains("stopped")) << trials.done.front().reason.toStdString();
}

}  // namespace

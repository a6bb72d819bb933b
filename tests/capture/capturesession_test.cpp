// Unattended capture against real sources on the loopback address, served by gst-launch-1.0 in a
// child process: a stream that is killed and restarted comes back by itself, a stream that is not
// there yet is waited for with the back-off (at the program's own times), a frozen stream is noticed
// by the watchdog, a file that ends is reported once and not tried again, and an ending that waits
// while its pipeline is replaced stays with it. The hand-off of frames to the user-interface thread
// and the frame-rate ceiling are checked on the test sources; which sources count as streams apart.

#include "capture/capturepipeline.h"
#include "capture/capturesession.h"
#include "loopback.h"
#include "sessionprobe.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include <gst/gst.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous: the tests share the machine with every other test.
constexpr int kTimeoutMs = 20000;
// A stream that comes back must show frames again this soon after its producer is back.
constexpr qint64 kResumeMs = 6000;

// The producer's picture: solid red, so that its frames are told from any other.
QString redPicture(int rate = 30)
{
    return QString("videotestsrc is-live=true pattern=red ! video/x-raw,format=BGR,width=320,height=240,framerate=%1/1")
        .arg(rate);
}

QString tcpProducer(int port)
{
    return redPicture() + QString(" ! matroskamux streamable=true ! tcpserversink host=127.0.0.1 port=%1").arg(port);
}

QString tcpReceiver(int port)
{
    return QString("tcpclientsrc host=127.0.0.1 port=%1 ! matroskademux").arg(port);
}

bool isRed(const std::vector<uint8_t>& frame)
{
    const uint8_t* p = frame.data() + std::size_t(kCaptureHeight / 2) * kCaptureRowBytes + kCaptureRowBytes / 2;
    return frame.size() == kCaptureFrameBytes && p[2] > 200 && p[1] < 60 && p[0] < 60;
}

// A session with short waits, and what its hooks were told.
class SessionTest : public ::testing::Test {
protected:
    explicit SessionTest(CapturePolicy policy = kQuickPolicy) : probe(policy) { }

    int count(CaptureEvent::Kind kind) const { return probe.count(kind); }
    bool waitForFrames(int more, int timeoutMs = kTimeoutMs) { return probe.waitForFrames(more, timeoutMs); }
    CaptureSession& session() { return probe.session; }
    const CapturePolicy& policy() { return probe.session.policy(); }

    SessionProbe probe;
    std::vector<std::string>& reports = probe.reports;
    std::vector<CaptureEvent>& events = probe.events;
    std::vector<uint8_t>& last = probe.last;
    int& frames = probe.frames;
};

// Against a producer served by gst-launch-1.0.
class LoopbackTest : public SessionTest {
protected:
    using SessionTest::SessionTest;
    void SetUp() override
    {
        if (gstLaunch().isEmpty())
            GTEST_FAIL() << "gst-launch-1.0 is not installed (package gstreamer1.0-tools)";
    }
};

// The one test at the program's own times: the delays between tries are measured.
class RealTimesLoopbackTest : public LoopbackTest {
protected:
    RealTimesLoopbackTest() : LoopbackTest(CapturePolicy{}) { }
};

// Killed three times and started again after a pause each time longer, so that the back-off has
// grown: frames come back each time without a Connect, and each loss and return is told once.
TEST_F(LoopbackTest, StreamKilledAndRestartedComesBackEachTime)
{
    const int port = freeLoopbackPort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    Producer producer(tcpProducer(port));
    ASSERT_TRUE(producer.start());
    // The producer may not listen yet: that is waited for like any absent stream.
    ASSERT_TRUE(session().start(tcpReceiver(port)));
    ASSERT_TRUE(waitForFrames(3)) << "no frames at all";
    EXPECT_TRUE(isRed(last));
    const int lostBefore = count(CaptureEvent::Kind::Lost);

    // Gone for no try, for one, and for two.
    const int pausesMs[] = {0, 3 * policy().firstRetryMs / 2, 7 * policy().firstRetryMs / 2};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        producer.kill();
        ASSERT_TRUE(waitUntil([&] { return session().isAway(); }, kTimeoutMs)) << "the loss went unnoticed";
        EXPECT_EQ(count(CaptureEvent::Kind::Lost), lostBefore + round + 1);
        runFor(pausesMs[round]);
        ASSERT_TRUE(producer.start());
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        const int before = frames;
        ASSERT_TRUE(waitUntil([&] { return frames > before && !session().isAway(); }, kTimeoutMs));
        const qint64 resumedMs = sinceRestart.elapsed();
        EXPECT_LE(resumedMs, kResumeMs);
        std::printf("round %d: producer away %d ms, frames back %lld ms after its restart\n", round, pausesMs[round],
            static_cast<long long>(resumedMs));
        EXPECT_TRUE(isRed(last));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, CaptureEvent::Kind::Back);
        EXPECT_GE(events.back().awayMs, pausesMs[round]);
    }
    EXPECT_EQ(count(CaptureEvent::Kind::Back), count(CaptureEvent::Kind::Lost));
    EXPECT_EQ(count(CaptureEvent::Kind::Ended), 0);
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_TRUE(session().isActive());
}

// Connect before the producer runs: tried after 1, 2, 4 and then every 5 s, without a report, and
// frames as soon as it serves.
TEST_F(RealTimesLoopbackTest, StreamNotThereYetIsTriedWithTheBackOffUntilItComes)
{
    const int port = freeLoopbackPort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(session().start(tcpReceiver(port)));
    // A stream connects off this thread: the refusal comes back a moment later.
    ASSERT_TRUE(waitUntil([&] { return session().isAway(); }, kTimeoutMs));
    ASSERT_EQ(count(CaptureEvent::Kind::Lost), 1);
    EXPECT_FALSE(events.front().reason.isEmpty());

    std::vector<qint64> tries = {0};
    while (tries.size() < 5) {
        const int seen = session().attempts();
        ASSERT_TRUE(waitUntil([&] { return session().attempts() > seen; }, kTimeoutMs));
        tries.push_back(clock.elapsed());
    }
    const qint64 expected[] = {1000, 2000, 4000, 5000};
    std::printf("delays between tries:");
    for (std::size_t i = 0; i < 4; ++i) {
        const qint64 delay = tries[i + 1] - tries[i];
        std::printf(" %lld", static_cast<long long>(delay));
        EXPECT_GE(delay, expected[i] - 20) << "try " << i + 1;
        EXPECT_LE(delay, expected[i] + 600) << "try " << i + 1;
    }
    std::printf(" ms\n");
    EXPECT_EQ(count(CaptureEvent::Kind::Lost), 1);  // one loss, however many tries
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(frames, 0);

    Producer producer(tcpProducer(port));
    ASSERT_TRUE(producer.start());
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_LE(sinceStart.elapsed(), kResumeMs);
    EXPECT_TRUE(isRed(last));
    ASSERT_EQ(count(CaptureEvent::Kind::Back), 1);
    EXPECT_GE(events.back().awayMs, 12000);
    // Back, the next loss is tried after 1 s again.
    producer.kill();
    ASSERT_TRUE(waitUntil([&] { return session().nextTryInMs() >= 0; }, kTimeoutMs));
    EXPECT_LE(session().nextTryInMs(), policy().firstRetryMs);
}

// A stream over UDP/RTP whose producer freezes sends nothing and reports nothing: after the silence
// without a frame the watchdog takes it down and tries again until it sends.
TEST_F(LoopbackTest, FrozenStreamIsRestartedByTheWatchdog)
{
    const int port = freeLoopbackPort(SOCK_DGRAM);
    ASSERT_GT(port, 0);
    Producer producer(redPicture(15) + QString(" ! rtpvrawpay ! udpsink host=127.0.0.1 port=%1").arg(port));
    ASSERT_TRUE(producer.start());
    const QString receiver
        = QString("udpsrc address=127.0.0.1 port=%1 caps=\"application/x-rtp,media=video,clock-rate=90000,"
                  "encoding-name=RAW,sampling=BGR,depth=(string)8,width=(string)320,height=(string)240\""
                  " ! rtpvrawdepay")
              .arg(port);
    ASSERT_TRUE(session().start(receiver));
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_TRUE(isRed(last));
    EXPECT_FALSE(session().isAway());

    producer.pause();
    QElapsedTimer sincePause;
    sincePause.start();
    ASSERT_TRUE(waitUntil([&] { return session().isAway(); }, kTimeoutMs));
    const qint64 noticedMs = sincePause.elapsed();
    std::printf("frozen stream noticed after %lld ms\n", static_cast<long long>(noticedMs));
    EXPECT_GE(noticedMs, policy().silenceMs - 200);
    EXPECT_LE(noticedMs, policy().silenceMs + 1500);
    ASSERT_EQ(count(CaptureEvent::Kind::Lost), 1);
    EXPECT_TRUE(events.back().reason.contains("no frame")) << events.back().reason.toStdString();
    // "No signal since" the last frame, not since the watchdog noticed.
    EXPECT_LE(events.back().at.msecsTo(QDateTime::currentDateTime()), noticedMs + 500);
    EXPECT_GE(events.back().at.msecsTo(QDateTime::currentDateTime()), policy().silenceMs - 500);

    // Each try listens, hears nothing for the silence, and is taken down again.
    const int tried = session().attempts();
    ASSERT_TRUE(waitUntil([&] { return session().attempts() >= tried + 2; }, kTimeoutMs));
    EXPECT_EQ(count(CaptureEvent::Kind::Lost), 1);

    producer.resume();
    ASSERT_TRUE(waitUntil([&] { return !session().isAway(); }, kTimeoutMs));
    EXPECT_EQ(count(CaptureEvent::Kind::Back), 1);
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// What GLib would print on standard error at the level of a warning or worse, from any thread.
class GLibComplaints {
public:
    GLibComplaints() { m_previous = g_log_set_default_handler(keep, this); }
    ~GLibComplaints() { g_log_set_default_handler(m_previous, nullptr); }
    std::vector<std::string> taken()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    static void keep(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            auto* complaints = static_cast<GLibComplaints*>(self);
            std::lock_guard lock(complaints->m_mutex);
            complaints->m_lines.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
        }
        g_log_default_handler(domain, level, message, nullptr);
    }
    GLogFunc m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Every Connect of the demo, of a network stream and of a file starts without a word from GStreamer.
// The stream's producer is started afresh just before each Connect, as after a restart: the receiver
// joins it in its first moments, when a demuxer has blocks to push before it knows their times.
TEST_F(LoopbackTest, SourcesStartWithoutGStreamerWarnings)
{
    QTemporaryDir folder;
    const QString clip = folder.filePath("clip.mkv");
    QProcess writer;
    writer.start(gstLaunch(),
        QProcess::splitCommand(QString("-q videotestsrc num-buffers=10 pattern=red ! "
                                       "video/x-raw,format=BGR,width=320,height=240 ! matroskamux ! filesink location=%1")
                                   .arg(clip)));
    ASSERT_TRUE(writer.waitForFinished(kTimeoutMs));
    ASSERT_EQ(writer.exitCode(), 0);
    const int port = freeLoopbackPort(SOCK_STREAM);
    ASSERT_GT(port, 0);

    const struct {
        const char* name;
        QString source;
        QString producer;
    } cases[] = {
        {"demo", "demo", {}},
        {"network stream", tcpReceiver(port), tcpProducer(port)},
        {"file", QString("filesrc location=%1 ! matroskademux").arg(clip), {}},
    };
    GLibComplaints complaints;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int connect = 0; connect < 5; ++connect) {
            std::unique_ptr<Producer> producer;
            if (!c.producer.isEmpty()) {
                producer = std::make_unique<Producer>(c.producer);
                ASSERT_TRUE(producer->start());
            }
            ASSERT_TRUE(session().start(c.source));
            ASSERT_TRUE(waitForFrames(2)) << "Connect " << connect + 1;
            session().stop();
        }
    }
    for (const std::string& line : complaints.taken())
        ADD_FAILURE() << line;
}

// A recorded video plays to its end once: the end is reported once and nothing is tried again.
TEST_F(LoopbackTest, FileThatEndsIsReportedOnceAndNotTriedAgain)
{
    QTemporaryDir folder;
    const QString clip = folder.filePath("clip.mkv");
    {
        QProcess writer;
        writer.start(gstLaunch(),
            QProcess::splitCommand(
                QString("-q videotestsrc num-buffers=20 pattern=red ! video/x-raw,format=BGR,width=320,height=240 ! "
                        "matroskamux ! filesink location=%1")
                    .arg(clip)));
        ASSERT_TRUE(writer.waitForFinished(kTimeoutMs));
        ASSERT_EQ(writer.exitCode(), 0);
    }
    ASSERT_TRUE(session().start(QString("filesrc location=%1 ! matroskademux").arg(clip)));
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }, kTimeoutMs));
    runFor(policy().firstRetryMs + 500);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("has ended"), std::string::npos) << reports[0];
    EXPECT_GT(frames, 0);
    EXPECT_EQ(session().attempts(), 1);
    EXPECT_FALSE(session().isActive());
    EXPECT_EQ(count(CaptureEvent::Kind::Lost), 0);
    EXPECT_EQ(count(CaptureEvent::Kind::Ended), 1);
}

// Descriptions that cannot run at all are reported at Connect and never tried again, stream or not.
TEST_F(LoopbackTest, DescriptionThatCannotRunIsReportedOnceAtConnect)
{
    const int port = freeLoopbackPort(SOCK_STREAM);
    const struct {
        QString description;
        const char* mentions;
    } cases[] = {
        {QString("tcpclientsrc host=127.0.0.1 port=%1 ! nosuchdemuxeranywhere").arg(port), "nosuchdemuxeranywhere"},
        {"nosuchsourceanywhere", "nosuchsourceanywhere"},
        {QString("tcpclientsrc host=127.0.0.1 port=%1 ! ! matroskademux").arg(port), "Cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        reports.clear();
        EXPECT_FALSE(session().start(c.description));
        runFor(policy().firstRetryMs + 300);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.mentions), std::string::npos) << reports[0];
        EXPECT_FALSE(session().isActive());
        EXPECT_EQ(session().nextTryInMs(), -1);
    }
    EXPECT_EQ(count(CaptureEvent::Kind::Lost), 0);
}

TEST_F(SessionTest, FrameArrivingWhileOneWaitsReplacesIt)
{
    // The first frame's hook holds the user-interface thread until the source has delivered all
    // its frames; of those only the newest may follow, or a queue has built up.
    constexpr quint64 kSourceFrames = 20;
    bool held = false;
    probe.onEachFrame = [&](const CaptureFrame&) {
        if (held)
            return;
        held = true;
        QDeadlineTimer deadline(kTimeoutMs);
        while (session().framesReceived() < kSourceFrames && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ASSERT_TRUE(session().start("videotestsrc num-buffers=20 ! video/x-raw,framerate=50/1"));
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }, kTimeoutMs));
    runFor(300);
    EXPECT_EQ(session().framesReceived(), kSourceFrames);
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(session().framesDelivered(), 2u);
    EXPECT_EQ(probe.framesOffUiThread, 0);
}

TEST_F(SessionTest, FasterSourceIsThinnedToOneFrameEvery15Ms)
{
    // 200 frames a second for one second of stream time: at most 1000 / 15 of them may pass, judged
    // by the frames' own time stamps, not by the clock on the wall.
    ASSERT_TRUE(session().start("videotestsrc num-buffers=200 ! video/x-raw,framerate=200/1"));
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }, kTimeoutMs));
    EXPECT_LE(session().framesReceived(), 67u);
    EXPECT_GE(session().framesReceived(), 30u);
}

// The frame hook may run an event loop of its own (a message box) while the end of its stream
// waits to be acted on. Meanwhile the watchdog takes the silent pipeline down and a retry builds the
// next, which may well lie where the old one lay. The old end must not take the new pipeline down.
TEST_F(SessionTest, EndingOfAReplacedPipelineLeavesItsSuccessorRunning)
{
    // Each pipeline runs for a second, long past the checks below.
    constexpr int kFrames = 30;
    int calls = 0;
    bool replaced = false;
    probe.onEachFrame = [&](const CaptureFrame&) {
        if (++calls == 1) {
            // Held until the stream has ended, so that the end waits together with its last frame.
            QDeadlineTimer deadline(kTimeoutMs);
            while (session().framesReceived() < quint64(kFrames) && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else if (calls == 2) {
            // The last frame, handed over before the end is acted on.
            const int tried = session().attempts();
            replaced = waitUntil([&] { return session().attempts() > tried && !session().isWaiting(); }, kTimeoutMs);
        }
    };
    ASSERT_TRUE(session().start(QString("videotestsrc is-live=true num-buffers=%1").arg(kFrames)));
    ASSERT_TRUE(waitUntil([&] { return calls >= 2; }, kTimeoutMs));
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(session().isWaiting());
    EXPECT_EQ(session().nextTryInMs(), -1);
    EXPECT_EQ(session().attempts(), 2);
    ASSERT_EQ(count(CaptureEvent::Kind::Lost), 1);
    EXPECT_TRUE(events[0].reason.contains("no frame")) << events[0].reason.toStdString();
    // The frames of the successor, held while the hook ran, follow; they are a return.
    ASSERT_TRUE(waitUntil([&] { return count(CaptureEvent::Kind::Back) == 1; }, kTimeoutMs));
    EXPECT_EQ(session().attempts(), 2);
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// Which descriptions are streams, built but never played, so that nothing is contacted.
TEST(StreamOrFile, StreamsAreCamerasLiveSourcesAndNetworkSources)
{
    const struct {
        const char* description;
        bool stream;
    } cases[] = {
        {"tcpclientsrc host=127.0.0.1 port=9 ! matroskademux", true},  // not live, but on the network
        {"udpsrc address=127.0.0.1 port=9 ! rtpvrawdepay", true},
        {"souphttpsrc location=http://127.0.0.1:9/a.mjpg ! jpegdec", true},
        {"rtspsrc location=rtsp://127.0.0.1:9/cam ! decodebin", true},
        {"videotestsrc is-live=true", true},
        {"filesrc location=/nonexistent/run.mkv ! decodebin", false},
        {"videotestsrc num-buffers=5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const SourcePlan plan = planSource(c.description);
        CapturePipeline::Built built = CapturePipeline::build(plan, {[](CaptureFrame) {}, [] {}});
        if (!built.pipeline && built.reason.contains("not installed")) {
            std::printf("skipped, its plugin is not installed: %s\n", c.description);
            continue;
        }
        ASSERT_TRUE(built.pipeline) << built.reason.toStdString();
        EXPECT_EQ(built.pipeline->isStream(), c.stream);
    }
}

// White stays white whatever the source's pixel format: a camera's YUV is not let down to 253 by
// the conversion, and the blue-green-red of the demo passes exactly.
TEST(CaptureFormat, WhiteArrivesAsFullBlueGreenRedFromEveryFormat)
{
    for (const char* format : {"YUY2", "NV12", "I420", "BGR", "RGBx"}) {
        SCOPED_TRACE(format);
        const SourcePlan plan = planSource(
            QString("videotestsrc num-buffers=3 pattern=white ! video/x-raw,format=%1,width=320,height=240").arg(format));
        std::mutex mutex;
        std::vector<uint8_t> first;
        CapturePipeline::Built built = CapturePipeline::build(plan, {[&](CaptureFrame frame) {
            std::lock_guard lock(mutex);
            if (first.empty())
                first.assign(frame.data(), frame.data() + frame.size());
        }, [] {}});
        ASSERT_TRUE(built.pipeline) << built.reason.toStdString();
        QString reason;
        ASSERT_TRUE(built.pipeline->play(reason)) << reason.toStdString();
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            {
                std::lock_guard lock(mutex);
                if (!first.empty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex);
        ASSERT_EQ(first.size(), size_t(kCaptureFrameBytes));
        EXPECT_EQ(std::count(first.begin(), first.end(), uint8_t(255)), std::ptrdiff_t(first.size()));
    }
}

// A host that does not answer, on the loopback address: a listener whose queue is held full by a
// connection never taken, so the kernel drops further connection requests and a connect waits
// through its retries. answer() takes the one held, and the next retry gets through.
class SilentHost {
public:
    SilentHost()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(m_filler, reinterpret_cast<sockaddr*>(&address), size) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentHost()
    {
        for (const int fd : {m_client, m_filler, m_listener})
            if (fd >= 0)
                ::close(fd);
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    void answer()
    {
        const int held = ::accept(m_listener, nullptr, nullptr);
        if (held >= 0)
            ::close(held);
    }
    // The connection that got through was closed by its end.
    bool closedByPeer()
    {
        if (m_client < 0)
            m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
        char byte = 0;
        return m_client >= 0 && ::recv(m_client, &byte, 1, 0) == 0;
    }

    int port = 0;

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_client = -1;
};

// A stream whose host does not answer connects off the owner's thread: the session counts it as
// connecting, with no watchdog and no further try meanwhile, and a session that goes while it
// connects is left alone by that connect, whose pipeline is freed once it gets through.
TEST(ConnectingTest, HostThatDoesNotAnswerLeavesTheThreadFree)
{
    SilentHost host;
    ASSERT_GT(host.port, 0);
    auto probe = std::make_unique<SessionProbe>();
    ASSERT_TRUE(probe->session.start(tcpReceiver(host.port)));
    EXPECT_TRUE(probe->session.isConnecting());
    // Three times the silence after which the watchdog would give a running stream up.
    runFor(3 * probe->session.policy().silenceMs);
    EXPECT_TRUE(probe->session.isConnecting());
    EXPECT_EQ(probe->session.attempts(), 1);
    EXPECT_TRUE(probe->events.empty());
    EXPECT_TRUE(probe->reports.empty());

    probe.reset();
    host.answer();
    EXPECT_TRUE(waitUntil([&] { return host.closedByPeer(); }, kTimeoutMs));
}

}  // namespace

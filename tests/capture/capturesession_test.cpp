// Unattended capture against real sources on the loopback address, served by gst-launch-1.0 in a
// child process: a stream that is killed and restarted comes back by itself, a stream that is not
// there yet is waited for with the back-off, a frozen stream is noticed by the watchdog, a file that
// ends is reported once and not tried again. Which sources count as streams is checked apart.

#include "app/AviCap32.h"
#include "capture/capturepipeline.h"
#include "capture/capturesession.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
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

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gstLaunch().isEmpty())
            GTEST_SKIP() << "gst-launch-1.0 is not installed (package gstreamer1.0-tools)";
        capture.setReporter([this](const std::string& message) { reports.push_back(message); });
        capture.setEventHandler([this](const CaptureEvent& event) { events.push_back(event); });
        capture.setFrameHandler([this](const FrameHeader& header) {
            ++frames;
            last.assign(header.lpData, header.lpData + header.dwBytesUsed);
        });
    }

    int count(CaptureEvent::Kind kind) const
    {
        return int(
            std::count_if(events.begin(), events.end(), [kind](const CaptureEvent& e) { return e.kind == kind; }));
    }

    bool waitForFrames(int more, int timeoutMs = kTimeoutMs)
    {
        const int target = frames + more;
        return waitUntil([&] { return frames >= target; }, timeoutMs);
    }

    const CaptureSession& session() const { return capture.session(); }

    CaptureWindow capture;
    std::vector<std::string> reports;
    std::vector<CaptureEvent> events;
    std::vector<uint8_t> last;
    int frames = 0;
};

// Killed three times and started again after a pause each time longer, so that the back-off has
// grown: frames come back each time without a Connect, and each loss and return is told once.
TEST_F(SessionTest, StreamKilledAndRestartedComesBackEachTime)
{
    const int port = freeLoopbackPort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    Producer producer(tcpProducer(port));
    ASSERT_TRUE(producer.start());
    // The producer may not listen yet: that is waited for like any absent stream.
    ASSERT_TRUE(capture.start(tcpReceiver(port)));
    ASSERT_TRUE(waitForFrames(3)) << "no frames at all";
    EXPECT_TRUE(isRed(last));
    const int lostBefore = count(CaptureEvent::Kind::Lost);

    const int pausesMs[] = {0, 1500, 3500};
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
    EXPECT_TRUE(capture.isRunning());
}

// Connect before the producer runs: tried after 1, 2, 4 and then every 5 s, without a report, and
// frames as soon as it serves.
TEST_F(SessionTest, StreamNotThereYetIsTriedWithTheBackOffUntilItComes)
{
    const int port = freeLoopbackPort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(capture.start(tcpReceiver(port)));
    EXPECT_TRUE(session().isAway());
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
    EXPECT_LE(session().nextTryInMs(), CaptureSession::kFirstRetryMs);
}

// A stream over UDP/RTP whose producer freezes sends nothing and reports nothing: after 3 s without
// a frame the watchdog takes it down and tries again until it sends.
TEST_F(SessionTest, FrozenStreamIsRestartedByTheWatchdog)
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
    ASSERT_TRUE(capture.start(receiver));
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_TRUE(isRed(last));
    EXPECT_FALSE(session().isAway());

    producer.pause();
    QElapsedTimer sincePause;
    sincePause.start();
    ASSERT_TRUE(waitUntil([&] { return session().isAway(); }, kTimeoutMs));
    const qint64 noticedMs = sincePause.elapsed();
    std::printf("frozen stream noticed after %lld ms\n", static_cast<long long>(noticedMs));
    EXPECT_GE(noticedMs, CaptureSession::kSilenceMs - 200);
    EXPECT_LE(noticedMs, CaptureSession::kSilenceMs + 1500);
    ASSERT_EQ(count(CaptureEvent::Kind::Lost), 1);
    EXPECT_TRUE(events.back().reason.contains("no frame")) << events.back().reason.toStdString();
    // "No signal since" the last frame, not since the watchdog noticed.
    EXPECT_LE(events.back().at.msecsTo(QDateTime::currentDateTime()), noticedMs + 500);
    EXPECT_GE(events.back().at.msecsTo(QDateTime::currentDateTime()), CaptureSession::kSilenceMs - 500);

    // Each try listens, hears nothing for 3 s, and is taken down again.
    const int tried = session().attempts();
    ASSERT_TRUE(waitUntil([&] { return session().attempts() >= tried + 2; }, kTimeoutMs));
    EXPECT_EQ(count(CaptureEvent::Kind::Lost), 1);

    producer.resume();
    ASSERT_TRUE(waitUntil([&] { return !session().isAway(); }, kTimeoutMs));
    EXPECT_EQ(count(CaptureEvent::Kind::Back), 1);
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// A recorded video plays to its end once: the end is reported once and nothing is tried again.
TEST_F(SessionTest, FileThatEndsIsReportedOnceAndNotTriedAgain)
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
    ASSERT_TRUE(capture.start(QString("filesrc location=%1 ! matroskademux").arg(clip)));
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }, kTimeoutMs));
    runFor(CaptureSession::kFirstRetryMs + 500);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("has ended"), std::string::npos) << reports[0];
    EXPECT_GT(frames, 0);
    EXPECT_EQ(session().attempts(), 1);
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(count(CaptureEvent::Kind::Lost), 0);
    EXPECT_EQ(count(CaptureEvent::Kind::Ended), 1);
}

// Descriptions that cannot run at all are reported at Connect and never tried again, stream or not.
TEST_F(SessionTest, DescriptionThatCannotRunIsReportedOnceAtConnect)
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
        EXPECT_FALSE(capture.start(c.description));
        runFor(CaptureSession::kFirstRetryMs + 300);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.mentions), std::string::npos) << reports[0];
        EXPECT_FALSE(capture.isRunning());
        EXPECT_EQ(session().nextTryInMs(), -1);
    }
    EXPECT_EQ(count(CaptureEvent::Kind::Lost), 0);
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
        CapturePipeline::Built built = CapturePipeline::build(plan, {[](GstAppSink*) {}, [] {}});
        if (!built.pipeline && built.reason.contains("no element")) {
            std::printf("skipped, its plugin is not installed: %s\n", c.description);
            continue;
        }
        ASSERT_TRUE(built.pipeline) << built.reason.toStdString();
        EXPECT_EQ(built.pipeline->isStream(), c.stream);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    ensureGStreamer();
    return RUN_ALL_TESTS();
}

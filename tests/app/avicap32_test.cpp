// The capture window on GStreamer's test sources: frame layout and thread, the demo scene, a handler
// that opens dialogs or fails, what it paints, restarts and failing sources; the stored choice of
// source and the Configure dialog. No camera is needed.

#include "app/AviCap32.h"
#include "app/captureconfigdialog.h"
#include "capture/capturesession.h"
#include "capture/capturesources.h"
#include "pixels/pixelops.h"
#include "image/baseimage.h"
#include "settings/settingsmodel.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include <gst/gst.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous: the tests share one machine and one X server with every other test.
constexpr int kTimeoutMs = 30000;

bool waitUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets queued wakes and bus messages arrive, to see that nothing more comes.
void settle()
{
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Bgr {
    int b, g, r;
};

// Pixel (x, y), y = 0 at the top, of a bottom-up frame of 1920-byte rows.
Bgr pixelAt(const std::vector<uint8_t>& frame, int x, int y)
{
    const uint8_t* p = frame.data() + std::size_t(kCaptureHeight - 1 - y) * kCaptureRowBytes + std::size_t(x) * 3;
    return {p[0], p[1], p[2]};
}

bool bright(Bgr c)
{
    return c.b > 200 && c.g > 200 && c.r > 200;
}
bool dark(Bgr c)
{
    return c.b < 50 && c.g < 50 && c.r < 50;
}

// A capture window with a handler that keeps every frame's facts and the last frame's bytes.
class CaptureTest : public ::testing::Test {
protected:
    CaptureTest()
    {
        capture.setReporter([this](const std::string& message) { reports.push_back(message); });
        capture.setFrameHandler([this](const FrameHeader& header) { onFrame(header); });
    }

    void onFrame(const FrameHeader& header)
    {
        ++frames;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++framesOffUiThread;
        if (header.dwBytesUsed != kCaptureFrameBytes || !header.lpData)
            ++framesOfWrongSize;
        last.assign(header.lpData, header.lpData + header.dwBytesUsed);
        if (onEachFrame)
            onEachFrame(last);
    }

    bool waitForFrames(int count)
    {
        const int target = frames + count;
        return waitUntil([&] { return frames >= target; });
    }

    CaptureWindow capture;
    std::vector<std::string> reports;
    std::vector<uint8_t> last;
    std::function<void(const std::vector<uint8_t>&)> onEachFrame;
    int frames = 0;
    int framesOffUiThread = 0;
    int framesOfWrongSize = 0;
};

TEST_F(CaptureTest, DemoDeliversWholeFramesOnTheUiThread)
{
    ASSERT_TRUE(capture.start(kDemoSource));
    EXPECT_TRUE(capture.isRunning());
    ASSERT_TRUE(waitForFrames(5));
    EXPECT_EQ(framesOffUiThread, 0);
    EXPECT_EQ(framesOfWrongSize, 0);
    EXPECT_TRUE(reports.empty());
}

// The scene exists to show the filter and the collision alarm without a camera.
TEST_F(CaptureTest, DemoSceneMovesAWhiteBallOverABackdropInTheFilterBand)
{
    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitForFrames(1));
    const std::vector<uint8_t> first = last;

    long backdrop = 0;
    long white = 0;
    for (std::size_t i = 0; i < first.size(); i += 3) {
        if (first[i] == kDemoBackdropBlue && first[i + 1] == kDemoBackdropGreen && first[i + 2] == kDemoBackdropRed)
            ++backdrop;
        if (first[i] == 255 && first[i + 1] == 255 && first[i + 2] == 255)
            ++white;
    }
    EXPECT_GT(backdrop, 640L * 480 * 9 / 10);
    EXPECT_GT(white, 500);  // a disc of radius 20

    // The program's own filter paints the backdrop at thresholds around its key, and the ball never.
    tbw32image image;
    image.SetSize(kCaptureWidth, kCaptureHeight);
    std::memcpy(image.Bits, first.data(), first.size());
    ApplyKoldisFilter(image, 140, 100);
    long magenta = 0;
    long stillWhite = 0;
    for (int i = 0; i < image.BufferSize; i += 3) {
        const uint8_t* p = image.Bits + i;
        magenta += p[0] == 255 && p[1] == 0 && p[2] == 255;
        stillWhite += p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
    EXPECT_GE(magenta, backdrop);  // and some of the ball's blended rim
    EXPECT_EQ(stillWhite, white);

    // The ball has moved some frames later.
    ASSERT_TRUE(waitForFrames(10));
    EXPECT_NE(last, first);
}

TEST_F(CaptureTest, AutoFallsBackToTheDemoSceneWithoutACamera)
{
    if (!findCaptureDevices().isEmpty())
        GTEST_SKIP() << "a camera is present";
    ASSERT_TRUE(capture.start(kAutoSource));
    ASSERT_TRUE(waitForFrames(1));
    const Bgr corner = pixelAt(last, 0, 0);  // the ball never reaches the corner
    EXPECT_EQ(corner.b, int(kDemoBackdropBlue));
    EXPECT_EQ(corner.g, int(kDemoBackdropGreen));
    EXPECT_EQ(corner.r, int(kDemoBackdropRed));
}

// A handler that opens a dialog runs a nested event loop; frames arriving meanwhile must neither
// enter it again nor be lost for good, and an error it throws must not cross the event loop.
TEST_F(CaptureTest, HandlerIsNeverReenteredAndItsErrorsAreReported)
{
    int depth = 0;
    int deepest = 0;
    bool first = true;
    onEachFrame = [&](const std::vector<uint8_t>&) {
        deepest = std::max(deepest, ++depth);
        if (first) {
            first = false;
            waitUntil([&] { return capture.framesReceived() >= 5; });
            --depth;
            throw std::runtime_error("Snapshot snap0.bmp cannot be written.");
        }
        --depth;
    };
    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Snapshot snap0.bmp cannot be written.");
    EXPECT_TRUE(capture.isRunning());
}

// A handler failing on every frame, with a reporter that keeps its own event loop running as a
// message box does: one report, and no report opened inside another.
TEST_F(CaptureTest, HandlerFailingOnEveryFrameIsReportedOnceEvenWhileTheReportShows)
{
    int open = 0;
    int deepest = 0;
    capture.setReporter([&](const std::string& message) {
        reports.push_back(message);
        deepest = std::max(deepest, ++open);
        QEventLoop loop;
        QTimer::singleShot(400, &loop, &QEventLoop::quit);
        loop.exec();
        --open;
    });
    onEachFrame = [](const std::vector<uint8_t>&) { throw std::runtime_error("The frame is broken."); };
    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitUntil([&] { return capture.framesReceived() >= 20; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(reports, std::vector<std::string>{"The frame is broken."});
    EXPECT_TRUE(capture.isRunning());
}

// Top-left quadrant white, the rest black, at several source sizes: the frame must hold it top-left
// with the rows bottom-up, whatever size the source had.
struct QuadrantCase {
    const char* name;
    const char* description;
};

void PrintTo(const QuadrantCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureLayoutTest : public CaptureTest, public ::testing::WithParamInterface<QuadrantCase> { };

TEST_P(CaptureLayoutTest, TopLeftQuadrantLandsTopLeftWithRowsBottomUp)
{
    ASSERT_TRUE(capture.start(GetParam().description)) << (reports.empty() ? "" : reports.front());
    ASSERT_TRUE(waitForFrames(2));
    ASSERT_EQ(last.size(), kCaptureFrameBytes);
    EXPECT_TRUE(bright(pixelAt(last, 160, 120)));
    EXPECT_TRUE(dark(pixelAt(last, 480, 120)));
    EXPECT_TRUE(dark(pixelAt(last, 160, 360)));
    EXPECT_TRUE(dark(pixelAt(last, 480, 360)));
    // The lowest address holds the bottom row, the last bytes the top row.
    EXPECT_TRUE(dark(Bgr{last[0], last[1], last[2]}));
    EXPECT_TRUE(bright(pixelAt(last, 0, 0)));
    EXPECT_TRUE(reports.empty());

    // The window paints the frame as it is seen: top-left at its top-left, unscaled.
    const QImage shown = capture.grab().toImage();
    EXPECT_EQ(shown.pixelColor(100, 30), QColor(Qt::white).toRgb());
    EXPECT_LT(QColor(shown.pixel(500, 30)).lightness(), 50);
    EXPECT_LT(QColor(shown.pixel(100, 400)).lightness(), 50);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureLayoutTest,
    ::testing::Values(QuadrantCase{"native",
                          "videotestsrc pattern=white ! video/x-raw,width=320,height=240"
                          " ! videobox bottom=-240 right=-320 fill=black"},
        QuadrantCase{"smaller",
            "videotestsrc pattern=white ! video/x-raw,width=160,height=120"
            " ! videobox bottom=-120 right=-160 fill=black"},
        QuadrantCase{"wider",
            "videotestsrc pattern=white ! video/x-raw,width=640,height=360"
            " ! videobox bottom=-360 right=-640 fill=black"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, SecondStartRestartsWithTheNewSource)
{
    const auto reddish = [](Bgr c) { return c.r > 200 && c.b < 60 && c.g < 60; };
    const auto bluish = [](Bgr c) { return c.b > 200 && c.r < 60 && c.g < 60; };
    ASSERT_TRUE(capture.start("videotestsrc pattern=red"));
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_TRUE(reddish(pixelAt(last, 320, 240)));

    ASSERT_TRUE(capture.start("videotestsrc pattern=blue"));
    EXPECT_EQ(capture.framesReceived(), 0u);
    int stale = 0;
    onEachFrame = [&](const std::vector<uint8_t>& frame) { stale += !bluish(pixelAt(frame, 320, 240)); };
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(capture.source(), "videotestsrc pattern=blue");
    EXPECT_TRUE(reports.empty());
}

struct FailureCase {
    const char* name;
    const char* source;
    bool startsAtFirst;  // whether start() itself succeeds before the failure shows
    const char* mentions;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureFailureTest : public CaptureTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(CaptureFailureTest, ReportedOnceAndTheWindowStaysUsable)
{
    const FailureCase& c = GetParam();
    EXPECT_EQ(capture.start(c.source), c.startsAtFirst);
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    settle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(c.mentions), std::string::npos) << reports[0];
    EXPECT_FALSE(capture.isRunning());

    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_EQ(reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sources, CaptureFailureTest,
    ::testing::Values(
        FailureCase{"broken_description", "videotestsrc ! nosuchelementanywhere", false, "nosuchelementanywhere"},
        FailureCase{"missing_file", "filesrc location=/nonexistent/plindo.avi ! decodebin", false, "plindo.avi"},
        FailureCase{"video_that_ends", "videotestsrc num-buffers=5", true, "has ended"},
        FailureCase{"undecodable_video", "filesrc location=/dev/zero ! decodebin", true, "failed"},
        FailureCase{"failure_while_running", "videotestsrc ! identity error-after=10", true, "failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera that is not plugged in is a stream that is not there yet: waited for, not reported.
TEST_F(CaptureTest, MissingCameraIsWaitedForWithoutAReport)
{
    std::vector<CaptureEvent> events;
    capture.setEventHandler([&](const CaptureEvent& event) { events.push_back(event); });
    const struct {
        QString source;
        const char* status;
    } cases[] = {
        {"/dev/video99", "/dev/video99"},
        {"device:No Such Camera", "No Such Camera"},
        {cameraSourceText({"No Such Camera", "Maker_None_0000", ""}), "No Such Camera"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        events.clear();
        EXPECT_TRUE(capture.start(c.source));
        EXPECT_TRUE(capture.isRunning());
        EXPECT_TRUE(capture.session().isWaiting());
        EXPECT_EQ(capture.statusText(), c.status);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, CaptureEvent::Kind::Lost);
        EXPECT_EQ(events[0].source, c.status);
        EXPECT_GT(capture.session().nextTryInMs(), 0);
        EXPECT_LE(capture.session().nextTryInMs(), capture.session().policy().firstRetryMs);
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_EQ(capture.session().nextTryInMs(), -1);
}

// RTP and MJPEG over HTTP give no frame rate (0/1); such frames are taken and thinned all the same.
TEST_F(CaptureTest, SourceWithoutAFrameRateIsTaken)
{
    ASSERT_TRUE(capture.start("videotestsrc is-live=true ! video/x-raw,framerate=0/1"));
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// The leaks tracer that main() adds for counting pipelines.
constexpr char kPipelineTracer[] = "plindo-pipelines";

int openFiles()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Pipelines not yet freed, anywhere in the process; -1 without the tracer.
int livePipelines()
{
    g_autoptr(GstTracer) tracer = nullptr;
    GList* active = gst_tracing_get_active_tracers();
    for (GList* item = active; item; item = item->next) {
        if (!tracer && g_strcmp0(GST_OBJECT_NAME(item->data), kPipelineTracer) == 0)
            tracer = GST_TRACER(gst_object_ref(item->data));
    }
    g_list_free_full(active, gst_object_unref);
    if (!tracer)
        return -1;
    GstStructure* info = nullptr;
    g_signal_emit_by_name(tracer, "get-live-objects", &info);
    const GValue* list = gst_structure_get_value(info, "live-objects-list");
    int count = 0;
    for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
        const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
        GObject* object = G_OBJECT(g_value_get_object(gst_structure_get_value(entry, "object")));
        count += GST_IS_PIPELINE(object);
        // The list holds references that it never took, and drops them when freed: give them back.
        g_object_ref(object);
    }
    gst_structure_free(info);
    return count;
}

// How the capture before each Connect ends: still running, ended, failed while running, never
// started, or waiting for its camera.
struct ReconnectCase {
    const char* name;
    const char* source;
    bool keepsRunning;
    bool waits = false;
};

void PrintTo(const ReconnectCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureReconnectTest : public CaptureTest, public ::testing::WithParamInterface<ReconnectCase> {
protected:
    // One Connect, with frames and bus messages flowing until it runs or has ended.
    bool connectOnce()
    {
        const ReconnectCase& c = GetParam();
        const int before = frames;
        capture.start(c.source);
        if (c.waits)
            return capture.session().isWaiting();
        return waitUntil([&] { return c.keepsRunning ? frames > before : !capture.isRunning(); });
    }
};

TEST_P(CaptureReconnectTest, LeavesNoPipelineAndNoOpenFileBehind)
{
    constexpr int kConnects = 20;
    // A first round opens whatever GStreamer and the window system open once.
    ASSERT_TRUE(connectOnce());
    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitForFrames(2));
    const int filesBefore = openFiles();

    for (int i = 0; i < kConnects; ++i)
        ASSERT_TRUE(connectOnce()) << "Connect " << i;
    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitForFrames(2));

    EXPECT_EQ(openFiles(), filesBefore);
    EXPECT_EQ(livePipelines(), 1) << "only the running capture's pipeline may be alive";
    if (!GetParam().keepsRunning && !GetParam().waits) {
        EXPECT_EQ(reports.size(), std::size_t(kConnects + 1));  // each one really ended
    }
}

INSTANTIATE_TEST_SUITE_P(PreviousCapture, CaptureReconnectTest,
    ::testing::Values(ReconnectCase{"running", kDemoSource, true},
        ReconnectCase{"ended", "videotestsrc num-buffers=3", false},
        ReconnectCase{"failed", "videotestsrc ! identity error-after=3", false},
        ReconnectCase{"refused_to_start", "filesrc location=/nonexistent/plindo.avi ! decodebin", false},
        ReconnectCase{"waiting_for_its_camera", "/dev/video99", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureSummary, FormatsAt640x480OrTheSizesScaledFrom)
{
    struct Case {
        const char* caps;
        std::vector<const char*> mentions;
    };
    const Case cases[] = {
        {"video/x-raw,format=YUY2,width=640,height=480,framerate={(fraction)30/1,(fraction)15/1};"
         "image/jpeg,width=640,height=480,framerate=25/1;"
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1",
            {"640 x 480: YUY2 30 fps, JPEG 25 fps"}},
        {"video/x-raw,format=NV12,width=[16,4096],height=[16,4096],framerate=[0/1,60/1]", {"640 x 480: NV12 60 fps"}},
        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1;image/jpeg,width=1920,height=1080",
            {"no 640 x 480", "1280 x 720 YUY2", "1920 x 1080 JPEG"}},
    };
    for (const Case& c : cases) {
        GstCaps* caps = gst_caps_from_string(c.caps);
        ASSERT_NE(caps, nullptr) << c.caps;
        const std::string summary = summariseCaptureFormats(caps).toStdString();
        gst_caps_unref(caps);
        for (const char* part : c.mentions)
            EXPECT_NE(summary.find(part), std::string::npos) << c.caps << " gave " << summary;
    }
}

CaptureDevice device(const CameraIdentity& identity, const QString& path, const QString& formats)
{
    return CaptureDevice{identity.name, path, cameraSourceText(identity), formats, identity};
}

const CameraIdentity kFrontCamera{"Front Camera", "Maker_Front_0001", "pci-0000:00:14.0-usb-0:1:1.0"};
const CameraIdentity kNetworkCamera{"Network Camera", "", ""};
// Made when asked for: GStreamer must not start before main() has named its tracers.
QList<CaptureDevice> devices()
{
    return {device(kFrontCamera, "/dev/video0", "640 x 480: YUY2 30 fps"), device(kNetworkCamera, "", "any format")};
}

// A camera is chosen by its identity, also when the setting names it as earlier versions did; OK
// then stores the identity.
TEST(CaptureConfigDialogTest, OpensAtTheStoredChoice)
{
    const QString front = cameraSourceText(kFrontCamera);
    const QString network = cameraSourceText(kNetworkCamera);
    struct Case {
        QString stored;
        int row;  // 0 auto, 1 and 2 the cameras, 3 demo, 4 free text
        QString selected;
    };
    const Case cases[] = {
        {"auto", 0, "auto"},
        {"", 0, "auto"},
        {front, 1, front},
        {"/dev/video0", 1, front},
        {"device:Front Camera", 1, front},
        {cameraSourceText({"Front Camera", "Maker_Front_0001", "usb-elsewhere"}), 1, front},
        {"device:Network Camera", 2, network},
        {"demo", 3, "demo"},
        {"/dev/video5", 4, "/dev/video5"},
        {"videotestsrc pattern=snow", 4, "videotestsrc pattern=snow"},
        {cameraSourceText({"Gone Camera", "Maker_Gone_0003", ""}), 4,
            cameraSourceText({"Gone Camera", "Maker_Gone_0003", ""})},
    };
    for (const Case& c : cases) {
        CaptureConfigDialog dialog(devices(), c.stored);
        EXPECT_EQ(dialog.findChild<QListWidget*>("sources")->currentRow(), c.row) << c.stored.toStdString();
        EXPECT_EQ(dialog.selectedSource(), c.selected) << c.stored.toStdString();
    }
}

TEST(CaptureConfigDialogTest, TypingASourceChoosesIt)
{
    CaptureConfigDialog dialog(devices(), "demo");
    auto* edit = dialog.findChild<QLineEdit*>("description");
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->insert("videotestsrc pattern=snow");  // as typed: emits textEdited
    EXPECT_EQ(dialog.selectedSource(), "videotestsrc pattern=snow");
}

// Configure runs the dialog modally; a timer plays the user. A dialog that is still open long after
// is cancelled, so that a test that fails does not hang.
void answerDialog(const std::function<void(CaptureConfigDialog&)>& answer)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<CaptureConfigDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            QTimer::singleShot(kTimeoutMs, dialog, [dialog] { dialog->reject(); });
            answer(*dialog);
        }
    });
    timer->start(10);
}

TEST(CaptureConfigDialogTest, ConfigureGivesTheChoiceOnlyWhenAccepted)
{
    answerDialog([](CaptureConfigDialog& dialog) {
        dialog.selectSource("demo");
        dialog.accept();
    });
    EXPECT_EQ(chooseCaptureSource(nullptr, "auto"), QString("demo"));

    answerDialog([](CaptureConfigDialog& dialog) {
        dialog.selectSource("videotestsrc pattern=snow");
        dialog.reject();
    });
    EXPECT_EQ(chooseCaptureSource(nullptr, "demo"), std::nullopt);
}

// A live source that nothing sends to: it starts and stays silent, as a network camera whose server
// is down does.
const QString kSilentSource = "udpsrc address=127.0.0.1 port=0 caps=\"video/x-raw,format=BGR,width=320,height=240,"
                              "framerate=30/1\"";

QLabel* verdictOf(const CaptureConfigDialog& dialog)
{
    return dialog.findChild<QLabel*>("verdict");
}

// What cannot run is refused on OK with the reason in the dialog, which stays open; Configure then
// gives nothing to store.
TEST(CaptureConfigDialogTest, RefusesWhatCannotRunWithTheReasonAndStaysOpen)
{
    const struct {
        QString source;
        const char* mentions;
    } cases[] = {
        {"nosuchthingsrc", "the element \"nosuchthingsrc\" is not installed"},
        {"videotestsrc ! nosuchfilter", "the element \"nosuchfilter\" is not installed"},
        {"videotestsrc ! ! videoconvert", "cannot be parsed"},
    };
    CaptureConfigDialog dialog(devices(), "demo");
    dialog.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        dialog.selectSource(c.source);
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(verdictOf(dialog)->text().contains(c.mentions)) << verdictOf(dialog)->text().toStdString();
    }

    SettingsModel settings;
    answerDialog([](CaptureConfigDialog& dialog) {
        dialog.selectSource("nosuchthingsrc");
        dialog.accept();
        if (dialog.isVisible())
            dialog.reject();
    });
    EXPECT_EQ(chooseCaptureSource(nullptr, "demo", &settings), std::nullopt);
    EXPECT_TRUE(settings.recentSources().isEmpty());
}

// OK tries a new description first: one that gives a frame is taken and remembered; about one that
// gives none the user is asked, No keeps the dialog open, Yes takes it, and it is not remembered.
TEST(CaptureConfigDialogTest, NewDescriptionIsTriedAndOneWithoutFramesTakenOnlyOnYes)
{
    SettingsModel settings;
    int asked = 0;
    answerDialog([&asked](CaptureConfigDialog& dialog) {
        dialog.setQuestion([&asked](const QString&) { return ++asked, false; });
        dialog.selectSource("videotestsrc pattern=red");
        dialog.accept();
    });
    EXPECT_EQ(chooseCaptureSource(nullptr, "demo", &settings), QString("videotestsrc pattern=red"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(settings.recentSources(), QStringList{"videotestsrc pattern=red"});

    QStringList questions;
    QString verdictAtNo;
    answerDialog([&](CaptureConfigDialog& dialog) {
        CaptureConfigDialog* shown = &dialog;
        dialog.setTrialTimeoutMs(300);
        dialog.setQuestion([&questions, &verdictAtNo, shown](const QString& text) {
            questions << text;
            if (questions.size() > 1)
                return true;
            verdictAtNo = verdictOf(*shown)->text();
            QTimer::singleShot(0, shown, [shown] { shown->accept(); });
            return false;
        });
        dialog.selectSource(kSilentSource);
        dialog.accept();
    });
    EXPECT_EQ(chooseCaptureSource(nullptr, "demo", &settings), kSilentSource);
    // The second OK asks at once: the source has been tried.
    ASSERT_EQ(questions.size(), 2);
    EXPECT_TRUE(questions[0].contains("nothing came within 0.3 s")) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].contains("anyway")) << questions[0].toStdString();
    EXPECT_TRUE(verdictAtNo.contains("gave no frame")) << verdictAtNo.toStdString();
    EXPECT_EQ(settings.recentSources(), QStringList{"videotestsrc pattern=red"});

    // A Connect that gives frames remembers its source the same way; the fixed rows stay out.
    for (const QString& fixed : {QString(kAutoSource), QString(kDemoSource), cameraSourceText(kFrontCamera)})
        rememberWorkingSource(settings, fixed);
    EXPECT_EQ(settings.recentSources(), QStringList{"videotestsrc pattern=red"});
}

// With no camera the list says so; the recent sources are offered, the stored one selected and put
// into the field to be edited. OK takes the stored choice again as it is, without a trial.
TEST(CaptureConfigDialogTest, NoCameraFoundAndTheRecentSourcesAreSaid)
{
    const QString red = "videotestsrc pattern=red";
    CaptureConfigDialog dialog({}, kSilentSource, {red, kSilentSource, kDemoSource});
    auto* list = dialog.findChild<QListWidget*>("sources");
    ASSERT_EQ(list->count(), 6);  // auto, no camera, demo, two recent, other
    EXPECT_EQ(list->item(1)->text(), "No camera found");
    EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(list->currentRow(), 4);
    EXPECT_EQ(dialog.selectedSource(), kSilentSource);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("description")->text(), kSilentSource);
    list->setCurrentRow(3);
    EXPECT_EQ(dialog.selectedSource(), red);

    dialog.selectSource(kSilentSource);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Test shows the first frame or why none came. The source the running capture has open is judged by
// that capture: no second pipeline, while any other is tried in one of its own that goes afterwards.
TEST_F(CaptureTest, ConfigureTestShowsTheFirstFrameAndOpensNothingTwice)
{
    ASSERT_TRUE(capture.start(kDemoSource));
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_EQ(livePipelines(), 1);
    CaptureConfigDialog dialog({}, kDemoSource, {}, &capture.session());
    dialog.show();
    auto* test = dialog.findChild<QPushButton*>("test");
    auto* preview = dialog.findChild<QLabel*>("preview");
    const struct {
        QString source;
        int timeoutMs;
        int pipelinesMeanwhile;
        const char* says;
        bool red;
    } cases[] = {
        {kDemoSource, kTimeoutMs, 1, "running capture", false},
        {"videotestsrc pattern=red", kTimeoutMs, 2, "gives frames", true},
        {kSilentSource, 300, 2, "nothing came within 0.3 s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        dialog.selectSource(c.source);
        dialog.setTrialTimeoutMs(c.timeoutMs);
        test->click();
        EXPECT_FALSE(test->isEnabled());
        EXPECT_EQ(livePipelines(), c.pipelinesMeanwhile);
        ASSERT_TRUE(waitUntil([&] { return test->isEnabled(); }));
        EXPECT_TRUE(verdictOf(dialog)->text().contains(c.says)) << verdictOf(dialog)->text().toStdString();
        EXPECT_EQ(livePipelines(), 1);
        const QImage shown = preview->pixmap().toImage();
        EXPECT_EQ(shown.isNull(), c.source == kSilentSource);
        if (c.red) {
            const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
            EXPECT_TRUE(centre.red() > 200 && centre.green() < 60 && centre.blue() < 60);
        }
    }
    EXPECT_TRUE(reports.empty());
}

}  // namespace

namespace {

// A leaks tracer of our own counts live pipelines. It must be named before GStreamer starts (before
// main), and joins any tracers the caller asked for.
const bool pipelineTracerNamed = [] {
    std::string tracers
        = std::string("leaks(name=") + kPipelineTracer + ",filters=GstPipeline,log-leaks-on-deinit=false)";
    if (const char* given = std::getenv("GST_TRACERS"); given && *given)
        tracers = std::string(given) + ";" + tracers;
    setenv("GST_TRACERS", tracers.c_str(), 1);
    return true;
}();

}  // namespace

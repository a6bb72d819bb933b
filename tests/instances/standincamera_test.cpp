// Capture from the stand-in cameras of the tests' plugin, found through GStreamer's device monitor
// as any camera is: each is listed with the line that selects it, a busy camera is said to be busy
// and retried with the back-off, and a camera that another capture has open is got once that one
// lets go.

#include "capture/capturesession.h"
#include "capture/capturesources.h"
#include "capture/sessionprobe.h"
#include "capture/sourcelisting.h"
#include "instances/standincameras.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"

#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

constexpr int kTimeoutMs = 20000;

// Before anything starts GStreamer: the plugin's folder, a registry of the tests' own rather than
// the user's, and a folder of lock files of this run's own.
QTemporaryDir& lockFolder()
{
    static QTemporaryDir folder;
    return folder;
}
const bool standinsOnPath = [] {
    setenv("GST_PLUGIN_PATH", PLINDO_STANDIN_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", PLINDO_STANDIN_REGISTRY, 1);
    setenv(PLINDO_STANDIN_LOCK_ENV, lockFolder().path().toLocal8Bit().constData(), 1);
    return true;
}();

QString workingCamera()
{
    return cameraSourceText({PLINDO_STANDIN_WORKING_NAME, PLINDO_STANDIN_WORKING_SERIAL, QString()});
}
QString busyCamera()
{
    return cameraSourceText({PLINDO_STANDIN_BUSY_NAME, PLINDO_STANDIN_BUSY_SERIAL, QString()});
}

bool isStandinPicture(const std::vector<uint8_t>& frame)
{
    if (frame.size() != kCaptureFrameBytes)
        return false;
    const uint8_t* p = frame.data() + std::size_t(kCaptureHeight / 2) * kCaptureRowBytes + kCaptureRowBytes / 2;
    return std::abs(p[0] - PLINDO_STANDIN_BLUE) <= 4 && std::abs(p[1] - PLINDO_STANDIN_GREEN) <= 4
        && std::abs(p[2] - PLINDO_STANDIN_RED) <= 4;
}

bool saysBusy(const CaptureEvent& event)
{
    return event.kind == CaptureEvent::Kind::Lost && event.reason.contains("busy")
        && event.reason.contains("another program");
}

// Every camera is listed with its formats and the settings line that selects it, and that line
// names the camera it was listed for.
TEST(StandinCameraListing, EachCameraHasTheLineThatSelectsIt)
{
    ASSERT_TRUE(standinsOnPath);
    const QString listing = sourceListingText();
    for (const auto& [name, serial] : {std::pair{PLINDO_STANDIN_WORKING_NAME, PLINDO_STANDIN_WORKING_SERIAL},
             std::pair{PLINDO_STANDIN_BUSY_NAME, PLINDO_STANDIN_BUSY_SERIAL}}) {
        SCOPED_TRACE(name);
        const QStringList lines = listing.split('\n');
        const qsizetype at = lines.indexOf(QString("camera: %1").arg(name));
        ASSERT_GE(at, 0) << listing.toStdString();
        ASSERT_LT(at + 2, lines.size()) << listing.toStdString();
        EXPECT_EQ(lines[at + 1], "formats: 640 x 480: YUY2 30 fps");
        ASSERT_TRUE(lines[at + 2].startsWith("source=")) << lines[at + 2].toStdString();
        const SourcePlan plan = planSource(lines[at + 2].mid(7));
        EXPECT_EQ(plan.kind, SourcePlan::Kind::Camera);
        EXPECT_EQ(plan.camera.serial, serial);
    }
}

// A camera that another program streams from is nobody's fault to fix: the session says it is
// busy, reports nothing that needs a person, and keeps trying with its back-off.
TEST(StandinCamera, BusyCameraIsSaidToBeBusyAndRetried)
{
    SessionProbe probe;
    ASSERT_TRUE(probe.session.start(busyCamera()));
    ASSERT_TRUE(waitUntil([&] { return probe.session.attempts() >= 3; }, kTimeoutMs));
    EXPECT_TRUE(probe.session.isWaiting());
    EXPECT_TRUE(probe.reports.empty()) << probe.reports.front();
    ASSERT_EQ(probe.events.size(), 1u);
    EXPECT_TRUE(saysBusy(probe.events[0])) << probe.events[0].reason.toStdString();
    EXPECT_EQ(probe.events[0].source, PLINDO_STANDIN_BUSY_NAME);
}

// The working camera opens once: a second capture of it waits as busy while the first runs, and
// has its picture soon after the first lets go.
TEST(StandinCamera, SecondCaptureGetsTheCameraOnceTheFirstLetsGo)
{
    auto first = std::make_unique<SessionProbe>();
    ASSERT_TRUE(first->session.start(workingCamera()));
    ASSERT_TRUE(first->waitForFrames(2, kTimeoutMs));
    EXPECT_TRUE(isStandinPicture(first->last));

    SessionProbe second;
    ASSERT_TRUE(second.session.start(workingCamera()));
    ASSERT_TRUE(waitUntil([&] { return second.session.attempts() >= 2; }, kTimeoutMs));
    EXPECT_EQ(second.frames, 0);
    ASSERT_FALSE(second.events.empty());
    EXPECT_TRUE(saysBusy(second.events[0])) << second.events[0].reason.toStdString();

    first.reset();
    ASSERT_TRUE(second.waitForFrames(2, kTimeoutMs));
    EXPECT_TRUE(isStandinPicture(second.last));
    EXPECT_EQ(second.count(CaptureEvent::Kind::Back), 1);
    EXPECT_TRUE(second.reports.empty());
}

}  // namespace

// Cameras as the device monitor reports them, without a camera: a device provider of the test's own
// joins GStreamer's real device monitor and plugs and unplugs cameras that show a test picture. A
// camera is stored by its identity, found again at whatever node it comes back, and a camera that is
// plugged in while the capture waits for it is tried at once.

#include "capture/capturesession.h"
#include "capture/capturesources.h"
#include "capture/sourcecheck.h"
#include "loopback.h"
#include "sessionprobe.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20000;

// A camera the test can plug in: what the monitor will report of it, and its picture.
struct FakeCamera {
    std::string name;
    std::string serial;
    std::string busPath;
    std::string path;
    int pattern;  // videotestsrc's: 4 red, 5 green, 6 blue
};

std::vector<FakeCamera> plugged;

// The camera device: a live test picture of its own colour.
struct FakeDevice {
    GstDevice parent;
    int pattern;
    const char* path;  // interned
};
struct FakeDeviceClass {
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(FakeDevice, fake_device, GST_TYPE_DEVICE)

// A camera opens once, as a real one does: while an element of its node lives, the next one made
// for it is busy and fails when it starts.
std::mutex openMutex;
std::map<std::string, int> openElements;

GstElement* fakeDeviceCreateElement(GstDevice* device, const gchar* name)
{
    const auto* fake = reinterpret_cast<FakeDevice*>(device);
    std::lock_guard lock(openMutex);
    if (openElements[fake->path] > 0) {
        GstElement* busy = gst_element_factory_make("filesrc", name);
        g_object_set(busy, "location", "/nonexistent/the-camera-is-busy", nullptr);
        return busy;
    }
    GstElement* element = gst_element_factory_make("videotestsrc", name);
    g_object_set(element, "is-live", TRUE, "pattern", fake->pattern, nullptr);
    ++openElements[fake->path];
    // The last reference may go on any thread.
    g_object_weak_ref(
        G_OBJECT(element),
        [](gpointer path, GObject*) {
            std::lock_guard lock(openMutex);
            --openElements[static_cast<const char*>(path)];
        },
        const_cast<char*>(fake->path));
    return element;
}

void fake_device_class_init(FakeDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = fakeDeviceCreateElement;
}

void fake_device_init(FakeDevice*) { }

GstDevice* makeDevice(const FakeCamera& camera)
{
    // The keys the kernel's video interface reports through udev.
    GstStructure* props = gst_structure_new("fake-camera", "device.path", G_TYPE_STRING, camera.path.c_str(),
        "device.bus_path", G_TYPE_STRING, camera.busPath.c_str(), nullptr);
    if (!camera.serial.empty())
        gst_structure_set(props, "device.serial", G_TYPE_STRING, camera.serial.c_str(), nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=YUY2,width=640,height=480,framerate=30/1");
    auto* device = static_cast<FakeDevice*>(g_object_new(fake_device_get_type(), "display-name", camera.name.c_str(),
        "device-class", "Video/Source", "caps", caps, "properties", props, nullptr));
    device->pattern = camera.pattern;
    device->path = g_intern_string(camera.path.c_str());
    gst_caps_unref(caps);
    gst_structure_free(props);
    return GST_DEVICE(device);
}

// The provider: probed, it lists what is plugged; started (by a monitor), it announces plugging.
struct FakeProvider {
    GstDeviceProvider parent;
};
struct FakeProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(FakeProvider, fake_provider, GST_TYPE_DEVICE_PROVIDER)

GstDeviceProvider* startedProvider = nullptr;

GList* fakeProviderProbe(GstDeviceProvider*)
{
    GList* devices = nullptr;
    for (const FakeCamera& camera : plugged)
        devices = g_list_append(devices, gst_object_ref_sink(makeDevice(camera)));
    return devices;
}

gboolean fakeProviderStart(GstDeviceProvider* provider)
{
    startedProvider = provider;
    for (const FakeCamera& camera : plugged)
        gst_device_provider_device_add(provider, makeDevice(camera));
    return TRUE;
}

void fakeProviderStop(GstDeviceProvider*)
{
    startedProvider = nullptr;
}

void fake_provider_class_init(FakeProviderClass* klass)
{
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = fakeProviderProbe;
    provider->start = fakeProviderStart;
    provider->stop = fakeProviderStop;
    gst_device_provider_class_set_static_metadata(
        provider, "Test cameras", "Source/Video", "Cameras that the tests plug in", "plindocam tests");
}

void fake_provider_init(FakeProvider*) { }

void plug(const FakeCamera& camera)
{
    plugged.push_back(camera);
    if (startedProvider)
        gst_device_provider_device_add(startedProvider, makeDevice(camera));
}

void unplugAll()
{
    plugged.clear();
    if (!startedProvider)
        return;
    GList* devices = gst_device_provider_get_devices(startedProvider);
    for (GList* item = devices; item; item = item->next)
        gst_device_provider_device_remove(startedProvider, GST_DEVICE(item->data));
    g_list_free_full(devices, gst_object_unref);
}

const FakeCamera kFront{"Front Camera", "Maker_Front_0001", "pci-0000:00:14.0-usb-0:1:1.0", "/dev/video2", 4};
const FakeCamera kSide{"Side Camera", "Maker_Side_0002", "pci-0000:00:14.0-usb-0:2:1.0", "/dev/video4", 6};

bool centreIs(const std::vector<uint8_t>& frame, int channel)
{
    if (frame.size() != kCaptureFrameBytes)
        return false;
    const uint8_t* p = frame.data() + std::size_t(kCaptureHeight / 2) * kCaptureRowBytes + kCaptureRowBytes / 2;
    for (int c = 0; c < 3; ++c) {
        if ((c == channel) != (p[c] > 200))
            return false;
    }
    return true;
}
constexpr int kBlueChannel = 0;
constexpr int kRedChannel = 2;

class CameraTest : public ::testing::Test {
protected:
    explicit CameraTest(CapturePolicy policy = kQuickPolicy) : probe(policy) { unplugAll(); }
    void TearDown() override
    {
        session().stop();
        unplugAll();
    }

    bool waitForFrames(int more) { return probe.waitForFrames(more, kTimeoutMs); }
    CaptureSession& session() { return probe.session; }

    SessionProbe probe;
    std::vector<std::string>& reports = probe.reports;
    std::vector<CaptureEvent>& events = probe.events;
    std::vector<uint8_t>& last = probe.last;
};

// Waits long enough to see, during the second one (1.5 s), that plugging another camera in changes
// nothing and that plugging the wanted one in cuts it short.
class CameraBackOffTest : public CameraTest {
protected:
    CameraBackOffTest() : CameraTest(CapturePolicy{750, 5000, 3000}) { }
};

TEST(CameraIdentityText, RoundTripsAndReadsEarlierSettings)
{
    const CameraIdentity awkward{"Cam \"2\", left", "Maker_Model_12,3", "pci-0000:00:14.0-usb-0:2:1.0"};
    const CameraIdentity nameOnly{"USB Camera", "", ""};
    for (const CameraIdentity& identity : {awkward, nameOnly}) {
        const QString text = cameraSourceText(identity);
        EXPECT_TRUE(text.startsWith("camera, ")) << text.toStdString();
        EXPECT_EQ(parseCameraSource(text), identity) << text.toStdString();
    }
    EXPECT_EQ(parseCameraSource("device:Front Camera"), (CameraIdentity{"Front Camera", "", ""}));
    // Typed by hand, without the types.
    EXPECT_EQ(parseCameraSource("camera, serial=Maker_Front_0001"), (CameraIdentity{"", "Maker_Front_0001", ""}));
    for (const char* other : {"auto", "demo", "/dev/video0", "videotestsrc ! videoconvert", "camera, oops=(int)1",
             "camera,name=\"unterminated"})
        EXPECT_EQ(parseCameraSource(other), std::nullopt) << other;
}

TEST(CameraIdentityText, TheSameCameraIsTheSameSerialOrElseTheSameName)
{
    const CameraIdentity front{"Front Camera", "Maker_Front_0001", "usb-1"};
    const struct {
        CameraIdentity wanted;
        CameraIdentity candidate;
        bool same;
    } cases[] = {
        {front, {"Front Camera", "Maker_Front_0001", "usb-7"}, true},   // another port
        {front, {"Front Camera", "Maker_Front_0002", "usb-1"}, false},  // a twin in its port
        {front, {"Front Camera", "", "usb-1"}, true},                   // the system knows no serial now
        {{"Front Camera", "", ""}, {"Front Camera", "Maker_Front_0001", "usb-3"}, true},
        {{"Front Camera", "", ""}, {"Side Camera", "", ""}, false},
        {{}, {"Side Camera", "", ""}, true},  // no identity: any camera
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWantedCamera(c.wanted, c.candidate), c.same)
            << c.wanted.name.toStdString() << " / " << c.candidate.serial.toStdString();
}

// A camera is offered with its identity, which its setting's text gives back, and with its node, by
// which settings of earlier versions still find it.
TEST_F(CameraTest, FoundCameraCarriesItsIdentityAndItsNode)
{
    plug(kFront);
    const QList<CaptureDevice> devices = findCaptureDevices();
    const auto front
        = std::find_if(devices.begin(), devices.end(), [](const CaptureDevice& d) { return d.name == "Front Camera"; });
    ASSERT_NE(front, devices.end());
    EXPECT_EQ(front->path, "/dev/video2");
    EXPECT_EQ(front->identity, (CameraIdentity{"Front Camera", "Maker_Front_0001", "pci-0000:00:14.0-usb-0:1:1.0"}));
    EXPECT_EQ(parseCameraSource(front->source), front->identity);
}

// Unplugged and plugged into another port, the camera has another node: Connect finds it there.
// Of twins with one serial, the one in the stored port is taken.
TEST_F(CameraTest, ConnectFindsTheCameraWhereverItIsNow)
{
    FakeCamera moved = kFront;
    moved.path = "/dev/video7";
    moved.busPath = "pci-0000:00:14.0-usb-0:3:1.0";
    plug(kSide);
    plug(moved);
    const CameraIdentity front{"Front Camera", "Maker_Front_0001", "pci-0000:00:14.0-usb-0:1:1.0"};
    ASSERT_TRUE(session().start(cameraSourceText(front)));
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_TRUE(centreIs(last, kRedChannel));
    EXPECT_EQ(session().statusText(), "Front Camera");
    EXPECT_TRUE(reports.empty());

    FakeCamera twin = kSide;
    twin.busPath = kFront.busPath;  // the same model in the stored port, by the same serial
    twin.serial = kFront.serial;
    twin.name = kFront.name;
    plug(twin);
    ASSERT_TRUE(session().start(cameraSourceText(front)));
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_TRUE(centreIs(last, kBlueChannel));

    // An earlier setting that names the camera only: the first of that name.
    ASSERT_TRUE(session().start("device:Side Camera"));
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_TRUE(centreIs(last, kBlueChannel));
}

// While the capture waits for its camera, plugging in another camera changes nothing, and plugging
// in the wanted one is tried at once instead of at the end of the back-off.
TEST_F(CameraBackOffTest, PluggingTheWantedCameraInIsTriedAtOnce)
{
    ASSERT_TRUE(session().start(cameraSourceText({"Front Camera", "Maker_Front_0001", ""})));
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, CaptureEvent::Kind::Lost);
    EXPECT_TRUE(events[0].reason.contains("not connected")) << events[0].reason.toStdString();
    // After the first try, the back-off is twice the first wait.
    ASSERT_TRUE(waitUntil([&] { return session().attempts() == 2; }, kTimeoutMs));
    const int tries = session().attempts();

    plug(kSide);
    runFor(300);
    EXPECT_EQ(session().attempts(), tries);

    QElapsedTimer clock;
    clock.start();
    const int waitingMs = session().nextTryInMs();
    ASSERT_GT(waitingMs, 1000);
    plug(kFront);
    ASSERT_TRUE(waitForFrames(1));
    std::printf("camera plugged in: frames after %lld ms; the back-off had %d ms to go\n",
        static_cast<long long>(clock.elapsed()), waitingMs);
    EXPECT_LT(clock.elapsed(), waitingMs);
    EXPECT_EQ(session().attempts(), tries + 1);
    EXPECT_TRUE(centreIs(last, kRedChannel));
    EXPECT_EQ(events.back().kind, CaptureEvent::Kind::Back);
}

// Configure must never open the camera that the running capture has open: whatever names it, a
// trial of it is judged by the running capture. Another camera is opened for its trial.
TEST_F(CameraTest, TrialOfTheRunningCameraUsesTheRunningCapture)
{
    plug(kFront);
    plug(kSide);
    const QString front = cameraSourceText({kFront.name.c_str(), kFront.serial.c_str(), kFront.busPath.c_str()});
    const QString side = cameraSourceText({kSide.name.c_str(), kSide.serial.c_str(), kSide.busPath.c_str()});
    const struct {
        const char* what;
        QString running;
        QString chosen;
        bool fromRunning;
        int channel;
    } cases[] = {
        {"by its identity", front, front, true, kRedChannel},
        {"found by auto", kAutoSource, front, true, kRedChannel},
        {"by its name, as earlier versions stored it", "device:Front Camera", front, true, kRedChannel},
        {"another camera", front, side, false, kBlueChannel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(session().start(c.running));
        ASSERT_TRUE(waitForFrames(1));
        SourceProbe probe;
        std::vector<SourceTrial> done;
        QObject::connect(&probe, &SourceProbe::finished, [&](const SourceTrial& trial) { done.push_back(trial); });
        probe.start(c.chosen, kTimeoutMs, &session());
        ASSERT_TRUE(waitUntil([&] { return !done.empty(); }, kTimeoutMs));
        ASSERT_TRUE(done[0].frame) << done[0].message.toStdString();
        EXPECT_EQ(done[0].fromRunning, c.fromRunning);
        const std::vector<uint8_t> frame(done[0].frame.data(), done[0].frame.data() + done[0].frame.size());
        EXPECT_TRUE(centreIs(frame, c.channel));
    }

    // The fixture's camera is really busy for a second opening.
    SourceProbe probe;
    std::vector<SourceTrial> done;
    QObject::connect(&probe, &SourceProbe::finished, [&](const SourceTrial& trial) { done.push_back(trial); });
    probe.start(front, kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return !done.empty(); }, kTimeoutMs));
    EXPECT_FALSE(done[0].frame);
    EXPECT_TRUE(reports.empty());
}

// A camera named by its node and the same camera named by its identity are one.
TEST_F(CameraTest, TheSameCameraHoweverItIsNamed)
{
    plug(kFront);
    plug(kSide);
    const QString front = cameraSourceText({kFront.name.c_str(), kFront.serial.c_str(), kFront.busPath.c_str()});
    const QString elsewhere = cameraSourceText({kFront.name.c_str(), kFront.serial.c_str(), "usb-elsewhere"});
    const struct {
        QString running;
        QString chosen;
        bool same;
    } cases[] = {
        {kFront.path.c_str(), front, true},
        {front, kFront.path.c_str(), true},
        {elsewhere, front, true},  // stored in another port: found by its serial
        {kSide.path.c_str(), front, false},
        {kFront.path.c_str(), kFront.path.c_str(), true},
        {kDemoSource, front, false},
        {cameraSourceText({"Gone Camera", "Maker_Gone_0003", ""}), cameraSourceText({"Gone Camera", "Maker_Gone_0003", ""}),
            false},  // not there: nothing is open
    };
    for (const auto& c : cases)
        EXPECT_EQ(opensSameSource(planSource(c.running), planSource(c.chosen)), c.same)
            << c.running.toStdString() << " / " << c.chosen.toStdString();
}

}  // namespace

namespace {

// The test cameras join the device monitor once GStreamer runs.
class TestCamerasEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        gst_device_provider_register(nullptr, "plindotestcameras", GST_RANK_PRIMARY, fake_provider_get_type());
    }
};
::testing::Environment* const testCameras = ::testing::AddGlobalTestEnvironment(new TestCamerasEnvironment);

}  // namespace

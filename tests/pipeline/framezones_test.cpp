// The zones in the frame's work: each zone's count inside its own pixels, its own alarm events apart
// from the main alarm and from other zones, the object's zone, the refused zones on record, and the
// zones drawn in the overlay. Frames of our own making, the window's sinks, no window.
#include "pipeline/framepipeline.h"

#include "settings/inifile.h"
#include "settings/settingsmodel.h"
#include "sinks/sinkwiring.h"
#include "zones/zones.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/testpictures.h"

#include <cstring>
#include <random>

namespace {

constexpr int W = CameraFrame::kWidth, H = CameraFrame::kHeight;

class FrameZonesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        wireSinks(pipeline, settings, SinkChoice{});
    }
    void TearDown() override { QDir::setCurrent(previousFolder); }

    // The settings file holds text; the model, the maze and the zones are read as the window reads them.
    void open(const QByteArray& text)
    {
        QFile file(folder.filePath("plindocam.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        if (!QFile::exists("maze24.bmp"))
            writeMaze({});
        const QStringList heard = settings.open(file.fileName()) + pipeline.loadMaze();
        EXPECT_TRUE(heard.isEmpty()) << heard.join("; ").toStdString();
        pipeline.setZones(readZoneSettings(settings.document(), W, H));
    }
    FrameResult feed(const CameraFrame& frame, int64_t ms)
    {
        const FrameResult result = pipeline.ProcessPixels(frame.bytes.data(), frame.bytes.size(), ms);
        pipeline.writer().drain();
        return result;
    }
    QStringList lines(const QString& event)
    {
        pipeline.writer().drain();
        return eventLines(folder.path(), event);
    }

    QTemporaryDir folder;
    QString previousFolder;
    SettingsModel settings;
    FramePipeline pipeline{settings};
};

// A maze white all over: every counted white pixel of the frame is a collision.
void writeWhiteMaze()
{
    writeBmp("maze24.bmp", W, H, false, [](tbw32image& maze) { std::memset(maze.Bits, 255, maze.BufferSize); });
}

// Two zones that split the picture between them count what the whole frame counts, and a slanted one
// what the point test finds at the counted columns, whether the frame is worked on as it comes or
// copied first for a Grab.
TEST_F(FrameZonesTest, ZoneCountsAreTheCollisionsInsideTheirPolygons)
{
    writeWhiteMaze();
    open("[settings]\ndrempel3=900\ncollision=1\n"
         "[zone left]\npoints=0,0 320,0 320,480 0,480\nlimit=900\n"
         "[zone right]\npoints=320,0 640,0 640,480 320,480\nlimit=900\n"
         "[zone slant]\npoints=13.5,7 600,100 250,470.5\nlimit=900\n"
         "[zone nolimit]\npoints=0,0 640,0 640,480\n");
    ASSERT_EQ(pipeline.zones().zones.size(), 4u);
    CameraFrame frame;
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const int x = int(random() % W), y = int(random() % H);
        // Most white; some only nearly so, which never collide.
        frame.set(x, y, uint8_t(random()), random() % 4 ? 255 : 254, 255);
    }
    int32_t slant = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; x += 4) {
            const uint8_t* p = frame.at(x, y);
            slant += p[pixellayout::kBlue] == 255 && p[pixellayout::kGreen] == 255
                && pipeline.zones().zones[2].contains(x, y);
        }
    }
    for (const bool grab : {false, true}) {
        SCOPED_TRACE(grab ? "copied first" : "as it comes");
        if (grab)
            pipeline.requestGrab();
        const FrameResult result = feed(frame, grab ? 40 : 0);
        ASSERT_TRUE(result.counted);
        EXPECT_GT(result.count, 1000);
        EXPECT_EQ(pipeline.zoneCount(0) + pipeline.zoneCount(1), result.count);
        EXPECT_EQ(pipeline.zoneCount(2), slant);
        EXPECT_EQ(pipeline.zoneCount(3), 0);  // no limit: never counted
    }
    // At a lower full level the nearly white pixels collide too, in the zones as in the whole frame.
    settings.setFull(254);
    const FrameResult lower = feed(frame, 60);
    EXPECT_EQ(pipeline.zoneCount(0) + pipeline.zoneCount(1), lower.count);
    settings.setFull(255);
    // A maze loaded anew is the one the zones count against.
    writeMaze({{4, 10}});
    EXPECT_TRUE(pipeline.loadMaze().isEmpty());
    frame.set(4, 10, 0, 255, 255);
    EXPECT_EQ(feed(frame, 80).count, 1);
    EXPECT_EQ(pipeline.zoneCount(0), 1);
    EXPECT_EQ(pipeline.zoneCount(1), 0);
}

// Zone a's limit is passed in frames 1 and 2, the main limit in frame 2 only, zone b's never: the
// lines of each alarm are apart, the zone's carry its name and a snapshot of its first frame, and the
// run counts only the main alarm among its alarms.
TEST_F(FrameZonesTest, AZoneAlarmIsItsOwnEventWithItsNameAndTheMainAlarmStaysApart)
{
    writeWhiteMaze();
    open("[settings]\ndrempel3=5\ncollision=1\nstart=1\n[alarm]\nsnap=1\ngap=0\n"
         "[zone a]\nkind=arm\npoints=0,0 100,0 100,100 0,100\nlimit=2\n"
         "[zone b]\npoints=200,200 300,200 300,300\nlimit=0\n");
    CameraFrame quiet, zoneOnly, both;
    for (int i = 0; i < 3; ++i)
        zoneOnly.set(4 * i, 10, 255, 255, 255);  // 3 in zone a
    both = zoneOnly;
    for (int i = 0; i < 6; ++i)
        both.set(400 + 4 * i, 400, 255, 255, 255);  // 9 in all, outside every zone but a's 3

    EXPECT_EQ(feed(quiet, 0).lamp, AlarmLamp::Quiet);
    EXPECT_EQ(feed(zoneOnly, 40).lamp, AlarmLamp::Alarm);  // the zone alone lights the lamp
    EXPECT_EQ(feed(both, 80).lamp, AlarmLamp::Alarm);
    EXPECT_EQ(feed(quiet, 120).lamp, AlarmLamp::Quiet);
    const RunSummary run = pipeline.endRun();

    const QStringList zoneAlarms = lines("zone alarm"), zoneEnds = lines("zone alarm end");
    ASSERT_EQ(zoneAlarms.size(), 1) << zoneAlarms.join("\n").toStdString();
    EXPECT_EQ(zoneAlarms[0].section(',', 1).toStdString(), "zone alarm,3,2,0,0,snap0.bmp,,,,,,1,,,a");
    ASSERT_EQ(zoneEnds.size(), 1);
    EXPECT_EQ(zoneEnds[0].section(',', 1).toStdString(), "zone alarm end,3,,,,,,,,0.040,2,1,,,a");
    ASSERT_EQ(lines("alarm").size(), 1);
    EXPECT_EQ(lines("alarm")[0].section(',', 1).toStdString(), "alarm,9,5,0,0,snap1.bmp,,,,,,1,,,");
    EXPECT_EQ(lines("alarm end").size(), 1);

    tbw32image snap;
    snap.LoadFromFile("snap0.bmp");
    ASSERT_EQ(snap.BufferSize, W * H * 3);
    EXPECT_EQ(std::memcmp(snap.Bits, zoneOnly.bytes.data(), zoneOnly.bytes.size()), 0);
    EXPECT_EQ(run.alarms, 1);
    EXPECT_EQ(pipeline.zoneAlarms(), (std::vector<int>{1, 0}));
}

// The object's raw centre gives its zone while it is followed; with two zones over it the first in
// the file; none outside them.
TEST_F(FrameZonesTest, TheObjectsZoneIsTheFirstThatHoldsItsCentre)
{
    open("[view]\ntrail=1\n[zone corridor]\npoints=0,100 640,100 640,200 0,200\n"
         "[zone start]\npoints=20,20 140,20 140,300 20,300\n");
    const auto square = [](int cx, int cy) {
        CameraFrame frame;
        for (int y = cy - 6; y < cy + 6; ++y)
            for (int x = cx - 6; x < cx + 6; ++x)
                frame.set(x, y, 255, 255, 255);
        return frame;
    };
    EXPECT_EQ(feed(square(80, 60), 0).zone, std::optional<size_t>(1));
    EXPECT_EQ(feed(square(80, 150), 40).zone, std::optional<size_t>(0));  // in both: the first
    EXPECT_EQ(feed(square(400, 400), 80).zone, std::nullopt);
    EXPECT_EQ(feed(CameraFrame{}, 120).zone, std::nullopt);
}

// A zone or calibration that cannot be used is on record with its reason; the others are used.
TEST_F(FrameZonesTest, RefusedZonesAndCalibrationAreOnRecord)
{
    open("[zone bow]\npoints=10,10 100,100 100,10 10,100\n[zone ok]\npoints=1,1 9,1 9,9\n"
         "[calibration]\npoints=1,1 1,1\ndistance=5\nunit=cm\n");
    const QStringList refused = lines("zone refused");
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].endsWith(",its sides cross,,,,,,,bow")) << refused[0].toStdString();
    const QStringList problems = lines("start problem");
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains("calibration")) << problems[0].toStdString();
    ASSERT_EQ(pipeline.zones().zones.size(), 1u);
    EXPECT_EQ(pipeline.zones().unit(), "px");
}

// With the Zones box on, every side and name is drawn in the zones' layer of the overlay; the frame
// itself is not touched.
TEST_F(FrameZonesTest, TheZonesAreDrawnInTheOverlayWhileTheBoxIsOn)
{
    open("[zone start]\nkind=start\npoints=20,180 140,180 140,300 20,300\n"
         "[zone goal]\nkind=goal\npoints=500,180 620,180 580,300\n");
    const TOverlayLayerData& layer = pipeline.OverlaySet.Layers[FramePipeline::kZoneLayer];
    CameraFrame frame;
    feed(frame, 0);
    EXPECT_EQ(layer.LineCount, 0);
    settings.setShowZones(true);
    feed(frame, 40);
    ASSERT_EQ(layer.LineCount, 7);
    EXPECT_FLOAT_EQ(layer.LineVertices[0][0].X, 20.0f / W);
    EXPECT_FLOAT_EQ(layer.LineVertices[0][0].Y, 180.0f / H);
    EXPECT_EQ(layer.Texts, (std::vector<std::string>{"start", "goal"}));
    EXPECT_TRUE(std::all_of(pipeline.FrameImage.Bits, pipeline.FrameImage.Bits + pipeline.FrameImage.BufferSize,
        [](uint8_t b) { return b == 0; }));
    feed(frame, 80);
    EXPECT_EQ(layer.LineCount, 7);  // drawn anew, not added to
}

}  // namespace

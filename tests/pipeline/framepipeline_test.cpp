// The work on each camera frame without a window: frames of our own making through ProcessPixels, the
// settings model on a file in a temporary working folder, and what the pipeline tells (its problems,
// the snapshot's and the event log's words for the status line) collected from its signals.
#include "pipeline/framepipeline.h"

#include "sinks/eventlog.h"
#include "settings/inifile.h"
#include "settings/settingsmodel.h"
#include "sinks/sinkwiring.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/testpictures.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

constexpr int W = CameraFrame::kWidth, H = CameraFrame::kHeight;
constexpr int kBlue = pixellayout::kBlue, kGreen = pixellayout::kGreen, kRed = pixellayout::kRed;

using Frame = CameraFrame;

class FramePipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousFolder = QDir::currentPath();
        // The pipeline's working folder is the current one, as in the program: a removed folder then
        // looks as it does to the program.
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        watch(pipeline, problems, snapshotTexts, eventLogTexts);
    }

    // The window's sinks of events.csv and the snapshots, once; a test's own sink subscribed before
    // comes first.
    void wire()
    {
        if (!wired)
            wireSinks(pipeline, settings, SinkChoice{});
        wired = true;
    }
    // What the writer was handed is on the disk, and the sinks have told their words.
    void settle() { pipeline.writer().drain(); }
    FrameResult process(const uint8_t* data, size_t bytes, std::optional<int64_t> timeMs = std::nullopt)
    {
        wire();
        const FrameResult result = pipeline.ProcessPixels(data, bytes, timeMs);
        settle();
        return result;
    }

    void TearDown() override { QDir::setCurrent(previousFolder); }

    static void watch(FramePipeline& of, QStringList& told, QStringList& snapshot, QStringList& eventLog)
    {
        QObject::connect(&of, &FramePipeline::problem, [&told](const QString& text) { told << text; });
        QObject::connect(&of, &FramePipeline::snapshotStatus, [&snapshot](const QString& text) { snapshot << text; });
        QObject::connect(&of, &FramePipeline::eventLogStatus, [&eventLog](const QString& text) { eventLog << text; });
    }

    QString settingsPath() const { return folder.filePath("plindocam.ini"); }

    // The settings file holds text; the model reads it and the pipeline loads the working folder's
    // maze, as the window does at start.
    void open(const QByteArray& text)
    {
        settings.close();
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        wire();
        const QStringList heard = settings.open(settingsPath()) + pipeline.loadMaze();
        EXPECT_TRUE(heard.isEmpty()) << heard.join("; ").toStdString();
    }

    FrameResult feed(const Frame& frame) { return process(frame.bytes.data(), frame.bytes.size()); }

    int storedShotCount() const { return TIniFile(settingsPath()).ReadInteger("state", "shotcount", -1); }

    QTemporaryDir folder;
    QString previousFolder;
    SettingsModel settings;
    FramePipeline pipeline{settings};
    bool wired = false;
    QStringList problems;
    QStringList snapshotTexts;  // every snapshotStatus, in order
    QStringList eventLogTexts;  // every eventLogStatus, in order
};

}  // namespace

TEST_F(FramePipelineTest, AlarmRaisesTheLampAndBlinksTheMazeUntilReset)
{
    // Walls at the tested columns 0 and 4; wall (8, 0) meets a black frame pixel and only shows
    // whether the maze was added.
    writeMaze({{0, 0}, {4, 0}, {8, 0}});
    open("[settings]\ndrempel3=1\ncollision=1\n");
    Frame one;
    one.set(0, 0, 255, 255, 255);
    Frame two = one;
    two.set(4, 0, 255, 255, 255);
    auto mazeShown = [&] { return pixelOf(pipeline.FrameImage, 8, 0)[kBlue] == 255; };
    int32_t& blink = pipeline.Blink.AlarmCounter;
    EXPECT_EQ(pipeline.lamp(), AlarmLamp::Unlit);

    FrameResult result = feed(one);  // a count equal to the limit stays quiet
    EXPECT_TRUE(result.counted);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(result.lamp, AlarmLamp::Quiet);
    EXPECT_EQ(pipeline.lamp(), AlarmLamp::Quiet);
    EXPECT_EQ(blink, 0);
    EXPECT_FALSE(mazeShown());

    result = feed(two);  // one more: alarm, and the maze is hidden in the alarm frame
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(result.lamp, AlarmLamp::Alarm);
    EXPECT_EQ(pipeline.lamp(), AlarmLamp::Alarm);
    EXPECT_EQ(blink, 2);
    EXPECT_FALSE(mazeShown());
    // The hit pixel lost blue and green, its neighbour green and red.
    EXPECT_EQ(pixelOf(pipeline.FrameImage, 0, 0)[kBlue], 0);
    EXPECT_EQ(pixelOf(pipeline.FrameImage, 0, 0)[kGreen], 0);
    EXPECT_EQ(pixelOf(pipeline.FrameImage, 0, 0)[kRed], 255);

    feed(one);  // under the limit again: lime, but the blinking runs on
    EXPECT_EQ(pipeline.lamp(), AlarmLamp::Quiet);
    EXPECT_TRUE(mazeShown());
    feed(two);  // a further alarm does not restart the counter
    EXPECT_EQ(blink, 4);

    // From now on the maze shows on every other frame, whatever the boxes say.
    settings.setCollision(false);
    std::vector<bool> shown;
    for (int i = 0; i < 4; ++i) {
        result = feed(Frame{});
        // Uncounted: the lamp keeps its state and the count shown stays the last counted one.
        EXPECT_FALSE(result.counted);
        EXPECT_EQ(result.lamp, AlarmLamp::Alarm);
        shown.push_back(mazeShown());
    }
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(pipeline.lamp(), AlarmLamp::Alarm);
    EXPECT_EQ(blink, 8);

    // The counter wraps from 100 to 2 and goes on.
    blink = 98;
    feed(Frame{});
    EXPECT_TRUE(mazeShown());  // 99
    feed(Frame{});
    EXPECT_EQ(blink, 2);
    EXPECT_FALSE(mazeShown());

    pipeline.resetBlink();
    EXPECT_EQ(blink, 0);
    EXPECT_EQ(pipeline.lamp(), AlarmLamp::Alarm);  // reset leaves the lamp as it is
    feed(Frame{});
    EXPECT_FALSE(mazeShown());
    settings.setMaze(true);
    feed(Frame{});
    EXPECT_TRUE(mazeShown());
}

// The trail drawn with the frames: a lost source or a Connect (both end the alarm event), or the object
// missing for longer than a blink, never join the points either side with a line.
TEST_F(FramePipelineTest, TrailStartsANewLineAfterABreakOrALongGap)
{
    writeMaze({});
    open("[view]\ntrail=1\n");
    const auto blockAt = [](int left) {
        Frame frame;
        for (int y = 100; y < 110; ++y)
            for (int x = left; x < left + 16; ++x)
                frame.set(x, y, 255, 255, 255);
        return frame;
    };
    const Frame empty;
    int64_t ms = 1000;
    const auto show = [&](const Frame& frame) {
        process(frame.bytes.data(), frame.bytes.size(), ms += 40);
        return pipeline.OverlaySet.Layers[2].ThickLineCount;
    };
    show(blockAt(100));
    EXPECT_EQ(show(blockAt(120)), 1);
    pipeline.endAlarmEvent();  // the source is lost, or another is connected
    EXPECT_EQ(show(blockAt(400)), 1) << "a line across the break";
    EXPECT_EQ(show(blockAt(420)), 2);
    for (int i = 0; i < ObjectTrail::kBridgedFrames; ++i)
        show(empty);
    EXPECT_EQ(show(blockAt(440)), 3) << "a blink of the object is joined over";
    for (int i = 0; i <= ObjectTrail::kBridgedFrames; ++i)
        show(empty);
    EXPECT_EQ(show(blockAt(200)), 3) << "a line across a long gap";
    EXPECT_EQ(show(blockAt(220)), 4);
}

TEST_F(FramePipelineTest, FilteredPixelsNeverCollide)
{
    writeMaze({{0, 0}});
    open("[settings]\ndrempel=255\ndrempel2=0\nkoldisfilter=1\ncollision=1\n");
    Frame frame;
    frame.set(0, 0, 255, 255, 200);  // key ((765 + 255) >> 2) - 200 = 55: marked, so green becomes 0
    const FrameResult result = feed(frame);
    EXPECT_TRUE(result.counted);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(pipeline.CollisionCount, 0);
    EXPECT_EQ(pixelOf(pipeline.FrameImage, 0, 0)[kGreen], 0);
    EXPECT_EQ(pixelOf(pipeline.FrameImage, 0, 0)[kRed], 255);
}

TEST_F(FramePipelineTest, SnapshotHoldsTheUntouchedFrameAndNumbersGoOn)
{
    writeMaze({{0, 0}, {1, 0}});
    open("[settings]\ndrempel=255\nkoldisfilter=1\nmaze=1\ncollision=1\n[state]\nshotcount=3\n");
    Frame frame;
    for (int x = 0; x < W; ++x)
        frame.set(x, 100, 255, 0, 0);  // pure red: filtered
    frame.set(0, 0, 255, 255, 255);    // collides

    pipeline.requestGrab();
    pipeline.requestGrab();  // twice between two frames: one snapshot
    feed(frame);
    feed(frame);
    EXPECT_EQ(settings.shotCount(), 4);
    EXPECT_FALSE(QFile::exists("snap4.bmp"));
    tbw32image snap;
    snap.LoadFromFile("snap3.bmp");
    ASSERT_EQ(snap.BufferSize, 921600);
    EXPECT_EQ(std::memcmp(snap.Bits, frame.bytes.data(), frame.bytes.size()), 0);
    // The frame itself went through filter, collision and maze.
    EXPECT_EQ(pixelOf(pipeline.FrameImage, 5, 100)[kGreen], 0);
    EXPECT_EQ(pixelOf(pipeline.FrameImage, 5, 100)[kBlue], 255);
    EXPECT_EQ(storedShotCount(), 4);
}

// Earlier snapshots are never replaced: a file or a folder of the counter's number is stepped over,
// and the counter reaches the settings file at once, not only at exit.
TEST_F(FramePipelineTest, SnapshotTakesTheFirstFreeNumberAndStoresTheCounterAtOnce)
{
    writeMaze({});
    open("[state]\nshotcount=3\n");
    {
        QFile older("snap3.bmp");
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older snapshot");
    }
    ASSERT_TRUE(QDir().mkdir("snap4.bmp"));
    Frame frame;
    frame.set(1, 1, 9, 8, 7);
    pipeline.requestGrab();
    feed(frame);
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
    EXPECT_EQ(settings.shotCount(), 6);
    QFile older("snap3.bmp");
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), "an older snapshot");
    tbw32image snap;
    snap.LoadFromFile("snap5.bmp");
    EXPECT_EQ(std::memcmp(snap.Bits, frame.bytes.data(), frame.bytes.size()), 0);
    EXPECT_EQ(storedShotCount(), 6);
    EXPECT_EQ(snapshotTexts, QStringList{"Saved snap5.bmp"});
    EXPECT_TRUE(QDir().entryList({".snap-*"}, QDir::Hidden | QDir::Files).isEmpty());
    // Readable like any other new file of the user's, not private like a temporary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info { };
    ASSERT_EQ(::stat("snap5.bmp", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(FramePipelineTest, SnapshotCounterStartsAtZeroAndStopsAtTheLastNumber)
{
    writeMaze({});
    open("[state]\nshotcount=-5\n");
    EXPECT_EQ(settings.shotCount(), 0);

    open("[state]\nshotcount=2147483646\n");
    pipeline.requestGrab();
    feed(Frame{});
    EXPECT_TRUE(QFile::exists("snap2147483646.bmp"));
    EXPECT_EQ(settings.shotCount(), 2147483647);
    pipeline.requestGrab();
    feed(Frame{});
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains("used up")) << problems[0].toStdString();
    EXPECT_EQ(settings.shotCount(), 2147483647);
    EXPECT_EQ(QDir().entryList({"snap*"}, QDir::Files | QDir::Hidden).size(), 1);
}

// A write that fails part-way (the disk fills up) or cannot start (the folder is gone) leaves no
// snapshot file behind, not even a truncated one; it is reported once and the frame's work goes on.
TEST_F(FramePipelineTest, SnapshotThatCannotBeWrittenLeavesNothingAndIsReportedOnce)
{
    struct Case {
        const char* name;
        std::function<void()> breakIt, mendIt;
        const char* reason;
    };
    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
    const QString gone = folder.filePath("gone");
    const Case cases[] = {
        {"full disk",
            [] {
                std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails like a full disk
                rlimit small = {499712, RLIM_INFINITY};
                setrlimit(RLIMIT_FSIZE, &small);
            },
            [&] { setrlimit(RLIMIT_FSIZE, &normal); }, "File too large"},
        {"folder removed",
            [&] {
                QDir().mkdir(gone);
                QDir::setCurrent(gone);
                QDir().rmdir(gone);
            },
            [&] { QDir::setCurrent(folder.path()); }, "the working folder, which no longer exists"},
    };
    writeMaze({});
    open("[settings]\ndrempel=255\nkoldisfilter=1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        problems.clear();
        snapshotTexts.clear();
        Frame frame;
        frame.set(10, 10, 255, 0, 0);
        c.breakIt();
        pipeline.requestGrab();
        feed(frame);
        feed(frame);
        c.mendIt();
        // Told once; a folder that is gone also takes the event log's line, which says so apart.
        const QStringList snapshotProblems = problems.filter("snap0.bmp was not saved");
        ASSERT_EQ(snapshotProblems.size(), 1) << problems.join("\n").toStdString();
        EXPECT_TRUE(snapshotProblems[0].contains(c.reason)) << snapshotProblems[0].toStdString();
        ASSERT_EQ(snapshotTexts.size(), 1);
        EXPECT_TRUE(snapshotTexts[0].startsWith("Not saved")) << snapshotTexts[0].toStdString();
        EXPECT_EQ(settings.shotCount(), 0);
        EXPECT_FALSE(pipeline.GrabRequested);
        EXPECT_TRUE(QDir().entryList({"*snap*"}, QDir::Hidden | QDir::Files | QDir::Dirs).isEmpty());
        EXPECT_EQ(pixelOf(pipeline.FrameImage, 10, 10)[kGreen], 0);  // the frame's later steps ran
    }
    // Mended, the next Grab saves as usual.
    pipeline.requestGrab();
    feed(Frame{});
    EXPECT_TRUE(QFile::exists("snap0.bmp"));
}

// A second program on the same settings file writes nothing there, yet its snapshots take numbers
// that are free, beside the first program's.
TEST_F(FramePipelineTest, SnapshotsOfASecondProgramTakeFreeNumbersAndLeaveTheSettingsAlone)
{
    writeMaze({});
    open("[settings]\ndrempel=10\n");
    SettingsModel otherSettings;
    FramePipeline other(otherSettings);
    wireSinks(other, otherSettings, SinkChoice{});
    QStringList otherProblems, otherSnapshots, otherEventLog;
    watch(other, otherProblems, otherSnapshots, otherEventLog);
    ASSERT_EQ(otherSettings.open(settingsPath()).size(), 1);
    ASSERT_TRUE(otherSettings.isShared());

    pipeline.requestGrab();
    feed(Frame{});
    other.requestGrab();
    Frame frame;
    frame.set(3, 3, 1, 2, 3);
    other.ProcessPixels(frame.bytes.data(), frame.bytes.size());
    other.writer().drain();
    EXPECT_TRUE(problems.isEmpty() && otherProblems.isEmpty()) << (problems + otherProblems).join("; ").toStdString();
    EXPECT_EQ(otherSnapshots, QStringList{"Saved snap1.bmp"});
    tbw32image snap;
    snap.LoadFromFile("snap1.bmp");
    EXPECT_EQ(std::memcmp(snap.Bits, frame.bytes.data(), frame.bytes.size()), 0);
    EXPECT_EQ(otherSettings.shotCount(), 2);
    EXPECT_EQ(storedShotCount(), 1);  // the first program's counter, untouched by the second
}

TEST_F(FramePipelineTest, FramesOfTheWrongSizeNeverWriteBeyondTheBuffer)
{
    writeMaze({});
    open("");
    std::vector<uint8_t> large(921600 + 4096, 7);
    feed(Frame{});
    process(large.data(), large.size());
    EXPECT_EQ(pipeline.FrameImage.BufferSize, 921600);
    EXPECT_EQ(pipeline.FrameImage.Bits[921599], 7);
    std::vector<uint8_t> small(100, 9);
    process(small.data(), small.size());
    EXPECT_EQ(pipeline.FrameImage.Bits[99], 9);
    // Nothing of the previous frame is left behind the short one.
    EXPECT_EQ(std::count(pipeline.FrameImage.Bits + 100, pipeline.FrameImage.Bits + 921600, 0), 921500);
    // Nor behind a frame that carries no bytes at all.
    process(nullptr, 0);
    EXPECT_EQ(std::count(pipeline.FrameImage.Bits, pipeline.FrameImage.Bits + 921600, 0), 921600);
}

// The corner layer says the time since the previous frame and what the previous frame's work took,
// each with its unit; Start/end adds the marker word over the picture.
TEST_F(FramePipelineTest, CornerTextsAndTheMarkerWord)
{
    writeMaze({});
    open("");
    feed(Frame{});
    const TOverlayLayerData& corner = pipeline.OverlaySet.Layers[FramePipeline::kCornerLayer];
    const TOverlayLayerData& layer = pipeline.OverlaySet.Layers[1];
    ASSERT_EQ(corner.Texts.size(), 2u);
    EXPECT_TRUE(layer.Texts.empty());
    const std::string& interval = corner.Texts[0];
    EXPECT_TRUE(interval.ends_with(" ms apart")) << interval;
    EXPECT_NE(interval.find('.'), std::string::npos);
    EXPECT_EQ(corner.Texts[1], std::to_string(pipeline.lastProcessingMs()) + " ms work");
    EXPECT_EQ(corner.TextColors[0].R, 255);
    EXPECT_EQ(corner.TextColors[0].G, 0);

    pipeline.frameShown(17);
    settings.setStart(true);
    feed(Frame{});
    EXPECT_EQ(corner.Texts[1], "17 ms work");
    ASSERT_EQ(layer.Texts.size(), 1u);
    EXPECT_EQ(layer.Texts[0], "PLINDO");
    EXPECT_EQ(layer.TextColors[0].G, 255);
    EXPECT_EQ(layer.TextColors[0].R, 0);

    settings.setStart(false);
    feed(Frame{});
    EXPECT_TRUE(layer.Texts.empty());
    EXPECT_EQ(corner.Texts.size(), 2u);
}

namespace {

// Walls at (0, 0), (4, 0), (8, 0) and (12, 0): all on counted columns.
constexpr int kWalls = 4;

class PipelineRecordTest : public FramePipelineTest {
protected:
    void SetUp() override
    {
        FramePipelineTest::SetUp();
        std::vector<std::pair<int, int>> walls;
        for (int i = 0; i < kWalls; ++i)
            walls.emplace_back(4 * i, 0);
        writeMaze(walls);
    }

    QStringList eventLines(const QString& event)
    {
        settle();
        return ::eventLines(folder.path(), event);
    }
};

}  // namespace

// Alarm, still red, quiet, alarm again: two onsets, two lines, two snapshots of the frames exactly
// as they came, although the filter painted the pipeline's copy.
TEST_F(PipelineRecordTest, EachAlarmOnsetIsOneLineWithItsValuesAndItsRawFrame)
{
    open("[settings]\ndrempel=140\ndrempel2=100\ndrempel3=2\ncollision=1\nkoldisfilter=1\n"
         "[alarm]\nsnap=1\ngap=0\n[state]\nshotcount=5\n");
    ASSERT_TRUE(settings.snapOnAlarm());
    const Frame quiet = frameWithHits(2);  // at the limit
    const Frame red = frameWithHits(3);
    const Frame redder = frameWithHits(4);
    feed(quiet);
    feed(red);
    feed(redder);  // still red: no onset
    feed(quiet);
    feed(redder);
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();

    const QStringList alarms = eventLines("alarm");
    ASSERT_EQ(alarms.size(), 2) << alarms.join("\n").toStdString();
    const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)");
    EXPECT_TRUE(iso.match(alarms[0].section(',', 0, 0)).hasMatch()) << alarms[0].toStdString();
    EXPECT_EQ(alarms[0].section(',', 1), "alarm,3,2,140,100,snap5.bmp,,,,,,,,,");
    EXPECT_EQ(alarms[1].section(',', 1), "alarm,4,2,140,100,snap6.bmp,,,,,,,,,");

    for (const auto& [name, frame] : {std::pair{"snap5.bmp", &red}, std::pair{"snap6.bmp", &redder}}) {
        tbw32image snap;
        snap.LoadFromFile(name);
        ASSERT_EQ(snap.BufferSize, W * H * 3) << name;
        EXPECT_EQ(std::memcmp(snap.Bits, frame->bytes.data(), frame->bytes.size()), 0) << name;
    }
    // The pipeline's own copy of the last frame was filtered, so the snapshots did not come from it.
    EXPECT_NE(std::memcmp(pipeline.FrameImage.Bits, redder.bytes.data(), redder.bytes.size()), 0);
    EXPECT_EQ(settings.shotCount(), 7);
    EXPECT_EQ(storedShotCount(), 7);  // stored at once
    ASSERT_FALSE(snapshotTexts.isEmpty());
    EXPECT_EQ(snapshotTexts.last(), "Saved snap6.bmp (alarm)");

    // A Grab is on record too, and takes the next number of the same counter.
    pipeline.requestGrab();
    feed(quiet);
    const QStringList snapshots = eventLines("snapshot");
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_TRUE(snapshots[0].endsWith(",snapshot,,,,,snap7.bmp,,,,,,,,,")) << snapshots[0].toStdString();
}

TEST_F(PipelineRecordTest, WithoutSnapOnAlarmTheOnsetIsRecordedAlone)
{
    open("[settings]\ndrempel3=0\ncollision=1\n");
    EXPECT_FALSE(settings.snapOnAlarm());
    feed(frameWithHits(1));
    const QStringList alarms = eventLines("alarm");
    ASSERT_EQ(alarms.size(), 1);
    EXPECT_EQ(alarms[0].section(',', 1), "alarm,1,0,0,0,,,,,,,,,,");
    EXPECT_TRUE(QDir().entryList({"snap*"}).isEmpty());
    EXPECT_EQ(settings.shotCount(), 0);
    EXPECT_TRUE(snapshotTexts.isEmpty());
}

// The working folder is gone: the event log and the alarm snapshot are each told once, however many
// alarms follow, the frames go on, and once the folder is back the record goes on.
TEST_F(PipelineRecordTest, FolderThatCannotBeWrittenIsToldOnceAndTheWatchGoesOn)
{
    open("[settings]\ndrempel3=0\ncollision=1\n[alarm]\nsnap=1\ngap=0\n");
    const QString gone = folder.filePath("gone");
    ASSERT_TRUE(QDir().mkdir(gone));
    ASSERT_TRUE(QDir::setCurrent(gone));
    ASSERT_TRUE(QDir().rmdir(gone));
    FrameResult last;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(feed(Frame{}).lamp, AlarmLamp::Quiet);
        last = feed(frameWithHits(1 + i % 2));
        EXPECT_EQ(last.lamp, AlarmLamp::Alarm);  // an onset each time
    }
    ASSERT_EQ(problems.size(), 2) << problems.join("\n").toStdString();
    EXPECT_EQ(problems.filter("alarm snapshot").size(), 1) << problems.join("\n").toStdString();
    EXPECT_EQ(problems.filter("events.csv").size(), 1) << problems.join("\n").toStdString();
    ASSERT_EQ(eventLogTexts.size(), 1);
    EXPECT_TRUE(eventLogTexts[0].contains("events.csv")) << eventLogTexts[0].toStdString();
    ASSERT_EQ(snapshotTexts.size(), 1);
    EXPECT_TRUE(snapshotTexts[0].startsWith("Alarm snapshot not saved")) << snapshotTexts[0].toStdString();
    EXPECT_TRUE(last.counted);
    EXPECT_EQ(last.count, 1);
    EXPECT_EQ(settings.shotCount(), 0);

    QDir::setCurrent(folder.path());
    feed(Frame{});
    feed(frameWithHits(1));
    EXPECT_EQ(problems.size(), 2);
    EXPECT_EQ(eventLines("alarm").size(), 1);
    EXPECT_TRUE(QFile::exists("snap0.bmp"));
    EXPECT_EQ(eventLogTexts, (QStringList{eventLogTexts[0], QString()}));  // cleared once it writes again
    EXPECT_EQ(snapshotTexts.last(), "Saved snap0.bmp (alarm)");
}

// A Grab that cannot be saved leaves its line too, with the reason in the detail column.
TEST_F(PipelineRecordTest, AGrabThatCannotBeSavedIsOnRecordWithItsReason)
{
    open("[state]\nshotcount=2147483646\n");
    pipeline.requestGrab();
    feed(Frame{});
    pipeline.requestGrab();
    feed(Frame{});
    const QStringList snapshots = eventLines("snapshot");
    ASSERT_EQ(snapshots.size(), 2) << snapshots.join("\n").toStdString();
    EXPECT_EQ(snapshots[0].section(',', 6, 6), "snap2147483646.bmp");
    EXPECT_EQ(snapshots[1].section(',', 6, 6), "");
    EXPECT_TRUE(snapshots[1].contains("not saved")) << snapshots[1].toStdString();
    EXPECT_TRUE(snapshots[1].contains("used up")) << snapshots[1].toStdString();
}

// Frames 3 and gap 2 s, by the frames' own times: an event is one alarm line that describes its
// first frame, one snapshot of that frame as it came, and one end line, whether the gap ends it or
// the source is lost. The lamp still follows every frame.
TEST_F(PipelineRecordTest, AnEventIsOneAlarmLineOneSnapshotOfItsFirstFrameAndOneEndLine)
{
    open("[settings]\ndrempel3=2\ncollision=1\nkoldisfilter=1\ndrempel=140\ndrempel2=100\n"
         "[alarm]\nsnap=1\nframes=3\ngap=2\n");
    Frame first = frameWithHits(3);
    first.set(100, 100, 1, 2, 3);  // off the walls: tells the first frame from the others
    const Frame red = frameWithHits(4), quiet = frameWithHits(1);
    const auto at = [&](const Frame& frame, int64_t ms) {
        return process(frame.bytes.data(), frame.bytes.size(), ms).lamp;
    };
    at(red, 0);
    EXPECT_EQ(at(quiet, 40), AlarmLamp::Quiet);  // a streak of one frame: no event
    EXPECT_EQ(at(first, 1000), AlarmLamp::Alarm);
    at(red, 1040);
    EXPECT_TRUE(eventLines("alarm").isEmpty());
    at(red, 1080);
    ASSERT_EQ(eventLines("alarm").size(), 1);
    EXPECT_EQ(eventLines("alarm")[0].section(',', 1), "alarm,3,2,140,100,snap0.bmp,,,,,,,,,");
    EXPECT_EQ(at(quiet, 1120), AlarmLamp::Quiet);
    at(red, 2000);  // within the gap: the same event
    at(quiet, 3999);
    EXPECT_TRUE(eventLines("alarm end").isEmpty());
    at(quiet, 4000);
    ASSERT_EQ(eventLines("alarm end").size(), 1);
    EXPECT_EQ(eventLines("alarm end")[0].section(',', 1), "alarm end,4,,,,,,,,1.000,4,,,,");

    for (int64_t ms : {5000, 5040, 5080})
        at(red, ms);
    pipeline.endAlarmEvent();  // the source is lost
    settle();
    pipeline.endAlarmEvent();  // and nothing is left to end
    settle();
    const QStringList alarms = eventLines("alarm"), ends = eventLines("alarm end");
    ASSERT_EQ(alarms.size(), 2);
    EXPECT_EQ(alarms[1].section(',', 1), "alarm,4,2,140,100,snap1.bmp,,,,,,,,,");
    ASSERT_EQ(ends.size(), 2);
    EXPECT_EQ(ends[1].section(',', 1), "alarm end,4,,,,,,,,0.080,3,,,,");

    EXPECT_EQ(QDir().entryList({"snap*"}), (QStringList{"snap0.bmp", "snap1.bmp"}));
    for (const auto& [name, frame] : {std::pair{"snap0.bmp", &std::as_const(first)}, std::pair{"snap1.bmp", &red}}) {
        tbw32image snap;
        snap.LoadFromFile(name);
        ASSERT_EQ(snap.BufferSize, W * H * 3) << name;
        EXPECT_EQ(std::memcmp(snap.Bits, frame->bytes.data(), frame->bytes.size()), 0) << name;
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
}

// The clip and the sound hear of an event at its start, with its first frame's own time, and at its
// end with its last frame above the limit; a sink before the events.csv sink names the clip in the
// alarm line.
TEST_F(PipelineRecordTest, SinksHearAnEventsStartAndEndAndNameItsClip)
{
    std::vector<int64_t> starts, ends;
    pipeline.events().subscribe([&](Event& event) {
        if (event.kind == EventKind::Alarm) {
            starts.push_back(*event.frameMs);
            event.clip = "alarm-20261222-101112.mkv";
        } else if (event.kind == EventKind::AlarmEnd) {
            ends.push_back(*event.frameMs);
        }
    });
    open("[settings]\ndrempel3=2\ncollision=1\n[alarm]\nframes=2\ngap=1\n");
    const Frame red = frameWithHits(4), quiet = frameWithHits(1);
    for (const auto& [frame, ms] : {std::pair{&red, 500}, std::pair{&red, 540}, std::pair{&red, 900},
             std::pair{&quiet, 1000}, std::pair{&quiet, 1900}, std::pair{&quiet, 1901}})
        process(frame->bytes.data(), frame->bytes.size(), ms);
    EXPECT_EQ(starts, std::vector<int64_t>{500});
    EXPECT_EQ(ends, std::vector<int64_t>{900});
    ASSERT_EQ(eventLines("alarm").size(), 1);
    EXPECT_EQ(eventLines("alarm")[0].section(',', 9, 9), "alarm-20261222-101112.mkv");
}

// An events.csv of an older layout is put aside at the first event and said once on the status line.
TEST_F(PipelineRecordTest, AnOlderEventLogIsPutAsideAndToldOnce)
{
    open("[settings]\ndrempel3=0\ncollision=1\n[alarm]\ngap=0\n");
    QFile old("events.csv");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail\n");
    old.close();
    for (int i = 0; i < 2; ++i) {
        feed(frameWithHits(1));
        feed(Frame{});
    }
    ASSERT_EQ(eventLogTexts.size(), 1) << eventLogTexts.join("\n").toStdString();
    EXPECT_TRUE(eventLogTexts[0].contains("events-until-")) << eventLogTexts[0].toStdString();
    EXPECT_EQ(QDir().entryList({"events-until-*.csv"}).size(), 1);
    EXPECT_EQ(eventLines("alarm").size(), 2);
    EXPECT_EQ(eventLines("alarm end").size(), 2);
}

// Start/end marks a run: it starts at the first frame with the box checked, every frame is a line of
// run-N.csv with the object's centre (a white block: its sampled pixels' centre), the events of the
// run carry its number, unchecking ends it with its runs.csv line, and the next check is run 2.
TEST_F(PipelineRecordTest, StartEndMarksARunWithItsObjectAndItsFiles)
{
    open("[settings]\ndrempel3=2\ncollision=1\nstart=1\n[alarm]\ngap=0\n[run]\nsubject=mouse 7\n");
    Frame block = frameWithHits(0);
    for (int y = 100; y < 110; ++y)
        for (int x = 200; x < 216; ++x)  // columns 200, 204, 208 and 212 are sampled: centre 206
            block.set(x, y, 255, 255, 255);
    Frame alarm = frameWithHits(4);
    for (int y = 100; y < 110; ++y)
        for (int x = 200; x < 216; ++x)
            alarm.set(x, y, 255, 255, 255);
    const Frame empty;
    int64_t ms = 5000;
    for (const Frame* frame : std::vector<const Frame*>{&block, &block, &alarm, &empty, &block}) {
        process(frame->bytes.data(), frame->bytes.size(), ms);
        ms += 40;
    }
    EXPECT_TRUE(pipeline.isRunning());
    EXPECT_EQ(pipeline.runStatus().toStdString(), "Run 1: 00:00.1, 1 alarm");
    settings.setStart(false);
    process(block.bytes.data(), block.bytes.size(), ms);
    EXPECT_FALSE(pipeline.isRunning());

    QFile runFile("run-1.csv");
    ASSERT_TRUE(runFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(runFile.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "time,frame,count,above,pixels,x,y,zone,speed");
    // Ten rows of four sampled pixels; the alarm frame's four wall pixels at (0..12, 0) count too.
    EXPECT_EQ(lines[1].section(',', 3, 6), "0,40,206.00,104.50");
    EXPECT_EQ(lines[3].section(',', 2, 6).toStdString(), "4,1,44,187.82,95.00");
    EXPECT_EQ(lines[4].section(',', 3), "0,0,,,,");
    EXPECT_EQ(lines[5].section(',', 0, 0), "0.160");

    QFile runs("runs.csv");
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const QStringList runLines = QString::fromUtf8(runs.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(runLines.size(), 2);
    EXPECT_EQ(runLines[1].section(',', 0, 1), "1,mouse 7");
    EXPECT_EQ(runLines[1].section(',', 5, 7), "5,1,1");  // frames, alarms, frames above
    EXPECT_EQ(runLines[1].section(',', 13, 14), "complete,px");
    EXPECT_TRUE(QFile::exists("run-1.png"));

    ASSERT_EQ(eventLines("run start").size(), 1);
    EXPECT_EQ(eventLines("run start")[0].section(',', 8, 8), "mouse 7");
    EXPECT_EQ(eventLines("run start")[0].section(',', 12, 12), "1");
    EXPECT_EQ(eventLines("alarm")[0].section(',', 12, 12), "1");
    ASSERT_EQ(eventLines("run end").size(), 1);
    EXPECT_EQ(eventLines("run end")[0].section(',', 2, 2), "1");  // its alarm events
    EXPECT_EQ(eventLines("run end")[0].section(',', 12, 12), "1");

    settings.setStart(true);
    process(block.bytes.data(), block.bytes.size(), ms + 40);
    EXPECT_EQ(pipeline.runStatus().left(6), "Run 2:");
    pipeline.endRun();  // the source is lost
    settle();
    EXPECT_FALSE(pipeline.isRunning());
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
}

// In the analysis of a recording every line carries the frame's place in the video; an alarm line
// that a longer streak makes an event later still names the event's first frame.
TEST_F(PipelineRecordTest, AlarmLinesNameTheEventsFirstFrameInTheVideo)
{
    open("[settings]\ndrempel3=2\ncollision=1\n[alarm]\nframes=3\ngap=0\n");
    const Frame red = frameWithHits(4), quiet = frameWithHits(1);
    const Frame* frames[] = {&quiet, &red, &red, &red, &quiet};
    for (int i = 0; i < 5; ++i) {
        pipeline.setVideoPosition(1000 + 40 * i, i);
        process(frames[i]->bytes.data(), frames[i]->bytes.size(), 1000 + 40 * i);
    }
    ASSERT_EQ(eventLines("alarm").size(), 1);
    EXPECT_EQ(eventLines("alarm")[0].section(',', 13, 14).toStdString(), "1.040,1");
    ASSERT_EQ(eventLines("alarm end").size(), 1);
    EXPECT_EQ(eventLines("alarm end")[0].section(',', 13, 14).toStdString(), "1.160,4");
}

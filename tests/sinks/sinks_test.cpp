// The watch's sinks over a writer whose disk stalls: the frame's work never waits, the oldest alarm
// snapshots are dropped once the queue holds its bound, every alarm line is still written whole and
// names only a snapshot that is on the disk, and the stall is on record as writing behind and caught up.

#include "pipeline/framepipeline.h"
#include "settings/settingsmodel.h"
#include "sinks/sinkwiring.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "support/testpictures.h"

#include <chrono>
#include <future>
#include <memory>

TEST(WatchSinks, StalledDiskCostsTheFramesNothingAndTheLinesNameOnlySavedSnapshots)
{
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    writeMaze({{0, 0}, {4, 0}, {8, 0}, {12, 0}});
    {
        QFile ini("plindocam.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[settings]\ndrempel3=2\ncollision=1\n[alarm]\nsnap=1\ngap=0\n");
    }
    SettingsModel settings;
    ASSERT_TRUE(settings.open("plindocam.ini").isEmpty());
    FramePipeline pipeline(settings);
    wireSinks(pipeline, settings, SinkChoice{});
    ASSERT_TRUE(pipeline.loadMaze().isEmpty());

    // The disk holds the writer, as a share whose writes hang does.
    std::promise<void> release;
    pipeline.writer().post(FileWriter::Load::Other, [released = release.get_future().share()] { released.wait(); });
    const CameraFrame red = frameWithHits(4), quiet = frameWithHits(1);
    // More alarm snapshots than the 64 MB the writer keeps waiting: about 70 of 900 kB.
    constexpr int kAlarms = 90;
    const auto start = std::chrono::steady_clock::now();
    int64_t ms = 0;
    for (int i = 0; i < kAlarms; ++i) {
        pipeline.ProcessPixels(red.bytes.data(), red.bytes.size(), ms += 40);
        pipeline.ProcessPixels(quiet.bytes.data(), quiet.bytes.size(), ms += 40);
    }
    // Not one frame waited for the disk: far less than the 2 s the writer needs to call itself behind.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    QTest::qWait(2500);
    release.set_value();
    ASSERT_TRUE(pipeline.writer().drain(30000));

    const QStringList alarms = eventLines(folder.path(), "alarm");
    ASSERT_EQ(alarms.size(), kAlarms);
    int named = 0, dropped = 0;
    for (const QString& line : alarms) {
        const QString snapshot = line.section(',', 6, 6);
        if (snapshot.isEmpty()) {
            ++dropped;
            EXPECT_EQ(line.section(',', 8, 8), "snapshot not saved: the disk did not keep up") << line.toStdString();
        } else {
            ++named;
            EXPECT_TRUE(QFile::exists(snapshot)) << line.toStdString();
        }
    }
    // The oldest went first: the lines that name none come before every one that names its snapshot.
    EXPECT_GT(dropped, 0);
    EXPECT_GT(named, 60);
    for (int i = 0; i < dropped; ++i)
        EXPECT_TRUE(alarms[i].section(',', 6, 6).isEmpty()) << i;
    EXPECT_EQ(QDir().entryList({"snap*.bmp"}).size(), named);

    const QStringList behind = eventLines(folder.path(), "writing behind");
    const QStringList caughtUp = eventLines(folder.path(), "writing caught up");
    ASSERT_EQ(behind.size(), 1);
    ASSERT_EQ(caughtUp.size(), 1);
    EXPECT_TRUE(caughtUp[0].contains(QString("dropped %1 snapshots").arg(dropped))) << caughtUp[0].toStdString();
    QDir::setCurrent(previous);
}

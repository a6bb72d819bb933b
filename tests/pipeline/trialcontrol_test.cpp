// The trial's rules in the frame's work: what starts a run (the box, the object seen, the object in a
// start zone) and what ends it (the goal reached, the object lost, the time up), on frames of our own
// making with the window's sinks, no window. A run the rules end says how, and the box follows.
#include "pipeline/framepipeline.h"

#include "core/csv.h"
#include "events/eventline.h"
#include "settings/settingsmodel.h"
#include "sinks/sinkwiring.h"
#include "zones/zones.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/testfiles.h"
#include "support/testpictures.h"

#include <cstring>
#include <functional>
#include <optional>

namespace {

constexpr int W = CameraFrame::kWidth, H = CameraFrame::kHeight;
constexpr int64_t kFrameMs = 40;

const QByteArray kZones = "[zone start]\nkind=start\npoints=20,180 140,180 140,300 20,300\n"
                          "[zone goal]\nkind=goal\npoints=460,180 620,180 620,300 460,300\n";

// A frame with the white 12 x 12 square centred at x, 240, or an empty one.
CameraFrame squareAt(std::optional<int> x)
{
    CameraFrame frame;
    if (x)
        for (int y = 234; y < 246; ++y)
            for (int column = *x - 6; column < *x + 6; ++column)
                frame.set(column, y, 255, 255, 255);
    return frame;
}

struct Case {
    const char* what;
    QByteArray settings;
    int frames;
    std::function<std::optional<int>(int frame)> place;  // where the square is in each frame
    // Run by run: its start and end (the frames' ms) and how it ended.
    std::vector<std::tuple<int64_t, int64_t, QString>> runs;
    QString status;  // the status line's run part after the last frame
};

TEST(TrialControl, RulesStartAndEndRuns)
{
    const std::vector<Case> cases = {
        {"seen starts, the goal ends, and the object still seen in it starts no other",
            "[run]\nstart=object\nend=goal\n", 40,
            [](int k) { return k < 5 ? std::nullopt : std::optional(100 + 20 * (k - 5)); },
            // 100 + 20 * 18 = 460: the goal's left edge, in frame 23.
            {{5 * kFrameMs, 23 * kFrameMs, "goal"}}, "Run 1 ended: the goal was reached"},
        {"a start zone starts, lost ends, and the object back in the start zone starts the next",
            "[run]\nstart=zone\nend=lost\nlostafter=0.2\n", 26,
            [](int k) {
                return k < 3 ? std::optional(300)
                    : k < 10 ? std::optional(100)
                    : k < 20 ? std::nullopt
                             : std::optional(100);
            },
            // Last seen in frame 9; 200 ms later is frame 14.
            {{3 * kFrameMs, 14 * kFrameMs, "lost"}, {20 * kFrameMs, 25 * kFrameMs, "manual"}},
            "Run 2: 00:00.2, 0 alarms"},
        {"the box starts, the time ends, and nothing starts again", "[settings]\nstart=1\n[run]\nmaxtime=0.5\n", 20,
            [](int) { return std::optional(300); }, {{0, 500, "time"}}, "Run 1 ended: its time was up"},
        {"a box saved checked starts no run before the object is seen",
            "[settings]\nstart=1\n[run]\nstart=object\nend=lost\nlostafter=0.2\n", 20,
            [](int k) { return k < 5 ? std::nullopt : std::optional(300); }, {{5 * kFrameMs, 19 * kFrameMs, "manual"}},
            "Run 1: 00:00.5, 0 alarms"},
        {"without rules the box alone", "[settings]\nstart=1\n", 10,
            [](int k) { return k % 2 ? std::optional(500) : std::nullopt; }, {{0, 9 * kFrameMs, "manual"}},
            "Run 1: 00:00.3, 0 alarms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        {
            QFile file(folder.filePath("plindocam.ini"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.settings + kZones);
            file.close();
            writeMaze({});
            SettingsModel settings;
            FramePipeline pipeline(settings);
            wireSinks(pipeline, settings, SinkChoice{});
            const QStringList heard = settings.open(file.fileName()) + pipeline.loadMaze();
            EXPECT_TRUE(heard.isEmpty()) << heard.join("; ").toStdString();
            pipeline.setZones(readZoneSettings(settings.document(), W, H));
            for (int k = 0; k < c.frames; ++k) {
                const CameraFrame frame = squareAt(c.place(k));
                pipeline.ProcessPixels(frame.bytes.data(), frame.bytes.size(), k * kFrameMs);
            }
            EXPECT_EQ(pipeline.runStatus(), c.status);
            // The box follows a run the rules started and ended.
            EXPECT_EQ(settings.start(), pipeline.isRunning());
            pipeline.endRun();
            pipeline.writer().drain();
        }
        const QStringList ends = eventLines(folder.path(), "run end");
        const QStringList runs
            = QString::fromUtf8(readAll(folder.filePath("runs.csv"))).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(ends.size(), qsizetype(c.runs.size()));
        ASSERT_EQ(runs.size(), qsizetype(c.runs.size()) + 1);
        const int detail = QString(kEventLogHeader).split(',').indexOf("detail");
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const auto& [startMs, endMs, why] = c.runs[i];
            EXPECT_EQ(splitCsvLine(ends[qsizetype(i)]).value(detail), why);
            const QStringList fields = splitCsvLine(runs[qsizetype(i) + 1]);
            EXPECT_EQ(fields.value(4), QString::number((endMs - startMs) / 1000.0, 'f', 3)) << "run " << i + 1;
            // The run's frames: those from its start to its end, the one that ended it included.
            const int64_t last = why == "time" ? (endMs - 1) / kFrameMs * kFrameMs : endMs;
            EXPECT_EQ(fields.value(5).toInt(), int((last - startMs) / kFrameMs + 1)) << "run " << i + 1;
        }
        QDir::setCurrent(previous);
    }
}

// The zones file of a run: each zone's entries, time, first entry and own alarm events, in the
// settings file's order; the zone's alarm reaches its line, never the main alarm's count.
TEST(TrialControl, TheRunsZonesFileHoldsEachZonesTimeAndAlarms)
{
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    {
        QFile file(folder.filePath("plindocam.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[settings]\nstart=1\ncollision=1\ndrempel3=900\n[alarm]\ngap=0\n"
                   "[zone a]\nkind=arm\npoints=0,0 100,0 100,100 0,100\nlimit=2\n"
                   "[zone b]\npoints=200,200 300,200 300,300 200,300\n");
        file.close();
        // White all over: the square's own pixels collide wherever it is.
        writeBmp("maze24.bmp", W, H, false, [](tbw32image& maze) { std::memset(maze.Bits, 255, maze.BufferSize); });
        SettingsModel settings;
        FramePipeline pipeline(settings);
        wireSinks(pipeline, settings, SinkChoice{});
        const QStringList heard = settings.open(file.fileName()) + pipeline.loadMaze();
        EXPECT_TRUE(heard.isEmpty()) << heard.join("; ").toStdString();
        pipeline.setZones(readZoneSettings(settings.document(), W, H));
        for (int k = 0; k < 10; ++k) {
            CameraFrame frame;
            const int cx = k < 5 ? 50 : 250, cy = cx;
            for (int y = cy - 6; y < cy + 6; ++y)
                for (int x = cx - 6; x < cx + 6; ++x)
                    frame.set(x, y, 255, 255, 255);
            pipeline.ProcessPixels(frame.bytes.data(), frame.bytes.size(), k * kFrameMs);
        }
        const RunSummary summary = pipeline.endRun();
        pipeline.writer().drain();
        EXPECT_EQ(summary.alarms, 0);
        ASSERT_TRUE(summary.measured);
        EXPECT_EQ(summary.measured->zones, (QStringList{"a", "b"}));
    }
    const QStringList zones
        = QString::fromUtf8(readAll(folder.filePath("run-1-zones.csv"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(zones.size(), 3);
    EXPECT_EQ(zones[0], "zone,kind,entries,time,first_entry,distance,alarms");
    EXPECT_EQ(zones[1].section(',', 0, 4), "a,arm,1,0.200,0.000");
    EXPECT_EQ(zones[1].section(',', 6), "1");
    // The last frame counts until the run's end, which is that frame.
    EXPECT_EQ(zones[2].section(',', 0, 4), "b,other,1,0.160,0.200");
    EXPECT_EQ(zones[2].section(',', 6), "0");
    QDir::setCurrent(previous);
}

}  // namespace

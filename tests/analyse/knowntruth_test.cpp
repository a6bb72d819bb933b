// The measures of a run against a known truth: numbered pictures of a white square that stands still,
// moves right at a known speed and stands still again over three zones and a calibration, analysed
// by the real program, and held to what the generator's own numbers say. And a recording that the
// trial's rules cut into several runs, each with its files and its line.

#include "analyse/analysissummary.h"
#include "core/csv.h"
#include "runs/runlog.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "analyse/analysisfixture.h"

#include <cmath>
#include <functional>
#include <map>
#include <optional>

using namespace analysistest;

namespace {

// The generator: at 25 frames a second the square's centre stands at x0 for the first still span,
// moves right at the speed to x1, and stands there for the second still span; always at y = 240.
constexpr double kRate = 25;
constexpr double kX0 = 100, kX1 = 500, kY = 240, kSpeed = 100;  // pixels, pixels a second
constexpr double kStill1 = 1, kStill2 = 2;                      // seconds
constexpr double kMoving = (kX1 - kX0) / kSpeed;
constexpr double kDuration = kStill1 + kMoving + kStill2;
constexpr int kFrames = int(kDuration * kRate);
// The zones' inner edges along the corridor, and the calibration: 400 pixels are 100 cm.
constexpr double kStartRight = 140, kGoalLeft = 460;
constexpr double kCmPerPixel = 100.0 / 400.0;
constexpr double kFrame = 1 / kRate;

double centreAt(double t)
{
    return t <= kStill1 ? kX0 : t >= kStill1 + kMoving ? kX1 : kX0 + kSpeed * (t - kStill1);
}

// The seconds at which the moving centre reaches x.
double reaches(double x)
{
    return kStill1 + (x - kX0) / kSpeed;
}

const QByteArray kZonesAndCalibration = "[zone start]\nkind=start\npoints=20,180 140,180 140,300 20,300\n"
                                        "[zone corridor]\nkind=other\npoints=140,180 460,180 460,300 140,300\n"
                                        "[zone goal]\nkind=goal\npoints=460,180 620,180 620,300 460,300\n"
                                        "[calibration]\npoints=100,240 500,240\ndistance=100\nunit=cm\n";

// Numbered PNGs from 1 of the white 12 x 12 square centred at each frame's place, none where place
// gives none.
void writeSequence(const QString& folder, int frames, const std::function<std::optional<double>(int)>& place)
{
    QDir().mkpath(folder);
    for (int k = 0; k < frames; ++k) {
        QImage picture(kWidth, kHeight, QImage::Format_RGB888);
        picture.fill(Qt::black);
        if (const std::optional<double> x = place(k)) {
            QPainter painter(&picture);
            painter.fillRect(int(std::lround(*x)) - 6, int(kY) - 6, 12, 12, Qt::white);
        }
        ASSERT_TRUE(picture.save(QDir(folder).filePath(QString("frame%1.png").arg(k + 1, 3, 10, QChar('0')))));
    }
}

// The fields of a CSV file's lines by the header's names.
std::vector<std::map<QString, QString>> tableOf(const QString& path)
{
    const QStringList lines = linesOf(path);
    std::vector<std::map<QString, QString>> rows;
    if (lines.isEmpty())
        return rows;
    const QStringList header = lines[0].split(',');
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = splitCsvLine(line);
        std::map<QString, QString> row;
        for (qsizetype i = 0; i < header.size(); ++i)
            row[header[i]] = fields.value(i);
        rows.push_back(row);
    }
    return rows;
}

class KnownTruth : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        writeMaze(path("maze.bmp"));
    }
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    Finished analyse(const QByteArray& settings, const QString& sequence)
    {
        writeFile(path("trial.ini"), settings);
        return runProgram({"--analyse", sequence + "/frame%03d.png", "--rate", "25", "--settings", "trial.ini",
                              "--maze", "maze.bmp", "--out", "out"},
            folder.path());
    }
    QTemporaryDir folder;
};

TEST_F(KnownTruth, MeasuresOfASquareOverThreeZones)
{
    writeSequence(path("truth"), kFrames, [](int k) { return std::optional(centreAt(k / kRate)); });
    const Finished run
        = analyse("[run]\nsmoothing=0.2\nminmove=1\nstillspeed=2\nstilltime=0.5\n" + kZonesAndCalibration, "truth");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();

    const auto summary = tableOf(path("out/summary.csv"));
    ASSERT_EQ(summary.size(), 1u);
    std::map<QString, QString> line = summary[0];
    EXPECT_EQ(line["frames"].toInt(), kFrames);
    EXPECT_EQ(line["unit"], "cm");
    EXPECT_NEAR(line["distance"].toDouble(), (kX1 - kX0) * kCmPerPixel, 0.02 * (kX1 - kX0) * kCmPerPixel);
    EXPECT_NEAR(line["goal_latency"].toDouble(), reaches(kGoalLeft), kFrame + 1e-9);
    EXPECT_EQ(line["zones"], "start corridor goal");
    // The smoothing takes a little of each still span.
    EXPECT_NEAR(line["immobile"].toDouble(), kStill1 + kStill2, 0.3);
    EXPECT_NEAR(line["max_speed"].toDouble(), kSpeed * kCmPerPixel, 0.1 * kSpeed * kCmPerPixel);
    EXPECT_NEAR(line["mean_speed"].toDouble(), (kX1 - kX0) * kCmPerPixel / kDuration, 0.02 * kSpeed * kCmPerPixel);
    EXPECT_EQ(line["seen"], "1.000");

    const auto zones = tableOf(path("out/frame%03d.png/zones.csv"));
    ASSERT_EQ(zones.size(), 3u);
    const struct {
        const char* name;
        const char* kind;
        double time, firstEntry, distance;
    } truth[] = {
        {"start", "start", reaches(kStartRight), 0, (kStartRight - kX0) * kCmPerPixel},
        {"corridor", "other", reaches(kGoalLeft) - reaches(kStartRight), reaches(kStartRight),
            (kGoalLeft - kStartRight) * kCmPerPixel},
        {"goal", "goal", kDuration - reaches(kGoalLeft), reaches(kGoalLeft), (kX1 - kGoalLeft) * kCmPerPixel},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(truth[i].name);
        std::map<QString, QString> zone = zones[i];
        EXPECT_EQ(zone["zone"], truth[i].name);
        EXPECT_EQ(zone["kind"], truth[i].kind);
        EXPECT_EQ(zone["entries"], "1");
        EXPECT_NEAR(zone["time"].toDouble(), truth[i].time, kFrame + 1e-9);
        EXPECT_NEAR(zone["first_entry"].toDouble(), truth[i].firstEntry, kFrame + 1e-9);
        // The smoothing shifts a little of the path across the zones' edges.
        EXPECT_NEAR(zone["distance"].toDouble(), truth[i].distance, 2.0);
        EXPECT_EQ(zone["alarms"], "0");
    }

    // Every frame's zone and speed, the speed in cm a second.
    const auto frames = tableOf(path("out/frame%03d.png/frames.csv"));
    ASSERT_EQ(frames.size(), size_t(kFrames));
    const int middle = int(reaches((kStartRight + kGoalLeft) / 2) * kRate);
    EXPECT_EQ(frames[0].at("zone"), "start");
    EXPECT_EQ(frames[size_t(middle)].at("zone"), "corridor");
    EXPECT_NEAR(frames[size_t(middle)].at("speed").toDouble(), kSpeed * kCmPerPixel, 0.5);
    EXPECT_EQ(frames.back().at("zone"), "goal");
    EXPECT_EQ(QImage(path("out/frame%03d.png/heat.png")).size(), QSize(760, 480));
}

// The object seen three times, the rules starting a run each time it appears and ending it once it is
// lost: three runs in one recording, each with its numbered files and its summary line.
TEST_F(KnownTruth, TrialRulesCutARecordingIntoRuns)
{
    writeSequence(
        path("thrice"), 50, [](int k) { return (k / 10) % 2 ? std::nullopt : std::optional(100.0 + k / 2.0); });
    const Finished run = analyse("[run]\nstart=object\nend=lost\nlostafter=0.2\n" + kZonesAndCalibration, "thrice");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const auto summary = tableOf(path("out/summary.csv"));
    ASSERT_EQ(summary.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        std::map<QString, QString> line = summary[i];
        EXPECT_EQ(line["run"], QString::number(i + 1));
        EXPECT_EQ(line["status"], kRunComplete);
        EXPECT_EQ(line["input"], "thrice/frame%03d.png");
        EXPECT_EQ(line["zones"], "start");
        const QString n = QString::number(i + 1);
        EXPECT_TRUE(QFileInfo::exists(path("out/frame%03d.png/run-" + n + ".csv")));
        EXPECT_TRUE(QFileInfo::exists(path("out/frame%03d.png/run-" + n + ".png")));
        EXPECT_TRUE(QFileInfo::exists(path("out/frame%03d.png/run-" + n + "-heat.png")));
        EXPECT_EQ(tableOf(path("out/frame%03d.png/run-" + n + "-zones.csv")).size(), 3u);
    }
    // Seen for ten frames, then lost for 0.2 s: each of the first two runs ends five frames after its last sight.
    EXPECT_EQ(summary[0].at("frames").toInt(), 15);
    EXPECT_EQ(summary[1].at("frames").toInt(), 15);
    // The last one ends with the recording.
    EXPECT_EQ(summary[2].at("frames").toInt(), 10);
    const QStringList ends = linesOf(path("out/frame%03d.png/events.csv")).filter(",run end,");
    ASSERT_EQ(ends.size(), 3);
    EXPECT_TRUE(ends[0].contains(",lost")) << ends[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("out/frame%03d.png/frames.csv")));
}

}  // namespace

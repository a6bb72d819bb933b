// The report picture of a run: the path where the centroids were, in the colour of its time and with
// its gaps, the alarm events marked on the maze and shaded on the chart, the limit's line on its row,
// any run drawn without a crash, and the file placed whole or not at all, reading back as drawn.

#include "runs/runreport.h"

#include "image/baseimage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

void paintMaze(tbw32image& maze, int x0, int y0, int x1, int y1)
{
    maze.SetSize(RunReportLayout::kPictureWidth, RunReportLayout::kPictureHeight);
    for (int y = 0; y < maze.Height; ++y)
        for (int x = 0; x < maze.Width; ++x)
            std::fill_n(pixellayout::pixelAddress(maze, x, y), 3, uint8_t(x0 <= x && x < x1 && y0 <= y && y < y1 ? 255 : 0));
}

QColor pixel(const QImage& picture, QPointF at)
{
    return picture.pixelColor(int(std::floor(at.x())), int(std::floor(at.y())));
}

// The reddest pixel of the 5 x 5 around at: an antialiased thin line covers its pixels in part.
QColor reddestAround(const QImage& picture, QPointF at)
{
    QColor best(Qt::black);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor c = pixel(picture, at + QPointF(dx, dy));
            if (c.red() - c.green() > best.red() - best.green())
                best = c;
        }
    return best;
}

int hueDistance(int a, int b)
{
    const int d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}

TEST(RunReport, PathAlarmsAndLimitWhereTheyBelong)
{
    tbw32image maze;
    paintMaze(maze, 500, 400, 600, 450);
    // 2 s, a frame every 20 ms moving right along y = 100; not seen in frames 40 to 49.
    std::vector<RunFrame> frames;
    for (int i = 0; i <= 100; ++i) {
        const int count = i <= 50 ? i * 30 / 50 : (100 - i) * 30 / 50;
        std::optional<QPointF> at;
        if (i < 40 || i > 49)
            at = QPointF(50 + i * 4, 100);
        frames.push_back(RunFrame{i * 20, count, count > 10, at ? 100 : 0, at});
    }
    const std::vector<RunAlarm> alarms = {{600, 1000}};
    RunSummary summary;
    summary.number = 4;
    summary.subject = "Anna";
    summary.start = QDateTime(QDate(2024, 3, 9), QTime(21, 0, 5));
    summary.durationMs = 2000;
    summary.frames = 101;
    summary.alarms = 1;
    summary.highest = 30;
    const int limit = 10;
    const QImage report = drawRunReport(summary, frames, alarms, maze, limit);
    ASSERT_EQ(report.size(), QSize(1280, 960));
    const RunReportLayout layout = RunReportLayout::forRun(2000, 30, limit);

    for (const int i : {5, 20, 60, 75, 95}) {
        SCOPED_TRACE(i);
        const QColor seen = pixel(report, layout.mazePoint(*frames[i].at));
        const QColor expected = runPathColour(i / 100.0);
        EXPECT_LE(hueDistance(seen.hsvHue(), expected.hsvHue()), 8) << seen.name().toStdString();
        EXPECT_GT(seen.hsvSaturation(), 200);
    }
    EXPECT_LT(runPathColour(0).hsvHue() - 200, 60) << "the start is blue";
    EXPECT_EQ(runPathColour(1).hsvHue(), 0) << "the end is red";
    // Where the object was not seen, no line joins its places before and after.
    EXPECT_EQ(pixel(report, layout.mazePoint(QPointF(226, 100))), QColor(Qt::black));
    // The maze: a wall shows, dimmed; the floor stays black.
    const QColor wall = pixel(report, layout.mazePoint(QPointF(550, 425)));
    EXPECT_GT(wall.red(), 90);
    EXPECT_EQ(wall.red(), wall.blue());
    EXPECT_EQ(pixel(report, layout.mazePoint(QPointF(300, 300))), QColor(Qt::black));
    // The alarm's circle around the object's place at its first frame, at 600 ms.
    const QColor circle = reddestAround(report, layout.mazePoint(*frames[30].at) + QPointF(0, -12));
    EXPECT_GT(circle.red(), 150);
    EXPECT_LT(circle.green(), 90);

    for (const double fraction : {0.0, 0.25, 0.33, 0.5, 0.9}) {
        const int x = layout.chart.left() + int(fraction * (layout.chart.width() - 1));
        EXPECT_EQ(report.pixel(x, layout.limitRow(limit)), kRunLimitColour) << x;
        EXPECT_EQ(report.pixel(x, layout.limitRow(limit) + 1), kRunLimitColour) << x;
    }
    // The event shaded from its start to its end, high above the curve.
    const int row = layout.chart.top() + 3;
    const QColor inside = report.pixelColor(int(layout.chartX(800)), row);
    const QColor outside = report.pixelColor(int(layout.chartX(1500)), row);
    EXPECT_GT(inside.red(), outside.red() + 20);
    EXPECT_EQ(outside.red(), outside.blue());
    // The title line carries text.
    int written = 0;
    for (int y = layout.title.top(); y <= layout.title.bottom(); ++y)
        for (int x = 0; x < 600; ++x)
            written += report.pixelColor(x, y).lightness() > 128;
    EXPECT_GT(written, 100);
}

TEST(RunReport, AnyRunIsDrawn)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    tbw32image odd;
    odd.SetSize(10, 7);
    odd.Clear();
    const tbw32image none;
    struct Case {
        const char* what;
        std::vector<RunFrame> frames;
        std::vector<RunAlarm> alarms;
        int64_t durationMs;
        int highest;
        int limit;
        const tbw32image* maze;
    };
    const std::vector<Case> cases = {
        {"no frames at all", {}, {}, 0, 0, 10, &none},
        {"one frame", {{0, 3, false, 10, QPointF(1, 1)}}, {{0, std::nullopt}}, 0, 3, 10, &none},
        {"places no camera gives", {{0, 1, false, 1, QPointF(nan, 5)}, {10, 1, false, 1, QPointF(1e300, -1e300)},
             {20, 1, false, 1, QPointF(-5, 700)}}, {}, 20, 1, 0, &odd},
        {"counts and limits at their ends", {{0, std::numeric_limits<int32_t>::max(), true, 1, std::nullopt},
             {5, -7, false, 1, std::nullopt}}, {{3, 1}, {-100, 1000000}}, 5, std::numeric_limits<int32_t>::max(), -3, &none},
        {"times out of order", {{100, 1, false, 1, QPointF(2, 2)}, {-50, 1, false, 1, QPointF(3, 3)}},
             {{500, std::nullopt}}, 100, 1, std::numeric_limits<int>::max(), &odd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunSummary summary;
        summary.number = 1;
        summary.durationMs = c.durationMs;
        summary.highest = c.highest;
        const QImage report = drawRunReport(summary, c.frames, c.alarms, *c.maze, c.limit);
        EXPECT_EQ(report.size(), QSize(1280, 960));
        const RunReportLayout layout = RunReportLayout::forRun(c.durationMs, c.highest, c.limit);
        EXPECT_EQ(report.pixel(layout.chart.center().x(), layout.limitRow(c.limit)), kRunLimitColour);
    }
}

TEST(RunReportFile, PlacedWholeAndNeverReplacing)
{
    QTemporaryDir folder;
    QImage picture(1280, 960, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_EQ(saveRunReport(picture, folder.path(), 5), std::nullopt);
    const QImage back(QDir(folder.path()).filePath("run-5.png"));
    EXPECT_EQ(back.size(), picture.size());
    EXPECT_EQ(back.pixel(10, 10), picture.pixel(10, 10));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"run-5.png"}) << "no part left";

    QFile mine(QDir(folder.path()).filePath("run-6.png"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("the user's own");
    mine.close();
    const std::optional<QString> taken = saveRunReport(picture, folder.path(), 6);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->contains("run-6.png")) << taken->toStdString();
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "the user's own");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no part left";

    const std::optional<QString> gone = saveRunReport(picture, QDir(folder.path()).filePath("gone"), 7);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->contains("run-7.png")) << gone->toStdString();
}

// Every picture reads back pixel for pixel: opaque ones of odd widths (rows padded in memory) and
// formats, a whole report, and one with see-through pixels, which keeps them.
TEST(RunReportFile, PicturesReadBackPixelForPixel)
{
    auto noise = [](QImage picture) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixelColor(x, y, QColor((x * 37 + y * 11) % 256, (x * 5 + y * 91) % 256, (x ^ y) * 13 % 256,
                    picture.hasAlphaChannel() ? (x * 29 + y) % 256 : 255));
        return picture;
    };
    tbw32image maze;
    paintMaze(maze, 100, 100, 300, 200);
    RunSummary summary;
    summary.number = 2;
    summary.durationMs = 10000;
    summary.highest = 40;
    std::vector<RunFrame> frames;
    for (int i = 0; i < 300; ++i)
        frames.push_back(RunFrame{int64_t(i) * 33, 20 + i % 30, false, 100, QPointF(100 + i, 150 + std::sin(i / 9.0) * 40)});
    const struct {
        const char* name;
        QImage picture;
    } cases[] = {
        {"one pixel", noise(QImage(1, 1, QImage::Format_RGB32))},
        {"odd width, 24 bits", noise(QImage(7, 3, QImage::Format_RGB888))},
        {"grey", noise(QImage(5, 4, QImage::Format_RGB32)).convertToFormat(QImage::Format_Grayscale8)},
        {"a report", drawRunReport(summary, frames, {RunAlarm{1000, 2000}}, maze, 50)},
        {"see-through", noise(QImage(9, 6, QImage::Format_ARGB32))},
    };
    QTemporaryDir folder;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString("picture-%1.png").arg(++number);
        ASSERT_EQ(savePictureNew(c.picture, folder.path(), name, "." + name + ".part"), std::nullopt);
        const QImage back(QDir(folder.path()).filePath(name));
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), c.picture.convertToFormat(QImage::Format_ARGB32));
    }
}

// The title's subject gives way to the date, the time and the figures, however long it is.
TEST(RunReportTitle, ALongSubjectGivesWayToTheDateAndTheFigures)
{
    QFont font;
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    RunSummary summary;
    summary.number = 3;
    summary.start = QDateTime(QDate(2027, 1, 3), QTime(11, 40, 50));
    summary.durationMs = 65000;
    summary.alarms = 2;
    for (const QString& subject : {QString("Rat 7"), QString("Rat 7, ") + QString(200, QChar('x'))}) {
        summary.subject = subject;
        const QString title = runReportTitle(summary, metrics, 600);
        SCOPED_TRACE(title.toStdString());
        EXPECT_LE(metrics.horizontalAdvance(title), 600);
        EXPECT_TRUE(title.startsWith("Run 3"));
        EXPECT_TRUE(title.contains("2027-01-03 11:40:50"));
        EXPECT_TRUE(title.contains("2 alarms"));
        EXPECT_TRUE(title.contains("Rat 7"));
    }
}

}  // namespace

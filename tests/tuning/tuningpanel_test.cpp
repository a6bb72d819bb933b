// The tuning window's charts driven with the mouse, and what they show.
#include "tuning/collisionchart.h"
#include "tuning/keyhistogramview.h"
#include "tuning/tuningpanel.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void drag(QWidget* widget, QPointF from, QPointF to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(widget, ((from + to) / 2).toPoint());
    QTest::mouseMove(widget, to.toPoint());
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to.toPoint());
}

bool shaded(const QImage& image, double x)
{
    const QColor c = image.pixelColor(int(x), 10);  // above every bar
    return c.red() > c.green() + 30 && c.blue() > c.green() + 30;
}

TEST(TuningPanel, HistogramShadesExactlyTheMarkedKeysAndItsLinesDragTheThresholds)
{
    TuningPanel panel;
    panel.resize(560, 420);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    KeyBins bins{};
    bins[0] = 1000;
    bins[120] = 300;
    bins[100] = 50;
    bins[140] = 20;
    panel.setKeys(bins, 1370);
    panel.setThresholds(140, 100);
    EXPECT_EQ(panel.markedText(), "marked: 300 pixels (21.9 %)");

    KeyHistogramView* view = panel.histogram();
    const QImage drawn = view->grab().toImage();
    EXPECT_FALSE(shaded(drawn, view->binCentre(99)));
    EXPECT_TRUE(shaded(drawn, view->binCentre(101)));
    EXPECT_TRUE(shaded(drawn, view->binCentre(139)));
    EXPECT_FALSE(shaded(drawn, view->binCentre(141)));

    QSignalSpy low(&panel, &TuningPanel::lowDragged);
    QSignalSpy high(&panel, &TuningPanel::highDragged);
    drag(view, {view->binCentre(100), 40}, {view->binCentre(110), 40});
    ASSERT_FALSE(low.isEmpty());
    EXPECT_EQ(low.last().at(0).toInt(), 110);
    EXPECT_TRUE(high.isEmpty());
    drag(view, {view->binCentre(140), 40}, {view->binCentre(200), 40});
    ASSERT_FALSE(high.isEmpty());
    EXPECT_EQ(high.last().at(0).toInt(), 200);
    // Away from both lines a drag moves nothing.
    const qsizetype before = low.size() + high.size();
    drag(view, {view->binCentre(30), 40}, {view->binCentre(60), 40});
    EXPECT_EQ(low.size() + high.size(), before);

    // A band with nothing strictly inside marks nothing.
    panel.setThresholds(101, 100);
    EXPECT_EQ(panel.markedText(), "marked: 0 pixels (0.0 %)");
    EXPECT_FALSE(shaded(view->grab().toImage(), view->binCentre(100)));
}

TEST(TuningPanel, ChartKeepsOneMinuteMarksTheAlarmsAndDragsTheLimit)
{
    TuningPanel panel;
    panel.resize(560, 420);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    CollisionChart* chart = panel.chart();
    panel.addCollisionCount(0, 7);
    EXPECT_EQ(chart->sampleCount(), 0);  // Collision unchecked: no made-up counts
    EXPECT_EQ(panel.chartText(), "Collision is off: no counts");

    panel.setCounting(true);
    panel.setLimit(50);
    panel.addCollisionCount(0, 999);  // a minute and more before the rest: gone by then
    for (int i = 1; i <= 200; ++i)
        panel.addCollisionCount(61000 + i * 10, i == 150 ? 80 : i % 40);
    EXPECT_EQ(chart->sampleCount(), 200);
    EXPECT_EQ(chart->largest(), 80);
    EXPECT_EQ(chart->percentile99(), 39);
    EXPECT_EQ(panel.chartText(), "max 80, 99th percentile 39 over the last 60 s");

    QSignalSpy limit(&panel, &TuningPanel::limitDragged);
    const double x = chart->width() / 2.0;
    drag(chart, {x, chart->yOf(50)}, {x, chart->yOf(30)});
    ASSERT_FALSE(limit.isEmpty());
    EXPECT_NEAR(limit.last().at(0).toInt(), 30, 1);

    panel.setCounting(false);
    EXPECT_EQ(chart->sampleCount(), 0);
    EXPECT_EQ(panel.chartText(), "Collision is off: no counts");
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

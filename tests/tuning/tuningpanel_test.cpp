// The tuning window's charts driven with the mouse, and what they show.
#include "tuning/collisionchart.h"
#include "tuning/keyhistogramview.h"
#include "tuning/tuningpanel.h"

#include "settings/settingsmodel.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QMouseEvent>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

#include <ostream>

// Failures show the text, not its code units.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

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

// Text pixels (dark on the light base) anywhere in a rectangle of the picture.
bool inked(const QImage& image, QRectF where)
{
    const QRect r = where.toAlignedRect().intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 110)
                return true;
    return false;
}

// Nothing drawn touches the widget's outer rows and columns, where a clipped label would.
bool edgesClear(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    return !inked(image, QRectF(0, 0, w, 1)) && !inked(image, QRectF(0, h - 1, w, 1))
        && !inked(image, QRectF(0, 0, 1, h)) && !inked(image, QRectF(w - 1, 0, 1, h));
}

// A count axis: 0 first, then even steps of 1, 2 or 5 times a power of ten, the last not past the top.
void expectReadableSteps(std::span<const AxisTick> ticks, double top)
{
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].value, 0.0);
    const double step = ticks[1].value;
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    EXPECT_TRUE(mantissa == 1.0 || mantissa == 2.0 || mantissa == 5.0) << step;
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i].value, double(i) * step);
    EXPECT_LE(ticks.back().value, top);
    EXPECT_GT(ticks.back().value + step, top);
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

// The boxes and the lines are one value each: a box sets the model, the model sets the box, and
// the model's guard keeps them from echoing.
TEST(TuningPanel, BoxesAndTheModelFollowEachOther)
{
    struct Case {
        const char* name;
        QSpinBox* (TuningPanel::*box)() const;
        int (SettingsModel::*get)() const;
        void (SettingsModel::*set)(int);
        void (SettingsModel::*changed)(int);
        int largest;
    };
    const Case cases[] = {
        {"low", &TuningPanel::lowBox, &SettingsModel::thresholdLow, &SettingsModel::setThresholdLow,
            &SettingsModel::thresholdLowChanged, 255},
        {"high", &TuningPanel::highBox, &SettingsModel::thresholdHigh, &SettingsModel::setThresholdHigh,
            &SettingsModel::thresholdHighChanged, 255},
        {"limit", &TuningPanel::limitBox, &SettingsModel::limit, &SettingsModel::setLimit, &SettingsModel::limitChanged,
            900},
        {"full", &TuningPanel::fullBox, &SettingsModel::full, &SettingsModel::setFull, &SettingsModel::fullChanged, 255},
    };
    SettingsModel settings;
    settings.setThresholdHigh(140);
    settings.setThresholdLow(100);
    settings.setLimit(5);
    TuningPanel panel;
    panel.bindTo(settings);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSpinBox* box = (panel.*c.box)();
        EXPECT_EQ(box->value(), (settings.*c.get)());
        EXPECT_EQ(box->maximum(), c.largest);

        // Typing sets the model at every key, once each; an arrow moves it by one.
        QSignalSpy changed(&settings, c.changed);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, "77");
        EXPECT_EQ((settings.*c.get)(), 77);
        ASSERT_EQ(changed.size(), 2);
        EXPECT_EQ(changed.at(0).at(0).toInt(), 7);
        QTest::keyClick(box, Qt::Key_Up);
        EXPECT_EQ((settings.*c.get)(), 78);
        EXPECT_EQ(changed.size(), 3);

        // Set elsewhere (a bar moved, a line dragged), the value shows in the box.
        (settings.*c.set)(42);
        EXPECT_EQ(box->value(), 42);
        EXPECT_EQ(changed.size(), 4);
    }

    // A dragged line goes through the model into its box.
    settings.setThresholdHigh(140);
    KeyHistogramView* view = panel.histogram();
    drag(view, {view->binCentre(42), 40}, {view->binCentre(30), 40});
    EXPECT_EQ(settings.thresholdLow(), 30);
    EXPECT_EQ(panel.lowBox()->value(), 30);
}

// The pointer over a widget, sent to it alone: moving the shared X pointer would race the other
// suites on the same display.
void hover(QWidget* widget, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

TEST(TuningPanel, HoveringNamesTheBinOrTheFrameUnderThePointer)
{
    TuningPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    KeyHistogramView* view = panel.histogram();
    KeyBins bins{};
    bins[120] = 300;
    bins[121] = 40;
    panel.setKeys(bins, 340);
    // Over the key axis there is no bin.
    hover(view, QPointF(view->binCentre(121), view->plotArea().bottom() + 8).toPoint());
    EXPECT_EQ(view->hoverText(), "");
    const double middle = view->plotArea().center().y();
    hover(view, QPointF(view->binCentre(120), middle).toPoint());
    EXPECT_EQ(view->hoverText(), "key 120: 300 pixels");
    hover(view, QPointF(view->binCentre(121), middle).toPoint());
    EXPECT_EQ(view->hoverText(), "key 121: 40 pixels");
    // The next frame's count shows under a pointer that stays put.
    bins[121] = 7;
    panel.setKeys(bins, 307);
    EXPECT_EQ(view->hoverText(), "key 121: 7 pixels");
    hover(view, QPointF(view->binCentre(121), view->plotArea().bottom() + 8).toPoint());
    EXPECT_EQ(view->hoverText(), "");

    CollisionChart* chart = panel.chart();
    panel.setCounting(true);
    for (int i = 0; i <= 60; ++i)
        panel.addCollisionCount(i * 1000, i == 30 ? 33 : 2);  // a frame a second, for a minute
    const double level = chart->plotArea().center().y();
    hover(chart, QPointF(chart->xOf(30000), level).toPoint());
    EXPECT_EQ(chart->hoverText(), "-30.0 s: count 33");
    // Ten seconds later the same place shows another frame.
    for (int i = 61; i <= 70; ++i)
        panel.addCollisionCount(i * 1000, 2);
    EXPECT_EQ(chart->hoverText(), "-30.0 s: count 2");
    panel.setCounting(false);
    EXPECT_EQ(chart->hoverText(), "");
}

// At the window's own size both charts carry their tick labels beside the ticks, and none is cut
// off at an edge.
TEST(TuningPanel, ChartsShowTheirAxes)
{
    TuningPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    KeyHistogramView* view = panel.histogram();
    KeyBins bins{};
    bins[0] = 1000;
    bins[64] = 20;
    panel.setKeys(bins, 1020);
    panel.setThresholds(250, 5);
    expectReadableSteps(view->countTicks(), 1000);

    QImage drawn = view->grab().toImage();
    QRectF area = view->plotArea();
    const double below = area.bottom() + 6;  // under the tick marks
    for (int key : {0, 64, 128, 192, 255}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(inked(drawn, QRectF(view->binCentre(key) - 5, below, 10, drawn.height() - below)));
    }
    // Between the labelled ticks the axis margin stays clear.
    EXPECT_FALSE(inked(drawn, QRectF(view->binCentre(48) - 2, below, 4, drawn.height() - below)));
    for (const AxisTick& tick : view->countTicks()) {
        SCOPED_TRACE(tick.value);
        EXPECT_TRUE(inked(drawn, QRectF(0, view->yOf(tick.value) - 3, area.left() - 8, 6)));
    }
    EXPECT_TRUE(edgesClear(drawn));

    // On the log scale the counts go by powers of ten, and still match their heights.
    view->setLogScale(true);
    std::vector<double> values;
    for (const AxisTick& tick : view->countTicks())
        values.push_back(tick.value);
    EXPECT_EQ(values, (std::vector<double>{0, 1, 10, 100, 1000}));
    drawn = view->grab().toImage();
    EXPECT_TRUE(inked(drawn, QRectF(0, view->yOf(100) - 3, area.left() - 8, 6)));
    EXPECT_TRUE(inked(drawn, QRectF(0, view->yOf(1000) - 3, area.left() - 8, 6)));

    CollisionChart* chart = panel.chart();
    panel.setCounting(true);
    panel.setLimit(50);
    for (int i = 0; i <= 600; ++i)
        panel.addCollisionCount(i * 100, i % 70);
    expectReadableSteps(chart->countTicks(), 1.2 * 69 /* the scale's headroom over the largest */);
    drawn = chart->grab().toImage();
    area = chart->plotArea();
    for (double x : {area.left(), area.center().x(), area.right()}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(inked(drawn, QRectF(x - 5, area.bottom() + 6, 10, drawn.height() - area.bottom() - 6)));
    }
    for (const AxisTick& tick : chart->countTicks()) {
        SCOPED_TRACE(tick.value);
        EXPECT_TRUE(inked(drawn, QRectF(0, chart->yOf(tick.value) - 3, area.left() - 8, 6)));
    }
    EXPECT_TRUE(edgesClear(drawn));
}

}  // namespace

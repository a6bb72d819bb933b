// The measures of a run's track, fed frame by frame as the run log feeds them: jitter, gaps, the
// zones' entries and order, the latency to the goal, the calibration's unit, stillness; and the
// occupancy picture's time weights.
#include "runs/runheat.h"
#include "runs/runmeasures.h"

#include "image/baseimage.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr int64_t kFrameMs = 40;

struct Step {
    std::optional<QPointF> at;
    int zone = -1;
};

RunMeasured measure(const std::vector<Step>& steps, const RunMeasureRules& rules, const RunLayout& layout,
    std::vector<RunFrame>* kept = nullptr)
{
    RunMeasures measures;
    measures.begin(rules, layout);
    std::vector<RunFrame> frames;
    frames.reserve(steps.size());
    for (size_t k = 0; k < steps.size(); ++k) {
        frames.push_back(RunFrame{int64_t(k) * kFrameMs, 0, false, steps[k].at ? 10 : 0, steps[k].at, steps[k].zone});
        measures.advance(frames);
        // A frame is measured once its smoothing window is whole, never before.
        EXPECT_LE(measures.measured(), frames.size());
        if (measures.measured() > 0) {
            const int64_t lastMeasured = frames[measures.measured() - 1].timeMs;
            EXPECT_LT(lastMeasured + int64_t(std::llround(rules.smoothingS * 500)), frames.back().timeMs + 1);
        }
    }
    measures.finish(frames, int64_t(steps.size()) * kFrameMs);
    EXPECT_EQ(measures.measured(), frames.size());
    if (kept)
        *kept = frames;
    return measures.result();
}

RunLayout threeZones(double unitsPerPixel = 1, const QString& unit = "px")
{
    RunLayout layout;
    layout.zones
        = {{"start", RunZoneKind::Start, {}}, {"arm_1", RunZoneKind::Arm, {}}, {"goal", RunZoneKind::Goal, {}}};
    layout.unitsPerPixel = unitsPerPixel;
    layout.unit = unit;
    return layout;
}

TEST(RunMeasures, JitterAndGapsAddNoDistance)
{
    // Still at (50, 50) with a third of a pixel of jitter either way.
    std::vector<Step> still;
    for (int k = 0; k < 50; ++k)
        still.push_back({QPointF(50 + (k % 2 ? 0.33 : -0.33), 50)});
    const RunMeasureRules raw{0, 1, 2, 0.5};
    const RunMeasured jitter = measure(still, raw, RunLayout());
    EXPECT_EQ(jitter.distance, 0.0);
    EXPECT_EQ(jitter.immobileMs, 0) << "16.5 px a second of jitter is no stillness below 2";
    // Counted as movement without the least movement.
    EXPECT_NEAR(measure(still, RunMeasureRules{0, 0, 2, 0.5}, RunLayout()).distance, 49 * 0.66, 1e-6);
    // Smoothed over 0.4 s the jitter is below 2 px a second: the whole run is still.
    const RunMeasured smoothed = measure(still, RunMeasureRules{0.4, 1, 2, 0.5}, RunLayout());
    EXPECT_EQ(smoothed.immobileMs, 50 * kFrameMs);
    EXPECT_EQ(smoothed.unit, "px");

    // Seen, lost for five frames, seen again 100 pixels on: the jump is no distance.
    std::vector<Step> gap;
    for (int k = 0; k < 15; ++k)
        gap.push_back({k < 5 ? std::optional(QPointF(0, 0)) : k < 10 ? std::nullopt : std::optional(QPointF(100, 0))});
    std::vector<RunFrame> frames;
    const RunMeasured gapped = measure(gap, raw, RunLayout(), &frames);
    EXPECT_EQ(gapped.distance, 0.0);
    EXPECT_EQ(gapped.maxSpeed, 0.0);
    EXPECT_NEAR(gapped.seen, 10.0 / 15, 1e-9);
    EXPECT_FALSE(frames[7].speed.has_value());
    EXPECT_EQ(frames[10].speed, std::optional(0.0));
}

TEST(RunMeasures, ZonesEntriesOrderAndTheGoal)
{
    // start (3 frames), none (2), start (2), arm_1 (4), start (1), goal (3), none (1).
    const int zones[] = {0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 1, 0, 2, 2, 2, -1};
    std::vector<Step> steps;
    for (const int zone : zones)
        steps.push_back({QPointF(10, 10), zone});
    const RunMeasured m = measure(steps, RunMeasureRules{}, threeZones());
    EXPECT_EQ(m.zones, (QStringList{"start", "arm_1", "start", "goal"}));
    ASSERT_EQ(m.zoneTotals.size(), 3u);
    const struct {
        int entries;
        int64_t timeMs, firstMs;
    } truth[] = {{3, 6 * kFrameMs, 0}, {1, 4 * kFrameMs, 7 * kFrameMs}, {1, 3 * kFrameMs, 12 * kFrameMs}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(m.zoneTotals[i].name.toStdString());
        EXPECT_EQ(m.zoneTotals[i].entries, truth[i].entries);
        EXPECT_EQ(m.zoneTotals[i].timeMs, truth[i].timeMs);
        EXPECT_EQ(m.zoneTotals[i].firstEntryMs, std::optional(truth[i].firstMs));
    }
    EXPECT_EQ(m.goalLatencyMs, std::optional<int64_t>(12 * kFrameMs));
    // Never in the goal: no latency, no first entry.
    const RunMeasured never = measure({{QPointF(1, 1), 0}, {QPointF(1, 1), 1}}, RunMeasureRules{}, threeZones());
    EXPECT_EQ(never.goalLatencyMs, std::nullopt);
    EXPECT_EQ(never.zoneTotals[2].firstEntryMs, std::nullopt);
    EXPECT_EQ(never.zoneTotals[2].entries, 0);
}

// A straight run at 100 pixels a second between two still spans, a quarter of a unit a pixel: the
// distance, the speeds and the stillness in the unit, the smoothing shortening each still span by
// half its window.
TEST(RunMeasures, CalibratedDistanceSpeedAndStillness)
{
    std::vector<Step> steps;
    for (int k = 0; k < 175; ++k) {
        const double t = k * kFrameMs / 1000.0;
        const double x = t <= 1 ? 100 : t >= 5 ? 500 : 100 + 100 * (t - 1);
        steps.push_back({QPointF(x, 240), x < 140 ? 0 : x < 460 ? 1 : 2});
    }
    std::vector<RunFrame> frames;
    const RunMeasured m = measure(steps, RunMeasureRules{0.2, 1, 2, 0.5}, threeZones(0.25, "cm"), &frames);
    EXPECT_EQ(m.unit, "cm");
    EXPECT_NEAR(m.distance, 100, 0.5);
    EXPECT_NEAR(m.maxSpeed, 25, 1e-6);
    EXPECT_NEAR(m.meanSpeed, m.distance / 7.0, 1e-9);
    EXPECT_NEAR(frames[75].speed.value_or(-1), 25, 1e-6);
    // 1 s and 2 s still, less what the smoothing takes at each end of the move: half its window and a
    // frame at most.
    EXPECT_LE(m.immobileMs, 3000);
    EXPECT_GE(m.immobileMs, 3000 - 2 * (100 + kFrameMs));
    EXPECT_NEAR(m.zoneTotals[1].distance, 80, 1.5);
    // Without the calibration the same in pixels.
    EXPECT_NEAR(measure(steps, RunMeasureRules{0.2, 1, 2, 0.5}, threeZones()).distance, 400, 2);
}

TEST(RunHeat, CellsHoldTheTimeSpentInThem)
{
    std::vector<RunFrame> frames
        = {{0, 0, false, 1, QPointF(3, 3)}, {100, 0, false, 1, QPointF(4, 5)}, {300, 0, false, 1, std::nullopt},
            {400, 0, false, 1, QPointF(639.5, 479.5)}, {450, 0, false, 1, QPointF(-3, 5)}};
    const std::vector<double> cells = runOccupancy(frames, 1000);
    ASSERT_EQ(cells.size(), size_t(RunHeatLayout::kColumns * RunHeatLayout::kRows));
    EXPECT_NEAR(cells[0], 0.3, 1e-9);  // two frames in the first cell, until the frame without the object
    EXPECT_NEAR(cells.back(), 0.05, 1e-9);
    double total = 0;
    for (const double seconds : cells)
        total += seconds;
    EXPECT_NEAR(total, 0.35, 1e-9) << "no time for a frame without the object or outside the picture";
    tbw32image maze;
    const QImage picture = drawRunHeat(frames, threeZones(), 1000, maze);
    EXPECT_EQ(picture.size(), QSize(RunHeatLayout::kWidth, RunHeatLayout::kHeight));
    EXPECT_EQ(picture.pixel(2, 2), runHeatColour(1).rgb());
    EXPECT_EQ(picture.pixel(636, 476), runHeatColour(0.05 / 0.3).rgb());
}

// The key reads one way: from deep blue at 0 through red to yellow at the fullest cell, and cells
// whose times lie apart never share a colour (a half-full cell never looks like the fullest).
TEST(RunHeat, EveryColourOfTheKeyMeansOneTime)
{
    EXPECT_EQ(runHeatColour(0).hue(), 237);
    EXPECT_EQ(runHeatColour(2.0 / 3).hue(), 0);
    EXPECT_EQ(runHeatColour(1).hue(), 57);
    const auto apart = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    for (int i = 0; i <= 20; ++i)
        for (int j = i + 2; j <= 20; ++j)
            EXPECT_GT(apart(runHeatColour(i / 20.0), runHeatColour(j / 20.0)), 60) << i / 20.0 << " and " << j / 20.0;
}

}  // namespace

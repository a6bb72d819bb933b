// The object's trail: the lines of the last ten seconds fading with age, new lines after a long gap
// or a break, and a new trail when time goes back.

#include "pipeline/objecttrail.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

int linesOf(const ObjectTrail& trail)
{
    TOverlayLayerData layer;
    trail.drawInto(layer, kWidth, kHeight);
    return layer.ThickLineCount;
}

TEST(ObjectTrail, DrawsTheLastTenSecondsFadingWithAge)
{
    ObjectTrail trail;
    using P = ObjectTrail::Position;
    trail.add(0, P{10, 20});
    trail.add(5000, P{30, 20});
    trail.add(10000, P{50, 40});
    TOverlayLayerData layer;
    trail.drawInto(layer, kWidth, kHeight);
    ASSERT_EQ(layer.ThickLineCount, 2);
    // The first line joins the first two centres, in the overlay's normalised coordinates.
    EXPECT_FLOAT_EQ(layer.ThickLineVertices[0][0].X, 10.5f / kWidth);
    EXPECT_FLOAT_EQ(layer.ThickLineVertices[0][1].X, 30.5f / kWidth);
    EXPECT_FLOAT_EQ(layer.ThickLineVertices[0][0].Y, 20.5f / kHeight);
    // Each end's alpha is its weight: 1 at the newest point, 0.6 at 5 s, 0.2 at 10 s old.
    EXPECT_EQ(layer.ThickLineColors[0][0].A, 51);
    EXPECT_EQ(layer.ThickLineColors[0][1].A, 153);
    EXPECT_EQ(layer.ThickLineColors[1][0].A, 153);
    EXPECT_EQ(layer.ThickLineColors[1][1].A, 255);
    EXPECT_EQ(layer.ThickLineColors[1][1].R, 255);
    EXPECT_EQ(layer.ThickLineColors[1][1].G, 230);
    EXPECT_EQ(layer.ThickLineColors[1][1].B, 0);

    // Later on, only the points of the last ten seconds remain: those of 10000, 15350 and 15400.
    trail.add(15350, P{90, 40});
    trail.add(15400, P{95, 40});
    EXPECT_EQ(trail.size(), 3);
    EXPECT_EQ(linesOf(trail), 2);

    // A time that goes back is a new source: a new trail.
    trail.add(50, P{1, 1});
    EXPECT_EQ(trail.size(), 1);
    EXPECT_EQ(linesOf(trail), 0);
}

// Frames without an object between two with one: up to kBridgedFrames are joined over, more start a
// new line; so does a break, even with no frame missed.
TEST(ObjectTrail, ALongGapOrABreakStartsANewLine)
{
    using P = ObjectTrail::Position;
    struct Case {
        int missed;
        bool broken;
        int lines;
    };
    const int bridged = ObjectTrail::kBridgedFrames;
    for (const Case c : {Case{0, false, 2}, Case{1, false, 2}, Case{bridged, false, 2}, Case{bridged + 1, false, 1},
             Case{0, true, 1}, Case{2, true, 1}}) {
        ObjectTrail trail;
        int64_t ms = 0;
        trail.add(ms += 40, P{10, 10});
        trail.add(ms += 40, P{20, 10});
        if (c.broken)
            trail.breakLine();
        for (int i = 0; i < c.missed; ++i)
            trail.add(ms += 40, std::nullopt);
        trail.add(ms += 40, P{300, 200});
        EXPECT_EQ(linesOf(trail), c.lines) << c.missed << " missed, broken " << c.broken;
        // The line after a new start joins up again.
        trail.add(ms += 40, P{310, 200});
        EXPECT_EQ(linesOf(trail), c.lines + 1) << c.missed << " missed, broken " << c.broken;
    }
}

// However many frames come within the span, the storage stays as it is and holds the newest.
TEST(ObjectTrail, FastFramesKeepTheNewestWithinItsStorage)
{
    ObjectTrail trail;
    for (int i = 0; i < 3 * ObjectTrail::kCapacity; ++i)
        trail.add(i, ObjectTrail::Position{float(i % kWidth), 100});
    EXPECT_EQ(trail.size(), ObjectTrail::kCapacity);
    EXPECT_EQ(linesOf(trail), ObjectTrail::kCapacity - 1);
}

}  // namespace

// The object's trail: the lines of the last ten seconds, gaps where a frame had no object, and a new
// trail when time goes back.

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

TEST(ObjectTrail, DrawsTheLastTenSecondsWithGapsWhereThereWasNoObject)
{
    ObjectTrail trail;
    using P = ObjectTrail::Position;
    trail.add(0, P{10, 20});
    trail.add(100, P{30, 20});
    trail.add(200, std::nullopt);  // no object: no line to it or from it
    trail.add(300, P{50, 40});
    trail.add(400, P{70, 40});
    EXPECT_EQ(linesOf(trail), 2);

    TOverlayLayerData layer;
    trail.drawInto(layer, kWidth, kHeight);
    // The first line joins the first two centres, in the overlay's normalised coordinates.
    EXPECT_FLOAT_EQ(layer.ThickLineVertices[0][0].X, 10.5f / kWidth);
    EXPECT_FLOAT_EQ(layer.ThickLineVertices[0][1].X, 30.5f / kWidth);
    EXPECT_FLOAT_EQ(layer.ThickLineVertices[0][0].Y, 20.5f / kHeight);
    // The newest line is drawn strongest.
    EXPECT_GT(layer.ThickLineColors[1][0].A, layer.ThickLineColors[0][0].A);

    // Later on, only the points of the last ten seconds remain: those of 400, 10350 and 10400.
    trail.add(10350, P{90, 40});
    trail.add(10400, P{95, 40});
    EXPECT_EQ(trail.size(), 3);
    EXPECT_EQ(linesOf(trail), 2);

    // A time that goes back is a new source: a new trail.
    trail.add(50, P{1, 1});
    EXPECT_EQ(trail.size(), 1);
    EXPECT_EQ(linesOf(trail), 0);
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

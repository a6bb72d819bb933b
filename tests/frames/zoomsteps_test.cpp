/*
 * Checks the conversions between zoom and zoom bar position and the choice of the nearest zoom
 * step, using tables of worked values and a round trip.
 */
#include "gl/zoomsteps.h"

#include <gtest/gtest.h>

// Each doubling of the zoom adds 12.5 positions to the 50 of zoom 1, so 2 gives 62.5, rounded to
// 62, and 8 gives 87.5, rounded to 88.
TEST(ZoomToSlider, PowersOfTwoRoundHalvesToEven)
{
    struct Case {
        float zoom;
        int32_t position;
    };
    // 1/8, 1/2, 2 and 8 land exactly on halves.
    const Case cases[] = {{0.0625f, 0}, {0.125f, 12}, {0.25f, 25}, {0.5f, 38}, {1.0f, 50}, {2.0f, 62}, {4.0f, 75},
        {8.0f, 88}, {16.0f, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(ZoomToSlider(c.zoom), c.position) << c.zoom;
}

TEST(SliderToZoom, TellingPositions)
{
    struct Case {
        int32_t position;
        float zoom;
        float tolerance;
    };
    // A tolerance of 0 demands the exact power of two.
    const Case cases[] = {{0, 0.0625f, 0.0f}, {12, 0.1216f, 1e-4f}, {38, 0.514f, 1e-3f}, {50, 1.0f, 0.0f},
        {62, 1.945f, 1e-3f}, {99, 15.14f, 1e-2f}, {100, 16.0f, 0.0f}, {112, 31.12f, 1e-2f}};
    for (const Case& c : cases)
        EXPECT_NEAR(SliderToZoom(c.position), c.zoom, c.tolerance) << c.position;
}

TEST(SliderToZoom, EveryBarPositionComesBackFromItsZoom)
{
    // The zoom bar is set from the zoom it produced: it must not creep.
    for (int32_t position = 0; position <= 112; ++position)
        EXPECT_EQ(ZoomToSlider(SliderToZoom(position)), position);
}

TEST(NearestZoomStep, NearestStepAndTheLowerOnATie)
{
    struct Case {
        float zoom;
        float step;
    };
    // 0.75 lies 0.25 from both 0.5 and 1, so 0.5 wins; 16 lies above the highest step, 8.
    const Case cases[] = {{1.0f, 1.0f}, {3.0f, 2.0f}, {0.75f, 0.5f}, {1.5f, 1.0f}, {6.0f, 4.0f}, {16.0f, 8.0f},
        {0.01f, 0.125f}, {1.01f, 1.0f}, {0.0625f, 0.125f}};
    for (const Case& c : cases)
        EXPECT_EQ(NearestZoomStep(c.zoom), c.step) << c.zoom;
}

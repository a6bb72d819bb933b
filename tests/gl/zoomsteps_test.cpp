#include "gl/zoomsteps.h"

#include <gtest/gtest.h>

#include <cmath>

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
    const Case cases[] = {{1.0f, 1.0f}, {3.0f, 2.0f}, {0.75f, 0.5f}, {1.5f, 1.0f}, {6.0f, 4.0f}, {16.0f, 8.0f},
        {0.01f, 0.125f}, {1.01f, 1.0f}, {0.0625f, 0.125f}};
    for (const Case& c : cases)
        EXPECT_EQ(NearestZoomStep(c.zoom), c.step) << c.zoom;
}

TEST(WheelZoom, FourNotchesDoubleAndTheEndsHold)
{
    const float notch = std::exp2(0.25f);
    struct Case {
        float zoom;
        int32_t notches;
        float to;
    };
    const Case cases[] = {
        {1.0f, 1, notch},
        {1.0f, -1, 1.0f / notch},
        // Four notches land on the power of two itself, so the presets and Zoom+ meet the wheel there.
        {1.0f, 4, 2.0f},
        {0.5f, -4, 0.25f},
        {2.0f, -4, 1.0f},
        // From between two notches (the zoom bar's 1.945) the first goes to the next one its way.
        {SliderToZoom(62), 1, 2.0f},
        {SliderToZoom(62), -1, 2.0f / notch},
        {3.0f, 1, 2.0f * notch * notch * notch},
        // The ends of Zoom+ and Zoom-, and a zoom beyond them counting from the nearer one.
        {16.0f, 1, 16.0f},
        {12.0f, 3, 16.0f},
        {0.0625f, -1, 0.0625f},
        {32.0f, -4, 8.0f},
        {0.0f, 1, 0.0625f * notch},
        {std::nanf(""), 4, 0.125f},
        {1.3f, 0, 1.3f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(WheelZoom(c.zoom, c.notches), c.to, c.to * 1e-6f) << c.zoom << " by " << c.notches;
    // Exactly, where a preset or a zoom button must recognise the level.
    EXPECT_EQ(WheelZoom(1.0f, 4), 2.0f);
    EXPECT_EQ(WheelZoom(WheelZoom(WheelZoom(WheelZoom(1.0f, -1), -1), -1), -1), 0.5f);
}

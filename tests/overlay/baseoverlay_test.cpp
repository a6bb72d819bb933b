/*
 * Checks the overlay's text storage and copying: pixel positions become fractions of the layer's
 * size, and a text's colour and position sit at the same index as the text. Each test builds its
 * own layer or set, and gives it a size before adding text because AddText divides by that size.
 * The colour and position arrays are longer than the list of texts, so the number of texts is read
 * from Texts, not from them. Clear and Assign change the content and leave the size alone.
 */
#include "overlay/baseoverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TOverlayLayerData sizedLayer(int32_t width = 640, int32_t height = 480)
{
    TOverlayLayerData layer;
    layer.Width = width;
    layer.Height = height;
    return layer;
}

// Copies the colour's bytes as they lie in memory, so the expected values hold where the low byte
// comes first.
uint32_t asInteger(TOverlayColor color)
{
    uint32_t value;
    std::memcpy(&value, &color, sizeof value);
    return value;
}

}  // namespace

TEST(OverlayLayer, AddTextNormalisesThePositionAndMakesTheColourOpaque)
{
    TOverlayLayerData layer = sizedLayer();
    layer.AddText("centre", 0x7F0000FF, 320, 240);
    // An empty text still takes a slot. Its X is 620 / 640 = 0.96875, and Y at the full height
    // gives exactly 1.
    layer.AddText("", 65280, 620, 480);
    ASSERT_EQ(layer.Texts.size(), 2u);
    EXPECT_EQ(layer.Texts[1], "");
    EXPECT_FLOAT_EQ(layer.TextPositions[0].X, 0.5f);
    EXPECT_FLOAT_EQ(layer.TextPositions[0].Y, 0.5f);
    EXPECT_FLOAT_EQ(layer.TextPositions[1].X, 0.96875f);
    EXPECT_FLOAT_EQ(layer.TextPositions[1].Y, 1.0f);
    // Red in the low byte, alpha 255 whatever the high byte said.
    EXPECT_EQ(asInteger(layer.TextColors[0]), 0xFF0000FFu);
    EXPECT_EQ(asInteger(layer.TextColors[1]), 0xFF00FF00u);
}

TEST(OverlayLayer, TextArraysGrowInHundredsAndSurviveClear)
{
    TOverlayLayerData layer = sizedLayer();
    layer.AddText("0", 0, 0, 0);
    EXPECT_EQ(layer.TextColors.size(), 100u);
    for (int i = 1; i < 99; ++i)
        layer.AddText(std::to_string(i), i, float(i), 0);
    EXPECT_EQ(layer.TextColors.size(), 100u);
    // The hundredth text already grows the arrays to 200, although 100 slots would have held it;
    // the 99 before it must keep their values.
    layer.AddText("99", 99, 99, 0);
    EXPECT_EQ(layer.TextColors.size(), 200u);
    EXPECT_EQ(layer.TextPositions.size(), 200u);
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(layer.TextColors[i].R, i) << i;
    EXPECT_FLOAT_EQ(layer.TextPositions[98].X, 98.0f / 640);

    layer.QuadCount = 2;
    layer.DashedLineCount = 1;
    layer.Clear();
    EXPECT_TRUE(layer.Texts.empty());
    EXPECT_EQ(
        layer.QuadCount + layer.TriangleCount + layer.LineCount + layer.ThickLineCount + layer.DashedLineCount, 0);
    EXPECT_EQ(layer.TextColors.size(), 200u);
    EXPECT_EQ(layer.Width, 640);
    // After Clear the next text goes to slot 0 again, in the arrays already grown.
    layer.AddText("again", 2, 0, 0);
    EXPECT_EQ(layer.TextColors[0].R, 2);
    EXPECT_EQ(layer.TextColors.size(), 200u);
}

TEST(OverlayLayer, ZeroSizedLayerStoresANonFinitePosition)
{
    TOverlayLayerData layer = sizedLayer(0, 0);
    // 10 / 0 gives infinity and 0 / 0 gives NaN; the text is stored all the same.
    layer.AddText("lost", 255, 10, 0);
    ASSERT_EQ(layer.Texts.size(), 1u);
    EXPECT_FALSE(std::isfinite(layer.TextPositions[0].X));
    EXPECT_FALSE(std::isfinite(layer.TextPositions[0].Y));
}

TEST(OverlayLayer, AssignCopiesContentButKeepsTheSize)
{
    TOverlayLayerData source = sizedLayer(100, 50);
    for (int i = 0; i < 3; ++i)
        source.AddText("s" + std::to_string(i), i, float(10 * i), 5);
    source.QuadVertices.resize(2);
    source.QuadColors.resize(2);
    source.QuadVertices[1][3] = {0.25f, 0.75f};
    source.QuadCount = 2;

    TOverlayLayerData target = sizedLayer();
    // More texts than the source has, so that leftovers would show if Assign did not replace the
    // list.
    for (int i = 0; i < 7; ++i)
        target.AddText("t", 9, 0, 0);
    target.Assign(source);
    EXPECT_EQ(target.Texts, source.Texts);
    EXPECT_EQ(target.TextColors.size(), 100u);
    // The fraction is copied as it is: 20 / 100 = 0.2, not worked out again for the target's width
    // of 640.
    EXPECT_FLOAT_EQ(target.TextPositions[2].X, 0.2f);
    EXPECT_EQ(target.TextColors[2].R, 2);
    EXPECT_EQ(target.QuadCount, 2);
    EXPECT_FLOAT_EQ(target.QuadVertices[1][3].Y, 0.75f);
    EXPECT_EQ(target.Width, 640);
    EXPECT_EQ(target.Height, 480);

    // The copy is independent of its source.
    source.Texts[0] = "changed";
    source.QuadVertices[1][3].Y = 0;
    EXPECT_EQ(target.Texts[0], "s0");
    EXPECT_FLOAT_EQ(target.QuadVertices[1][3].Y, 0.75f);
}

TEST(OverlaySet, SizesClearsAndAssignsItsFiveLayers)
{
    TOverlaydata set;
    set.SetWidth(640);
    set.SetHeight(480);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(set.Layers[i].Width, 640);
        EXPECT_EQ(set.Layers[i].Height, 480);
        set.Layers[i].AddText("layer " + std::to_string(i), 255, 320, 240);
    }
    // Layers are numbered from 1 to 5, so both neighbours of that range must throw.
    EXPECT_THROW(set.Layers[0], std::out_of_range);
    EXPECT_THROW(set.Layers[6], std::out_of_range);

    TOverlaydata other;
    other.SetWidth(10);
    other.SetHeight(10);
    other.Layers[3].AddText("from other", 65280, 5, 5);
    set.Assign(other);
    EXPECT_EQ(set.Width, 640);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(set.Layers[i].Width, 640);
    // Layer 1 is empty in the other set, so assigning it also removes the text it had here.
    EXPECT_TRUE(set.Layers[1].Texts.empty());
    ASSERT_EQ(set.Layers[3].Texts.size(), 1u);
    EXPECT_FLOAT_EQ(set.Layers[3].TextPositions[0].X, 0.5f);

    set.Clear();
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(set.Layers[i].Texts.empty());
    EXPECT_EQ(set.Width, 640);
    EXPECT_EQ(set.Height, 480);
}

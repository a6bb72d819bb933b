// What the overlay renderers draw over the image, read back from the view's framebuffer.

#include "gltest_support.h"

#include <QFontMetrics>

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace {

TOverlayColor Color(Rgb c)
{
    return {static_cast<uint8_t>(c.R), static_cast<uint8_t>(c.G), static_cast<uint8_t>(c.B), 255};
}

void AddQuad(TOverlayLayerData& layer, float x0, float y0, float x1, float y1, std::array<Rgb, 4> corners)
{
    layer.QuadVertices.push_back({TOverlayPoint{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    layer.QuadColors.push_back({Color(corners[0]), Color(corners[1]), Color(corners[2]), Color(corners[3])});
    layer.QuadCount = static_cast<int32_t>(layer.QuadVertices.size());
}

void AddQuad(TOverlayLayerData& layer, float x0, float y0, float x1, float y1, Rgb c)
{
    AddQuad(layer, x0, y0, x1, y1, {c, c, c, c});
}

constexpr Rgb Red{255, 0, 0};
constexpr Rgb Green{0, 255, 0};
constexpr Rgb Blue{0, 0, 255};
constexpr Rgb White{255, 255, 255};

// Panel pixel of a normalised point in fit mode at zoom 1.
int PanelX(float x)
{
    return static_cast<int>(x * ViewTest::PanelWidth);
}
int PanelY(float y)
{
    return static_cast<int>(y * ViewTest::PanelHeight);
}

class OverlayTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        if (HasFatalFailure())
            return;
        Set.SetWidth(640);
        Set.SetHeight(480);
    }

    // Hands the set to the view as the image frame does, then paints and reads back.
    QImage ShowSet()
    {
        View->SetLayers(Set);
        View->UploadOverlays();
        return Show();
    }

    TOverlaydata Set;
};

TEST_F(OverlayTest, LayersAtOrAboveTheDetailLevelAreNotDrawn)
{
    // Layer i paints a stripe of its own colour in column i.
    const Rgb colours[5] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 0}, {0, 250, 250}};
    for (int i = 1; i <= 5; ++i)
        AddQuad(Set.Layers[i], 0.1f * i, 0.2f, 0.1f * i + 0.05f, 0.8f, colours[i - 1]);

    for (int detail : {1, 3, 5, 6}) {
        View->SetDetail(detail);
        const QImage frame = ShowSet();
        for (int i = 1; i <= 5; ++i) {
            const bool shown = Near(PixelAt(frame, PanelX(0.1f * i + 0.025f), PanelY(0.5f)), colours[i - 1], 2);
            EXPECT_EQ(shown, i < detail) << "layer " << i << " at detail " << detail;
        }
    }
}

TEST_F(OverlayTest, QuadCornerColoursBlendSmoothly)
{
    AddQuad(Set.Layers[1], 0.25f, 0.25f, 0.75f, 0.75f, {Red, Green, Blue, White});
    const QImage frame = ShowSet();
    const int left = PanelX(0.25f), right = PanelX(0.75f) - 1, top = PanelY(0.25f), bottom = PanelY(0.75f) - 1;
    const auto mix = [](Rgb a, Rgb b) { return Rgb{(a.R + b.R) / 2, (a.G + b.G) / 2, (a.B + b.B) / 2}; };
    EXPECT_TRUE(Near(PixelAt(frame, left, top), Red, 8));
    EXPECT_TRUE(Near(PixelAt(frame, right, top), Green, 8));
    EXPECT_TRUE(Near(PixelAt(frame, right, bottom), Blue, 8));
    EXPECT_TRUE(Near(PixelAt(frame, left, bottom), White, 8));
    EXPECT_TRUE(Near(PixelAt(frame, (left + right) / 2, top), mix(Red, Green), 8));
    EXPECT_TRUE(Near(PixelAt(frame, left, (top + bottom) / 2), mix(Red, White), 8));
    EXPECT_TRUE(Near(PixelAt(frame, left - 2, top - 2), Background, 2)) << "the quad spills over its corner";
}

TEST_F(OverlayTest, EachPrimitiveKindDrawsWithItsWidthAndPattern)
{
    // Horizontal lines at three heights: thin, thick and dashed; one triangle below them.
    TOverlayLayerData& layer = Set.Layers[2];
    const auto line = [](float y) { return TOverlayLineVertices{TOverlayPoint{0.1f, y}, {0.9f, y}}; };
    const TOverlayLineColors red{Color(Red), Color(Red)};
    layer.LineVertices = {line(0.2f)};
    layer.LineColors = {red};
    layer.LineCount = 1;
    layer.ThickLineVertices = {line(0.4f)};
    layer.ThickLineColors = {red};
    layer.ThickLineCount = 1;
    layer.DashedLineVertices = {line(0.6f)};
    layer.DashedLineColors = {red};
    layer.DashedLineCount = 1;
    layer.TriangleVertices = {{TOverlayPoint{0.4f, 0.75f}, {0.6f, 0.75f}, {0.5f, 0.95f}}};
    layer.TriangleColors = {{Color(Green), Color(Green), Color(Green)}};
    layer.TriangleCount = 1;
    const QImage frame = ShowSet();

    const auto redRowsAt = [&](int x, int fromY, int toY) {
        int rows = 0;
        for (int y = fromY; y < toY; ++y)
            rows += IsRed(PixelAt(frame, x, y));
        return rows;
    };
    const int x = PanelX(0.5f);
    EXPECT_EQ(redRowsAt(x, PanelY(0.1f), PanelY(0.3f)), 1) << "thin line";
    EXPECT_EQ(redRowsAt(x, PanelY(0.3f), PanelY(0.5f)), 5) << "thick line";

    // The dashed line alternates runs of 8 drawn and 8 skipped pixels along its length.
    int dashedRow = -1;
    for (int y = PanelY(0.5f); y < PanelY(0.7f) && dashedRow < 0; ++y) {
        for (int px = PanelX(0.1f); px < PanelX(0.9f); ++px)
            if (IsRed(PixelAt(frame, px, y)))
                dashedRow = y;
    }
    ASSERT_GE(dashedRow, 0) << "no dashed line";
    std::vector<int> runs;
    bool drawn = IsRed(PixelAt(frame, PanelX(0.1f), dashedRow));
    int run = 0;
    for (int px = PanelX(0.1f); px < PanelX(0.9f); ++px) {
        if (IsRed(PixelAt(frame, px, dashedRow)) == drawn) {
            ++run;
            continue;
        }
        runs.push_back(run);
        drawn = !drawn;
        run = 1;
    }
    ASSERT_GE(runs.size(), 6u);
    // The first run may be cut by where the line starts; the inner ones are whole.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], 8) << "run " << i;

    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.5f), PanelY(0.8f)), Green, 2)) << "triangle";
    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.42f), PanelY(0.9f)), Background, 2)) << "triangle spills";
    // Primitives restore the state that the image needs: lighting and texturing.
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_RECTANGLE_ARB));
}

// The trail's thick lines carry their fading weight as alpha: each pixel is that share of the line's
// colour over what lies beneath, varying smoothly along a line whose ends weigh differently.
TEST_F(OverlayTest, ThickLinesBlendOverThePictureByTheirAlpha)
{
    TOverlayLayerData& layer = Set.Layers[2];
    const Rgb yellow{255, 230, 0};
    const auto weighted = [&](uint8_t alpha) { return TOverlayColor{255, 230, 0, alpha}; };
    // Upper line: one weight along it; lower line: from 1 at the left to 0.2 at the right.
    layer.ThickLineVertices = {{TOverlayPoint{0.1f, 0.3f}, {0.9f, 0.3f}}, {TOverlayPoint{0.1f, 0.6f}, {0.9f, 0.6f}}};
    layer.ThickLineColors = {{weighted(153), weighted(153)}, {weighted(255), weighted(51)}};
    layer.ThickLineCount = 2;
    const QImage frame = ShowSet();

    const auto over = [&](double weight) {
        const auto mix = [&](int top, int under) { return int(std::lround(weight * top + (1 - weight) * under)); };
        return Rgb{mix(yellow.R, Background.R), mix(yellow.G, Background.G), mix(yellow.B, Background.B)};
    };
    const Rgb middle = PixelAt(frame, PanelX(0.5f), PanelY(0.3f));
    EXPECT_TRUE(Near(middle, over(0.6), 3)) << middle.R << "," << middle.G << "," << middle.B;
    // Along the lower line the weight falls linearly with the distance from its left end.
    for (const float at : {0.1f, 0.5f, 0.9f}) {
        const double weight = 1.0 - 0.8 * (at - 0.1) / 0.8;
        const int x = std::clamp(PanelX(at), PanelX(0.1f) + 1, PanelX(0.9f) - 2);
        const Rgb pixel = PixelAt(frame, x, PanelY(0.6f));
        EXPECT_TRUE(Near(pixel, over(weight), 4)) << "at " << at << ": " << pixel.R << "," << pixel.G << "," << pixel.B;
    }
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "blending stays on for the image";
}

TEST_F(OverlayTest, RepaintBeforeTheNextUploadDrawsExactlyWhatWasUploaded)
{
    TOverlayLayerData& layer = Set.Layers[1];
    AddQuad(layer, 0.1f, 0.1f, 0.3f, 0.3f, Red);
    AddQuad(layer, 0.4f, 0.4f, 0.5f, 0.5f, Blue);
    View->SetLayers(Set);
    View->UploadOverlays();

    // Between a change of the layer and the next Upload the buffers hold the old primitives: the
    // repaint draws those, neither fewer nor more.
    TOverlayLayerData& held = View->GetOverlay(1)->LayerData;
    AddQuad(held, 0.6f, 0.6f, 0.8f, 0.8f, Green);
    QImage frame = Show();
    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.2f), PanelY(0.2f)), Red, 2));
    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.45f), PanelY(0.45f)), Blue, 2));
    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.7f), PanelY(0.7f)), Background, 2)) << "drew past the upload";
    held.QuadCount = 1;
    frame = Show();
    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.45f), PanelY(0.45f)), Blue, 2)) << "dropped an uploaded quad";

    held.QuadCount = 3;
    View->UploadOverlays();
    frame = Show();
    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.7f), PanelY(0.7f)), Green, 2));

    // A count beyond what the arrays hold uploads only what is there.
    held.QuadCount = 1000;
    View->UploadOverlays();
    frame = Show();
    EXPECT_TRUE(Near(PixelAt(frame, PanelX(0.7f), PanelY(0.7f)), Green, 2));
}

TEST_F(OverlayTest, TextStartsAtItsAnchorAndAdvancesByTheGlyphWidths)
{
    Set.Layers[1].AddText("HHHH", 255, 320, 240);
    const QImage frame = ShowSet();
    const Found red = FindPixels(frame, IsRed);
    ASSERT_GT(red.Count, 0);
    const int anchorX = PanelX(0.5f), baseline = PanelY(0.5f);
    EXPECT_NEAR(red.Left, anchorX, 3);
    EXPECT_NEAR(red.Bottom, baseline - 1, 2) << "H sits on the base line";
    EXPECT_LT(red.Top, baseline - 4);

    // Four glyphs advance by four advance widths: the last H ends one advance minus its side bearing early.
    const QFont font = View->GetOverlay(1)->Font.Realise(View->logicalDpiY());
    const int advance = QFontMetrics(font).horizontalAdvance(QChar('H'));
    const int oneH = QFontMetrics(font).boundingRect(QChar('H')).width();
    EXPECT_NEAR(red.Right - red.Left + 1, 3 * advance + oneH, 2);
}

struct TextCase {
    const char* Name;
    float Zoom;
    float OffsetX;
    float AnchorX;  // image pixels of a 640 x 480 set
    float AnchorY;
    bool Drawn;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TextPlacement : public OverlayTest, public ::testing::WithParamInterface<TextCase> { };

TEST_P(TextPlacement, TextShowsOnlyWhenItsAnchorIsInView)
{
    const TextCase c = GetParam();
    View->SetZoom(c.Zoom, c.Zoom);
    View->SetOffsetX(c.OffsetX);
    Set.Layers[1].AddText("WWWWWW", 255, c.AnchorX, c.AnchorY);
    const Found red = FindPixels(ShowSet(), IsRed);
    EXPECT_EQ(red.Count > 0, c.Drawn);
    if (c.Drawn && c.AnchorX > 600) {
        EXPECT_EQ(red.Right, PanelWidth - 1) << "a text over the picture is cut only at the panel's edge";
    }
}

INSTANTIATE_TEST_SUITE_P(Anchors, TextPlacement,
    ::testing::Values(TextCase{"NearTheRightEdge", 1.0f, 0.0f, 620, 460, true},
        TextCase{"OutsideAtZoom2", 2.0f, 0.0f, 620, 460, false},
        // Anchored just left of the view: the text would reach into it, but is skipped whole.
        TextCase{"LeftOfTheView", 1.0f, 0.1f, 40, 240, false},
        TextCase{"InsideAfterPanning", 1.0f, 0.1f, 100, 240, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OverlayTest, TextsWithoutPlaceOrGlyphsDrawNothingAndSpoilNoOtherText)
{
    TOverlayLayerData& layer = Set.Layers[1];
    layer.AddText("", 255, 100, 100);
    layer.AddText("HH", 255, 320, 240);
    const Found alone = FindPixels(ShowSet(), IsRed);
    ASSERT_GT(alone.Count, 0);

    // A layer of width 0 places its text at infinity.
    TOverlayLayerData unplaced;
    unplaced.AddText("HHHH", 255, 100, 100);
    layer.Texts.insert(layer.Texts.begin() + 1, unplaced.Texts[0]);
    layer.TextPositions.insert(layer.TextPositions.begin() + 1, unplaced.TextPositions[0]);
    layer.TextColors.insert(layer.TextColors.begin() + 1, unplaced.TextColors[0]);
    ASSERT_FALSE(std::isfinite(layer.TextPositions[1].X));
    // Codes outside 32 to 127 have no glyph: an accented letter and a control code are skipped.
    layer.Texts[2] = "H\xc3\xa9\x01H";
    const Found mixed = FindPixels(ShowSet(), IsRed);
    EXPECT_EQ(mixed.Count, alone.Count);
    EXPECT_EQ(mixed.Left, alone.Left);
    EXPECT_EQ(mixed.Right, alone.Right);
}

TEST_F(OverlayTest, WindowOverlayIsFixedToThePanelInImagePixels)
{
    auto image = MakeImage(160, 120, [](int, int) { return Rgb{0, 0, 0}; });
    View->SetImage(image->Width, image->Height, image->GetBits());
    View->SetZoom(2.0f, 2.0f);
    View->SetOffsets(0.3f, 0.3f);
    View->Redraw();
    TOverlayLayerData own;
    own.Width = image->Width;
    own.Height = image->Height;
    AddQuad(own, 0.25f, 0.5f, 0.5f, 0.75f, Green);
    View->WindowOverlay->SetData(own);
    View->UploadOverlays();
    const Found green = FindPixels(Show(), [](Rgb c) { return Near(c, Green, 2); });
    // (x, y) lands x image widths and y image heights of panel pixels from the top-left corner.
    EXPECT_EQ(green.Left, 40);
    EXPECT_EQ(green.Right, 79);
    EXPECT_EQ(green.Top, 60);
    EXPECT_EQ(green.Bottom, 89);
}

// GL objects of the view's context: display lists and buffers with names up to a bound.
int CountLists()
{
    int n = 0;
    for (GLuint name = 1; name < 8192; ++name)
        n += glIsList(name) == GL_TRUE;
    return n;
}

int CountBuffers()
{
    const auto& gl = GLBufferFunctions();
    int n = 0;
    for (GLuint name = 1; name < 8192; ++name)
        n += gl.IsBuffer(name) == GL_TRUE;
    return n;
}

TEST_F(OverlayTest, FontSizeChangeRebuildsExactlyOneSetOfGlyphListsAndBuffers)
{
    ASSERT_TRUE(GLBufferFunctions().Available);
    // Every kind uploaded, so that all ten buffers of each renderer exist as buffers.
    for (int i = 1; i <= 5; ++i) {
        TOverlayLayerData& layer = Set.Layers[i];
        AddQuad(layer, 0.0f, 0.0f, 0.01f, 0.01f, Blue);
        layer.TriangleVertices = {{TOverlayPoint{0, 0}, {0.01f, 0}, {0, 0.01f}}};
        layer.TriangleColors = {{Color(Blue), Color(Blue), Color(Blue)}};
        layer.TriangleCount = 1;
        for (auto* kind : {&layer.LineVertices, &layer.ThickLineVertices, &layer.DashedLineVertices})
            *kind = {{TOverlayPoint{0, 0}, {0.01f, 0}}};
        for (auto* kind : {&layer.LineColors, &layer.ThickLineColors, &layer.DashedLineColors})
            *kind = {{Color(Blue), Color(Blue)}};
        layer.LineCount = layer.ThickLineCount = layer.DashedLineCount = 1;
    }
    Set.Layers[1].AddText("HHHH", 255, 320, 240);
    View->FontSizes = {10, 10, 10, 10, 10, 10};
    View->ApplyFontSizes();
    const Found small = FindPixels(ShowSet(), IsRed);
    ASSERT_TRUE(View->MakeGLCurrent());
    const int lists = CountLists();
    const int buffers = CountBuffers();
    EXPECT_EQ(lists, 6 * TGLOverlay::GlyphCount);

    View->FontSizes = {30, 30, 30, 30, 30, 30};
    View->ApplyFontSizes();
    View->GetOverlay(1)->CreateGLObjects();
    const Found large = FindPixels(ShowSet(), IsRed);
    ASSERT_TRUE(View->MakeGLCurrent());
    EXPECT_EQ(CountLists(), lists);
    EXPECT_EQ(CountBuffers(), buffers);
    std::set<GLuint> names;
    for (int i = 1; i <= 5; ++i) {
        const TGLOverlay& o = *View->GetOverlay(i);
        for (GLuint TGLOverlay::*field : TGLOverlay::BufferFields) {
            EXPECT_TRUE(GLBufferFunctions().IsBuffer(o.*field));
            names.insert(o.*field);
        }
    }
    EXPECT_EQ(names.size(), 50u);
    // The new glyphs are drawn at the new size.
    ASSERT_GT(small.Count, 0);
    EXPECT_GT(large.Bottom - large.Top, 2 * (small.Bottom - small.Top));
}

}  // namespace

namespace {

TEST_F(OverlayTest, FontSizesAtTheEndsOfTheirRangeDrawTheLargestGlyphsNotTinyOnes)
{
    // Slot 0 is the panel-anchored renderer; these are slots 1 and 2, layers 1 and 2.
    Set.Layers[1].AddText("H", 255, 20, 460);
    Set.Layers[2].AddText("H", 255, 20, 460);
    View->FontSizes = {0, INT32_MAX, INT32_MIN, 0, 0, 0};
    View->ApplyFontSizes();
    View->SetDetail(2);
    const Found huge = FindPixels(ShowSet(), IsRed);
    View->SetDetail(3);
    View->GetOverlay(1)->SetVisible(false);
    const Found huger = FindPixels(ShowSet(), IsRed);
    for (const Found& f : {huge, huger}) {
        // Either way the glyph is far taller than the panel's lower half.
        ASSERT_GT(f.Count, 0);
        EXPECT_EQ(f.Top, 0) << "a size at the end of its range fell back to a small font";
    }
}

}  // namespace

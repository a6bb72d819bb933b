// The view's zoom and pan arithmetic, without a view: points of the view are fractions of its size.

#include "gl/viewtransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Zooms, scales and offsets are floats, good to about seven digits, so points worked out from them
// are compared within a millionth rather than exactly.
constexpr double Tolerance = 1e-6;

// Leaves KeepAspect at the default that ViewTransform gives it; Keeping turns it on. Offsets are
// fractions of the picture, and a scale is the picture's size over the view's, so 0.5 means a
// picture half as wide or high as the view.
ViewTransform View(bool fitMode, float zoomX, float zoomY, float offsetX, float offsetY, float scaleX, float scaleY)
{
    ViewTransform view;
    view.FitMode = fitMode;
    view.ZoomX = zoomX;
    view.ZoomY = zoomY;
    view.OffsetX = offsetX;
    view.OffsetY = offsetY;
    view.ScaleX = scaleX;
    view.ScaleY = scaleY;
    return view;
}

// The same view with the picture's proportions kept.
ViewTransform Keeping(ViewTransform view)
{
    // The parameter is a copy, so the caller's view stays as it was and can still be compared with
    // the result.
    view.KeepAspect = true;
    return view;
}

// EXPECT rather than ASSERT, so that a miss in x still reports y and the remaining rows still run;
// the name tells which row failed.
void ExpectNear(QPointF got, QPointF want, const char* name)
{
    EXPECT_NEAR(got.x(), want.x(), Tolerance) << name;
    EXPECT_NEAR(got.y(), want.y(), Tolerance) << name;
}

// In fit mode an axis spans 1 / zoom of the picture, in true scale 1 / (zoom x scale). The last
// row in x: 1 / (2 x 0.25) = 2, so the view runs from its offset 0.5 to 2.5; in y 1 / (4 x 0.5) =
// 0.5, from 0 to 0.5. Results above 1 are points past the picture's end.
TEST(ViewTransform, TheViewShowsFromTheOffsetsAcrossItsSpan)
{
    struct Case {
        const char* Name;
        ViewTransform View;
        QPointF TopLeft;
        QPointF BottomRight;
    };
    // Scales of 0.5 are a 640 x 480 picture in a 1280 x 960 view; fit mode ignores them.
    const Case cases[] = {
        {"fit, zoom 1: the whole picture", View(true, 1, 1, 0, 0, 0.5f, 0.5f), {0, 0}, {1, 1}},
        {"fit, zoom 2: the centre half", View(true, 2, 2, 0.25f, 0.25f, 0.5f, 0.5f), {0.25, 0.25}, {0.75, 0.75}},
        {"fit, each axis its own zoom", View(true, 2, 4, 0.125f, 0.25f, 1, 1), {0.125, 0.25}, {0.625, 0.5}},
        {"true scale, zoom 1: twice the picture", View(false, 1, 1, 0, 0, 0.5f, 0.5f), {0, 0}, {2, 2}},
        {"true scale, each axis its own zoom and scale", View(false, 2, 4, 0.5f, 0, 0.25f, 0.5f), {0.5, 0}, {2.5, 0.5}},
    };
    for (const Case& c : cases) {
        ExpectNear(c.View.ViewToImage(0, 0), c.TopLeft, c.Name);
        ExpectNear(c.View.ViewToImage(1, 1), c.BottomRight, c.Name);
        // Linear in between: a quarter of the way down, half way across.
        const QPointF quarter(
            (c.TopLeft.x() + c.BottomRight.x()) / 2, c.TopLeft.y() + (c.BottomRight.y() - c.TopLeft.y()) / 4);
        ExpectNear(c.View.ViewToImage(0.5, 0.25), quarter, c.Name);
        // The span must agree with the distance between the two edges, since both describe the
        // same shown part.
        EXPECT_NEAR(c.View.SpanX(), c.BottomRight.x() - c.TopLeft.x(), Tolerance) << c.Name;
        EXPECT_NEAR(c.View.SpanY(), c.BottomRight.y() - c.TopLeft.y(), Tolerance) << c.Name;
    }
}

// The first row: at zoom 1 the view's centre shows picture point 0.5. At zoom 2 the span is 0.5,
// half of it lies before the centre, so the offset must become 0.5 - 0.25 = 0.25. The rows are
// chosen so that the new offsets fall between 0 and 1; clamping would otherwise move the point,
// which OffsetsStayOnThePicture covers.
TEST(ViewTransform, ZoomingKeepsThePicturePointUnderTheViewPoint)
{
    struct Case {
        const char* Name;
        ViewTransform From;
        float Zoom;
        float FractionX;
        float FractionY;
    };
    const Case cases[] = {
        {"fit, in about the centre", View(true, 1, 1, 0, 0, 1, 1), 2, 0.5f, 0.5f},
        {"fit, out about the centre", View(true, 4, 4, 0.3f, 0.4f, 1, 1), 2, 0.5f, 0.5f},
        {"fit, about a point off centre", View(true, 2, 2, 0.1f, 0.2f, 1, 1), 8, 0.25f, 0.75f},
        {"true scale, about a point off centre", View(false, 1, 1, 0.2f, 0.1f, 2, 1.5f), 3, 0.25f, 0.75f},
        {"about the top-left corner", View(false, 2, 2, 0.3f, 0.3f, 0.5f, 0.5f), 16, 0, 0},
        {"each axis from its own zoom to the one zoom", View(true, 2, 4, 0.2f, 0.3f, 1, 1), 3, 0.5f, 0.5f},
        {"fit keeping proportions, wide view", Keeping(View(true, 1, 1, 0, 0, 0.64f, 0.96f)), 2, 0.6f, 0.8f},
        {"fit keeping proportions, tall view, zooming out", Keeping(View(true, 4, 4, 0.4f, 0.3f, 1.6f, 0.6f)), 2, 0.7f,
            0.2f},
    };
    for (const Case& c : cases) {
        const ViewTransform to = c.From.ZoomedAbout(c.Zoom, c.FractionX, c.FractionY);
        // The zoom is taken over as given, hence the exact comparison. Both axes get the one
        // value, even where they started at 2 and 4.
        EXPECT_EQ(to.ZoomX, c.Zoom) << c.Name;
        EXPECT_EQ(to.ZoomY, c.Zoom) << c.Name;
        EXPECT_EQ(to.FitMode, c.From.FitMode) << c.Name;
        EXPECT_EQ(to.ScaleX, c.From.ScaleX) << c.Name;
        ExpectNear(to.ViewToImage(c.FractionX, c.FractionY), c.From.ViewToImage(c.FractionX, c.FractionY), c.Name);
    }
}

// The first row: the view point 0.75 shows 0.25 + 0.75 / 2 = 0.625 in x. To bring that to the
// centre the offset becomes 0.625 - 0.25 = 0.375, while y, already central, keeps 0.25. As with
// zooming, no row reaches the limits of the offsets.
TEST(ViewTransform, CentringBringsThePicturePointToTheViewCentre)
{
    struct Case {
        const char* Name;
        ViewTransform From;
        float FractionX;
        float FractionY;
    };
    const Case cases[] = {
        {"fit, zoom 2", View(true, 2, 2, 0.25f, 0.25f, 1, 1), 0.75f, 0.5f},
        {"fit, the centre itself stays", View(true, 3, 3, 0.1f, 0.2f, 1, 1), 0.5f, 0.5f},
        {"true scale, each axis its own zoom and scale", View(false, 2, 4, 0.2f, 0.3f, 1.5f, 2), 0.25f, 0.875f},
        {"fit keeping proportions, wide view", Keeping(View(true, 2, 2, 0.2f, 0.3f, 0.64f, 0.96f)), 0.9f, 0.25f},
        {"fit keeping proportions, tall view", Keeping(View(true, 3, 3, 0.3f, 0.2f, 1.6f, 0.6f)), 0.3f, 0.95f},
    };
    for (const Case& c : cases) {
        const ViewTransform to = c.From.CentredOn(c.FractionX, c.FractionY);
        // Centring only pans: each axis keeps its own zoom, also where the two differ.
        EXPECT_EQ(to.ZoomX, c.From.ZoomX) << c.Name;
        EXPECT_EQ(to.ZoomY, c.From.ZoomY) << c.Name;
        ExpectNear(to.ViewToImage(0.5, 0.5), c.From.ViewToImage(c.FractionX, c.FractionY), c.Name);
    }
}

// The larger of the two scales belongs to the axis that fills the view. In the wide view they are
// 640 / 1000 = 0.64 and 480 / 500 = 0.96, so the height fills it and the width takes 0.64 / 0.96 =
// 2/3, which leaves 1/6 at either side.
TEST(ViewTransform, KeptProportionsShowThePictureInACentredBoxOfItsShape)
{
    struct Case {
        const char* Name;
        int ViewWidth;
        int ViewHeight;
        float Zoom;
        float OffsetX;
        float OffsetY;
        // Where the 640 x 480 picture lies, in fractions of the view.
        double Left;
        double Top;
        double Right;
        double Bottom;
    };
    const Case cases[] = {
        // 667 x 500 between bars of 167 at the sides.
        {"wide view", 1000, 500, 1, 0, 0, 1.0 / 6, 0, 5.0 / 6, 1},
        // 400 x 300 between bars of 250 above and below.
        {"tall view", 400, 800, 1, 0, 0, 0, 0.3125, 1, 0.6875},
        {"the picture's own shape: no bars", 1280, 960, 1, 0, 0, 0, 0, 1, 1},
        // Twice as large about the same centre: 1333 x 1000.
        {"wide view, zoom 2 on the centre", 1000, 500, 2, 0.25f, 0.25f, -1.0 / 6, -0.5, 7.0 / 6, 1.5},
        // The shown part's centre moves to 0.7 of the picture: 0.7 x 667 left of the view's centre.
        {"wide view, panned", 1000, 500, 1, 0.2f, 0, 1.0 / 30, 0, 0.7, 1},
    };
    for (const Case& c : cases) {
        const ViewTransform view
            = Keeping(View(true, c.Zoom, c.Zoom, c.OffsetX, c.OffsetY, 640.0f / c.ViewWidth, 480.0f / c.ViewHeight));
        // The box corners may lie outside the view, as -1/6 and 7/6 do at zoom 2, so the mapping
        // has to stay linear beyond 0 and 1.
        ExpectNear(view.ViewToImage(c.Left, c.Top), {0, 0}, c.Name);
        ExpectNear(view.ViewToImage(c.Right, c.Bottom), {1, 1}, c.Name);
        ExpectNear(view.ViewToImage((c.Left + c.Right) / 2, (c.Top + c.Bottom) / 2), {0.5, 0.5}, c.Name);
        // The projection's bounds are the picture points at the view's edges, as the readout has them.
        const QPointF topLeft = view.ViewToImage(0, 0);
        const QPointF bottomRight = view.ViewToImage(1, 1);
        // With bars these bounds lie outside the picture. The wide view at zoom 1 starts at -(1/6)
        // / (2/3) = -0.25 and ends at 1.25, a span of 1.5.
        EXPECT_NEAR(view.ImageX(0), topLeft.x(), Tolerance) << c.Name;
        EXPECT_NEAR(view.ImageY(0), topLeft.y(), Tolerance) << c.Name;
        EXPECT_NEAR(view.ImageX(1), bottomRight.x(), Tolerance) << c.Name;
        EXPECT_NEAR(view.ImageY(1), bottomRight.y(), Tolerance) << c.Name;
        EXPECT_NEAR(view.SpanX(), bottomRight.x() - topLeft.x(), Tolerance) << c.Name;
        EXPECT_NEAR(view.SpanY(), bottomRight.y() - topLeft.y(), Tolerance) << c.Name;
    }
}

// For these views the flag must change nothing at all, so the results are compared exactly.
// EXPECT_EQ also fails on NaN, which is unequal to itself, so a box worked out from zero or
// infinite scales would show up here.
TEST(ViewTransform, KeepingProportionsLeavesTrueScaleAndUnknownScalesAsTheyWere)
{
    const ViewTransform views[] = {
        // True scale is proportional already.
        View(false, 2, 2, 0.1f, 0.2f, 0.64f, 0.96f),
        // Before the first picture or resize: nothing to keep yet.
        View(true, 2, 2, 0.1f, 0.2f, 0, 0),
        View(true, 2, 2, 0.1f, 0.2f, std::numeric_limits<float>::infinity(), 0.5f),
    };
    for (const ViewTransform& view : views) {
        const ViewTransform kept = Keeping(view);
        for (const double f : {0.0, 0.3, 1.0}) {
            EXPECT_EQ(kept.ViewToImage(f, f).x(), view.ViewToImage(f, f).x()) << view.FitMode << " " << view.ScaleX;
            EXPECT_EQ(kept.ViewToImage(f, f).y(), view.ViewToImage(f, f).y()) << view.FitMode << " " << view.ScaleX;
            EXPECT_EQ(kept.ImageX(static_cast<float>(f)), view.ImageX(static_cast<float>(f)));
        }
    }
}

// An offset is held between 0 and 1 whatever the zoom; 1 itself is allowed, with the view starting
// at the picture's end. NaN needs a rule of its own, because comparing it with either limit is
// false; it becomes 0.
TEST(ViewTransform, OffsetsStayOnThePicture)
{
    constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float Infinity = std::numeric_limits<float>::infinity();
    struct {
        float In;
        float Kept;
    } const offsets[] = {{-0.3f, 0}, {1.7f, 1}, {0.4f, 0.4f}, {0, 0}, {1, 1}, {Nan, 0}, {-Infinity, 0}, {Infinity, 1}};
    for (const auto& c : offsets)
        EXPECT_EQ(ViewTransform::ClampOffset(c.In), c.Kept) << c.In;

    struct Case {
        const char* Name;
        // Holds the finished result: ZoomedAbout or CentredOn runs while the table is being built.
        ViewTransform To;
        float OffsetX;
        float OffsetY;
    };
    // Unclamped, the first row would give 0.25 - 0.5 = -0.25 and is held at 0. The second looks at
    // 0.9 + 1 = 1.9 in x and would start at 1.9 - 0.25 = 1.65, held at 1. On the left edge only x
    // is held; y keeps its 0.2.
    const Case cases[] = {
        {"zooming out at the corner would leave the picture", View(true, 2, 2, 0, 0, 1, 1).ZoomedAbout(1, 0.5f, 0.5f),
            0, 0},
        {"zooming in at the far corner would pass its end", View(true, 1, 1, 0.9f, 0.95f, 1, 1).ZoomedAbout(4, 1, 1), 1,
            1},
        // True scale before the first picture: zero scales make infinite spans, whose difference is NaN.
        {"zooming without a picture", View(false, 1, 1, 0.5f, 0.5f, 0, 0).ZoomedAbout(2, 0.5f, 0.5f), 0, 0},
        {"centring on the left edge at zoom 1", View(true, 1, 1, 0, 0.2f, 1, 1).CentredOn(0, 0.5f), 0, 0.2f},
        {"centring on the far corner from near it", View(true, 1, 1, 0.8f, 0.75f, 1, 1).CentredOn(1, 1), 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.To.OffsetX, c.OffsetX) << c.Name;
        EXPECT_EQ(c.To.OffsetY, c.OffsetY) << c.Name;
    }
}

}  // namespace

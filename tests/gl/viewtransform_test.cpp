// The view's zoom and pan arithmetic, without a view: points of the view are fractions of its size.

#include "gl/viewtransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double Tolerance = 1e-6;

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

void ExpectNear(QPointF got, QPointF want, const char* name)
{
    EXPECT_NEAR(got.x(), want.x(), Tolerance) << name;
    EXPECT_NEAR(got.y(), want.y(), Tolerance) << name;
}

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
        EXPECT_NEAR(c.View.SpanX(), c.BottomRight.x() - c.TopLeft.x(), Tolerance) << c.Name;
        EXPECT_NEAR(c.View.SpanY(), c.BottomRight.y() - c.TopLeft.y(), Tolerance) << c.Name;
    }
}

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
    };
    for (const Case& c : cases) {
        const ViewTransform to = c.From.ZoomedAbout(c.Zoom, c.FractionX, c.FractionY);
        EXPECT_EQ(to.ZoomX, c.Zoom) << c.Name;
        EXPECT_EQ(to.ZoomY, c.Zoom) << c.Name;
        EXPECT_EQ(to.FitMode, c.From.FitMode) << c.Name;
        EXPECT_EQ(to.ScaleX, c.From.ScaleX) << c.Name;
        ExpectNear(to.ViewToImage(c.FractionX, c.FractionY), c.From.ViewToImage(c.FractionX, c.FractionY), c.Name);
    }
}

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
    };
    for (const Case& c : cases) {
        const ViewTransform to = c.From.CentredOn(c.FractionX, c.FractionY);
        EXPECT_EQ(to.ZoomX, c.From.ZoomX) << c.Name;
        EXPECT_EQ(to.ZoomY, c.From.ZoomY) << c.Name;
        ExpectNear(to.ViewToImage(0.5, 0.5), c.From.ViewToImage(c.FractionX, c.FractionY), c.Name);
    }
}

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
        ViewTransform To;
        float OffsetX;
        float OffsetY;
    };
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

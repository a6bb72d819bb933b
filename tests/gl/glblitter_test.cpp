// The picture and geometry of the image view, read back from its framebuffer.

#include "gltest_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Each texel names its own place: red 6 per column, green 8 per row, blue a marker that the
// background (blue 247) never has. 42 columns make rows of 126 bytes, padded to 128.
constexpr int ImageWidth = 42;
constexpr int ImageHeight = 30;
constexpr int MarkerBlue = 60;

Rgb Texel(int x, int y)
{
    return {6 * x, 8 * y, MarkerBlue};
}

Rgb Lit(Rgb c)
{
    return {static_cast<int>(std::lround(0.8 * c.R)), static_cast<int>(std::lround(0.8 * c.G)),
        static_cast<int>(std::lround(0.8 * c.B))};
}

struct ViewCase {
    const char* Name;
    bool WithImage;
    bool FitMode;
    float Zoom;
    float OffsetX;
    float OffsetY;
    bool KeepAspect = false;
    // The panel's proportions unless said otherwise.
    int Width = ImageWidth;
    int Height = ImageHeight;
};

// Which texel a panel pixel centre shows, from the view geometry, or none for the background.
std::optional<std::pair<int, int>> Expected(const ViewCase& c, int px, int py, int panelWidth, int panelHeight)
{
    if (!c.WithImage)
        return std::nullopt;
    double u = 0;
    double v = 0;
    if (c.FitMode && c.KeepAspect) {
        // Equal panel pixels per texel across and down, as many as lets the whole picture fit at
        // zoom 1, about the centre of the part the offsets show.
        const double perTexel = c.Zoom * std::min(double(panelWidth) / c.Width, double(panelHeight) / c.Height);
        u = c.OffsetX + 0.5 / c.Zoom + (px + 0.5 - panelWidth / 2.0) / (perTexel * c.Width);
        v = c.OffsetY + 0.5 / c.Zoom + (py + 0.5 - panelHeight / 2.0) / (perTexel * c.Height);
    } else {
        const double visibleWidth = c.FitMode ? 1.0 / c.Zoom : double(panelWidth) / (c.Zoom * c.Width);
        const double visibleHeight = c.FitMode ? 1.0 / c.Zoom : double(panelHeight) / (c.Zoom * c.Height);
        u = c.OffsetX + (px + 0.5) / panelWidth * visibleWidth;
        v = c.OffsetY + (py + 0.5) / panelHeight * visibleHeight;
    }
    if (u < 0 || u >= 1 || v < 0 || v >= 1)
        return std::nullopt;
    return std::pair{static_cast<int>(std::floor(u * c.Width)), static_cast<int>(std::floor(v * c.Height))};
}

void PrintTo(const ViewCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ViewGeometry : public ViewTest, public ::testing::WithParamInterface<ViewCase> { };

TEST_P(ViewGeometry, EveryPanelPixelShowsTheTexelOfTheViewGeometryAtEightTenths)
{
    const ViewCase c = GetParam();
    auto image = MakeImage(c.Width, c.Height, Texel);
    View->SetFitMode(c.FitMode);
    View->SetKeepAspect(c.KeepAspect);
    View->SetZoom(c.Zoom, c.Zoom);
    if (c.WithImage)
        View->SetImage(image->Width, image->Height, image->GetBits());
    // SetOffsetX stores its value unclamped and redraws; SetOffsets clamps and does not.
    View->SetOffsetY(c.OffsetY);
    View->SetOffsetX(c.OffsetX);
    const QImage frame = Show();

    int wrong = 0;
    std::string first;
    for (int py = 0; py < frame.height(); ++py) {
        for (int px = 0; px < frame.width(); ++px) {
            const auto texel = Expected(c, px, py, frame.width(), frame.height());
            const Rgb want = texel ? Lit(Texel(texel->first, texel->second)) : Background;
            const Rgb got = PixelAt(frame, px, py);
            if (Near(got, want, 2))
                continue;
            if (wrong++ == 0)
                first = "panel (" + std::to_string(px) + ", " + std::to_string(py) + ") shows (" + std::to_string(got.R)
                    + ", " + std::to_string(got.G) + ", " + std::to_string(got.B) + "), expected ("
                    + std::to_string(want.R) + ", " + std::to_string(want.G) + ", " + std::to_string(want.B) + ")";
        }
    }
    EXPECT_EQ(wrong, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(Views, ViewGeometry,
    ::testing::Values(ViewCase{"NoImageYet", false, true, 1.0f, 0.0f, 0.0f},
        ViewCase{"FitStretchesUpright", true, true, 1.0f, 0.0f, 0.0f},
        ViewCase{"FitZoom2ShowsTheCentreHalf", true, true, 2.0f, 0.25f, 0.25f},
        ViewCase{"NegativeOffsetShowsBackgroundLeft", true, true, 1.0f, -0.3f, 0.0f},
        ViewCase{"TrueScaleLeavesBackgroundOutside", true, false, 1.0f, 0.0f, 0.0f},
        ViewCase{"TrueScaleZoom2IsTwoByTwo", true, false, 2.0f, 0.0f, 0.0f},
        ViewCase{"TrueScaleZoomedAndPanned", true, false, 3.0f, 0.5f, 0.2f},
        // 240 x 240 between bars of 48 at the sides; 336 x 80 between bars of 80 above and below.
        ViewCase{"KeepAspectSquareInAWideViewHasSideBars", true, true, 1.0f, 0.0f, 0.0f, true, 30, 30},
        ViewCase{"KeepAspectWidePictureHasBarsAboveAndBelow", true, true, 1.0f, 0.0f, 0.0f, true, 42, 10},
        ViewCase{"KeepAspectZoomedAndPanned", true, true, 2.0f, 0.1f, 0.3f, true, 30, 30},
        ViewCase{"KeepAspectPannedOffTheLeft", true, true, 1.0f, -0.3f, 0.0f, true, 30, 30},
        ViewCase{"KeepAspectLeavesTrueScaleAlone", true, false, 3.0f, 0.2f, 0.1f, true, 30, 30},
        ViewCase{"KeepAspectOfTheViewsOwnShapeIsTheStretch", true, true, 1.0f, 0.0f, 0.0f, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ViewTest, EachImageReplacesTheLastWhetherOrNotItsSizeChanged)
{
    // Larger, the same size with new pixels, then smaller.
    const struct {
        int Width;
        int Height;
        int Seed;
    } images[] = {{13, 7, 0}, {ImageWidth, ImageHeight, 1}, {ImageWidth, ImageHeight, 2}, {13, 7, 3}};
    for (const auto& c : images) {
        const auto texel = [&c](int x, int y) {
            return Rgb{(6 * x + 40 * c.Seed) % 256, (8 * y + 60 * c.Seed) % 256, 60};
        };
        auto image = MakeImage(c.Width, c.Height, texel);
        View->SetImage(image->Width, image->Height, image->GetBits());
        const QImage frame = Show();
        int wrong = 0;
        for (int py = 0; py < frame.height(); ++py) {
            for (int px = 0; px < frame.width(); ++px) {
                const int x = static_cast<int>((px + 0.5) / frame.width() * c.Width);
                const int y = static_cast<int>((py + 0.5) / frame.height() * c.Height);
                wrong += !Near(PixelAt(frame, px, py), Lit(texel(x, y)), 2);
            }
        }
        EXPECT_EQ(wrong, 0) << c.Width << " x " << c.Height << ", image " << c.Seed;
    }
}

TEST_F(ViewTest, KeptProportionsFollowAPictureOfANewShapeAtOnce)
{
    View->SetKeepAspect(true);
    auto wide = MakeImage(ImageWidth, ImageHeight, Texel);
    View->SetImage(wide->Width, wide->Height, wide->GetBits());
    View->Redraw();
    const QImage first = Show();
    EXPECT_TRUE(Near(PixelAt(first, 0, 120), Lit(Texel(0, 15)), 2)) << "the panel's own shape has no bars";

    // The next frame is square: drawn between bars of 48 without a resize in between.
    auto square = MakeImage(30, 30, Texel);
    View->SetImage(square->Width, square->Height, square->GetBits());
    const QImage frame = Show();
    EXPECT_TRUE(Near(PixelAt(frame, 47, 120), Background, 2));
    EXPECT_TRUE(Near(PixelAt(frame, 48, 120), Lit(Texel(0, 15)), 2));
    EXPECT_TRUE(Near(PixelAt(frame, 287, 120), Lit(Texel(29, 15)), 2));
    EXPECT_TRUE(Near(PixelAt(frame, 288, 120), Background, 2));
}

TEST_F(ViewTest, SetOffsetsClampsToTheImageAndDoesNotRedraw)
{
    struct {
        float In;
        float Stored;
    } const cases[] = {{-0.3f, 0.0f}, {1.7f, 1.0f}, {0.4f, 0.4f}, {std::nanf(""), 0.0f}, {-INFINITY, 0.0f}};
    for (const auto& c : cases) {
        View->SetOffsets(c.In, c.In);
        EXPECT_EQ(View->OffsetX, c.Stored) << c.In;
        EXPECT_EQ(View->OffsetY, c.Stored) << c.In;
    }
}

TEST_F(ViewTest, ReleasedViewDrawsNothingUntilReactivatedAndGivenAnImage)
{
    auto image = MakeImage(ImageWidth, ImageHeight, Texel);
    TOverlaydata set;
    set.SetWidth(ImageWidth);
    set.SetHeight(ImageHeight);
    set.Layers[1].AddText("HHHH", 255, 4, 20);
    View->SetLayers(set);
    View->SetImage(image->Width, image->Height, image->GetBits());
    ASSERT_GT(FindPixels(Show(), IsRed).Count, 0);

    View->ReleaseGL();
    EXPECT_EQ(View->GLContext, nullptr);
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(View->GetOverlay(i)->GLObjectsCreated);
    EXPECT_FALSE(View->WindowOverlay->GLObjectsCreated);
    // Images and layers handed in while released are taken without effect.
    View->SetImage(image->Width, image->Height, image->GetBits());
    View->SetLayers(set);
    View->UploadOverlays();
    const QImage released = Show();
    const auto marked = [](Rgb c) { return c.B < 100; };
    EXPECT_EQ(FindPixels(released, marked).Count, 0) << "the image still shows";
    EXPECT_EQ(FindPixels(released, IsRed).Count, 0) << "a text still shows";
    EXPECT_EQ(FindPixels(released, [](Rgb c) { return Near(c, Background, 2); }).Count, 0)
        << "a released view clears no background";

    View->Reactivate();
    ASSERT_NE(View->GLContext, nullptr);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(View->GetOverlay(i)->GLObjectsCreated);
    View->SetImage(image->Width, image->Height, image->GetBits());
    View->SetLayers(set);
    const QImage again = Show();
    EXPECT_TRUE(Near(PixelAt(again, 0, 0), Lit(Texel(0, 0)), 2));
    EXPECT_TRUE(Near(PixelAt(again, PanelWidth - 1, PanelHeight - 1), Lit(Texel(ImageWidth - 1, ImageHeight - 1)), 2));
    EXPECT_GT(FindPixels(again, IsRed).Count, 0) << "texts need the rebuilt glyph lists";
    EXPECT_TRUE(Problems.empty()) << Problems.front();
}

TEST_F(ViewTest, AViewWhoseWindowIsGoneForgetsItsGLObjectsAndSparesAnotherViewsOnes)
{
    // A second view in a window of its own, showing a text from its glyph lists and buffers.
    QWidget otherHost;
    otherHost.setFixedSize(PanelWidth, PanelHeight);
    auto* placeholder = new Panel(&otherHost);
    placeholder->setGeometry(0, 0, PanelWidth, PanelHeight);
    otherHost.show();
    QElapsedTimer waited;
    waited.start();
    while (!otherHost.windowHandle()->isExposed() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    TGLBlitter* other = TGLBlitter::CreateFromPanel(placeholder);
    ASSERT_NE(other->GLContext, nullptr);
    TOverlaydata set;
    set.SetWidth(ImageWidth);
    set.SetHeight(ImageHeight);
    set.Layers[1].AddText("HHHH", 255, 4, 20);
    other->SetLayers(set);
    other->UploadOverlays();
    ASSERT_GT(FindPixels(ReadBack(*other), IsRed).Count, 0);

    // Without its window this view's context cannot be made current; the other one is current.
    View->DeviceContext->destroy();
    ASSERT_TRUE(other->MakeGLCurrent());
    View->ReleaseGL();
    EXPECT_EQ(View->GLContext, nullptr);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FALSE(View->GetOverlay(i)->GLObjectsCreated);
        EXPECT_EQ(View->GetOverlay(i)->ListBase, 0u);
    }
    // The names of both views' objects are alike: deleting this view's would have deleted the other's.
    EXPECT_GT(FindPixels(ReadBack(*other), IsRed).Count, 0) << "the other view lost its glyph lists or buffers";
}

TEST_F(ViewTest, ScalesFollowTheLastResizeAfterTheFirstImage)
{
    // No image at creation gives scales of 0; fit mode keeps them until the next resize.
    EXPECT_EQ(View->ScaleX, 0.0f);
    EXPECT_EQ(View->ScaleY, 0.0f);
    auto image = MakeImage(ImageWidth, ImageHeight, Texel);
    View->SetImage(image->Width, image->Height, image->GetBits());
    EXPECT_EQ(View->ScaleX, 0.0f);
    View->Redraw();
    EXPECT_FLOAT_EQ(View->ScaleX, float(ImageWidth) / PanelWidth);
    EXPECT_FLOAT_EQ(View->ScaleY, float(ImageHeight) / PanelHeight);
}

}  // namespace

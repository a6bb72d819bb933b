#include "frames/glblitfrm.h"

#include "gl/glBlitter.h"
#include "gl/glsupport.h"
#include "gl/zoomsteps.h"
#include "image/baseimage.h"
#include "overlay/baseoverlay.h"
#include "util/panel.h"

#include <QAction>
#include <QBoxLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int R;
    int G;
    int B;
};

// Each channel is judged by itself and the tolerance is inclusive: a wanted 200 accepts 197 to 203
// by default, which leaves room for rounding in the drawing.
bool Near(Rgb a, Rgb b, int tolerance = 3)
{
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

// Near gives only a bool, so the tests stream the sampled colour with this to make a failure
// readable.
std::ostream& operator<<(std::ostream& out, Rgb c)
{
    return out << "(" << c.R << ", " << c.G << ", " << c.B << ")";
}

// Where no image is.
constexpr Rgb Background{223, 223, 247};

// Image quadrants in display order, shown by the view at 0.8 of their value.
constexpr Rgb TopLeft{250, 0, 0};
constexpr Rgb TopRight{0, 250, 0};
constexpr Rgb BottomLeft{0, 0, 250};
constexpr Rgb BottomRight{250, 250, 250};

// Multiplies before it divides, in whole numbers: 250 becomes 1000 / 5 = 200. Background and the
// overlay colours are compared without it.
Rgb Lit(Rgb c)
{
    return {c.R * 4 / 5, c.G * 4 / 5, c.B * 4 / 5};
}

// A camera-sized image, bottom row first as the frame buffer stores it, one colour per quadrant.
std::unique_ptr<tbw32image> QuadrantImage(Rgb topLeft = TopLeft)
{
    auto image = std::make_unique<tbw32image>();
    image->SetSize(640, 480);
    for (int y = 0; y < 480; ++y) {
        // y counts down from the displayed top, and RowPitch leads from one displayed row to the
        // next. With the bottom row first in memory that step goes backwards, hence the signed
        // offset.
        uint8_t* row = image->TopRow + static_cast<ptrdiff_t>(y) * image->RowPitch;
        for (int x = 0; x < 640; ++x) {
            const Rgb c = y < 240 ? (x < 320 ? topLeft : TopRight) : (x < 320 ? BottomLeft : BottomRight);
            // Three bytes a pixel, blue first.
            row[3 * x + 0] = static_cast<uint8_t>(c.B);
            row[3 * x + 1] = static_cast<uint8_t>(c.G);
            row[3 * x + 2] = static_cast<uint8_t>(c.R);
        }
    }
    return image;
}

// Overlay layer i holds one quad in the colour LayerColor(i), in the i-th tenth of the image's top
// band, so that each layer shows where only it draws.
Rgb LayerColor(int layer)
{
    // Layer 1 is {40, 215, 128} and layer 5 is {200, 55, 128}. Neighbours differ by 40 in red and
    // in green, far more than the tolerance of 1 they are looked up with.
    return {layer * 40, 255 - layer * 40, 128};
}

// Expects a set without quads in layers 1 to 5: it appends to the vectors but sets the count to 1,
// so a second call on the same set would add entries that the count leaves out.
void AddLayerQuads(TOverlaydata& set)
{
    for (int layer = 1; layer <= 5; ++layer) {
        TOverlayLayerData& data = set.Layers[layer];
        // Layer 1 spans 0.1 to 0.18 of the width, layer 2 spans 0.3 to 0.38 and layer 5 spans 0.9
        // to 0.98, so the quads never touch.
        const float left = 0.1f * static_cast<float>(2 * layer - 1);
        const float right = left + 0.08f;
        data.QuadVertices.push_back({{{left, 0.02f}, {right, 0.02f}, {right, 0.10f}, {left, 0.10f}}});
        const Rgb c = LayerColor(layer);
        const TOverlayColor color{static_cast<uint8_t>(c.R), static_cast<uint8_t>(c.G), static_cast<uint8_t>(c.B), 255};
        // One colour per corner; four equal ones fill the quad evenly, so any point inside it can
        // be sampled.
        data.QuadColors.push_back({color, color, color, color});
        data.QuadCount = 1;
    }
}

// In a copy of the test program that runs one test's rows of one device pixel ratio: that ratio.
constexpr char kOneRatioOnly[] = "PLINDO_TEST_ONE_RATIO_ONLY";

// Runs the current test again in a copy of this program on the same display, with ratio device
// pixels to each of its windows' pixels; the copy's failures are this test's.
void RunThisTestAtRatio(double ratio)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString number = QString::number(ratio);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_SCALE_FACTOR", number);
    environment.insert(kOneRatioOnly, number);
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(),
        {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    const bool ended = copy.waitForFinished(90000);
    const std::string output = copy.readAll().toStdString();
    ASSERT_TRUE(ended) << "the copy at ratio " << ratio << " did not end:\n" << output;
    EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(copy.exitCode(), 0) << "at ratio " << ratio << ":\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << "the copy ran no test:\n" << output;
}

// Owns the window, image and overlay set that each test works on. The frame belongs to the
// container, and so to Window, which TearDown destroys while Image and Overlay still exist.
class ImageFrameTest : public ::testing::Test {
protected:
    // The frame fills this container; the view gets 800 x 516 between the strips.
    static constexpr int HostWidth = 827;
    // 827 less 27 for the vertical bar leaves 800; 600 less 57 for the top strip and 27 for the
    // bottom one leaves 516. The pixel positions in the tests rest on these sizes, and the click
    // test needs both to be even.
    static constexpr int HostHeight = 600;

    // A failed ASSERT in here skips the test's body, but googletest still runs TearDown, so the
    // handler is taken back in that case too.
    void SetUp() override
    {
        // Set before the frame exists, so that trouble while the GL context is made is recorded as
        // well.
        SetGLProblemHandler([this](const std::string& message) { Problems.push_back(message); });
        Window = std::make_unique<QWidget>();
        Window->resize(HostWidth + 40, HostHeight + 40);
        Container = new Panel(Window.get());
        Container->setFrameShape(QFrame::NoFrame);
        Container->setGeometry(20, 20, HostWidth, HostHeight);
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));

        // As the main window drives it.
        Frame = new TGLImageFrame();
        // Must come before ActivateFrame, which throws std::logic_error without it.
        Frame->InitFrame(Container, 0, 0);
        Frame->SetFontSize(0, 20);
        Frame->ActivateFrame({});
        Settle();
        // Checked before the next line reads through it; without a context none of the drawing
        // tests could mean anything.
        ASSERT_NE(Frame->Blitter, nullptr);
        ASSERT_NE(Frame->Blitter->GLContext, nullptr) << "no usable GL context on this display";

        Image = QuadrantImage();
        Overlay.SetWidth(640);
        Overlay.SetHeight(480);
        Show();
    }

    void TearDown() override
    {
        // Destroys the container and the frame in it while the handler still listens, so problems
        // during GL clean-up count too.
        Window.reset();
        // The message is evaluated only when the check fails, that is when Problems has a first
        // entry.
        EXPECT_TRUE(Problems.empty()) << Problems.front();
        // The handler holds this fixture's address and must not outlive it.
        SetGLProblemHandler(nullptr);
    }

    // Handling one event can post others, such as a resize that leads to a new layout or a paint,
    // so one pass may not reach the end.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // Shows the fixture's image and overlay as they are now. Image must be set, because it is
    // dereferenced for PrepareOverlay, which comes before the image is shown.
    void Show()
    {
        tperbeeld parcel;
        parcel.Image = Image.get();
        parcel.Overlay = &Overlay;
        Frame->PrepareOverlay(*Image);
        Frame->ShowImage(0, parcel);
    }

    // Not to be used after FreeFrameData, which leaves Blitter null.
    TGLBlitter& View() { return *Frame->Blitter; }

    // A snapshot: later changes to the view do not alter it. The fixed 32-bit format lets At read
    // any pixel in the same way.
    QImage Drawn() { return View().grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    // x and y count from the top left corner and must lie inside the picture.
    static Rgb At(const QImage& frame, int x, int y)
    {
        const QRgb p = frame.pixel(x, y);
        return {qRed(p), qGreen(p), qBlue(p)};
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The search goes through the submenus too, so "mnui2" is found as readily as a top item. It
    // needs a menu, so it cannot be used between DeactivateFrame and the next activation.
    QAction* Item(const char* name) const
    {
        QAction* item = Frame->ContextMenu->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    // Names of the checked items, over the whole menu.
    std::vector<std::string> Checked() const
    {
        std::vector<std::string> names;
        auto visit = [&names](const QList<QAction*>& items) {
            for (QAction* item : items)
                if (item->isChecked())
                    names.push_back(item->objectName().toStdString());
        };
        // Each top item is followed by the items of its submenu, so expected lists must keep menu
        // order: mnui2, then mnuScrollBars, then mnuKeepAspect.
        for (QAction* top : Frame->ContextMenu->actions()) {
            visit({top});
            if (top->menu())
                visit(top->menu()->actions());
        }
        return names;
    }

    // One turn of the wheel over the view, in eighths of a degree: 120 is a notch away from the user.
    void Wheel(QPoint at, int delta)
    {
        QWheelEvent event(QPointF(at), QPointF(View().mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers before it returns, so a test can check the zoom on the next line.
        QApplication::sendEvent(&View(), &event);
    }

    // The bars count in thousandths of the image, rounded to the nearest: an offset of 0.375625
    // shows as 376. This does not hold after "Standaard", which resets the offsets but not the
    // bars.
    void ExpectBarsShowOffsets()
    {
        EXPECT_EQ(Frame->Scroffsx->value(), std::lrint(View().OffsetX * 1000.0));
        EXPECT_EQ(Frame->Scroffsy->value(), std::lrint(View().OffsetY * 1000.0));
    }

    std::vector<std::string> Problems;
    std::unique_ptr<QWidget> Window;
    Panel* Container = nullptr;
    TGLImageFrame* Frame = nullptr;  // owned by Container once activated
    std::unique_ptr<tbw32image> Image;
    TOverlaydata Overlay;
};

using Names = std::vector<std::string>;

TEST_F(ImageFrameTest, ActivationPlacesTheViewBetweenTheStripsAndStartsAtFitZoomOne)
{
    EXPECT_EQ(Frame->parentWidget(), Container);
    EXPECT_EQ(Frame->geometry(), QRect(0, 0, HostWidth, HostHeight));
    EXPECT_EQ(View().geometry(), QRect(0, 57, HostWidth - 27, HostHeight - 57 - 27));
    EXPECT_FALSE(Frame->picpanel->isVisible());
    // The zoom bar reaches from its place to "Zoom+" at the view's right edge; the pan bar stops
    // short of the corner under the vertical bar.
    EXPECT_EQ(Frame->buzoomplus->geometry().right() + 1, View().width());
    // QRect::right() is the last column inside, x + width - 1, so one more gives the column where
    // the neighbour begins.
    EXPECT_EQ(Frame->scrzoom->geometry().right() + 1, Frame->buzoomplus->x());
    EXPECT_EQ(Frame->Scroffsx->width(), HostWidth - 27);
    EXPECT_EQ(Frame->Scroffsy->height(), View().height());

    EXPECT_TRUE(View().FitMode);
    EXPECT_EQ(View().ZoomX, 1.0f);
    EXPECT_EQ(Frame->Scroffsx->value(), 0);
    EXPECT_EQ(Frame->Scroffsy->value(), 0);
    // In thousandths, so panning by hand reaches offsets from -0.5, half a view before the image,
    // up to 1.0.
    EXPECT_EQ(Frame->Scroffsx->minimum(), -500);
    EXPECT_EQ(Frame->Scroffsy->maximum(), 1000);
    // The zoom bar's level for zoom 1.
    EXPECT_EQ(Frame->scrzoom->value(), 50);
    EXPECT_EQ(Frame->lbdetail->text(), QStringLiteral("5"));
    // The size set before activation reached the view's slot 0; the other five hold 32.
    EXPECT_EQ(View().FontSizes, (std::array<int32_t, 6>{20, 32, 32, 32, 32, 32}));
    EXPECT_TRUE(Frame->ScrollBarsShown);
    EXPECT_EQ(Checked(), Names{"mnuScrollBars"});

    // The panels are black; the buttons keep their own look.
    EXPECT_EQ(Frame->Panel1->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(Frame->leftpanel->palette().color(QPalette::Window), QColor(Qt::black));
    // Qt sets this attribute on a widget that was given a palette of its own, so the black of the
    // panels was not put on the button.
    EXPECT_FALSE(Frame->buzoomplus->testAttribute(Qt::WA_SetPalette));
    // The detail count stays readable on the black strip.
    EXPECT_NE(Frame->lbdetail->palette().color(QPalette::WindowText), QColor(Qt::black));
}

TEST_F(ImageFrameTest, ShownImageFillsTheViewUprightAndSurvivesTheHostReplacingItsObjects)
{
    // Samples the middle of each quadrant, which is right only in fit mode at zoom 1 with no
    // offset, where the image covers the whole view.
    auto expectQuadrants = [this](const QImage& frame) {
        const int w = frame.width();
        const int h = frame.height();
        EXPECT_TRUE(Near(At(frame, w / 4, h / 4), Lit(TopLeft))) << At(frame, w / 4, h / 4);
        EXPECT_TRUE(Near(At(frame, 3 * w / 4, h / 4), Lit(TopRight)));
        EXPECT_TRUE(Near(At(frame, w / 4, 3 * h / 4), Lit(BottomLeft)));
        EXPECT_TRUE(Near(At(frame, 3 * w / 4, 3 * h / 4), Lit(BottomRight)));
    };
    expectQuadrants(Drawn());

    // The host puts other objects into the parcel, changes the old ones and drops them: the view
    // keeps what it was given.
    tperbeeld parcel;
    parcel.Image = Image.get();
    parcel.Overlay = &Overlay;
    Frame->ShowImage(0, parcel);
    auto other = QuadrantImage({0, 0, 0});
    TOverlaydata otherOverlay;
    AddLayerQuads(otherOverlay);
    // Only the parcel changes; ShowImage is not called again, so nothing of these objects may
    // appear.
    parcel.Image = other.get();
    parcel.Overlay = &otherOverlay;
    // Frees the image that was shown and puts one with a cyan top left in its place. A view that
    // still read the host's image could not draw the red quadrant below.
    Image = QuadrantImage({0, 250, 250});
    AddLayerQuads(Overlay);
    Image.reset();
    // Draws at once from what the view itself holds, with no image left in the host.
    Frame->Blitter->repaint();
    expectQuadrants(Drawn());
}

TEST_F(ImageFrameTest, EachShownImageIsRenderedAndPresentedOnce)
{
    // Waits for the view's own window, not just the outer one, with a limit of five seconds so
    // that a display that never exposes it fails the test instead of hanging it.
    QElapsedTimer waited;
    waited.start();
    while (!View().DeviceContext->isExposed() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(View().DeviceContext->isExposed());
    // Lets paints still pending from the set-up finish, so that they are not counted below.
    Settle();
    const uint64_t before = View().FramesRendered();
    for (int i = 0; i < 3; ++i)
        Show();
    // No events are processed between the three calls, so the count can rise by three only if
    // ShowImage renders before it returns.
    EXPECT_EQ(View().FramesRendered(), before + 3);
}

TEST_F(ImageFrameTest, ParcelWithoutImageOrOverlaySetIsRefused)
{
    // Each parcel lacks just one of its two parts, so the exception can only come from that one.
    tperbeeld noImage;
    noImage.Overlay = &Overlay;
    EXPECT_THROW(Frame->ShowImage(0, noImage), std::invalid_argument);
    tperbeeld noOverlay;
    noOverlay.Image = Image.get();
    EXPECT_THROW(Frame->ShowImage(0, noOverlay), std::invalid_argument);
}

TEST_F(ImageFrameTest, ZoomButtonsSnapToPowersOfTwoAndKeepTheMode)
{
    struct Case {
        bool plus;
        float from;
        float to;
    };
    // 3 goes up to the next power, 4, while 0.75 goes down past 0.5 to 0.25. The last case of each
    // direction sits at an end of the range, 16 or 0.0625, and stays there.
    const Case cases[] = {
        {true, 1.0f, 2.0f},
        {true, 3.0f, 4.0f},
        {true, 8.0f, 16.0f},
        {true, 16.0f, 16.0f},
        {false, 1.0f, 0.5f},
        {false, 0.75f, 0.25f},
        {false, 0.0625f, 0.0625f},
    };
    for (const Case& c : cases) {
        // Takes the new zoom first and then the one being left, from which it works out how far
        // the offsets must move.
        Frame->newzoom(c.from, View().ZoomX);
        Click(c.plus ? Frame->buzoomplus : Frame->buzoomminus);
        // Exact: the silent move of the zoom bar did not zoom again to the bar's rounded level.
        EXPECT_EQ(View().ZoomX, c.to) << c.from;
        EXPECT_EQ(View().ZoomY, c.to) << c.from;
        EXPECT_EQ(Frame->scrzoom->value(), ZoomToSlider(c.to)) << c.from;
        EXPECT_TRUE(View().FitMode);
        ExpectBarsShowOffsets();
    }
    // The view is still in fit mode, where no zoom item is marked for the level that the last case
    // leaves.
    EXPECT_EQ(Checked(), Names{"mnuScrollBars"});
}

TEST_F(ImageFrameTest, ZoomingKeepsTheViewCentre)
{
    // Fit mode, from the corner: newzoom(2, 1) shows the centre half.
    Frame->newzoom(2.0f, 1.0f);
    // The visible part shrinks from 1 to 1/2 of the image, and half of the difference goes on each
    // side: 0 + (1 - 1/2) / 2 = 0.25.
    EXPECT_EQ(View().OffsetX, 0.25f);
    EXPECT_EQ(View().OffsetY, 0.25f);
    EXPECT_EQ(Frame->Scroffsx->value(), 250);
    const QImage zoomed = Drawn();
    EXPECT_TRUE(Near(At(zoomed, 10, 10), Lit(TopLeft)));
    // The view now runs from 0.25 to 0.75 of the image both ways, so its corners lie in opposite
    // quadrants.
    EXPECT_TRUE(Near(At(zoomed, zoomed.width() - 10, zoomed.height() - 10), Lit(BottomRight)));
    Frame->newzoom(1.0f, 2.0f);
    EXPECT_EQ(View().OffsetX, 0.0f);
    // At the corner zooming out would move before the image: clamped.
    Frame->newzoom(1.0f, 2.0f);
    // By the zooms passed in, the offset would become 0 + (1/2 - 1) / 2 = -0.25, and it is held at
    // 0.
    EXPECT_EQ(View().OffsetX, 0.0f);
    EXPECT_EQ(View().OffsetY, 0.0f);

    // True scale: the centre in image fractions is offset + half of view / (zoom x image size).
    Item("mnui2")->trigger();
    // Reads the view anew at each call, so the same expression gives the centre before and after
    // the click. The scale is the image's size in views: with 640 of 800 pixels it is 0.8, and at
    // zoom 2 half a view is 0.5 / 1.6 = 0.3125 of the image.
    auto centreX = [this] { return View().OffsetX + 0.5f / (View().ZoomX * View().ScaleX); };
    auto centreY = [this] { return View().OffsetY + 0.5f / (View().ZoomY * View().ScaleY); };
    const float cx = centreX();
    const float cy = centreY();
    Click(Frame->buzoomplus);
    EXPECT_EQ(View().ZoomX, 4.0f);
    EXPECT_NEAR(centreX(), cx, 1e-6f);
    EXPECT_NEAR(centreY(), cy, 1e-6f);
    ExpectBarsShowOffsets();
}

TEST_F(ImageFrameTest, DraggingTheZoomBarZoomsToItsLevel)
{
    // Setting the value sends the same change signal as a drag does.
    Frame->scrzoom->setValue(62);
    EXPECT_EQ(View().ZoomX, SliderToZoom(62));
    EXPECT_EQ(Frame->scrzoom->value(), 62);
    // The offset that keeps the centre when zooming in from zoom 1 at the corner: half of what is
    // no longer visible, (1 - 1 / zoom) / 2.
    const float half = 0.5f - 0.5f / SliderToZoom(62);
    EXPECT_NEAR(View().OffsetX, half, 1e-6f);
    ExpectBarsShowOffsets();
}

TEST_F(ImageFrameTest, PanBarsMoveTheViewUnclamped)
{
    Frame->Scroffsx->setValue(-500);
    EXPECT_EQ(View().OffsetX, -0.5f);
    Frame->Scroffsy->setValue(250);
    EXPECT_EQ(View().OffsetY, 0.25f);
    // The image's left edge now lies at the middle of the view; its top quarter is above the view.
    const QImage frame = Drawn();
    const int w = frame.width();
    const int h = frame.height();
    EXPECT_TRUE(Near(At(frame, w / 4, h / 2), Background)) << At(frame, w / 4, h / 2);
    EXPECT_TRUE(Near(At(frame, 3 * w / 4, 10), Lit(TopLeft)));
    // Across, -0.5 + 0.75 = 0.25 lies in the left half of the image; down, 0.25 + 0.25 = 0.5 is
    // the middle, and the ten extra pixels put the sample just inside the lower half.
    EXPECT_TRUE(Near(At(frame, 3 * w / 4, h / 4 + 10), Lit(BottomLeft)));
}

TEST_F(ImageFrameTest, MenuIsBuiltWithItsNamesCaptionsAndTags)
{
    struct Top {
        const char* name;
        const char* caption;
        int tag;
        bool group;
    };
    // In menu order; the entry without name, caption and tag is the separator, at index 4.
    const Top tops[] = {{"mnuZoomIn", "Zoom In", 1, true}, {"mnuTrueScale", "True Scale", 2, false},
        {"mnuZoomFit", "Zoom Fit", 5, false}, {"mnuZoomOut", "Zoom Out", 3, true}, {"", "", 0, false},
        {"mnuScrollBars", "ScrollBars", 4, false}, {"mnuKeepAspect", "Keep proportions", 6, false}};
    const QList<QAction*> actions = Frame->ContextMenu->actions();
    ASSERT_EQ(actions.size(), std::size(tops));
    for (size_t i = 0; i < std::size(tops); ++i) {
        QAction* top = actions[i];
        EXPECT_EQ(top->objectName().toStdString(), tops[i].name);
        EXPECT_EQ(top->text().toStdString(), tops[i].caption);
        EXPECT_EQ(top->data().toInt(), tops[i].tag);
        EXPECT_EQ(top->menu() != nullptr, tops[i].group) << tops[i].caption;
        if (!tops[i].group)
            continue;
        const QList<QAction*> subs = top->menu()->actions();
        ASSERT_EQ(subs.size(), 15);
        const bool zoomIn = tops[i].tag == 1;
        for (int n = 2; n <= 16; ++n) {
            // The submenus start at 2, so the item for n stands at n - 2: "2:1" comes first and
            // "16:1" last, fifteen in all.
            QAction* sub = subs[n - 2];
            const std::string number = std::to_string(n);
            EXPECT_EQ(sub->objectName().toStdString(), (zoomIn ? "mnui" : "mnuo") + number);
            EXPECT_EQ(sub->text().toStdString(), zoomIn ? number + ":1" : "1:" + number);
            EXPECT_EQ(sub->data().toInt(), n);
            EXPECT_TRUE(sub->isCheckable());
        }
    }
    EXPECT_TRUE(actions[4]->isSeparator());
    EXPECT_TRUE(actions[6]->isCheckable());
    // The separator is a line only: no item anywhere reads "-".
    for (QAction* item : Frame->ContextMenu->findChildren<QAction*>())
        EXPECT_NE(item->text(), QStringLiteral("-")) << item->objectName().toStdString();
}

TEST_F(ImageFrameTest, WheelZoomsAboutThePointerInEveryModeAndTellsTheZoom)
{
    QSignalSpy told(Frame, &TGLImageFrame::zoomChanged);
    // Off the centre on purpose, at 240, 309 of 800 x 516: a zoom about the centre would move the
    // image point under it. It also lies inside the picture when proportions are kept.
    const QPoint at(View().width() * 3 / 10, View().height() * 6 / 10);
    struct Case {
        const char* Name;
        const char* Item;  // the menu item that sets the mode up
        bool KeepAspect;
    };
    const Case cases[] = {
        {"fit", "mnuZoomFit", false},
        {"true scale", "mnuTrueScale", false},
        {"fit keeping proportions", "mnuZoomFit", true},
    };
    for (const Case& c : cases) {
        Frame->setKeepAspect(c.KeepAspect);
        Item(c.Item)->trigger();
        const float from = View().ZoomX;
        // The image point under the pointer, in fractions of the image; both turns below must
        // leave it there.
        const QPointF under = *Frame->ViewToImage(at.x(), at.y());
        for (const int delta : {120, -120}) {
            told.clear();
            Wheel(at, delta);
            // One notch in and one notch out must end at exactly the zoom it began with, so the
            // mode's starting zoom is the expected value for the way back.
            const float zoom = delta > 0 ? WheelZoom(from, 1) : from;
            EXPECT_EQ(View().ZoomX, zoom) << c.Name;
            EXPECT_EQ(View().ZoomY, zoom) << c.Name;
            const QPointF now = *Frame->ViewToImage(at.x(), at.y());
            EXPECT_NEAR(now.x(), under.x(), 1e-5) << c.Name << " " << delta;
            EXPECT_NEAR(now.y(), under.y(), 1e-5) << c.Name << " " << delta;
            ASSERT_EQ(told.size(), 1) << c.Name;
            // An exact comparison works because a float widens to double without loss.
            EXPECT_EQ(told[0][0].toDouble(), static_cast<double>(zoom)) << c.Name;
            EXPECT_EQ(Frame->zoomFactor(), static_cast<double>(zoom)) << c.Name;
            EXPECT_EQ(Frame->scrzoom->value(), ZoomToSlider(zoom)) << c.Name;
            ExpectBarsShowOffsets();
        }
    }

    // Finer wheels send parts of a notch, which add up to one.
    told.clear();
    // Half a notch: nothing changes yet, but it is remembered, and the next half completes the 120
    // that make one step.
    Wheel(at, 60);
    EXPECT_EQ(View().ZoomX, 1.0f);
    Wheel(at, 60);
    EXPECT_EQ(View().ZoomX, WheelZoom(1.0f, 1));
    EXPECT_EQ(told.size(), 1);

    // At the end of the range nothing moves and nothing is told.
    Frame->newzoom(16.0f, View().ZoomX);
    const float offsetX = View().OffsetX;
    told.clear();
    Wheel(at, 120);
    EXPECT_EQ(View().ZoomX, 16.0f);
    // The offset must stay as well: a refused zoom may not still shift the view towards the
    // pointer.
    EXPECT_EQ(View().OffsetX, offsetX);
    EXPECT_EQ(told.size(), 0);
}

TEST_F(ImageFrameTest, PresetMarksAndTheToldZoomFollowTheZoomHoweverItIsReached)
{
    QSignalSpy told(Frame, &TGLImageFrame::zoomChanged);
    const QPoint centre(View().width() / 2, View().height() / 2);
    auto expect = [&](const Names& marks, float zoom, bool trueScale, const char* step) {
        EXPECT_EQ(Checked(), marks) << step;
        EXPECT_EQ(Frame->zoomFactor(), static_cast<double>(zoom)) << step;
        EXPECT_EQ(Frame->zoomIsTrueScale(), trueScale) << step;
        // Inside a lambda an ASSERT leaves only the lambda; it keeps last() from being called on
        // an empty list.
        ASSERT_FALSE(told.isEmpty()) << step;
        // Only the last signal of a step is compared, and the list is then emptied, so each step
        // has to send its own.
        EXPECT_EQ(told.last()[0].toDouble(), static_cast<double>(zoom)) << step;
        told.clear();
    };
    // Fit zoom 1 to true scale zoom 1: the factor stays, its meaning changes, and that is told.
    Item("mnuTrueScale")->trigger();
    expect({"mnuTrueScale", "mnuScrollBars"}, 1.0f, true, "true scale");
    Wheel(centre, 120);
    expect({"mnuScrollBars"}, WheelZoom(1.0f, 1), true, "between presets");
    // Three notches on top of the first make four, and four notches double the zoom: 1 becomes 2,
    // exactly enough to match the 2:1 preset.
    Wheel(centre, 360);
    expect({"mnui2", "mnuScrollBars"}, 2.0f, true, "four notches");
    Click(Frame->buzoomplus);
    expect({"mnui4", "mnuScrollBars"}, 4.0f, true, "Zoom+");
    // The bar has whole levels only, so this lands near 3 and not necessarily on it; the 3:1 item
    // must stay unmarked.
    Frame->scrzoom->setValue(ZoomToSlider(3.0f));
    expect({"mnuScrollBars"}, SliderToZoom(ZoomToSlider(3.0f)), true, "the zoom bar near 3");
    Click(Frame->buzoomminus);
    Click(Frame->buzoomminus);
    expect({"mnuTrueScale", "mnuScrollBars"}, 1.0f, true, "Zoom- twice");
    Wheel(centre, -480);
    expect({"mnuo2", "mnuScrollBars"}, 0.5f, true, "four notches out");

    // Fit zoom 2 is no preset; Zoom Fit's mark goes as the view leaves fit zoom 1.
    Item("mnuZoomFit")->trigger();
    expect({"mnuZoomFit", "mnuScrollBars"}, 1.0f, false, "Zoom Fit");
    Click(Frame->buzoomplus);
    expect({"mnuScrollBars"}, 2.0f, false, "fit, Zoom+");
}

TEST_F(ImageFrameTest, KeepProportionsCentresThePictureBetweenBarsWithTheReadoutExact)
{
    QSignalSpy toggled(Frame, &TGLImageFrame::keepAspectToggled);
    Item("mnuKeepAspect")->trigger();
    EXPECT_TRUE(Frame->keepAspect());
    EXPECT_TRUE(View().KeepAspect);
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_TRUE(toggled[0][0].toBool());
    EXPECT_EQ(Checked(), (Names{"mnuScrollBars", "mnuKeepAspect"}));

    // 800 x 516 shows the 640 x 480 picture at 516 / 480 both ways: 688 x 516 between bars of 56.
    const QImage frame = Drawn();
    const int w = frame.width();
    const int h = frame.height();
    // The columns below are worked out for just this size, so another one stops the test here.
    ASSERT_EQ(w, 800);
    ASSERT_EQ(h, 516);
    // Columns 55 and 56 are the last of the left bar and the first of the picture. On the right
    // the picture ends at 56 + 688 = 744, so 743 still shows it and 744 is bar again.
    EXPECT_TRUE(Near(At(frame, 55, h / 2), Background)) << At(frame, 55, h / 2);
    EXPECT_TRUE(Near(At(frame, 56, h / 4), Lit(TopLeft))) << At(frame, 56, h / 4);
    EXPECT_TRUE(Near(At(frame, w / 2 - 1, 0), Lit(TopLeft)));
    EXPECT_TRUE(Near(At(frame, w / 2, h - 1), Lit(BottomRight)));
    EXPECT_TRUE(Near(At(frame, w - 57, 3 * h / 4), Lit(BottomRight))) << At(frame, w - 57, 3 * h / 4);
    EXPECT_TRUE(Near(At(frame, w - 56, h / 2), Background)) << At(frame, w - 56, h / 2);

    // The readout names the pixel drawn under the pointer: the bars lie outside the picture.
    auto column = [this](int x) { return std::floor(Frame->ViewToImage(x, 100)->x() * 640.0); };
    // Column 55 gives (55 - 56) / 688 x 640, about -0.93. Rounding down makes that -1, outside the
    // picture, where cutting off the fraction would give column 0.
    EXPECT_EQ(column(55), -1.0);
    EXPECT_EQ(column(56), 0.0);
    EXPECT_EQ(column(w / 2), 320.0);
    EXPECT_EQ(column(w - 57), 639.0);
    EXPECT_EQ(column(w - 56), 640.0);

    // Set from outside (the settings): the mark follows, nothing is told, the picture stretches again.
    Frame->setKeepAspect(false);
    // Still the one signal from the menu item; a setting applied from outside is not reported
    // back.
    EXPECT_EQ(toggled.size(), 1);
    EXPECT_EQ(Checked(), Names{"mnuScrollBars"});
    const QImage stretched = Drawn();
    EXPECT_TRUE(Near(At(stretched, 5, 5), Lit(TopLeft)));
    EXPECT_TRUE(Near(At(stretched, w - 5, h - 5), Lit(BottomRight)));
}

TEST_F(ImageFrameTest, ZoomItemsSwitchToTrueScaleAndMarkOnlyTheirChoice)
{
    Item("mnui3")->trigger();
    EXPECT_FALSE(View().FitMode);
    EXPECT_EQ(View().ZoomX, 3.0f);
    EXPECT_EQ(Frame->scrzoom->value(), ZoomToSlider(3.0f));
    EXPECT_EQ(Checked(), (Names{"mnui3", "mnuScrollBars"}));

    Item("mnuo4")->trigger();
    EXPECT_EQ(View().ZoomX, 0.25f);
    EXPECT_EQ(Checked(), (Names{"mnuo4", "mnuScrollBars"}));

    // Choosing the checked item again keeps it the one mark.
    Item("mnuo4")->trigger();
    // A checkable QAction on its own loses its mark when it is triggered a second time; here the
    // mark has to stay.
    EXPECT_EQ(Checked(), (Names{"mnuo4", "mnuScrollBars"}));

    Item("mnuZoomFit")->trigger();
    EXPECT_TRUE(View().FitMode);
    EXPECT_EQ(View().ZoomX, 1.0f);
    EXPECT_EQ(Checked(), (Names{"mnuZoomFit", "mnuScrollBars"}));
}

TEST_F(ImageFrameTest, TrueScaleShowsOneImagePixelPerScreenPixelFromTheCorner)
{
    // Moves the view off the corner first, to an offset of 0.25, so that the samples below show
    // that the item brings it back.
    Frame->newzoom(2.0f, 1.0f);
    Item("mnuTrueScale")->trigger();
    EXPECT_FALSE(View().FitMode);
    EXPECT_EQ(View().ZoomX, 1.0f);
    EXPECT_EQ(Checked(), (Names{"mnuTrueScale", "mnuScrollBars"}));
    // The 640 x 480 image in the top-left corner of the 800 x 516 view.
    const QImage frame = Drawn();
    // The last pixel of the top left quadrant; the next sample, one further right and down, is the
    // first of the bottom right one. One pixel of shift or scale would show.
    EXPECT_TRUE(Near(At(frame, 319, 239), Lit(TopLeft)));
    EXPECT_TRUE(Near(At(frame, 320, 240), Lit(BottomRight)));
    EXPECT_TRUE(Near(At(frame, 639, 479), Lit(BottomRight)));
    EXPECT_TRUE(Near(At(frame, 645, 100), Background)) << At(frame, 645, 100);
    EXPECT_TRUE(Near(At(frame, 100, 490), Background));
}

TEST_F(ImageFrameTest, ZoomFitAndStandaardFromZoomHalf)
{
    // "Zoom Fit" keeps the centre of the corner-anchored view it resets.
    Frame->newzoom(0.5f, 1.0f);
    Item("mnuZoomFit")->trigger();
    EXPECT_EQ(View().ZoomX, 1.0f);
    // Zooming out to 0.5 would have given -0.5 and was held at 0. Going back to 1 then adds (2 -
    // 1) / 2 = 0.5, as the visible part shrinks from two image widths to one.
    EXPECT_EQ(View().OffsetX, 0.5f);
    EXPECT_EQ(View().OffsetY, 0.5f);
    EXPECT_EQ(Frame->Scroffsx->value(), 500);

    // "Standaard" in the same state returns to the corner and leaves the bars where the zoom put them.
    Frame->Blitter->SetOffsets(0.0f, 0.0f);
    // Sets the view alone back to the corner, so that the same zoom out starts from the same state
    // as above.
    Frame->newzoom(0.5f, 1.0f);
    ASSERT_EQ(View().OffsetX, 0.0f);
    Click(Frame->buStandaard);
    EXPECT_TRUE(View().FitMode);
    EXPECT_EQ(View().ZoomX, 1.0f);
    EXPECT_EQ(View().OffsetX, 0.0f);
    EXPECT_EQ(View().OffsetY, 0.0f);
    // The step from zoom 0.5 to 1 moved the bars to 0.5; the return to the corner after it changes
    // the offsets only.
    EXPECT_EQ(Frame->Scroffsx->value(), 500);
    EXPECT_EQ(Frame->Scroffsy->value(), 500);
    EXPECT_EQ(Checked(), (Names{"mnuZoomFit", "mnuScrollBars"}));
    const QImage frame = Drawn();
    EXPECT_TRUE(Near(At(frame, 5, 5), Lit(TopLeft)));
}

TEST_F(ImageFrameTest, ScrollBarsItemHidesAndShowsTheStrips)
{
    const QSize shown = View().size();
    Item("mnuScrollBars")->trigger();
    Settle();
    EXPECT_FALSE(Frame->ScrollBarsShown);
    EXPECT_FALSE(Frame->leftpanel->isVisible());
    EXPECT_FALSE(Frame->bottompanel->isVisible());
    EXPECT_EQ(Checked(), Names{});
    // Both 27 pixel strips are given to the view, while the top strip of 57 stays.
    EXPECT_EQ(View().size(), QSize(HostWidth, HostHeight - 57));
    EXPECT_EQ(Frame->buzoomplus->geometry().right() + 1, HostWidth);

    // The strips come back right, also after the frame changed size while they were hidden.
    Container->resize(HostWidth + 100, HostHeight);
    Settle();
    Item("mnuScrollBars")->trigger();
    Settle();
    EXPECT_TRUE(Frame->ScrollBarsShown);
    EXPECT_EQ(Checked(), Names{"mnuScrollBars"});
    EXPECT_EQ(View().size(), QSize(shown.width() + 100, shown.height()));
    EXPECT_EQ(Frame->Scroffsx->width(), HostWidth + 100 - 27);
    EXPECT_EQ(Frame->scrzoom->geometry().right() + 1, Frame->buzoomplus->x());
    EXPECT_EQ(Frame->buzoomplus->geometry().right() + 1, View().width());
}

TEST_F(ImageFrameTest, DetailButtonsChooseTheDrawnLayersWithinOneToSix)
{
    AddLayerQuads(Overlay);
    Show();
    auto drawnLayers = [this] {
        const QImage frame = Drawn();
        std::vector<int> layers;
        for (int layer = 1; layer <= 5; ++layer) {
            // The middle of the layer's quad: for layer 1 that is 0.14 x 800 = 112, and 0.06 x 516
            // gives row 30. In fit mode at zoom 1 fractions of the image are also fractions of the
            // view.
            const int x = static_cast<int>((0.1f * static_cast<float>(2 * layer - 1) + 0.04f) * frame.width());
            const int y = static_cast<int>(0.06f * frame.height());
            if (Near(At(frame, x, y), LayerColor(layer), 1))
                layers.push_back(layer);
        }
        return layers;
    };
    // The layers below the detail number are drawn: 5 shows layers 1 to 4, 6 adds the fifth, and 1
    // shows none.
    EXPECT_EQ(drawnLayers(), (std::vector<int>{1, 2, 3, 4}));
    Click(Frame->dudetailplus);
    EXPECT_EQ(Frame->Detail, 6);
    EXPECT_EQ(Frame->lbdetail->text(), QStringLiteral("6"));
    EXPECT_EQ(drawnLayers(), (std::vector<int>{1, 2, 3, 4, 5}));
    Click(Frame->dudetailplus);
    EXPECT_EQ(Frame->Detail, 6);

    for (int i = 0; i < 5; ++i)
        Click(Frame->budetailminus);
    EXPECT_EQ(Frame->Detail, 1);
    EXPECT_EQ(Frame->lbdetail->text(), QStringLiteral("1"));
    EXPECT_EQ(drawnLayers(), std::vector<int>{});
    Click(Frame->budetailminus);
    EXPECT_EQ(Frame->Detail, 1);
}

TEST_F(ImageFrameTest, LeftClickCentresTheViewOnThePoint)
{
    const int w = View().width();
    const int h = View().height();
    // With even sizes the middle pixel is exactly 0.5 of the view, so a click on it must leave the
    // offsets unchanged to the last bit.
    ASSERT_EQ(w % 2, 0);
    ASSERT_EQ(h % 2, 0);

    Frame->newzoom(2.0f, 1.0f);
    QTest::mouseClick(&View(), Qt::LeftButton, {}, QPoint(w / 2, h / 2));
    EXPECT_EQ(View().OffsetX, 0.25f);
    EXPECT_EQ(View().OffsetY, 0.25f);

    // Not on a thousandth: the silent bar move did not pan the view to the bar's rounded value.
    QTest::mouseClick(&View(), Qt::LeftButton, {}, QPoint(w * 3 / 4 + 1, h / 2 + 7));
    // The offset moves by the click's distance from the centre, divided by the zoom: 601 / 800 is
    // 0.75125, so 0.25 + 0.25125 / 2 = 0.375625. The bar can only show 376, which would pan to
    // 0.376 if it were fed back.
    const float nx = 0.25f + (static_cast<float>(w * 3 / 4 + 1) / static_cast<float>(w) - 0.5f) / 2.0f;
    const float ny = 0.25f + (static_cast<float>(h / 2 + 7) / static_cast<float>(h) - 0.5f) / 2.0f;
    EXPECT_EQ(View().OffsetX, nx);
    EXPECT_EQ(View().OffsetY, ny);
    ExpectBarsShowOffsets();
    EXPECT_EQ(View().ZoomX, 2.0f);

    // Other buttons do nothing; at zoom 1 the left edge would move the view before the image.
    QTest::mouseClick(&View(), Qt::RightButton, {}, QPoint(0, 0));
    EXPECT_EQ(View().OffsetX, nx);
    Frame->newzoom(1.0f, 2.0f);
    Click(Frame->buStandaard);
    QTest::mouseClick(&View(), Qt::LeftButton, {}, QPoint(0, h / 2));
    // The click asks for 0 + (0 - 0.5) / 1 = -0.5, which is held at 0.
    EXPECT_EQ(View().OffsetX, 0.0f);
    EXPECT_EQ(Frame->Scroffsx->value(), 0);

    // Both presses of a double click centre, so the point under the mouse moves on twice.
    Frame->newzoom(2.0f, 1.0f);
    // As the toolkit delivers one: a click, then the second press as a double click.
    QTest::mouseClick(&View(), Qt::LeftButton, {}, QPoint(w * 3 / 4, h / 2));
    // Each press adds (0.75 - 0.5) / 2 = 0.125, so the offset goes from 0.25 to 0.375 and then to
    // 0.5. The height stays at 0.25, as the point is on the middle row.
    QTest::mouseDClick(&View(), Qt::LeftButton, {}, QPoint(w * 3 / 4, h / 2));
    EXPECT_EQ(View().OffsetX, 0.5f);
    EXPECT_EQ(View().OffsetY, 0.25f);
    EXPECT_EQ(Frame->Scroffsx->value(), 500);
}

TEST_F(ImageFrameTest, RightClickOpensTheContextMenu)
{
    const QPoint at(50, 50);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, View().mapToGlobal(at));
    // Returns while the menu is still open, so the menu cannot be running an event loop of its own
    // in here.
    QApplication::sendEvent(&View(), &event);
    EXPECT_TRUE(Frame->ContextMenu->isVisible());
    Frame->ContextMenu->hide();
}

TEST_F(ImageFrameTest, FontSizesOutsideTheSixSlotsChangeNothing)
{
    // A copy, not a reference, so that the later comparison is with the old sizes.
    const auto before = Frame->FontSizes;
    const auto viewBefore = View().FontSizes;
    // The slots run from 0 to 5; these are the nearest numbers on either side.
    Frame->SetFontSize(6, 20);
    Frame->SetFontSize(-1, 20);
    EXPECT_EQ(Frame->FontSizes, before);
    EXPECT_EQ(View().FontSizes, viewBefore);
    Frame->SetFontSize(3, 24);
    EXPECT_EQ(Frame->FontSizes[3], 24);
    EXPECT_EQ(View().FontSizes[3], 24);
}

TEST_F(ImageFrameTest, DeactivationReleasesMenuAndGLAndActivationBringsThemBack)
{
    // Leaves a mark, a zoom and a detail number that differ from the defaults, to tell what
    // outlives the deactivation.
    Item("mnui2")->trigger();
    Click(Frame->dudetailplus);
    Frame->PrepareOverlay(*Image);
    Frame->DeactivateFrame({});
    EXPECT_EQ(Frame->ContextMenu, nullptr);
    ASSERT_NE(Frame->Blitter, nullptr);
    // The view object stays and only its context goes, so zoom and offsets can still be read and
    // changed.
    EXPECT_EQ(View().GLContext, nullptr);
    EXPECT_EQ(Frame->FrameOverlay->Width, 640);
    // The frame stays in its host; its controls do no harm without a menu.
    EXPECT_EQ(Frame->parentWidget(), Container);
    Click(Frame->buStandaard);
    EXPECT_EQ(View().ZoomX, 1.0f);

    Frame->ActivateFrame({});
    Settle();
    ASSERT_NE(Frame->ContextMenu, nullptr);
    // The new menu starts with its first marks and not with the 2:1 choice made before, while the
    // detail number is kept.
    EXPECT_EQ(Checked(), Names{"mnuScrollBars"});
    EXPECT_EQ(Frame->Detail, 6);
    EXPECT_EQ(Frame->lbdetail->text(), QStringLiteral("6"));
    EXPECT_EQ(Frame->scrzoom->geometry().right() + 1, Frame->buzoomplus->x());
    Show();
    const QImage frame = Drawn();
    EXPECT_TRUE(Near(At(frame, 5, 5), Lit(TopLeft))) << At(frame, 5, 5);
}

TEST_F(ImageFrameTest, AfterFreeFrameDataTheControlsAndCallsDoNothing)
{
    Frame->FreeFrameData();
    // From here on the test may not call View(), which would go through this null pointer.
    EXPECT_EQ(Frame->Blitter, nullptr);
    EXPECT_EQ(Frame->FrameOverlay, nullptr);
    for (QPushButton* button :
        {Frame->buzoomplus, Frame->buzoomminus, Frame->dudetailplus, Frame->budetailminus, Frame->buStandaard})
        Click(button);
    Frame->Scroffsx->setValue(300);
    Frame->scrzoom->setValue(70);
    for (const char* name : {"mnui2", "mnuo2", "mnuTrueScale", "mnuZoomFit"})
        Item(name)->trigger();
    Frame->PrepareOverlay(*Image);
    // Even the host's usual calls, overlay and image, have to pass quietly.
    Show();
    Frame->DeactivateFrame({});
    EXPECT_EQ(Frame->Detail, 5);
}

TEST(ImageFrame, ActivationBeforeInitFrameIsRefused)
{
    // Outside the fixture, on the stack and never given to a host, so it is destroyed here and not
    // by a parent.
    TGLImageFrame frame;
    EXPECT_THROW(frame.ActivateFrame({}), std::logic_error);
    EXPECT_EQ(frame.Blitter, nullptr);
}

TEST(ImageFrame, HostLayoutTakesTheFrame)
{
    QWidget window;
    // Keeps its border, unlike the fixture's container, so the area inside it is smaller than the
    // container.
    auto* container = new Panel(&window);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(600, 400);
    container->resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* frame = new TGLImageFrame();
    frame->InitFrame(container, 0, 0);
    frame->ActivateFrame({});
    QApplication::processEvents();
    // Inside the container's border, like any widget in its layout.
    const QRect client = container->contentsRect();
    EXPECT_EQ(frame->geometry(), client);
    // The same 27 and 57 pixel strips as in the fixture, taken here from the area that the layout
    // gives.
    EXPECT_EQ(frame->Blitter->size(), QSize(client.width() - 27, client.height() - 57 - 27));
}

}  // namespace

// The corner lines keep to the view's bottom-right corner, whole and one above the other, at their
// size in the view's own pixels, whatever the zoom, the view's size and the screen's device pixel
// ratio; their layer draws nothing over the picture.
TEST_F(ImageFrameTest, CornerLinesStayWholeAndApartInTheViewsCorner)
{
    constexpr Rgb First{255, 0, 255};
    constexpr Rgb Second{0, 255, 255};
    const std::string firstText = "33.3 ms apart";
    const std::string secondText = "1 ms work";
    TOverlayLayerData& corner = Overlay.Layers[TGLImageFrame::kCornerLayer];
    // Anchored at the picture's top-left, where they must not show.
    corner.AddText(firstText, 0xFF00FF, 2, 30);
    corner.AddText(secondText, 0xFFFF00, 2, 60);
    Click(Frame->dudetailplus);  // every layer drawn
    ASSERT_EQ(Frame->Detail, 6);

    struct Box {
        int Left = 1 << 20, Top = 1 << 20, Right = -1, Bottom = -1;
    };
    const auto find = [](const QImage& frame, Rgb colour) {
        Box box;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (Near(At(frame, x, y), colour, 0)) {
                    box.Left = std::min(box.Left, x);
                    box.Right = std::max(box.Right, x);
                    box.Top = std::min(box.Top, y);
                    box.Bottom = std::max(box.Bottom, y);
                }
        return box;
    };
    struct Zoom {
        const char* Name;
        std::function<void()> Apply;
    };
    const Zoom zooms[] = {
        {"fit", [&] { Item("mnuZoomFit")->trigger(); }},
        {"fit 0.5", [&] { Item("mnuZoomFit")->trigger(); Frame->newzoom(0.5f, 1.0f); }},
        {"fit 2", [&] { Item("mnuZoomFit")->trigger(); Frame->newzoom(2.0f, 1.0f); }},
        {"true scale", [&] { Item("mnuTrueScale")->trigger(); }},
    };
    struct Screen {
        double Ratio;  // device pixels to each of the view's pixels
        QSize Host;
    };
    const Screen screens[] = {
        {1.0, QSize(HostWidth, HostHeight)},
        {1.0, QSize(367, 340)},
        {2.0, QSize(HostWidth, HostHeight)},
        {2.0, QSize(367, 340)},
    };
    // The ratio is the application's from its start: rows at another ratio than this program's run in
    // a copy of it started at theirs, which runs only its own.
    const double ratio = View().devicePixelRatioF();
    std::vector<double> otherRatios;
    if (qEnvironmentVariableIsSet(kOneRatioOnly)) {
        ASSERT_EQ(ratio, qEnvironmentVariable(kOneRatioOnly).toDouble()) << "the scale factor was not taken";
    } else {
        for (const Screen& screen : screens) {
            if (screen.Ratio != ratio && std::ranges::find(otherRatios, screen.Ratio) == otherRatios.end())
                otherRatios.push_back(screen.Ratio);
        }
    }
    for (const double other : otherRatios)
        RunThisTestAtRatio(other);

    // The lines' ink as wide as the font's at this ratio: glyphs built for the device pixels.
    const QFontMetrics metrics(TOverlayFont{20}.Realise(View().logicalDpiY(), ratio));
    const int firstWidth = metrics.boundingRect(QString::fromStdString(firstText)).width();
    const int secondWidth = metrics.boundingRect(QString::fromStdString(secondText)).width();
    ASSERT_GT(ratio, 0.0);
    const auto margin = int(std::lround(12 * ratio));
    for (const Screen& screen : screens) {
        if (screen.Ratio != ratio)
            continue;
        Container->resize(screen.Host);
        Settle();
        for (const Zoom& zoom : zooms) {
            zoom.Apply();
            Show();
            const QImage frame = Drawn();
            const std::string where = "ratio " + std::to_string(ratio) + ", " + std::to_string(frame.width()) + " x "
                + std::to_string(frame.height()) + ", " + zoom.Name;
            EXPECT_EQ(frame.width(), std::lround(View().width() * ratio)) << where;
            const Box a = find(frame, First);
            const Box b = find(frame, Second);
            ASSERT_GE(a.Right, 0) << where;
            ASSERT_GE(b.Right, 0) << where;
            for (const Box& box : {a, b}) {
                // Clear of every edge, so nothing of it is cut, and at the right, in the lower half.
                EXPECT_GT(box.Left, 0) << where;
                EXPECT_LT(box.Right, frame.width() - 1) << where;
                EXPECT_GE(box.Right, frame.width() - margin) << where;
                EXPECT_GT(box.Top, frame.height() / 2) << where;
                EXPECT_LT(box.Bottom, frame.height() - 1) << where;
            }
            EXPECT_LT(a.Bottom, b.Top) << where << ": the lines overlap";
            // Right-aligned, and whole: the ink as wide as the font's.
            EXPECT_NEAR(a.Right, b.Right, 2 * ratio) << where;
            EXPECT_NEAR(a.Right - a.Left + 1, firstWidth, 2) << where;
            EXPECT_NEAR(b.Right - b.Left + 1, secondWidth, 2) << where;
        }
    }
}

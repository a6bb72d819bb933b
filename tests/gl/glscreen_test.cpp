// What the view presents, read from the screen itself: the X server's copy of the view's window.
// Runs on an X server of its own, so that the windows of tests running beside it cannot cover the
// view or uncover it.

#include "gltest_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include <string>
#include <utility>

namespace {

// Each texel names its own place, as in the view's geometry tests.
constexpr int ImageWidth = 42;
constexpr int ImageHeight = 30;

Rgb Texel(int x, int y)
{
    return {6 * x, 8 * y, 60};
}

// Pixels of two frames that differ by more than the tolerance, and the first of them.
std::pair<int, std::string> Differences(const QImage& a, const QImage& b, int tolerance)
{
    int count = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const Rgb p = PixelAt(a, x, y);
            const Rgb q = PixelAt(b, x, y);
            if (Near(p, q, tolerance))
                continue;
            if (count++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): (" + std::to_string(p.R) + ", "
                    + std::to_string(p.G) + ", " + std::to_string(p.B) + ") against (" + std::to_string(q.R) + ", "
                    + std::to_string(q.G) + ", " + std::to_string(q.B) + ")";
        }
    }
    return {count, first};
}

QImage OnScreen(WId window)
{
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGBA8888);
}

bool WaitUntilOnScreen(QWindow& window)
{
    QElapsedTimer waited;
    waited.start();
    while (!window.isExposed() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return window.isExposed();
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST_F(ViewTest, PaintPresentsOnceWhatTheReadBackShowsAndTheReleasedViewLeavesTheScreen)
{
    auto image = MakeImage(ImageWidth, ImageHeight, Texel);
    TOverlaydata set;
    set.SetWidth(ImageWidth);
    set.SetHeight(ImageHeight);
    set.Layers[1].AddText("HHHH", 255, 4, 20);
    View->SetLayers(set);
    View->SetImage(image->Width, image->Height, image->GetBits());
    View->UploadOverlays();
    ASSERT_TRUE(WaitUntilOnScreen(*View->DeviceContext));
    Settle();

    const uint64_t rendered = View->FramesRendered();
    View->Paint();
    EXPECT_EQ(View->FramesRendered(), rendered + 1);
    const QImage shown = OnScreen(View->DeviceContext->winId());
    const QImage readBack = ReadBack(*View);
    ASSERT_EQ(shown.size(), readBack.size());
    const auto [wrong, first] = Differences(shown, readBack, 0);
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_GT(FindPixels(shown, IsRed).Count, 0) << "the text is not on screen";
    // Neither the read-back nor the toolkit's own handling renders the frame again.
    Settle();
    EXPECT_EQ(View->FramesRendered(), rendered + 1);

    // Released, the view's window leaves the screen; the panel underneath shows no picture.
    View->ReleaseGL();
    Settle();
    const QImage place = OnScreen(Host->winId()).copy(View->geometry());
    EXPECT_EQ(FindPixels(place, [](Rgb c) { return c.B < 100; }).Count, 0) << "the picture stayed on screen";
    EXPECT_EQ(FindPixels(place, IsRed).Count, 0) << "the text stayed on screen";
}

}  // namespace

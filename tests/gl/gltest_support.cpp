/*
 * Puts a real view on screen for each GL test and turns what it draws into pixels that can be
 * counted and compared. A test fills the view, calls Show for a frame, then samples it with
 * PixelAt or searches it with FindPixels. Problem messages gather in the fixture from before the
 * view exists until after it is destroyed, and are judged last.
 */
#include "gltest_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

QImage ReadBack(TGLBlitter& view)
{
    // The conversion fixes the byte order as R, G, B, A, which PixelAt relies on.
    return view.grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
}

Rgb PixelAt(const QImage& frame, int x, int y)
{
    // Four bytes per pixel and no range check: x and y must lie inside the frame.
    const uchar* p = frame.constScanLine(y) + x * 4;
    return {p[0], p[1], p[2]};
}

bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

std::unique_ptr<tbw32image> MakeImage(int width, int height, const std::function<Rgb(int x, int y)>& pixel)
{
    auto image = std::make_unique<tbw32image>();
    image->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        // Row y counts from the top of the display; a bottom-up layout needs a negative pitch,
        // hence the signed offset.
        uint8_t* row = image->TopRow + static_cast<ptrdiff_t>(y) * image->RowPitch;
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            // Bytes are stored blue first.
            row[3 * x + 0] = static_cast<uint8_t>(c.B);
            row[3 * x + 1] = static_cast<uint8_t>(c.G);
            row[3 * x + 2] = static_cast<uint8_t>(c.R);
        }
    }
    return image;
}

Found FindPixels(const QImage& frame, const std::function<bool(Rgb)>& match)
{
    Found f;
    // Starting one past the edge lets the first match set the minimum; without a match Left stays
    // at the width and Right at -1, so check Count first.
    f.Left = frame.width();
    f.Top = frame.height();
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (!match(PixelAt(frame, x, y)))
                continue;
            ++f.Count;
            f.Left = std::min(f.Left, x);
            f.Right = std::max(f.Right, x);
            f.Top = std::min(f.Top, y);
            f.Bottom = std::max(f.Bottom, y);
        }
    }
    return f;
}

bool IsRed(Rgb c)
{
    // Half-blended edges do not count: pure red mixed equally with the background gives about
    // (239, 111, 123).
    return c.R > 200 && c.G < 60 && c.B < 60;
}

void ViewTest::SetUp()
{
    SetGLProblemHandler([this](const std::string& message) { Problems.push_back(message); });
    Host = std::make_unique<QWidget>();
    Host->setFixedSize(PanelWidth, PanelHeight);
    Placeholder = new Panel(Host.get());
    Placeholder->setGeometry(0, 0, PanelWidth, PanelHeight);
    Host->show();
    // The context is made when the view is shown in an exposed window.
    QElapsedTimer waited;
    waited.start();
    while (!Host->windowHandle()->isExposed() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(Host->windowHandle()->isExposed()) << "the test window never showed";
    View = TGLBlitter::CreateFromPanel(Placeholder);
    ASSERT_NE(View->GLContext, nullptr) << (Problems.empty() ? std::string("no reason given") : Problems.front());
}

void ViewTest::TearDown()
{
    // The view goes first, while its messages can still be recorded; then the handler, which
    // captures this fixture, is removed. Only messages beginning with "GL error" fail the test.
    Host.reset();
    SetGLProblemHandler(nullptr);
    // The display is built with its GL calls checked: any error they raised fails the test.
    for (const std::string& problem : Problems)
        EXPECT_EQ(problem.rfind("GL error", 0), std::string::npos) << problem;
}

QImage ViewTest::Show()
{
    View->Paint();
    return ReadBack(*View);
}

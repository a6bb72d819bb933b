// Times showing one 640 x 480 camera frame in the image view against memcpy of the same frame, so
// that later work can see what the display costs: the upload alone (SetImage: the rows widened to
// 4-byte texels and written into the texture in place), the same picture uploaded the way the
// renderer has to convert (a new texture of 3-byte rows each frame), and SetImage with Paint up to
// the presented picture, with and without the toolkit's event handling after it. Each ratio is a
// median of paired ratios (pairedratio.h), over every pair: the renderer's threads do much of the
// work, wherever they run.
// Needs an X display: run it under xvfb-run where there is none.

#include "app/benchwindow.h"
#include "gl/glBlitter.h"
#include "image/baseimage.h"
#include "util/panel.h"
#include "pairedratio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <GL/gl.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const char* const kUpload = "SetImage";
const char* const kConvertedUpload = "new texture of 3-byte rows";
const char* const kShow = "SetImage+Paint";
const char* const kShowOnScreen = "SetImage+Paint+events";

struct Scene {
    QWidget host;
    TGLBlitter* view = nullptr;
    tbw32image frame;
    std::vector<uint8_t> copy;

    Scene()
    {
        host.setFixedSize(kWidth, kHeight);
        auto* placeholder = new Panel(&host);
        placeholder->setGeometry(0, 0, kWidth, kHeight);
        host.show();
        QElapsedTimer waited;
        waited.start();
        while (!host.windowHandle()->isExposed() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        view = TGLBlitter::CreateFromPanel(placeholder);
        // The view presents only once its own window is on screen.
        while (view->DeviceContext && !view->DeviceContext->isExposed() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        frame.SetSize(kWidth, kHeight);
        for (int32_t i = 0; i < frame.BufferSize; ++i)
            frame.Bits[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
        copy.resize(static_cast<size_t>(frame.BufferSize));
    }
};

// Lives inside main, between the application's start and end.
Scene* theScene = nullptr;

Scene& scene()
{
    return *theScene;
}

// GL queues the work; the frame is only shown once the renderer has finished it.
void showFrame(Scene& s)
{
    s.view->SetImage(s.frame.Width, s.frame.Height, s.frame.GetBits());
    s.view->Paint();
    s.view->MakeGLCurrent();
    glFinish();
}

void copyFrame(Scene& s)
{
    std::memcpy(s.copy.data(), s.frame.Bits, s.copy.size());
}

void upload(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Scene& s = scene();
    pairedratio::Run(
        state, pairs, [&] { copyFrame(s); },
        [&] {
            s.view->SetImage(s.frame.Width, s.frame.Height, s.frame.GetBits());
            glFinish();
        });
}

// What every frame cost before: a texture deleted and made anew from 3-byte rows, which the
// renderer converts texel by texel.
void convertedUpload(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Scene& s = scene();
    s.view->MakeGLCurrent();
    GLuint texture = 0;
    pairedratio::Run(
        state, pairs, [&] { copyFrame(s); },
        [&] {
            if (texture)
                glDeleteTextures(1, &texture);
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, s.frame.Width, s.frame.Height, 0, GL_BGR,
                GL_UNSIGNED_BYTE, s.frame.GetBits());
            glFinish();
        });
    glDeleteTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, s.view->TextureId);
}

void showInView(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Scene& s = scene();
    pairedratio::Run(
        state, pairs, [&] { copyFrame(s); }, [&] { showFrame(s); });
}

// The same, with the toolkit's event handling after each frame as in the running program: nothing
// else of the window should be repainted for a frame.
void showOnScreen(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Scene& s = scene();
    pairedratio::Run(
        state, pairs, [&] { copyFrame(s); },
        [&] {
            showFrame(s);
            QApplication::processEvents();
        });
}

}  // namespace

int main(int argc, char** argv)
{
    if (!benchwindow::hasDisplay("glblitter_bench", argv[0]))
        return 1;
    QApplication app(argc, argv);
    if (!pairedratio::Initialize(argc, argv, 0.05, 3))
        return 1;
    Scene live;
    theScene = &live;

    pairedratio::Register(kUpload, upload, pairedratio::Work::AlsoOnOtherThreads)->Unit(benchmark::kMillisecond);
    pairedratio::Register(kConvertedUpload, convertedUpload, pairedratio::Work::AlsoOnOtherThreads)
        ->Unit(benchmark::kMillisecond);
    pairedratio::Register(kShow, showInView, pairedratio::Work::AlsoOnOtherThreads)->Unit(benchmark::kMillisecond);
    pairedratio::Register(kShowOnScreen, showOnScreen, pairedratio::Work::AlsoOnOtherThreads)
        ->Unit(benchmark::kMillisecond);

    scene().view->MakeGLCurrent();
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::printf("Frame %dx%d (%d bytes), renderer: %s\n", kWidth, kHeight, scene().frame.BufferSize,
        renderer ? renderer : "none (no context)");

    pairedratio::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n==== One shown frame against memcpy of the frame (medians of paired ratios) ====\n");
    for (const char* name : {kUpload, kConvertedUpload, kShow, kShowOnScreen}) {
        const pairedratio::Summary* s = reporter.find(name);
        if (!s)
            continue;
        std::printf("%-26s %8.1f fps  %6.2f x memcpy  (%s)\n", name, s->opNs > 0 ? 1e9 / s->opNs : 0.0, s->median,
            s->source().c_str());
    }
    return 0;
}

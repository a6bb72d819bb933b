// Times showing one 640 x 480 camera frame in the image view against memcpy of the same frame, so
// that later work can see what the display costs: the upload alone (SetImage: the rows widened to
// 4-byte texels and written into the texture in place), the same picture uploaded the way the
// renderer has to convert (a new texture of 3-byte rows each frame), and SetImage with Paint up to
// the presented picture, with and without the toolkit's event handling after it.
// Needs an X display: run it under xvfb-run where there is none.

#include "gl/glBlitter.h"
#include "image/baseimage.h"
#include "util/panel.h"
#include "ratioreporter.h"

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
const char* const kMemcpy = "memcpy";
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

void upload(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        s.view->SetImage(s.frame.Width, s.frame.Height, s.frame.GetBits());
        glFinish();
    }
}

// What every frame cost before: a texture deleted and made anew from 3-byte rows, which the
// renderer converts texel by texel.
void convertedUpload(benchmark::State& state)
{
    Scene& s = scene();
    s.view->MakeGLCurrent();
    GLuint texture = 0;
    for (auto _ : state) {
        if (texture)
            glDeleteTextures(1, &texture);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, s.frame.Width, s.frame.Height, 0, GL_BGR, GL_UNSIGNED_BYTE,
            s.frame.GetBits());
        glFinish();
    }
    glDeleteTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, s.view->TextureId);
}

void memcpyFrame(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        std::memcpy(s.copy.data(), s.frame.Bits, s.copy.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.copy.size()));
}

void showInView(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
        showFrame(s);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same, with the toolkit's event handling after each frame as in the running program: nothing
// else of the window should be repainted for a frame.
void showOnScreen(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        showFrame(s);
        QApplication::processEvents();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "glblitter_bench needs a display; run it as: xvfb-run -a %s\n", argv[0]);
        return 1;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Scene live;
    theScene = &live;

    benchmark::RegisterBenchmark(kMemcpy, memcpyFrame);
    benchmark::RegisterBenchmark(kUpload, upload)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(kConvertedUpload, convertedUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(kShow, showInView)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(kShowOnScreen, showOnScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

    scene().view->MakeGLCurrent();
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::printf("Frame %dx%d (%d bytes), renderer: %s\n", kWidth, kHeight, scene().frame.BufferSize,
        renderer ? renderer : "none (no context)");

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto copy = reporter.medianNs.find(kMemcpy);
    if (copy == reporter.medianNs.end() || copy->second <= 0) {
        std::printf("\nNo memcpy time: the ratios need the memcpy benchmark in the run.\n");
        return 0;
    }
    std::printf("\n==== One shown frame against memcpy of the frame ====\n");
    for (const char* name : {kUpload, kConvertedUpload, kShow, kShowOnScreen}) {
        const auto found = reporter.medianNs.find(name);
        if (found == reporter.medianNs.end())
            continue;
        const double showNs = found->second;
        const double copyNs = copy->second;
        std::printf("%-24s %8.1f fps  %8.1f x memcpy\n", name, 1e9 / showNs, showNs / copyNs);
    }
    return 0;
}

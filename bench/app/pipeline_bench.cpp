// Times the main window's per-frame work on one camera frame against memcpy of the same frame, in one
// run: the pixel work (everything before the hand-over to the view) and, for comparison, the whole
// ProcessFrame with the upload and paint. KoldisFilter, Collision and Maze are on, the thresholds
// mark the reddish objects of the picture, and the maze is the one the program ships with. The pixel
// operations alone are timed twice: as four passes (copy, filter, count, blend) and as the one pass
// the pipeline uses. Afterwards it counts the heap allocations of a run of frames.
//
// Needs an X display: run it under xvfb-run where there is none.

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "pixels/pixelops.h"
#include "app/plindoform.h"
#include "camerascene.h"
#include "ratioreporter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

// ---- Heap accounting -------------------------------------------------------------------------
// Only the main thread's calls count, and only while a count is open: the toolkit's and the
// display's own threads allocate whenever they like. Qt's strings take their storage from malloc,
// not from operator new, so malloc is counted too (it also sees what operator new passes on).

namespace {

struct HeapCount {
    uint64_t calls = 0;
    uint64_t bytes = 0;
};
thread_local bool counting = false;
HeapCount newCount, mallocCount;

void note(HeapCount& count, size_t size)
{
    if (!counting)
        return;
    ++count.calls;
    count.bytes += size;
}

void* allocate(size_t size)
{
    note(newCount, size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(size_t size, std::align_val_t align)
{
    note(newCount, size);
    void* p = nullptr;
    if (posix_memalign(&p, std::max(sizeof(void*), static_cast<size_t>(align)), size ? size : 1) == 0)
        return p;
    throw std::bad_alloc();
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size)
{
    note(mallocCount, size);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    note(mallocCount, n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    note(mallocCount, size);
    return __libc_realloc(p, size);
}
}

void* operator new(size_t size)
{
    return allocate(size);
}
void* operator new[](size_t size)
{
    return allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    note(newCount, size);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    note(newCount, size);
    return std::malloc(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t align)
{
    return allocateAligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align)
{
    return allocateAligned(size, align);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
// The filter band: the reddish objects of the picture have keys around 120, the background 0.
constexpr int kHigh = 160;
constexpr int kLow = 80;
constexpr int kCollisionLimit = 900;  // the highest: the alarm stays quiet and the maze is added every frame
const char* const kMemcpy = "memcpy";
const char* const kPixels = "ProcessPixels";
const char* const kWhole = "ProcessFrame";
const char* const kFourPasses = "copy+filter+count+blend";
const char* const kOnePass = "copyAndProcessPixels";
constexpr double kPixelWorkGoal = 2.5;

// A camera-like frame as the capture delivers it: bottom row first, no padding.
std::vector<uint8_t> cameraFrame()
{
    std::vector<uint8_t> frame(kCaptureFrameBytes);
    PaintCameraScene(frame.data() + static_cast<size_t>(kHeight - 1) * kCaptureRowBytes, -kCaptureRowBytes);
    return frame;
}

struct Bench {
    TPlindofrm* window = nullptr;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> copy;
    FrameHeader header;
    tbw32image image;  // the pixel operations' own frame
};
Bench* theBench = nullptr;

void memcpyFrame(benchmark::State& state)
{
    Bench& b = *theBench;
    for (auto _ : state) {
        std::memcpy(b.copy.data(), b.frame.data(), b.frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.frame.size()));
}

void processPixels(benchmark::State& state)
{
    Bench& b = *theBench;
    for (auto _ : state) {
        b.window->ProcessPixels(b.header);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.frame.size()));
}

// The operations one after the other, each a pass over the frame, as the pipeline ran them before.
void fourPasses(benchmark::State& state)
{
    Bench& b = *theBench;
    const tbw32image& maze = b.window->MazeImage;
    int32_t count = 0;
    for (auto _ : state) {
        std::memcpy(pixellayout::lowestRow(b.image), b.frame.data(), b.frame.size());
        ApplyKoldisFilter(b.image, kHigh, kLow);
        count = CountCollisions(b.image, maze);
        AddMaze(b.image, maze);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.frame.size()));
}

void onePass(benchmark::State& state)
{
    Bench& b = *theBench;
    const tbw32image& maze = b.window->MazeImage;
    const PixelWork all{true, kHigh, kLow, true, true};
    int32_t count = 0;
    for (auto _ : state) {
        count = copyAndProcessPixels(b.image, b.frame.data(), b.frame.size(), maze, all);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.frame.size()));
}

void processFrame(benchmark::State& state)
{
    Bench& b = *theBench;
    for (auto _ : state)
        b.window->ProcessFrame(b.header);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.frame.size()));
}

// The maze mask the program ships with, made by the assets generator.
bool makeAssets(const QString& folder)
{
    QProcess generator;
    generator.setStandardOutputFile(QProcess::nullDevice());
    generator.start(PLINDO_MAKEASSETS, {folder});
    return generator.waitForFinished() && generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0;
}

template <class Step>
void countHeap(const char* name, int frames, Step step)
{
    for (int i = 0; i < 10; ++i)
        step();  // the first frames size the overlay's lists once
    newCount = mallocCount = {};
    counting = true;
    for (int i = 0; i < frames; ++i)
        step();
    counting = false;
    std::printf("%-14s operator new %6.2f calls %8.1f bytes a frame;  malloc (all) %6.2f calls %8.1f bytes a frame\n",
        name, double(newCount.calls) / frames, double(newCount.bytes) / frames, double(mallocCount.calls) / frames,
        double(mallocCount.bytes) / frames);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "pipeline_bench needs a display; run it as: xvfb-run -a %s\n", argv[0]);
        return 1;
    }
    TPlindoApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    SetErrorReporter([](const QString& message) { std::fprintf(stderr, "reported: %s\n", qPrintable(message)); });

    // The window reads the maze from, and writes snapshots to, its working folder.
    QTemporaryDir folder;
    if (!folder.isValid() || !makeAssets(folder.path()) || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "could not make the maze in a temporary folder\n");
        return 1;
    }
    Bench bench;
    bench.frame = cameraFrame();
    bench.copy.resize(bench.frame.size());
    bench.header = FrameHeader{bench.frame.data(), static_cast<uint32_t>(bench.frame.size())};
    bench.image.SetSize(kWidth, kHeight);
    {
        TPlindofrm window(TPlindofrm::Options{folder.filePath("plindocam.ini")});
        bench.window = &window;
        theBench = &bench;
        window.show();
        QElapsedTimer waited;
        waited.start();
        while ((!window.windowHandle() || !window.windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        window.chkoldisfilter->setChecked(true);
        window.chcollision->setChecked(true);
        window.chmaze->setChecked(true);
        window.ScrollBar1->setValue(kHigh);
        window.ScrollBar2->setValue(kLow);
        window.ScrollBar3->setValue(kCollisionLimit);
        QApplication::processEvents();

        window.ProcessPixels(bench.header);
        int32_t marked = 0;
        for (int32_t i = 0; i + pixellayout::kBytesPerPixel <= window.FrameImage.BufferSize;
             i += pixellayout::kBytesPerPixel) {
            const uint8_t* p = window.FrameImage.Bits + i;
            marked += p[pixellayout::kBlue] == 255 && p[pixellayout::kGreen] == 0 && p[pixellayout::kRed] == 255;
        }
        std::printf("Frame %dx%d (%u bytes); maze %s; filter marks %.1f %% of the pixels; %d collisions "
                    "(limit %d); alarm counter %d\n",
            kWidth, kHeight, kCaptureFrameBytes, window.MazeImage.TopRow ? "loaded" : "MISSING",
            100.0 * marked / (kWidth * kHeight), window.CollisionCount, kCollisionLimit, window.AlarmCounter);

        // Medians of five runs each: the ratio should not hang on one disturbed run.
        benchmark::RegisterBenchmark(kMemcpy, memcpyFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
        benchmark::RegisterBenchmark(kPixels, processPixels)->Unit(benchmark::kMicrosecond)->Repetitions(5);
        benchmark::RegisterBenchmark(kFourPasses, fourPasses)->Unit(benchmark::kMicrosecond)->Repetitions(5);
        benchmark::RegisterBenchmark(kOnePass, onePass)->Unit(benchmark::kMicrosecond)->Repetitions(5);
        benchmark::RegisterBenchmark(kWhole, processFrame)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(5);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);

        const auto copy = reporter.medianNs.find(kMemcpy);
        if (copy != reporter.medianNs.end() && copy->second > 0) {
            std::printf("\n==== One frame against memcpy of the frame (pixel work goal: at most %.1f x) ====\n",
                kPixelWorkGoal);
            for (const char* name : {kPixels, kFourPasses, kOnePass, kWhole}) {
                const auto found = reporter.medianNs.find(name);
                if (found == reporter.medianNs.end())
                    continue;
                const double ratio = found->second / copy->second;
                std::printf("%-24s %9.1f us  %6.2f x memcpy%s\n", name, found->second / 1e3, ratio,
                    name == kPixels ? (ratio <= kPixelWorkGoal ? "  (goal met)" : "  (goal MISSED)") : "");
            }
        } else {
            std::printf("\nNo memcpy time: the ratios need the memcpy benchmark in the run.\n");
        }

        std::printf("\n==== Heap allocations on the main thread ====\n");
        constexpr int kFrames = 1000;
        countHeap(kPixels, kFrames, [&] { window.ProcessPixels(bench.header); });
        countHeap(kWhole, kFrames, [&] { window.ProcessFrame(bench.header); });
        // A changing collision count gives the label a new text every frame, as with a moving scene.
        // The first pixel lies on the maze's border wall; whitening it and toggling its blue adds and
        // removes one collision.
        std::memset(bench.frame.data(), 255, 3);
        uint8_t& spot = bench.frame[0];
        countHeap("(label moves)", kFrames, [&] {
            spot ^= 0x01;
            window.ProcessPixels(bench.header);
        });
        benchmark::Shutdown();
        bench.window = nullptr;
    }
    return 0;
}

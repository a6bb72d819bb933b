// Times the main window's per-frame work on one camera frame against memcpy of the same frame, in one
// run: the pixel work (everything before the hand-over to the view) and, for comparison, the whole
// ProcessFrame with the upload and paint. KoldisFilter, Collision and Maze are on, the thresholds
// mark the reddish objects of the picture, and the maze is the one the program ships with. The pixel
// operations alone are timed three times: as four passes (copy, filter, count, blend), as the one
// pass the pipeline uses, and as that pass with the object tracked too. The frame's work alone, apart from
// the window, is timed without zones and with three (one with a limit of its own), the object followed
// in both, and the cost of the zones is the ratio of the two. Each ratio is a median of paired ratios, the
// work timed beside its own memcpy of the frame (pairedratio.h). Afterwards it counts the heap allocations of a run of
// frames.
//
// Needs an X display: run it under xvfb-run where there is none.

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "pixels/pixelops.h"
#include "app/plindoform.h"
#include "pipeline/framepipeline.h"
#include "settings/inifile.h"
#include "settings/settingsmodel.h"
#include "zones/zones.h"
#include "assetdrawing.h"
#include "benchprocess.h"
#include "benchwindow.h"
#include "camerascene.h"
#include "pairedratio.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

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
const char* const kOnePassTracked = "copyAndProcessPixels+track";
constexpr double kPixelWorkGoal = 2.5;
const char* const kPipeline = "FramePipeline";
const char* const kPipelineZones = "FramePipeline+zones";
constexpr double kZonesCostGoal = 1.05;
const char* const kPipelineMeasured = "FramePipeline+zones+run";
constexpr double kMeasuresCostGoal = 1.05;
// Three zones over the maze's width, the middle one with a limit of its own.
constexpr char kZones[] = "[zone start]\nkind=start\npoints=20,180 140,180 140,300 20,300\n"
                          "[zone corridor]\npoints=140,180 460,180 460,300 140,300\nlimit=40\n"
                          "[zone goal]\nkind=goal\npoints=460,180 620,180 620,300 460,300\n";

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
    std::vector<uint8_t> other;
    FrameHeader header;
    tbw32image image;  // the pixel operations' own frame
    tbw32image maze;   // as the assets generator draws the window's maze
    // The frame's work without a window, on settings of its own: without zones and with them.
    FramePipeline* plain = nullptr;
    FramePipeline* zoned = nullptr;
    // With zones and a run going: its lines and the measures of its track.
    FramePipeline* measured = nullptr;
    int64_t frameMs = 0;
};
Bench* theBench = nullptr;

// The memcpy every timing is paired with: the camera frame the work reads, copied once.
void copyFrame()
{
    Bench& b = *theBench;
    std::memcpy(b.copy.data(), b.frame.data(), b.frame.size());
}

// memcpy against itself: how far from 1.00 the pairing alone puts a ratio.
void memcpyFrame(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Bench& b = *theBench;
    pairedratio::Run(state, pairs, copyFrame, [&] { std::memcpy(b.other.data(), b.frame.data(), b.frame.size()); });
}

void processPixels(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Bench& b = *theBench;
    pairedratio::Run(state, pairs, copyFrame, [&] { b.window->ProcessPixels(b.header); });
}

// The operations one after the other, each a pass over the frame, as the pipeline ran them before.
void fourPasses(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Bench& b = *theBench;
    int32_t count = 0;
    pairedratio::Run(state, pairs, copyFrame, [&] {
        std::memcpy(pixellayout::lowestRow(b.image), b.frame.data(), b.frame.size());
        ApplyKoldisFilter(b.image, kHigh, kLow);
        count = CountCollisions(b.image, b.maze);
        AddMaze(b.image, b.maze);
    });
    benchmark::DoNotOptimize(count);
}

const PixelWork kAllWork{true, kHigh, kLow, true, true};
const PixelWork kAllWorkTracked{true, kHigh, kLow, true, true, true};

void onePass(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Bench& b = *theBench;
    int32_t count = 0;
    pairedratio::Run(state, pairs, copyFrame,
        [&] { count = copyAndProcessPixels(b.image, b.frame.data(), b.frame.size(), b.maze, kAllWork); });
    benchmark::DoNotOptimize(count);
}

void onePassTracked(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Bench& b = *theBench;
    int32_t count = 0;
    ObjectSums object;
    pairedratio::Run(state, pairs, copyFrame, [&] {
        count = copyAndProcessPixels(b.image, b.frame.data(), b.frame.size(), b.maze, kAllWorkTracked, &object);
    });
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(object);
}

// The tracked pass again on the next narrower target this processor runs, which dispatch must beat.
void onePassTrackedNarrower(benchmark::State& state, pairedratio::Pairs& pairs)
{
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    hwy::SetSupportedTargetsForTest(targets.size() > 1 ? targets[1] : targets.front());
    onePassTracked(state, pairs);
    hwy::SetSupportedTargetsForTest(0);
}

// The frame's own time moves on as a camera's does, so that the trail keeps its length.
void pipelineFrame(benchmark::State& state, pairedratio::Pairs& pairs, FramePipeline* Bench::*which)
{
    Bench& b = *theBench;
    pairedratio::Run(state, pairs, copyFrame, [&] {
        b.frameMs += 40;
        (b.*which)->ProcessPixels(b.frame.data(), b.frame.size(), b.frameMs);
    });
}
void pipelinePlain(benchmark::State& state, pairedratio::Pairs& pairs)
{
    pipelineFrame(state, pairs, &Bench::plain);
}
void pipelineZones(benchmark::State& state, pairedratio::Pairs& pairs)
{
    pipelineFrame(state, pairs, &Bench::zoned);
}
void pipelineMeasured(benchmark::State& state, pairedratio::Pairs& pairs)
{
    pipelineFrame(state, pairs, &Bench::measured);
}

void processFrame(benchmark::State& state, pairedratio::Pairs& pairs)
{
    Bench& b = *theBench;
    pairedratio::Run(state, pairs, copyFrame, [&] { b.window->ProcessFrame(b.header); });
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
    std::printf("%-20s operator new %6.2f calls %8.1f bytes a frame;  malloc (all) %6.2f calls %8.1f bytes a frame\n",
        name, double(newCount.calls) / frames, double(newCount.bytes) / frames, double(mallocCount.calls) / frames,
        double(mallocCount.bytes) / frames);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!benchwindow::hasDisplay("pipeline_bench", argv[0]))
        return 1;
    TPlindoApplication app(argc, argv);
    if (!pairedratio::Initialize(argc, argv, 0.05, 3))
        return 1;
    benchwindow::printReportedErrors();

    // The window reads the maze from, and writes snapshots to, its working folder.
    QTemporaryDir folder;
    if (!folder.isValid() || !benchprocess::makeAssets(folder.path()) || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "could not make the maze in a temporary folder\n");
        return 1;
    }
    Bench bench;
    bench.frame = cameraFrame();
    bench.copy.resize(bench.frame.size());
    bench.other.resize(bench.frame.size());
    assetdrawing::drawMaze(bench.maze);
    bench.header = FrameHeader{bench.frame.data(), static_cast<uint32_t>(bench.frame.size())};
    bench.image.SetSize(kWidth, kHeight);
    {
        TPlindofrm window(TPlindofrm::Options{folder.filePath("plindocam.ini")});
        bench.window = &window;
        theBench = &bench;
        window.show();
        benchwindow::waitUntilExposed(window);
        benchwindow::setFilterCollisionMaze(window, {kHigh, kLow, kCollisionLimit});
        QApplication::processEvents();

        // What the frame holds for the work: the window's own count, and the same pass here.
        window.ProcessPixels(bench.header);
        ObjectSums object;
        const int32_t collisions = copyAndProcessPixels(
            bench.image, bench.frame.data(), bench.frame.size(), bench.maze, kAllWorkTracked, &object);
        const PicturePoint centre = Centroid(object).value_or(PicturePoint{});
        int32_t marked = 0;
        for (int32_t i = 0; i + pixellayout::kBytesPerPixel <= bench.image.BufferSize;
             i += pixellayout::kBytesPerPixel) {
            const uint8_t* p = bench.image.Bits + i;
            marked += p[pixellayout::kBlue] == 255 && p[pixellayout::kGreen] == 0 && p[pixellayout::kRed] == 255;
        }
        std::printf("Frame %dx%d (%u bytes); filter marks %.1f %% of the pixels; %d collisions with the maze as "
                    "drawn (limit %d); the window shows \"%s\"; object %d pixels about (%.1f, %.1f)\n",
            kWidth, kHeight, kCaptureFrameBytes, 100.0 * marked / (kWidth * kHeight), collisions, kCollisionLimit,
            qPrintable(window.findChild<QLabel*>("lbpixel")->text()), object.pixels, centre.x, centre.y);

        const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
        const std::string narrowerName = std::string(kOnePassTracked) + " on "
            + hwy::TargetName(targets.size() > 1 ? targets[1] : targets.front());
        const char* const kNarrower = narrowerName.c_str();
        // The frame's work as the window does it, the object followed by the trail, with the zones and
        // without.
        SettingsModel pipelineSettings;
        pipelineSettings.setKoldisFilter(true);
        pipelineSettings.setThresholdHigh(kHigh);
        pipelineSettings.setThresholdLow(kLow);
        pipelineSettings.setLimit(kCollisionLimit);
        pipelineSettings.setCollision(true);
        pipelineSettings.setMaze(true);
        pipelineSettings.setTrail(true);
        FramePipeline plain(pipelineSettings), zoned(pipelineSettings);
        for (FramePipeline* pipeline : {&plain, &zoned}) {
            if (const QStringList problems = pipeline->loadMaze(); !problems.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(problems.join("; ")));
                return 1;
            }
        }
        zoned.setZones(readZoneSettings(IniDocument(kZones), kWidth, kHeight));
        // The same with a run going, its files in the working folder.
        SettingsModel runSettings;
        runSettings.readFrom(IniDocument(kZones));
        runSettings.setKoldisFilter(true);
        runSettings.setThresholdHigh(kHigh);
        runSettings.setThresholdLow(kLow);
        runSettings.setLimit(kCollisionLimit);
        runSettings.setCollision(true);
        runSettings.setMaze(true);
        runSettings.setTrail(true);
        runSettings.setStart(true);
        FramePipeline measured(runSettings);
        if (const QStringList problems = measured.loadMaze(); !problems.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(problems.join("; ")));
            return 1;
        }
        measured.setZones(readZoneSettings(IniDocument(kZones), kWidth, kHeight));
        bench.plain = &plain;
        bench.zoned = &zoned;
        bench.measured = &measured;
        zoned.ProcessPixels(bench.frame.data(), bench.frame.size(), 0);
        std::printf("Zones: %zu, the corridor counts %d collisions against its limit 40; the object is in %s\n",
            zoned.zones().zones.size(), zoned.zoneCount(1),
            zoned.objectPosition() && zoned.zones().zoneAt(zoned.objectPosition()->x, zoned.objectPosition()->y)
                ? "a zone"
                : "no zone");

        const char* const names[]
            = {kMemcpy, kPixels, kFourPasses, kOnePass, kOnePassTracked, kNarrower, kPipeline, kPipelineZones,
                kPipelineMeasured, kWhole};
        void (*const bodies[])(benchmark::State&, pairedratio::Pairs&) = {memcpyFrame, processPixels, fourPasses,
            onePass, onePassTracked, onePassTrackedNarrower, pipelinePlain, pipelineZones, pipelineMeasured, processFrame};
        // The whole frame's upload and paint run on the renderer's threads too.
        for (size_t i = 0; i < std::size(names); ++i)
            pairedratio::Register(names[i], bodies[i],
                names[i] == kWhole ? pairedratio::Work::AlsoOnOtherThreads : pairedratio::Work::OnThisThread)
                ->Unit(benchmark::kMicrosecond);
        pairedratio::Reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);

        std::printf("\n==== One frame against memcpy of the frame, medians of paired ratios (pixel work goal: at most "
                    "%.1f x), dispatched target %s ====\n",
            kPixelWorkGoal, hwy::TargetName(targets.front()));
        int missed = 0;
        for (const char* name : names) {
            const pairedratio::Summary* s = reporter.find(name);
            if (!s)
                continue;
            const bool goal = name == kPixels || name == kOnePassTracked;
            std::printf("%-27s %9.1f us  %6.2f x memcpy  (%s)%s\n", name, s->opNs / 1e3, s->median, s->source().c_str(),
                goal ? (s->median <= kPixelWorkGoal ? "  (goal met)" : "  (goal MISSED)") : "");
            missed += goal && s->median > kPixelWorkGoal;
        }
        // Beyond the noise of paired medians, a narrower target must not beat the dispatched one.
        const pairedratio::Summary* dispatched = reporter.find(kOnePassTracked);
        const pairedratio::Summary* narrower = reporter.find(kNarrower);
        if (dispatched && narrower && targets.size() > 1 && dispatched->median > 1.05 * narrower->median) {
            std::printf("MISSED: the dispatched %s (%.2f x memcpy) is slower than %s (%.2f x memcpy)\n",
                hwy::TargetName(targets.front()), dispatched->median, hwy::TargetName(targets[1]), narrower->median);
            ++missed;
        }

        // What the zones cost: the same work with them and without, within this run.
        const pairedratio::Summary* withoutZones = reporter.find(kPipeline);
        const pairedratio::Summary* withZones = reporter.find(kPipelineZones);
        if (withoutZones && withZones && withoutZones->median > 0) {
            const double ratio = withZones->median / withoutZones->median;
            std::printf("%-27s %9.3f x the same work without zones (goal: at most %.2f x)%s\n", "zones' cost", ratio,
                kZonesCostGoal, ratio <= kZonesCostGoal ? "  (goal met)" : "  (goal MISSED)");
            missed += ratio > kZonesCostGoal;
        }

        // What a run and its measures cost: the same zoned work with a run going and without.
        const pairedratio::Summary* withRun = reporter.find(kPipelineMeasured);
        if (withZones && withRun && withZones->median > 0) {
            const double ratio = withRun->median / withZones->median;
            std::printf("%-27s %9.3f x the same work without a run (goal: at most %.2f x)%s\n", "run and measures' cost",
                ratio, kMeasuresCostGoal, ratio <= kMeasuresCostGoal ? "  (goal met)" : "  (goal MISSED)");
            missed += ratio > kMeasuresCostGoal;
        }

        std::printf("\n==== Heap allocations on the main thread ====\n");
        constexpr int kFrames = 1000;
        countHeap(kPixels, kFrames, [&] { window.ProcessPixels(bench.header); });
        countHeap("(one pass, tracked)", kFrames, [&] {
            benchmark::DoNotOptimize(copyAndProcessPixels(
                bench.image, bench.frame.data(), bench.frame.size(), bench.maze, kAllWorkTracked, &object));
        });
        countHeap(kWhole, kFrames, [&] { window.ProcessFrame(bench.header); });
        countHeap(kPipelineZones, kFrames, [&] {
            bench.frameMs += 40;
            zoned.ProcessPixels(bench.frame.data(), bench.frame.size(), bench.frameMs);
        });
        // A run's lines go to the writer once a second of the frames' time (25 frames here).
        countHeap(kPipelineMeasured, kFrames, [&] {
            bench.frameMs += 40;
            measured.ProcessPixels(bench.frame.data(), bench.frame.size(), bench.frameMs);
        });
        std::printf("%s\n", qPrintable(measured.runStatus()));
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
        bench.plain = bench.zoned = nullptr;
        if (missed > 0) {
            std::printf("MISSED: %d of the dispatched target's figures\n", missed);
            return 1;
        }
    }
    return 0;
}

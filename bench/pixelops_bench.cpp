// Times the three pixel operations, the object tracking, and the pipeline's one pass with and
// without tracking on camera frames against memcpy of one frame, on scenes chosen to be hard for one
// operation or another, for every SIMD target this build has and this processor runs, and (when
// built with it) against the closest OpenCV calls on the camera scene. Each ratio is
// the median over many pairs of the operation and the memcpy that copies its frame in; the ratios
// are printed after the run, one row per operation and target, one column per scene.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pixels/pixelops.h"
#include "assetdrawing.h"
#include "camerascene.h"
#include "hwy/highway.h"
#include "image/baseimage.h"
#include "pairedratio.h"

#ifdef PLINDO_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using pixellayout::kBlue;
using pixellayout::kBytesPerPixel;
using pixellayout::kGreen;
using pixellayout::kRed;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
// The thresholds of every scene: the reddish objects of the camera scene fall between them.
constexpr int32_t kHigh = 160;
constexpr int32_t kLow = 80;
const char* const kMemcpy = "memcpy";

int koldisKey(const uint8_t* p)
{
    return std::max(((3 * p[kRed] + p[kGreen]) >> 2) - p[kBlue], 0);
}

bool inBand(const uint8_t* p)
{
    const int key = koldisKey(p);
    return kLow < key && key < kHigh;
}

void fillRandom(tbw32image& image, uint32_t seed)
{
    std::mt19937 random(seed);
    for (int32_t i = 0; i < image.BufferSize; ++i)
        image.Bits[i] = static_cast<uint8_t>(random() >> 24);
}

// Random colours whose keys all lie inside the band, or all outside it.
void fillKeys(tbw32image& image, bool inside, uint32_t seed)
{
    std::mt19937 random(seed);
    for (int32_t i = 0; i + kBytesPerPixel <= image.BufferSize; i += kBytesPerPixel) {
        uint8_t* p = image.Bits + i;
        do {
            for (int c = 0; c < kBytesPerPixel; ++c)
                p[c] = static_cast<uint8_t>(random() >> 24);
        } while (inBand(p) != inside);
    }
}

void fillWhite(tbw32image& image)
{
    std::memset(image.Bits, 255, static_cast<size_t>(image.BufferSize));
}

// Black with one pixel in eight white, at random: about a third of the vector steps of the count
// meet no hit, the others one or more, in no pattern a branch predictor can learn.
void fillScattered(tbw32image& image, uint32_t seed)
{
    std::memset(image.Bits, 0, static_cast<size_t>(image.BufferSize));
    std::mt19937 random(seed);
    for (int32_t i = 0; i + kBytesPerPixel <= image.BufferSize; i += kBytesPerPixel) {
        if (random() % 8 == 0)
            std::memset(image.Bits + i, 255, kBytesPerPixel);
    }
}

// A frame and the mask it is counted against and blended with.
struct Scene {
    const char* name;
    const char* what;
    tbw32image frame, maze;
};

std::vector<std::unique_ptr<Scene>> makeScenes()
{
    tbw32image realMaze;
    assetdrawing::drawMaze(realMaze);
    std::vector<std::unique_ptr<Scene>> scenes;
    const auto add = [&](const char* name, const char* what, auto paintFrame, auto paintMaze) {
        auto scene = std::make_unique<Scene>();
        scene->name = name;
        scene->what = what;
        scene->frame.SetSize(kWidth, kHeight);
        scene->maze.SetSize(kWidth, kHeight);
        paintFrame(scene->frame);
        paintMaze(scene->maze);
        scenes.push_back(std::move(scene));
    };
    const auto theMaze = [&](tbw32image& image) { image.CopyFrom(realMaze); };
    add(
        "random", "random bytes over a random mask", [](tbw32image& f) { fillRandom(f, 1); },
        [](tbw32image& m) { fillRandom(m, 2); });
    add(
        "inband", "every pixel in the band, over the maze", [](tbw32image& f) { fillKeys(f, true, 3); }, theMaze);
    add(
        "noband", "no pixel in the band, over the maze", [](tbw32image& f) { fillKeys(f, false, 4); }, theMaze);
    add(
        "camera", "the camera-like picture over the maze",
        [](tbw32image& f) { PaintCameraScene(f.TopRow, f.RowPitch); }, theMaze);
    add("scatter", "a white frame over a mask with one pixel in eight white", fillWhite,
        [](tbw32image& m) { fillScattered(m, 5); });
    add("white", "a white frame over a white mask", fillWhite, fillWhite);
    add("maze", "a white frame over the maze", fillWhite, theMaze);
    return scenes;
}

std::vector<std::unique_ptr<Scene>>& scenes()
{
    static std::vector<std::unique_ptr<Scene>> s = makeScenes();
    return s;
}

tbw32image& work()
{
    static tbw32image w;
    if (!w.TopRow)
        w.SetSize(kWidth, kHeight);
    return w;
}

size_t frameBytes()
{
    return static_cast<size_t>(work().BufferSize);
}

// Each pair copies the scene's untouched frame in, as the pipeline copies a camera frame in, and
// works on the copy; the copy is the memcpy the operation is measured against.
template <class Op>
void timeOperation(benchmark::State& state, pairedratio::Pairs& pairs, const Scene& scene, Op op)
{
    tbw32image& w = work();
    pairedratio::Run(
        state, pairs, [&] { std::memcpy(w.Bits, scene.frame.Bits, frameBytes()); }, [&] { op(w, scene.maze); },
        pairedratio::Input::CopiedIn);
}

// memcpy against itself: how far from 1.00 the pairing alone puts a ratio.
void memcpyFrame(benchmark::State& state, pairedratio::Pairs& pairs)
{
    const Scene& scene = *scenes().front();
    tbw32image& w = work();
    static std::vector<uint8_t> other(frameBytes());
    pairedratio::Run(
        state, pairs, [&] { std::memcpy(w.Bits, scene.frame.Bits, frameBytes()); },
        [&] { std::memcpy(other.data(), scene.frame.Bits, frameBytes()); });
}

#ifdef PLINDO_HAVE_OPENCV
cv::Mat asMat(const tbw32image& image)
{
    return cv::Mat(image.Height, image.Width, CV_8UC3, image.Bits);
}

const Scene& cameraScene()
{
    for (const auto& scene : scenes()) {
        if (std::string(scene->name) == "camera")
            return *scene;
    }
    return *scenes().front();
}

void opencvAdd(benchmark::State& state, pairedratio::Pairs& pairs)
{
    timeOperation(state, pairs, cameraScene(), [](tbw32image& f, const tbw32image& m) {
        cv::Mat frame = asMat(f);
        cv::add(frame, asMat(m), frame);
    });
}

// The same key as one weighted sum of the channels, the band, then the paint.
void opencvFilter(benchmark::State& state, pairedratio::Pairs& pairs)
{
    cv::Mat key, marked;
    const cv::Matx13f weights(-1.0f, 0.25f, 0.75f);  // blue, green, red
    timeOperation(state, pairs, cameraScene(), [&](tbw32image& f, const tbw32image&) {
        cv::Mat frame = asMat(f);
        cv::transform(frame, key, weights);
        cv::inRange(key, cv::Scalar(kLow + 1), cv::Scalar(kHigh - 1), marked);
        frame.setTo(cv::Scalar(255, 0, 255), marked);
    });
}

// Blue and green of both images at full value, counted (over every pixel, not every fourth).
void opencvCollisions(benchmark::State& state, pairedratio::Pairs& pairs)
{
    cv::Mat both, hits;
    int count = 0;
    timeOperation(state, pairs, cameraScene(), [&](tbw32image& f, const tbw32image& m) {
        cv::bitwise_and(asMat(f), asMat(m), both);
        cv::inRange(both, cv::Scalar(255, 255, 0), cv::Scalar(255, 255, 255), hits);
        count = cv::countNonZero(hits);
    });
    benchmark::DoNotOptimize(count);
}
#endif

// Share of pixels the filter marks, the collisions counted after the filter and the object's
// pixels, for each scene.
void describeScenes()
{
    std::printf("Frames %dx%d (%zu bytes), thresholds %d..%d:\n", kWidth, kHeight, frameBytes(), kLow, kHigh);
    tbw32image& w = work();
    for (const auto& scene : scenes()) {
        long marked = 0;
        for (int32_t i = 0; i + kBytesPerPixel <= scene->frame.BufferSize; i += kBytesPerPixel)
            marked += inBand(scene->frame.Bits + i);
        std::memcpy(w.Bits, scene->frame.Bits, frameBytes());
        const int32_t before = CountCollisions(w, scene->maze);
        std::memcpy(w.Bits, scene->frame.Bits, frameBytes());
        ApplyKoldisFilter(w, kHigh, kLow);
        const int32_t after = CountCollisions(w, scene->maze);
        std::printf("  %-8s %-58s filter marks %5.1f %%, %5d collisions (%5d after the filter), object %5d pixels\n",
            scene->name, scene->what, 100.0 * marked / (kWidth * kHeight), before, after,
            TrackObject(scene->frame).pixels);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Two short runs a processor for each of some 250 benchmarks, so that the whole stays near three
    // minutes: 10 ms of the slowest operation (the scalar filter) still make ten pairs a run.
    if (!pairedratio::Initialize(argc, argv, 0.01, 2))
        return 1;

    describeScenes();

    struct Operation {
        const char* name;
        double goal;  // on the widest target
        // The frame holds a copy of the camera's frame; the one pass copies it in again itself.
        void (*run)(tbw32image& frame, const tbw32image& maze, const tbw32image& camera);
        const char* peer;
    };
    const Operation operations[] = {
        {"ApplyKoldisFilter", 1.7,
            [](tbw32image& f, const tbw32image&, const tbw32image&) { ApplyKoldisFilter(f, kHigh, kLow); },
            "opencv:transform+inRange+setTo"},
        {"CountCollisions", 1.5,
            [](tbw32image& f, const tbw32image& m, const tbw32image&) {
                benchmark::DoNotOptimize(CountCollisions(f, m));
            },
            "opencv:bitwise_and+inRange+countNonZero"},
        {"AddMaze", 1.2, [](tbw32image& f, const tbw32image& m, const tbw32image&) { AddMaze(f, m); }, "opencv:add"},
        {"TrackObject", 1.0,
            [](tbw32image& f, const tbw32image&, const tbw32image&) { benchmark::DoNotOptimize(TrackObject(f)); },
            nullptr},
        // What the analysis reads of every frame for the level at which to look for the object.
        {"BrightestBlueGreen", 1.0,
            [](tbw32image& f, const tbw32image&, const tbw32image&) {
                benchmark::DoNotOptimize(BrightestBlueGreen(f));
            },
            nullptr},
        // The pipeline's pass with every operation, as pipeline_bench times it on the camera scene.
        {"FusedPass", 2.5,
            [](tbw32image& f, const tbw32image& m, const tbw32image& camera) {
                const PixelWork all{true, kHigh, kLow, true, true};
                benchmark::DoNotOptimize(
                    copyAndProcessPixels(f, camera.Bits, static_cast<size_t>(camera.BufferSize), m, all));
            },
            nullptr},
        {"FusedPass+track", 2.5,
            [](tbw32image& f, const tbw32image& m, const tbw32image& camera) {
                const PixelWork all{true, kHigh, kLow, true, true, true};
                ObjectSums object;
                benchmark::DoNotOptimize(
                    copyAndProcessPixels(f, camera.Bits, static_cast<size_t>(camera.BufferSize), m, all, &object));
                benchmark::DoNotOptimize(object);
            },
            nullptr},
    };

    pairedratio::Register(kMemcpy, memcpyFrame);
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    const auto nameOf = [](const Operation& op, int64_t target, const Scene& scene) {
        return std::string(op.name) + "/" + hwy::TargetName(target) + "/" + scene.name;
    };
    for (int64_t target : targets) {
        for (const Operation& op : operations) {
            for (const auto& scene : scenes()) {
                const Scene* s = scene.get();
                const auto run = op.run;
                pairedratio::Register(
                    nameOf(op, target, *s), [target, s, run](benchmark::State& state, pairedratio::Pairs& pairs) {
                        hwy::SetSupportedTargetsForTest(target);
                        timeOperation(
                            state, pairs, *s, [&](tbw32image& f, const tbw32image& m) { run(f, m, s->frame); });
                        hwy::SetSupportedTargetsForTest(0);
                    });
            }
        }
    }
#ifdef PLINDO_HAVE_OPENCV
    cv::setNumThreads(1);  // our operations run on one thread too
    pairedratio::Register("opencv:add", opencvAdd);
    pairedratio::Register("opencv:transform+inRange+setTo", opencvFilter);
    pairedratio::Register("opencv:bitwise_and+inRange+countNonZero", opencvCollisions);
#endif

    pairedratio::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n==== Each operation against the memcpy that copies its frame in (medians of paired ratios, "
                "quiet runs) ====\n");
    if (const pairedratio::Summary* self = reporter.find(kMemcpy))
        std::printf("memcpy against memcpy %.3f (quartiles %.3f..%.3f); memcpy of a frame %.1f us in the quiet runs\n",
            self->median, self->q1, self->q3, self->copyNs / 1e3);
    std::printf("%-32s", "operation/target");
    for (const auto& scene : scenes())
        std::printf(" %8s", scene->name);
    // Dispatch picks the widest target this processor runs: its rows are the ones that count, and it
    // must not lose to a narrower one by more than the noise of paired medians.
    constexpr double kSlowerBy = 1.05;
    std::printf("   worst  spread  (every pair)  goal on %s (dispatched)\n", hwy::TargetName(targets.front()));
    int missed = 0;
    for (const Operation& op : operations) {
        double dispatchedWorst = 0;
        for (int64_t target : targets) {
            const std::string row = std::string(op.name) + "/" + hwy::TargetName(target);
            std::string cells;
            double worst = 0;
            double spread = 0;    // the widest interquartile range of the row, as a share of its median
            double worstAll = 0;  // the worst over every pair, quiet runs or not
            for (const auto& scene : scenes()) {
                const pairedratio::Summary* found = reporter.find(nameOf(op, target, *scene));
                char cell[16];
                if (!found) {
                    std::snprintf(cell, sizeof cell, " %8s", "-");
                } else {
                    std::snprintf(cell, sizeof cell, " %8.2f", found->median);
                    worst = std::max(worst, found->median);
                    spread = std::max(spread, found->spread());
                    worstAll = std::max(worstAll, found->medianAll);
                }
                cells += cell;
            }
            if (worst == 0)
                continue;
            const bool widest = target == targets.front();
            std::printf("RATIO %-26s%s  %6.2f  %5.1f%%  (%6.2f)      %s\n", row.c_str(), cells.c_str(), worst,
                100.0 * spread, worstAll, widest ? (worst <= op.goal ? "met" : "MISSED") : "");
            if (widest) {
                dispatchedWorst = worst;
                missed += worst > op.goal;
            } else if (dispatchedWorst > kSlowerBy * worst) {
                std::printf("MISSED %s: the dispatched %s (%.2f) is slower than %s (%.2f)\n", op.name,
                    hwy::TargetName(targets.front()), dispatchedWorst, hwy::TargetName(target), worst);
                ++missed;
            }
        }
        std::printf("%-32s goal: at most %.1f on every scene\n", "", op.goal);
#ifdef PLINDO_HAVE_OPENCV
        if (const pairedratio::Summary* peer = op.peer ? reporter.find(op.peer) : nullptr)
            std::printf("RATIO %-26s camera scene %6.2f  (%s)\n", (std::string(op.name) + "/OpenCV").c_str(),
                peer->median, op.peer);
#endif
    }
#ifndef PLINDO_HAVE_OPENCV
    std::printf("OpenCV comparison skipped: OpenCV was not found when this benchmark was built.\n");
#endif
    if (missed > 0)
        std::printf("MISSED: %d of the dispatched target's figures\n", missed);
    return missed > 0 ? 1 : 0;
}

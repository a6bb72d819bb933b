// Times the three pixel operations on one camera frame against memcpy of the same frame, for every
// SIMD target this build has and this processor runs, and (when built with it) against the closest
// OpenCV calls. The ratios are printed after the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/pixelops.h"
#include "camerascene.h"
#include "ratioreporter.h"
#include "hwy/highway.h"
#include "image/baseimage.h"

#ifdef PLINDO_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;
// The thresholds of the benchmark: the red objects of the synthetic frame fall between them.
constexpr int32_t kHigh = 160;
constexpr int32_t kLow = 80;
const char* const kMemcpy = "memcpy";

void paintFrame(tbw32image& image)
{
    PaintCameraScene(image.TopRow, image.RowPitch);
}

// White walls on black: a grid of corridors 80 pixels apart, walls 6 pixels thick, with openings.
void paintMaze(tbw32image& image)
{
    std::memset(image.Bits, 0, static_cast<size_t>(image.BufferSize));
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = image.TopRow + static_cast<ptrdiff_t>(y) * image.RowPitch;
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool wallRow = y % 80 < 6 && (x / 80 + y / 80) % 3 != 0;
            const bool wallColumn = x % 80 < 6 && (x / 80 + y / 80) % 4 != 1;
            if (wallRow || wallColumn)
                std::memset(row + 3 * x, 255, 3);
        }
    }
}

struct Frames {
    tbw32image source, maze, work;
    Frames()
    {
        for (tbw32image* image : {&source, &maze, &work})
            image->SetSize(kWidth, kHeight);
        paintFrame(source);
        paintMaze(maze);
        std::memcpy(work.Bits, source.Bits, static_cast<size_t>(source.BufferSize));
    }
    size_t bytes() const { return static_cast<size_t>(source.BufferSize); }
    void restore() { std::memcpy(work.Bits, source.Bits, bytes()); }
};

Frames& frames()
{
    static Frames f;
    return f;
}

// Each iteration starts from the untouched frame, as the pipeline does after copying a camera frame
// in; only the operation itself is timed.
template <class Op>
void timeOperation(benchmark::State& state, Op op)
{
    Frames& f = frames();
    for (auto _ : state) {
        f.restore();
        const auto start = std::chrono::steady_clock::now();
        op(f);
        benchmark::ClobberMemory();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes()));
}

void memcpyFrame(benchmark::State& state)
{
    Frames& f = frames();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(f.work.Bits, f.source.Bits, f.bytes());
        benchmark::ClobberMemory();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes()));
}

#ifdef PLINDO_HAVE_OPENCV
cv::Mat asMat(tbw32image& image)
{
    return cv::Mat(image.Height, image.Width, CV_8UC3, image.Bits);
}

void opencvAdd(benchmark::State& state)
{
    timeOperation(state, [](Frames& f) {
        cv::Mat frame = asMat(f.work);
        cv::add(frame, asMat(f.maze), frame);
    });
}

// The same key as one weighted sum of the channels, the band, then the paint.
void opencvFilter(benchmark::State& state)
{
    cv::Mat key, marked;
    const cv::Matx13f weights(-1.0f, 0.25f, 0.75f);  // blue, green, red
    timeOperation(state, [&](Frames& f) {
        cv::Mat frame = asMat(f.work);
        cv::transform(frame, key, weights);
        cv::inRange(key, cv::Scalar(kLow + 1), cv::Scalar(kHigh - 1), marked);
        frame.setTo(cv::Scalar(255, 0, 255), marked);
    });
}

// Blue and green of both images at full value, counted (over every pixel, not every fourth).
void opencvCollisions(benchmark::State& state)
{
    cv::Mat both, hits;
    int count = 0;
    timeOperation(state, [&](Frames& f) {
        cv::bitwise_and(asMat(f.work), asMat(f.maze), both);
        cv::inRange(both, cv::Scalar(255, 255, 0), cv::Scalar(255, 255, 255), hits);
        count = cv::countNonZero(hits);
    });
    benchmark::DoNotOptimize(count);
}
#endif

std::string targetName(int64_t target)
{
    return hwy::TargetName(target);
}

// Share of pixels the filter marks and the collisions counted on the benchmark frame.
void describeInput()
{
    Frames& f = frames();
    f.restore();
    long marked = 0;
    for (int32_t i = 0; i < f.source.BufferSize; i += 3) {
        const uint8_t* p = f.source.Bits + i;
        const int key = std::max(((3 * p[kRed] + p[kGreen]) >> 2) - p[kBlue], 0);
        if (kLow < key && key < kHigh)
            ++marked;
    }
    ApplyKoldisFilter(f.work, kHigh, kLow);
    const int32_t collisions = CountCollisions(f.work, f.maze);
    std::printf(
        "Frame %dx%d (%zu bytes); thresholds %d..%d mark %.1f%% of the pixels; %d collisions after the filter\n",
        kWidth, kHeight, f.bytes(), kLow, kHigh, 100.0 * marked / (kWidth * kHeight), collisions);
}

}  // namespace

int main(int argc, char** argv)
{
    // Unless asked otherwise: several short repetitions in random order, so that a drift of the
    // machine's speed spreads over all benchmarks alike; the ratios use the medians.
    std::vector<char*> args(argv, argv + argc);
    std::string defaults[] = {"--benchmark_repetitions=10", "--benchmark_min_time=0.05",
        "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true"};
    if (std::none_of(
            args.begin(), args.end(), [](const char* a) { return std::strstr(a, "--benchmark_repetitions"); })) {
        for (std::string& option : defaults)
            args.push_back(option.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    describeInput();

    benchmark::RegisterBenchmark(kMemcpy, memcpyFrame)->UseManualTime();
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t target : targets) {
        const std::string suffix = "/" + targetName(target);
        const auto onTarget = [target](auto op) {
            return [target, op](benchmark::State& state) {
                hwy::SetSupportedTargetsForTest(target);
                timeOperation(state, op);
                hwy::SetSupportedTargetsForTest(0);
            };
        };
        benchmark::RegisterBenchmark(("ApplyKoldisFilter" + suffix).c_str(), onTarget([](Frames& f) {
            ApplyKoldisFilter(f.work, kHigh, kLow);
        }))->UseManualTime();
        benchmark::RegisterBenchmark(("CountCollisions" + suffix).c_str(), onTarget([](Frames& f) {
            benchmark::DoNotOptimize(CountCollisions(f.work, f.maze));
        }))->UseManualTime();
        benchmark::RegisterBenchmark(("AddMaze" + suffix).c_str(), onTarget([](Frames& f) {
            AddMaze(f.work, f.maze);
        }))->UseManualTime();
    }
#ifdef PLINDO_HAVE_OPENCV
    cv::setNumThreads(1);  // our operations run on one thread too
    benchmark::RegisterBenchmark("opencv:add", opencvAdd)->UseManualTime();
    benchmark::RegisterBenchmark("opencv:transform+inRange+setTo", opencvFilter)->UseManualTime();
    benchmark::RegisterBenchmark("opencv:bitwise_and+inRange+countNonZero", opencvCollisions)->UseManualTime();
#endif

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto found = reporter.medianNs.find(kMemcpy);
    if (found == reporter.medianNs.end()) {
        std::printf("\nNo memcpy time: ratios need the memcpy benchmark in the run.\n");
        return 0;
    }
    const double base = found->second;
    struct Line {
        const char* operation;
        double target;
        const char* peer;
    };
    const Line lines[] = {{"ApplyKoldisFilter", 2.5, "opencv:transform+inRange+setTo"},
        {"CountCollisions", 1.5, "opencv:bitwise_and+inRange+countNonZero"}, {"AddMaze", 1.5, "opencv:add"}};
    std::printf("\n==== Ratio of each operation's time to memcpy of one frame (medians) ====\n");
    for (const Line& line : lines) {
        for (int64_t target : targets) {
            const std::string name = std::string(line.operation) + "/" + targetName(target);
            const auto it = reporter.medianNs.find(name);
            if (it == reporter.medianNs.end())
                continue;
            std::printf("RATIO %-28s %6.2f  (goal <= %.1f)\n", name.c_str(), it->second / base, line.target);
        }
#ifdef PLINDO_HAVE_OPENCV
        const auto peer = reporter.medianNs.find(line.peer);
        if (peer != reporter.medianNs.end()) {
            std::printf("RATIO %-28s %6.2f  (%s)\n", (std::string(line.operation) + "/OpenCV").c_str(),
                peer->second / base, line.peer);
        }
#endif
    }
#ifndef PLINDO_HAVE_OPENCV
    std::printf("OpenCV comparison skipped: OpenCV was not found when this benchmark was built.\n");
#endif
    return 0;
}

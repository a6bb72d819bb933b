// The tuning panel's key histogram of one 640 x 480 frame against memcpy of the same frame, on the
// camera-like scene and on random bytes. Prints RATIO lines after the runs.
#include "pixels/keyhistogram.h"
#include "camerascene.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

tbw32image& scene(bool random)
{
    static tbw32image camera, noise;
    tbw32image& image = random ? noise : camera;
    if (!image.TopRow) {
        image.SetSize(kSceneWidth, kSceneHeight);
        if (random) {
            std::mt19937 generator(1);
            for (int32_t i = 0; i < image.BufferSize; ++i)
                image.Bits[i] = uint8_t(generator() >> 24);
        } else {
            PaintCameraScene(image.TopRow, image.RowPitch);
        }
    }
    return image;
}

void memcpyFrame(benchmark::State& state)
{
    tbw32image& from = scene(false);
    static tbw32image to;
    to.SetSize(from.Width, from.Height);
    for (auto _ : state) {
        std::memcpy(to.Bits, from.Bits, size_t(from.BufferSize));
        benchmark::ClobberMemory();
    }
}

void histogram(benchmark::State& state, bool random)
{
    const tbw32image& image = scene(random);
    KeyBins bins;
    for (auto _ : state) {
        CountFilterKeys(image, bins);
        benchmark::DoNotOptimize(bins);
    }
}

BENCHMARK(memcpyFrame)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(histogram, camera, false)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(histogram, random, true)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = reporter.medianNs["memcpyFrame"];
    for (const char* name : {"histogram/camera", "histogram/random"})
        if (copy > 0 && reporter.medianNs.count(name))
            std::printf("RATIO %s / memcpy = %.2f\n", name, reporter.medianNs[name] / copy);
    benchmark::Shutdown();
}

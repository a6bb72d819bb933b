// The tuning panel's key histogram of one 640 x 480 frame against memcpy of the same frame, on the
// camera-like scene and on random bytes, as the median of paired ratios. Prints RATIO lines after
// the runs.
#include "pixels/keyhistogram.h"
#include "camerascene.h"
#include "pairedratio.h"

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

// The memcpy beside each count copies the frame that is counted.
void registerHistogram(const char* name, bool random)
{
    const tbw32image& image = scene(random);
    static tbw32image to;
    to.SetSize(image.Width, image.Height);
    static KeyBins bins;
    pairedratio::RegisterOperation(
        name, [&image] { std::memcpy(to.Bits, image.Bits, size_t(image.BufferSize)); },
        [&image] {
            CountFilterKeys(image, bins);
            benchmark::DoNotOptimize(bins);
        });
}

const char* const kNames[] = {"histogram/camera", "histogram/random"};

}  // namespace

int main(int argc, char** argv)
{
    if (!pairedratio::Initialize(argc, argv, 0.05, 3))
        return 1;
    registerHistogram(kNames[0], false);
    registerHistogram(kNames[1], true);
    pairedratio::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n==== Key histogram against memcpy of the same frame (median of paired ratios) ====\n");
    for (const char* name : kNames) {
        if (const pairedratio::Summary* s = reporter.find(name))
            std::printf("RATIO %s / memcpy = %.2f  (%s)\n", name, s->median, s->source().c_str());
    }
    return 0;
}

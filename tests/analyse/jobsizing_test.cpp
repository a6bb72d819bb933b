// How many recordings are analysed at once and how many threads each decoder gets, for the machines
// and pictures that bound them.

#include "analyse/jobsizing.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kGB = int64_t(1) << 30;

TEST(JobSizing, DefaultJobsFollowTheCoresAndTheMemory)
{
    const struct {
        int cores;
        int64_t memory;
        int jobs;
    } cases[] = {
        {15, 24 * kGB, 12},  // memory bounds it: two of 8K 4:4:4 each no longer exhaust the machine
        {15, 64 * kGB, 15},  // one a core
        {4, 3 * kGB, 1},     // a small machine still analyses
        {8, 0, 8},           // memory unknown: one a core
        {0, 8 * kGB, 1},     // cores unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultJobs(c.cores, c.memory), c.jobs) << c.cores << " cores, " << c.memory / kGB << " GB";
}

TEST(JobSizing, DecoderThreadsAreTheCoresOverTheJobsFewerForLargePictures)
{
    EXPECT_EQ(threadsPerJob(15, 1), 15);
    EXPECT_EQ(threadsPerJob(15, 4), 3);
    EXPECT_EQ(threadsPerJob(4, 16), 1);
    const int64_t uhd8k420 = pictureBytes(7680, 4320, 2, 8);
    EXPECT_EQ(uhd8k420, int64_t(7680) * 4320 * 3 / 2);
    const int64_t uhd8k444deep = pictureBytes(7680, 4320, 8, 10);
    EXPECT_EQ(uhd8k444deep, int64_t(7680) * 4320 * 3 * 2);
    const struct {
        int threads;
        int64_t picture;
        int decoder;
    } cases[] = {
        {15, pictureBytes(640, 480, 2, 8), 15},
        {15, pictureBytes(1920, 1080, 2, 8), 15},
        {15, pictureBytes(3840, 2160, 2, 8), 14},
        {15, uhd8k420, 3},
        {15, uhd8k444deep, 1},
        {2, uhd8k420, 2},
        {1, uhd8k444deep, 1},
        {6, 0, 6},  // the picture's size unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoderThreads(c.threads, c.picture), c.decoder) << c.threads << " threads, " << c.picture << " bytes";
}

}  // namespace

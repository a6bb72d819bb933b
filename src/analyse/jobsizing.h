#pragma once
// How many recordings are analysed at once and how many threads each one's decoder gets: a job's
// memory is bounded by what the analysis needs (it works on 640 x 480 frames), whatever the size of
// the recordings, so the default number of jobs is taken from the machine's memory as well as its
// cores.

#include <cstdint>

// What one job may take for the default number of jobs: an 8K 4:2:0 recording takes about 1.3 GB,
// an 8K 4:4:4 10-bit one about 2.2 GB with its decoder on one thread.
inline constexpr int64_t kJobMemoryBytes = 2000000000;
// The decoded pictures one decoder thread holds at most (frame threading keeps a few in flight each),
// and what a decoder's pictures may take together before its threads are cut.
inline constexpr int kPicturesPerDecoderThread = 6;
inline constexpr int64_t kDecoderPictureBytes = int64_t(1) << 30;

// The default --jobs: one a core, and no more than one a kJobMemoryBytes of memory; at least 1.
int defaultJobs(int cores, int64_t memoryBytes);
// The threads each job's work may share, its decoder's among them: the cores divided by the jobs,
// at least 1.
int threadsPerJob(int cores, int jobs);
// The threads a decoder of pictures of pictureBytes each gets of the job's threads: fewer when its
// pictures would take more than kDecoderPictureBytes, at least 1.
int decoderThreads(int threads, int64_t pictureBytes);
// The bytes of one decoded picture of width x height with chroma samples for every four pixels (2 for
// 4:2:0, 4 for 4:2:2, 8 for 4:4:4, 0 for grey) and bitsPerSample (above 8: two bytes a sample).
int64_t pictureBytes(int width, int height, int chromaPerFourPixels, int bitsPerSample);

// The memory this process may use: what the system has available now, or less where the process's
// control group sets a lower limit. 0 when it cannot be told.
int64_t availableMemoryBytes();

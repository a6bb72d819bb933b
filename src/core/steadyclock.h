#pragma once
// The monotonic clock: the one time base for frame times, timeouts and progress. Standard C++ alone,
// so that the pixel folder's timing reads the same clock.

#include <chrono>
#include <cstdint>

inline int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

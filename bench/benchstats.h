#pragma once
// The plain figures the benchmarks print beside their own: milliseconds of a steady-clock span and
// the median of a set of measurements.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace benchstats {

inline double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The middle value, or the mean of the two middle ones; 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace benchstats

#pragma once
// Millisecond timing on the monotonic clock; all values are raw ticks in signed 64-bit integers.

#include <cstdint>
#include <string>

void StampCounter(int64_t& stamp);
int64_t CounterFrequency();
// Whole milliseconds since stamp, truncated toward zero.
int64_t ElapsedMs(int64_t stamp);
// Milliseconds since stamp with one decimal ("33.3"), whatever the locale; then stamp := now.
void ElapsedMsText(int64_t& stamp, std::string& text);

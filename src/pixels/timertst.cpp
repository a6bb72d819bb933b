#include "pixels/timertst.h"

#include "core/steadyclock.h"

#include <charconv>

namespace {
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Ticks times 1000 in 128 bits: at a nanosecond tick, 64 bits would overflow after 106 days of uptime,
// which the first frame (stamp 0) would hit on a long-running machine.
__int128 ticksTimes1000(int64_t ticks)
{
    return static_cast<__int128>(ticks) * 1000;
}
}  // namespace

void StampCounter(int64_t& stamp)
{
    stamp = steadyNs();
}

int64_t CounterFrequency()
{
    return kNanosPerSecond;
}

int64_t ElapsedMs(int64_t stamp)
{
    return static_cast<int64_t>(ticksTimes1000(steadyNs() - stamp) / CounterFrequency());
}

void ElapsedMsText(int64_t& stamp, std::string& text)
{
    const int64_t current = steadyNs();
    const float ms = static_cast<float>(static_cast<double>(ticksTimes1000(current - stamp)) / CounterFrequency());
    char buffer[64];
    // to_chars ignores the locale: the decimal point is always ".".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, ms, std::chars_format::fixed, 1);
    text.assign(buffer, result.ptr);
    stamp = current;
}

#include "pixels/timertst.h"

#include "core/steadyclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <thread>

namespace {
// Locale-free, like the text it reads.
double parsed(const std::string& text)
{
    double value = -1;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Digits, a ".", exactly one digit.
bool hasOneDecimal(const std::string& text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 2 != text.size())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}
}  // namespace

TEST(Timing, CounterRunsInNanosecondsAndOnlyForward)
{
    EXPECT_EQ(CounterFrequency(), 1'000'000'000);
    int64_t a = 0, b = 0;
    StampCounter(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StampCounter(b);
    EXPECT_GE(b - a, 20'000'000);
    EXPECT_GE(ElapsedMs(a), 20);
}

// The frame's stamps and the program's millisecond times (frame times, timeouts) are one clock.
TEST(Timing, StampsAreOnTheProgramsOneClock)
{
    int64_t before = 0, after = 0;
    StampCounter(before);
    const int64_t ms = steadyMs();
    StampCounter(after);
    EXPECT_LE(before / 1'000'000, ms);
    EXPECT_LE(ms, after / 1'000'000);
}

TEST(Timing, ElapsedMsTruncatesAndLeavesTheStamp)
{
    int64_t stamp = 0;
    StampCounter(stamp);
    const int64_t before = stamp;
    // A stamp 2.9999 ms in the past reads as 2, not 3, until the clock has really moved on.
    stamp -= 2'999'900;
    const int64_t ms = ElapsedMs(stamp);
    EXPECT_TRUE(ms == 2 || ms == 3);
    EXPECT_EQ(stamp, before - 2'999'900);
    // The far past (the first frame's stamp of 0 on a machine up for years) does not overflow.
    EXPECT_GT(ElapsedMs(before - int64_t{400} * 24 * 3600 * 1'000'000'000), int64_t{400} * 24 * 3600 * 1000 - 1);
}

TEST(Timing, ElapsedMsTextHasOneDecimalInAnyLocaleAndMovesTheStamp)
{
    // A locale with a decimal comma, where the system has one.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    int64_t stamp = 0;
    StampCounter(stamp);
    stamp -= 33'333'000;  // 33.333 ms ago
    std::string text;
    ElapsedMsText(stamp, text);
    EXPECT_TRUE(hasOneDecimal(text)) << text;
    EXPECT_GE(parsed(text), 33.3) << text;
    int64_t now = 0;
    StampCounter(now);
    EXPECT_LE(now - stamp, 1'000'000'000);  // the stamp moved to the call's own reading

    ElapsedMsText(stamp, text);
    EXPECT_TRUE(hasOneDecimal(text)) << text;
    stamp -= int64_t{1500} * 1'000'000;
    ElapsedMsText(stamp, text);
    EXPECT_TRUE(hasOneDecimal(text)) << text;
    EXPECT_GE(parsed(text), 1500.0) << text;
    std::setlocale(LC_ALL, "C");
}

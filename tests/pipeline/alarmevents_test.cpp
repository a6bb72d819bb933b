// Alarm frames grouped into events by their own times: the streak that starts one, the gap that ends
// it, an end on request, and what the end tells.
#include "pipeline/alarmevents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t kLimit = 2;
constexpr int32_t kEndNow = -1;  // in place of a count: the source is lost

struct In {
    int64_t timeMs;
    int32_t count;
};

// What the frames did, one word each: "start@T:C" for an event that starts at the frame of time T
// with count C, "end:H/D/N" for one that ends with its highest count, duration in ms and frames.
std::string transcript(int32_t frames, int64_t gapMs, const std::vector<In>& inputs)
{
    AlarmEvents events;
    std::string told;
    const auto end = [&](const AlarmEvents::End& e) {
        told += "end:" + std::to_string(e.highest) + "/" + std::to_string(e.durationMs) + "/" +
            std::to_string(e.framesAbove) + " ";
    };
    for (const In& in : inputs) {
        if (in.count == kEndNow) {
            if (const auto ended = events.endNow())
                end(*ended);
            continue;
        }
        const AlarmEvents::Step step = events.feed(in.timeMs, in.count > kLimit, in.count, frames, gapMs);
        if (step.ended)
            end(*step.ended);
        if (step.started)
            told += "start@" + std::to_string(step.started->timeMs) + ":" + std::to_string(step.started->count) + " ";
    }
    return told;
}

TEST(AlarmEvents, FramesAboveTheLimitAreGroupedByTheirTimes)
{
    const struct {
        const char* what;
        int32_t frames;
        int64_t gapMs;
        std::vector<In> inputs;
        std::string told;
    } cases[] = {
        {"frames 1, gap 0: every red spell is one event, ended by its first quiet frame", 1, 0,
            {{0, 3}, {40, 5}, {80, 1}, {120, 4}, {160, 2}},
            "start@0:3 end:5/40/2 start@120:4 end:4/0/1 "},
        {"gap 2 s: red spells less than 2 s apart are one event", 1, 2000,
            {{0, 3}, {40, 2}, {1000, 7}, {1040, 0}, {2999, 0}, {3040, 0}},
            "start@0:3 end:7/1000/2 "},
        {"gap 2 s: a red frame 2 s after the last one starts a new event", 1, 2000,
            {{0, 3}, {40, 0}, {2000, 4}, {2040, 0}},
            "start@0:3 end:3/0/1 start@2000:4 "},
        {"red frames in a row stay one event however far apart", 1, 0, {{0, 3}, {5000, 4}, {5040, 0}},
            "start@0:3 end:4/5000/2 "},
        {"frames 3: the event is the streak's first frame, told when the third comes", 3, 0,
            {{0, 1}, {40, 3}, {80, 6}, {120, 4}, {160, 0}},
            "start@40:3 end:6/80/3 "},
        {"frames 3: a streak broken before its third frame is no event", 3, 0,
            {{0, 3}, {40, 4}, {80, 0}, {120, 9}, {160, 9}, {200, 1}},
            ""},
        {"frames 3, gap 2 s: short red spells inside the event count to it", 3, 2000,
            {{0, 3}, {40, 3}, {80, 3}, {120, 0}, {500, 8}, {540, 0}, {2499, 0}, {2500, 0}, {2540, 0}},
            "start@0:3 end:8/500/4 "},
        {"ended on request: the source is lost in the middle of the event", 1, 2000,
            {{0, 3}, {40, 4}, {80, kEndNow}, {120, 5}, {160, kEndNow}, {200, kEndNow}},
            "start@0:3 end:4/40/2 start@120:5 end:5/0/1 "},
        {"ended on request before the streak is long enough: nothing", 2, 0, {{0, 3}, {40, kEndNow}, {80, 3}},
            ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(transcript(c.frames, c.gapMs, c.inputs), c.told);
    }
}

}  // namespace

// The event channel: one name a kind in the table that writes and reads events.csv, sinks in the
// order they subscribed with what an earlier one added, and an event a sink publishes passed on
// after the one that caused it. (An event's line is tested with the log that writes it.)

#include "events/eventchannel.h"
#include "events/eventnames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

TEST(EventNames, EveryKindHasItsOwnNameAndIsReadBack)
{
    std::set<std::string> names;
    for (int i = 0; i < kEventKindCount; ++i) {
        const auto kind = EventKind(i);
        const std::string name(eventName(kind));
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(eventKindNamed(name), kind) << name;
    }
    EXPECT_EQ(eventName(EventKind::AlarmEnd), "alarm end");
    EXPECT_EQ(eventName(EventKind::RunStart), "run start");
    EXPECT_EQ(eventKindNamed("Alarm"), std::nullopt);
    EXPECT_EQ(eventKindNamed(""), std::nullopt);
}

TEST(EventChannel, SinksInOrderEachSeeingWhatTheOnesBeforeAddedAndTheirOwnEventsAfter)
{
    EventChannel channel;
    std::vector<std::string> seen;
    channel.setContext([](Event& event) { event.run = 7; });
    channel.subscribe([&](Event& event) {
        if (event.kind == EventKind::Alarm) {
            event.clip = "alarm-1.mkv";
            Event failed;
            failed.kind = EventKind::SoundFailed;
            channel.publish(failed);  // told after the alarm has been through every sink
        }
    });
    channel.subscribe([&](Event& event) {
        seen.push_back(std::string(eventName(event.kind)) + " " + event.clip.toStdString() + " "
            + std::to_string(event.run.value_or(0)) + (event.time.isValid() ? " timed" : ""));
    });
    Event alarm;
    alarm.kind = EventKind::Alarm;
    channel.publish(alarm);
    EXPECT_EQ(seen, (std::vector<std::string>{"alarm alarm-1.mkv 7 timed", "sound failed  7 timed"}));
}

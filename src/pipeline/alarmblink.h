#pragma once
// The maze's blink after an alarm: from the first alarm frame on, the maze shows on every other
// frame whatever the Maze box says, until reset. One counter says where the blink is: 0 while it is
// off, then 2, 3, ... 99 and from 2 again, one step a frame; an odd count shows the maze.

#include <cstdint>

class AlarmBlink {
public:
    static constexpr int32_t kWrap = 100;

    // Whether this frame shows the maze, given the Maze box and whether this frame raises the alarm.
    bool showsMaze(bool mazeBox, bool alarm) const
    {
        const int32_t next = nextCount(alarm);
        return next > 0 ? next % 2 == 1 : mazeBox;
    }
    // Steps to the next frame.
    void advance(bool alarm) { AlarmCounter = nextCount(alarm); }
    void reset() { AlarmCounter = 0; }

    int32_t AlarmCounter = 0;

private:
    int32_t nextCount(bool alarm) const
    {
        int32_t count = AlarmCounter;
        if (alarm && count == 0)
            count = 1;  // a further alarm does not restart a running blink
        if (count > 0 && ++count == kWrap)
            count = 2;
        return count;
    }
};

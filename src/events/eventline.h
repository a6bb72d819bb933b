#pragma once
// An event as its line in "events.csv", the record of a watch in the working folder.

#include "events/event.h"

#include <QString>
#include <QStringList>

inline constexpr char kEventLogName[] = "events.csv";
// Columns are only ever added at the end: a reader that finds one by its place reads every layout.
inline constexpr char kEventLogHeader[] = "time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail,"
                                          "clip,duration,frames,run,video_time,frame,zone";

// The event's line with its newline: the time as ISO 8601 local time with milliseconds and the
// offset from UTC, fields quoted where CSV needs it, line breaks inside a field turned into spaces.
QString eventLine(const Event& event);

// The event's fields in the header's order as raw text: no quoting, no spreadsheet guard, line
// breaks kept, empty where the event has none. The line and the event's JSON are both made of these.
QStringList eventFields(const Event& event);

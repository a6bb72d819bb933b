#pragma once
// The event and the watch's state as JSON, the one layout for everything that sends them off the
// machine (the broker, a web hook, a web view), so that a subscriber reads them all alike.

#include "events/event.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// One object: each events.csv column by its header name, its value the field's raw text as a string
// (empty as "", no CSV quoting, no spreadsheet guard), then "instance" and "seq", the number that
// tells a message sent twice from the next one. Compact, in the header's order, one line.
QByteArray eventJson(const Event& event, const QString& instance, int64_t seq);

enum class StatusLamp { Lime, Red, Grey };

// What the watch shows at a glance: its source, the lamp, the last frame's count against the limit,
// the frames a second and the run going on (0 outside a run).
struct WatchStatus {
    QString source;
    StatusLamp lamp = StatusLamp::Grey;
    int count = 0;
    int limit = 0;
    double fps = 0;
    int run = 0;
};

// {"state":"online","source":...,"lamp":"lime"|"red"|"grey","count":N,"limit":N,"fps":X,"run":N}
QByteArray statusJson(const WatchStatus& status);
// Exactly {"state":"offline"}: the broker's last will and the word at a clean exit.
QByteArray offlineStatusJson();

// The kinds that tell of a sink off the machine failing (the broker, a command, a web hook, a notice):
// such sinks never take them, so that a failing sink cannot feed itself.
bool isOutsideSinkFailure(EventKind kind);

// A string as JSON: quoted, with the quote, the backslash and every control character escaped, so
// that no field can end the string or break the line.
QByteArray jsonString(const QString& text);

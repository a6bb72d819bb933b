#pragma once
// The words events.csv spells each kind of event with: the one table, for writing and for reading
// back (run recovery, crash recovery, the analysis).

#include "events/event.h"

#include <optional>
#include <string_view>

// "alarm", "alarm end", "run start", ...
std::string_view eventName(EventKind kind);
// The kind a name in events.csv stands for; nothing for a name this program never writes.
std::optional<EventKind> eventKindNamed(std::string_view name);

/*
 * Translates between event kinds and their words through one table. A kind is looked up by its
 * place, a word by a search through the rows, and a check at compile time keeps the places equal
 * to the enum's values.
 */
#include "events/eventnames.h"

#include <array>
#include <utility>

namespace {

// The array's size comes from kEventKindCount: one row too many does not compile, and one too few
// leaves a last row holding kind 0, which tableInOrder rejects.
constexpr std::array<std::pair<EventKind, std::string_view>, kEventKindCount> kNames{{
    {EventKind::Alarm, "alarm"},
    {EventKind::AlarmEnd, "alarm end"},
    {EventKind::Snapshot, "snapshot"},
    {EventKind::SnapshotRecovered, "snapshot recovered"},
    {EventKind::SourceLost, "source lost"},
    {EventKind::SourceBack, "source back"},
    {EventKind::SourceEnded, "source ended"},
    {EventKind::ClipSaved, "clip saved"},
    {EventKind::SegmentSaved, "segment saved"},
    {EventKind::SegmentRemoved, "segment removed"},
    {EventKind::RecordingPaused, "recording paused"},
    {EventKind::RecordingResumed, "recording resumed"},
    {EventKind::SoundFailed, "sound failed"},
    {EventKind::RunStart, "run start"},
    {EventKind::RunEnd, "run end"},
    {EventKind::WritingBehind, "writing behind"},
    {EventKind::WritingCaughtUp, "writing caught up"},
    {EventKind::StartProblem, "start problem"},
    {EventKind::FramesDropped, "frames dropped"},
    {EventKind::ZoneRefused, "zone refused"},
    {EventKind::ZoneAlarm, "zone alarm"},
    {EventKind::ZoneAlarmEnd, "zone alarm end"},
    {EventKind::MqttProblem, "mqtt problem"},
    {EventKind::CommandIgnored, "command ignored"},
    {EventKind::CommandFailed, "command failed"},
    {EventKind::WebhookFailed, "webhook failed"},
    {EventKind::NoticeFailed, "notice failed"},
}};

// Every kind has its row, in the enum's order, so a kind finds its name by its place.
constexpr bool tableInOrder()
{
    // AlarmEnd has the value 1, for example, so it must stand in row 1; two swapped rows stop the
    // build.
    for (size_t i = 0; i < kNames.size(); ++i)
        if (static_cast<size_t>(kNames[i].first) != i)
            return false;
    return true;
}
static_assert(tableInOrder(), "one row for each EventKind, in its order");

}  // namespace

// The value is used as the index without a range check, so kind must be a declared enumerator.
std::string_view eventName(EventKind kind)
{
    return kNames[static_cast<size_t>(kind)].second;
}

std::optional<EventKind> eventKindNamed(std::string_view name)
{
    // The match is exact, case included: "alarm end" gives AlarmEnd, "Alarm end" gives nothing.
    for (const auto& [kind, text] : kNames)
        if (text == name)
            return kind;
    return std::nullopt;
}

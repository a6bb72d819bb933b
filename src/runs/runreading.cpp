#include "runs/runreading.h"

#include "core/csv.h"
#include "core/plainnumber.h"
#include "events/eventline.h"
#include "events/eventnames.h"
#include "runs/runfolder.h"

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace runfolder {

namespace {

template <typename T>
bool parseWhole(std::string_view text, T& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<double> parseCoordinate(std::string_view text)
{
    double value = 0;
    if (!parseWhole(text, value) || !(std::abs(value) < 1e6))
        return std::nullopt;
    return value;
}

int columnOf(const char* name)
{
    return int(QByteArray(kEventLogHeader).split(',').indexOf(name));
}

}  // namespace

std::optional<int64_t> parseSeconds(std::string_view text)
{
    const bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Up to 12 digits of seconds: 30 000 years, and sums of them stay far from overflowing.
    if (whole.empty() || whole.size() > 12 || (dot != std::string_view::npos && (decimals.empty() || decimals.size() > 3)))
        return std::nullopt;
    int64_t ms = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    int64_t part = 0;
    for (size_t i = 0; i < 3; ++i) {
        const char c = i < decimals.size() ? decimals[i] : '0';
        if (c < '0' || c > '9')
            return std::nullopt;
        part = part * 10 + (c - '0');
    }
    ms = ms * 1000 + part;
    return negative ? -ms : ms;
}



// One frame's line of a run file, or nothing when it is not one.
std::optional<RunFrame> parseRunLine(std::string_view line)
{
    // Today's lines end in the zone and the speed, which recovery does without; lines of before have
    // neither.
    std::string_view fields[9];
    size_t count = 0;
    for (size_t from = 0;;) {
        const size_t comma = line.find(',', from);
        if (count == 9)
            return std::nullopt;
        fields[count++] = line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    if (count != 7 && count != 9)
        return std::nullopt;
    RunFrame frame;
    const std::optional<int64_t> time = parseSeconds(fields[0]);
    int64_t number = 0;
    if (!time || !parseWhole(fields[1], number) || number < 1 || !parseWhole(fields[2], frame.count)
        || (fields[3] != "0" && fields[3] != "1") || !parseWhole(fields[4], frame.pixels))
        return std::nullopt;
    frame.timeMs = *time;
    frame.above = fields[3] == "1";
    if (!fields[5].empty() || !fields[6].empty()) {
        const std::optional<double> x = parseCoordinate(fields[5]);
        const std::optional<double> y = parseCoordinate(fields[6]);
        if (!x || !y)
            return std::nullopt;
        frame.at = QPointF(*x, *y);
    }
    return frame;
}


// Reads the run file open as fd; 0 or why it could not be read.
int readRunFile(int fd, RunFileContent& content)
{
    LineReader reader(fd, kLongestRunLine);
    std::string line;
    bool complete = false, tooLong = false;
    const std::string_view header = kRunFileHeader, before = kRunFileHeaderBefore;
    if (reader.next(line, complete, tooLong)) {
        // A header cut off by the crash still begins a file of ours, one without frames.
        content.ours = complete ? line == header || line == before : header.starts_with(line);
        if (!content.ours)
            return reader.error();
    }
    while (reader.next(line, complete, tooLong)) {
        // The line the crash cut off mid-way is not a frame's yet.
        if (!complete)
            break;
        const std::optional<RunFrame> frame = tooLong ? std::nullopt : parseRunLine(line);
        if (frame)
            content.frames.push_back(*frame);
        else
            ++content.skipped;
    }
    return reader.error();
}



// Collects from folder's events.csv the lines of the runs in wanted. 0, ENOENT without the file, or
// why it could not be read.
int readRunEvents(const QString& folder, std::map<int, RunEvents>& wanted)
{
    int error = 0;
    FdCloser file{openToRead(pathOf(folder, kEventLogName), error)};
    if (file.fd < 0)
        return error;
    const size_t timeColumn = size_t(columnOf("time")), eventColumn = size_t(columnOf("event")),
                 limitColumn = size_t(columnOf("limit")), snapshotColumn = size_t(columnOf("snapshot")),
                 detailColumn = size_t(columnOf("detail")), clipColumn = size_t(columnOf("clip")),
                 durationColumn = size_t(columnOf("duration")), runColumn = size_t(columnOf("run"));
    LineReader reader(file.fd, kLongestEventLine);
    std::string line;
    bool complete = false, tooLong = false;
    bool first = true;
    while (reader.next(line, complete, tooLong)) {
        if (std::exchange(first, false) || tooLong)
            continue;  // the header, or no line of ours
        const std::vector<std::string> fields = splitCsvLine(line);
        if (fields.size() <= runColumn)
            continue;
        const std::optional<int> number = plainNumber(fields[runColumn]);
        if (!number)
            continue;
        const auto found = wanted.find(*number);
        if (found == wanted.end())
            continue;
        RunEvents& run = found->second;
        auto text = [&](size_t column) {
            return unguardCsvText(QString::fromUtf8(fields[column].data(), qsizetype(fields[column].size())));
        };
        const std::optional<EventKind> event = eventKindNamed(fields[eventColumn]);
        const QDateTime time = QDateTime::fromString(text(timeColumn), Qt::ISODateWithMs);
        int limit = 0;
        const bool hasLimit = parseWhole(std::string_view(fields[limitColumn]), limit);
        if (event == EventKind::RunStart) {
            // A number used again (its runs listed in a file since removed): the latest run is the one.
            run = RunEvents();
            run.started = time.isValid();
            run.start = time;
            run.subject = text(detailColumn);
        } else if (event == EventKind::Alarm) {
            ++run.alarms;
            if (time.isValid())
                run.alarmEvents.push_back({time, std::nullopt, std::nullopt});
        } else if (event == EventKind::AlarmEnd) {
            for (auto alarm = run.alarmEvents.rbegin(); alarm != run.alarmEvents.rend(); ++alarm) {
                if (!alarm->end) {
                    alarm->end = time;
                    if (const std::optional<int64_t> ms = parseSeconds(fields[durationColumn]); ms && *ms >= 0)
                        alarm->durationMs = ms;
                    break;
                }
            }
        }
        if (hasLimit && (event == EventKind::RunStart || event == EventKind::Alarm))
            run.limit = limit;
        addOnce(run.snapshots, text(snapshotColumn));
        addOnce(run.clips, text(clipColumn));
    }
    return reader.error();
}

}  // namespace runfolder

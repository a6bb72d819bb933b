#pragma once
// When a recording began on the wall clock, so that every wall time of its analysis is that start
// plus the frame's time in the video, on one clock. The program's own clips and watch segments carry
// the wall time of their first frame, to the millisecond; another file may carry the date it was
// made; else the file's modification time less its length is the best there is.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

struct RecordingClock {
    enum class Source { Recorded, Container, File };
    QDateTime start;
    Source source = Source::File;
};

// "recorded", "container" or "file", as the summary's clock column says.
QString recordingClockName(RecordingClock::Source source);

// The start of input: its date (invalid when it has none) is the first frame's when encoder names this
// program's recorder, else the date the file gives; without a date, the modification time of input
// (of its folder for a numbered picture pattern) less durationMs, when that is known.
RecordingClock findRecordingClock(const QString& input, const QDateTime& containerDate, const QString& encoder,
    std::optional<int64_t> durationMs);

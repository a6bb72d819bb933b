#include "analyse/recordingclock.h"

#include "record/recorder.h"

#include <QFileInfo>

QString recordingClockName(RecordingClock::Source source)
{
    switch (source) {
    case RecordingClock::Source::Recorded:
        return QStringLiteral("recorded");
    case RecordingClock::Source::Container:
        return QStringLiteral("container");
    case RecordingClock::Source::File:
        break;
    }
    return QStringLiteral("file");
}

RecordingClock findRecordingClock(const QString& input, const QDateTime& containerDate, const QString& encoder,
    std::optional<int64_t> durationMs)
{
    if (containerDate.isValid()) {
        const bool own = encoder == QLatin1String(Recorder::kRecordingEncoder);
        return {containerDate, own ? RecordingClock::Source::Recorded : RecordingClock::Source::Container};
    }
    // A numbered picture pattern names no file; its pictures' folder changed when the last was written.
    QFileInfo file(input);
    if (!file.exists())
        file = QFileInfo(file.absolutePath());
    // The modification time is when the last of it was written: the start is its length before.
    const QDateTime modified = file.lastModified();
    return {modified.addMSecs(-durationMs.value_or(0)), RecordingClock::Source::File};
}

#include "events/eventline.h"

#include "core/csv.h"
#include "events/eventnames.h"

#include <QStringList>

namespace {

QString number(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QString();
}

QString seconds(const std::optional<int64_t>& ms)
{
    return ms ? QString::number(double(*ms) / 1000.0, 'f', 3) : QString();
}

// A text column, guarded against a spreadsheet's formulas.
QString text(const QString& value)
{
    return csvField(guardCsvText(value));
}

}  // namespace

QString eventLine(const Event& event)
{
    // With its offset, so that the hour after a clock change still reads unambiguously.
    const QDateTime time = event.time.toOffsetFromUtc(event.time.offsetFromUtc());
    const std::string_view name = eventName(event.kind);
    const QStringList fields = {time.toString(Qt::ISODateWithMs),
        csvField(QString::fromLatin1(name.data(), qsizetype(name.size()))), number(event.count), number(event.limit),
        number(event.high), number(event.low), text(event.snapshot), text(event.source), text(event.detail), text(event.clip), seconds(event.durationMs), number(event.frames), number(event.run),
        seconds(event.videoTimeMs), event.frame ? QString::number(*event.frame) : QString(), text(event.zone)};
    return fields.join(',') + '\n';
}

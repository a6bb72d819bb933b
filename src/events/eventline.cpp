#include "events/eventline.h"

#include "core/csv.h"
#include "events/eventnames.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

QString number(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QString();
}

QString seconds(const std::optional<int64_t>& ms)
{
    return ms ? QString::number(double(*ms) / 1000.0, 'f', 3) : QString();
}

// The columns that hold free text, guarded against a spreadsheet's formulas in the line.
bool isTextColumn(qsizetype column)
{
    static constexpr qsizetype kText[] = {6, 7, 8, 9, 15};  // snapshot, source, detail, clip, zone
    return std::find(std::begin(kText), std::end(kText), column) != std::end(kText);
}

}  // namespace

QStringList eventFields(const Event& event)
{
    // With its offset, so that the hour after a clock change still reads unambiguously.
    const QDateTime time = event.time.toOffsetFromUtc(event.time.offsetFromUtc());
    const std::string_view name = eventName(event.kind);
    return {time.toString(Qt::ISODateWithMs), QString::fromLatin1(name.data(), qsizetype(name.size())),
        number(event.count), number(event.limit), number(event.high), number(event.low), event.snapshot, event.source,
        event.detail, event.clip, seconds(event.durationMs), number(event.frames), number(event.run),
        seconds(event.videoTimeMs), event.frame ? QString::number(*event.frame) : QString(), event.zone};
}

QString eventLine(const Event& event)
{
    QStringList fields = eventFields(event);
    for (qsizetype i = 0; i < fields.size(); ++i)
        fields[i] = csvField(isTextColumn(i) ? guardCsvText(fields[i]) : fields[i]);
    return fields.join(',') + '\n';
}

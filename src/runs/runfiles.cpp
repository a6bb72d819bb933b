/*
 * Builds the names and the CSV text of a run's files, without touching the disk. The summary's
 * line takes its last columns from measureFields. The order of the fields must follow
 * kRunsLogHeader and kRunZonesHeader, which name the columns.
 */
#include "runs/runfiles.h"

#include "core/csv.h"
#include "runs/runfolder.h"

using namespace runfolder;

QString runFileName(int number)
{
    return QString("run-%1.csv").arg(number);
}

QString runReportName(int number)
{
    return QString("run-%1.png").arg(number);
}

QString runZonesName(int number)
{
    return QString("run-%1-zones.csv").arg(number);
}

QString runHeatName(int number)
{
    return QString("run-%1-heat.png").arg(number);
}

QStringList measureFields(const std::optional<RunMeasured>& measured)
{
    // Eight empty fields keep the line at the header's 22 columns (14 and these 8); under today's
    // header readListedRuns passes over a shorter line.
    if (!measured)
        return QStringList(8, QString());
    const RunMeasured& m = *measured;
    // A missing latency stays an empty field, distinct from one of 0 ms, which reads 0.000.
    // QString::number ignores the user's locale, so no decimal comma can split a field.
    return {csvField(guardCsvText(m.unit)), QString::number(m.distance, 'f', 2), QString::number(m.meanSpeed, 'f', 2),
        QString::number(m.maxSpeed, 'f', 2), m.goalLatencyMs ? secondsText(*m.goalLatencyMs) : QString(),
        secondsText(m.immobileMs), QString::number(m.seen, 'f', 3), csvField(guardCsvText(m.zones.join(' ')))};
}

QString zonesFileText(const RunMeasured& measured)
{
    QString text = QString(kRunZonesHeader) + '\n';
    // A zone without a first entry keeps its empty column, so the later ones do not shift.
    for (const RunZoneTotals& zone : measured.zoneTotals)
        text += QStringList{csvField(guardCsvText(zone.name)), runZoneKindName(zone.kind), QString::number(zone.entries),
                    secondsText(zone.timeMs), zone.firstEntryMs ? secondsText(*zone.firstEntryMs) : QString(),
                    QString::number(zone.distance, 'f', 2), QString::number(zone.alarms)}
                    .join(',')
            + '\n';
    return text;
}

QString runsLine(const RunSummary& summary)
{
    // Text columns guarded against a spreadsheet's formulas.
    auto text = [](const QString& value) { return csvField(guardCsvText(value)); };
    // For the last column a status text wins over the recovered flag; a run with neither is
    // written as complete.
    QStringList fields = {QString::number(summary.number), text(summary.subject), timeText(summary.start),
        timeText(summary.end), secondsText(summary.durationMs), QString::number(summary.frames),
        QString::number(summary.alarms), QString::number(summary.framesAbove), secondsText(summary.timeAboveMs),
        QString::number(summary.highest), QString::number(summary.pathLength, 'f', 2),
        text(summary.snapshots.join(' ')), text(summary.clips.join(' ')),
        !summary.status.isEmpty() ? text(summary.status)
        : summary.recovered       ? QString(kRunRecovered)
                                  : QString(kRunComplete)};
    fields << measureFields(summary.measured);
    return fields.join(',') + '\n';
}

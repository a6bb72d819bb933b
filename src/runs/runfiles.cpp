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

QString runsLine(const RunSummary& summary)
{
    // Text columns guarded against a spreadsheet's formulas.
    auto text = [](const QString& value) { return csvField(guardCsvText(value)); };
    const QStringList fields = {QString::number(summary.number), text(summary.subject), timeText(summary.start),
        timeText(summary.end), secondsText(summary.durationMs), QString::number(summary.frames),
        QString::number(summary.alarms), QString::number(summary.framesAbove), secondsText(summary.timeAboveMs),
        QString::number(summary.highest), QString::number(summary.pathLength, 'f', 2),
        text(summary.snapshots.join(' ')), text(summary.clips.join(' ')),
        !summary.status.isEmpty() ? text(summary.status)
        : summary.recovered       ? QString(kRunRecovered)
                                  : QString(kRunComplete)};
    return fields.join(',') + '\n';
}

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
    const QStringList fields = {QString::number(summary.number), csvField(summary.subject), timeText(summary.start),
        timeText(summary.end), secondsText(summary.durationMs), QString::number(summary.frames),
        QString::number(summary.alarms), QString::number(summary.framesAbove), secondsText(summary.timeAboveMs),
        QString::number(summary.highest), QString::number(summary.pathLength, 'f', 2),
        csvField(summary.snapshots.join(' ')), csvField(summary.clips.join(' ')),
        !summary.status.isEmpty() ? csvField(summary.status)
        : summary.recovered       ? QString(kRunRecovered)
                                  : QString(kRunComplete)};
    return fields.join(',') + '\n';
}

/*
 * Builds one CSV line from a record and hands it to appendCsvLine, which does the file work.
 * append goes through write, turns its error code into words and remembers between calls whether
 * the log is failing. A file put aside on the way leaves a notice that waits in the log until
 * takeNotice collects it.
 */
#include "pipeline/eventlog.h"

#include "pipeline/csvlog.h"

#include "core/csv.h"
#include "core/errortext.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An absent value becomes an empty field, so it stays distinct from a real 0.
QString number(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QString();
}

}  // namespace

QString eventLine(const EventRecord& record)
{
    // With its offset, so that the hour after a clock change still reads unambiguously.
    const QDateTime time = record.time.toOffsetFromUtc(record.time.offsetFromUtc());
    // Milliseconds become seconds with three decimals: 1234 gives 1.234. QString::number ignores
    // the locale, so no decimal comma can split the field.
    const QString duration = record.durationMs ? QString::number(double(*record.durationMs) / 1000.0, 'f', 3) : QString();
    // The order must match kEventLogHeader column for column; absent values still take their
    // place.
    const QStringList fields = {time.toString(Qt::ISODateWithMs), csvField(record.event), number(record.count),
        number(record.limit), number(record.high), number(record.low), csvField(record.snapshot), csvField(record.source),
        csvField(record.detail), csvField(record.clip), duration, number(record.frames), number(record.run),
        record.videoTimeMs ? QString::number(double(*record.videoTimeMs) / 1000.0, 'f', 3) : QString(),
        record.frame ? QString::number(*record.frame) : QString()};
    return fields.join(',') + '\n';
}

std::optional<QString> EventLog::takeNotice()
{
    return std::exchange(m_notice, std::nullopt);
}

int EventLog::write(const QString& folder, const EventRecord& record)
{
    QString name;
    const int error = appendCsvLine(CsvLog{folder, kEventLogName, kEventLogHeader, "events-until-"},
        eventLine(record).toUtf8(), m_clock, name);
    // Set whether or not the append succeeded; a notice not yet taken is replaced.
    if (!name.isEmpty())
        m_notice = QString("%1 had an older layout: it is kept as %2, and a new %1 begins").arg(kEventLogName, name);
    return error;
}

std::optional<QString> EventLog::append(const QString& folder, const EventRecord& record)
{
    const QString where = folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                                           : QDir::toNativeSeparators(QDir(folder).absolutePath());
    const int error = write(folder, record);
    if (error == 0) {
        m_failing = false;
        return std::nullopt;
    }
    // Read before the flag is set: fail, fail, success, fail reports the first and the last
    // failure.
    const bool first = !m_failing;
    m_failing = true;
    if (!first)
        return std::nullopt;
    return QString("%1 cannot be written in %2 (%3); events are not recorded until it can")
        .arg(kEventLogName, where, errorText(error));
}

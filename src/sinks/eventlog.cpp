/*
 * Turns an event into one UTF-8 line for the CSV writer and reduces the outcome to two messages: a
 * failure text, which append returns, and a notice about a renamed file, which write stores until
 * takeNotice fetches it.
 */
#include "sinks/eventlog.h"

#include "writer/csvlog.h"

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

std::optional<QString> EventLog::takeNotice()
{
    return std::exchange(m_notice, std::nullopt);
}

int EventLog::write(const QString& folder, const Event& event)
{
    QString name;
    const int error = appendCsvLine(CsvLog{folder, kEventLogName, kEventLogHeader, "events-until-"},
        eventLine(event).toUtf8(), m_clock, name);
    // Does not depend on error: a name handed back makes a notice even when the append itself
    // failed.
    if (!name.isEmpty())
        m_notice = QString("%1 had an older layout: it is kept as %2, and a new %1 begins").arg(kEventLogName, name);
    return error;
}

std::optional<QString> EventLog::append(const QString& folder, const Event& event)
{
    const QString where = folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                                           : QDir::toNativeSeparators(QDir(folder).absolutePath());
    const int error = write(folder, event);
    if (error == 0) {
        m_failing = false;
        return std::nullopt;
    }
    // With three failing appends in a row only the first returns text; a success clears the flag,
    // so the next failure speaks again.
    const bool first = !m_failing;
    m_failing = true;
    if (!first)
        return std::nullopt;
    return QString("%1 cannot be written in %2 (%3); events are not recorded until it can")
        .arg(kEventLogName, where, errorText(error));
}

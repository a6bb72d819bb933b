/*
 * Finishes the records of runs whose file exists but has no line in the runs list. recoverRuns
 * takes the folder's run files, drops those listed or still locked by a writer, reads the event
 * log once for all that remain and hands them one by one to recoverRun. That rebuilds the summary
 * from the frames and events, draws a missing report and adds the list's line last. The line is
 * what marks a run as done: until it is written, the run is found again at the next start.
 * Problems are gathered as text in the result, so one run's failure does not stop the others.
 */
#include "runs/runrecovery.h"

#include "core/errortext.h"
#include "core/plainnumber.h"
#include "events/eventline.h"
#include "events/eventnames.h"
#include "image/baseimage.h"
#include "runs/runfolder.h"
#include "runs/runreading.h"
#include "runs/runreport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <map>
#include <set>
#include <sys/file.h>

using namespace runfolder;

namespace {

// Removes the part files of reports whose writer no longer runs.
void removeDeadReportParts(const QString& folder, const std::vector<std::string>& names)
{
    // The names runReportPartName makes: ".run-12-3456.png.part" is run 12 written by process
    // 3456.
    constexpr std::string_view prefix = ".run-", suffix = ".png.part";
    for (const std::string& entry : names) {
        std::string_view name = entry;
        if (!name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        name.remove_prefix(prefix.size());
        name.remove_suffix(suffix.size());
        // Without a dash there is no process to ask about, and the file stays.
        const size_t dash = name.find('-');
        const std::optional<int> number = plainNumber(name.substr(0, dash));
        const std::optional<int> pid = dash == std::string_view::npos ? std::nullopt : plainNumber(name.substr(dash + 1));
        // PID 0 would ask about our whole process group.
        if (number && pid && *pid > 0 && !processRuns(pid_t(*pid)))
            ::unlink(pathOf(folder, QString::fromStdString(entry)).constData());
    }
}

// Needs at least one run, since takeLast must not meet an empty list. 3, 5 and 8 give "runs 3, 5
// and 8".
QString runsText(const QList<int>& runs)
{
    QStringList numbers;
    for (const int run : runs)
        numbers << QString::number(run);
    if (numbers.size() == 1)
        return "run " + numbers.first();
    const QString last = numbers.takeLast();
    return QString("runs %1 and %2").arg(numbers.join(", "), last);
}

// Gives run number of folder its runs.csv line and, when missing, its report, from its file and
// its lines in events (run's); what was done and what failed go into result.
void recoverRun(const QString& folder, int number, const RunEvents& run, const tbw32image& maze, int limit,
    RunLog::Clock clock, RunRecovery& result)
{
    const QString name = runFileName(number);
    const QByteArray path = pathOf(folder, name);
    int error = 0;
    FdCloser file{openToRead(path, error)};
    if (file.fd < 0) {
        // A folder of that name is not a run; a file gone since the listing has nothing to recover.
        if (error != ENOENT && error != EISDIR && error != EINVAL)
            result.failures << QString("%1 in %2 cannot be read (%3)").arg(name, whereText(folder), errorText(error));
        return;
    }
    // Its writer still holds it: the run goes on in another program.
    if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return;
    // Only a lock held elsewhere ends the recovery above; a lock that fails for another reason, as
    // on a file system without locks, does not.
    RunFileContent content;
    if (const int readError = readRunFile(file.fd, content)) {
        result.failures << QString("%1 in %2 cannot be read (%3)").arg(name, whereText(folder), errorText(readError));
        return;
    }
    if (!content.ours) {
        result.failures << QString("%1 in %2 is not a run file of this program: it is left as it is").arg(name, whereText(folder));
        return;
    }

    RunSummary summary;
    summary.number = number;
    summary.recovered = true;
    // The latest time of all frames, not the last frame's, so a clock that went back does not
    // shorten the run. Without frames it stays 0.
    int64_t durationMs = 0;
    for (const RunFrame& frame : content.frames)
        durationMs = std::max(durationMs, frame.timeMs);
    summary.durationMs = durationMs;
    fillTotals(summary, content.frames, durationMs);
    summary.subject = run.subject;
    if (run.started) {
        summary.start = run.start;
    } else {
        // The file was created when the run began; without its birth, it was last written about
        // when the run ended.
        const QFileInfo info(QFile::decodeName(path));
        // Last written at 12:10:00 after 600000 ms gives a start of 12:00:00.
        summary.start = info.birthTime().isValid() ? info.birthTime() : info.lastModified().addMSecs(-durationMs);
        result.notes << QString("run %1 has no \"%2\" line in %3: its start is the time of %4")
                            .arg(number)
                            .arg(QString::fromLatin1(eventName(EventKind::RunStart).data()), kEventLogName, name);
    }
    // Reckoned from the frames, so it is the last moment recorded, not when the program died.
    summary.end = summary.start.addMSecs(durationMs);
    summary.alarms = run.alarms;
    summary.snapshots = run.snapshots;
    summary.clips = run.clips;
    if (content.skipped > 0)
        result.notes << QString("%1 unreadable %2 of %3 left out").arg(content.skipped).arg(content.skipped == 1 ? "line" : "lines", name);

    // A report that is there already is kept, whatever it shows.
    if (!QFileInfo::exists(QDir(folder).filePath(runReportName(number)))) {
        // The event log holds clock times and the report wants ms since the run's start: a start
        // at 10:00:00 and an alarm at 10:00:05 lasting 1200 ms give 5000 to 6200. The logged
        // duration goes before the end time; with neither, the end stays open and the report
        // shades the alarm to the run's end.
        std::vector<RunAlarm> alarms;
        for (const RunEvents::Alarm& alarm : run.alarmEvents) {
            RunAlarm span{summary.start.msecsTo(alarm.start), std::nullopt};
            if (alarm.durationMs)
                span.endMs = span.startMs + *alarm.durationMs;
            else if (alarm.end && alarm.end->isValid())
                span.endMs = summary.start.msecsTo(*alarm.end);
            alarms.push_back(span);
        }
        // A report that fails is told but does not keep the run from getting its line below.
        const QImage picture = drawRunReport(summary, content.frames, alarms, maze, run.limit.value_or(limit));
        if (const std::optional<QString> problem = saveRunReport(picture, folder, number))
            result.failures << *problem;
    }

    QString asideName;
    const int appendError = appendRunsLine(folder, runsLine(summary), clock, asideName);
    // A list of their own, so that only the append's failures get the words about the next start.
    QStringList failures;
    tellRunsAppend(appendError, folder, asideName, result.notes, failures);
    for (QString& failure : failures)
        result.failures << failure + QString(": run %1 is recovered at the next start").arg(number);
    if (appendError == 0)
        result.recovered << number;
}

}  // namespace

// Joins an empty list to an empty text when nothing was done, noted or failed.
QString RunRecovery::statusText() const
{
    QStringList parts;
    if (!recovered.isEmpty())
        parts << runsText(recovered) + " recovered after a crash";
    parts << notes << failures;
    return parts.join("; ");
}

RunRecovery recoverRuns(const QString& folder, const tbw32image& maze, int limit, RunLog::Clock clock)
{
    RunRecovery result;
    // Qt takes an empty path for the current directory, so going on could search the wrong folder.
    if (folder.isEmpty()) {
        result.failures << QStringLiteral("Runs cut short by a crash were not looked for: the working folder no longer exists");
        return result;
    }
    std::vector<std::string> names;
    if (const int error = folderNames(folder, names)) {
        result.failures << QString("Runs cut short by a crash were not looked for: the working folder %1 cannot be read (%2)")
                               .arg(whereText(folder), errorText(error));
        return result;
    }
    removeDeadReportParts(folder, names);

    const std::set<int> listed = listedRuns(folder);
    // A set, so the runs are recovered in number order. Files of runs 1, 2 and 3 with 1 and 2
    // listed leave 3.
    std::set<int> candidates;
    for (const std::string& name : names)
        if (const std::optional<int> number = runNumberOf(name, ".csv"); number && !listed.contains(*number))
            candidates.insert(*number);
    // The usual start ends here, without reading the event log.
    if (candidates.empty())
        return result;

    std::map<int, RunEvents> events;
    // Makes an empty entry: readRunEvents fills only runs already in the map and passes over the
    // lines of others.
    for (const int number : candidates)
        events[number];
    // A missing event log is no failure: the entries stay empty and each start comes from the run
    // file's time.
    if (const int error = readRunEvents(folder, events); error != 0 && error != ENOENT)
        result.failures << QString("%1 in %2 cannot be read (%3): runs recovered from their files alone")
                               .arg(kEventLogName, whereText(folder), errorText(error));

    for (const int number : candidates)
        recoverRun(folder, number, events[number], maze, limit, clock, result);
    return result;
}

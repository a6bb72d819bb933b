#include "runs/runfolder.h"

#include "core/csv.h"
#include "core/errortext.h"
#include "core/plainnumber.h"
#include "writer/csvlog.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace runfolder {

QString whereText(const QString& folder)
{
    return folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                            : QDir::toNativeSeparators(QDir(folder).absolutePath());
}

QByteArray pathOf(const QString& folder, const QString& name)
{
    return QFile::encodeName(QDir(folder).filePath(name));
}

QString timeText(const QDateTime& time)
{
    // With its offset, as events.csv writes it, so that the hour after a clock change reads unambiguously.
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

QString secondsText(int64_t ms)
{
    char text[32];
    TextWriter writer{text, text + sizeof text};
    writer.seconds(ms);
    return QString::fromLatin1(text, writer.out - text);
}

int64_t saturatingAdd(int64_t sum, int64_t more)
{
    return sum > INT64_MAX - more ? INT64_MAX : sum + more;
}

// The N of "run-N.csv" or "run-N.png" (extension with its dot).
std::optional<int> runNumberOf(std::string_view name, std::string_view extension)
{
    constexpr std::string_view prefix = "run-";
    if (!name.starts_with(prefix) || !name.ends_with(extension))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(extension.size());
    const std::optional<int> number = plainNumber(name);
    return number && *number > 0 ? number : std::nullopt;
}

// Opens a regular file of the folder to read: fd, or -1 with the reason (ENOENT when there is none).
// Not blocking, so that a pipe of that name cannot hold up the start.
int openToRead(const QByteArray& path, int& error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat info { };
    error = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Adds to runs the numbers the runs file at path lists. A file of today's layout lists a run with each
// whole line; one of another layout (put aside, or waiting to be) by the number its line begins with.
void readListedRuns(const QByteArray& path, std::set<int>& runs)
{
    int error = 0;
    FdCloser file{openToRead(path, error)};
    if (file.fd < 0)
        return;
    LineReader reader(file.fd, kLongestEventLine);
    std::string line;
    bool complete = false, tooLong = false;
    if (!reader.next(line, complete, tooLong) || !line.starts_with("run,"))
        return;
    const bool current = line == kRunsLogHeader;
    const size_t columns = QByteArray(kRunsLogHeader).count(',') + 1;
    while (reader.next(line, complete, tooLong)) {
        const size_t comma = line.find(',');
        const std::optional<int> number = plainNumber(std::string_view(line).substr(0, comma));
        if (!number || comma == std::string::npos)
            continue;
        if (current ? splitCsvLine(line).size() >= columns : complete)
            runs.insert(*number);
    }
}

// The runs that runs.csv and the runs files put aside list.
std::set<int> listedRuns(const QString& folder)
{
    std::set<int> runs;
    readListedRuns(pathOf(folder, kRunsLogName), runs);
    const QStringList asides = QDir(folder).entryList({"runs-until-*.csv"}, QDir::Files | QDir::Hidden);
    for (const QString& name : asides)
        readListedRuns(pathOf(folder, name), runs);
    return runs;
}

// The names in folder, or the reason it cannot be read.
int folderNames(const QString& folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return errno;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return error;
}

// The file open as fd begins with header's line (a header its writer did not live to end included).
// Appends line to folder's runs.csv, as every program log is appended (see csvlog.h); 0 or why not.
int appendRunsLine(const QString& folder, const QString& line, RunLog::Clock clock, QString& asideName)
{
    return appendCsvLine(CsvLog{folder, kRunsLogName, kRunsLogHeader, "runs-until-"}, line.toUtf8(), clock, asideName);
}

// What runs.csv's append means for the user: a file put aside, and a failure.
void tellRunsAppend(int error, const QString& folder, const QString& asideName, QStringList& notes, QStringList& failures)
{
    if (!asideName.isEmpty())
        notes << QString("%1 had another layout: it is kept as %2, and a new %1 begins").arg(kRunsLogName, asideName);
    if (error != 0)
        failures << QString("%1 cannot be written in %2 (%3)").arg(kRunsLogName, whereText(folder), errorText(error));
}

// endMs: the run's end, until which its last frame counts.
Totals totalsOf(const std::vector<RunFrame>& frames, int64_t endMs)
{
    Totals totals;
    for (size_t i = 0; i < frames.size(); ++i) {
        const RunFrame& frame = frames[i];
        totals.highest = std::max(totals.highest, frame.count);
        if (frame.above) {
            ++totals.framesAbove;
            const int64_t next = i + 1 < frames.size() ? frames[i + 1].timeMs : endMs;
            // Differences of far apart times in a damaged file must not overflow.
            const double span = double(next) - double(frame.timeMs);
            totals.timeAboveMs = saturatingAdd(totals.timeAboveMs, span <= 0 ? 0 : span >= 9e18 ? INT64_MAX : int64_t(span));
        }
        if (i > 0 && frame.at && frames[i - 1].at) {
            const QPointF step = *frame.at - *frames[i - 1].at;
            totals.pathLength += std::hypot(step.x(), step.y());
        }
    }
    return totals;
}

void fillTotals(RunSummary& summary, const std::vector<RunFrame>& frames, int64_t endMs)
{
    const Totals totals = totalsOf(frames, endMs);
    summary.frames = int(std::min<size_t>(frames.size(), INT_MAX));
    summary.framesAbove = totals.framesAbove;
    summary.timeAboveMs = totals.timeAboveMs;
    summary.highest = totals.highest;
    summary.pathLength = totals.pathLength;
}

void addOnce(QStringList& names, const QString& name)
{
    if (!name.isEmpty() && !names.contains(name))
        names << name;
}

bool processRuns(pid_t pid)
{
    // A process of another user answers EPERM: it runs.
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace runfolder

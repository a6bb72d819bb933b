#include "pipeline/runlog.h"

#include "core/csv.h"
#include "core/errortext.h"
#include "core/plainnumber.h"
#include "core/writeall.h"

#include "pipeline/csvlog.h"

#include "image/baseimage.h"
#include "pipeline/eventlog.h"
#include "pipeline/runreport.h"
#include "events/event.h"
#include "events/eventnames.h"
#include "writer/filewriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A run file's line is far shorter; a longer one is not a line of ours.
constexpr size_t kLongestRunLine = 1024;
// An events.csv line with a long detail still fits.
constexpr size_t kLongestEventLine = size_t(1) << 16;
// The lines of one write to run-N.csv.
constexpr size_t kChunkBytes = size_t(1) << 16;
// The write failed because the run file is no longer in the folder.
constexpr int kRemoved = -1;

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

// Text into a fixed buffer, numbers in the C locale whatever the user's is; what does not fit is cut.
struct TextWriter {
    char* out;
    char* const end;

    void put(char c)
    {
        if (out < end)
            *out++ = c;
    }
    template <typename T>
    void number(T value)
    {
        out = std::to_chars(out, end, value).ptr;
    }
    void twoDecimals(double value)
    {
        out = std::to_chars(out, end, value, std::chars_format::fixed, 2).ptr;
    }
    // Milliseconds as seconds with 3 decimals, exactly: "1.234", "-0.005".
    void seconds(int64_t ms)
    {
        const bool negative = ms < 0;
        // The magnitude as unsigned, so that the most negative value has one too.
        const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(ms) : uint64_t(ms);
        if (negative)
            put('-');
        number(magnitude / 1000);
        const unsigned rest = unsigned(magnitude % 1000);
        put('.');
        put(char('0' + rest / 100));
        put(char('0' + rest / 10 % 10));
        put(char('0' + rest % 10));
    }
};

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

// The lines of a file open as fd, read in blocks so a file of any size takes little memory.
class LineReader {
public:
    LineReader(int fd, size_t longest) : m_fd(fd), m_longest(longest), m_block(size_t(1) << 16) { }

    // The next line without its line break. complete: it had one (a last line cut off mid-way has
    // none); tooLong: it was longer than longest and is cut there. False at the end or on an error.
    bool next(std::string& line, bool& complete, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        complete = false;
        bool any = false;
        for (;;) {
            if (m_at == m_end) {
                if (m_done || m_error != 0)
                    return any;
                fill();
                continue;
            }
            any = true;
            const char* start = m_block.data() + m_at;
            const char* stop = static_cast<const char*>(std::memchr(start, '\n', m_end - m_at));
            const size_t length = stop ? size_t(stop - start) : m_end - m_at;
            const size_t room = m_longest - std::min(line.size(), m_longest);
            tooLong = tooLong || length > room;
            line.append(start, std::min(length, room));
            m_at += length;
            if (stop) {
                ++m_at;
                if (line.ends_with('\r'))
                    line.pop_back();
                complete = true;
                return true;
            }
        }
    }
    int error() const { return m_error; }

private:
    void fill()
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, m_block.data(), m_block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_error = errno;
            else if (n == 0)
                m_done = true;
            m_at = 0;
            m_end = n > 0 ? size_t(n) : 0;
            return;
        }
    }

    int m_fd;
    size_t m_longest;
    std::vector<char> m_block;
    size_t m_at = 0, m_end = 0;
    bool m_done = false;
    int m_error = 0;
};

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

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

struct Totals {
    int framesAbove = 0;
    int64_t timeAboveMs = 0;
    int highest = 0;
    double pathLength = 0;
};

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

}  // namespace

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

// ---- the run going on

struct RunLog::File {
    Files files;
    QString folder;
    std::atomic<int> number{0};
    int fd = -1;
    bool headerWritten = false;
    int64_t fileSize = 0;    // the bytes known written: the file is cut back to it after a failed write
    std::string unwritten;   // lines handed over and not yet in the file
    size_t unwrittenFrames = 0;
    size_t writtenFrames = 0;
    bool failing = false;
    int lastError = 0;

    QString name() const { return files.frames.isEmpty() ? runFileName(number) : files.frames; }

    // Creates the run's file, numbered from the expected number's search on; why not, when it cannot.
    std::optional<QString> create()
    {
        if (folder.isEmpty())
            return QString("%1 cannot be created in %2; the run goes on in memory").arg(name(), whereText(folder));
        if (!files.frames.isEmpty()) {
            // A name of its own in a folder of its own: nothing to number, and nothing there is replaced.
            fd = ::open(pathOf(folder, files.frames).constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0)
                return QString("%1 cannot be created in %2 (%3); the run goes on in memory")
                    .arg(files.frames, whereText(folder), errorText(errno));
            return written(writePending());
        }
        std::set<int> taken = listedRuns(folder);
        std::vector<std::string> names;
        const int listError = folderNames(folder, names);
        for (const std::string& entry : names) {
            if (const std::optional<int> n = runNumberOf(entry, ".csv"))
                taken.insert(*n);
            if (const std::optional<int> n = runNumberOf(entry, ".png"))
                taken.insert(*n);
        }
        int error = listError;
        for (int n = 1; error == 0; ++n) {
            if (n == INT_MAX) {
                error = EEXIST;
                break;
            }
            if (taken.contains(n))
                continue;
            number = n;
            // Created here and nowhere else, so no file is ever replaced, not even one that appeared
            // since the folder was read.
            fd = ::open(pathOf(folder, runFileName(n)).constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                break;
            if (errno != EEXIST)
                error = errno;
        }
        if (fd < 0)
            return QString("%1 cannot be created in %2 (%3); the run goes on in memory")
                .arg(name(), whereText(folder), errorText(error));
        // Held while the run goes on, so that recovery in another program leaves it alone.
        ::flock(fd, LOCK_EX | LOCK_NB);
        return written(writePending());
    }

    // Writes the header and the lines not yet written; 0 or why not.
    int writePending()
    {
        struct stat info { };
        if (::fstat(fd, &info) == 0 && info.st_nlink == 0)
            return kRemoved;
        if (!headerWritten) {
            const std::string header = std::string(kRunFileHeader) + '\n';
            if (!writeAllBytes(fd, header.data(), header.size()))
                return cutBack();
            fileSize += int64_t(header.size());
            headerWritten = true;
        }
        for (size_t at = 0; at < unwritten.size();) {
            const size_t size = std::min(kChunkBytes, unwritten.size() - at);
            if (!writeAllBytes(fd, unwritten.data() + at, size)) {
                unwritten.erase(0, at);
                return cutBack();
            }
            fileSize += int64_t(size);
            at += size;
        }
        unwritten.clear();
        writtenFrames += std::exchange(unwrittenFrames, 0);
        return 0;
    }
    // Half a line is taken back, so that the file holds whole lines only; the lines wait for the
    // next try. Lines of a chunk cut in two are written again whole.
    int cutBack()
    {
        const int error = errno;
        [[maybe_unused]] const int ignored = ::ftruncate(fd, fileSize);
        return error;
    }
    // The message of a failed write, when it is the first of a streak; nothing after a success.
    std::optional<QString> written(int error)
    {
        if (error == 0) {
            failing = false;
            return std::nullopt;
        }
        lastError = error;
        if (error == kRemoved) {
            // Lines written now would go into a file nobody can find.
            ::close(fd);
            fd = -1;
        }
        if (std::exchange(failing, true))
            return std::nullopt;
        if (error == kRemoved)
            return QString("%1 was removed from %2; the run goes on in memory").arg(name(), whereText(folder));
        return QString("%1 cannot be written in %2 (%3); the run goes on in memory, and its lines follow when the file "
                       "can be written again")
            .arg(name(), whereText(folder), errorText(error));
    }
    // The lines still waiting go; what the file then lacks, in words.
    std::optional<QString> close(size_t frames)
    {
        if (fd >= 0) {
            int error = writePending();
            if (::close(fd) != 0 && error == 0)
                error = errno;
            fd = -1;
            if (error != 0)
                lastError = error;
        }
        const size_t missing = frames - std::min(writtenFrames, frames);
        if (lastError == kRemoved)
            return QString("%1 was removed from %2 during the run: its frames are in the report and %3 only")
                .arg(name(), whereText(folder), files.listed ? QString(kRunsLogName) : QString("the summary"));
        if (lastError != 0 && (missing > 0 || !headerWritten))
            return QString("%1 in %2 lacks the last %3 of the run's %4 frames (%5)")
                .arg(name(), whereText(folder))
                .arg(missing)
                .arg(frames)
                .arg(errorText(lastError));
        return std::nullopt;
    }
};

namespace {

// The names of the run's snapshots the writer saved, in order, each once.
QStringList savedNames(const QStringList& named, const std::vector<std::shared_ptr<SnapshotTicket>>& shots)
{
    QStringList names = named;
    for (const auto& shot : shots)
        if (shot->state == SnapshotTicket::State::Saved)
            addOnce(names, shot->fileName);
    return names;
}

}  // namespace

RunLog::RunLog(FileWriter& writer, Clock clock) : m_writer(writer), m_clock(clock), m_alive(std::make_shared<int>()) { }

RunLog::RunLog(FileWriter& writer, const Files& files, Clock clock)
    : m_writer(writer), m_clock(clock), m_files(files), m_alive(std::make_shared<int>())
{
}

QString RunLog::framesFileName() const
{
    return m_files.frames.isEmpty() ? runFileName(m_number) : m_files.frames;
}

QString RunLog::reportFileName() const
{
    return m_files.report.isEmpty() ? runReportName(m_number) : m_files.report;
}

RunLog::~RunLog()
{
    close();
}

void RunLog::close()
{
    m_alive.reset();
    if (!m_running || !m_file)
        return;
    m_running = false;
    post();
    // Written and closed, but not ended: the next start recovers it.
    m_writer.post(FileWriter::Load::Other, [file = m_file] {
        if (file->fd >= 0) {
            file->writePending();
            ::close(file->fd);
            file->fd = -1;
        }
    });
}

std::shared_ptr<const std::atomic<int>> RunLog::numberTicket() const
{
    if (!m_file)
        return nullptr;
    return std::shared_ptr<const std::atomic<int>>(m_file, &m_file->number);
}

void RunLog::tell(const std::shared_ptr<std::vector<std::pair<QString, Tell>>>& words)
{
    if (m_reporter)
        for (const auto& [text, how] : *words)
            m_reporter(text, how);
}

std::optional<QString> RunLog::begin(const QString& folder, const QString& subject, const QDateTime& wallStart,
    int64_t startTimeMs)
{
    if (m_running)
        return QString("Run %1 is going on: it ends before the next one begins").arg(m_number);
    m_running = true;
    m_folder = folder;
    m_subject = subject;
    m_wallStart = wallStart;
    m_startMs = startTimeMs;
    m_posted = 0;
    m_lastFlushMs = 0;
    m_frames.clear();
    m_frames.reserve(kReservedFrames);
    m_buffer.reserve(kChunkBytes + kLongestRunLine);
    m_alarms.clear();
    m_shots.clear();
    m_snapshots.clear();
    m_clips.clear();
    m_number = m_files.frames.isEmpty() ? m_expected : 1;

    m_file = std::make_shared<File>();
    m_file->files = m_files;
    m_file->folder = folder;
    m_file->number = m_number;
    auto words = std::make_shared<std::vector<std::pair<QString, Tell>>>();
    auto found = std::make_shared<int>(m_number);
    m_writer.post(
        FileWriter::Load::Other,
        [file = m_file, words, found] {
            if (const std::optional<QString> failure = file->create())
                words->emplace_back(*failure, Tell::Both);
            *found = file->number;
        },
        [this, alive = std::weak_ptr<int>(m_alive), words, found, file = m_file] {
            if (alive.expired())
                return;
            // Another program took the expected number meanwhile: the run goes on under the one found.
            if (m_file == file)
                m_number = *found;
            if (m_files.frames.isEmpty())
                m_expected = std::max(m_expected, *found + 1);
            tell(words);
        });
    return std::nullopt;
}

void RunLog::post()
{
    if (!m_file || m_posted >= m_frames.size())
        return;
    m_buffer.clear();
    char line[kLongestRunLine];
    for (size_t i = m_posted; i < m_frames.size(); ++i) {
        const RunFrame& frame = m_frames[i];
        TextWriter writer{line, line + sizeof line};
        writer.seconds(frame.timeMs);
        writer.put(',');
        writer.number(uint64_t(i) + 1);
        writer.put(',');
        writer.number(frame.count);
        writer.put(',');
        writer.put(frame.above ? '1' : '0');
        writer.put(',');
        writer.number(frame.pixels);
        writer.put(',');
        // Finite and under a million (addFrame keeps others out), so the line has room for both.
        if (frame.at)
            writer.twoDecimals(frame.at->x());
        writer.put(',');
        if (frame.at)
            writer.twoDecimals(frame.at->y());
        writer.put('\n');
        m_buffer.append(line, size_t(writer.out - line));
    }
    const size_t frames = m_frames.size() - m_posted;
    m_posted = m_frames.size();
    auto words = std::make_shared<std::vector<std::pair<QString, Tell>>>();
    m_writer.post(
        FileWriter::Load::Line,
        [file = m_file, lines = m_buffer, frames, words] {
            file->unwritten += lines;
            file->unwrittenFrames += frames;
            if (file->fd < 0)
                return;
            if (const std::optional<QString> failure = file->written(file->writePending()))
                words->emplace_back(*failure, Tell::Status);
        },
        [this, alive = std::weak_ptr<int>(m_alive), words] {
            if (!alive.expired())
                tell(words);
        });
}

void RunLog::addFrame(const RunFrame& frame)
{
    if (!m_running)
        return;
    RunFrame& kept = m_frames.emplace_back(frame);
    kept.timeMs = frame.timeMs - m_startMs;
    // A position the counting could not have measured (not finite, far outside the picture) is none.
    if (kept.at && !(std::abs(kept.at->x()) < 1e6 && std::abs(kept.at->y()) < 1e6))
        kept.at.reset();
    // By the frames' own time; a clock that went back flushes too, rather than never again.
    if (kept.timeMs - m_lastFlushMs >= kFlushIntervalMs || kept.timeMs < m_lastFlushMs)
        flush();
}

void RunLog::flush()
{
    if (!m_running)
        return;
    if (!m_frames.empty())
        m_lastFlushMs = m_frames.back().timeMs;
    post();
}

void RunLog::addAlarmEvent(int64_t startMs, std::optional<int64_t> endMs)
{
    if (!m_running)
        return;
    RunAlarm alarm{startMs - m_startMs, std::nullopt};
    if (endMs)
        alarm.endMs = *endMs - m_startMs;
    m_alarms.push_back(alarm);
}

void RunLog::endAlarmEvent(int64_t endMs)
{
    for (auto alarm = m_alarms.rbegin(); alarm != m_alarms.rend(); ++alarm) {
        if (!alarm->endMs) {
            alarm->endMs = endMs - m_startMs;
            return;
        }
    }
}

void RunLog::addSnapshot(const std::shared_ptr<SnapshotTicket>& shot)
{
    if (m_running && shot)
        m_shots.push_back(shot);
}

void RunLog::addSnapshot(const QString& name)
{
    if (m_running)
        addOnce(m_snapshots, name);
}

void RunLog::addClip(const QString& name)
{
    if (m_running)
        addOnce(m_clips, name);
}

RunSummary RunLog::end(const QDateTime& wallEnd, int64_t endTimeMs, const tbw32image& maze, int limit)
{
    RunSummary summary;
    if (!m_running)
        return summary;
    const int64_t endMs = std::max<int64_t>({endTimeMs - m_startMs, m_frames.empty() ? 0 : m_frames.back().timeMs, 0});
    summary.number = m_number;
    summary.subject = m_subject;
    summary.start = m_wallStart;
    summary.end = wallEnd;
    summary.durationMs = endMs;
    fillTotals(summary, m_frames, endMs);
    summary.alarms = int(std::min<size_t>(m_alarms.size(), INT_MAX));
    // The snapshots saved by now; the writer names every one it saved before the run's line.
    summary.snapshots = savedNames(m_snapshots, m_shots);
    summary.clips = m_clips;
    post();

    // The picture is drawn by the writer, from the run's own frames: the window does not wait for it.
    // The picture before the line: a run with its line is finished, and one without is recovered,
    // picture and all, at the next start.
    auto maskCopy = std::make_shared<tbw32image>();
    maskCopy->CopyFrom(maze);
    auto words = std::make_shared<std::vector<std::pair<QString, Tell>>>();
    m_writer.post(
        FileWriter::Load::Other,
        [file = m_file, words, summary, frames = std::move(m_frames), alarms = m_alarms, shots = m_shots,
            named = m_snapshots, maskCopy, limit, clock = m_clock]() mutable {
            const size_t count = frames.size();
            if (const std::optional<QString> missing = file->close(count))
                words->emplace_back(*missing, Tell::Problem);
            summary.number = file->number;
            summary.snapshots = savedNames(named, shots);
            RunSummary shown = summary;
            const QString& caption = file->files.caption;
            if (!caption.isEmpty())
                shown.subject = shown.subject.simplified().isEmpty() ? caption
                                                                    : shown.subject + QString::fromUtf8("  \u00b7  ") + caption;
            const QImage picture = drawRunReport(shown, frames, alarms, *maskCopy, limit);
            const QString& report = file->files.report;
            const std::optional<QString> problem = report.isEmpty()
                ? saveRunReport(picture, file->folder, summary.number)
                : savePictureNew(picture, file->folder, report, QString(".%1-%2.part").arg(report).arg(::getpid()));
            if (problem)
                words->emplace_back(*problem, Tell::Problem);
            if (file->files.listed) {
                QString asideName;
                QStringList out;
                const int error = appendRunsLine(file->folder, runsLine(summary), clock, asideName);
                tellRunsAppend(error, file->folder, asideName, out, out);
                for (const QString& text : out)
                    words->emplace_back(text, Tell::Problem);
            }
        },
        [this, alive = std::weak_ptr<int>(m_alive), words] {
            if (!alive.expired())
                tell(words);
        });

    m_running = false;
    // Handed to the writer; the next run reserves its own.
    m_frames = std::vector<RunFrame>();
    m_alarms.clear();
    m_shots.clear();
    if (m_files.frames.isEmpty())
        m_expected = std::max(m_expected, m_number + 1);
    return summary;
}

QString RunLog::statusText(int64_t nowMs) const
{
    if (!m_running)
        return QString();
    const int64_t ms = std::max<int64_t>(nowMs - m_startMs, 0);
    const int64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60, tenths = ms / 100 % 10;
    const QString clock = hours > 0
        ? QString("%1:%2:%3.%4").arg(hours).arg(minutes, 2, 10, QChar('0')).arg(seconds, 2, 10, QChar('0')).arg(tenths)
        : QString("%1:%2.%3").arg(minutes, 2, 10, QChar('0')).arg(seconds, 2, 10, QChar('0')).arg(tenths);
    const size_t alarms = m_alarms.size();
    return QString("Run %1: %2, %3").arg(m_number).arg(clock, alarms == 1 ? QString("1 alarm") : QString("%1 alarms").arg(alarms));
}

// ---- recovery after a crash

namespace {

// Exactly the seconds a run file writes, with 1 to 3 decimals: the ms, or nothing.
std::optional<int64_t> parseSeconds(std::string_view text)
{
    const bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Up to 12 digits of seconds: 30 000 years, and sums of them stay far from overflowing.
    if (whole.empty() || whole.size() > 12 || (dot != std::string_view::npos && (decimals.empty() || decimals.size() > 3)))
        return std::nullopt;
    int64_t ms = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    int64_t part = 0;
    for (size_t i = 0; i < 3; ++i) {
        const char c = i < decimals.size() ? decimals[i] : '0';
        if (c < '0' || c > '9')
            return std::nullopt;
        part = part * 10 + (c - '0');
    }
    ms = ms * 1000 + part;
    return negative ? -ms : ms;
}

template <typename T>
bool parseWhole(std::string_view text, T& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<double> parseCoordinate(std::string_view text)
{
    double value = 0;
    if (!parseWhole(text, value) || !(std::abs(value) < 1e6))
        return std::nullopt;
    return value;
}

// One frame's line of a run file, or nothing when it is not one.
std::optional<RunFrame> parseRunLine(std::string_view line)
{
    std::string_view fields[7];
    size_t count = 0;
    for (size_t from = 0;;) {
        const size_t comma = line.find(',', from);
        if (count == 7)
            return std::nullopt;
        fields[count++] = line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    if (count != 7)
        return std::nullopt;
    RunFrame frame;
    const std::optional<int64_t> time = parseSeconds(fields[0]);
    int64_t number = 0;
    if (!time || !parseWhole(fields[1], number) || number < 1 || !parseWhole(fields[2], frame.count)
        || (fields[3] != "0" && fields[3] != "1") || !parseWhole(fields[4], frame.pixels))
        return std::nullopt;
    frame.timeMs = *time;
    frame.above = fields[3] == "1";
    if (!fields[5].empty() || !fields[6].empty()) {
        const std::optional<double> x = parseCoordinate(fields[5]);
        const std::optional<double> y = parseCoordinate(fields[6]);
        if (!x || !y)
            return std::nullopt;
        frame.at = QPointF(*x, *y);
    }
    return frame;
}

struct RunFileContent {
    std::vector<RunFrame> frames;
    int skipped = 0;   // whole lines that are not a frame's
    bool ours = true;  // begins with a run file's header, or not even that was written
};

// Reads the run file open as fd; 0 or why it could not be read.
int readRunFile(int fd, RunFileContent& content)
{
    LineReader reader(fd, kLongestRunLine);
    std::string line;
    bool complete = false, tooLong = false;
    const std::string_view header = kRunFileHeader;
    if (reader.next(line, complete, tooLong)) {
        // A header cut off by the crash still begins a file of ours, one without frames.
        content.ours = complete ? line == header : header.starts_with(line);
        if (!content.ours)
            return reader.error();
    }
    while (reader.next(line, complete, tooLong)) {
        // The line the crash cut off mid-way is not a frame's yet.
        if (!complete)
            break;
        const std::optional<RunFrame> frame = tooLong ? std::nullopt : parseRunLine(line);
        if (frame)
            content.frames.push_back(*frame);
        else
            ++content.skipped;
    }
    return reader.error();
}

// A run's lines in events.csv after its last "run start" line.
struct RunEvents {
    bool started = false;
    QDateTime start;
    QString subject;
    std::optional<int> limit;
    int alarms = 0;
    // Alarm events by their local time: start, and end once its "alarm end" line came.
    struct Alarm {
        QDateTime start;
        std::optional<QDateTime> end;
        std::optional<int64_t> durationMs;
    };
    std::vector<Alarm> alarmEvents;
    QStringList snapshots, clips;
};

int columnOf(const char* name)
{
    return int(QByteArray(kEventLogHeader).split(',').indexOf(name));
}

// Collects from folder's events.csv the lines of the runs in wanted. 0, ENOENT without the file, or
// why it could not be read.
int readRunEvents(const QString& folder, std::map<int, RunEvents>& wanted)
{
    int error = 0;
    FdCloser file{openToRead(pathOf(folder, kEventLogName), error)};
    if (file.fd < 0)
        return error;
    const size_t timeColumn = size_t(columnOf("time")), eventColumn = size_t(columnOf("event")),
                 limitColumn = size_t(columnOf("limit")), snapshotColumn = size_t(columnOf("snapshot")),
                 detailColumn = size_t(columnOf("detail")), clipColumn = size_t(columnOf("clip")),
                 durationColumn = size_t(columnOf("duration")), runColumn = size_t(columnOf("run"));
    LineReader reader(file.fd, kLongestEventLine);
    std::string line;
    bool complete = false, tooLong = false;
    bool first = true;
    while (reader.next(line, complete, tooLong)) {
        if (std::exchange(first, false) || tooLong)
            continue;  // the header, or no line of ours
        const std::vector<std::string> fields = splitCsvLine(line);
        if (fields.size() <= runColumn)
            continue;
        const std::optional<int> number = plainNumber(fields[runColumn]);
        if (!number)
            continue;
        const auto found = wanted.find(*number);
        if (found == wanted.end())
            continue;
        RunEvents& run = found->second;
        auto text = [&](size_t column) { return QString::fromUtf8(fields[column].data(), qsizetype(fields[column].size())); };
        const std::optional<EventKind> event = eventKindNamed(fields[eventColumn]);
        const QDateTime time = QDateTime::fromString(text(timeColumn), Qt::ISODateWithMs);
        int limit = 0;
        const bool hasLimit = parseWhole(std::string_view(fields[limitColumn]), limit);
        if (event == EventKind::RunStart) {
            // A number used again (its runs listed in a file since removed): the latest run is the one.
            run = RunEvents();
            run.started = time.isValid();
            run.start = time;
            run.subject = text(detailColumn);
        } else if (event == EventKind::Alarm) {
            ++run.alarms;
            if (time.isValid())
                run.alarmEvents.push_back({time, std::nullopt, std::nullopt});
        } else if (event == EventKind::AlarmEnd) {
            for (auto alarm = run.alarmEvents.rbegin(); alarm != run.alarmEvents.rend(); ++alarm) {
                if (!alarm->end) {
                    alarm->end = time;
                    if (const std::optional<int64_t> ms = parseSeconds(fields[durationColumn]); ms && *ms >= 0)
                        alarm->durationMs = ms;
                    break;
                }
            }
        }
        if (hasLimit && (event == EventKind::RunStart || event == EventKind::Alarm))
            run.limit = limit;
        addOnce(run.snapshots, text(snapshotColumn));
        addOnce(run.clips, text(clipColumn));
    }
    return reader.error();
}

// Removes the part files of reports whose writer no longer runs.
void removeDeadReportParts(const QString& folder, const std::vector<std::string>& names)
{
    constexpr std::string_view prefix = ".run-", suffix = ".png.part";
    for (const std::string& entry : names) {
        std::string_view name = entry;
        if (!name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        name.remove_prefix(prefix.size());
        name.remove_suffix(suffix.size());
        const size_t dash = name.find('-');
        const std::optional<int> number = plainNumber(name.substr(0, dash));
        const std::optional<int> pid = dash == std::string_view::npos ? std::nullopt : plainNumber(name.substr(dash + 1));
        // PID 0 would ask about our whole process group.
        if (number && pid && *pid > 0 && !processRuns(pid_t(*pid)))
            ::unlink(pathOf(folder, QString::fromStdString(entry)).constData());
    }
}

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

}  // namespace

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
    std::set<int> candidates;
    for (const std::string& name : names)
        if (const std::optional<int> number = runNumberOf(name, ".csv"); number && !listed.contains(*number))
            candidates.insert(*number);
    if (candidates.empty())
        return result;

    std::map<int, RunEvents> events;
    for (const int number : candidates)
        events[number];
    if (const int error = readRunEvents(folder, events); error != 0 && error != ENOENT)
        result.failures << QString("%1 in %2 cannot be read (%3): runs recovered from their files alone")
                               .arg(kEventLogName, whereText(folder), errorText(error));

    for (const int number : candidates) {
        const QString name = runFileName(number);
        const QByteArray path = pathOf(folder, name);
        int error = 0;
        FdCloser file{openToRead(path, error)};
        if (file.fd < 0) {
            // A folder of that name is not a run; a file gone since the listing has nothing to recover.
            if (error != ENOENT && error != EISDIR && error != EINVAL)
                result.failures << QString("%1 in %2 cannot be read (%3)").arg(name, whereText(folder), errorText(error));
            continue;
        }
        // Its writer still holds it: the run goes on in another program.
        if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        RunFileContent content;
        if (const int readError = readRunFile(file.fd, content)) {
            result.failures << QString("%1 in %2 cannot be read (%3)").arg(name, whereText(folder), errorText(readError));
            continue;
        }
        if (!content.ours) {
            result.failures << QString("%1 in %2 is not a run file of this program: it is left as it is").arg(name, whereText(folder));
            continue;
        }

        const RunEvents& run = events[number];
        RunSummary summary;
        summary.number = number;
        summary.recovered = true;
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
            summary.start = info.birthTime().isValid() ? info.birthTime() : info.lastModified().addMSecs(-durationMs);
            result.notes << QString("run %1 has no \"%2\" line in %3: its start is the time of %4")
                                .arg(number)
                                .arg(QString::fromLatin1(eventName(EventKind::RunStart).data()), kEventLogName, name);
        }
        summary.end = summary.start.addMSecs(durationMs);
        summary.alarms = run.alarms;
        summary.snapshots = run.snapshots;
        summary.clips = run.clips;
        if (content.skipped > 0)
            result.notes << QString("%1 unreadable %2 of %3 left out").arg(content.skipped).arg(content.skipped == 1 ? "line" : "lines", name);

        if (!QFileInfo::exists(QDir(folder).filePath(runReportName(number)))) {
            std::vector<RunAlarm> alarms;
            for (const RunEvents::Alarm& alarm : run.alarmEvents) {
                RunAlarm span{summary.start.msecsTo(alarm.start), std::nullopt};
                if (alarm.durationMs)
                    span.endMs = span.startMs + *alarm.durationMs;
                else if (alarm.end && alarm.end->isValid())
                    span.endMs = summary.start.msecsTo(*alarm.end);
                alarms.push_back(span);
            }
            const QImage picture = drawRunReport(summary, content.frames, alarms, maze, run.limit.value_or(limit));
            if (const std::optional<QString> problem = saveRunReport(picture, folder, number))
                result.failures << *problem;
        }

        QString asideName;
        const int appendError = appendRunsLine(folder, runsLine(summary), clock, asideName);
        QStringList failures;
        tellRunsAppend(appendError, folder, asideName, result.notes, failures);
        for (QString& failure : failures)
            result.failures << failure + QString(": run %1 is recovered at the next start").arg(number);
        if (appendError == 0)
            result.recovered << number;
    }
    return result;
}

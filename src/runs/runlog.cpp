#include "runs/runlog.h"

#include "core/errortext.h"
#include "core/filemode.h"
#include "core/writeall.h"
#include "events/event.h"
#include "image/baseimage.h"
#include "core/csv.h"
#include "runs/runfolder.h"
#include "runs/runheat.h"
#include "runs/runreport.h"
#include "writer/filewriter.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace runfolder;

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
            fd = createNewFile(pathOf(folder, files.frames).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
            fd = createNewFile(pathOf(folder, runFileName(n)).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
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

QString RunLog::zonesFileName() const
{
    return m_files.zones.isEmpty() ? runZonesName(m_number) : m_files.zones;
}

QString RunLog::heatFileName() const
{
    return m_files.heat.isEmpty() ? runHeatName(m_number) : m_files.heat;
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
    m_measures.finish(m_frames, m_frames.empty() ? 0 : m_frames.back().timeMs);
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
    m_measures.begin(m_rules, m_layout);
    m_zoneNames.clear();
    for (const RunZone& zone : m_measures.layout().zones)
        m_zoneNames.push_back(csvField(guardCsvText(zone.name)).toStdString());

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
    // A frame's line waits for its speed.
    const size_t ready = std::min(m_measures.measured(), m_frames.size());
    if (!m_file || m_posted >= ready)
        return;
    m_buffer.clear();
    char line[kLongestRunLine];
    for (size_t i = m_posted; i < ready; ++i) {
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
        writer.put(',');
        if (frame.zone >= 0 && size_t(frame.zone) < m_zoneNames.size())
            for (const char c : m_zoneNames[size_t(frame.zone)])
                writer.put(c);
        writer.put(',');
        if (frame.speed && std::abs(*frame.speed) < 1e9)
            writer.twoDecimals(*frame.speed);
        writer.put('\n');
        m_buffer.append(line, size_t(writer.out - line));
    }
    const size_t frames = ready - m_posted;
    m_posted = ready;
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
    kept.speed.reset();
    m_measures.advance(m_frames);
    // By the frames' own time, once their speed is known; a clock that went back flushes too, rather
    // than never again.
    const size_t measured = m_measures.measured();
    if (measured == 0)
        return;
    const int64_t measuredMs = m_frames[measured - 1].timeMs;
    if (measuredMs - m_lastFlushMs >= kFlushIntervalMs || measuredMs < m_lastFlushMs)
        flush();
}

void RunLog::flush()
{
    if (!m_running)
        return;
    post();
    if (m_posted > 0)
        m_lastFlushMs = m_frames[m_posted - 1].timeMs;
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

void RunLog::setZoneAlarms(const std::vector<int>& alarms)
{
    if (m_running)
        m_measures.setZoneAlarms(alarms);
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
    m_measures.finish(m_frames, endMs);
    summary.measured = m_measures.result();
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
            named = m_snapshots, maskCopy, limit, clock = m_clock,
            layout = std::make_shared<RunLayout>(m_measures.layout())]() mutable {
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
            const QImage picture = drawRunReport(shown, frames, alarms, *maskCopy, limit, layout->zones);
            const QString& report = file->files.report;
            const std::optional<QString> problem = report.isEmpty()
                ? saveRunReport(picture, file->folder, summary.number)
                : savePictureNew(picture, file->folder, report, QString(".%1-%2.part").arg(report).arg(::getpid()));
            if (problem)
                words->emplace_back(*problem, Tell::Problem);
            // Where the object spent its time, and what it did in each zone.
            const auto saveNew = [&](const QString& fixedName, const QString& numberedName, const auto& save) {
                const QString name = fixedName.isEmpty() ? numberedName : fixedName;
                if (const std::optional<QString> failed = save(name, QString(".%1-%2.part").arg(name).arg(::getpid())))
                    words->emplace_back(*failed, Tell::Problem);
            };
            saveNew(file->files.heat, runHeatName(summary.number), [&](const QString& name, const QString& part) {
                return savePictureNew(drawRunHeat(frames, *layout, summary.durationMs, *maskCopy), file->folder, name, part);
            });
            if (summary.measured && !layout->zones.empty())
                saveNew(file->files.zones, runZonesName(summary.number), [&](const QString& name, const QString& part) {
                    return saveBytesNew(zonesFileText(*summary.measured).toUtf8(), file->folder, name, part);
                });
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

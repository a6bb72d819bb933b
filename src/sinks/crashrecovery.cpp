#include "sinks/crashrecovery.h"

#include "core/csv.h"
#include "core/errortext.h"
#include "core/plainnumber.h"

#include "sinks/eventlog.h"
#include "sinks/snapshotfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The PID in a part file's name ".snap-PID-N.part", as saveSnapshot makes them.
std::optional<pid_t> partFilePid(std::string_view name)
{
    constexpr std::string_view prefix = ".snap-", suffix = ".part";
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<int64_t> pid = plainNumber(name.substr(0, dash), INT_MAX);
    const std::optional<int64_t> counter = plainNumber(name.substr(dash + 1), INT_MAX);
    // PID 0 would ask about our whole process group.
    if (!pid || *pid == 0 || !counter || *counter == 0)
        return std::nullopt;
    return pid_t(*pid);
}

// The number in "snapN.bmp", as snapshotFileName makes them.
std::optional<int32_t> snapshotNumber(std::string_view name)
{
    constexpr std::string_view prefix = "snap", suffix = ".bmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    const std::optional<int64_t> number = plainNumber(name, kLastSnapshotNumber);
    return number ? std::optional<int32_t>(int32_t(*number)) : std::nullopt;
}

bool processRuns(pid_t pid)
{
    // A process of another user answers EPERM: it runs, and its file stays.
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

int snapshotColumn()
{
    return int(QByteArray(kEventLogHeader).split(',').indexOf("snapshot"));
}

// The highest snapshot number in the snapshot column of events.csv, read as eventLine writes it:
// fields quoted where they hold a comma or a quote, a quote doubled inside. Only that column is kept,
// and only as long as a snapshot name can be, so a log of any size reads in a small buffer. Each line
// is one record even when a quote in it is left open, as in a line its writer did not live to end,
// so that one broken line cannot hide the lines after it.
class SnapshotColumnScanner {
public:
    void feed(const char* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n') {
                endField();
                m_field = 0;
                continue;
            }
            if (m_quoted) {
                if (!m_quotePending) {
                    if (c == '"')
                        m_quotePending = true;
                    else
                        keep(c);
                    continue;
                }
                m_quotePending = false;
                if (c == '"') {
                    keep(c);
                    continue;
                }
                m_quoted = false;  // that quote closed the field; c follows it outside
            }
            if (c == ',') {
                endField();
            } else if (c == '"' && m_fieldStart) {
                m_quoted = true;
                m_fieldStart = false;
            } else {
                m_fieldStart = false;
                keep(c);
            }
        }
    }
    // The last line may have no line break.
    void finish() { endField(); }
    std::optional<int32_t> highest() const { return m_highest; }

private:
    // Longer than any snapshot name, so that a cut value can never read as one.
    static constexpr size_t kKept = 32;

    void keep(char c)
    {
        if (m_field == m_column && m_value.size() < kKept)
            m_value += c;
    }
    void endField()
    {
        if (m_field == m_column) {
            std::string_view value = m_value;
            if (value.ends_with('\r'))
                value.remove_suffix(1);
            if (const std::optional<int32_t> number = snapshotNumber(unguardCsvText(value)))
                m_highest = std::max(m_highest.value_or(*number), *number);
        }
        ++m_field;
        m_value.clear();
        m_fieldStart = true;
        m_quoted = false;
        m_quotePending = false;
    }

    const int m_column = snapshotColumn();
    int m_field = 0;
    bool m_fieldStart = true;
    bool m_quoted = false;
    bool m_quotePending = false;
    std::string m_value;
    std::optional<int32_t> m_highest;
};

// Reads events.csv of the folder open as dirFd. Returns 0 when it was read, ENOENT when there is
// none, or why it could not be read.
int readHighestSnapshot(int dirFd, std::optional<int32_t>& highest)
{
    // Not blocking, so that a pipe of that name cannot hold up the start.
    const int fd = ::openat(dirFd, kEventLogName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    int error = 0;
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    SnapshotColumnScanner scanner;
    std::vector<char> buffer(size_t(1) << 16);
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        scanner.feed(buffer.data(), size_t(n));
    }
    ::close(fd);
    if (error == 0) {
        scanner.finish();
        highest = scanner.highest();
    }
    return error;
}

struct FoundSnapshot {
    int32_t number = 0;
    QString name;
    QDateTime modified;
};

// "snap4.bmp", "snap4.bmp and snap5.bmp", "snap4.bmp to snap9.bmp (5 snapshots)".
QString namesText(const QStringList& names)
{
    if (names.size() <= 2)
        return names.join(" and ");
    return QString("%1 to %2 (%3 snapshots)").arg(names.first(), names.last()).arg(names.size());
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void recover(const QString& folder, EventLog& log, CrashRecovery& result)
{
    if (folder.isEmpty()) {
        result.failures << QStringLiteral(
            "What a crash left behind was not looked for: the working folder no longer exists");
        return;
    }
    const QString where = QDir::toNativeSeparators(QDir(folder).absolutePath());
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir) {
        result.failures << QString("What a crash left behind was not looked for: the working folder %1 cannot be read (%2)")
                               .arg(where, errorText(errno));
        return;
    }
    const int dirFd = ::dirfd(dir.get());

    // The whole listing first: a snapshot placed after it is a running program's, not a crash's.
    std::vector<std::string> deadParts;
    std::vector<FoundSnapshot> snapshots;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) {
                result.failures << QString("What a crash left behind was not looked for: the working folder %1 "
                                           "cannot be read (%2)")
                                       .arg(where, errorText(errno));
                return;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        const std::optional<pid_t> pid = partFilePid(name);
        const std::optional<int32_t> number = pid ? std::nullopt : snapshotNumber(name);
        if (!pid && !number)
            continue;
        // Only plain files are ours: a folder or a link of such a name was put there by someone else.
        struct stat info { };
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (pid) {
            if (!processRuns(*pid))
                deadParts.emplace_back(name);
        } else {
            const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
            snapshots.push_back({*number, QFile::decodeName(entry->d_name), QDateTime::fromMSecsSinceEpoch(ms)});
        }
    }

    std::sort(deadParts.begin(), deadParts.end());
    for (const std::string& name : deadParts) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0)
            result.removedParts << QFile::decodeName(name.c_str());
        else if (errno != ENOENT)  // gone already: another program starting on this folder was quicker
            result.failures << QString("%1 in %2, left by a program that no longer runs, cannot be removed (%3)")
                                   .arg(QFile::decodeName(name.c_str()), where, errorText(errno));
    }

    std::optional<int32_t> highest;
    if (const int error = readHighestSnapshot(dirFd, highest); error != 0) {
        if (error != ENOENT)
            result.failures << QString("%1 in %2 cannot be read (%3); snapshots a crash left without their line "
                                       "were not looked for")
                                   .arg(kEventLogName, where, errorText(error));
        return;
    }
    if (!highest)
        return;
    std::erase_if(snapshots, [&](const FoundSnapshot& shot) { return shot.number <= *highest; });
    std::sort(snapshots.begin(), snapshots.end(),
        [](const FoundSnapshot& a, const FoundSnapshot& b) { return a.number < b.number; });
    for (size_t i = 0; i < snapshots.size(); ++i) {
        Event record;
        record.time = snapshots[i].modified;
        record.kind = EventKind::SnapshotRecovered;
        record.snapshot = snapshots[i].name;
        record.detail = kRecoveredSnapshotDetail;
        const std::optional<QString> failure = log.append(folder, record);
        if (!log.isFailing()) {
            result.loggedSnapshots << snapshots[i].name;
            continue;
        }
        // Stop at the first line that cannot be written: one after it would make this one count as
        // older than the log, and the next start could no longer give it its line.
        result.failures << (failure ? *failure : QString("%1 in %2 still cannot be written").arg(kEventLogName, where));
        QStringList left;
        for (size_t j = i; j < snapshots.size(); ++j)
            left << snapshots[j].name;
        result.failures << QString("%1, found after a crash, %2 no line in %3 yet; the next start tries again")
                               .arg(namesText(left), left.size() == 1 ? "has" : "have", kEventLogName);
        return;
    }
}

}  // namespace

QString CrashRecovery::statusText() const
{
    QStringList parts;
    if (!removedParts.isEmpty())
        parts << (removedParts.size() == 1
                ? QString("Removed an unfinished snapshot file a crashed program left")
                : QString("Removed %1 unfinished snapshot files crashed programs left").arg(removedParts.size()));
    if (!loggedSnapshots.isEmpty())
        parts << QString("Recorded %1, found after a crash, in %2").arg(namesText(loggedSnapshots), kEventLogName);
    parts << failures;
    // The failures keep their own first letter: some begin with a file's name.
    return parts.join("; ");
}

CrashRecovery recoverWorkFolder(const QString& folder, EventLog& log)
{
    CrashRecovery result;
    // Called at start before anything else runs: whatever goes wrong here is told, never thrown.
    try {
        recover(folder, log, result);
    } catch (const std::exception& e) {
        result.failures << QString("Looking for what a crash left behind stopped: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        result.failures << QStringLiteral("Looking for what a crash left behind stopped");
    }
    return result;
}

#include "pipeline/eventlog.h"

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

QString field(QString text)
{
    text.replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ');
    if (text.contains(',') || text.contains('"')) {
        text.replace("\"", "\"\"");
        text = '"' + text + '"';
    }
    return text;
}

QString number(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QString();
}

// Writes all of bytes; false with errno set when it could not.
bool writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// The file open as fd begins with this program's header line.
bool hasCurrentHeader(int fd)
{
    constexpr size_t length = sizeof kEventLogHeader - 1;
    char start[length + 2] = {};
    const ssize_t n = ::pread(fd, start, sizeof start, 0);
    if (n < ssize_t(length) || std::memcmp(start, kEventLogHeader, length) != 0)
        return false;
    // A header its writer did not live to end is still ours.
    return n == ssize_t(length) || start[length] == '\n' || (start[length] == '\r' && start[length + 1] == '\n');
}

}  // namespace

QString eventLine(const EventRecord& record)
{
    // With its offset, so that the hour after a clock change still reads unambiguously.
    const QDateTime time = record.time.toOffsetFromUtc(record.time.offsetFromUtc());
    const QString duration = record.durationMs ? QString::number(double(*record.durationMs) / 1000.0, 'f', 3) : QString();
    const QStringList fields = {time.toString(Qt::ISODateWithMs), field(record.event), number(record.count),
        number(record.limit), number(record.high), number(record.low), field(record.snapshot), field(record.source),
        field(record.detail), field(record.clip), duration, number(record.frames), number(record.run),
        record.videoTimeMs ? QString::number(double(*record.videoTimeMs) / 1000.0, 'f', 3) : QString(),
        record.frame ? QString::number(*record.frame) : QString()};
    return fields.join(',') + '\n';
}

std::optional<QString> EventLog::takeNotice()
{
    return std::exchange(m_notice, std::nullopt);
}

int EventLog::write(const QByteArray& path, const QString& folder, const EventRecord& record)
{
    // Twice at most: once more after the file of an older layout was put aside, or after another
    // program put it aside while this one waited for the lock.
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        // Another program on the same folder appends whole lines too.
        ::flock(fd, LOCK_EX);
        int error = 0;
        struct stat info { };
        struct stat named { };
        if (::fstat(fd, &info) != 0) {
            error = errno;
        } else if (attempt < 2
            && (::stat(path.constData(), &named) != 0 || named.st_ino != info.st_ino || named.st_dev != info.st_dev)) {
            ::close(fd);
            continue;
        } else if (info.st_size > 0 && !hasCurrentHeader(fd)) {
            QString name;
            error = putAside(folder, name);
            ::close(fd);
            if (error != 0)
                return error;
            m_notice = QString("%1 had an older layout: it is kept as %2, and a new %1 begins").arg(kEventLogName, name);
            continue;
        } else {
            QByteArray bytes;
            if (info.st_size == 0) {
                bytes = QByteArray(kEventLogHeader) + '\n';
            } else {
                char last = '\n';
                if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
                    bytes = "\n";  // someone else's unfinished line stays on its own
            }
            bytes += eventLine(record).toUtf8();
            if (!writeAll(fd, bytes)) {
                error = errno;
                // Half a line is taken back, so that the file holds whole lines only.
                [[maybe_unused]] const int ignored = ::ftruncate(fd, info.st_size);
            }
        }
        if (::close(fd) != 0 && error == 0)
            error = errno;
        return error;
    }
}

int EventLog::putAside(const QString& folder, QString& name) const
{
    const QByteArray from = QFile::encodeName(QDir(folder).filePath(kEventLogName));
    const QString stamp = m_clock().toString("yyyyMMdd-HHmmss");
    for (int n = 1; n <= kPutAsideTries; ++n) {
        name = QString("events-until-%1%2.csv").arg(stamp, n == 1 ? QString() : QString("-%1").arg(n));
        const QByteArray to = QFile::encodeName(QDir(folder).filePath(name));
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without that rename: a second name and the old one dropped, which also
            // never replaces a file.
            if (::link(from.constData(), to.constData()) == 0)
                return ::unlink(from.constData()) == 0 ? 0 : errno;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

std::optional<QString> EventLog::append(const QString& folder, const EventRecord& record)
{
    const QString where = folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                                           : QDir::toNativeSeparators(QDir(folder).absolutePath());
    const int error = folder.isEmpty() ? ENOENT : write(QFile::encodeName(QDir(folder).filePath(kEventLogName)), folder, record);
    if (error == 0) {
        m_failing = false;
        return std::nullopt;
    }
    const bool first = !m_failing;
    m_failing = true;
    if (!first)
        return std::nullopt;
    return QString("%1 cannot be written in %2 (%3); events are not recorded until it can")
        .arg(kEventLogName, where, QString::fromUtf8(std::strerror(error)));
}

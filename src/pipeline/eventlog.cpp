#include "pipeline/eventlog.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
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

}  // namespace

QString eventLine(const EventRecord& record)
{
    // With its offset, so that the hour after a clock change still reads unambiguously.
    const QDateTime time = record.time.toOffsetFromUtc(record.time.offsetFromUtc());
    const QStringList fields = {time.toString(Qt::ISODateWithMs), field(record.event), number(record.count),
        number(record.limit), number(record.high), number(record.low), field(record.snapshot), field(record.source),
        field(record.detail)};
    return fields.join(',') + '\n';
}

std::optional<QString> EventLog::append(const QString& folder, const EventRecord& record)
{
    const QString where = folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                                           : QDir::toNativeSeparators(QDir(folder).absolutePath());
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(kEventLogName));
    int error = 0;
    const int fd = folder.isEmpty() ? -1 : ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = folder.isEmpty() ? ENOENT : errno;
    } else {
        // Another program on the same folder appends whole lines too.
        ::flock(fd, LOCK_EX);
        struct stat info { };
        QByteArray bytes;
        if (::fstat(fd, &info) != 0) {
            error = errno;
        } else {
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
    }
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

#include "writer/csvlog.h"

#include "core/filemode.h"
#include "core/writeall.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How many "-N" names are tried before putting a file aside gives up.
constexpr int kPutAsideTries = 1000;

// Renames the log to the first free put-aside name; 0 and that name, or why it could not.
int putAside(const CsvLog& log, QDateTime (*clock)(), QString& name)
{
    const QDir dir(log.folder);
    const QByteArray from = QFile::encodeName(dir.filePath(log.fileName));
    const QString stamp = clock().toString("yyyyMMdd-HHmmss");
    for (int n = 1; n <= kPutAsideTries; ++n) {
        name = QString("%1%2%3.csv").arg(log.asidePrefix, stamp, n == 1 ? QString() : QString("-%1").arg(n));
        const QByteArray to = QFile::encodeName(dir.filePath(name));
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

}  // namespace

bool csvHasHeader(int fd, std::string_view header)
{
    std::string start(header.size() + 2, '\0');
    const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
    if (n < ssize_t(header.size()) || std::string_view(start).substr(0, header.size()) != header)
        return false;
    return n == ssize_t(header.size()) || start[header.size()] == '\n'
        || (start[header.size()] == '\r' && start[header.size() + 1] == '\n');
}

int appendCsvLine(const CsvLog& log, const QByteArray& line, QDateTime (*clock)(), QString& asideName)
{
    if (log.folder.isEmpty())
        return ENOENT;
    const QByteArray path = QFile::encodeName(QDir(log.folder).filePath(log.fileName));
    // Twice at most: once more after a file of another layout was put aside, or after another program
    // put it aside while this one waited for the lock.
    for (int attempt = 0;; ++attempt) {
        const int fd = openOrCreateFile(path.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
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
        } else if (info.st_size > 0 && !csvHasHeader(fd, log.header)) {
            error = putAside(log, clock, asideName);
            ::close(fd);
            if (error != 0)
                return error;
            continue;
        } else {
            QByteArray bytes;
            if (info.st_size == 0) {
                bytes = QByteArray(log.header.data(), qsizetype(log.header.size())) + '\n';
            } else {
                char last = '\n';
                if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
                    bytes = "\n";  // someone else's unfinished line stays on its own
            }
            bytes += line;
            if (!writeAllBytes(fd, bytes.constData(), size_t(bytes.size()))) {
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

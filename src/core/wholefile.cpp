#include "core/wholefile.h"

#include "core/filemode.h"

#include "core/errortext.h"
#include "core/writeall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How many names are tried for the file beside the place.
constexpr int kNameTries = 100;

}  // namespace

int writeSyncClose(int fd, const char* data, size_t size)
{
    errno = 0;
    int error = writeAllBytes(fd, data, size) ? 0 : (errno ? errno : EIO);
    // The sync reports what the page cache still held back (a network share's, a quota's refusal).
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

std::optional<QString> replaceFileWhole(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    const QString prefix = info.absolutePath() + "/." + info.fileName() + '.';
    QByteArray part;
    int fd = -1;
    // A new file gets what any new file of the user's gets (see filemode.h), a replaced one its own mode.
    for (int attempt = 0; fd < 0 && attempt < kNameTries; ++attempt) {
        part = QFile::encodeName(prefix + QString::number(QRandomGenerator::global()->generate64(), 36));
        fd = createNewFile(part.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return QString("no file can be made in the folder \"%1\": %2").arg(QDir::toNativeSeparators(info.absolutePath()), errorText(errno));
    struct stat existing { };
    int error = 0;
    if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode) && ::fchmod(fd, existing.st_mode & 07777) != 0)
        error = errno;
    if (error != 0)
        ::close(fd);
    else
        error = writeSyncClose(fd, bytes.constData(), size_t(bytes.size()));
    if (error == 0 && ::rename(part.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(part.constData());
        return errorText(error);
    }
    return std::nullopt;
}

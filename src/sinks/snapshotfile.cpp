#include "sinks/snapshotfile.h"

#include "core/errortext.h"
#include "core/wholefile.h"
#include "core/filemode.h"
#include "core/writeall.h"
#include "image/baseimage.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

enum class Placed { Done, Taken, Failed };

int partCounter = 0;

// Moves the finished temporary file to target without ever replacing a file that is there: a
// number another program took a moment ago simply counts as taken.
Placed placeWithoutReplacing(const QByteArray& from, const QByteArray& target, int& error)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return Placed::Done;
    if (errno == EEXIST)
        return Placed::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = errno;
        return Placed::Failed;
    }
    // A file system without the no-replace rename: a hard link fails the same way on a taken name.
    if (::link(from.constData(), target.constData()) == 0) {
        ::unlink(from.constData());
        return Placed::Done;
    }
    if (errno == EEXIST)
        return Placed::Taken;
    if (errno != EPERM && errno != ENOTSUP) {
        error = errno;
        return Placed::Failed;
    }
    // Nor hard links (FAT, some network shares): look first, then rename.
    if (QFileInfo::exists(QFile::decodeName(target)) || QFileInfo(QFile::decodeName(target)).isSymLink())
        return Placed::Taken;
    if (::rename(from.constData(), target.constData()) == 0)
        return Placed::Done;
    error = errno;
    return Placed::Failed;
}

}  // namespace

QString snapshotFileName(int32_t number)
{
    return QString("snap%1.bmp").arg(number);
}

SnapshotResult saveSnapshot(tbw32image& image, const QString& folder, int32_t firstNumber)
{
    SnapshotResult result;
    const int32_t start = std::max(firstNumber, 0);
    result.nextNumber = start;
    const QDir dir(folder);
    // An empty folder is a working folder that was removed under the running program.
    const QString where = folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                                           : QDir::toNativeSeparators(dir.absolutePath());
    auto fail = [&](const QString& name, const QString& why) {
        result.failure = QString("%1 was not saved in %2: %3").arg(name, where, why);
        return result;
    };
    if (start > kLastSnapshotNumber)
        return fail(snapshotFileName(start),
            QString("the snapshot numbers are used up (the last is %1); move the snapshots away and set "
                    "shotcount in section [state] of the settings file lower")
                .arg(snapshotFileName(kLastSnapshotNumber)));

    std::ostringstream encoded;
    try {
        image.SaveToStream(encoded);
    } catch (const std::exception& e) {
        return fail(snapshotFileName(start), QString::fromUtf8(e.what()));
    }
    const std::string bytes = std::move(encoded).str();

    // Written beside its final place, so that the rename below is atomic, with the permissions any
    // new file of the user's gets.
    QByteArray from;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        from = QFile::encodeName(dir.filePath(QString(".snap-%1-%2.part").arg(::getpid()).arg(++partCounter)));
        fd = createNewFile(from.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(snapshotFileName(start),
            QString("no file can be created there (%1)").arg(errorText(errno)));
    if (const int error = writeSyncClose(fd, bytes.data(), bytes.size())) {
        ::unlink(from.constData());
        return fail(snapshotFileName(start), errorText(error));
    }

    for (int32_t number = start;; ++number) {
        const QString name = snapshotFileName(number);
        int error = 0;
        switch (placeWithoutReplacing(from, QFile::encodeName(dir.filePath(name)), error)) {
        case Placed::Done:
            result.saved = true;
            result.fileName = name;
            result.nextNumber = number + 1;
            return result;
        case Placed::Failed:
            ::unlink(from.constData());
            return fail(name, errorText(error));
        case Placed::Taken:
            break;
        }
        if (number == kLastSnapshotNumber) {
            ::unlink(from.constData());
            return fail(snapshotFileName(start),
                QString("every number from %1 to the last, %2, is taken").arg(start).arg(kLastSnapshotNumber));
        }
    }
}

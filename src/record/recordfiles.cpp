/*
 * Picks names for recordings by creating the files themselves, and clears out old ones by age. A
 * reservation leaves an empty file behind, so the name stays taken between this call and the
 * moment the writer opens it. Both functions take an empty folder as the current one and give back
 * bare file names, not paths.
 */
#include "record/recordfiles.h"

#include "core/errortext.h"
#include "core/filemode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How many "-N" names are tried before giving up.
constexpr int kNameTries = 1000;

}  // namespace

std::optional<QString> reserveRecordingName(const QString& folder, const QString& prefix, const QDateTime& wall,
    const QString& extension, QString& failure)
{
    return reserveRecordingName(folder, prefix + wall.toString("yyyyMMdd-HHmmss"), extension, failure);
}

std::optional<QString> reserveRecordingName(const QString& folder, const QString& stem, const QString& extension,
    QString& failure)
{
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    // The first try has no number: for stem "watch-20270103-111029" and ".mkv" it is that name
    // plain, then "-2", and so on up to "-1000".
    for (int n = 1; n <= kNameTries; ++n) {
        const QString name = n == 1 ? stem + extension : QString("%1-%2%3").arg(stem).arg(n).arg(extension);
        // Made new or not at all: a file of that name, from any program, is never replaced. Its mode
        // is set here; the file sink that writes it later keeps it.
        const int fd = createNewFile(QFile::encodeName(dir.filePath(name)).constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name is worth another try; a missing folder or a full disk would fail the
        // same way for every number.
        if (errno != EEXIST) {
            failure = QString("cannot create %1 in %2: %3").arg(name, QDir::toNativeSeparators(dir.path()), errorText(errno));
            return std::nullopt;
        }
    }
    failure = QString("every name from %1%2 to -%3 is taken").arg(stem, extension).arg(kNameTries);
    return std::nullopt;
}

QStringList removeOldSegments(const QString& folder, const QString& prefix, const QString& extension, int days,
    const QString& keep)
{
    QStringList removed;
    if (days <= 0)
        return removed;
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    // The wildcard below only narrows the listing; this pattern decides.
    // "watch-20270103-111029-2.mkv" matches, "watch-holiday.mkv" does not, so a user's own file
    // with the prefix stays.
    const QRegularExpression pattern(QString("^%1\\d{8}-\\d{6}(-\\d+)?%2$")
                                         .arg(QRegularExpression::escape(prefix), QRegularExpression::escape(extension)));
    const QDateTime before = QDateTime::currentDateTime().addDays(-days);
    const QFileInfoList files = dir.entryInfoList({prefix + "*" + extension}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& info : files) {
        if (info.fileName() == keep || !pattern.match(info.fileName()).hasMatch() || info.lastModified() >= before)
            continue;
        if (QFile::remove(info.filePath()))
            removed << info.fileName();
    }
    return removed;
}

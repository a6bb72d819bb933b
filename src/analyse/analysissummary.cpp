#include "analyse/analysissummary.h"

#include "core/csv.h"
#include "core/errortext.h"
#include "core/wholefile.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Hex digits of the path's hash in a folder name taken by another recording.
constexpr int kSuffixDigits = 8;
// What the merge reads of a recording's summary: a header and a line or two, the line long enough for
// thousands of file names and the long columns to come. A file or a line beyond these is no summary
// of ours and is left out rather than read.
constexpr qsizetype kLongestSummaryLine = qsizetype(1) << 20;  // 1 MiB
constexpr qsizetype kLargestSummary = qsizetype(4) << 20;      // 4 MiB

// The columns that hold text, guarded against a spreadsheet's formulas.
bool isTextColumn(const QString& name)
{
    return name == "subject" || name == "snapshots" || name == "clips" || name == "status" || name == "input"
        || name == "clock" || name == "out";
}

QString mebibytes(qsizetype bytes)
{
    return QStringLiteral("%1 MiB").arg(bytes >> 20);
}

// A field of a summary as the merged one writes it. Text is guarded again, so that a summary written
// before the guard, or by hand, reaches the merged file guarded too; a number stays as it is, and
// anything else in its column that a spreadsheet would run is guarded as text.
QString mergedField(const QString& column, const QString& value)
{
    if (isTextColumn(column))
        return csvField(guardCsvText(unguardCsvText(value)));
    bool number = false;
    value.toDouble(&number);
    return csvField(number ? value : guardCsvText(value));
}

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads name/summary.csv in the folder open as dirFd: only a regular file in a folder that is no
// link, no larger than kLargestSummary, opened without blocking so that a pipe cannot hold the merge
// up. Nothing when there is none; why it was not read in problem.
std::optional<QByteArray> readSummary(int dirFd, const QString& name, QString& problem)
{
    const QByteArray folderName = QFile::encodeName(name);
    FdCloser folder{::openat(dirFd, folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0) {
        problem = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("is in a folder that is a link: left out") : errorText(errno);
        return std::nullopt;
    }
    FdCloser file{::openat(folder.fd, kAnalysisSummaryName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno != ENOENT)
            problem = errno == ELOOP ? QStringLiteral("is a link: left out") : QStringLiteral("cannot be read (%1)").arg(errorText(errno));
        return std::nullopt;
    }
    struct stat info { };
    if (::fstat(file.fd, &info) != 0) {
        problem = QStringLiteral("cannot be read (%1)").arg(errorText(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = QStringLiteral("is not a regular file: left out");
        return std::nullopt;
    }
    if (info.st_size > kLargestSummary) {
        problem = QStringLiteral("is larger than %1: left out").arg(mebibytes(kLargestSummary));
        return std::nullopt;
    }
    // Read to at most one byte beyond the limit, whatever the size said: the file may grow meanwhile.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    while (have < kLargestSummary + 1) {
        if (have == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, kLargestSummary + 1));
        const ssize_t n = ::read(file.fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = QStringLiteral("cannot be read (%1)").arg(errorText(errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += n;
    }
    if (have > kLargestSummary) {
        problem = QStringLiteral("is larger than %1: left out").arg(mebibytes(kLargestSummary));
        return std::nullopt;
    }
    bytes.truncate(have);
    return bytes;
}

}  // namespace

QString analysisSummaryHeader()
{
    return QString(kRunsLogHeader) + ",input,finished,dropped,clock,out,brightest";
}

QString analysisSummaryLine(
    const RunSummary& summary, const QString& input, bool finished, const QString& out, const RecordingFacts& facts)
{
    QString line = runsLine(summary);
    line.chop(1);
    return line + ',' + csvField(guardCsvText(input)) + ',' + (finished ? '1' : '0') + ',' + QString::number(summary.dropped)
        + ',' + facts.clock + ',' + csvField(guardCsvText(out)) + ','
        + (facts.brightest ? QString::number(*facts.brightest) : QString()) + '\n';
}

std::optional<QString> writeSummaryFile(const QString& path, const QStringList& lines)
{
    const QFileInfo target(path);
    QByteArray bytes = analysisSummaryHeader().toUtf8() + '\n';
    for (const QString& line : lines)
        bytes += line.toUtf8();
    if (const std::optional<QString> why = replaceFileWhole(path, bytes))
        return QStringLiteral("%1 cannot be written in %2 (%3); any earlier one is kept")
            .arg(target.fileName(), QDir::toNativeSeparators(target.absolutePath()), *why);
    return std::nullopt;
}

std::optional<QString> mergeSummaries(const QString& dir, MergeResult& result)
{
    result = MergeResult();
    const QDir folder(dir);
    FdCloser dirFd{::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dirFd.fd < 0)
        return QStringLiteral("the folder %1 cannot be read (%2)").arg(QDir::toNativeSeparators(dir), errorText(errno));
    const QStringList columns = analysisSummaryHeader().split(',');
    // The recording and the line, sorted by the recording and then by the line: the order is the
    // files', never the order the folders were made or listed in.
    std::vector<std::pair<QString, QString>> lines;
    // Links are listed too, so that one is told rather than passed over; hidden entries are not ours.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QFileInfo entry(folder.filePath(name));
        if (!entry.isDir() && !entry.isSymLink())
            continue;
        const QString shown = QDir::toNativeSeparators(QDir(folder.filePath(name)).filePath(kAnalysisSummaryName));
        QString problem;
        const std::optional<QByteArray> bytes = readSummary(dirFd.fd, name, problem);
        if (!bytes) {
            // A link to something other than a folder is no recording's.
            if (!problem.isEmpty() && (!entry.isSymLink() || entry.isDir()))
                result.problems << QStringLiteral("%1 %2").arg(shown, problem);
            continue;
        }
        const QList<QByteArray> text = bytes->split('\n');
        auto lineAt = [&](qsizetype i) {
            QString line = QString::fromUtf8(text[i]);
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        };
        // The columns by their names: a summary of an earlier layout lacks some, wherever they stood.
        const QStringList header = text.first().size() <= kLongestSummaryLine ? splitCsvLine(lineAt(0)) : QStringList();
        std::vector<qsizetype> from;
        for (const QString& column : columns)
            from.push_back(header.indexOf(column));
        const qsizetype inputColumn = from[size_t(columns.indexOf("input"))];
        const qsizetype outColumn = columns.indexOf("out");
        const qsizetype finishedColumn = from[size_t(columns.indexOf("finished"))];
        if (inputColumn < 0) {
            result.problems << QStringLiteral("%1 is not a summary: left out").arg(shown);
            continue;
        }
        for (qsizetype i = 1; i < text.size(); ++i) {
            if (text[i].size() > kLongestSummaryLine) {
                result.problems << QStringLiteral("%1 line %2 is longer than %3: left out").arg(shown).arg(i + 1).arg(mebibytes(kLongestSummaryLine));
                continue;
            }
            const QString line = lineAt(i);
            if (line.trimmed().isEmpty())
                continue;
            const QStringList fields = splitCsvLine(line);
            if (fields.size() != header.size()) {
                result.problems << QStringLiteral("%1 line %2 has %3 fields, not %4: left out").arg(shown).arg(i + 1).arg(fields.size()).arg(header.size());
                continue;
            }
            QStringList merged;
            for (size_t c = 0; c < from.size(); ++c)
                merged << mergedField(columns[qsizetype(c)], from[c] >= 0 ? fields[from[c]] : QString());
            // Where the line was found, whatever it says: a summary of an earlier layout has no out,
            // and a folder may have been renamed since.
            merged[outColumn] = mergedField("out", name);
            const QString input = unguardCsvText(fields[inputColumn]);
            if (finishedColumn < 0 || fields[finishedColumn] != "1")
                result.unfinished << input;
            lines.emplace_back(input, merged.join(',') + '\n');
        }
    }
    std::sort(lines.begin(), lines.end());
    std::sort(result.unfinished.begin(), result.unfinished.end());
    QStringList merged;
    for (const auto& [input, line] : lines)
        merged << line;
    result.lines = int(merged.size());
    // Replaced as a file of its own: a link of that name is replaced itself, never written through.
    return writeSummaryFile(folder.filePath(kAnalysisSummaryName), merged);
}

QString inputFolderName(const QString& input)
{
    QString name = QFileInfo(input).fileName();
    // Hidden folders are left out of the merge.
    while (name.startsWith('.'))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("input") : name;
}

QString canonicalInputPath(const QString& input)
{
    const QFileInfo info(input);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty() && !input.contains('%'))
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!folder.isEmpty())
        return QDir(folder).filePath(info.fileName());
    return QDir::cleanPath(info.absoluteFilePath());
}

QString suffixedFolderName(const QString& name, const QString& canonical)
{
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256).toHex();
    return name + '-' + QString::fromLatin1(hash.left(kSuffixDigits));
}

namespace {

// The canonical path folder's kAnalysisInputName names; empty when there is none.
QString folderOwner(const QString& folder)
{
    QFile file(QDir(folder).filePath(kAnalysisInputName));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(file.read(1 << 16));
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

int renameFolder(const QString& from, const QString& to, unsigned flags)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), flags) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without these renames (some FUSE and network ones): the same in two steps, with
    // a moment between them in which another process could come.
    struct stat info { };
    if (flags == RENAME_NOREPLACE) {
        if (::lstat(target.constData(), &info) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::rename(source.constData(), target.constData());
    }
    const QByteArray aside = source + ".old";
    if (::rename(target.constData(), aside.constData()) != 0)
        return -1;
    if (::rename(source.constData(), target.constData()) != 0) {
        const int error = errno;
        ::rename(aside.constData(), target.constData());
        errno = error;
        return -1;
    }
    return ::rename(aside.constData(), source.constData());
}

}  // namespace

std::optional<QString> createInputFolder(const QString& dir, const QString& input, const QString& canonical,
    const std::function<std::optional<QString>(const QString& folder, const QString& name)>& prepare, QString& problem)
{
    // Made whole beside its place under a hidden name, then renamed into it at once: a folder of ours
    // always names its recording, and one analysed again never lacks its summary, even after a kill.
    QString made;
    for (int tries = 0; made.isEmpty(); ++tries) {
        const QString candidate = QDir(dir).filePath(
            QStringLiteral(".plindocam-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar('0')));
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            made = candidate;
        else if (errno != EEXIST || tries > 100) {
            problem = QStringLiteral("a folder cannot be made in %1 (%2)").arg(QDir::toNativeSeparators(dir), errorText(errno));
            return std::nullopt;
        }
    }
    const auto fail = [&](const QString& why) {
        problem = why;
        QDir(made).removeRecursively();
        return std::nullopt;
    };
    if (const std::optional<QString> why = replaceFileWhole(QDir(made).filePath(kAnalysisInputName), QFile::encodeName(canonical) + '\n'))
        return fail(QStringLiteral("%1 cannot be written in %2 (%3)").arg(kAnalysisInputName, QDir::toNativeSeparators(dir), *why));
    const QString plain = inputFolderName(input);
    for (const QString& name : {plain, suffixedFolderName(plain, canonical)}) {
        const QString target = QDir(dir).filePath(name);
        if (const std::optional<QString> why = prepare(made, name))
            return fail(*why);
        if (renameFolder(made, target, RENAME_NOREPLACE) == 0)
            return target;
        if (errno != EEXIST && errno != ENOTEMPTY)
            return fail(QStringLiteral("the folder %1 cannot be made (%2)").arg(QDir::toNativeSeparators(target), errorText(errno)));
        if (folderOwner(target) != canonical)
            continue;
        // Its own folder of an earlier analysis: exchanged with the new one in one step, then removed.
        if (renameFolder(made, target, RENAME_EXCHANGE) != 0)
            return fail(QStringLiteral("the folder %1 cannot be replaced (%2)").arg(QDir::toNativeSeparators(target), errorText(errno)));
        // What cannot be removed stays under the hidden name, which the merge passes over.
        QDir(made).removeRecursively();
        return target;
    }
    return fail(QStringLiteral("the folders %1 and %2 in %3 belong to other recordings")
                    .arg(plain, suffixedFolderName(plain, canonical), QDir::toNativeSeparators(dir)));
}

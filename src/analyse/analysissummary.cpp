#include "analyse/analysissummary.h"

#include "core/csv.h"
#include "core/errortext.h"
#include "core/filemode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

// How many "-N" names are tried for a recording's folder.
constexpr int kFolderTries = 10000;

}  // namespace

QString analysisSummaryHeader()
{
    return QString(kRunsLogHeader) + ",input,finished";
}

QString analysisSummaryLine(const RunSummary& summary, const QString& input, bool finished)
{
    QString line = runsLine(summary);
    line.chop(1);
    return line + ',' + csvField(input) + ',' + (finished ? '1' : '0') + '\n';
}

std::optional<QString> writeSummaryFile(const QString& path, const QStringList& lines)
{
    const QFileInfo target(path);
    // Written beside its place under a name no other process picks (the tasks of a batch cluster may
    // share the folder over the network), put on disk, then renamed over it.
    QSaveFile file(path);
    QByteArray bytes = analysisSummaryHeader().toUtf8() + '\n';
    for (const QString& line : lines)
        bytes += line.toUtf8();
    const bool replaces = target.exists();
    if (file.open(QIODevice::WriteOnly) && !replaces)
        ::fchmod(file.handle(), newFileMode());  // a replaced summary keeps its own mode
    if (!file.isOpen() || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("%1 cannot be written in %2 (%3)")
            .arg(target.fileName(), QDir::toNativeSeparators(target.absolutePath()), file.errorString());
    return std::nullopt;
}

std::optional<QString> mergeSummaries(const QString& dir, MergeResult& result)
{
    result = MergeResult();
    const QDir folder(dir);
    if (!QFileInfo(dir).isDir())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(dir));
    const QString header = analysisSummaryHeader();
    const qsizetype columns = splitCsvLine(header).size();
    const qsizetype inputColumn = columns - 2, finishedColumn = columns - 1;
    // The recording and the line, sorted by the recording and then by the line: the order is the
    // files', never the order the folders were made or listed in.
    std::vector<std::pair<QString, QString>> lines;
    const QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = QDir(folder.filePath(name)).filePath(kAnalysisSummaryName);
        QFile file(path);
        if (!file.exists())
            continue;
        const QString shown = QDir::toNativeSeparators(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.problems << QStringLiteral("%1 cannot be read (%2)").arg(shown, file.errorString());
            continue;
        }
        QStringList text = QString::fromUtf8(file.readAll()).split('\n');
        if (text.isEmpty() || text.first().trimmed() != header) {
            result.problems << QStringLiteral("%1 is not a summary of this layout: left out").arg(shown);
            continue;
        }
        for (qsizetype i = 1; i < text.size(); ++i) {
            QString line = text[i];
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.trimmed().isEmpty())
                continue;
            const QStringList fields = splitCsvLine(line);
            if (fields.size() != columns) {
                result.problems << QStringLiteral("%1 line %2 has %3 fields, not %4: left out").arg(shown).arg(i + 1).arg(fields.size()).arg(columns);
                continue;
            }
            if (fields[finishedColumn] != "1")
                result.unfinished << fields[inputColumn];
            lines.emplace_back(fields[inputColumn], line + '\n');
        }
    }
    std::sort(lines.begin(), lines.end());
    std::sort(result.unfinished.begin(), result.unfinished.end());
    QStringList merged;
    for (const auto& [input, line] : lines)
        merged << line;
    result.lines = int(merged.size());
    return writeSummaryFile(folder.filePath(kAnalysisSummaryName), merged);
}

QString inputFolderName(const QString& input)
{
    const QFileInfo info(input);
    QString name = info.fileName();
    // Numbered pictures: their number goes, with what joins it to the rest.
    static const QRegularExpression number(QStringLiteral("%0?[0-9]*d"));
    const bool numbered = name.contains(number);
    // The extension goes first, so that "%d.bmp" leaves nothing rather than "bmp".
    const qsizetype dot = name.lastIndexOf('.');
    if (dot > 0)
        name.truncate(dot);
    name.remove(number);
    name.replace("%%", "%");
    if (numbered) {
        static const QRegularExpression joins(QStringLiteral("^[-_. ]+|[-_. ]+$"));
        name.remove(joins);
    }
    if (name.isEmpty() || name == "." || name == "..")
        name = QFileInfo(info.absolutePath()).fileName();
    if (name.isEmpty() || name == "." || name == "..")
        name = QStringLiteral("input");
    // Hidden folders are left out of the merge.
    while (name.startsWith('.'))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("input") : name;
}

std::optional<QString> createInputFolder(const QString& dir, const QString& name, QString& problem)
{
    for (int n = 1; n <= kFolderTries; ++n) {
        const QString candidate = QDir(dir).filePath(n == 1 ? name : QStringLiteral("%1-%2").arg(name).arg(n));
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            return candidate;
        if (errno != EEXIST) {
            problem = QStringLiteral("the folder %1 cannot be made (%2)").arg(QDir::toNativeSeparators(candidate), errorText(errno));
            return std::nullopt;
        }
    }
    problem = QStringLiteral("every name from %1 to %1-%2 is taken in %3").arg(name).arg(kFolderTries).arg(QDir::toNativeSeparators(dir));
    return std::nullopt;
}

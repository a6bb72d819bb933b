/*
 * Decides from the raw arguments whether they ask for an analysis or a merge, turns them into
 * checked options, and reads the CSV list of recordings that --list names. Parsing ends in one of
 * three ways: options to run, a text to print, or the reason for refusing the line. It opens no
 * file; the list is read by a separate call that takes its path. Mistakes in the list as a whole
 * fail that call, while mistakes in one line stay with that line's recording.
 */
#include "analyse/analyseoptions.h"

#include "core/csv.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// Shared by the early test and the parser's options, so both go by the same spelling.
constexpr char kAnalyse[] = "analyse";
constexpr char kMerge[] = "merge";
// More jobs than this would only wait for each other and the disk.
constexpr int kMostJobs = 256;

}  // namespace

// Looks for the exact long spellings without running the parser, so --help or --version alone does
// not count as a command of this kind.
bool isAnalyseCommand(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // After a bare "--" everything is a file name, so a recording called "--merge" does not
        // select the merge.
        if (argument == "--")
            break;
        // --merge takes a value and may come as "--merge=DIR" in one argument; --analyse takes
        // none, so only its bare form counts.
        if (argument == QStringLiteral("--%1").arg(kAnalyse) || argument == QStringLiteral("--%1").arg(kMerge)
            || argument.startsWith(QStringLiteral("--%1=").arg(kMerge)))
            return true;
    }
    return false;
}

QString analyseUsage()
{
    return QStringLiteral(
        "usage: plindocam --analyse [FILE...] [--list LIST [--only N]] [--subject TEXT] [--settings INI] [--maze PICTURE] "
        "[--out DIR] [--workdir DIR] [--jobs N] [--rate FPS] [--clips] [--snapshots]\n"
        "       plindocam --merge DIR");
}

// Exactly one member of the result is filled on every way out: options is assigned only just
// before a successful return, after all checks that apply. The checks run in order and the first
// that fails gives the reason.
ParsedCommand parseAnalyseCommand(const QStringList& arguments, const QString& version)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Analyses recordings as the window watches a camera: the collision count, the object's position and the "
        "alarm events of every frame, into a folder per recording, and merges their summaries.");
    const QCommandLineOption help({"h", "help"}, "Shows this help.");
    const QCommandLineOption versionOption("version", "Shows the version.");
    const QCommandLineOption analyse(kAnalyse, "Analyses the recordings FILE...: videos, or numbered pictures such as image/%d.bmp.");
    const QCommandLineOption merge(kMerge, "Merges the summaries of DIR's folders into DIR/summary.csv.", "DIR");
    const QCommandLineOption list("list",
        "Also analyses the recordings of the CSV list LIST: a header naming file and subject, and maybe settings and "
        "maze, then a recording a line; relative paths are taken from LIST's folder.", "LIST");
    const QCommandLineOption only("only", "Analyses only the Nth recording of --list (from 1, the header not counted).", "N");
    const QCommandLineOption subject("subject", "The subject of every recording (one of --list's lines: its own, if it has one).", "TEXT");
    const QCommandLineOption settings("settings", "The settings file to read (never written; default: the one the window uses).", "INI");
    const QCommandLineOption maze("maze", "The maze mask (default: maze24.bmp in the working folder).", "PICTURE");
    const QCommandLineOption out("out", "Where each recording's folder goes (default: analysis).", "DIR");
    const QCommandLineOption workdir("workdir", "The working folder the maze mask is looked for in (default: the current folder).", "DIR");
    const QCommandLineOption jobs("jobs", "Recordings analysed at once (default: one a processor core, at most one a 2 GB of memory available).", "N");
    const QCommandLineOption rate("rate", "Frames a second of a numbered picture sequence (default: 25).", "FPS");
    const QCommandLineOption clips("clips", "Writes each alarm event as a video clip.");
    const QCommandLineOption snapshots("snapshots", "Writes each alarm event's first frame as a snapshot.");
    parser.addOptions({help, versionOption, analyse, merge, list, only, subject, settings, maze, out, workdir, jobs, rate, clips, snapshots});
    parser.addPositionalArgument("FILE", "A recording to analyse.", "[FILE...]");

    ParsedCommand command;
    // parse() only reports failure, where process() would print the message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        command.error = parser.errorText();
        return command;
    }
    // Help and version are answered before the mode is checked, so neither needs a recording or a
    // folder beside it. With both given, help wins.
    if (parser.isSet(help)) {
        // The parser's own first line names no program before an application exists.
        const QString text = parser.helpText();
        // The text is cut at its first line break and keeps that break, so together with the added
        // one a blank line follows the usage.
        command.text = analyseUsage() + '\n' + text.mid(text.indexOf('\n'));
        return command;
    }
    if (parser.isSet(versionOption)) {
        command.text = QStringLiteral("plindocam %1\n").arg(version);
        return command;
    }
    // value() returns the last of repeated values, so without this check "--out a --out b" would
    // quietly use b. --subject is not in this list because an empty subject is allowed; its
    // repetition is checked further down.
    for (const QCommandLineOption* once : {&merge, &list, &only, &settings, &maze, &out, &workdir, &jobs, &rate}) {
        if (parser.values(*once).size() > 1) {
            command.error = QStringLiteral("--%1 is given more than once").arg(once->names().first());
            return command;
        }
        // "--out=" counts as set but has an empty value, which the options would otherwise take as
        // "use the default".
        if (parser.isSet(*once) && parser.value(*once).isEmpty()) {
            command.error = QStringLiteral("--%1 needs a value").arg(once->names().first());
            return command;
        }
    }

    AnalyseOptions options;
    const QStringList files = parser.positionalArguments();
    // Equal means both or neither: the two modes exclude each other and one is required.
    if (parser.isSet(analyse) == parser.isSet(merge)) {
        command.error = parser.isSet(analyse) ? QStringLiteral("--analyse and --merge cannot be given together")
                                              : QStringLiteral("either --analyse or --merge is needed");
        return command;
    }
    if (parser.isSet(merge)) {
        options.mode = AnalyseOptions::Mode::Merge;
        options.mergeDir = parser.value(merge);
        // An option of the other mode is refused rather than ignored, so the user learns that it
        // would have had no effect.
        for (const QCommandLineOption* analyseOnly : {&list, &only, &subject, &settings, &maze, &out, &workdir, &jobs, &rate, &clips, &snapshots}) {
            if (parser.isSet(*analyseOnly)) {
                command.error = QStringLiteral("--%1 belongs to --analyse, not to --merge").arg(analyseOnly->names().first());
                return command;
            }
        }
        // In "--merge a b" the option takes a, and b is left over as a positional argument.
        if (!files.isEmpty()) {
            command.error = QStringLiteral("--merge takes one folder; \"%1\" is one too many").arg(files.first());
            return command;
        }
        command.options = options;
        return command;
    }

    if (files.isEmpty() && !parser.isSet(list)) {
        command.error = QStringLiteral("--analyse needs at least one recording, or --list");
        return command;
    }
    if (parser.values(subject).size() > 1) {
        command.error = QStringLiteral("--subject is given more than once");
        return command;
    }
    if (parser.isSet(only)) {
        bool number = false;
        // toInt also reports failure for a number too large for int, so an overflow is refused
        // below like any other text.
        const int n = parser.value(only).toInt(&number);
        if (!parser.isSet(list) || !files.isEmpty()) {
            command.error = QStringLiteral("--only takes a recording of --list, and no other recordings");
            return command;
        }
        // 0 is refused because in the options it stands for the whole list. The upper end cannot
        // be checked here, as the list has not been read.
        if (!number || n < 1) {
            command.error = QStringLiteral("--only takes a number from 1, not \"%1\"").arg(parser.value(only));
            return command;
        }
        options.only = n;
    }
    for (const QString& file : files) {
        if (file.isEmpty()) {
            command.error = QStringLiteral("an empty recording name is given");
            return command;
        }
    }
    // An option that was not given yields an empty string, which these fields take as their
    // default. outDir starts with a default of its own, so it is overwritten only when --out is
    // set.
    options.inputs = files;
    options.listPath = parser.value(list);
    options.subject = parser.value(subject);
    options.settingsPath = parser.value(settings);
    options.mazePath = parser.value(maze);
    if (parser.isSet(out))
        options.outDir = parser.value(out);
    options.workDir = parser.value(workdir);
    if (parser.isSet(jobs)) {
        bool number = false;
        const int n = parser.value(jobs).toInt(&number);
        // 0 is refused because it is the stored default for an automatic choice; 257 is refused
        // too, not lowered to 256.
        if (!number || n < 1 || n > kMostJobs) {
            command.error = QStringLiteral("--jobs takes a number from 1 to %1, not \"%2\"").arg(kMostJobs).arg(parser.value(jobs));
            return command;
        }
        options.jobs = n;
    }
    if (parser.isSet(rate)) {
        bool number = false;
        const double fps = parser.value(rate).toDouble(&number);
        if (!number || !std::isfinite(fps) || fps <= 0 || fps > 1000) {
            command.error = QStringLiteral("--rate takes frames a second above 0 and up to 1000, not \"%1\"").arg(parser.value(rate));
            return command;
        }
        options.sequenceRate = fps;
    }
    options.clips = parser.isSet(clips);
    options.snapshots = parser.isSet(snapshots);
    command.options = options;
    return command;
}

namespace {

// A relative path of a list is taken from the list's folder.
QString fromList(const QString& listFolder, const QString& path)
{
    // An empty path must stay empty, since it means that none was named; joined to the folder it
    // would become the folder itself.
    if (path.isEmpty() || QDir::isAbsolutePath(path) || listFolder == ".")
        return path;
    // For a list in trials/day1, "../videos/a.avi" becomes "trials/videos/a.avi".
    return QDir::cleanPath(QDir(listFolder).filePath(path));
}

}  // namespace

// The result has one entry for each non-blank line after the header, in the list's order. Lines
// with a problem are kept, so the position of a recording does not shift when an earlier line is
// unusable.
std::optional<std::vector<ListedRecording>> readRecordingList(const QString& path, QString& error)
{
    // A list is a page of a trial sheet: more than this is no list.
    constexpr qint64 kLargestList = qint64(16) << 20;
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    // isFile comes first, so a folder or a named pipe is refused before open, which could wait on
    // a pipe.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("--list: %1 cannot be read%2").arg(shown, QFileInfo(path).isFile() ? " (" + file.errorString() + ")" : QString(" (no such file)"));
        return std::nullopt;
    }
    // One byte beyond the limit is enough to tell a list of exactly 16 MiB, which is accepted,
    // from a larger one.
    QByteArray bytes = file.read(kLargestList + 1);
    if (bytes.size() > kLargestList) {
        error = QStringLiteral("--list: %1 is larger than 16 MiB").arg(shown);
        return std::nullopt;
    }
    // Spreadsheets write their CSV with a byte-order mark and CRLF.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Lines are split before fields, so a line break ends a recording even inside quotes.
    QStringList lines = QString::fromUtf8(bytes).split('\n');
    for (QString& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // Blank lines may precede the header. If nothing else is there, the header stays empty and the
    // check below reports the missing "file" column.
    qsizetype headerAt = 0;
    while (headerAt < lines.size() && lines[headerAt].trimmed().isEmpty())
        ++headerAt;
    QStringList header = headerAt < lines.size() ? splitCsvLine(lines[headerAt]) : QStringList();
    // Column names match whatever their case or surrounding spaces: " File" is found as "file".
    for (QString& name : header)
        name = name.trimmed().toLower();
    for (const char* needed : {"file", "subject"}) {
        if (!header.contains(needed)) {
            error = QStringLiteral("--list: the first line of %1 names no column \"%2\" (a header such as file,subject,settings,maze "
                                   "is needed)")
                        .arg(shown, needed);
            return std::nullopt;
        }
    }
    // For a list given by its bare name this is ".", the case in which fromList leaves paths as
    // they were typed.
    const QString folder = QFileInfo(path).path();
    // Gives -1 for a column the header lacks, and the first one where a name is repeated.
    const auto column = [&](const char* name) { return header.indexOf(name); };
    std::vector<ListedRecording> recordings;
    for (qsizetype i = headerAt + 1; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        ListedRecording& recording = recordings.emplace_back();
        recording.line = int(i + 1);
        const QStringList fields = splitCsvLine(lines[i]);
        // value() gives an empty string beyond the last field, so a line that is too short can be
        // read before its length is checked.
        const auto field = [&](const char* name) { return column(name) >= 0 ? fields.value(column(name)).trimmed() : QString(); };
        recording.file = fromList(folder, field("file"));
        recording.subject = field("subject");
        recording.settings = fromList(folder, field("settings"));
        recording.maze = fromList(folder, field("maze"));
        // The first problem found is the one kept. The count goes first because a surplus or
        // missing field may have shifted the others: under "file,subject", an unquoted comma in a
        // subject makes three fields. The recording itself is not looked up here, unlike the
        // settings and the maze; it may be a pattern such as image/%d.bmp.
        if (fields.size() != header.size())
            recording.problem = QStringLiteral("has %1 %2, the header %3")
                                    .arg(fields.size())
                                    .arg(fields.size() == 1 ? "field" : "fields")
                                    .arg(header.size());
        else if (recording.file.isEmpty())
            recording.problem = QStringLiteral("names no file");
        else if (!recording.settings.isEmpty() && !QFileInfo(recording.settings).isFile())
            recording.problem = QStringLiteral("settings: %1 is not a file").arg(QDir::toNativeSeparators(recording.settings));
        else if (!recording.maze.isEmpty() && !QFileInfo(recording.maze).isFile())
            recording.problem = QStringLiteral("maze: %1 is not a file").arg(QDir::toNativeSeparators(recording.maze));
    }
    // A header with nothing but blank lines after it fails as a whole, so a returned list is never
    // empty.
    if (recordings.empty()) {
        error = QStringLiteral("--list: %1 names no recording").arg(shown);
        return std::nullopt;
    }
    return recordings;
}

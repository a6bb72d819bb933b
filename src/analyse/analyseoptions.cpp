#include "analyse/analyseoptions.h"

#include <QCommandLineParser>

#include <cmath>

namespace {

constexpr char kAnalyse[] = "analyse";
constexpr char kMerge[] = "merge";
// More jobs than this would only wait for each other and the disk.
constexpr int kMostJobs = 256;

}  // namespace

bool isAnalyseCommand(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--")
            break;
        if (argument == QStringLiteral("--%1").arg(kAnalyse) || argument == QStringLiteral("--%1").arg(kMerge)
            || argument.startsWith(QStringLiteral("--%1=").arg(kMerge)))
            return true;
    }
    return false;
}

QString analyseUsage()
{
    return QStringLiteral(
        "usage: plindocam --analyse FILE... [--settings INI] [--maze PICTURE] [--out DIR] [--workdir DIR] [--jobs N] "
        "[--rate FPS] [--clips] [--snapshots]\n"
        "       plindocam --merge DIR");
}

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
    const QCommandLineOption settings("settings", "The settings file to read (never written; default: the one the window uses).", "INI");
    const QCommandLineOption maze("maze", "The maze mask (default: maze24.bmp in the working folder).", "PICTURE");
    const QCommandLineOption out("out", "Where each recording's folder goes (default: analysis).", "DIR");
    const QCommandLineOption workdir("workdir", "The working folder the maze mask is looked for in (default: the current folder).", "DIR");
    const QCommandLineOption jobs("jobs", "Recordings analysed at once (default: one a processor core, at most one a 2 GB of memory available).", "N");
    const QCommandLineOption rate("rate", "Frames a second of a numbered picture sequence (default: 25).", "FPS");
    const QCommandLineOption clips("clips", "Writes each alarm event as a video clip.");
    const QCommandLineOption snapshots("snapshots", "Writes each alarm event's first frame as a snapshot.");
    parser.addOptions({help, versionOption, analyse, merge, settings, maze, out, workdir, jobs, rate, clips, snapshots});
    parser.addPositionalArgument("FILE", "A recording to analyse.", "[FILE...]");

    ParsedCommand command;
    if (!parser.parse(arguments)) {
        command.error = parser.errorText();
        return command;
    }
    if (parser.isSet(help)) {
        // The parser's own first line names no program before an application exists.
        const QString text = parser.helpText();
        command.text = analyseUsage() + '\n' + text.mid(text.indexOf('\n'));
        return command;
    }
    if (parser.isSet(versionOption)) {
        command.text = QStringLiteral("plindocam %1\n").arg(version);
        return command;
    }
    for (const QCommandLineOption* once : {&merge, &settings, &maze, &out, &workdir, &jobs, &rate}) {
        if (parser.values(*once).size() > 1) {
            command.error = QStringLiteral("--%1 is given more than once").arg(once->names().first());
            return command;
        }
        if (parser.isSet(*once) && parser.value(*once).isEmpty()) {
            command.error = QStringLiteral("--%1 needs a value").arg(once->names().first());
            return command;
        }
    }

    AnalyseOptions options;
    const QStringList files = parser.positionalArguments();
    if (parser.isSet(analyse) == parser.isSet(merge)) {
        command.error = parser.isSet(analyse) ? QStringLiteral("--analyse and --merge cannot be given together")
                                              : QStringLiteral("either --analyse or --merge is needed");
        return command;
    }
    if (parser.isSet(merge)) {
        options.mode = AnalyseOptions::Mode::Merge;
        options.mergeDir = parser.value(merge);
        for (const QCommandLineOption* only : {&settings, &maze, &out, &workdir, &jobs, &rate, &clips, &snapshots}) {
            if (parser.isSet(*only)) {
                command.error = QStringLiteral("--%1 belongs to --analyse, not to --merge").arg(only->names().first());
                return command;
            }
        }
        if (!files.isEmpty()) {
            command.error = QStringLiteral("--merge takes one folder; \"%1\" is one too many").arg(files.first());
            return command;
        }
        command.options = options;
        return command;
    }

    if (files.isEmpty()) {
        command.error = QStringLiteral("--analyse needs at least one recording");
        return command;
    }
    for (const QString& file : files) {
        if (file.isEmpty()) {
            command.error = QStringLiteral("an empty recording name is given");
            return command;
        }
    }
    options.inputs = files;
    options.settingsPath = parser.value(settings);
    options.mazePath = parser.value(maze);
    if (parser.isSet(out))
        options.outDir = parser.value(out);
    options.workDir = parser.value(workdir);
    if (parser.isSet(jobs)) {
        bool number = false;
        const int n = parser.value(jobs).toInt(&number);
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

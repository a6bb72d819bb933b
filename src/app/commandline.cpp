/*
 * Turns the argument list into a CommandLine that says what to do, without doing any of it. Qt's
 * own options are first set aside in qtArguments, and QCommandLineParser reads the rest. Help and
 * version are answered before option values are looked at; after them come repeated or blank
 * values, clashing actions and unusable paths. The first mistake ends the parse with the action
 * Wrong and a reason in text.
 */
#include "app/commandline.h"

#include "app/helpdialog.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

// Qt's own options, which QApplication takes out of the command line itself: those that take a value
// and those that do not.
const QStringList kQtValueOptions = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger"};
// These take no value, so the argument after them is looked at on its own: -reverse --connect
// keeps --connect.
const QStringList kQtFlagOptions = {"reverse", "widgetcount"};

// The arguments without Qt's own options, which go to qtArguments.
QStringList withoutQtOptions(const QStringList& arguments, QStringList& qtArguments)
{
    // For plindocam -style fusion --connect this keeps plindocam and --connect, while -style and
    // fusion go to qtArguments.
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // After "--" nothing is an option any more, so it and all that follows stay with the
        // parser, even a word that looks like one of Qt's.
        if (argument == "--") {
            kept << arguments.mid(i);
            break;
        }
        QString name = argument;
        // The first argument is the program's name, which QCommandLineParser expects to find and
        // skip. A lone "-" is no option either.
        if (i == 0 || !name.startsWith('-') || name == "-") {
            kept << argument;
            continue;
        }
        // Qt's options are recognised with one dash or two, and are passed on as they were
        // written.
        name.remove(0, name.startsWith("--") ? 2 : 1);
        const bool valueAttached = name.contains('=');
        name = name.section('=', 0, 0);
        if (kQtFlagOptions.contains(name)) {
            qtArguments << argument;
        } else if (kQtValueOptions.contains(name)) {
            qtArguments << argument;
            // The value is the next argument unless it came with "=". Skipping it here keeps it
            // from being taken for a stray word; an option at the very end goes on without one.
            if (!valueAttached && i + 1 < arguments.size())
                qtArguments << arguments[++i];
        } else {
            kept << argument;
        }
    }
    return kept;
}

// Starts from a fresh CommandLine, so nothing gathered before the mistake, Qt's arguments
// included, reaches the caller.
CommandLine wrong(const QString& reason)
{
    CommandLine command;
    command.action = CommandLine::Action::Wrong;
    command.text = reason;
    return command;
}

QString absolute(const QString& path)
{
    // Relative to the current folder at the time of the call: in /home/u, ../maze becomes
    // /home/maze. The path need not exist.
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// Why the folder named by --workdir cannot be worked in, if it cannot.
std::optional<QString> workFolderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QString("--workdir: the folder %1 does not exist").arg(QDir::toNativeSeparators(folder));
    if (!info.isDir())
        return QString("--workdir: %1 is not a folder").arg(QDir::toNativeSeparators(folder));
    return std::nullopt;
}

// Why the file named by --settings cannot be the settings file, if it cannot; a missing file is made
// at the first save.
std::optional<QString> settingsFileProblem(const QString& file)
{
    const QFileInfo info(file);
    if (info.isDir())
        return QString("--settings: %1 is a folder, not a file").arg(QDir::toNativeSeparators(file));
    // Only the folder has to be there already.
    if (!info.absoluteDir().exists())
        return QString("--settings: the folder %1 does not exist").arg(QDir::toNativeSeparators(info.absolutePath()));
    return std::nullopt;
}

}  // namespace

QString commandLineUsage()
{
    return QStringLiteral(
        "usage: plindocam [--settings FILE] [--workdir DIR] [--source DESCRIPTION] [--connect]\n"
        "       plindocam --list-sources | --autostart | --no-autostart | --version | --help\n"
        "       plindocam --analyse FILE... | --merge DIR   (plindocam --analyse --help tells more)");
}

// The order of the checks decides which message the user sees when several things are wrong.
CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Watches a maze through a camera: counts where a bright object touches the maze's walls, lights the "
        "alarm lamp past a limit, and keeps snapshots, clips and runs in the working folder.");
    const QCommandLineOption help({"h", "help"}, "Shows this help.");
    const QCommandLineOption version("version", "Shows the version.");
    // The value name given last, here FILE, makes the option take a value; options without one are
    // plain flags.
    const QCommandLineOption settings("settings",
        "The settings file to read and write (default: plindocam.ini beside the program, or for an installed "
        "program $XDG_CONFIG_HOME/plindocam/plindocam.ini).",
        "FILE");
    const QCommandLineOption workdir("workdir",
        "The working folder: the maze maze24.bmp, the simulation pictures image/N.bmp, snapshots, clips, runs "
        "and events.csv (default: the current folder, or for an installed program $XDG_DATA_HOME/plindocam).",
        "DIR");
    const QCommandLineOption source("source",
        "The video source for this run only, never saved: demo, a camera's line as --list-sources prints it, or "
        "a GStreamer source description.",
        "DESCRIPTION");
    const QCommandLineOption connect("connect", "Connects to the video source at once, as Connect does.");
    const QCommandLineOption listSources("list-sources", "Lists the cameras found, each with its settings line.");
    const QCommandLineOption autostart("autostart",
        "Starts this instance at every login with the rest of this command line: writes its entry into "
        "$XDG_CONFIG_HOME/autostart.");
    const QCommandLineOption noAutostart("no-autostart", "Removes this instance's autostart entry.");
    // Dispatched before this parser sees them; named here so that the help tells of them.
    const QCommandLineOption analyse("analyse", "Analyses recordings with no window (see --analyse --help).");
    const QCommandLineOption merge("merge", "Merges the summaries of analyses in DIR.", "DIR");
    parser.addOptions({help, version, settings, workdir, source, connect, listSources, autostart, noAutostart,
        analyse, merge});

    CommandLine command;
    // parse, unlike process, neither prints nor ends the program on an error, so the caller
    // decides how to report it.
    if (!parser.parse(withoutQtOptions(arguments, command.qtArguments)))
        return wrong(parser.errorText());
    // Not even --help or --version takes more: a word too many is a mistake to hear of.
    if (!parser.positionalArguments().isEmpty())
        return wrong(QString("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        // The parser's own first line names no program before an application exists.
        const QString text = parser.helpText();
        command.action = CommandLine::Action::Print;
        // The text kept starts with its own line break, so a blank line separates it from the
        // usage.
        command.text = commandLineUsage() + '\n' + text.mid(text.indexOf('\n'));
        return command;
    }
    if (parser.isSet(version)) {
        command.action = CommandLine::Action::Print;
        command.text = QString("plindocam %1\n").arg(programVersion());
        return command;
    }
    // The parser's value() gives the last of several values, which would silently drop the others,
    // so a repeat is refused.
    for (const QCommandLineOption* once : {&settings, &workdir, &source}) {
        const QString name = once->names().first();
        if (parser.values(*once).size() > 1)
            return wrong(QString("--%1 is given more than once").arg(name));
        // An empty source is also what a missing --source leaves below, so a blank value is
        // refused here rather than passing for none.
        if (parser.isSet(*once) && parser.value(*once).trimmed().isEmpty())
            return wrong(QString("--%1 needs a value").arg(name));
    }
    QStringList actions;
    // The message follows the order of this list, not of the command line: --autostart
    // --list-sources is reported as "--list-sources and --autostart cannot be given together".
    for (const QCommandLineOption* action : {&listSources, &autostart, &noAutostart}) {
        if (parser.isSet(*action))
            actions << "--" + action->names().first();
    }
    if (actions.size() > 1)
        return wrong(QString("%1 cannot be given together").arg(actions.join(" and ")));

    // Both paths are resolved against the folder the program was started in, so --workdir does not
    // change where a relative --settings points.
    if (parser.isSet(settings)) {
        command.settingsFile = absolute(parser.value(settings));
        if (const auto problem = settingsFileProblem(command.settingsFile))
            return wrong(*problem);
    }
    if (parser.isSet(workdir)) {
        command.workFolder = absolute(parser.value(workdir));
        if (const auto problem = workFolderProblem(command.workFolder))
            return wrong(*problem);
    }
    command.source = parser.value(source).trimmed();
    command.connect = parser.isSet(connect);
    // At most one of the three is set by now; with none, the action keeps its default.
    if (parser.isSet(listSources))
        command.action = CommandLine::Action::ListSources;
    else if (parser.isSet(autostart))
        command.action = CommandLine::Action::Autostart;
    else if (parser.isSet(noAutostart))
        command.action = CommandLine::Action::NoAutostart;
    return command;
}

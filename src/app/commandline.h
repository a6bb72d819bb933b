#pragma once
// The window's command line:
//   plindocam [--settings FILE] [--workdir DIR] [--source DESCRIPTION] [--connect]
//   plindocam --list-sources | --autostart | --no-autostart | --version | --help
// The analysis (--analyse, --merge) has a command line of its own, dispatched before this one. It is
// parsed before any application object or display exists, so that --help, --version, --list-sources
// and a wrong command line need no display. Qt's own options (-platform, -display, -style, ...) pass
// through to Qt.

#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Action {
        Window,       // the window, with what the options below say
        Print,        // print text on standard output, exit status 0 (--help, --version)
        ListSources,  // print the cameras found
        Autostart,    // write this instance's autostart entry for the rest of the command line
        NoAutostart,  // remove that entry
        Wrong,        // text says why; exit status 2 after the usage
    };
    Action action = Action::Window;
    QString text;
    QString settingsFile;  // absolute; empty: the program's own (see programFiles)
    QString workFolder;    // absolute; empty: the program's own
    QString source;        // for this run only, never saved; empty: the settings' source
    bool connect = false;  // Connect at once, for starts nobody watches
    QStringList qtArguments;  // Qt's own options as given, for Qt
};

// arguments as the program got them, the program's name first. Relative paths are taken from the
// current folder.
CommandLine parseCommandLine(const QStringList& arguments);

// The forms of the command line, for the line after a wrong one.
QString commandLineUsage();

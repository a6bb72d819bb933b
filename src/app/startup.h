#pragma once
// What main does with a command line: the actions that need no window, and the window's files.

#include "app/commandline.h"
#include "app/plindoform.h"

#include <QStringList>

// Runs an action that opens no window (CommandLine::Action other than Window) and returns the exit
// status: 0 when done, 1 when it failed (said on standard error), 2 for a wrong command line.
int runWithoutWindow(const CommandLine& command, int argc, char** argv);

// The window's options for the command line: the files it names, otherwise the program's own (see
// programFiles). A settings folder and a working folder of the program's own are made at first
// start, the working folder with the maze mask and the simulation pictures. Needs the application
// object. What went wrong on the way is in the options' startProblems, which the window tells.
TPlindofrm::Options windowOptions(const CommandLine& command);

// While one lives, a display that cannot be opened ends the program with one line on standard error
// that says so and what needs none, and exit status 2, instead of the platform's abort and its
// paragraph. Made just before the application object, gone once it stands: what the platform said
// meanwhile is then passed on as usual.
class NoDisplayAnswer {
public:
    explicit NoDisplayAnswer(const CommandLine& command);
    ~NoDisplayAnswer();
    NoDisplayAnswer(const NoDisplayAnswer&) = delete;
    NoDisplayAnswer& operator=(const NoDisplayAnswer&) = delete;
};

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

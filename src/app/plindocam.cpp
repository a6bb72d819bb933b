// The program: one main window over the application's event loop, or, when the command line asks for
// it, the analysis of recordings, the listing of cameras or the autostart entry, with no window at all.
#include "analyse/analysecommand.h"
#include "app/commandline.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "app/startup.h"
#include "core/signalpipe.h"
#include "core/steadyclock.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <unistd.h>

namespace {

// What is still queued for the disk gets this long after a termination signal, so that the rest of
// the way out fits in the 2 s and the exit status can say what was lost.
constexpr int64_t kWritingAfterSignalMs = 1500;

// When a termination signal was answered, on the steady clock; 0 for none.
int64_t terminationAtMs = 0;

// A termination request (logout, kill) closes the window like the user would, so the settings are
// written. Caught before the window is made, so that a box at start cannot hold it: the answer ends
// the box's event loop, and no box is shown after it. Whatever fails on the way out, the process
// ends within 2 s: SIGALRM ends it otherwise.
void closeOnTerminationSignals(TPlindofrm* const& window)
{
    if (!catchSignalsIntoPipe({SIGTERM, SIGINT, SIGHUP}, [] { ::alarm(2); }))
        return;
    answerCaughtSignals(qApp, [&window] {
        terminationAtMs = steadyMs();
        EndMessageBoxes();
        if (window)
            window->close();
        // Also ends the event loop of a message box that may be showing, even before the main loop
        // runs (quit() does nothing then).
        QCoreApplication::exit(0);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any window or display is touched: the analysis runs where there is none.
    if (isAnalyseCommandLine(argc, argv))
        return runAnalyseCommand(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine command = parseCommandLine(arguments);
    if (command.action != CommandLine::Action::Window)
        return runWithoutWindow(command, argc, argv);
    // A file that reaches the size limit fails its write, which the recording reports and survives,
    // instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    std::optional<NoDisplayAnswer> noDisplay(command);
    TPlindoApplication application(argc, argv);
    noDisplay.reset();
    // No display name: the window manager would show it after every window's title.
    TPlindoApplication::setApplicationName("plindocam");
    // Ties the windows to the installed menu entry and its icon where the desktop asks for it.
    TPlindoApplication::setDesktopFileName("org.plindocam.plindocam");
    const TPlindofrm::Options options = windowOptions(command);
    TPlindofrm* shown = nullptr;
    closeOnTerminationSignals(shown);
    int result = 0;
    {
        TPlindofrm window(options);
        shown = &window;
        // A signal answered while a box of the start was up ends the program before its window shows.
        if (terminationAtMs == 0) {
            window.showMaximized();
            result = TPlindoApplication::exec();
        }
        // Settings or lines that could not be written make the exit status say so.
        const int writing = terminationAtMs == 0
            ? TPlindofrm::kCloseWaitMs
            : int(std::max<int64_t>(0, kWritingAfterSignalMs - (steadyMs() - terminationAtMs)));
        if (!window.closeFiles(writing) && result == 0)
            result = 1;
        shown = nullptr;
    }
    return result;
}

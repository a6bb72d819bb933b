// The program: one main window over the application's event loop, or, when the command line asks for
// it, the analysis of recordings, the listing of cameras or the autostart entry, with no window at all.
#include "analyse/analysecommand.h"
#include "app/commandline.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "app/startup.h"

#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {

// A termination request (logout, kill) closes the window like the user would, so the settings are
// written; the handler only writes a byte, and the event loop does the rest.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    // Whatever fails on the way out, the process ends within 2 s: SIGALRM ends it otherwise.
    ::alarm(2);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void closeOnTerminationSignals(QWidget& window)
{
    if (::pipe(signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        window.close();
        // Also ends the event loop of a message box that may be showing.
        QCoreApplication::quit();
    });
    struct sigaction action { };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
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
    TPlindoApplication application(argc, argv);
    // No display name: the window manager would show it after every window's title.
    TPlindoApplication::setApplicationName("plindocam");
    // Ties the windows to the installed menu entry and its icon where the desktop asks for it.
    TPlindoApplication::setDesktopFileName("org.plindocam.plindocam");
    QStringList problems;
    const TPlindofrm::Options options = windowOptions(command, problems);
    int result = 0;
    {
        TPlindofrm window(options);
        for (const QString& problem : problems)
            ReportError(problem);
        closeOnTerminationSignals(window);
        window.showMaximized();
        result = TPlindoApplication::exec();
        // Settings that could not be saved make the exit status say so.
        if (!window.closeSettings() && result == 0)
            result = 1;
    }
    return result;
}

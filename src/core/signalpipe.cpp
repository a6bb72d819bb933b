/*
 * Carries a caught signal from its handler to the event loop through one process-wide pipe.
 * catchSignalsIntoPipe has to succeed first, because answerCaughtSignals watches the read end it
 * made; the notifier then runs the answer once for each byte it reads.
 */
#include "core/signalpipe.h"

#include <csignal>
#include <unistd.h>
#include <utility>

namespace {

int signalPipe[2] = {-1, -1};
void (*handlerHook)() = nullptr;

void onSignal(int)
{
    if (handlerHook)
        handlerHook();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

bool catchSignalsIntoPipe(std::initializer_list<int> caught, void (*inHandler)())
{
    // A later call keeps the pipe already made and renews only the hook and the handlers.
    if (signalPipe[0] < 0 && ::pipe(signalPipe) != 0)
        return false;
    // Set before any handler is installed, so the first signal already finds it.
    handlerHook = inHandler;
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : caught)
        sigaction(number, &action, nullptr);
    return true;
}

QSocketNotifier* answerCaughtSignals(QObject* parent, std::function<void()> answer)
{
    if (signalPipe[0] < 0)
        return nullptr;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [answer = std::move(answer)] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        answer();
    });
    return notifier;
}

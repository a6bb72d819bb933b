#pragma once
// Termination signals into the event loop: the handler only writes a byte into a pipe, which is all a
// handler may safely do, and a notifier on the pipe's other end runs the program's answer on the
// thread of its event loop.

#include <QSocketNotifier>

#include <functional>
#include <initializer_list>

// Catches the signals in caught (with SA_RESTART) into the pipe. inHandler, when given, runs inside
// the handler before the byte is written, so it may only do what a signal handler may (alarm, _exit,
// atomics). False when no pipe could be made; the signals then keep what they did.
bool catchSignalsIntoPipe(std::initializer_list<int> caught, void (*inHandler)() = nullptr);

// A notifier, owned by parent (may be null), that reads each signal's byte and then calls answer; null
// when catchSignalsIntoPipe made no pipe.
QSocketNotifier* answerCaughtSignals(QObject* parent, std::function<void()> answer);

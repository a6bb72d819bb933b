#pragma once
// The main window as the app benchmarks run it: on a display, shown, with KoldisFilter, Collision
// and Maze set as a user sets them, the errors it reports printed rather than put in a box.

#include "app/errorreporter.h"
#include "app/plindoform.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace benchwindow {

// True when there is a display to show windows on; otherwise says how to run bench.
inline bool hasDisplay(const char* bench, const char* program)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "%s needs a display; run it as: xvfb-run -a %s\n", bench, program);
        return false;
    }
    return true;
}

// Every error the program reports goes to standard error, and is counted in *reported where given.
inline void printReportedErrors(int* reported = nullptr)
{
    SetErrorReporter([reported](const QString& message) {
        if (reported)
            ++*reported;
        std::fprintf(stderr, "reported: %s\n", qPrintable(message));
    });
}

// Handles events until the shown window is on screen, for 5 s at the most.
inline void waitUntilExposed(const QWidget& window)
{
    QElapsedTimer waited;
    waited.start();
    while ((!window.windowHandle() || !window.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The filter's band and the collision limit; KoldisFilter, Collision and Maze go on with them.
struct FilterSettings {
    int high;
    int low;
    int collisionLimit;
};

// On the demo source: the backdrop has filter key 120 and this band paints it; the white ball is
// left alone and sets off the alarm where it crosses a wall, so the maze blinks.
inline constexpr FilterSettings kDemoFilter{200, 60, 100};

// Sets the controls as a user clicks them.
inline void setFilterCollisionMaze(TPlindofrm& window, const FilterSettings& settings)
{
    window.findChild<QCheckBox*>("chkoldisfilter")->setChecked(true);
    window.findChild<QScrollBar*>("ScrollBar1")->setValue(settings.high);
    window.findChild<QScrollBar*>("ScrollBar2")->setValue(settings.low);
    window.findChild<QCheckBox*>("chcollision")->setChecked(true);
    window.findChild<QScrollBar*>("ScrollBar3")->setValue(settings.collisionLimit);
    window.findChild<QCheckBox*>("chmaze")->setChecked(true);
}

// Keeps the event loop running for a while.
inline void runFor(double seconds)
{
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, [] { QApplication::exit(); });
    QApplication::exec();
}

}  // namespace benchwindow

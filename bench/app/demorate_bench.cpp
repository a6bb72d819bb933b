// Runs the main window on the demo source for ten seconds, with KoldisFilter, Collision and Maze on as
// a user would have them, and reports how many of the frames the source delivered the window showed,
// and the median time between two shown frames.
//
// Needs an X display: run it under xvfb-run where there is none.
//
//   demorate_bench [SECONDS] [SOURCE]
//
// The view keeps up with a faster source too: at 66 frames a second (the capture's highest rate),
//   demorate_bench 10 "videotestsrc is-live=true ! video/x-raw,framerate=66/1"
// should show at least 99 % of the frames, also with one renderer thread (LP_NUM_THREADS=0).

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "benchprocess.h"
#include "benchstats.h"
#include "benchwindow.h"
#include "pipeline/framepipeline.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using benchstats::median;
using benchstats::ms;
using benchwindow::kDemoFilter;

}  // namespace

int main(int argc, char** argv)
{
    if (!benchwindow::hasDisplay("demorate_bench", argv[0]))
        return 1;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    TPlindoApplication app(argc, argv);
    int reported = 0;
    benchwindow::printReportedErrors(&reported);

    // The window reads the maze from, and writes snapshots to, its working folder.
    QTemporaryDir folder;
    if (!folder.isValid() || !benchprocess::makeAssets(folder.path()) || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "could not make the maze in a temporary folder\n");
        return 1;
    }

    // DEMORATE_TUNING=1 runs with the tuning window open, to weigh what it costs.
    if (qEnvironmentVariableIntValue("DEMORATE_TUNING") == 1) {
        QFile ini(folder.filePath("plindocam.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[tuning]\nopen=1\n");
    }
    TPlindofrm window(TPlindofrm::Options{folder.filePath("plindocam.ini")});
    if (!window.captureWindow()) {
        std::fprintf(stderr, "the window has no capture\n");
        return 1;
    }
    window.showMaximized();
    benchwindow::waitUntilExposed(window);
    benchwindow::setFilterCollisionMaze(window, kDemoFilter);

    // Each frame the window takes, with the time it arrived and the time its processing ended.
    std::vector<Clock::time_point> arrived, finished;
    arrived.reserve(4096);
    finished.reserve(4096);
    int32_t mostCollisions = 0;
    window.captureWindow()->setFrameHandler([&](const FrameHeader& header) {
        arrived.push_back(Clock::now());
        FrameCallback(window.captureWindow(), header);
        finished.push_back(Clock::now());
        mostCollisions = std::max(mostCollisions, window.pipeline().CollisionCount);
    });
    // Any source may be measured; the demo scene is the default.
    const QString source = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("demo");
    if (!window.captureWindow()->start(source)) {
        std::fprintf(stderr, "the demo source did not start\n");
        return 1;
    }
    const uint64_t renderedBefore = window.view().Blitter ? window.view().Blitter->FramesRendered() : 0;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [] { QApplication::quit(); });
    QApplication::exec();
    const uint64_t rendered
        = window.view().Blitter ? window.view().Blitter->FramesRendered() - renderedBefore : 0;
    const quint64 received = window.captureWindow()->framesReceived();
    const quint64 delivered = window.captureWindow()->framesDelivered();
    window.captureWindow()->stop();

    std::vector<double> intervals, processing;
    for (size_t i = 1; i < arrived.size(); ++i)
        intervals.push_back(ms(arrived[i] - arrived[i - 1]));
    for (size_t i = 0; i < arrived.size(); ++i)
        processing.push_back(ms(finished[i] - arrived[i]));
    const size_t shown = arrived.size();
    const double share = received ? 100.0 * double(shown) / double(received) : 0.0;
    const double longest = intervals.empty() ? 0.0 : *std::max_element(intervals.begin(), intervals.end());

    std::printf("Demo source for %.1f s, filter %d..%d, collision limit %d, maze on\n", seconds, kDemoFilter.low,
        kDemoFilter.high, kDemoFilter.collisionLimit);
    std::printf("delivered by the source  %llu\n", static_cast<unsigned long long>(received));
    std::printf("handed to the window     %llu\n", static_cast<unsigned long long>(delivered));
    std::printf("shown                    %zu\n", shown);
    std::printf("shown / delivered        %.1f %%  (goal at least 99 %%)\n", share);
    std::printf(
        "rendered per shown frame %.2f\n", shown ? static_cast<double>(rendered) / static_cast<double>(shown) : 0.0);
    std::printf("renderer threads         LP_NUM_THREADS=%s\n",
        std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(unset)");
    std::printf("median interval          %.2f ms  (longest %.1f ms)\n", median(intervals), longest);
    std::printf("median ProcessFrame      %.2f ms\n", median(processing));
    std::printf("most collisions a frame  %d, alarm counter %d, errors reported %d\n", mostCollisions,
        window.pipeline().Blink.AlarmCounter, reported);
    return 0;
}

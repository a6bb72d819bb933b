// What showing the picture costs the running program, against GStreamer's own GL sink.
//
// The main window runs on the demo source at 30 frames a second with KoldisFilter, Collision and
// Maze on, as a user would have them; at the same time glimagesink shows the same source, stretched
// to the size of the window's view, in a process of its own. Each has an X server of its own
// (Xvfb, started here), so neither draws into the other's screen. Over the same seconds the
// benchmark reads the processor time both processes (and both X servers) used, and reports:
// - the ratio of the program's CPU to glimagesink's, as the median over short intervals of the
//   ratio within each: both run at once and are read at the same moments, so work beside them on
//   the machine weighs on both halves of a pair, and an interval it upsets lands in the tails;
// - from a sample's arrival (the capture's appsink hands it out, after holding the frame until its
//   time on the clock) to the end of its paint (the frame handler returns once the view has
//   presented it): median, 90th and 99th percentile, longest; and how long the appsink held it;
// - how many frames the view rendered for each frame it showed.
//
//   showcost_bench [SECONDS] [WARMUP_SECONDS] [INTERVAL_SECONDS]
//
// Needs Xvfb on the path; DISPLAY is not used. LP_NUM_THREADS and other renderer settings in the
// environment reach both processes alike.

#include "app/AviCap32.h"
#include "capture/capturesources.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "benchprocess.h"
#include "benchstats.h"
#include "benchwindow.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "pairedratio.h"

#include <gst/gst.h>
#include <gst/gsttracer.h>
#include <gst/video/videooverlay.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

using benchprocess::cpuSeconds;
using benchprocess::loadAverage;
using benchstats::ms;
using benchwindow::kDemoFilter;

constexpr char kPeerFlag[] = "--peer";
constexpr double kCpuGoal = 0.6;  // the program's CPU against glimagesink's, at most

// The value below which that share of the sorted values lies (nearest rank).
double percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty())
        return 0.0;
    const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// ---- processes -------------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int output = -1;  // read end of the pipe the child writes to, or -1
};

// Starts a program that dies with us. Open descriptors stay open in it under the same numbers.
Child spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
    bool captureStdout)
{
    int pipeFds[2] = {-1, -1};
    if (captureStdout && pipe(pipeFds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        if (captureStdout) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        benchprocess::execOrExit(args);
    }
    Child child;
    child.pid = pid;
    if (captureStdout) {
        close(pipeFds[1]);
        child.output = pipeFds[0];
    }
    return child;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

void stop(Child& child)
{
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
}

// An X server of its own; it writes its display number to the pipe once it accepts clients.
struct XServer {
    Child process;
    std::string display;

    bool start()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        process = spawn(benchprocess::xvfbCommand(ready[1]), {}, false);
        close(ready[1]);
        display = benchprocess::readDisplay(ready[0]);
        return process.pid > 0 && !display.empty();
    }
};

// ---- the peer: glimagesink on the same source -------------------------------------------------

std::atomic<bool> peerStopping{false};

int runPeer(int width, int height)
{
    gst_init(nullptr, nullptr);
    GstElementFactory* factory = gst_element_factory_find("glimagesink");
    if (!factory) {
        std::printf("missing\n");
        return 0;
    }
    gst_object_unref(factory);
    // Stretched over a window of the view's size, as the view shows the picture in fit mode; the
    // sink draws in a window of its own inside it, as the view does inside the main window.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::printf("failed no X display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(display, window);
    XFlush(display);
    const std::string description
        = demoSourceDescription().toStdString() + " ! glimagesink name=sink force-aspect-ratio=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::printf("failed %s\n", error ? error->message : "");
        return 1;
    }
    std::atomic<unsigned long> frames{0};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer count) -> GstPadProbeReturn {
            ++*static_cast<std::atomic<unsigned long>*>(count);
            return GST_PAD_PROBE_OK;
        },
        &frames, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    std::signal(SIGTERM, [](int) { peerStopping = true; });
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto started = Clock::now();
    while (!peerStopping)
        usleep(20000);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    XCloseDisplay(display);
    std::printf("frames %lu seconds %.3f\n", frames.load(), seconds);
    return 0;
}

// ---- arrival times at the capture's appsink ---------------------------------------------------

// When a frame entered the appsink, and when the appsink handed it to the program as a sample
// (after waiting for its time on the clock).
struct Arrival {
    const void* pixels = nullptr;
    Clock::time_point entered;
    Clock::time_point handedOut;
};

// A frame is known by the address of its pixels, the same in the streaming thread and in the frame
// handler while the sample is held.
struct Arrivals {
    std::mutex lock;
    std::array<Arrival, 16> recent{};
    size_t next = 0;

    void note(const Arrival& arrival)
    {
        std::lock_guard guard(lock);
        recent[next] = arrival;
        next = (next + 1) % recent.size();
    }

    std::optional<Arrival> find(const void* pixels)
    {
        std::lock_guard guard(lock);
        for (size_t i = 0; i < recent.size(); ++i) {
            const Arrival& arrival = recent[(next + recent.size() - 1 - i) % recent.size()];
            if (arrival.pixels == pixels)
                return arrival;
        }
        return std::nullopt;
    }
};

Arrivals arrivals;
std::atomic<GstPad*> sinkFeeder{nullptr};
// The frame being pushed into the appsink on this streaming thread.
thread_local Arrival pushing;

// Runs for every buffer pushed in the process; keeps only those that enter an appsink.
void onPadPush(GObject*, GstClockTime, GstPad* pad, GstBuffer* buffer)
{
    const auto now = Clock::now();
    if (pad != sinkFeeder.load()) {
        GstPad* peer = GST_PAD_PEER(pad);
        GstObject* element = peer ? GST_OBJECT_PARENT(peer) : nullptr;
        if (!element || std::strcmp(G_OBJECT_TYPE_NAME(element), "GstAppSink") != 0)
            return;
        sinkFeeder = pad;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    pushing = Arrival{map.data, now, now};
    gst_buffer_unmap(buffer, &map);
}

// The push returns once the appsink has handed the sample out.
void onPadPushed(GObject*, GstClockTime, GstPad* pad, GstFlowReturn)
{
    if (pad != sinkFeeder.load() || !pushing.pixels)
        return;
    pushing.handedOut = Clock::now();
    arrivals.note(pushing);
    pushing.pixels = nullptr;
}

struct ArrivalTracer {
    GstTracer parent;
};
struct ArrivalTracerClass {
    GstTracerClass parentClass;
};

G_DEFINE_TYPE(ArrivalTracer, arrival_tracer, GST_TYPE_TRACER)

void arrival_tracer_class_init(ArrivalTracerClass*) { }

void arrival_tracer_init(ArrivalTracer* self)
{
    gst_tracing_register_hook(GST_TRACER(self), "pad-push-pre", reinterpret_cast<GCallback>(onPadPush));
    gst_tracing_register_hook(GST_TRACER(self), "pad-push-post", reinterpret_cast<GCallback>(onPadPushed));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], kPeerFlag) == 0)
        return runPeer(std::atoi(argv[2]), std::atoi(argv[3]));

    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const double warmup = argc > 2 ? std::atof(argv[2]) : 3.0;
    // Long enough for some 30 frames in each process, so that where a frame falls against an
    // interval's edge moves its ratio by a few percent only.
    const double interval = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 1.0;

    XServer ours;
    XServer theirs;
    if (!ours.start() || !theirs.start()) {
        std::fprintf(stderr, "showcost_bench could not start Xvfb; is it installed?\n");
        return 1;
    }
    setenv("DISPLAY", ours.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    TPlindoApplication app(argc, argv);
    int reported = 0;
    benchwindow::printReportedErrors(&reported);
    gst_init(nullptr, nullptr);
    // Lives as long as the process: its hook runs on the streaming threads.
    g_object_new(arrival_tracer_get_type(), nullptr);

    QTemporaryDir folder;
    if (!folder.isValid() || !benchprocess::makeAssets(folder.path()) || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "could not make the maze in a temporary folder\n");
        return 1;
    }
    TPlindofrm window(TPlindofrm::Options{folder.filePath("plindocam.ini")});
    if (!window.captureWindow() || !window.view().Blitter) {
        std::fprintf(stderr, "the window has no capture or no view\n");
        return 1;
    }
    // As the program shows itself.
    window.showMaximized();
    benchwindow::waitUntilExposed(window);
    QApplication::processEvents();
    benchwindow::setFilterCollisionMaze(window, kDemoFilter);
    TGLBlitter& view = *window.view().Blitter;
    const int viewWidth = view.width();
    const int viewHeight = view.height();

    Child peer = spawn({"/proc/self/exe", kPeerFlag, std::to_string(viewWidth), std::to_string(viewHeight)},
        {{"DISPLAY", theirs.display}}, true);

    bool measuring = false;
    std::vector<double> latencies, sinkHeld;
    latencies.reserve(4096);
    sinkHeld.reserve(4096);
    unsigned long unmatched = 0;
    window.captureWindow()->setFrameHandler([&](const FrameHeader& header) {
        FrameCallback(window.captureWindow(), header);
        if (!measuring)
            return;
        const auto done = Clock::now();
        if (const auto arrived = arrivals.find(header.lpData)) {
            latencies.push_back(ms(done - arrived->handedOut));
            sinkHeld.push_back(ms(arrived->handedOut - arrived->entered));
        } else {
            ++unmatched;
        }
    });
    if (!window.captureWindow()->start(QStringLiteral("demo"))) {
        std::fprintf(stderr, "the demo source did not start\n");
        stop(peer);
        return 1;
    }
    benchwindow::runFor(warmup);

    const pid_t self = getpid();
    const std::string loadBefore = loadAverage();
    const quint64 receivedBefore = window.captureWindow()->framesReceived();
    const uint64_t renderedBefore = view.FramesRendered();
    // Both processes' clocks are read together at the start and at the end of every interval.
    struct Reading {
        Clock::time_point at;
        std::optional<double> ours, peer, ourX, theirX;
    };
    const auto read = [&] {
        return Reading{Clock::now(), cpuSeconds(self), cpuSeconds(peer.pid), cpuSeconds(ours.process.pid),
            cpuSeconds(theirs.process.pid)};
    };
    std::vector<Reading> readings{read()};
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { readings.push_back(read()); });
    sampler.start(static_cast<int>(interval * 1000));
    const auto started = Clock::now();
    measuring = true;
    benchwindow::runFor(seconds);
    measuring = false;
    sampler.stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    readings.push_back(read());
    const uint64_t rendered = view.FramesRendered() - renderedBefore;
    const quint64 received = window.captureWindow()->framesReceived() - receivedBefore;
    const std::string loadAfter = loadAverage();
    window.captureWindow()->stop();

    kill(peer.pid, SIGTERM);
    const std::string peerReport = readAll(peer.output);
    close(peer.output);
    waitpid(peer.pid, nullptr, 0);
    stop(ours.process);
    stop(theirs.process);

    const auto share = [elapsed](std::optional<double> a, std::optional<double> b) {
        return a && b ? 100.0 * (*b - *a) / elapsed : -1.0;
    };
    const Reading& first = readings.front();
    const Reading& last = readings.back();
    const double ourShare = share(first.ours, last.ours);
    const double peerShare = share(first.peer, last.peer);
    // One pair per interval; the last, cut short by the end of the run, only if it is nearly whole.
    std::vector<double> ratios;
    for (size_t i = 1; i < readings.size(); ++i) {
        const Reading& a = readings[i - 1];
        const Reading& b = readings[i];
        const bool whole = std::chrono::duration<double>(b.at - a.at).count() >= 0.8 * interval;
        if (whole && a.ours && b.ours && a.peer && b.peer && *b.peer > *a.peer)
            ratios.push_back((*b.ours - *a.ours) / (*b.peer - *a.peer));
    }
    const double ratioQ1 = pairedratio::quantile(ratios, 0.25);
    const double ratioMedian = pairedratio::quantile(ratios, 0.5);
    const double ratioQ3 = pairedratio::quantile(ratios, 0.75);
    std::sort(latencies.begin(), latencies.end());
    std::sort(sinkHeld.begin(), sinkHeld.end());
    const size_t shown = latencies.size() + unmatched;

    std::printf("Demo source at 30 frames/s, filter %d..%d, collision limit %d, maze on; view %d x %d\n",
        kDemoFilter.low, kDemoFilter.high, kDemoFilter.collisionLimit, viewWidth, viewHeight);
    std::printf("measured %.1f s after %.1f s of warm-up; load average before %s, after %s\n", elapsed, warmup,
        loadBefore.c_str(), loadAfter.c_str());
    std::printf("X servers %s (program) and %s (glimagesink); LP_NUM_THREADS %s\n", ours.display.c_str(),
        theirs.display.c_str(), std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(unset)");
    std::printf("\n==== CPU, %% of one core ====\n");
    std::printf("plindocam main window    %7.1f %%\n", ourShare);
    if (peerReport.rfind("missing", 0) == 0) {
        std::printf("glimagesink              not installed (gstreamer1.0-gl); no comparison\n");
    } else {
        unsigned long peerFrames = 0;
        double peerSeconds = 0.0;
        std::sscanf(peerReport.c_str(), "frames %lu seconds %lf", &peerFrames, &peerSeconds);
        std::printf("glimagesink, same source %7.1f %%  (%.1f frames/s reached it)\n", peerShare,
            peerSeconds > 0 ? static_cast<double>(peerFrames) / peerSeconds : 0.0);
        std::printf("ratio                    %7.2f x  median of %zu intervals of %.1f s (quartiles %.2f..%.2f); "
                    "goal at most %.1f x%s\n",
            ratioMedian, ratios.size(), interval, ratioQ1, ratioQ3, kCpuGoal,
            ratios.empty() ? "" : (ratioMedian <= kCpuGoal ? " (met)" : " (MISSED)"));
        std::printf(
            "                         %7.2f x  over the whole run\n", peerShare > 0 ? ourShare / peerShare : 0.0);
    }
    std::printf("X server of the program  %7.1f %%, of glimagesink %.1f %%\n", share(first.ourX, last.ourX),
        share(first.theirX, last.theirX));

    std::printf("\n==== From the sample's arrival (the appsink hands it out) to the paint done, ms ====\n");
    std::printf("frames from the source   %llu, shown %zu (%.1f %%)\n", static_cast<unsigned long long>(received),
        shown, received ? 100.0 * static_cast<double>(shown) / static_cast<double>(received) : 0.0);
    std::printf("median %.2f  p90 %.2f  p99 %.2f  longest %.2f  (goal p99 at most 33 ms)\n", percentile(latencies, 0.5),
        percentile(latencies, 0.9), percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
    std::printf("before that the appsink held each frame for its time on the clock: median %.2f, p99 %.2f\n",
        percentile(sinkHeld, 0.5), percentile(sinkHeld, 0.99));
    if (unmatched)
        std::printf("(%lu shown frames had no arrival time)\n", unmatched);
    std::printf("frames rendered per shown frame %.2f\n",
        shown ? static_cast<double>(rendered) / static_cast<double>(shown) : 0.0);
    std::printf("errors reported %d\n", reported);
    return 0;
}

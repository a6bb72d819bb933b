// What recording costs the running program, in three measures, each run on its own:
//
//   recordcost_bench cpu [SECONDS]     (default 60)
//     Two copies of the real plindocam on the demo source with Collision on, one with "Clip on
//     alarm" (its encoder runs all the time to keep the seconds before an alarm) and one without,
//     run at once. Both processes' CPU clocks are read together once a second; reported: the median
//     over the one-second intervals of CPU(clips on) / CPU(clips off), and the ratio over the whole
//     run. Goal: at most 1.3.
//   recordcost_bench shown [SECONDS]   (default 30, for each state)
//     The main window in this process at 30 and at 66 frames a second, with KoldisFilter, Collision
//     and Maze on, in blocks of 5 s with recording (clips and the watch) on and off in turn: the
//     share of the delivered frames that were shown with recording on, against the share with it
//     off. Goal: at least 0.99.
//   recordcost_bench memory [MINUTES]  (default 30)
//     The real plindocam with clips and the watch on (segments of a minute), its resident memory
//     read every 10 s: at 5 minutes (at half the run in runs under 10 minutes) and at the end.
//     Goal: the end at most 20 MB above the value at 5 minutes.
//
// Every copy of the program runs in a folder of its own (bin/ with the executable and its
// plindocam.ini, work/ made by the assets generator) on an X server of its own (Xvfb, started here:
// DISPLAY is not used), so no window covers another's; Connect is clicked with xdotool. Anything
// that cannot start, or a program that ends before its time, fails the run.

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "benchprocess.h"
#include "benchwindow.h"
#include "capture/capturesources.h"
#include "pairedratio.h"
#include "record/recorder.h"
#include "settings/settingsmodel.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;
using benchprocess::cpuSeconds;
using benchprocess::loadAverage;
using benchwindow::kDemoFilter;

constexpr double kCpuGoal = 1.3;
constexpr double kShownGoal = 0.99;
constexpr double kGrowthGoalMb = 20.0;

// A Ctrl-C or a kill ends the run through the same path as a failure, so every child is stopped.
std::atomic<bool> interrupted{false};

struct Failure {
    std::string what;
};

[[noreturn]] void fail(const std::string& what)
{
    throw Failure{what};
}

Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void sleepFor(double seconds)
{
    const Clock::time_point until = after(seconds);
    while (Clock::now() < until) {
        if (interrupted)
            fail("interrupted");
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(100)));
    }
}

// ---- processes -------------------------------------------------------------------------------

// A program that dies with us, and is stopped when this goes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Output goes to the pipe `output` (or to the file `log`, or nowhere); cwd empty: ours.
    bool start(const std::vector<std::string>& args, const Env& env, const std::string& cwd = {},
        const std::string& log = {}, int output = -1)
    {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            const int out = output >= 0 ? output : open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(output < 0 ? out : open("/dev/null", O_WRONLY), STDERR_FILENO);
            benchprocess::execOrExit(args);
        }
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }

    // False once it has ended; its exit status is then kept.
    bool alive()
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }

    int status() const { return status_; }

    std::string howItEnded() const
    {
        return WIFSIGNALED(status_) ? "was killed by signal " + std::to_string(WTERMSIG(status_))
                                    : "ended with exit code " + std::to_string(WEXITSTATUS(status_));
    }

    // Waits for its end; false when it did not end in time (it is then killed).
    bool wait(double seconds)
    {
        for (const Clock::time_point until = after(seconds); Clock::now() < until;) {
            if (!alive())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return false;
    }

    // SIGTERM, and SIGKILL for one that does not end within 10 s.
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500 && alive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Runs a tool to its end; its standard output when it succeeded.
std::optional<std::string> runTool(const std::vector<std::string>& args, const Env& env = {})
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    Child child;
    const bool started = child.start(args, env, {}, {}, fds[1]);
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; started && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (!started || !child.wait(30) || !WIFEXITED(child.status()) || WEXITSTATUS(child.status()) != 0)
        return std::nullopt;
    return text;
}

// An X server of its own; it writes its display number to the pipe once it accepts clients.
struct XServer {
    Child process;
    std::string display;

    void start()
    {
        int ready[2];
        if (pipe(ready) != 0)
            fail("no pipe for Xvfb");
        process.start(benchprocess::xvfbCommand(ready[1]), {});
        close(ready[1]);
        display = benchprocess::readDisplay(ready[0]);
        if (display.empty())
            fail("Xvfb did not start; is it installed (xvfb)?");
    }
};

// Resident memory in MB (VmRSS); empty once the process is gone.
std::optional<double> residentMb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return std::nullopt;
}

// The names of a process's threads: GStreamer names a streaming thread after its element and pad.
bool hasThread(pid_t pid, const std::string& prefix)
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// The capture's source and the recorder's encoder input ("appsrc name=frames").
constexpr char kCaptureThread[] = "videotestsrc";
constexpr char kEncoderThread[] = "frames:src";

// ---- the real program in a folder of its own ---------------------------------------------------

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string name = (fs::temp_directory_path() / "recordcost-XXXXXX").string();
        if (!mkdtemp(name.data()))
            fail("no temporary folder");
        path = name;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

class Program {
public:
    Program(std::string name, fs::path root) : name_(std::move(name)), root_(std::move(root)) { }

    // Lays out bin/ and work/, starts the program on an X server of its own and clicks Connect;
    // returns once the capture runs (and the encoder, when recording is on).
    void start(const std::string& ini, bool recording)
    {
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "work");
        fs::copy_file(PLINDOCAM, root_ / "bin" / "plindocam");
        if (!runTool({PLINDO_MAKEASSETS, (root_ / "work").string()}))
            fail("the assets generator failed in " + (root_ / "work").string());
        std::ofstream(root_ / "bin" / "plindocam.ini") << ini;
        x_.start();
        if (!process_.start({(root_ / "bin" / "plindocam").string()}, {{"DISPLAY", x_.display}},
                (root_ / "work").string(), log()))
            fail("plindocam (" + name_ + ") could not be started");
        const auto [window, height] = findWindow();
        // Connect sits in the bottom strip of the camera side, 79 pixels high, 1 pixel in, above the
        // status line of 20 pixels (as the end-to-end tests click it).
        const std::string x = std::to_string(1 + 8 + 37);
        const std::string y = std::to_string(height - 20 - 1 - 79 + 6 + 12);
        for (int attempt = 0; attempt < 3 && !hasThread(pid(), kCaptureThread); ++attempt) {
            if (!runTool({"xdotool", "mousemove", "--window", window, x, y, "click", "1"}, display()))
                fail("xdotool could not click Connect of plindocam (" + name_ + ")");
            for (int i = 0; i < 50 && !hasThread(pid(), kCaptureThread); ++i)
                sleepFor(0.1);
        }
        if (!hasThread(pid(), kCaptureThread))
            fail("plindocam (" + name_ + ") shows no capture after Connect\n" + logText());
        for (int i = 0; i < 100 && recording && !hasThread(pid(), kEncoderThread); ++i)
            sleepFor(0.1);
        check(recording);
    }

    // Fails unless the program runs, its capture too, and its encoder exactly when recording is on.
    void check(bool recording)
    {
        if (!process_.alive())
            fail("plindocam (" + name_ + ") " + process_.howItEnded() + "\n" + logText());
        if (!hasThread(pid(), kCaptureThread))
            fail("plindocam (" + name_ + ") shows no capture after Connect\n" + logText());
        if (hasThread(pid(), kEncoderThread) != recording)
            fail("plindocam (" + name_ + ") has " + (recording ? "no" : "an") + " encoder running\n" + logText());
    }

    // Ends it as a user closes it; false when it did not end well.
    bool finish()
    {
        if (!process_.alive())
            return false;
        kill(pid(), SIGTERM);
        return process_.wait(30) && WIFEXITED(process_.status()) && WEXITSTATUS(process_.status()) == 0;
    }

    pid_t pid() const { return process_.pid(); }
    const std::string& name() const { return name_; }
    fs::path work() const { return root_ / "work"; }

    // Lines of the event log holding `event` as the event.
    int events(const std::string& event) const
    {
        std::ifstream log(work() / "events.csv");
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find("," + event + ",") != std::string::npos;
        return count;
    }

private:
    Env display() const { return {{"DISPLAY", x_.display}}; }
    std::string log() const { return (root_ / "out.log").string(); }
    std::string logText() const
    {
        std::ifstream file(log());
        std::stringstream text;
        text << file.rdbuf();
        return "its output:\n" + text.str();
    }

    // The main window, which may be mapped more than once while it settles: the one that stays at
    // its full width. Its id and height.
    std::pair<std::string, int> findWindow()
    {
        for (int i = 0; i < 150; ++i) {
            if (!process_.alive())
                fail("plindocam (" + name_ + ") ended before its window appeared\n" + logText());
            const auto ids = runTool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid()),
                                         "--name", "^Plindofrm$"},
                display());
            std::istringstream list(ids.value_or(""));
            for (std::string id; list >> id;) {
                std::istringstream geometry(
                    runTool({"xdotool", "getwindowgeometry", "--shell", id}, display()).value_or(""));
                int width = 0, height = 0;
                for (std::string line; std::getline(geometry, line);) {
                    if (line.rfind("WIDTH=", 0) == 0)
                        width = std::atoi(line.c_str() + 6);
                    if (line.rfind("HEIGHT=", 0) == 0)
                        height = std::atoi(line.c_str() + 7);
                }
                if (width >= 1000) {
                    sleepFor(0.5);
                    return {id, height};
                }
            }
            sleepFor(0.2);
        }
        fail("the main window of plindocam (" + name_ + ") did not appear on " + x_.display + "\n" + logText());
    }

    std::string name_;
    fs::path root_;
    XServer x_;  // outlives the program, declared before it
    Child process_;
};

void needXdotool()
{
    if (!runTool({"xdotool", "--version"}))
        fail("xdotool is not installed; it clicks Connect (apt install xdotool)");
}

const char* met(bool goalMet)
{
    return goalMet ? "met" : "MISSED";
}

// ---- cpu -------------------------------------------------------------------------------------

int runCpu(double seconds)
{
    constexpr double kWarmup = 5.0;
    needXdotool();
    TempFolder folder;
    const std::string ini = "[capture]\nsource=demo\n[settings]\ncollision=1\n[record]\nclips=";
    Program on("clips on", folder.path / "a");
    Program off("clips off", folder.path / "b");
    on.start(ini + "1\n", true);
    off.start(ini + "0\n", false);
    sleepFor(kWarmup);

    struct Reading {
        std::optional<double> on, off;
    };
    const auto read = [&] { return Reading{cpuSeconds(on.pid()), cpuSeconds(off.pid())}; };
    const std::string loadBefore = loadAverage();
    std::vector<Reading> readings{read()};
    const auto started = Clock::now();
    for (int i = 1; i <= static_cast<int>(seconds); ++i) {
        const auto due = started + std::chrono::seconds(i);
        sleepFor(std::chrono::duration<double>(due - Clock::now()).count());
        readings.push_back(read());
        on.check(true);
        off.check(false);
        if (!readings.back().on || !readings.back().off)
            fail("cannot read the CPU clocks of plindocam");
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    on.check(true);
    off.check(false);
    const std::string loadAfter = loadAverage();

    std::vector<double> ratios;
    for (size_t i = 1; i < readings.size(); ++i) {
        const double usedOff = *readings[i].off - *readings[i - 1].off;
        if (usedOff > 0)
            ratios.push_back((*readings[i].on - *readings[i - 1].on) / usedOff);
    }
    if (ratios.empty())
        fail("no interval to measure");
    const double totalOn = *readings.back().on - *readings.front().on;
    const double totalOff = *readings.back().off - *readings.front().off;
    const int alarms = on.events("alarm");
    const bool endedWell = on.finish() & off.finish();
    const double q1 = pairedratio::quantile(ratios, 0.25);
    const double median = pairedratio::quantile(ratios, 0.5);
    const double q3 = pairedratio::quantile(ratios, 0.75);

    std::printf("Demo source at 30 frames/s, Collision on; two copies of plindocam at once, each on its own Xvfb\n");
    std::printf("measured %.1f s after %.1f s of warm-up; load average before %s, after %s\n", elapsed, kWarmup,
        loadBefore.c_str(), loadAfter.c_str());
    std::printf("CPU, %% of one core: clips on %.1f %%, clips off %.1f %%\n", 100 * totalOn / elapsed,
        100 * totalOff / elapsed);
    std::printf("CPU(clips on) / CPU(clips off): median %.3f over %zu intervals of 1 s (quartiles %.3f..%.3f); "
                "goal at most %.1f (%s)\n",
        median, ratios.size(), q1, q3, kCpuGoal, met(median <= kCpuGoal));
    std::printf("                                over the whole run %.3f\n", totalOff > 0 ? totalOn / totalOff : 0.0);
    std::printf("alarms in the run with clips on %d, clips saved %d\n", alarms, on.events("clip saved"));
    if (!endedWell)
        fail("a copy of plindocam did not end well when closed");
    return 0;
}

// ---- memory ----------------------------------------------------------------------------------

int runMemory(double minutes)
{
    constexpr double kEvery = 10.0;
    needXdotool();
    TempFolder folder;
    Program program("clips and watch on", folder.path / "a");
    program.start("[capture]\nsource=demo\n[settings]\ncollision=1\n[record]\nclips=1\nwatch=1\nsegment=1\n", true);
    // The first minutes fill what the program keeps (the before-time, the renderer's caches): the
    // growth after them is what a long watch would add.
    const int samples = std::max(2, static_cast<int>(minutes * 60 / kEvery + 0.5));
    const int referenceSample = minutes >= 10 ? static_cast<int>(5 * 60 / kEvery) : samples / 2;
    const auto at = [&](int sample) { return sample * kEvery / 60; };
    std::vector<double> rss;
    std::string line;  // a minute's samples
    const auto started = Clock::now();
    std::printf("resident memory (VmRSS) of plindocam with clips and the watch on, every %.0f s:\n", kEvery);
    for (int i = 0; i <= samples; ++i) {
        sleepFor(std::chrono::duration<double>(started + std::chrono::seconds(i * int(kEvery)) - Clock::now()).count());
        program.check(true);
        const std::optional<double> mb = residentMb(program.pid());
        if (!mb)
            fail("cannot read the memory of plindocam");
        rss.push_back(*mb);
        char sample[16];
        std::snprintf(sample, sizeof sample, " %.1f", *mb);
        line += sample;
        if ((i > 0 && i % 6 == 0) || i == samples) {
            std::printf("%s   (to %.1f min)\n", line.c_str(), at(i));
            std::fflush(stdout);
            line.clear();
        }
    }
    const int alarms = program.events("alarm");
    const bool endedWell = program.finish();
    const double growth = rss.back() - rss[referenceSample];
    std::printf("at Connect %.1f MB, at %.1f min %.1f MB, at the end (%.1f min) %.1f MB, largest %.1f MB\n",
        rss.front(), at(referenceSample), rss[referenceSample], at(samples), rss.back(),
        *std::max_element(rss.begin(), rss.end()));
    std::printf("growth from %.1f min to the end %+.1f MB; goal at most %+.0f MB (%s)\n", at(referenceSample),
        growth, kGrowthGoalMb, met(growth <= kGrowthGoalMb));
    std::printf("alarms %d, clips saved %d, watch segments saved %d, recording paused %d times\n", alarms,
        program.events("clip saved"), program.events("segment saved"), program.events("recording paused"));
    if (!endedWell)
        fail("plindocam did not end well when closed");
    if (program.events("segment saved") == 0)
        fail("plindocam saved no segment of the watch");
    return 0;
}

// ---- shown -----------------------------------------------------------------------------------

// The event loop for a while, unless the run is to end.
void runFor(double seconds)
{
    if (interrupted)
        fail("interrupted");
    benchwindow::runFor(seconds);
}

int runShown(double seconds, int argc, char** argv)
{
    // Blocks of each state in turn (off on on off ...), so that a slow spell of the machine weighs
    // on both; a block is counted from a second after the switch, once the encoder is built or gone.
    constexpr double kBlock = 5.0;
    constexpr double kSettle = 1.0;
    const int blocks = std::max(1, static_cast<int>(std::ceil(seconds / kBlock)));

    XServer x;
    x.start();
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    TPlindoApplication app(argc, argv);
    int reported = 0;
    benchwindow::printReportedErrors(&reported);
    QTemporaryDir folder;
    if (!folder.isValid() || !benchprocess::makeAssets(folder.path()) || !QDir::setCurrent(folder.path()))
        fail("could not make the maze in a temporary folder");
    TPlindofrm window(TPlindofrm::Options{folder.filePath("plindocam.ini")});
    if (!window.captureWindow())
        fail("the window has no capture");
    window.showMaximized();
    benchwindow::waitUntilExposed(window);
    benchwindow::setFilterCollisionMaze(window, kDemoFilter);
    quint64 shown = 0;
    window.captureWindow()->setFrameHandler([&](const FrameHeader& header) {
        ++shown;
        FrameCallback(window.captureWindow(), header);
    });
    const auto setRecording = [&](bool on) {
        window.settings().setRecordClips(on);
        window.settings().setRecordWatch(on);
    };

    std::printf("Main window in this process, filter %d..%d, collision limit %d, maze on; blocks of %.0f s, "
                "%d with recording (clips and the watch) on and %d off\n",
        kDemoFilter.low, kDemoFilter.high, kDemoFilter.collisionLimit, kBlock, blocks, blocks);
    for (const int rate : {30, 66}) {
        // The demo scene at this rate.
        const QString source = demoSourceDescription().replace("framerate=30/1", QString("framerate=%1/1").arg(rate));
        if (!source.contains(QString("framerate=%1/1").arg(rate)))
            fail("the demo source has no frame rate of 30/1 to change: " + source.toStdString());
        setRecording(false);
        window.settings().setCaptureSource(source);
        window.findChild<QPushButton*>("btnConnect")->click();
        runFor(3.0);
        if (window.captureWindow()->framesReceived() == 0)
            fail("the source at " + std::to_string(rate) + " frames/s delivered nothing");
        struct Totals {
            quint64 delivered = 0, shown = 0;
            qint64 encoderIn = 0, encoded = 0;
        } totals[2];
        for (int block = 0; block < 2 * blocks; ++block) {
            const bool on = (block % 4 == 1) || (block % 4 == 2);
            setRecording(on);
            runFor(kSettle);
            const quint64 delivered0 = window.captureWindow()->framesReceived(), shown0 = shown;
            const qint64 in0 = window.recorder().framesIn(), encoded0 = window.recorder().framesEncoded();
            runFor(kBlock);
            Totals& t = totals[on];
            t.delivered += window.captureWindow()->framesReceived() - delivered0;
            t.shown += shown - shown0;
            t.encoderIn += window.recorder().framesIn() - in0;
            t.encoded += window.recorder().framesEncoded() - encoded0;
        }
        const auto share
            = [](const Totals& t) { return t.delivered ? double(t.shown) / double(t.delivered) : 0.0; };
        const double ratio = share(totals[0]) > 0 ? share(totals[1]) / share(totals[0]) : 0.0;
        std::printf("%d frames/s: recording off %llu of %llu delivered shown (%.2f %%), on %llu of %llu (%.2f %%)\n",
            rate, static_cast<unsigned long long>(totals[0].shown), static_cast<unsigned long long>(totals[0].delivered),
            100 * share(totals[0]), static_cast<unsigned long long>(totals[1].shown),
            static_cast<unsigned long long>(totals[1].delivered), 100 * share(totals[1]));
        std::printf("    share on / share off %.4f; goal at least %.2f (%s); encoder took %lld frames, gave back %lld\n",
            ratio, kShownGoal, met(ratio >= kShownGoal), static_cast<long long>(totals[1].encoderIn),
            static_cast<long long>(totals[1].encoded));
        std::fflush(stdout);
        if (totals[1].encoded == 0 || totals[0].encoderIn != 0)
            fail("the recording did not follow its settings: it encoded " + std::to_string(totals[1].encoded)
                + " frames while on, took " + std::to_string(totals[0].encoderIn) + " while off");
    }
    setRecording(false);
    window.captureWindow()->stop();
    std::printf("errors reported %d\n", reported);
    if (reported)
        fail("the program reported errors");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    const std::string measure = argc > 1 ? argv[1] : "";
    const double amount = argc > 2 ? std::atof(argv[2]) : 0.0;
    try {
        if (measure == "cpu")
            return runCpu(amount > 0 ? amount : 60.0);
        if (measure == "shown")
            return runShown(amount > 0 ? amount : 30.0, argc, argv);
        if (measure == "memory")
            return runMemory(amount > 0 ? amount : 30.0);
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "recordcost_bench %s FAILED: %s\n", measure.c_str(), failure.what.c_str());
        return 1;
    } catch (const fs::filesystem_error& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "recordcost_bench %s FAILED: %s\n", measure.c_str(), error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s cpu [SECONDS] | shown [SECONDS] | memory [MINUTES]\n", argv[0]);
    return 2;
}

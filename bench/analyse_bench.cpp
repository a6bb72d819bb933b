// What the analysis of recordings costs beside decoding alone, on recordings of the demo scene (the
// white ball over the brick-red backdrop, 8-bit 4:2:0 H.264 in Matroska, as the program's clips) made
// here:
//   - against the limit of any analysis, GStreamer decoding the file bare (gst-launch-1.0 filesrc !
//     decodebin ! fakesink, in the decoder's own format), both as processes of their own: one
//     recording at 640 x 480, 1280 x 720 and 1920 x 1080; --jobs 4 on four files against four bare
//     decoders started at once; the fixed cost of a recording (a file of one frame) against
//     gst-launch's. Each side's best time of the repeats (the run least slowed by the rest of a shared
//     machine), and beside it the median of the ratios taken within one repeat, and the median of
//     the ratios less each side's cost of the file of one frame (the frames' part, and the report
//     picture's part that grows with the frames);
//   - at 640 x 480, as before: the real program's --analyse against decoding the same file in this
//     process to 640 x 480 BGR (decodebin ! videoconvert ! videoscale ! appsink), and against the
//     analysis's own decoding alone (to 4:2:0 planes at the decoder's size, which the analysis scales
//     and turns into BGR itself), so that the analysis's part shows;
//   - --jobs 4 on four copies against four decodings at once, and against --jobs 1 on the same four;
//   - the largest resident memory of --jobs 1 and --jobs 4, and the difference a job makes.
// Each ratio is taken within one repeat (its two sides run one right after the other, in turn first),
// so a machine shared with other work moves both alike. The program's times include its start (the
// application, GStreamer's registry), as gst-launch's do.
// Usage: analyse_bench [SECONDS [REPEATS]]   (the recordings' length, default 30; repeats, default 5)

#include "benchstats.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kJobs = 4;

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

using benchstats::median;

bool launch(const std::string& description)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "cannot make %s: %s\n", description.c_str(), error ? error->message : "?");
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// Decodes path to its end through chain into an appsink pulled on this thread; the frames.
long decodeOnly(const std::string& path, const std::string& chain)
{
    const std::string description = "filesrc location=\"" + path + "\" ! decodebin ! " + chain + " ! appsink name=out sync=false max-buffers=4";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    long frames = 0;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        ++frames;
        gst_sample_unref(sample);
    }
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return frames;
}

struct Child {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// The program with arguments in folder, to its end: its time and its largest resident memory.
Child runProgram(const std::string& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), PLINDO_EXECUTABLE);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Child child;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        return child;
    }
    // The high-water mark of its memory, read while it runs (the one wait4 reports includes what this
    // process held when the child was made), on a thread of its own: the end is waited for here, so
    // that the time is the child's to the millisecond, as the bare decoders' are, not to the next look.
    int status = 0;
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        while (!ended) {
            if (FILE* file = std::fopen(statusPath.c_str(), "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, file))
                    if (std::strncmp(line, "VmHWM:", 6) == 0)
                        child.maxRssKb = std::max(child.maxRssKb, std::atol(line + 6));
                std::fclose(file);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    waitpid(pid, &status, 0);
    child.seconds = seconds(std::chrono::steady_clock::now() - start);
    ended = true;
    watcher.join();
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The commands started at once in folder, to the end of the last: the time that took.
double runTogether(const std::string& folder, const std::vector<std::vector<std::string>>& commands)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (std::vector<std::string> command : commands) {
        std::vector<char*> argv;
        for (std::string& argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            pids.push_back(pid);
        else
            std::perror("posix_spawnp");
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "%s ended with status %d\n", commands.front().front().c_str(), status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return seconds(std::chrono::steady_clock::now() - start);
}

// A ratio of the bare decode's time to the analysis's (1 is the decoder's speed): of the best times
// and the median of the ratios within a repeat.
struct Against {
    std::vector<double> bare, analysis;
    void add(double bareSeconds, double analysisSeconds)
    {
        bare.push_back(bareSeconds);
        analysis.push_back(analysisSeconds);
    }
    double best() const
    {
        return *std::min_element(bare.begin(), bare.end()) / *std::min_element(analysis.begin(), analysis.end());
    }
    double medianRatio() const
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < bare.size(); ++i)
            ratios.push_back(bare[i] / analysis[i]);
        return median(ratios);
    }
    double spread() const
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < bare.size(); ++i)
            ratios.push_back(bare[i] / analysis[i]);
        return *std::max_element(ratios.begin(), ratios.end()) - *std::min_element(ratios.begin(), ratios.end());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const int length = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int frames = length * 30;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    auto at = [&](const std::string& name) { return folder + "/" + name; };

    // The maze of upright walls, the settings, and the recording with three copies of it.
    {
        std::vector<unsigned char> bmp(54 + 640 * 480 * 3, 0);
        const unsigned char header[54] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0x80, 2, 0, 0, 0xE0, 1, 0, 0, 1, 0, 24};
        std::memcpy(bmp.data(), header, sizeof header);
        const uint32_t size = uint32_t(bmp.size());
        std::memcpy(&bmp[2], &size, 4);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (x % 80 < 4)
                    std::memset(&bmp[54 + (size_t(y) * 640 + x) * 3], 255, 3);
        QFile maze(QString::fromStdString(at("maze24.bmp")));
        maze.open(QIODevice::WriteOnly);
        maze.write(reinterpret_cast<const char*>(bmp.data()), qint64(bmp.size()));
        QFile ini(QString::fromStdString(at("bench.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[settings]\ndrempel3=20\n[alarm]\nframes=2\ngap=0\n");
    }
    // The demo scene at each size, as the program records it (BGR from the source, 4:2:0 in the file).
    const std::array<std::pair<int, int>, 3> sizes = {{{640, 480}, {1280, 720}, {1920, 1080}}};
    const auto sizeName = [](const std::pair<int, int>& size) { return std::to_string(size.first) + "x" + std::to_string(size.second); };
    const auto record = [&](const std::pair<int, int>& size, int count, const std::string& name) {
        return launch("videotestsrc pattern=ball foreground-color=0xffffffff background-color=0xffb43c1e num-buffers="
            + std::to_string(count) + " ! video/x-raw,format=BGR,width=" + std::to_string(size.first) + ",height="
            + std::to_string(size.second) + ",framerate=30/1 ! videoconvert ! video/x-raw,format=I420"
            " ! x264enc speed-preset=ultrafast key-int-max=30 ! matroskamux ! filesink location=\"" + at(name) + "\"");
    };
    std::fprintf(stderr, "making recordings of %d s (%d frames)...\n", length, frames);
    for (const auto& size : sizes)
        if (!record(size, frames, sizeName(size) + ".mkv"))
            return 1;
    if (!QFile::copy(QString::fromStdString(at("640x480.mkv")), QString::fromStdString(at("0.mkv"))))
        return 1;
    // The program's start and finish without frames to speak of: what each of its times holds besides.
    if (!record(sizes[0], 1, "one.mkv"))
        return 1;
    std::vector<std::string> inputs = {"0.mkv"};
    for (int i = 1; i < kJobs; ++i) {
        inputs.push_back(std::to_string(i) + ".mkv");
        QFile::copy(QString::fromStdString(at("0.mkv")), QString::fromStdString(at(inputs.back())));
    }

    const std::string plainChain = "videoconvert ! videoscale ! video/x-raw,format=BGR,width=640,height=480";
    // The analysis's decoding: the decoder's pictures as they come, at their own size.
    const std::string analysisChain = "video/x-raw,format=I420";
    const std::vector<std::string> common = {"--settings", "bench.ini", "--jobs"};
    int run = 0;
    auto analyse = [&](const std::vector<std::string>& files, int jobs) {
        std::vector<std::string> arguments = {"--analyse"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        arguments.insert(arguments.end(), common.begin(), common.end());
        arguments.push_back(std::to_string(jobs));
        arguments.push_back("--out");
        arguments.push_back("out" + std::to_string(run++));
        const Child child = runProgram(folder, arguments);
        if (child.status != 0)
            std::fprintf(stderr, "the analysis ended with status %d\n", child.status);
        QDir(QString::fromStdString(at("out" + std::to_string(run - 1)))).removeRecursively();
        return child;
    };
    auto timed = [](const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return seconds(std::chrono::steady_clock::now() - start);
    };
    auto decodeMany = [&](const std::string& chain) {
        std::vector<std::thread> threads;
        for (const std::string& input : inputs)
            threads.emplace_back([&, input] { decodeOnly(at(input), chain); });
        for (std::thread& thread : threads)
            thread.join();
    };

    std::vector<double> oneRatio, oneOwnRatio, oneOwnFrameRatio, oneFps, decodeFps, ownFps, fixedCost, fourRatio, fourSpeedup, fourFps;
    std::vector<double> rssOne, rssFour;
    long decoded = 0;
    // Against the bare decode, as processes both.
    const auto bare = [&](const std::string& file) {
        return std::vector<std::string>{"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "decodebin", "!", "fakesink",
            "sync=false"};
    };
    std::array<Against, 3> atSize;
    Against fourJobs, fixed;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const bool analysisFirst = repeat % 2 == 0;
        const auto compare = [&](Against& against, const std::vector<std::vector<std::string>>& bareSide,
                              const std::vector<std::string>& files, int jobs) {
            double bareSeconds = 0, analysisSeconds = 0;
            if (!analysisFirst)
                bareSeconds = runTogether(folder, bareSide);
            analysisSeconds = analyse(files, jobs).seconds;
            if (analysisFirst)
                bareSeconds = runTogether(folder, bareSide);
            against.add(bareSeconds, analysisSeconds);
        };
        for (size_t i = 0; i < sizes.size(); ++i)
            compare(atSize[i], {bare(sizeName(sizes[i]) + ".mkv")}, {sizeName(sizes[i]) + ".mkv"}, 1);
        std::vector<std::vector<std::string>> fourBare;
        for (const std::string& input : inputs)
            fourBare.push_back(bare(input));
        compare(fourJobs, fourBare, inputs, kJobs);
        compare(fixed, {bare("one.mkv")}, {"one.mkv"}, 1);
        std::fprintf(stderr, "repeat %d against the bare decode: %.2f %.2f %.2f, 4 jobs %.2f, fixed cost %.2f\n", repeat + 1,
            atSize[0].bare.back() / atSize[0].analysis.back(), atSize[1].bare.back() / atSize[1].analysis.back(),
            atSize[2].bare.back() / atSize[2].analysis.back(), fourJobs.bare.back() / fourJobs.analysis.back(),
            fixed.analysis.back() / fixed.bare.back());
    }

    for (int repeat = 0; repeat < repeats; ++repeat) {
        const bool analysisFirst = repeat % 2 == 0;
        double plain = 0, own = 0;
        Child one;
        auto decodeSide = [&] {
            plain = timed([&] { decoded = decodeOnly(at("0.mkv"), plainChain); });
            own = timed([&] { decodeOnly(at("0.mkv"), analysisChain); });
        };
        if (analysisFirst) {
            one = analyse({"0.mkv"}, 1);
            decodeSide();
        } else {
            decodeSide();
            one = analyse({"0.mkv"}, 1);
        }
        const double fixed = analyse({"one.mkv"}, 1).seconds;
        oneRatio.push_back(plain / one.seconds);
        oneOwnRatio.push_back(own / one.seconds);
        oneOwnFrameRatio.push_back(own / std::max(one.seconds - fixed, 1e-3));
        oneFps.push_back(frames / one.seconds);
        decodeFps.push_back(decoded / plain);
        ownFps.push_back(frames / own);
        fixedCost.push_back(fixed);

        double together = 0;
        Child four, single;
        if (analysisFirst) {
            four = analyse(inputs, kJobs);
            single = analyse(inputs, 1);
            together = timed([&] { decodeMany(plainChain); });
        } else {
            together = timed([&] { decodeMany(plainChain); });
            single = analyse(inputs, 1);
            four = analyse(inputs, kJobs);
        }
        fourRatio.push_back(together / four.seconds);
        fourSpeedup.push_back(single.seconds / four.seconds);
        fourFps.push_back(kJobs * frames / four.seconds);
        rssOne.push_back(double(single.maxRssKb));
        rssFour.push_back(double(four.maxRssKb));
        std::fprintf(stderr, "repeat %d: analysis %.2f s, decode %.2f s (own chain %.2f s); jobs 4 %.2f s, jobs 1 %.2f s, 4 decoders %.2f s\n",
            repeat + 1, one.seconds, plain, own, four.seconds, single.seconds, together);
    }
    if (decoded != frames)
        std::fprintf(stderr, "note: the decoder gave %ld frames of %d\n", decoded, frames);

    std::printf("recordings of the demo scene: %d frames each, H.264 4:2:0 in Matroska; %d repeats\n", frames, repeats);
    std::printf("against the bare decode (gst-launch-1.0 ... ! decodebin ! fakesink), of the best times (median of the repeats' ratios, their spread):\n");
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Less each side's cost of a file of one frame from the same repeat: the frames' part alone.
        std::vector<double> framesOnly;
        for (int repeat = 0; repeat < repeats; ++repeat)
            framesOnly.push_back((atSize[i].bare[size_t(repeat)] - fixed.bare[size_t(repeat)])
                / std::max(atSize[i].analysis[size_t(repeat)] - fixed.analysis[size_t(repeat)], 1e-3));
        std::printf("  --analyse, one file of %-9s       %.2f of its speed (%.2f, %.2f); less the fixed costs %.2f\n",
            sizeName(sizes[i]).c_str(), atSize[i].best(), atSize[i].medianRatio(), atSize[i].spread(), median(framesOnly));
    }
    std::printf("  --jobs %d on %d files of 640x480:      %.2f of %d bare decoders at once (%.2f, %.2f)\n", kJobs, kJobs,
        fourJobs.best(), kJobs, fourJobs.medianRatio(), fourJobs.spread());
    std::printf("  fixed cost (a file of one frame):     %.3f s, %.2f x gst-launch's %.3f s (%.2f)\n",
        *std::min_element(fixed.analysis.begin(), fixed.analysis.end()), 1 / fixed.best(),
        *std::min_element(fixed.bare.begin(), fixed.bare.end()), 1 / fixed.medianRatio());
    std::printf("at 640 x 480, medians of %d repeats:\n", repeats);
    std::printf("decode only (decodebin ! videoconvert ! videoscale ! appsink): %.0f frames/s\n", median(decodeFps));
    std::printf("the analysis's decoding alone (to 4:2:0 at the decoder's size): %.0f frames/s\n", median(ownFps));
    std::printf("--analyse, one file:                    %.0f frames/s\n", median(oneFps));
    std::printf("  analysis / decode only:               %.2f of its speed\n", median(oneRatio));
    std::printf("  analysis / its own decoding alone:    %.2f of its speed\n", median(oneOwnRatio));
    std::printf("  the same without start and finish (%.2f s): %.2f\n", median(fixedCost), median(oneOwnFrameRatio));
    std::printf("--jobs %d on %d files:                    %.0f frames/s in all\n", kJobs, kJobs, median(fourFps));
    std::printf("  against %d decoders at once:           %.2f of their speed\n", kJobs, median(fourRatio));
    std::printf("  against --jobs 1 on the same files:   %.2f x faster\n", median(fourSpeedup));
    const double one = median(rssOne) / 1024, four = median(rssFour) / 1024;
    std::printf("largest resident memory: --jobs 1 %.0f MB, --jobs %d %.0f MB: %.0f MB a job more\n", one, kJobs, four,
        (four - one) / (kJobs - 1));
    return 0;
}

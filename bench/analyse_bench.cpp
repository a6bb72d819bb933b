// What the analysis of recordings costs beside decoding alone, on one recording of the test ball
// (640 x 480, 8-bit 4:2:0 H.264 in Matroska, as the program's clips) made here:
//   - the real program's --analyse against decoding the same file in this process to 640 x 480 BGR
//     (decodebin ! videoconvert ! videoscale ! appsink), and against the analysis's own decoding alone
//     (to 4:2:0 planes, which the analysis turns into BGR itself), so that the analysis's part shows;
//   - --jobs 4 on four copies against four decodings at once, and against --jobs 1 on the same four;
//   - the largest resident memory of --jobs 1 and --jobs 4, and the difference a job makes.
// Every figure is a median of 3 repeats, each ratio taken within one repeat (its two sides run one
// right after the other, in turn first), so a machine shared with other work moves both alike. The
// program's times include its start (the application, GStreamer's registry), a few tenths of a second.
// Usage: analyse_bench [SECONDS]   (the recording's length, default 60)

#include "benchstats.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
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

constexpr int kRepeats = 3;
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
    // The high-water mark of its memory, read while it runs: the one wait4 reports includes what this
    // process held when the child was made.
    int status = 0;
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (FILE* file = std::fopen(statusPath.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, file))
                if (std::strncmp(line, "VmHWM:", 6) == 0)
                    child.maxRssKb = std::max(child.maxRssKb, std::atol(line + 6));
            std::fclose(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.seconds = seconds(std::chrono::steady_clock::now() - start);
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const int length = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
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
    std::fprintf(stderr, "making a recording of %d s (%d frames)...\n", length, frames);
    if (!launch("videotestsrc pattern=ball num-buffers=" + std::to_string(frames)
            + " ! video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! x264enc speed-preset=ultrafast key-int-max=30"
              " ! matroskamux ! filesink location=\"" + at("0.mkv") + "\""))
        return 1;
    // The program's start and finish without frames to speak of: what each of its times holds besides.
    if (!launch("videotestsrc pattern=ball num-buffers=1 ! video/x-raw,format=I420,width=640,height=480,framerate=30/1"
                " ! x264enc speed-preset=ultrafast ! matroskamux ! filesink location=\"" + at("one.mkv") + "\""))
        return 1;
    std::vector<std::string> inputs = {"0.mkv"};
    for (int i = 1; i < kJobs; ++i) {
        inputs.push_back(std::to_string(i) + ".mkv");
        QFile::copy(QString::fromStdString(at("0.mkv")), QString::fromStdString(at(inputs.back())));
    }

    const std::string plainChain = "videoconvert ! videoscale ! video/x-raw,format=BGR,width=640,height=480";
    // The analysis's decoding, with the conversion threads the program gives one job on this machine.
    const std::string threads = std::to_string(std::clamp(int(std::thread::hardware_concurrency()), 1, 4));
    const std::string analysisChain = "videoscale add-borders=false ! video/x-raw,width=640,height=480 ! videoconvert n-threads="
        + threads + " dither=none ! video/x-raw,format=I420";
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
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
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

    std::printf("recording: %d frames of 640 x 480, H.264 4:2:0 in Matroska; medians of %d repeats\n", frames, kRepeats);
    std::printf("decode only (decodebin ! videoconvert ! videoscale ! appsink): %.0f frames/s\n", median(decodeFps));
    std::printf("the analysis's decoding alone (to 4:2:0, %s conversion threads): %.0f frames/s\n", threads.c_str(),
        median(ownFps));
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

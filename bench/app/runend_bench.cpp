// How long the end of a run holds up the thread that does each frame's work, for a run of 60 s and
// one of 10 minutes at 30 frames a second.
//
// A FramePipeline as the window has it (the maze the program ships with, Collision on, Start/end
// checked) is fed the frames of such a run as fast as it takes them, on a clock of their own: a white
// ball roaming over a brick-red backdrop, as the demo's, crossing the walls now and then. Then come
// a second of frames at the live pace, the Start/end box is unchecked as a click does, and the next
// frame ends the run: it closes run-N.csv, draws run-N.png and appends to runs.csv and events.csv.
// That frame's work, and the longest of the two seconds of frames at the live pace after it, are
// the stall, reported in milliseconds and as a ratio to the frame interval of 33.3 ms, with the
// frames a 30 frames/s source would lose meanwhile (the capture keeps only the newest waiting frame).
//
//   runend_bench [REPEATS] [FOLDER]
//
// REPEATS (default 3) runs of each length, each in a working folder of its own made under FOLDER
// (default: the system's temporary folder); FOLDER may be on the disk in question, a network share
// for example. Needs no display.

#include "benchprocess.h"
#include "benchstats.h"
#include "pipeline/framepipeline.h"
#include "settings/settingsmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 30;
constexpr double kIntervalMs = 1000.0 / kRate;
constexpr int kWidth = FramePipeline::kFrameWidth;
constexpr int kHeight = FramePipeline::kFrameHeight;
constexpr int kBytesPerPixel = 3;
constexpr int kBallRadius = 12;
// Above a few wall pixels under the ball: alarms now and then, not on every frame.
constexpr int kCollisionLimit = 5;
constexpr double kLeadInSeconds = 1.0;
constexpr double kAfterSeconds = 2.0;

using benchstats::median;
using benchstats::ms;

// Frame number n of the run as the camera delivers it, bottom row first: the ball on a path that
// covers the picture in a few seconds and never repeats within a run.
class Frames {
public:
    Frames()
    {
        m_backdrop.resize(static_cast<size_t>(kWidth) * kHeight * kBytesPerPixel);
        for (size_t i = 0; i < m_backdrop.size(); i += kBytesPerPixel) {
            m_backdrop[i] = 30;       // blue
            m_backdrop[i + 1] = 60;   // green
            m_backdrop[i + 2] = 180;  // red
        }
        m_frame = m_backdrop;
    }

    const std::vector<uint8_t>& at(int64_t n)
    {
        // Put back the backdrop where the previous ball was, then draw this one.
        paintBall(m_lastX, m_lastY, m_backdrop.data());
        const double t = static_cast<double>(n) / kRate;
        m_lastX = static_cast<int>(kWidth / 2 + (kWidth / 2 - kBallRadius - 1) * std::sin(0.71 * t));
        m_lastY = static_cast<int>(kHeight / 2 + (kHeight / 2 - kBallRadius - 1) * std::sin(0.53 * t + 1.0));
        paintBall(m_lastX, m_lastY, nullptr);
        return m_frame;
    }

private:
    // White, or the backdrop's bytes where from is given; y counted from the top row.
    void paintBall(int cx, int cy, const uint8_t* from)
    {
        for (int y = cy - kBallRadius; y <= cy + kBallRadius; ++y) {
            for (int x = cx - kBallRadius; x <= cx + kBallRadius; ++x) {
                if (x < 0 || y < 0 || x >= kWidth || y >= kHeight
                    || (x - cx) * (x - cx) + (y - cy) * (y - cy) > kBallRadius * kBallRadius)
                    continue;
                const size_t at = (static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * kBytesPerPixel;
                for (int c = 0; c < kBytesPerPixel; ++c)
                    m_frame[at + c] = from ? from[at + c] : 255;
            }
        }
    }

    std::vector<uint8_t> m_backdrop, m_frame;
    int m_lastX = -100, m_lastY = -100;
};

struct RunEnd {
    double feedSeconds = 0;  // the run's frames fed as fast as they were taken
    double endMs = 0;        // the frame that ended the run
    double afterMs = 0;      // the longest frame of the seconds after it
    int frames = 0, alarms = 0;
};

struct Failure {
    QString what;
};

RunEnd measureRun(double seconds, const QString& parent)
{
    QTemporaryDir folder(QDir(parent).filePath("runend-XXXXXX"));
    if (!folder.isValid() || !benchprocess::makeAssets(folder.path()))
        throw Failure{"could not make a working folder with the maze under " + parent};
    const QString ini = folder.filePath("plindocam.ini");
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QByteArray("[settings]\ncollision=1\nstart=1\ndrempel3=") + QByteArray::number(kCollisionLimit)
               + "\n[alarm]\ngap=1\n[run]\nsubject=bench\n")
            < 0)
        throw Failure{"could not write " + ini};
    file.close();

    SettingsModel settings;
    FramePipeline pipeline(settings);
    pipeline.setWorkFolder(folder.path());
    QStringList problems;
    QObject::connect(&pipeline, &FramePipeline::problem, [&problems](const QString& text) { problems << text; });
    const QStringList heard = settings.open(ini) + pipeline.loadMaze();
    if (!heard.isEmpty())
        throw Failure{heard.join("; ")};

    Frames frames;
    int64_t n = 0;
    // The frames' own clock: 30 a second from 0, whatever the wall clock does.
    const auto feed = [&] {
        const std::vector<uint8_t>& frame = frames.at(n);
        const int64_t timeMs = std::llround(static_cast<double>(n) * kIntervalMs);
        ++n;
        const Clock::time_point began = Clock::now();
        pipeline.ProcessPixels(frame.data(), frame.size(), timeMs);
        return ms(Clock::now() - began);
    };
    // At the live pace: each frame when it is due after the first, the events between them handled
    // as the window's loop handles them.
    const auto live = [&](double forSeconds, const std::function<void(double)>& took) {
        const Clock::time_point start = Clock::now();
        const int count = static_cast<int>(forSeconds * kRate);
        for (int i = 0; i < count; ++i) {
            const Clock::time_point due = start + std::chrono::microseconds(std::llround(i * kIntervalMs * 1000));
            while (Clock::now() < due) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(2)));
            }
            took(feed());
        }
    };

    RunEnd result;
    const int64_t runFrames = std::llround(seconds * kRate - kLeadInSeconds * kRate);
    const Clock::time_point fed = Clock::now();
    for (int64_t i = 0; i < runFrames; ++i)
        feed();
    result.feedSeconds = std::chrono::duration<double>(Clock::now() - fed).count();
    live(kLeadInSeconds, [](double) {});
    if (!pipeline.isRunning())
        throw Failure{"no run went on"};

    settings.setStart(false);
    result.endMs = feed();
    if (pipeline.isRunning())
        throw Failure{"the run did not end when Start/end was unchecked"};
    live(kAfterSeconds, [&](double took) { result.afterMs = std::max(result.afterMs, took); });
    QCoreApplication::processEvents();

    // What the run left: its line in runs.csv says how many frames and alarms it had.
    QFile runs(folder.filePath("runs.csv"));
    if (!runs.open(QIODevice::ReadOnly))
        throw Failure{"the run left no runs.csv"};
    const QList<QByteArray> lines = runs.readAll().trimmed().split('\n');
    const QList<QByteArray> fields = lines.last().split(',');
    if (lines.size() < 2 || fields.size() < 7 || !QFile::exists(folder.filePath("run-1.png")))
        throw Failure{"the run left no runs.csv line or no run-1.png"};
    result.frames = fields[5].toInt();
    result.alarms = fields[6].toInt();
    if (!problems.isEmpty())
        throw Failure{"the pipeline told: " + problems.join("; ")};
    return result;
}

// Frames a 30 frames/s source delivers while the thread is held up, all but the newest dropped.
int framesLost(double stallMs)
{
    return std::max(0, static_cast<int>(std::ceil(stallMs / kIntervalMs)) - 1);
}

}  // namespace

int main(int argc, char** argv)
{
    // No window: the report's text still needs the graphical application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString parent = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();

    std::printf("The end of a run at %d frames/s, collision limit %d; %d runs of each length in %s\n", kRate,
        kCollisionLimit, repeats, qPrintable(QDir::toNativeSeparators(parent)));
    std::printf("(a stall of the frame's thread over %.1f ms costs frames: the capture keeps only the newest "
                "waiting one)\n",
        kIntervalMs);
    try {
        for (const double seconds : {60.0, 600.0}) {
            std::vector<double> ends, afters, worst;
            for (int i = 0; i < repeats; ++i) {
                const RunEnd run = measureRun(seconds, parent);
                ends.push_back(run.endMs);
                afters.push_back(run.afterMs);
                worst.push_back(std::max(run.endMs, run.afterMs));
                std::printf("  run of %4.0f s: %5d frames, %3d alarms, fed in %.1f s; its end held the thread "
                            "%.1f ms, the longest frame of the %.0f s after it %.1f ms\n",
                    seconds, run.frames, run.alarms, run.feedSeconds, run.endMs, kAfterSeconds, run.afterMs);
                std::fflush(stdout);
            }
            const double longest = *std::max_element(worst.begin(), worst.end());
            std::printf("run of %.0f s: the end's frame median %.1f ms (%.2f frame intervals), the frames after it "
                        "median %.1f ms;\n",
                seconds, median(ends), median(ends) / kIntervalMs, median(afters));
            std::printf("    longest stall %.1f ms = %.2f frame intervals, %d frames lost at %d frames/s\n", longest,
                longest / kIntervalMs, framesLost(longest), kRate);
            std::fflush(stdout);
        }
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "runend_bench FAILED: %s\n", qPrintable(failure.what));
        return 1;
    }
    return 0;
}

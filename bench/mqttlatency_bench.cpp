// From the frame that starts an alarm to its message at a subscriber on the same machine: a real
// FramePipeline with the window's sinks and the broker's, Debian's broker on a free loopback port,
// and a subscriber of libmosquitto's own. Prints the median, the 90th and 99th percentiles and the
// longest, for each of a few rounds, so that their spread shows on a busy machine.
//   mqttlatency_bench [ALARMS-A-ROUND] [ROUNDS]

#include "pipeline/framepipeline.h"
#include "settings/settingsmodel.h"
#include "sinks/sinkwiring.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "support/testpictures.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Binding with port 0, as the zeroed address leaves it, lets the kernel pick an unused port, which
// getsockname then reads back. The socket is closed before returning so that the broker can listen
// on that number itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The subscriber: the time each alarm message arrived.
struct Heard {
    std::mutex mutex;
    std::condition_variable arrived;
    // A running total over all rounds that is never reset, so a caller waits for the present count
    // plus one.
    int alarms = 0;
    Clock::time_point last;
};

// Runs on the network thread that mosquitto_loop_start begins, while main waits on the condition
// variable.
void onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    // Taken first, so that neither the search of the payload nor the wait for the lock counts as
    // latency.
    const auto now = Clock::now();
    // The length is passed along because an MQTT payload need not end in a null byte.
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    // The match is byte for byte: a space after the colon in the JSON would make every alarm go
    // unheard.
    if (!payload.contains("\"event\":\"alarm\""))
        return;
    auto* heard = static_cast<Heard*>(self);
    {
        const std::lock_guard lock(heard->mutex);
        ++heard->alarms;
        heard->last = now;
    }
    heard->arrived.notify_all();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Text that is no number becomes 0 in atoi and is raised to 10, so a round is never empty when
    // percentile sees it.
    const int perRound = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    QTemporaryDir folder;
    // The broker's configuration and the ini are opened by bare names below, so this has to come
    // before them.
    QDir::setCurrent(folder.path());
    const int port = freePort();
    const struct passwd* user = ::getpwuid(::geteuid());
    QFile conf("mosquitto.conf");
    conf.open(QIODevice::WriteOnly);
    // A mosquitto started as root switches to another account unless told otherwise; naming the
    // current user keeps it on this one.
    conf.write(QStringLiteral("user %1\nlistener %2 127.0.0.1\nallow_anonymous true\n")
                   .arg(QString::fromLocal8Bit(user ? user->pw_name : "root"))
                   .arg(port)
                   .toUtf8());
    conf.close();
    QString broker = QStandardPaths::findExecutable("mosquitto");
    if (broker.isEmpty())
        broker = QStandardPaths::findExecutable("mosquitto", {"/usr/sbin"});
    QProcess brokerProcess;
    brokerProcess.start(broker, {"-c", "mosquitto.conf"});
    if (!brokerProcess.waitForStarted(5000)) {
        std::fprintf(stderr, "mqttlatency_bench: the broker mosquitto could not start\n");
        return 1;
    }
    // waitForStarted only tells that the process runs, not that it listens yet, and the subscriber
    // below tries to connect just once.
    QThread::msleep(300);

    mosquitto_lib_init();
    Heard heard;
    mosquitto* subscriber = mosquitto_new("latency", true, &heard);
    mosquitto_message_callback_set(subscriber, &onMessage);
    if (mosquitto_connect(subscriber, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "mqttlatency_bench: the subscriber could not reach the broker\n");
        return 1;
    }
    // This is the topic from the ini below with "/event" after it; change the two together.
    // Subscribing before the pipeline exists keeps the first alarm from being missed.
    mosquitto_subscribe(subscriber, nullptr, "bench/latency/event", 1);
    mosquitto_loop_start(subscriber);

    writeMaze({{0, 0}, {4, 0}, {8, 0}, {12, 0}});
    QFile ini("plindocam.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[settings]\ndrempel3=2\ncollision=1\n[alarm]\ngap=0\n"
                             "[mqtt]\nhost=127.0.0.1\nport=%1\ntopic=bench/latency\n")
                  .arg(port)
                  .toUtf8());
    ini.close();
    SettingsModel settings;
    settings.open("plindocam.ini");
    FramePipeline pipeline(settings);
    SinkChoice choice;
    choice.mqtt = true;
    choice.watchStatus = [] { return WatchStatus{}; };
    wireSinks(pipeline, settings, choice);
    pipeline.loadMaze();
    // The counts 4 and 1 lie on either side of the drempel3=2 written above. The rounds rely on
    // each red frame after a quiet one raising one new alarm.
    const CameraFrame red = frameWithHits(4), quiet = frameWithHits(1);
    // Connected once the first alarm arrives.
    int64_t ms = 0;
    // Waits in slices of 2 ms and handles Qt's events between them, so work queued for this thread
    // goes on while it waits. The lock is released during each slice, which lets onMessage in.
    const auto waitForAlarm = [&](int count, int timeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            QCoreApplication::processEvents();
            std::unique_lock lock(heard.mutex);
            if (heard.arrived.wait_for(lock, std::chrono::milliseconds(2), [&] { return heard.alarms >= count; }))
                return true;
        }
        return false;
    };
    // The pipeline's own time advances 40 ms a frame, whatever the real pause: this pair gets 40
    // and 80, the first measured alarm 120.
    pipeline.ProcessPixels(red.bytes.data(), red.bytes.size(), ms += 40);
    pipeline.ProcessPixels(quiet.bytes.data(), quiet.bytes.size(), ms += 40);
    if (!waitForAlarm(1, 15000)) {
        std::fprintf(stderr, "mqttlatency_bench: no alarm reached the subscriber\n");
        return 1;
    }

    std::printf("alarm frame to subscriber, ms (%d alarms a round)\n", perRound);
    std::printf("round  median    p90    p99    max\n");
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> latencies;
        for (int i = 0; i < perRound; ++i) {
            const int expected = heard.alarms + 1;
            // A frame a camera's interval apart, as the window sees them.
            QThread::msleep(20);
            // Read after the pause, so that only the pipeline, the broker and the delivery are
            // timed.
            const auto frameAt = Clock::now();
            pipeline.ProcessPixels(red.bytes.data(), red.bytes.size(), ms += 40);
            if (!waitForAlarm(expected, 5000)) {
                std::fprintf(stderr, "mqttlatency_bench: alarm %d never arrived\n", expected);
                return 1;
            }
            // Uses the time stamped in onMessage, so a late wake-up of waitForAlarm adds nothing.
            latencies.push_back(std::chrono::duration<double, std::milli>(heard.last - frameAt).count());
            // Returns to quiet outside the timed span, ready for the next red frame to start an
            // alarm afresh.
            pipeline.ProcessPixels(quiet.bytes.data(), quiet.bytes.size(), ms += 40);
        }
        std::printf("%5d %7.2f %6.2f %6.2f %6.2f\n", round + 1, percentile(latencies, 0.5), percentile(latencies, 0.9),
            percentile(latencies, 0.99), *std::max_element(latencies.begin(), latencies.end()));
    }

    // Without force, mosquitto_loop_stop waits for the network thread to end, which it does only
    // after a disconnect; destroying the client comes last, once no callback can run.
    mosquitto_disconnect(subscriber);
    mosquitto_loop_stop(subscriber, false);
    mosquitto_destroy(subscriber);
    pipeline.writer().drain(10000);
    brokerProcess.kill();
    brokerProcess.waitForFinished(5000);
    return 0;
}

// The analysis by the real program where its inputs and its disk work against it: inputs that are not
// regular files, a disk that fills up under the results, termination signals while the disk does not
// answer, and recordings whose decoder leaves frames out.

#include "analyse/analysissummary.h"
#include "core/csv.h"
#include "events/eventline.h"
#include "runs/runfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "analyse/analysisfixture.h"

#include <chrono>
#include <csignal>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace analysistest;

namespace {

// The column of a summary named name, from its header.
qsizetype summaryColumn(const QString& name)
{
    return splitCsvLine(analysisSummaryHeader()).indexOf(name);
}

qsizetype eventColumn(const QString& name)
{
    return QString(kEventLogHeader).split(',').indexOf(name);
}

bool failedWith(const QString& errors, const QString& input, const QString& reason)
{
    return errors.contains(QRegularExpression(
        QString("(^|\\n)%1: failed: [^\\n]*%2").arg(QRegularExpression::escape(input), QRegularExpression::escape(reason))));
}

TEST(AnalysisInputs, WhatIsNoRegularFileIsRefusedWithItsReasonAndTheOthersAnalysed)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    writeMaze(d.filePath("maze24.bmp"));
    writeBallRecording(d.filePath("ball.mkv"), 30);
    d.mkpath("seq");
    for (int n = 0; n < 5; ++n)
        writePicture(d.filePath(QString("seq/%1.bmp").arg(n)), [](int, int, uint8_t* bgr) { std::memset(bgr, 0, 3); });
    ASSERT_EQ(::mkfifo(QFile::encodeName(d.filePath("pipe.mkv")).constData(), 0644), 0);
    // A link to a FIFO of its own: a link to pipe.mkv would be the same recording, analysed once.
    ASSERT_EQ(::mkfifo(QFile::encodeName(d.filePath("pipe2.mkv")).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(d.filePath("pipe2.mkv"), d.filePath("linked.mkv")));
    d.mkpath("folder.mkv");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(d.filePath("socket.mkv"));
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        const char* input;
        const char* reason;
    } refused[] = {
        {"pipe.mkv", "a FIFO"},
        {"linked.mkv", "a FIFO"},
        {"/dev/zero", "a device"},
        {"folder.mkv", "a folder"},
        {"socket.mkv", "a socket"},
    };
    QStringList arguments = {"--analyse", "ball.mkv", "seq/%d.bmp"};
    for (const auto& r : refused)
        arguments << r.input;
    // Without the check the first open of the FIFO waits for a writer for ever.
    const Finished run = runProgram(arguments << "--jobs" << "2" << "--out" << "out", dir.path(), 60000);
    ::close(listener);
    EXPECT_EQ(run.status, 1) << run.errors.toStdString();
    for (const auto& r : refused)
        EXPECT_TRUE(failedWith(run.errors, r.input, r.reason)) << r.input << " in:\n" << run.errors.toStdString();
    EXPECT_EQ(linesOf(d.filePath("out/ball.mkv/frames.csv")).size(), 31);
    EXPECT_EQ(linesOf(d.filePath("out/%d.bmp/frames.csv")).size(), 6);
    EXPECT_TRUE(run.errors.contains("2 of 7 recordings analysed")) << run.errors.toStdString();
}

// A tmpfs of its own, unmounted again whatever happens in between.
class SmallDisk {
public:
    SmallDisk(const QString& path, const QString& size) : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = ("size=" + size).toUtf8();
        m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

TEST(AnalysisFullDisk, ResultsThatCouldNotBeWrittenMakeTheRecordingFailedWithWhatIsMissing)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    writeMaze(d.filePath("maze24.bmp"));
    // 300 frames: about 10 KB of frames.csv, 100 KB of report.
    writeBallRecording(d.filePath("ball.mkv"), 300);
    const struct {
        const char* size;
        QStringList missing;  // what the failure names
        int frameLines;       // frames.csv's lines then, header included
    } cases[] = {
        // Room for the first summary and a page of frames: the lines, the events and the report are lost.
        {"8k", {"frames.csv", "lacks the last", "events.csv", "report.png"}, -1},
        // Room for the lines, not the report.
        {"64k", {"report.png"}, 301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QString mountPoint = d.filePath(QString("disk-%1").arg(c.size));
        const SmallDisk disk(mountPoint, c.size);
        ASSERT_TRUE(disk.mounted()) << "a tmpfs cannot be mounted here (the test runs as root)";
        const Finished run = runProgram({"--analyse", "ball.mkv", "--out", mountPoint + "/out"}, dir.path());
        EXPECT_EQ(run.status, 1) << run.errors.toStdString();
        for (const QString& missing : c.missing)
            EXPECT_TRUE(failedWith(run.errors, "ball.mkv", "its results are incomplete: ") && failedWith(run.errors, "ball.mkv", missing))
                << missing.toStdString() << " in:\n" << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains("1 of 1 recordings analysed")) << run.errors.toStdString();
        if (c.frameLines >= 0) {
            EXPECT_EQ(linesOf(mountPoint + "/out/ball.mkv/frames.csv").size(), c.frameLines);
        }
    }
}

// A recording of the ball at 30 frames a second, with frames firstDropped to lastDropped (as the
// source numbers them) left out before the encoder, as a decoder leaves out a damaged stretch; rate
// the frame rate the file states ("0/1": none).
void writeRecordingWithAGap(const QString& path, int frames, int firstDropped, int lastDropped, const QString& rate)
{
    const QString description = QString("videotestsrc name=source pattern=ball num-buffers=%1"
                                        " ! video/x-raw,format=I420,width=640,height=480,framerate=30/1"
                                        " ! capssetter caps=video/x-raw,framerate=(fraction)%2"
                                        " ! x264enc speed-preset=ultrafast key-int-max=15 ! matroskamux ! filesink location=\"%3\"")
                                    .arg(frames)
                                    .arg(rate, path);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    ASSERT_TRUE(pipeline && !error) << (error ? error->message : "no pipeline");
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    GstPad* pad = gst_element_get_static_pad(source, "src");
    static std::pair<int, int> dropped;
    dropped = {firstDropped, lastDropped};
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo* info, gpointer) {
        const guint64 offset = GST_BUFFER_OFFSET(GST_PAD_PROBE_INFO_BUFFER(info));
        return offset >= guint64(dropped.first) && offset <= guint64(dropped.second) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }, nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(source);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_TRUE(ended);
}

TEST(AnalysisDroppedFrames, AGapAtAFixedRateIsCountedToldAndSummedUp)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    writeMaze(d.filePath("maze24.bmp"));
    const struct {
        const char* name;
        const char* rate;
        int dropped;
    } cases[] = {
        {"fixed", "30/1", 22},
        // The program's own recordings state no rate and keep the frames as they came: not judged.
        {"variable", "0/1", 0},
    };
    QStringList arguments = {"--analyse"};
    for (const auto& c : cases) {
        writeRecordingWithAGap(d.filePath(QString(c.name) + ".mkv"), 100, 40, 61, c.rate);
        arguments << QString(c.name) + ".mkv";
    }
    const Finished run = runProgram(arguments << "--out" << "out", dir.path());
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = d.filePath(QString("out/") + c.name + ".mkv");
        EXPECT_EQ(linesOf(out + "/frames.csv").size(), 100 - 22 + 1);
        QStringList droppedLines;
        for (const QString& line : linesOf(out + "/events.csv"))
            if (line.split(',').value(eventColumn("event")) == "frames dropped")
                droppedLines << line;
        const QStringList summary = splitCsvLine(linesOf(out + "/summary.csv").value(1));
        EXPECT_EQ(summary.value(summaryColumn("dropped")), QString::number(c.dropped));
        EXPECT_EQ(summary.value(summaryColumn("finished")), "1");
        if (c.dropped == 0) {
            EXPECT_TRUE(droppedLines.isEmpty()) << droppedLines.join('\n').toStdString();
            EXPECT_FALSE(run.errors.contains(QString(c.name) + ".mkv: the decoder dropped")) << run.errors.toStdString();
            continue;
        }
        // One line, on the first frame after the gap, with the frames and the time they would have taken.
        ASSERT_EQ(droppedLines.size(), 1);
        const QStringList fields = droppedLines[0].split(',');
        EXPECT_EQ(fields.value(eventColumn("frames")).toInt(), c.dropped);
        EXPECT_NEAR(fields.value(eventColumn("duration")).toDouble(), c.dropped / 30.0, 0.04);
        EXPECT_EQ(fields.value(eventColumn("frame")).toInt(), 40);
        EXPECT_TRUE(run.errors.contains(QString("%1.mkv: the decoder dropped %2 of its frames").arg(c.name).arg(c.dropped)))
            << run.errors.toStdString();
    }
}

// stallfs.py mirrors a folder whose writes wait while a flag file exists; unmounted and stopped
// again whatever happens in between.
class StalledDisk {
public:
    explicit StalledDisk(const QString& root) : m_backing(root + "/backing"), m_mount(root + "/mnt"), m_flag(root + "/stall")
    {
        QDir().mkpath(m_backing);
        QDir().mkpath(m_mount);
        m_fuse.setProcessChannelMode(QProcess::SeparateChannels);
        m_fuse.start("/usr/bin/python3", {PLINDO_STALLFS, m_backing, m_mount, m_flag});
        struct stat parent { }, mounted { };
        for (int waited = 0; waited < 100 && !m_mounted; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_mounted = ::stat(QFile::encodeName(root).constData(), &parent) == 0
                && ::stat(QFile::encodeName(m_mount).constData(), &mounted) == 0 && parent.st_dev != mounted.st_dev;
        }
    }
    ~StalledDisk()
    {
        release();
        // A program that still has files open on it lets go of them soon once the writes go through.
        bool unmounted = false;
        for (int tries = 0; tries < 30 && !unmounted; ++tries) {
            unmounted = QProcess::execute("fusermount3", {"-u", m_mount}) == 0;
            if (!unmounted)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!unmounted)
            QProcess::execute("fusermount3", {"-uz", m_mount});
        if (!m_fuse.waitForFinished(3000)) {
            m_fuse.kill();
            m_fuse.waitForFinished(3000);
        }
    }
    bool mounted() const { return m_mounted; }
    QString mount() const { return m_mount; }
    void stall() { writeFile(m_flag, "stall"); }
    void release() { QFile::remove(m_flag); }
    // Whether a write waits in it now.
    bool holding()
    {
        m_fuse.waitForReadyRead(0);
        m_told += m_fuse.readAllStandardError();
        return m_told.contains("held write");
    }

private:
    QString m_backing, m_mount, m_flag;
    QProcess m_fuse;
    QByteArray m_told;
    bool m_mounted = false;
};

TEST(AnalysisSignal, EndsInTimeWhileTheDiskHoldsAJobsWrites)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    writeMaze(d.filePath("maze24.bmp"));
    // Long enough to be caught in the middle; small pictures are scaled up, which takes time too.
    writeBallRecording(d.filePath("long.mkv"), 3000, 320, 240);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        StalledDisk disk(d.filePath(QString("stalled-%1").arg(signal)));
        ASSERT_TRUE(disk.mounted()) << "stallfs did not mount (python3-fusepy, fusermount3, /dev/fuse)";
        // Gone before the disk is unmounted, also when the test fails half-way.
        struct Program : QProcess {
            explicit Program(StalledDisk& on) : disk(on) { }
            ~Program() override
            {
                disk.release();
                kill();
                waitForFinished(5000);
            }
            StalledDisk& disk;
        } process(disk);
        process.setWorkingDirectory(dir.path());
        process.start(PLINDO_EXECUTABLE, {"--analyse", "long.mkv", "--jobs", "1", "--out", disk.mount() + "/out"});
        ASSERT_TRUE(process.waitForStarted(10000));
        const QString frames = disk.mount() + "/out/long.mkv/frames.csv";
        for (int waited = 0; linesOf(frames).size() < 31 && waited < 60000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(linesOf(frames).size(), 31);
        // The job's writer waits in the disk; the job waits for its writer once it stops.
        disk.stall();
        for (int waited = 0; !disk.holding() && waited < 30000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(disk.holding());
        ASSERT_EQ(process.state(), QProcess::Running) << "the analysis ended before the disk stalled";
        QElapsedTimer took;
        took.start();
        ::kill(pid_t(process.processId()), signal);
        // It ends while the disk still holds the writes; without the deadline it waits for the disk.
        // (The thread inside the FUSE write goes only once the write returns: the kernel's rule for a
        // request the file system has taken, so the exit status is read after the stall.)
        QByteArray errors;
        for (int waited = 0; !errors.contains("did not end within") && waited < 10000; waited += 20) {
            process.waitForReadyRead(20);
            errors += process.readAllStandardError();
        }
        ASSERT_TRUE(errors.contains("did not end within")) << errors.toStdString();
        std::printf("ended %lld ms after the signal\n", static_cast<long long>(took.elapsed()));
        disk.release();
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
    }
}

}  // namespace

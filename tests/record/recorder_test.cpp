// Recording through the real encoder and muxer into files in a temporary folder, read back by
// decoding them: the clip of an event with its before- and after-time, the files' names, the watch in
// segments, the pause when free space runs low, the failure of a write and a disk that is full.

#include "record/recorder.h"

#include "settings/settingsmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include "support/waitfor.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;
constexpr int64_t kFrameMs = 33;

// A frame that tells its number, as smooth as a camera's picture: waves that move with n, and a
// bright block that walks across.
std::vector<uint8_t> numberedFrame(int n)
{
    std::vector<uint8_t> frame(kFrameBytes);
    const int blockX = (n * 7) % (kWidth - 40);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &frame[(size_t(y) * kWidth + x) * 3];
            const bool block = x >= blockX && x < blockX + 40 && y >= 200 && y < 240;
            p[0] = block ? 255 : uint8_t(128 + 100 * std::sin((x + 4 * n) / 40.0));
            p[1] = block ? 255 : uint8_t(128 + 100 * std::cos((y + 2 * n) / 30.0));
            p[2] = block ? 255 : uint8_t(y / 2);
        }
    return frame;
}

struct Decoded {
    int frames = 0;
    int64_t firstMs = -1;
    int64_t lastMs = -1;
    std::vector<std::vector<uint8_t>> pictures;  // top-down BGR, when kept
};

// Decodes a file to the end: its frames, their times, and the pictures when asked.
Decoded decode(const QString& path, bool keepPictures = false)
{
    Decoded result;
    const QByteArray description = "filesrc location=\"" + QFile::encodeName(path)
        + "\" ! matroskademux ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=BGR ! appsink name=out sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.constData(), &error);
    if (error) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
        return result;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const int64_t ms = int64_t(GST_BUFFER_PTS(buffer) / GST_MSECOND);
        if (result.firstMs < 0)
            result.firstMs = ms;
        result.lastMs = ms;
        ++result.frames;
        if (keepPictures) {
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            result.pictures.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return result;
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(settings.open(folder.filePath("plindocam.ini")).isEmpty());
        settings.setRecordClips(true);
        settings.setRecordBefore(2);
        settings.setRecordAfter(1);
        recorder.setWorkFolder(folder.path());
        recorder.start();
    }

    // Pushes frames from..to (exclusive) at 30 a second of their own time, no faster than the
    // encoder takes them, and waits until they are encoded.
    void push(int from, int to)
    {
        for (int n = from; n < to; ++n) {
            const std::vector<uint8_t> frame = numberedFrame(n);
            recorder.pushFrame(frame.data(), frame.size(), timeOf(n));
            ASSERT_TRUE(WaitFor([&] { return recorder.framesIn() - recorder.framesEncoded() < 8; }, 5000));
        }
        // The parser gives a frame back once the next one begins.
        ASSERT_TRUE(WaitFor([&] { return recorder.framesIn() - recorder.framesEncoded() <= 1; }, 5000));
    }
    static int64_t timeOf(int n) { return 1000000 + n * kFrameMs; }

    QStringList files(const QString& pattern) const { return QDir(folder.path()).entryList({pattern}, QDir::Files, QDir::Name); }

    QTemporaryDir folder;
    SettingsModel settings;
    Recorder recorder{settings};
};

// The decoded picture against the frame pushed, turned top-down: peak signal to noise, in dB.
double psnr(const std::vector<uint8_t>& decodedTopDown, const std::vector<uint8_t>& bottomUp)
{
    double squares = 0.0;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* a = &decodedTopDown[size_t(y) * kWidth * 3];
        const uint8_t* b = &bottomUp[size_t(kHeight - 1 - y) * kWidth * 3];
        for (int i = 0; i < kWidth * 3; ++i)
            squares += double(a[i] - b[i]) * double(a[i] - b[i]);
    }
    const double mse = squares / double(kFrameBytes);
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(RecorderTest, AClipHoldsTheEventWithItsBeforeAndAfterTime)
{
    QSignalSpy saved(&recorder, &Recorder::fileSaved);
    push(0, 150);  // 5 s: more than the before-time
    const QDateTime wall = QDateTime::fromString("2026-12-22T10:11:12", Qt::ISODate);
    const QString name = recorder.eventStarted(timeOf(149), wall);
    EXPECT_EQ(name, "alarm-20261222-101112.mkv");
    EXPECT_EQ(recorder.activity(), "recording alarm clip");
    push(150, 180);  // a 1 s event
    // Being written, the file plays already, up to its last moments.
    const Decoded partial = decode(folder.filePath(name));
    EXPECT_GE(partial.frames, 30);
    recorder.eventEnded(timeOf(179));
    push(180, 240);  // 2 s more: past the after-time
    WAIT_EQ(saved.count(), 1, 5000);
    EXPECT_EQ(recorder.activity(), "");
    const auto file = saved.at(0).at(0).value<RecordedFile>();
    EXPECT_EQ(file.kind, RecordedFile::Kind::Clip);
    EXPECT_EQ(file.name, name);

    // From a key frame at most a second before the before-time, to the after-time.
    const Decoded decoded = decode(folder.filePath(name), true);
    EXPECT_EQ(decoded.frames, file.frames);
    const int64_t expectedMs = (179 - 149) * kFrameMs + 2000 + 1000;
    EXPECT_GE(file.durationMs, expectedMs - 100);
    EXPECT_LE(file.durationMs, expectedMs + 1100);
    EXPECT_NEAR(double(decoded.lastMs - decoded.firstMs), double(file.durationMs), 100.0);
    // Its last frame is the last one within the after-time (frame 209); the event's first frame,
    // found by its time, is the picture pushed.
    const int last = 179 + int(1000 / kFrameMs);
    const int first = last - (decoded.frames - 1);
    ASSERT_GE(149 - first, 0);
    ASSERT_LT(size_t(149 - first), decoded.pictures.size());
    EXPECT_GT(psnr(decoded.pictures[size_t(149 - first)], numberedFrame(149)), 30.0);
}

TEST_F(RecorderTest, EventsWithinTheAfterTimeShareOneClipAndNamesAreNeverReused)
{
    QSignalSpy saved(&recorder, &Recorder::fileSaved);
    const QDateTime wall = QDateTime::fromString("2026-12-22T10:11:12", Qt::ISODate);
    QFile taken(folder.filePath("alarm-20261222-101112.mkv"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("not ours");
    taken.close();

    push(0, 60);
    const QString first = recorder.eventStarted(timeOf(59), wall);
    EXPECT_EQ(first, "alarm-20261222-101112-2.mkv");
    push(60, 70);
    recorder.eventEnded(timeOf(69));
    push(70, 85);  // half a second: within the after-time
    EXPECT_EQ(recorder.eventStarted(timeOf(84), wall.addSecs(1)), first);
    push(85, 95);
    recorder.eventEnded(timeOf(94));
    push(95, 140);
    WAIT_EQ(saved.count(), 1, 5000);
    // After the clip is closed, the next event has a clip of its own, under a free name.
    EXPECT_EQ(recorder.eventStarted(timeOf(139), wall), "alarm-20261222-101112-3.mkv");
    taken.open(QIODevice::ReadOnly);
    EXPECT_EQ(taken.readAll(), "not ours");
    const auto file = saved.at(0).at(0).value<RecordedFile>();
    EXPECT_GE(file.durationMs, (94 - 59) * kFrameMs + 2000 + 1000 - 100);
}

TEST_F(RecorderTest, TheWatchIsRecordedInSegmentsAndOldSegmentsGo)
{
    settings.setRecordClips(false);
    settings.setRecordWatch(true);
    settings.setRecordSegment(1);
    settings.setRecordKeepDays(2);
    // An old segment goes; an old alarm clip, a young segment and a file of another name stay.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    for (const char* name : {"watch-20200101-000000.mkv", "alarm-20200101-000000.mkv", "watch-notes.mkv",
             "watch-20200101-000001.mkv"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (QString(name) != "watch-20200101-000001.mkv") {
            ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    QSignalSpy saved(&recorder, &Recorder::fileSaved);
    QSignalSpy removed(&recorder, &Recorder::segmentRemoved);
    // Two frames a second for 70 s of their own time: a segment of a minute, and the next one begun.
    for (int n = 0; n < 140; ++n) {
        const std::vector<uint8_t> frame = numberedFrame(n);
        recorder.pushFrame(frame.data(), frame.size(), 1000000 + n * 500);
        ASSERT_TRUE(WaitFor([&] { return recorder.framesIn() - recorder.framesEncoded() < 8; }, 5000));
    }
    WAIT_EQ(saved.count(), 1, 5000);
    EXPECT_EQ(recorder.activity(), "recording the watch");
    const auto segment = saved.at(0).at(0).value<RecordedFile>();
    EXPECT_EQ(segment.kind, RecordedFile::Kind::Segment);
    EXPECT_TRUE(segment.name.startsWith("watch-"));
    // A segment ends at a key frame (one a second at least) after its minute.
    EXPECT_GE(segment.durationMs, 60000);
    EXPECT_LE(segment.durationMs, 62000);
    EXPECT_EQ(decode(folder.filePath(segment.name)).frames, segment.frames);
    WAIT_EQ(removed.count(), 1, 2000);
    EXPECT_EQ(removed.at(0).at(0).toString(), "watch-20200101-000000.mkv");
    EXPECT_TRUE(QFile::exists(folder.filePath("alarm-20200101-000000.mkv")));
    EXPECT_TRUE(QFile::exists(folder.filePath("watch-notes.mkv")));

    // Stopping closes the segment being written, playable.
    recorder.finish();
    ASSERT_EQ(saved.count(), 2);
    const auto last = saved.at(1).at(0).value<RecordedFile>();
    EXPECT_EQ(decode(folder.filePath(last.name)).frames, last.frames);
}

TEST_F(RecorderTest, TooLittleFreeSpacePausesRecordingUntilThereIsEnough)
{
    QSignalSpy paused(&recorder, &Recorder::paused);
    QSignalSpy resumed(&recorder, &Recorder::resumed);
    settings.setRecordKeepFree(SettingsModel::kRecordKeepFreeMaximum);  // more than this disk has free
    push(0, 90);
    WAIT_EQ(paused.count(), 1, 2000);
    EXPECT_TRUE(paused.at(0).at(0).toString().contains("free")) << paused.at(0).at(0).toString().toStdString();
    EXPECT_EQ(recorder.eventStarted(timeOf(89), QDateTime::currentDateTime()), "");
    push(90, 150);
    EXPECT_EQ(paused.count(), 1);  // told once
    settings.setRecordKeepFree(0);
    push(150, 200);
    WAIT_EQ(resumed.count(), 1, 2000);
    EXPECT_NE(recorder.eventStarted(timeOf(199), QDateTime::currentDateTime()), "");
}

// A file that can grow no more (the process's file size limit, as a full disk would): told once,
// the encoder goes on, and the next clip that can be written says recording works again.
TEST_F(RecorderTest, AFailedWriteIsToldOnceAndTheNextClipWorks)
{
    QSignalSpy paused(&recorder, &Recorder::paused);
    QSignalSpy resumed(&recorder, &Recorder::resumed);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_IGN);  // as the program does: a write that is too large fails instead
    rlimit small = old;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    push(0, 60);
    const QString first = recorder.eventStarted(timeOf(59), QDateTime::currentDateTime());
    ASSERT_NE(first, "");
    for (int start = 60; start < 600 && paused.isEmpty(); start += 30) {
        push(start, start + 30);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    WAIT_EQ(paused.count(), 1, 2000);
    EXPECT_TRUE(paused.at(0).at(0).toString().contains(first)) << paused.at(0).at(0).toString().toStdString();

    const int next = 600;
    // Recording goes on once a look at free space (with the next key frame) finds room.
    push(next, next + 40);
    const QString second = recorder.eventStarted(timeOf(next + 9), QDateTime::currentDateTime().addSecs(1));
    ASSERT_NE(second, "");
    EXPECT_NE(second, first);
    push(next + 40, next + 150);
    WAIT_EQ(resumed.count(), 1, 2000);
    EXPECT_EQ(paused.count(), 1);
    recorder.finish();
    EXPECT_GE(decode(folder.filePath(second)).frames, 110);
}

// The umask is the whole process's, and a library may set it for a moment on another thread (the
// sound server's client sets 077 while a sound starts): a clip or segment made meanwhile still gets
// the mode of any new file of the user's, 0666 less the umask the program started with.
TEST_F(RecorderTest, RecordingsGetTheUsersModeWhateverTheUmaskOfTheMoment)
{
    settings.setRecordWatch(true);
    const mode_t mask = ::umask(077);
    struct Restore {
        mode_t mask;
        ~Restore() { ::umask(mask); }
    } restore{mask};
    push(0, 60);
    ASSERT_NE(recorder.eventStarted(timeOf(59), QDateTime::currentDateTime()), "");
    push(60, 90);
    recorder.eventEnded(timeOf(89));
    push(90, 150);
    recorder.finish();
    const QStringList names = files("*.mkv");
    ASSERT_EQ(names.size(), 2) << names.join(", ").toStdString();
    for (const QString& name : names) {
        struct stat info { };
        ASSERT_EQ(::stat(QFile::encodeName(folder.filePath(name)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << name.toStdString();
    }
}

// A small tmpfs of the test's own, filled to the last byte; unmounted again whatever happens. Made
// as root only: elsewhere the test is skipped.
class FullDisk {
public:
    explicit FullDisk(const QString& where) : m_path(QFile::encodeName(where))
    {
        ::mkdir(m_path.constData(), 0755);
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=24m") == 0;
        if (!m_mounted)
            return;
        QFile filler(where + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // What is left is less than a block; fill it too.
        while (filler.write("x", 1) == 1 && filler.flush()) {
        }
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        ::rmdir(m_path.constData());
    }
    bool mounted() const { return m_mounted; }
    void makeRoom() const { QFile::remove(QFile::decodeName(m_path) + "/filler"); }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

// A full disk with no space kept free: clips and the watch are tried, nothing is written, and no
// empty file is left or told as saved; the pause is told once, and no file is tried again until
// there is room. Then recording resumes, told once.
TEST_F(RecorderTest, AFullDiskLeavesNoEmptyFilesAndRecordingWaitsForRoom)
{
    const QString where = folder.filePath("disk");
    FullDisk disk(where);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs can be mounted by root only";
    // The recorder is stopped before the disk goes, also when an assertion ends the test early.
    struct Finish {
        Recorder& recorder;
        ~Finish() { recorder.finish(); }
    } finish{recorder};
    settings.setRecordKeepFree(0);
    settings.setRecordWatch(true);
    settings.setRecordSegment(1);
    recorder.setWorkFolder(where);
    recorder.start();
    QSignalSpy saved(&recorder, &Recorder::fileSaved);
    QSignalSpy paused(&recorder, &Recorder::paused);
    QSignalSpy resumed(&recorder, &Recorder::resumed);
    const auto recordings = [&] { return QDir(where).entryList({"*.mkv"}, QDir::Files); };

    // An alarm every 2 s for 30 s of frames, with the watch on.
    QStringList clips;
    for (int n = 0; n < 900; n += 60) {
        push(n, n + 60);
        QCoreApplication::processEvents();
        clips << recorder.eventStarted(timeOf(n + 59), QDateTime::currentDateTime().addSecs(n));
        recorder.eventEnded(timeOf(n + 59));
    }
    push(900, 960);
    QCoreApplication::processEvents();
    ASSERT_EQ(paused.count(), 1);
    EXPECT_TRUE(paused.at(0).at(0).toString().contains("cannot write")) << paused.at(0).at(0).toString().toStdString();
    // Once the failure is known, alarms get no clip: the recorder waits for room.
    clips.removeAll(QString());
    EXPECT_LE(clips.size(), 1) << clips.join(", ").toStdString();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(resumed.count(), 0);
    EXPECT_TRUE(recordings().isEmpty()) << recordings().join(", ").toStdString();
    EXPECT_EQ(recorder.activity(), "");

    disk.makeRoom();
    push(960, 1020);  // the next look at free space finds room
    const QString clip = recorder.eventStarted(timeOf(1019), QDateTime::currentDateTime().addSecs(2000));
    ASSERT_NE(clip, "");
    push(1020, 1110);
    recorder.eventEnded(timeOf(1109));
    push(1110, 1170);
    WAIT_EQ(resumed.count(), 1, 2000);
    WAIT_TRUE(saved.count() >= 1, 5000);
    recorder.finish();
    EXPECT_EQ(paused.count(), 1);
    EXPECT_EQ(resumed.count(), 1);
    // The clip and the watch's new segment, each with its frames.
    EXPECT_EQ(recordings().size(), saved.count());
    for (const QList<QVariant>& signal : saved) {
        const auto file = signal.at(0).value<RecordedFile>();
        if (QFileInfo(where + "/" + file.name).size() == 0) {
            ADD_FAILURE() << file.name.toStdString() << " is empty";
            continue;
        }
        EXPECT_EQ(decode(where + "/" + file.name).frames, file.frames) << file.name.toStdString();
    }
}

}  // namespace

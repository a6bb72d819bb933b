// The alarm's sound on real pipelines, written to WAV files through the sink description instead of
// a loudspeaker: the chime and sound files of a few kinds come out as sound of the right length, a
// sound that is still playing skips the next one, every kind of failure is told once in a row and
// again after a sound that played, and a sound still playing stops with its owner. Named pipes stand
// for files and sinks that never answer: nothing waits on one, neither the caller nor the owner.

#include "sound/alarmsound.h"

#include "capture/gstowners.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include "support/waitfor.h"
#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

namespace {

// Generous: the tests share the machine with every other test.
constexpr int kTimeoutMs = 20000;

// A WAV file's samples, as wavenc writes them (16-bit integers or 32-bit floats), from -1 to 1.
struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<double> samples;

    double seconds() const { return channels && rate ? double(samples.size()) / channels / rate : 0; }
    double rms() const
    {
        double sum = 0;
        for (double s : samples)
            sum += s * s;
        return samples.empty() ? 0 : std::sqrt(sum / samples.size());
    }
};

Wav readWav(const QString& path)
{
    Wav wav;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return wav;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    int format = 0, bits = 0;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = std::min<qsizetype>(qFromLittleEndian<quint32>(data + at + 4), bytes.size() - at - 8);
        const uchar* body = data + at + 8;
        if (id == "fmt " && size >= 16) {
            format = qFromLittleEndian<quint16>(body);
            wav.channels = qFromLittleEndian<quint16>(body + 2);
            wav.rate = int(qFromLittleEndian<quint32>(body + 4));
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data" && format == 1 && bits == 16) {
            for (qsizetype i = 0; i + 2 <= size; i += 2)
                wav.samples.push_back(qFromLittleEndian<qint16>(body + i) / 32768.0);
        } else if (id == "data" && format == 3 && bits == 32) {
            for (qsizetype i = 0; i + 4 <= size; i += 4)
                wav.samples.push_back(qFromLittleEndian<float>(body + i));
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

// Runs a pipeline of the test's own to its end, to make a sound file.
void runToEnd(const QString& description)
{
    g_autoptr(GError) error = nullptr;
    GstObjectPtr<GstElement> pipeline = adoptObject(gst_parse_launch(description.toUtf8().constData(), &error));
    ASSERT_TRUE(pipeline && !error) << description.toStdString();
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline.get());
    g_autoptr(GstMessage) message = gst_bus_timed_pop_filtered(
        bus, kTimeoutMs * GST_MSECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_TRUE(message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) << description.toStdString();
}

// A sink that writes the sound to a WAV file at path.
QString wavSink(const QString& path)
{
    return QString("wavenc ! filesink location=\"%1\"").arg(path);
}

bool makePipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// An alarm sound in a folder of its own, and what it told.
class AlarmSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QObject::connect(&sound, &AlarmSound::played, [this] { ++played; });
        QObject::connect(&sound, &AlarmSound::failed, [this](const QString& reason) { reasons << reason; });
    }

    QString path(const QString& name) const { return folder.filePath(name); }
    QString toWav(const QString& name) const { return wavSink(path(name)); }

    // Until the sound has ended and everything it queued for this thread before now is delivered.
    void settle()
    {
        WAIT_TRUE(!sound.isPlaying(), kTimeoutMs);
        bool delivered = false;
        QMetaObject::invokeMethod(&sound, [&] { delivered = true; }, Qt::QueuedConnection);
        WAIT_TRUE(delivered, kTimeoutMs);
    }

    QTemporaryDir folder;
    AlarmSound sound;
    int played = 0;
    QStringList reasons;
};

TEST_F(AlarmSoundTest, ChimeIsHalfASecondOfSoundToldLaterAndSkipsTheNextWhilePlaying)
{
    ASSERT_TRUE(sound.play(QString(), toWav("chime.wav")));
    // The end is told through the event loop, never from inside play().
    EXPECT_EQ(played, 0);
    EXPECT_FALSE(sound.play(QString(), toWav("skipped.wav")));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(played, 1);
    EXPECT_TRUE(reasons.isEmpty()) << reasons.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(path("skipped.wav")));

    const Wav wav = readWav(path("chime.wav"));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_GE(wav.seconds(), 0.3);
    EXPECT_LE(wav.seconds(), 1.0);
    EXPECT_GT(wav.rms(), 0.02);
}

TEST_F(AlarmSoundTest, SoundFilesOfEveryKindComeOutWhole)
{
    // 40 buffers of 1024 samples at 22050 Hz: 1.86 s, told apart from the chime by its length.
    const double seconds = 40 * 1024 / 22050.0;
    const struct {
        const char* name;
        const char* encoder;
    } kinds[] = {
        {"sound.wav", "wavenc"},
        {"sound.ogg", "vorbisenc ! oggmux"},
        {"sound.flac", "flacenc"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_NO_FATAL_FAILURE(runToEnd(QString("audiotestsrc num-buffers=40 ! audio/x-raw,rate=22050,channels=2 ! "
                                                 "%1 ! filesink location=\"%2\"")
                                             .arg(kind.encoder, path(kind.name))));
        const int before = played;
        ASSERT_TRUE(sound.play(path(kind.name), toWav(QString("out-%1.wav").arg(kind.name))));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(played, before + 1);
        EXPECT_TRUE(reasons.isEmpty()) << reasons.join('\n').toStdString();

        const Wav wav = readWav(path(QString("out-%1.wav").arg(kind.name)));
        EXPECT_NEAR(wav.seconds(), seconds, 0.1);
        EXPECT_GT(wav.rms(), 0.2);
    }
}

// Opening a named pipe to read waits for a writer, for ever when none comes.
TEST_F(AlarmSoundTest, NamedPipeIsRefusedWithoutBeingOpened)
{
    const QString pipe = path("alarm.ogg");
    ASSERT_TRUE(makePipe(pipe));
    // Whatever opens the pipe to read, or waits in open() on it, is found by a writer that does not
    // wait, and let go: the test then fails instead of hanging.
    std::atomic<bool> done = false;
    std::atomic<bool> found = false;
    std::thread writer([&] {
        const QByteArray name = QFile::encodeName(pipe);
        while (!done) {
            if (const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                found = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 2; ++i) {
        sound.play(pipe, toWav("out.wav"));
        settle();
    }
    done = true;
    writer.join();

    EXPECT_FALSE(found) << "the pipe was opened to read";
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].contains("alarm.ogg\"") && reasons[0].contains("named pipe")) << reasons[0].toStdString();
    EXPECT_EQ(played, 0);
}

// A failure of one kind: the sound file (empty: the chime) and sink it is played with, and words its
// reason must hold.
struct Failure {
    const char* name;
    std::function<QString(const QDir&)> file;
    std::function<QString(const QDir&)> sink;
    std::vector<QString> mentions;
};

void PrintTo(const Failure& failure, std::ostream* out)
{
    *out << failure.name;
}

class AlarmSoundFailureTest : public AlarmSoundTest, public ::testing::WithParamInterface<Failure> { };

TEST_P(AlarmSoundFailureTest, IsToldOnceInARowAndAgainAfterASoundThatPlayed)
{
    const QDir here(folder.path());
    const QString file = GetParam().file(here);
    const QString sink = GetParam().sink(here);
    auto failOnce = [&] {
        sound.play(file, sink);
        settle();
    };

    ASSERT_NO_FATAL_FAILURE(failOnce());
    ASSERT_EQ(reasons.size(), 1);
    for (const QString& word : GetParam().mentions)
        EXPECT_TRUE(reasons[0].contains(word)) << reasons[0].toStdString() << " lacks " << word.toStdString();

    ASSERT_NO_FATAL_FAILURE(failOnce());
    EXPECT_EQ(reasons.size(), 1);
    EXPECT_EQ(played, 0);

    ASSERT_TRUE(sound.play(QString(), toWav("good.wav")));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(played, 1);

    ASSERT_NO_FATAL_FAILURE(failOnce());
    ASSERT_EQ(reasons.size(), 2);
    EXPECT_EQ(reasons[1], reasons[0]);
}

QString toWavIn(const QDir& dir)
{
    return wavSink(dir.filePath("out.wav"));
}

QString chime(const QDir&)
{
    return QString();
}

QString fileOf(const QDir& dir, const char* name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return file.fileName();
}

INSTANTIATE_TEST_SUITE_P(Kinds, AlarmSoundFailureTest,
    ::testing::Values(
        Failure{"MissingFile", [](const QDir& dir) { return dir.filePath("ding.ogg"); }, toWavIn,
            {"ding.ogg\"", "no such file"}},
        Failure{"Folder", [](const QDir& dir) { return dir.path(); }, toWavIn, {"is a folder"}},
        Failure{"Device", [](const QDir&) { return QString("/dev/null"); }, toWavIn, {"/dev/null\"", "is a device"}},
        Failure{"TextFile", [](const QDir& dir) { return fileOf(dir, "notes.txt", "not a sound at all\n"); },
            toWavIn, {"notes.txt\"", "not a sound"}},
        Failure{"Picture",
            [](const QDir& dir) {
                runToEnd(QString("videotestsrc num-buffers=1 ! pngenc ! filesink location=\"%1\"")
                             .arg(dir.filePath("maze.png")));
                return dir.filePath("maze.png");
            },
            toWavIn, {"maze.png\"", "holds no sound"}},
        Failure{"SinkThatDoesNotParse", chime, [](const QDir&) { return QString("nosuchsink ! !"); },
            {"through \"nosuchsink ! !\""}},
        Failure{"SinkThatTakesNoSound", chime, [](const QDir&) { return QString("audiotestsrc"); },
            {"through \"audiotestsrc\"", "takes no sound"}},
        Failure{"SinkThatCannotStart", chime,
            [](const QDir& dir) { return wavSink(dir.filePath("no/such/folder/x.wav")); },
            {"through \"wavenc ! filesink", "no/such/folder/x.wav"}}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

// A chime left running by its gone owner would end while the next one plays and reach the owner
// through freed memory; under the leaks tracer its pipeline would outlive the suite.
TEST(AlarmSoundLifetime, SoundStillPlayingStopsWithItsOwner)
{
    {
        AlarmSound sound;
        // A sink that keeps time: the chime is still playing when its owner goes.
        ASSERT_TRUE(sound.play(QString(), "fakesink sync=true"));
    }
    AlarmSound later;
    int played = 0;
    QObject::connect(&later, &AlarmSound::played, [&] { ++played; });
    ASSERT_TRUE(later.play(QString(), "fakesink sync=true"));
    WAIT_TRUE(played == 1, kTimeoutMs);
}

// The sound's threads still running in this process, by the name they give themselves.
int soundThreads()
{
    int running = 0;
    for (const QFileInfo& task : QDir("/proc/self/task").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(task.filePath() + "/comm");
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "alarm sound")
            ++running;
    }
    return running;
}

// Reads a named pipe until every writer has closed it.
bool drain(int fd, int timeoutMs)
{
    return WaitFor(
        [fd] {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0)
                return false;
            char bytes[4096];
            while (true) {
                const ssize_t got = ::read(fd, bytes, sizeof bytes);
                if (got == 0)
                    return true;
                if (got < 0)
                    return false;
            }
        },
        timeoutMs);
}

// A sink that never answers: a named pipe that nobody reads, which filesink waits on in open(). The
// sound is given up and told, the next alarm's sound still plays, and the owner goes while its sound
// is stuck without waiting for it. Once the pipe is read, the stuck threads stop their sounds and end.
TEST(AlarmSoundStuck, SinkThatNeverAnswersHoldsUpNeitherTheNextSoundNorTheOwner)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pipe = folder.filePath("speaker");
    ASSERT_TRUE(makePipe(pipe));
    {
        AlarmSound sound;
        int played = 0;
        QStringList reasons;
        QObject::connect(&sound, &AlarmSound::played, [&] { ++played; });
        QObject::connect(&sound, &AlarmSound::failed, [&](const QString& reason) { reasons << reason; });

        ASSERT_TRUE(sound.play(QString(), wavSink(pipe)));
        WAIT_TRUE(!reasons.isEmpty(), kTimeoutMs + AlarmSound::kStartLimitMs);
        EXPECT_FALSE(sound.isPlaying());
        EXPECT_TRUE(reasons[0].contains("through \"wavenc ! filesink") && reasons[0].contains("did not start"))
            << reasons[0].toStdString();

        ASSERT_TRUE(sound.play(QString(), wavSink(folder.filePath("next.wav"))));
        WAIT_TRUE(played == 1, kTimeoutMs);
        EXPECT_EQ(reasons.size(), 1);

        ASSERT_TRUE(sound.play(QString(), wavSink(pipe)));
    }
    EXPECT_EQ(soundThreads(), 2);

    const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(drain(fd, kTimeoutMs));
    ::close(fd);
    // Under the leaks tracer their pipelines would otherwise outlive the suite.
    WAIT_TRUE(soundThreads() == 0, kTimeoutMs);
}

}  // namespace

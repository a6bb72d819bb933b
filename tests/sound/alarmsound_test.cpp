// The alarm's sound on real pipelines, written to WAV files through the sink description instead of
// a loudspeaker: the chime and sound files of a few kinds come out as sound of the right length, a
// sound that is still playing skips the next one, every kind of failure is told once in a row and
// again after a sound that played, and a sound still playing stops with its owner.

#include "sound/alarmsound.h"

#include "capture/gstowners.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include "support/waitfor.h"
#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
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

}  // namespace

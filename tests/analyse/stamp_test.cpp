// The time stamp in recorded files: the same frames recorded with [record] stamp on and off give a
// file with the frames' time and count as subtitles and one without, and the real program's analysis
// of both counts every frame alike: the stamp never touches the picture.
#include "record/recorder.h"
#include "settings/settingsmodel.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "analysisfixture.h"
#include "support/waitfor.h"

#include <mutex>

using namespace analysistest;

namespace {

constexpr int kFrames = 60;
constexpr int64_t kFrameMs = 33;

// The subtitles of a Matroska file, in order; the other tracks are played to nothing.
QStringList subtitlesOf(const QString& path)
{
    struct Found {
        std::mutex lock;
        QStringList texts;
        GstElement* pipeline = nullptr;
    } found;
    GError* error = nullptr;
    found.pipeline =
        gst_parse_launch(QString("filesrc location=\"%1\" ! matroskademux name=demux").arg(path).toUtf8().constData(), &error);
    EXPECT_TRUE(found.pipeline && !error);
    GstElement* demux = gst_bin_get_by_name(GST_BIN(found.pipeline), "demux");
    g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
        auto* f = static_cast<Found*>(data);
        g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
        const bool text = caps && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "text/");
        GstElement* sink = gst_element_factory_make(text ? "appsink" : "fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        if (text) {
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = [](GstAppSink* appsink, gpointer d) {
                auto* ff = static_cast<Found*>(d);
                GstSample* sample = gst_app_sink_pull_sample(appsink);
                GstMapInfo map;
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    std::lock_guard guard(ff->lock);
                    ff->texts << QString::fromUtf8(reinterpret_cast<const char*>(map.data), int(map.size));
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
                return GST_FLOW_OK;
            };
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, f, nullptr);
        }
        gst_bin_add(GST_BIN(f->pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        g_autoptr(GstPad) in = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, in);
    }), &found);
    gst_object_unref(demux);
    gst_element_set_state(found.pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(found.pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) << path.toStdString();
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(found.pipeline, GST_STATE_NULL);
    gst_object_unref(found.pipeline);
    std::lock_guard guard(found.lock);
    return found.texts;
}

// The frames into a watch file of folder, through a recorder as the window drives it; its name.
QString record(const std::vector<std::vector<uint8_t>>& frames, const QString& folder, bool stamp)
{
    QDir().mkpath(folder);
    SettingsModel settings;
    EXPECT_TRUE(settings.open(QDir(folder).filePath("plindocam.ini")).isEmpty());
    settings.setRecordClips(false);
    settings.setRecordWatch(true);
    settings.setRecordStamp(stamp);
    Recorder recorder(settings);
    recorder.setWorkFolder(folder);
    recorder.start();
    const QDateTime wall = QDateTime::fromString("2027-01-03T10:00:00.000", Qt::ISODateWithMs);
    for (int n = 0; n < int(frames.size()); ++n) {
        const int64_t timeMs = 1000000 + n * kFrameMs;
        recorder.pushFrame(frames[size_t(n)].data(), frames[size_t(n)].size(), timeMs);
        recorder.stampFrame(timeMs, wall.addMSecs(n * kFrameMs), n);
        // In step with the encoder (the parser gives a frame back once the next one begins), so that
        // none is dropped and the key frames it is asked for fall on the same frames in both files.
        EXPECT_TRUE(WaitFor([&] { return recorder.framesIn() - recorder.framesEncoded() <= 1; }, 5000));
    }
    recorder.finish();
    const QStringList files = QDir(folder).entryList({"watch-*.mkv"}, QDir::Files);
    EXPECT_EQ(files.size(), 1);
    return files.value(0);
}

TEST(RecordStamp, StampedAndUnstampedFilesOfTheSameFramesAreAnalysedAlike)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    writeBallRecording(d.filePath("ball.mkv"), kFrames);
    std::vector<std::vector<uint8_t>> frames;
    decodeEach(QString("filesrc location=\"%1\" ! decodebin").arg(d.filePath("ball.mkv")),
        [&](const uint8_t* data, size_t bytes, int64_t, int) { frames.emplace_back(data, data + bytes); });
    ASSERT_EQ(int(frames.size()), kFrames);

    const QString stamped = record(frames, d.filePath("stamped"), true);
    const QString plain = record(frames, d.filePath("plain"), false);
    ASSERT_FALSE(stamped.isEmpty());
    ASSERT_FALSE(plain.isEmpty());

    // A subtitle a frame, with the frame's wall time and its count.
    const QStringList texts = subtitlesOf(d.filePath("stamped/" + stamped));
    ASSERT_GE(texts.size(), kFrames - 2);
    EXPECT_EQ(texts.value(0), "2027-01-03 10:00:00.000  count 0");
    EXPECT_EQ(texts.value(10), "2027-01-03 10:00:00.330  count 10");
    EXPECT_TRUE(subtitlesOf(d.filePath("plain/" + plain)).isEmpty());

    QStringList analysed[2];
    int i = 0;
    for (const QString& file : {"stamped/" + stamped, "plain/" + plain}) {
        const QString folder = QFileInfo(d.filePath(file)).path();
        writeMaze(QDir(folder).filePath("maze.bmp"));
        writeFile(QDir(folder).filePath("analysis.ini"), "[settings]\ndrempel3=20\n");
        const Finished run = runProgram({"--analyse", QFileInfo(file).fileName(), "--settings", "analysis.ini", "--maze",
                                            "maze.bmp", "--out", "out"},
            folder);
        ASSERT_EQ(run.status, 0) << run.errors.toStdString();
        analysed[i++] = linesOf(QDir(folder).filePath("out/" + QFileInfo(file).fileName() + "/frames.csv"));
    }
    ASSERT_GE(analysed[0].size(), kFrames - 1);
    EXPECT_EQ(analysed[0].join('\n').toStdString(), analysed[1].join('\n').toStdString());
    // The ball crosses the walls: the counts are not all nothing.
    int counted = 0;
    for (const QString& line : analysed[0].mid(1))
        counted += line.split(',').value(2).toInt() > 0;
    EXPECT_GT(counted, 5);
}

}  // namespace

#pragma once
// What the analysis suites make for themselves: recordings written by GStreamer from its test source,
// numbered pictures of known squares, a maze of upright walls, a settings file, the real program run
// as a child process, and the frames of a recording decoded in the suite as the analysis decodes them
// and given to a pipeline of the suite's own, the reference every analysed frame is held against.

#include "image/baseimage.h"
#include "pipeline/framepipeline.h"
#include "sinks/sinkwiring.h"
#include "pipeline/pictureloader.h"
#include "pixels/yuvtobgr.h"
#include "settings/settingsmodel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace analysistest {

constexpr int kWidth = 640, kHeight = 480;
// Upright walls this wide, this far apart: a ball crossing one counts, one between two does not.
constexpr int kWallWidth = 4, kWallSpacing = 80;

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QStringList linesOf(const QString& path)
{
    QString text = QString::fromUtf8(readAll(path));
    if (text.endsWith('\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// A 24-bit picture of width x height, painted top row first.
inline void writePicture(const QString& path, const std::function<void(int x, int y, uint8_t* bgr)>& paint)
{
    tbw32image image;
    image.SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            paint(x, y, image.TopRow + y * image.RowPitch + 3 * x);
    image.SaveToFile(path.toStdString());
}

inline void writeMaze(const QString& path)
{
    writePicture(path, [](int x, int, uint8_t* bgr) {
        std::memset(bgr, x % kWallSpacing < kWallWidth ? 255 : 0, 3);
    });
}

// Runs a GStreamer description to its end.
inline void launch(const QString& description)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    ASSERT_TRUE(pipeline && !error) << (error ? error->message : "no pipeline") << ": " << description.toStdString();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_TRUE(ended) << description.toStdString();
}

// The ball moving over the picture, as many frames at 30 a second, into an H.264 Matroska file (8-bit
// 4:2:0, as the program's own clips) or a Motion-JPEG AVI file (from RGB, whose white the JPEG keeps).
inline void writeBallRecording(const QString& path, int frames, int width = kWidth, int height = kHeight)
{
    const bool avi = path.endsWith(".avi");
    launch(QString("videotestsrc pattern=ball num-buffers=%1 ! video/x-raw,format=%2,width=%3,height=%4,framerate=30/1 ! %5 "
                   "! filesink location=\"%6\"")
               .arg(frames)
               .arg(avi ? "RGB" : "I420")
               .arg(width)
               .arg(height)
               .arg(avi ? "jpegenc ! avimux" : "x264enc speed-preset=ultrafast key-int-max=15 ! matroskamux")
               .arg(path));
}

// The analysis's decoding, written out by the suite: whatever it decodes to is what the analysis must
// have seen. A video's YUV comes as 4:2:0 planes and is made blue-green-red by the program's own
// conversion, in the colour standard the stream names; pictures come as BGR.
inline QString decodeDescription(const QString& source)
{
    return source
        + " ! videoscale add-borders=false ! video/x-raw,width=640,height=480 ! videoconvert dither=none"
          " ! video/x-raw,format={I420,BGR} ! appsink name=frames sync=false max-buffers=4";
}

// One decoded sample as the camera's bottom-up BGR frame.
inline std::vector<uint8_t> cameraFrameOf(GstSample* sample)
{
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    GstVideoInfo info;
    GstVideoFrame frame;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        || !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        ADD_FAILURE() << "a frame that cannot be read";
        return pixels;
    }
    const auto plane = [&](int n) { return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, n)); };
    const auto stride = [&](int n) { return size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, n)); };
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420) {
        gdouble kr = 0.299, kb = 0.114;
        gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb);
        gint offsets[GST_VIDEO_MAX_COMPONENTS], scales[GST_VIDEO_MAX_COMPONENTS];
        gst_video_color_range_offsets(info.colorimetry.range, info.finfo, offsets, scales);
        ConvertYuv420ToBgr({plane(0), plane(1), plane(2), stride(0), stride(1), stride(2), kWidth, kHeight},
            YuvToBgr::fromStandard(kr, kb, offsets[0], scales[0], scales[1]), pixels.data(), size_t(kWidth) * 3, true);
    } else {
        for (int row = 0; row < kHeight; ++row)
            std::memcpy(pixels.data() + size_t(kHeight - 1 - row) * kWidth * 3, plane(0) + row * stride(0), size_t(kWidth) * 3);
    }
    gst_video_frame_unmap(&frame);
    return pixels;
}

// Every frame of source (a description ending in a decoder) with its time in ms; returns the frames.
inline int decodeEach(const QString& source, const std::function<void(const uint8_t*, size_t, int64_t, int)>& frame)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(decodeDescription(source).toUtf8().constData(), &error);
    EXPECT_TRUE(pipeline && !error) << (error ? error->message : "no pipeline");
    if (!pipeline)
        return 0;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    int count = 0;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        const std::vector<uint8_t> pixels = cameraFrameOf(sample);
        frame(pixels.data(), pixels.size(), int64_t(GST_BUFFER_PTS(gst_sample_get_buffer(sample)) / GST_MSECOND), count++);
        gst_sample_unref(sample);
    }
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return count;
}

// The pipeline as the window runs it, on the frames of source, in folder: settings from iniText with
// a run going on and the count on, the maze from mazePath. Its run-1.csv and events.csv are what an
// analysis of the same frames must write. Returns the frames.
inline int referenceRun(const QString& source, const QString& folder, const QByteArray& iniText, const QString& mazePath)
{
    QDir().mkpath(folder);
    const QString ini = QDir(folder).filePath("reference.ini");
    writeFile(ini, iniText + "\n[settings]\nstart=1\ncollision=1\n");
    SettingsModel settings;
    settings.open(ini);
    FramePipeline pipeline(settings);
    pipeline.setWorkFolder(folder);
    wireSinks(pipeline, settings, SinkChoice{});
    LoadPictureFile(mazePath, pipeline.MazeImage);
    const int frames = decodeEach(source, [&](const uint8_t* data, size_t bytes, int64_t timeMs, int index) {
        pipeline.setVideoPosition(timeMs, index);
        pipeline.ProcessPixels(data, bytes, timeMs);
    });
    pipeline.endAlarmEvent();
    pipeline.endRun();
    pipeline.writer().drain();
    return frames;
}

struct Finished {
    int status = -1;
    QString errors;  // standard error
};

// The real program with arguments in folder, to its end.
inline Finished runProgram(const QStringList& arguments, const QString& folder, int timeoutMs = 120000)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(PLINDO_EXECUTABLE, arguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    EXPECT_TRUE(process.waitForFinished(timeoutMs)) << arguments.join(' ').toStdString();
    Finished finished;
    finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.errors = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

// The lines of events.csv as fields, without the columns that hold the analysis's own clock and run.
inline QStringList eventsWithoutClock(const QString& path, const QStringList& kinds)
{
    QStringList kept;
    const QStringList lines = linesOf(path);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QStringList fields = lines[i].split(',');
        if (fields.size() < 15 || !kinds.contains(fields[1]))
            continue;
        fields[0].clear();   // time: when the line was written
        kept << fields.join(',');
    }
    return kept;
}

}  // namespace analysistest

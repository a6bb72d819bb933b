// The player of a recorded clip: its frames at the view's size, its length and place, pause and a seek
// that shows the frame sought while paused, the end told, and a file that cannot be played told too.
#include "capture/clipplayer.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include "support/waitfor.h"

namespace {

// A second of the test pattern at 320 x 240, as a file of another size than the view's.
QString writeClip(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("alarm-20270103-100000.mkv");
    const QString description = QString("videotestsrc num-buffers=30 ! video/x-raw,format=I420,width=320,height=240,"
                                        "framerate=30/1 ! x264enc speed-preset=ultrafast key-int-max=5 ! h264parse"
                                        " ! matroskamux ! filesink location=\"%1\"")
                                    .arg(path);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return path;
}

TEST(ClipPlayer, PlaysPausesSeeksAndTellsTheEnd)
{
    QTemporaryDir dir;
    const QString path = writeClip(dir);
    ClipPlayer player;
    QSignalSpy frames(&player, &ClipPlayer::frameReady);
    QSignalSpy ended(&player, &ClipPlayer::ended);
    ASSERT_TRUE(player.open(path));
    WAIT_TRUE(frames.count() > 0, 5000);
    const auto frame = frames.at(0).at(0).value<CaptureFrame>();
    EXPECT_EQ(frame.size(), size_t(ClipPlayer::kWidth) * ClipPlayer::kHeight * 3);
    WAIT_TRUE(player.durationMs() > 0, 5000);
    EXPECT_NEAR(double(player.durationMs()), 1000.0, 100.0);

    // Paused, a seek shows the frame sought.
    player.setPaused(true);
    EXPECT_TRUE(player.isPaused());
    QTest::qWait(100);
    frames.clear();
    player.seekMs(0);
    WAIT_TRUE(frames.count() > 0, 5000);
    WAIT_TRUE(player.positionMs() >= 0 && player.positionMs() < 200, 5000);

    player.setPaused(false);
    WAIT_TRUE(ended.count() == 1, 5000);
    EXPECT_TRUE(player.isPaused());  // the last frame stays

    QSignalSpy failed(&player, &ClipPlayer::failed);
    // A file that is not there fails at once or soon after, with a reason.
    QString failure;
    if (player.open(dir.filePath("none.mkv"), &failure)) {
        WAIT_TRUE(failed.count() == 1, 5000);
        failure = failed.at(0).at(0).toString();
    }
    EXPECT_FALSE(failure.isEmpty());
}

}  // namespace

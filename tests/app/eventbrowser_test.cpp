// The Events window as the user meets it, with the real pointer and keys on an X server of its own:
// the Events button opens it on the working folder's events.csv, newest first with the snapshot's
// thumbnail; a filter narrows it; a double-click plays the alarm's clip in the view while the live
// frames go on being processed and logged (their events reach the table), the view's pixels telling
// the clip from the live picture; a run's line shows its report and a snapshot's line the snapshot;
// Back to live returns.
#include "app/plindoform.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "review/eventbrowser.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include "support/mainwindowtest.h"
#include "support/testpictures.h"
#include "support/waitfor.h"

namespace {

constexpr char kClip[] = "alarm-20270103-100000.mkv";

// Ten seconds of a red picture, as the recorder writes a clip: long enough to be playing throughout.
void writeRedClip(const QString& path)
{
    const QString description = QString("videotestsrc pattern=red num-buffers=300"
                                        " ! video/x-raw,format=I420,width=640,height=480,framerate=30/1"
                                        " ! x264enc speed-preset=ultrafast key-int-max=15 ! h264parse"
                                        " ! matroskamux ! filesink location=\"%1\"")
                                    .arg(path);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    ASSERT_TRUE(pipeline && !error) << (error ? error->message : "no pipeline");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_TRUE(ended);
}

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

void clickAt(const QPoint& at, int clicks = 1)
{
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
        QString::number(clicks), "--delay", "80", "1"});
}

void clickOn(const QWidget& widget)
{
    clickAt(widget.mapToGlobal(widget.rect().center()));
}

class EventBrowserTest : public InWorkingFolderTest { };

TEST_F(EventBrowserTest, ListsFiltersPlaysTheClipOverTheLivePictureAndGoesBackToLive)
{
    writeMaze({});
    writeRedClip(folder.filePath(kClip));
    QImage shot(640, 480, QImage::Format_RGB888);
    shot.fill(Qt::green);
    ASSERT_TRUE(shot.save(folder.filePath("snap1.bmp"), "BMP"));
    QImage report(800, 600, QImage::Format_RGB888);
    report.fill(Qt::blue);
    ASSERT_TRUE(report.save(folder.filePath("run-1.png"), "PNG"));
    {
        QFile file(folder.filePath("events.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail,clip,duration,"
                   "frames,run,video_time,frame,zone\n"
                   "2027-01-03T10:00:00.000+01:00,run start,,,,,,,rat 1,,,,1,,,\n"
                   "2027-01-03T10:00:05.000+01:00,alarm,120,100,200,150,snap1.bmp,,,alarm-20270103-100000.mkv,,,1,,,\n"
                   "2027-01-03T10:00:09.000+01:00,alarm end,180,,,,,,,alarm-20270103-100000.mkv,4.000,40,1,,,\n"
                   "2027-01-03T10:00:12.000+01:00,snapshot,,,,,snap1.bmp,,,,,,1,,,\n"
                   "2027-01-03T10:00:20.000+01:00,run end,1,,,,,,,,20.000,200,1,,,\n");
    }
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
    TPlindofrm& w = *window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The live picture: black frames, processed one after another as a camera would give them.
    QTimer live;
    live.setInterval(40);
    QObject::connect(&live, &QTimer::timeout, &w, [&] { FrameCallback(w.captureWindow(), headerOf(CameraFrame{})); });
    live.start();
    TGLBlitter& view = *w.view().Blitter;
    const auto middle = [&] { return view.grabFramebuffer().pixelColor(view.width() / 2, view.height() / 2); };
    WAIT_TRUE(middle() == QColor(Qt::black), 5000);

    clickOn(*control<QPushButton>(w, "buevents"));
    auto* events = control<EventBrowser>(w, "Events");
    WAIT_TRUE(events->isVisible() && !events->loading(), 5000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(events));
    QTableView& table = events->table();
    EventTableModel& model = events->model();
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.rowAt(0).event, "run end");
    EXPECT_EQ(model.rowAt(3).event, "alarm");
    EXPECT_EQ(model.rowAt(3).clip, kClip);
    // The snapshot's thumbnail comes beside its line once read.
    WAIT_TRUE(!model.data(model.index(3, EventTableModel::Snapshot), Qt::DecorationRole).isNull(), 5000);

    // The kind's list opened with a click, its first entry that begins with "alarm" chosen by keys.
    auto* kind = control<QComboBox>(*events, "EventsKind");
    clickOn(*kind);
    QTest::qWait(300);
    xdotool({"type", "--delay", "80", "alarm"});
    xdotool({"key", "Return"});
    WAIT_TRUE(kind->currentText() == "alarm", 5000);
    WAIT_EQ(model.rowCount(), 1, 5000);

    clickAt(table.viewport()->mapToGlobal(table.visualRect(model.index(0, EventTableModel::Kind)).center()), 2);
    WAIT_TRUE(w.reviewing(), 5000);
    EXPECT_TRUE(statusText(w).contains(QString("Playing clip ") + kClip)) << statusText(w).toStdString();
    // The clip's red in the view, while the black live frames go on (the view shows every picture at
    // its light level, 0.8 of full at the start).
    const auto red = [](const QColor& c) { return c.red() > 170 && c.green() < 60 && c.blue() < 60; };
    WAIT_TRUE(red(middle()), 5000);

    // The live frames are still processed and logged: a Grab taken now reaches events.csv and the table.
    const std::size_t before = model.allRows();
    clickOn(*control<QPushButton>(w, "bugrab"));
    WAIT_TRUE(model.allRows() == before + 1, 5000);
    w.drainWrites();
    EXPECT_EQ(eventLines(folder.path(), "snapshot").size(), 2);
    EXPECT_TRUE(red(middle()));

    clickOn(*control<QPushButton>(w, "buback"));
    WAIT_TRUE(!w.reviewing(), 5000);
    WAIT_TRUE(middle() == QColor(Qt::black), 5000);
    EXPECT_FALSE(statusText(w).contains("Playing clip"));

    // Everything again; then a run's line shows its report picture, a snapshot's line the snapshot.
    clickOn(*kind);
    QTest::qWait(300);
    xdotool({"type", "--delay", "80", "("});
    xdotool({"key", "Return"});
    WAIT_TRUE(kind->currentIndex() == 0, 5000);
    WAIT_EQ(model.rowCount(), 6, 5000);
    const auto rowOf = [&](const char* event, const char* time) {
        for (int i = 0; i < model.rowCount(); ++i)
            if (model.rowAt(i).event == event && model.rowAt(i).timeText.contains(time))
                return i;
        return -1;
    };
    const auto openRow = [&](int row) {
        ASSERT_GE(row, 0);
        clickAt(table.viewport()->mapToGlobal(table.visualRect(model.index(row, EventTableModel::Kind)).center()), 2);
    };
    openRow(rowOf("run end", "10:00:20"));
    WAIT_TRUE(middle().blue() > 170 && middle().red() < 60 && middle().green() < 60, 5000);
    EXPECT_TRUE(statusText(w).contains("report run-1.png")) << statusText(w).toStdString();
    openRow(rowOf("snapshot", "10:00:12"));
    WAIT_TRUE(middle().green() > 170 && middle().red() < 60 && middle().blue() < 60, 5000);
    EXPECT_TRUE(statusText(w).contains("Showing snapshot snap1.bmp")) << statusText(w).toStdString();
    clickOn(*control<QPushButton>(w, "buback"));
    WAIT_TRUE(middle() == QColor(Qt::black), 5000);
    live.stop();
}

}  // namespace

// The main window's part in the record of a watch: what the pipeline tells on the status line and in
// a message box, the source's comings and goings on record and on the status line, and the Snap on
// alarm box. The record of alarms and snapshots itself is the pipeline's, tested without a window.

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "sinks/eventlog.h"
#include "app/plindoform.h"
#include "pipeline/framepipeline.h"
#include "app/statusline.h"
#include "settings/settingsmodel.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "util/panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/mainwindowtest.h"
#include "support/testpictures.h"
#include "support/waitfor.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int W = 640, H = 480;

using Frame = CameraFrame;

// Walls at (0, 0) to (3, 0), every fourth column of which is counted.
constexpr int kWalls = 4;

class WatchRecordTest : public InWorkingFolderTest {
protected:
    void SetUp() override
    {
        InWorkingFolderTest::SetUp();
        tbw32image maze;
        maze.SetSize(W, H);
        std::memset(maze.Bits, 0, maze.BufferSize);
        for (int x = 0; x < kWalls; ++x)
            std::memset(maze.TopRow + 3 * x * 4, 255, 3);
        maze.SaveToFile("maze24.bmp");
    }

    TPlindofrm& open(const QString& settings)
    {
        QFile file(settingsPath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings.toUtf8());
        file.close();
        window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    QStringList eventLines(const QString& event)
    {
        if (window)
            window->drainWrites();
        return ::eventLines(folder.path(), event);
    }
};

// While a stream's host does not answer (a loopback listener whose queue is held full, so the
// kernel drops the connect), the status line says that it connects.
TEST_F(WatchRecordTest, StreamStillConnectingIsSaidSoOnTheStatusLine)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), size), 0);

    const QString source = QString("tcpclientsrc host=127.0.0.1 port=%1 ! matroskademux").arg(ntohs(address.sin_port));
    TPlindofrm& w = open(QString("[capture]\nsource=%1\n").arg(source));
    QTest::mouseClick(control<QPushButton>(w, "btnConnect"), Qt::LeftButton);
    QTest::qWait(300);
    EXPECT_TRUE(statusText(w).startsWith("Connecting to " + source)) << statusText(w).toStdString();
    ::close(filler);
    ::close(listener);
}

}  // namespace

// What the pipeline tells reaches the user from the window: a problem as one message box after the
// frame's work, never inside it, the event log's failure and the last snapshot on the status line,
// and the frames go on to the view. When and how often it tells is the pipeline's own, tested there.
TEST_F(WatchRecordTest, PipelineReportsReachTheStatusLineAndABoxAfterTheFrame)
{
    TPlindofrm& w = open("[settings]\ndrempel3=0\ncollision=1\n[alarm]\nsnap=1\ngap=0\n");
    const QString gone = folder.filePath("gone");
    ASSERT_TRUE(QDir().mkdir(gone));
    ASSERT_TRUE(QDir::setCurrent(gone));
    ASSERT_TRUE(QDir().rmdir(gone));
    feed(frameWithHits(1));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    WAIT_EQ(messages.size(), 2, 2000);
    EXPECT_EQ(messages.filter("alarm snapshot").size(), 1) << messages.join("\n").toStdString();
    EXPECT_EQ(messages.filter("events.csv").size(), 1) << messages.join("\n").toStdString();
    EXPECT_TRUE(statusText(w).contains("events.csv")) << statusText(w).toStdString();
    EXPECT_TRUE(statusText(w).contains("Alarm snapshot not saved")) << statusText(w).toStdString();
    EXPECT_EQ(control<QLabel>(w, "lbpixel")->text(), "Pixels 1");
    EXPECT_TRUE(w.view().Blitter->HasImage);

    QDir::setCurrent(folder.path());
    feed(Frame{});
    feed(frameWithHits(1));
    QTest::qWait(20);
    EXPECT_EQ(messages.size(), 2);
    EXPECT_FALSE(statusText(w).contains("events.csv")) << statusText(w).toStdString();
    EXPECT_TRUE(statusText(w).contains("Saved snap0.bmp (alarm)")) << statusText(w).toStdString();
}

// An alarm event through the window: its clip is named in the alarm line and saved, the status line
// says it is being recorded, and the sound goes to the sink of the settings.
TEST_F(WatchRecordTest, AnAlarmEventGetsItsClipAndItsSound)
{
    const QString chime = folder.filePath("chime.wav");
    TPlindofrm& w = open(QString("[settings]\ndrempel3=0\ncollision=1\n[alarm]\ngap=0\nsound=1\n"
                                 "soundsink=wavenc ! filesink location=\"%1\"\n[record]\nclips=1\nbefore=1\nafter=1\n")
                             .arg(chime));
    const CameraFrame quiet = frameWithHits(0), alarm = frameWithHits(2);
    int64_t ms = 1000000;
    const auto at = [&](const CameraFrame& frame, int count) {
        for (int i = 0; i < count; ++i, ms += 33) {
            FrameHeader header = headerOf(frame);
            header.timeMs = ms;
            FrameCallback(w.captureWindow(), header);
            QTest::qWait(2);  // the encoder keeps up as it does with a camera
        }
    };
    at(quiet, 45);
    at(alarm, 10);
    EXPECT_TRUE(statusText(w).contains("recording alarm clip")) << statusText(w).toStdString();
    at(quiet, 45);
    WAIT_EQ(eventLines("clip saved").size(), 1, 5000);
    const QStringList alarms = eventLines("alarm");
    ASSERT_EQ(alarms.size(), 1);
    const QString clip = alarms[0].section(',', 9, 9);
    EXPECT_TRUE(QRegularExpression(R"(^alarm-\d{8}-\d{6}\.mkv$)").match(clip).hasMatch()) << clip.toStdString();
    EXPECT_EQ(eventLines("clip saved")[0].section(',', 9, 9), clip);
    EXPECT_GT(QFileInfo(folder.filePath(clip)).size(), 1000);
    WAIT_TRUE(QFileInfo(chime).size() > 20000, 5000);  // half a second of 16-bit sound and more
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// A camera that is not there: no box, the status line says since when, and the loss is on record.
TEST_F(WatchRecordTest, SourceAwayIsOnTheStatusLineAndOnRecordWithoutABox)
{
    TPlindofrm& w = open("[capture]\nsource=/dev/video99\n");
    QTest::mouseClick(control<QPushButton>(w, "btnConnect"), Qt::LeftButton);
    const QString text = statusText(w);
    EXPECT_TRUE(
        QRegularExpression(R"(^/dev/video99   \|   No signal since \d\d:\d\d:\d\d, retrying)").match(text).hasMatch())
        << text.toStdString();
    const QStringList lost = eventLines("source lost");
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0].section(',', 7, 7), "/dev/video99");
    QTest::qWait(20);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// Yellow text pixels in the view's left half, around its middle: the notice over the picture.
int noticePixels(TPlindofrm& w)
{
    const QImage drawn = w.view().Blitter->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    int yellow = 0;
    for (int y = drawn.height() * 2 / 5; y < drawn.height() * 3 / 5; ++y)
        for (int x = 0; x < drawn.width() / 2; ++x) {
            const QColor c = drawn.pixelColor(x, y);
            yellow += c.red() > 200 && c.green() > 200 && c.blue() < 80;
        }
    return yellow;
}

// A lost signal shows on the picture and on a grey lamp, a source awaited says so, and the first
// frame puts the lamp's colours and the clean picture back. A red lamp is said in words too.
TEST_F(WatchRecordTest, NoSignalIsOnThePictureAndTheLampIsGrey)
{
    TPlindofrm& w = open("[capture]\nsource=/dev/video99\n[settings]\ncollision=1\n");
    const auto lamp = [](const TPlindofrm& window) {
        return control<Panel>(window, "panalrm")->palette().color(QPalette::Window);
    };
    const QColor unlit = lamp(w);
    QTest::mouseClick(control<QPushButton>(w, "btnConnect"), Qt::LeftButton);
    EXPECT_TRUE(QRegularExpression(R"(^No signal since \d\d:\d\d:\d\d$)")
                    .match(QString::fromStdString(w.view().Notice()))
                    .hasMatch())
        << w.view().Notice();
    EXPECT_EQ(lamp(w), QColor(150, 150, 150));
    EXPECT_GT(noticePixels(w), 20);

    // A frame comes: the lamp shows the count again and the notice is gone.
    feed(CameraFrame{});
    EXPECT_EQ(w.view().Notice(), "");
    EXPECT_EQ(lamp(w), QColor(0, 255, 0));
    EXPECT_EQ(noticePixels(w), 0);
    EXPECT_NE(unlit, QColor(150, 150, 150));

    // Red, and said so.
    writeMaze({{0, 0}});
    w.close();
    window.reset();
    TPlindofrm& again = open("[settings]\ncollision=1\n[capture]\nsource=demo\n");
    CameraFrame hit;
    hit.set(0, 0, 255, 255, 255);
    feed(hit);
    EXPECT_EQ(lamp(again), QColor(255, 0, 0));
    EXPECT_TRUE(statusText(again).contains("Alarm")) << statusText(again).toStdString();
    feed(CameraFrame{});
    EXPECT_FALSE(statusText(again).contains("Alarm")) << statusText(again).toStdString();

    // Connect: the view waits for the source by name, until its first frame.
    QTest::mouseClick(control<QPushButton>(again, "btnConnect"), Qt::LeftButton);
    EXPECT_EQ(again.view().Notice(), "Waiting for demo");
    EXPECT_EQ(lamp(again), QColor(150, 150, 150));
    WAIT_TRUE(again.captureWindow()->framesDelivered() >= 1, 10000);
    EXPECT_EQ(again.view().Notice(), "");
}

// The boxes and the button of the alarm's evidence sit in the right-hand column without covering any
// other control, and each shows its setting.
TEST_F(WatchRecordTest, TheAlarmControlsFitInTheRightHandColumn)
{
    TPlindofrm& w = open("[record]\nclips=1\n");
    Panel* column = control<Panel>(w, "Panel1");
    const std::pair<const char*, const char*> controls[]
        = {{"chsnapalarm", "Snap on alarm"}, {"chclipalarm", "Clip on alarm"}, {"burecording", "Alarm..."}};
    for (const auto& [name, caption] : controls) {
        SCOPED_TRACE(caption);
        QWidget* control = ::control<QWidget>(w, name);
        EXPECT_EQ(control->parentWidget(), column);
        EXPECT_EQ(control->property("text").toString(), caption);
        EXPECT_TRUE(column->rect().contains(control->geometry()));
        // The caption is never cut off (a push button's hint asks for more room than its text).
        EXPECT_GE(control->width(), qobject_cast<QPushButton*>(control)
                ? control->fontMetrics().horizontalAdvance(caption) + 12
                : control->sizeHint().width());
        for (QWidget* other : column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other != control && other->isVisible()) {
                EXPECT_FALSE(other->geometry().intersects(control->geometry())) << other->metaObject()->className();
            }
        }
    }
    QCheckBox* clipOnAlarm = control<QCheckBox>(w, "chclipalarm");
    EXPECT_TRUE(clipOnAlarm->isChecked());
    clipOnAlarm->setChecked(false);
    EXPECT_FALSE(w.settings().recordClips());
}

// Away, then back: the line says since when and for how long, and the frame rate shown falls to
// nothing while no frame comes.
TEST(StatusLineTest, SaysWhenTheSignalWentAndCameBack)
{
    StatusLine line;
    line.setSource("demo");
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 1200) {
        line.frameShown(20.0, 4);
        QTest::qWait(20);
    }
    EXPECT_FALSE(line.currentText().contains("|   0.0 frames/s shown")) << line.currentText().toStdString();
    line.sourceLost(QDateTime(QDate(2024, 3, 9), QTime(22, 10, 5)));
    EXPECT_TRUE(line.currentText().startsWith("demo   |   No signal since 22:10:05, retrying   |   "))
        << line.currentText().toStdString();
    WAIT_TRUE(line.currentText().contains("|   0.0 frames/s shown"), 8000);
    // A camera another program holds says so, since the user can free it.
    line.sourceLost(QDateTime(QDate(2024, 3, 9), QTime(22, 10, 5)), "the camera is busy (another program uses it)");
    EXPECT_TRUE(line.currentText().startsWith(
        "demo   |   No signal since 22:10:05: the camera is busy (another program uses it), retrying   |   "))
        << line.currentText().toStdString();
    line.sourceBack(QDateTime(QDate(2024, 3, 9), QTime(22, 10, 9)), 4);
    EXPECT_TRUE(line.currentText().startsWith("demo   |   Back since 22:10:09 after 4 s   |   "))
        << line.currentText().toStdString();
    line.clearSignal();
    EXPECT_FALSE(line.currentText().contains("since")) << line.currentText().toStdString();
}

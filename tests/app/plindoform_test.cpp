// The main window driven as the camera and a user would: frames of our own making through
// FrameCallback, clicks on its buttons, its settings file in a temporary folder.
#include "app/AviCap32.h"
#include "app/captureconfigdialog.h"
#include "capture/capturesources.h"
#include "app/errorreporter.h"
#include "app/helpdialog.h"
#include "app/plindoform.h"
#include "app/statusline.h"
#include "pipeline/framepipeline.h"
#include "settings/settingsmodel.h"
#include "tuning/collisionchart.h"
#include "tuning/keyhistogramview.h"
#include "tuning/tuningpanel.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "util/panel.h"

#include <QApplication>
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSet>
#include <QSpinBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "support/mainwindowtest.h"
#include "support/testpictures.h"
#include "support/waitfor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int W = CameraFrame::kWidth, H = CameraFrame::kHeight;
constexpr int kBlue = pixellayout::kBlue, kGreen = pixellayout::kGreen, kRed = pixellayout::kRed;

using Frame = CameraFrame;

class MainWindowTest : public InWorkingFolderTest {
protected:
    void writeSettings(const QString& text)
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    TPlindofrm& open()
    {
        viewCreatedInThisProcess = true;
        window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    void closeWindow() { window.reset(); }

    QColor lamp() const { return control<Panel>(*window, "panalrm")->palette().color(QPalette::Window); }

    // The GL driver reads its overrides once per process, at the first context.
    static inline bool viewCreatedInThisProcess = false;
};

}  // namespace

TEST_F(MainWindowTest, FirstStartShowsTheDesignDefaultsAndMissesTheMaze)
{
    TPlindofrm& w = open();
    EXPECT_EQ(w.windowTitle(), "Plindofrm");
    EXPECT_EQ(messages, QStringList{"maze24.bmp not found"});
    for (QScrollBar* bar : namedControls<QScrollBar>(w, {"ScrollBar1", "ScrollBar2", "ScrollBar3"}))
        EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(control<QLabel>(w, "lbdrempel")->text(), "Drempel");
    EXPECT_EQ(control<QLabel>(w, "Label1")->text(), "Drempel2");
    EXPECT_EQ(control<QLabel>(w, "Label2")->text(), "Drempel3");
    for (QCheckBox* box : namedControls<QCheckBox>(w, {"chmaze", "chstart", "chkoldisfilter", "chcollision"}))
        EXPECT_FALSE(box->isChecked());
    for (QWidget* control : namedControls<QWidget>(w, {"spvalue", "buexecute", "chr", "chG", "CHB"}))
        EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(w.settings().shotCount(), 0);
    EXPECT_EQ(w.pipeline().FrameImage.Width, 640);
    EXPECT_EQ(w.pipeline().FrameImage.RowPitch, -1920);
    EXPECT_EQ(w.pipeline().MazeImage.TopRow, nullptr);

    // Without a maze, Collision counts nothing and the lamp turns lime.
    control<QCheckBox>(w, "chcollision")->setChecked(true);
    Frame frame;
    frame.set(0, 0, 255, 255, 255);
    feed(frame);
    EXPECT_EQ(w.pipeline().CollisionCount, 0);
    EXPECT_EQ(control<QLabel>(w, "lbpixel")->text(), "Pixels 0");
    EXPECT_EQ(lamp(), QColor(0, 255, 0));
}

// The bars and boxes show the settings as read and set them; what they set reaches the file at close.
// Reading, ranges and writing are the model's own and tested there.
TEST_F(MainWindowTest, ControlsShowTheSettingsAndSetThem)
{
    writeSettings("[settings]\ndrempel=200\ndrempel2=16\ndrempel3=32\nmaze=1\nstart=1\nkoldisfilter=0\ncollision=0\n"
                  "[state]\nsimuenabled=1\n[alarm]\nsnap=1\n");
    writeMaze({});
    TPlindofrm& w = open();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(control<QScrollBar>(w, "ScrollBar1")->value(), 200);
    EXPECT_EQ(control<QScrollBar>(w, "ScrollBar2")->value(), 16);
    EXPECT_EQ(control<QScrollBar>(w, "ScrollBar3")->value(), 32);
    EXPECT_EQ(control<QLabel>(w, "lbdrempel")->text(), "Drempelhigh 200");
    EXPECT_EQ(control<QLabel>(w, "Label1")->text(), "Drempellow 16");
    EXPECT_EQ(control<QLabel>(w, "Label2")->text(), "Limiet 32");
    EXPECT_TRUE(control<QCheckBox>(w, "chmaze")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(w, "chstart")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(w, "chkoldisfilter")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(w, "chcollision")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(w, "chsnapalarm")->isChecked());
    for (QWidget* control : namedControls<QWidget>(w, {"spvalue", "buexecute", "chr", "chG", "CHB"}))
        EXPECT_TRUE(control->isEnabled());

    // A control sets its setting, and a setting changed elsewhere (the tuning window) moves its control.
    control<QScrollBar>(w, "ScrollBar3")->setValue(901);  // clamped by the bar
    EXPECT_EQ(w.settings().limit(), 900);
    control<QCheckBox>(w, "chcollision")->setChecked(true);
    EXPECT_TRUE(w.settings().collision());
    control<QCheckBox>(w, "chsnapalarm")->setChecked(false);
    EXPECT_FALSE(w.settings().snapOnAlarm());
    w.settings().setThresholdLow(40);
    EXPECT_EQ(control<QScrollBar>(w, "ScrollBar2")->value(), 40);
    EXPECT_EQ(control<QLabel>(w, "Label1")->text(), "Drempellow 40");
    w.settings().setKoldisFilter(true);
    EXPECT_TRUE(control<QCheckBox>(w, "chkoldisfilter")->isChecked());
    closeWindow();

    TIniFile stored(settingsPath());
    EXPECT_EQ(stored.ReadInteger("settings", "drempel", -1), 200);
    EXPECT_EQ(stored.ReadInteger("settings", "drempel2", -1), 40);
    EXPECT_EQ(stored.ReadInteger("settings", "drempel3", -1), 900);
    EXPECT_EQ(stored.ReadInteger("settings", "koldisfilter", -1), 1);
    EXPECT_EQ(stored.ReadInteger("settings", "collision", -1), 1);
    EXPECT_EQ(stored.ReadInteger("alarm", "snap", -1), 0);

    // A restart shows them again.
    TPlindofrm& again = open();
    EXPECT_EQ(control<QScrollBar>(again, "ScrollBar3")->value(), 900);
    EXPECT_TRUE(control<QCheckBox>(again, "chcollision")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(again, "chsnapalarm")->isChecked());
}

// A folder where the settings file should be: the defaults apply and the user hears of both the
// reading and the writing; the program goes on.
// A folder where the settings file should be: the defaults apply, reading and writing are each told
// once, snapshots go on with the counter in memory, and nothing waits for a click on the way out.
TEST_F(MainWindowTest, SettingsThatCannotBeWrittenAreToldOnceAndNeverOnTheWayOut)
{
    writeMaze({});
    ASSERT_TRUE(QDir().mkdir(settingsPath()));
    TPlindofrm& w = open();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("could not be read")) << messages[0].toStdString();
    QScrollBar* high = control<QScrollBar>(w, "ScrollBar1");
    EXPECT_EQ(high->value(), 0);
    high->setValue(77);
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(control<QPushButton>(w, "bugrab"), Qt::LeftButton);
        feed(Frame{});
    }
    QTest::qWait(50);
    ASSERT_EQ(messages.size(), 2) << messages.join("; ").toStdString();
    EXPECT_EQ(messages[1],
        QString("Cannot write the settings file \"%1\": there is a folder of that name").arg(settingsPath()));
    EXPECT_TRUE(statusText(w).contains("there is a folder of that name")) << statusText(w).toStdString();
    EXPECT_EQ(w.settings().shotCount(), 3);
    EXPECT_TRUE(QFile::exists("snap2.bmp"));

    EXPECT_FALSE(w.closeSettings());
    closeWindow();
    QTest::qWait(20);
    EXPECT_EQ(messages.size(), 2);
}

// A second window on the same settings file says so at start, runs with what it read, and has nothing
// to say at close, where it writes nothing.
TEST_F(MainWindowTest, SecondWindowOnTheSameSettingsSaysSo)
{
    writeMaze({});
    writeSettings("[settings]\ndrempel=10\n");
    open();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    {
        TPlindofrm second(TPlindofrm::Options{settingsPath()});
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains("Another plindocam")) << messages[0].toStdString();
        QScrollBar* high = control<QScrollBar>(second, "ScrollBar1");
        EXPECT_EQ(high->value(), 10);
        high->setValue(99);
    }
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(TIniFile(settingsPath()).ReadInteger("settings", "drempel", -1), 10);
}

// The window shows what the pipeline makes of each frame, and its buttons reach the pipeline; the
// logic behind them is the pipeline's own and tested there.
TEST_F(MainWindowTest, LampAndCaptionShowThePipelineAndItsButtonsReachIt)
{
    writeMaze({{0, 0}});
    writeSettings("[settings]\ndrempel3=0\ncollision=1\n");
    TPlindofrm& w = open();
    Frame hit;
    hit.set(0, 0, 255, 255, 255);
    feed(hit);
    EXPECT_EQ(control<QLabel>(w, "lbpixel")->text(), "Pixels 1");
    EXPECT_EQ(lamp(), QColor(255, 0, 0));
    EXPECT_GT(w.pipeline().Blink.AlarmCounter, 0);
    feed(Frame{});
    EXPECT_EQ(control<QLabel>(w, "lbpixel")->text(), "Pixels 0");
    EXPECT_EQ(lamp(), QColor(0, 255, 0));
    // Frames not counted leave the caption and the lamp as the last counted one left them.
    control<QCheckBox>(w, "chcollision")->setChecked(false);
    feed(hit);
    EXPECT_EQ(control<QLabel>(w, "lbpixel")->text(), "Pixels 0");
    EXPECT_EQ(lamp(), QColor(0, 255, 0));

    QTest::mouseClick(control<QPushButton>(w, "Button1"), Qt::LeftButton);
    EXPECT_EQ(w.pipeline().Blink.AlarmCounter, 0);

    QTest::mouseClick(control<QPushButton>(w, "bugrab"), Qt::LeftButton);
    EXPECT_TRUE(w.pipeline().GrabRequested);
    EXPECT_TRUE(statusText(w).contains("Grab: the next frame is saved; press Connect"))
        << statusText(w).toStdString();
    feed(hit);
    EXPECT_TRUE(QFile::exists("snap0.bmp"));
    EXPECT_TRUE(statusText(w).contains("Saved snap0.bmp")) << statusText(w).toStdString();
}

// Start/end reaches the view: the word is drawn in green over the black frame, near its anchor.
TEST_F(MainWindowTest, MarkerWordIsDrawnInGreen)
{
    writeMaze({});
    TPlindofrm& w = open();
    TGLBlitter& view = *w.view().Blitter;
    auto greenNearTheAnchor = [&] {
        const QImage drawn = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const int anchorX = static_cast<int>(0.390625 * drawn.width());
        const int anchorY = static_cast<int>(0.4583 * drawn.height());
        int green = 0;
        for (int y = std::max(0, anchorY - 40); y < std::min(drawn.height(), anchorY + 5); ++y)
            for (int x = anchorX; x < std::min(drawn.width(), anchorX + 200); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
            }
        return green;
    };
    feed(Frame{});
    EXPECT_EQ(greenNearTheAnchor(), 0);
    control<QCheckBox>(w, "chstart")->setChecked(true);
    feed(Frame{});
    EXPECT_GT(greenNearTheAnchor(), 20);
}

// A broken maze or scene names the file, its folder and what follows; the picture before stays.
TEST_F(MainWindowTest, BadPicturesAreNamedWithTheirFolderAndWhatFollows)
{
    const QString where = QDir::toNativeSeparators(folder.path());
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"empty file",
            [](const QString& name) {
                QFile f(name);
                f.open(QIODevice::WriteOnly);
            },
            "empty"},
        {"folder", [](const QString& name) { QDir().mkdir(name); }, "folder"},
        {"no bitmap",
            [](const QString& name) {
                QFile f(name);
                f.open(QIODevice::WriteOnly);
                f.write("GIF89a......");
            },
            "BM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        QDir("maze24.bmp").removeRecursively();
        QFile::remove("maze24.bmp");
        c.make("maze24.bmp");
        writeSettings("[state]\nsimuenabled=1\n");
        TPlindofrm& w = open();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith("maze24.bmp in " + where + ": ")) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains(c.reason)) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].endsWith("; collisions are not counted until a maze mask is loaded"))
            << messages[0].toStdString();

        // The same file as a scene: reported, and the picture shown stays.
        QDir().mkpath("image");
        QDir("image/3.bmp").removeRecursively();
        QFile::remove("image/3.bmp");
        c.make("image/3.bmp");
        feed(Frame{});
        control<QSpinBox>(w, "spvalue")->setValue(3);
        QTest::mouseClick(control<QPushButton>(w, "buexecute"), Qt::LeftButton);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_TRUE(messages[1].startsWith("image/3.bmp in " + where + ": ")) << messages[1].toStdString();
        EXPECT_TRUE(messages[1].endsWith("the picture shown stays as it was")) << messages[1].toStdString();
        EXPECT_EQ(w.pipeline().FrameImage.Width, 640);
        closeWindow();
    }
}

// A scene wider than the view's renderer can hold is said to be so, instead of showing nothing.
TEST_F(MainWindowTest, SceneTooLargeToShowIsReported)
{
    writeMaze({});
    writeSettings("[state]\nsimuenabled=1\n");
    TPlindofrm& w = open();
    feed(Frame{});
    const int largest = w.view().Blitter->LargestTexture();
    ASSERT_GT(largest, 0);
    ASSERT_TRUE(QDir().mkdir("image"));
    writeBmp("image/1.bmp", largest + 1, 2, false, [](tbw32image&) {});
    QTest::mouseClick(control<QPushButton>(w, "buexecute"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QString("%1 x 2 pixels").arg(largest + 1))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QString("at most %1").arg(largest))) << messages[0].toStdString();
    EXPECT_EQ(w.pipeline().FrameImage.Width, 640);
}

// What the user sees of each caption is its whole text, even at the widest values.
TEST_F(MainWindowTest, ThresholdCaptionsReadInFullAndTroughClicksMoveTheBars)
{
    writeMaze({});
    writeSettings("[settings]\ndrempel=255\ndrempel2=255\ndrempel3=900\n");
    TPlindofrm& w = open();
    const QList<QLabel*> captions = namedControls<QLabel>(w, {"lbdrempel", "Label1", "Label2"});
    const QList<QScrollBar*> bars = namedControls<QScrollBar>(w, {"ScrollBar1", "ScrollBar2", "ScrollBar3"});
    for (QLabel* caption : captions) {
        SCOPED_TRACE(caption->text().toStdString());
        EXPECT_GE(caption->width(), caption->sizeHint().width());
        const QImage alone = caption->grab().toImage();
        const QImage seen = control<Panel>(w, "Panel3")->grab(caption->geometry()).toImage();
        EXPECT_EQ(seen.convertToFormat(QImage::Format_RGB32), alone.convertToFormat(QImage::Format_RGB32));
    }
    // The widest captions end before their bars' left arrows.
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(captions[i]->geometry().right(), bars[i]->x()) << captions[i]->text().toStdString();
    for (QScrollBar* bar : bars) {
        bar->setValue(bar->maximum() / 2);
        const int before = bar->value();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 30, bar->height() / 2));
        EXPECT_EQ(bar->value(), before + 1);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(30, bar->height() / 2));
        EXPECT_EQ(bar->value(), before);
    }
}

// The bars are set by keyboard too (arrows 1, page keys 10, Home and End the ends), and the wheel
// turned up means more.
TEST_F(MainWindowTest, BarsTakeTheKeyboardAndTheWheelUpMeansMore)
{
    writeMaze({});
    TPlindofrm& w = open();
    QScrollBar* bar = control<QScrollBar>(w, "ScrollBar3");
    control<QPushButton>(w, "btnConnect")->setFocus();
    // The window's focus widget: without a window manager the window itself may never be active.
    for (int i = 0; i < 40 && w.focusWidget() != bar; ++i)
        QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(w.focusWidget(), bar) << "Tab does not reach the bar";
    bar->setValue(100);
    const struct {
        Qt::Key key;
        int value;
    } keys[] = {{Qt::Key_Right, 101}, {Qt::Key_Left, 100}, {Qt::Key_PageUp, 110}, {Qt::Key_PageDown, 100},
        {Qt::Key_End, 900}, {Qt::Key_Home, 0}};
    for (const auto& k : keys) {
        QTest::keyClick(bar, k.key);
        EXPECT_EQ(bar->value(), k.value) << k.key;
    }
    EXPECT_EQ(w.settings().limit(), 0);
    bar->setValue(50);
    for (const int delta : {120, 120, -120}) {
        const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
        QWheelEvent wheel(at, bar->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
    }
    EXPECT_EQ(bar->value(), 51);
}

// The part of the form that scrolls a control into view: the right column or the bottom strip.
QScrollArea* partOf(const TPlindofrm& w, QWidget* control)
{
    for (const char* name : {"RightScroller", "BottomScroller"}) {
        QScrollArea* part = ::control<QScrollArea>(w, name);
        if (part->widget()->isAncestorOf(control))
            return part;
    }
    return nullptr;
}

// Wholly in view: not clipped by its part's scrolling nor by the window's edge.
bool wholly(QWidget* widget)
{
    return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
}

// Every control can be reached, by mouse and by Tab, at the design size and far below it; at the
// design size nothing moves from its place and nothing scrolls; below it the picture shrinks first,
// and the status line, the lamp and the picture stay in view together.
TEST_F(MainWindowTest, EveryControlCanBeReachedAtEverySize)
{
    writeMaze({});
    writeSettings("[state]\nsimuenabled=1\n");
    TPlindofrm& w = open();
    const QList<QWidget*> controls = namedControls<QWidget>(w, {"btnConnect", "bugrab", "buconfig", "Button1",
        "butuning", "buexecute", "spvalue", "chsnapalarm", "chclipalarm", "burecording", "chtrail", "edsubject", "buzones",
        "chcollision", "chmaze", "chstart", "chkoldisfilter", "chr", "chG", "CHB", "ScrollBar1", "ScrollBar2",
        "ScrollBar3"});
    QScrollArea* column = control<QScrollArea>(w, "RightScroller");
    QScrollArea* strip = control<QScrollArea>(w, "BottomScroller");
    QWidget* picture = control<Panel>(w, "pnlWebcam");
    const auto shown = [&](QWidget* control) {
        QWidget* viewport = partOf(w, control)->viewport();
        const QRect inViewport(control->mapTo(viewport, QPoint(0, 0)), control->size());
        return viewport->rect().contains(inViewport.center());
    };
    const auto scrolls = [](QScrollArea* part) {
        return part->horizontalScrollBar()->isVisible() || part->verticalScrollBar()->isVisible();
    };
    const struct {
        QSize size;
        QSize picture;  // 0: at least the least picture
        bool columnScrolls;
        bool stripScrolls;
    } cases[] = {
        {QSize(1229, 804), QSize(1042, 703), false, false},
        {QSize(1229, 700), QSize(0, 599), true, false},  // the column's scroll bar takes from the picture
        {QSize(900, 804), QSize(0, 0), false, true},
        {QSize(800, 500), QSize(0, 0), true, true},
        {w.minimumSize(), QSize(330, 240), true, true},
    };
    w.showNormal();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        SCOPED_TRACE(c.size.height());
        w.resize(c.size);
        QTest::qWait(20);
        ASSERT_EQ(w.size(), c.size);
        column->horizontalScrollBar()->setValue(0);
        column->verticalScrollBar()->setValue(0);
        strip->horizontalScrollBar()->setValue(0);
        strip->verticalScrollBar()->setValue(0);
        if (c.size == QSize(1229, 804)) {
            EXPECT_EQ(control<QPushButton>(w, "bugrab")->mapTo(&w, QPoint(0, 0)), QPoint(113, 710));
            EXPECT_EQ(control<QPushButton>(w, "butuning")->mapTo(&w, QPoint(0, 0)), QPoint(1044 + 72, 650));
            EXPECT_EQ(control<Panel>(w, "Panel1")->mapTo(&w, QPoint(0, 0)), QPoint(1044, 0));
            EXPECT_EQ(control<Panel>(w, "Panel3")->mapTo(&w, QPoint(0, 0)), QPoint(1, 704));
        }
        if (c.picture.width() > 0) {
            EXPECT_EQ(picture->width(), c.picture.width());
        }
        if (c.picture.height() > 0) {
            EXPECT_EQ(picture->height(), c.picture.height());
        }
        EXPECT_GE(picture->width(), 320);
        EXPECT_GE(picture->height(), 240);
        EXPECT_EQ(scrolls(column), c.columnScrolls);
        EXPECT_EQ(scrolls(strip), c.stripScrolls);
        EXPECT_TRUE(wholly(control<StatusLine>(w, "Status")));
        EXPECT_TRUE(wholly(control<Panel>(w, "panalrm")));
        EXPECT_TRUE(wholly(picture));
        for (QWidget* control : controls) {
            partOf(w, control)->ensureWidgetVisible(control, 0, 0);
            EXPECT_TRUE(shown(control)) << control->objectName().toStdString();
        }
        EXPECT_TRUE(wholly(control<StatusLine>(w, "Status"))) << "scrolling a part leaves the status line";
        // Tab walks every control into view in its own part.
        for (QScrollArea* part : {column, strip}) {
            part->horizontalScrollBar()->setValue(0);
            part->verticalScrollBar()->setValue(0);
        }
        control<QPushButton>(w, "btnConnect")->setFocus();
        QSet<QWidget*> reached;
        for (int i = 0; i < 60; ++i) {
            QWidget* focused = w.focusWidget();
            if (i > 0 && controls.contains(focused)) {  // the first was given focus, not tabbed to
                reached.insert(focused);
                EXPECT_TRUE(shown(focused)) << focused->objectName().toStdString();
            }
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        for (QWidget* control : controls) {
            if (control->focusPolicy() & Qt::TabFocus) {
                EXPECT_TRUE(reached.contains(control)) << control->objectName().toStdString();
            }
        }
    }
}

// The window can be made smaller than its design on any screen, and fits the screen it runs on;
// ctest runs this at a 2x scale factor on 1600 x 1200 too.
TEST_F(MainWindowTest, TheWindowFitsTheScreenItRunsOn)
{
    writeMaze({});
    TPlindofrm& w = open();
    const QSize room = w.screen()->availableSize();
    EXPECT_LT(w.minimumWidth(), 600);
    EXPECT_LT(w.minimumHeight(), 400);
    w.resize(room.boundedTo(QSize(1229, 804)));
    QTest::qWait(20);
    EXPECT_LE(w.width(), room.width());
    EXPECT_LE(w.height(), room.height());
    EXPECT_TRUE(wholly(control<StatusLine>(w, "Status")));
    EXPECT_TRUE(wholly(control<Panel>(w, "panalrm")));
    EXPECT_TRUE(wholly(control<Panel>(w, "pnlWebcam")));
    QScrollBar* limit = control<QScrollBar>(w, "ScrollBar3");
    QScrollArea* strip = partOf(w, limit);
    strip->ensureWidgetVisible(limit, 0, 0);
    QWidget* viewport = strip->viewport();
    EXPECT_TRUE(viewport->rect().contains(limit->mapTo(viewport, limit->rect().center())));
}

// A killed program's leftovers are tidied at start: its unfinished snapshot file goes, and a snapshot
// it placed but could not log gets its line.
TEST_F(MainWindowTest, AStartTidiesWhatAKilledProgramLeft)
{
    writeMaze({});
    QProcess gone;
    gone.start("sleep", {"0.1"});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    const QString part = QString(".snap-%1-1.part").arg(pid);
    QFile(part).open(QIODevice::WriteOnly);
    {
        QFile log("events.csv");
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail\n"
                  "2024-03-09T22:05:07.042+01:00,snapshot,,,,,snap0.bmp,,\n");
    }
    for (const char* name : {"snap0.bmp", "snap1.bmp"})
        QFile(name).open(QIODevice::WriteOnly);
    TPlindofrm& w = open();
    EXPECT_FALSE(QFile::exists(part));
    QFile log("events.csv");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count("snap1.bmp"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("after a crash")) << text.toStdString();
    // The writer tells the window of it by a queued call, which a loaded machine may deliver later.
    QDeadlineTimer deadline(5000);
    while (!statusText(w).contains("snap1.bmp") && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(statusText(w).contains("snap1.bmp")) << statusText(w).toStdString();
}

TEST_F(MainWindowTest, ExecuteShowsTheStoredImageAndTheNextFrameRestoresTheCameraLayout)
{
    writeMaze({});
    writeSettings("[settings]\ndrempel=255\nkoldisfilter=1\n[state]\nsimuenabled=1\n");
    TPlindofrm& w = open();
    ASSERT_TRUE(QDir().mkdir("image"));
    // A top-down 101 x 50 scene: red top row, grey elsewhere.
    writeBmp("image/7.bmp", 101, 50, true, [](tbw32image& image) {
        std::memset(image.Bits, 128, image.BufferSize);
        for (int x = 0; x < 101; ++x) {
            uint8_t* p = image.TopRow + 3 * x;
            p[kRed] = 255;
            p[kGreen] = 0;
            p[kBlue] = 0;
        }
    });
    control<QSpinBox>(w, "spvalue")->setValue(9);  // the spin edit allows 1 to 7
    EXPECT_EQ(control<QSpinBox>(w, "spvalue")->value(), 7);
    QTest::mouseClick(control<QPushButton>(w, "buexecute"), Qt::LeftButton);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(w.pipeline().FrameImage.Width, 101);
    EXPECT_FALSE(w.pipeline().FrameImage.TopDown);
    EXPECT_EQ(pixelOf(w.pipeline().FrameImage, 50, 0)[kBlue], 255);  // the red top row, filtered magenta
    EXPECT_EQ(pixelOf(w.pipeline().FrameImage, 50, 1)[kBlue], 128);
    EXPECT_EQ(w.view().Blitter->TextureWidth, 101);

    // The picture in the view: magenta at the top, grey below.
    const QImage drawn = w.view().Blitter->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const QColor top = drawn.pixelColor(drawn.width() / 2, 1);
    const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    EXPECT_GT(top.red(), 150);
    EXPECT_LT(top.green(), 40);
    EXPECT_NEAR(middle.red(), middle.green(), 8);

    Frame frame;
    frame.set(639, 0, 1, 2, 3);
    feed(frame);
    EXPECT_EQ(w.pipeline().FrameImage.Width, 640);
    EXPECT_EQ(w.pipeline().FrameImage.Height, 480);
    EXPECT_EQ(w.pipeline().FrameImage.RowPitch, -1920);
    EXPECT_EQ(pixelOf(w.pipeline().FrameImage, 639, 0)[kBlue], 3);

    // A missing scene is reported, and nothing else changes.
    control<QSpinBox>(w, "spvalue")->setValue(2);
    QTest::mouseClick(control<QPushButton>(w, "buexecute"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("image/2.bmp")) << messages[0].toStdString();
    EXPECT_EQ(w.pipeline().FrameImage.Width, 640);
}

// A display that cannot carry the view (no rectangle textures) is named to the user once.
TEST_F(MainWindowTest, ViewThatCannotShowIsReportedOnce)
{
    if (viewCreatedInThisProcess)
        GTEST_SKIP() << "needs a process of its own, as ctest runs it";
    qputenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle");
    writeMaze({});
    TPlindofrm& w = open();
    feed(Frame{});
    feed(Frame{});
    WAIT_TRUE(!messages.isEmpty(), 5000);
    QTest::qWait(50);
    qunsetenv("MESA_EXTENSION_OVERRIDE");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("GL_ARB_texture_rectangle")) << messages[0].toStdString();
    EXPECT_FALSE(w.view().Blitter->GLContext);
}

TEST_F(MainWindowTest, ConnectShowsTheDemoSource)
{
    writeMaze({});
    writeSettings("[capture]\nsource=demo\n[settings]\ncollision=1\n");
    TPlindofrm& w = open();
    QTest::mouseClick(control<QPushButton>(w, "btnConnect"), Qt::LeftButton);
    WAIT_TRUE(w.captureWindow()->framesDelivered() >= 3, 10000);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_TRUE(control<QLabel>(w, "lbpixel")->text().startsWith("Pixels "));
    EXPECT_TRUE(w.view().Blitter->HasImage);
    WAIT_TRUE(statusText(w).contains("frames/s shown"), 5000);
    EXPECT_TRUE(statusText(w).startsWith("demo")) << statusText(w).toStdString();
    // Connect again restarts.
    QTest::mouseClick(control<QPushButton>(w, "btnConnect"), Qt::LeftButton);
    WAIT_TRUE(w.captureWindow()->framesDelivered() >= 2, 10000);
}

// The status line names what runs, also what "auto" found (no camera on a test machine).
TEST_F(MainWindowTest, StatusLineNamesTheRunningSource)
{
    if (!findCaptureDevices().isEmpty())
        GTEST_SKIP() << "a camera is attached";
    writeMaze({});
    TPlindofrm& w = open();
    EXPECT_TRUE(statusText(w).startsWith("Not connected")) << statusText(w).toStdString();
    QTest::mouseClick(control<QPushButton>(w, "btnConnect"), Qt::LeftButton);
    WAIT_TRUE(w.captureWindow()->framesDelivered() >= 1, 10000);
    EXPECT_TRUE(statusText(w).startsWith("auto: no camera found, showing the demo"))
        << statusText(w).toStdString();
}

// Configure's OK switches a running capture to the new source at once, and stores it.
TEST_F(MainWindowTest, ConfigureSwitchesARunningCaptureAtOnce)
{
    writeMaze({});
    writeSettings("[capture]\nsource=demo\n");
    TPlindofrm& w = open();
    QTest::mouseClick(control<QPushButton>(w, "btnConnect"), Qt::LeftButton);
    WAIT_TRUE(w.captureWindow()->framesDelivered() >= 1, 10000);
    const QString other = "videotestsrc is-live=true pattern=snow";
    auto* timer = new QTimer(&w);
    QObject::connect(timer, &QTimer::timeout, [timer, other] {
        if (auto* dialog = qobject_cast<CaptureConfigDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            dialog->selectSource(other);
            dialog->accept();
        }
    });
    timer->start(10);
    QTest::mouseClick(control<QPushButton>(w, "buconfig"), Qt::LeftButton);
    EXPECT_EQ(w.captureWindow()->source(), other);
    WAIT_TRUE(w.captureWindow()->framesDelivered() >= 1, 10000);
    EXPECT_EQ(TIniFile(settingsPath()).ReadString("capture", "source", ""), other);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// The shipped scenes show the filter at work with the README's example thresholds.
TEST(ShippedScenesTest, EveryScenePaintsSomethingWithTheExampleBand)
{
    QTemporaryDir work;
    ASSERT_EQ(std::system(QString("%1 %2 >/dev/null").arg(PLINDO_MAKEASSETS, work.path()).toUtf8().constData()), 0);
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        tbw32image scene;
        scene.LoadFromFile(work.filePath(QString("image/%1.bmp").arg(n)).toStdString());
        int inside = 0, outside = 0;
        for (int y = 0; y < scene.Height; ++y)
            for (int x = 0; x < scene.Width; ++x) {
                const uint8_t* p = pixelOf(scene, x, y);
                const int key = std::max(0, ((3 * p[kRed] + p[kGreen]) >> 2) - p[kBlue]);
                (100 < key && key < 140 ? inside : outside) += 1;
            }
        EXPECT_GT(inside, 1000);
        EXPECT_GT(outside, 1000);
    }
}

// A picture saved as another kind than 24-bit BMP shows as the picture it is, filtered.
TEST_F(MainWindowTest, ExecuteShowsAPictureOfAnotherKindAsItIsFiltered)
{
    writeMaze({});
    writeSettings("[settings]\ndrempel=255\nkoldisfilter=1\n[state]\nsimuenabled=1\n");
    TPlindofrm& w = open();
    ASSERT_TRUE(QDir().mkdir("image"));
    // Red top half (key 191: marked), grey bottom half (key 0: kept), and a row of blues (kept) that
    // makes more colours than a 4-bit palette holds.
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(qRgb(128, 128, 128));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    for (int x = 0; x < 64; ++x)
        picture.setPixel(x, 31, qRgb(0, 0, 100 + 2 * x));
    struct Kind {
        const char* what;
        int number;
        std::function<bool(const QString&)> save;
    };
    const Kind kinds[] = {
        {"8-bit palette BMP", 5,
            [&](const QString& name) { return picture.convertToFormat(QImage::Format_Indexed8).save(name, "bmp"); }},
        {"PNG named .bmp", 6, [&](const QString& name) { return picture.save(name, "png"); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const QString name = QString("image/%1.bmp").arg(kind.number);
        ASSERT_TRUE(kind.save(name));
        control<QSpinBox>(w, "spvalue")->setValue(kind.number);
        QTest::mouseClick(control<QPushButton>(w, "buexecute"), Qt::LeftButton);
        EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
        ASSERT_EQ(w.pipeline().FrameImage.Width, 64);
        ASSERT_EQ(w.pipeline().FrameImage.Height, 32);
        EXPECT_FALSE(w.pipeline().FrameImage.TopDown);
        EXPECT_EQ(w.view().Blitter->TextureWidth, 64);
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb want = y < 16 ? qRgb(255, 0, 255) : picture.pixel(x, y);
                const uint8_t* p = pixelOf(w.pipeline().FrameImage, x, y);
                wrong += p[kRed] != qRed(want) || p[kGreen] != qGreen(want) || p[kBlue] != qBlue(want);
            }
        EXPECT_EQ(wrong, 0);
        feed(Frame{});  // back to the camera before the next kind
    }
}

// A maze saved as another kind of picture counts the collisions its 24-bit twin counts, and leaves
// the frame as the twin does.
TEST_F(MainWindowTest, MazeOfAnotherKindCountsCollisionsAsItsTrueColourTwin)
{
    // White walls on black; tested columns are 0, 4, 8, ...: five of the seven walls lie on them.
    const std::vector<std::pair<int, int>> walls
        = {{0, 0}, {4, 0}, {5, 0}, {100, 200}, {639, 479}, {636, 479}, {320, 7}};
    QImage mono(W, H, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(0);
    for (auto [x, y] : walls)
        mono.setPixel(x, y, 1);
    // Twenty colours, so that it is stored with 8 bits a pixel; the greys are no walls.
    QImage palette(W, H, QImage::Format_Indexed8);
    QList<QRgb> table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    for (int i = 2; i < 20; ++i)
        table << qRgb(12 * i, 12 * i, 12 * i);
    palette.setColorTable(table);
    palette.fill(0);
    for (int i = 2; i < 20; ++i)
        palette.setPixel(8 * i, 0, i);
    for (auto [x, y] : walls)
        palette.setPixel(x, y, 1);

    writeSettings("[settings]\ncollision=1\ndrempel3=900\n");
    Frame white;
    std::memset(white.bytes.data(), 255, white.bytes.size());
    for (const QImage* maze : {&mono, &palette}) {
        SCOPED_TRACE(maze->depth());
        writeBmp("maze24.bmp", W, H, false, [&](tbw32image& twin) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    uint8_t* p = twin.TopRow + y * twin.RowPitch + 3 * x;
                    const QRgb c = maze->pixel(x, y);
                    p[kRed] = qRed(c);
                    p[kGreen] = qGreen(c);
                    p[kBlue] = qBlue(c);
                }
        });
        TPlindofrm& twin = open();
        feed(white);
        const int32_t twinCount = twin.pipeline().CollisionCount;
        const tbw32image& twinShown = twin.pipeline().FrameImage;
        const std::vector<uint8_t> twinFrame(twinShown.Bits, twinShown.Bits + twinShown.BufferSize);
        EXPECT_EQ(twinCount, 5);
        closeWindow();

        ASSERT_TRUE(maze->save("maze24.bmp", "bmp"));
        QFile file("maze24.bmp");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(uint8_t(file.readAll().at(28)), maze->depth());  // stored as the kind it is
        TPlindofrm& w = open();
        EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
        feed(white);
        EXPECT_EQ(w.pipeline().CollisionCount, twinCount);
        const tbw32image& shown = w.pipeline().FrameImage;
        EXPECT_EQ(std::vector<uint8_t>(shown.Bits, shown.Bits + shown.BufferSize), twinFrame);
        closeWindow();
    }
}

// A maze of another size is used as it is, over the part both share from the top-left corner, and
// the user is told once, in a box and on the status line.
TEST_F(MainWindowTest, MazeOfAnotherSizeIsUsedAndReportedOnce)
{
    QImage maze(320, 240, QImage::Format_RGB32);
    maze.fill(qRgb(0, 0, 0));
    for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {316, 239}})
        maze.setPixel(x, y, qRgb(255, 255, 255));
    ASSERT_TRUE(maze.save("maze24.bmp", "png"));
    writeSettings("[settings]\ncollision=1\ndrempel3=900\n");
    TPlindofrm& w = open();
    ASSERT_EQ(messages.size(), 1);
    const QString where = QDir::toNativeSeparators(folder.path());
    EXPECT_TRUE(messages[0].startsWith("maze24.bmp in " + where + " is 320 x 240 pixels, not 640 x 480; only the part"))
        << messages[0].toStdString();
    // The status line keeps it for the whole run, after the box is gone.
    EXPECT_TRUE(statusText(w).endsWith(messages[0])) << statusText(w).toStdString();
    Frame white;
    std::memset(white.bytes.data(), 255, white.bytes.size());
    feed(white);
    EXPECT_EQ(w.pipeline().CollisionCount, 3);
    feed(white);
    EXPECT_EQ(w.pipeline().CollisionCount, 3);
    EXPECT_EQ(messages.size(), 1);
}

// The pointer line names the delivered pixel under the pointer by the rule a click uses, at fit and
// zoomed after a pan, and says so outside the picture.
TEST_F(MainWindowTest, PointerReadoutNamesThePixelUnderThePointer)
{
    writeMaze({{20, 10}});
    writeSettings("[settings]\ndrempel=140\ndrempel2=100\nkoldisfilter=1\n[state]\nsimuenabled=1\n");
    TPlindofrm& w = open();
    ASSERT_TRUE(QDir().mkdir("image"));
    writeBmp("image/1.bmp", W, H, false, [](tbw32image& image) {
        uint8_t* p = image.TopRow + 10 * image.RowPitch + 3 * 20;  // x 20, y 10 from the top
        p[kRed] = 180;
        p[kGreen] = 60;
        p[kBlue] = 30;  // key 120: in the band
        p = image.TopRow + 300 * image.RowPitch + 3 * 500;
        p[kRed] = 255;
        p[kGreen] = 255;
        p[kBlue] = 255;  // key 0
    });
    QTest::mouseClick(control<QPushButton>(w, "buexecute"), Qt::LeftButton);
    TGLBlitter& view = *w.view().Blitter;
    // The view point over a pixel's centre by the view's projection; the screen read back there shows
    // that pixel's colour, so the readout is checked against what the user sees.
    auto over = [&](int x, int y) {
        const double zx = view.FitMode ? view.ZoomX : view.ZoomX * view.ScaleX;
        const double zy = view.FitMode ? view.ZoomY : view.ZoomY * view.ScaleY;
        const double nx = (x + 0.5) / W, ny = (y + 0.5) / H;
        return QPoint(int(std::floor((nx - view.OffsetX) * zx * view.width())),
            int(std::floor((ny - view.OffsetY) * zy * view.height())));
    };
    auto readout = [&] { return control<QLabel>(w, "lbreadout")->text().toStdString(); };
    // Sent to the view itself: the real pointer may be over the window of a test running beside this one.
    auto moveTo = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
    };

    const QColor magenta = view.grabFramebuffer().pixelColor(over(20, 10));
    EXPECT_TRUE(magenta.red() > 150 && magenta.green() < 40 && magenta.blue() > 150) << magenta.name().toStdString();
    moveTo(over(20, 10));
    WAIT_EQ(readout(), "x 20, y 10: R 180 G 60 B 30, key 120, in band, wall", 2000);
    view.SetZoom(2.0f, 2.0f);
    view.SetOffsets(0.7f, 0.6f);
    view.Redraw();
    const QColor white = view.grabFramebuffer().pixelColor(over(500, 300));
    EXPECT_TRUE(white.red() > 150 && white.green() > 150 && white.blue() > 150) << white.name().toStdString();
    moveTo(over(500, 300));
    WAIT_EQ(readout(), "x 500, y 300: R 255 G 255 B 255, key 0", 2000);
    // A threshold move changes the verdict at once, as the filter would.
    w.view().OnPointer(over(500, 300));
    view.SetZoom(1.0f, 1.0f);
    view.SetOffsets(0.5f, 0.5f);
    w.view().OnPointer(over(20, 10));
    control<QScrollBar>(w, "ScrollBar2")->setValue(120);
    EXPECT_EQ(readout(), "x 20, y 10: R 180 G 60 B 30, key 120, wall");
    view.SetZoom(0.5f, 0.5f);
    w.view().OnPointer(QPoint(view.width() - 2, view.height() - 2));
    EXPECT_EQ(readout(), "outside the picture");
    w.view().OnPointer(std::nullopt);
    EXPECT_EQ(readout(), "");
    // A frame shown while the pointer was away is not described by the scene before it.
    view.SetZoom(1.0f, 1.0f);
    feed(Frame{});
    w.view().OnPointer(over(20, 10));
    EXPECT_EQ(readout(), "no picture yet");
    feed(Frame{});
    EXPECT_EQ(readout(), "x 20, y 10: R 0 G 0 B 0, key 0, wall");
    w.view().OnPointer(std::nullopt);
    // Readable in full where it stands.
    w.view().OnPointer(over(20, 10));
    QLabel* line = control<QLabel>(w, "lbreadout");
    EXPECT_GE(line->width(), line->sizeHint().width());
    EXPECT_TRUE(control<Panel>(w, "Panel3")->rect().contains(line->geometry()));
}

// Real pointer motion from the X server, without a button, fills the pointer line and leaving the
// view empties it. Only on a display of the test's own: the pointer is shared.
TEST_F(MainWindowTest, PointerLineFollowsRealPointerMotionWithoutAButton)
{
    if (qEnvironmentVariableIsEmpty("PLINDO_OWN_DISPLAY"))
        GTEST_SKIP() << "moves the X pointer: runs on a display of its own (ctest does that)";
    writeMaze({});
    TPlindofrm& w = open();
    feed(Frame{});
    QWidget& view = *w.view().Blitter;
    auto readout = [&] { return control<QLabel>(w, "lbreadout")->text().toStdString(); };
    auto moveTo = [](QPoint global) {
        ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y())}), 0)
            << "xdotool (scripts/test-packages.txt) could not move the pointer";
    };
    // Two places in turn: the line follows the pointer, not only its first arrival.
    for (const QPoint at : {QPoint(view.width() / 4, view.height() / 4), QPoint(view.width() / 2, view.height() / 2)}) {
        const std::optional<QPointF> pixel = w.view().ViewToImage(at.x(), at.y());
        ASSERT_TRUE(pixel);
        const std::string expected = "x " + std::to_string(int(pixel->x() * W)) + ", y "
            + std::to_string(int(pixel->y() * H)) + ":";
        moveTo(view.mapToGlobal(at));
        // The frame under the pointer is kept for the line from the first frame with the pointer there.
        WaitFor([&] { return !readout().empty(); }, 5000);
        feed(Frame{});
        WaitFor([&] { return readout().rfind(expected, 0) == 0; }, 5000);
        EXPECT_EQ(readout().rfind(expected, 0), 0u) << "shown: \"" << readout() << "\", not \"" << expected << " ...\"";
    }
    EXPECT_EQ(QApplication::mouseButtons(), Qt::NoButton);
    QWidget* connect = control<QPushButton>(w, "btnConnect");
    moveTo(connect->mapToGlobal(connect->rect().center()));
    WAIT_EQ(readout(), "", 5000);
}

// The histogram's lines and the chart's limit line are the bars: a drag moves the bar, a bar moves
// the line; the window's open state survives a restart.
TEST_F(MainWindowTest, TuningWindowFollowsAndMovesTheBarsAndStaysOpenAcrossRestarts)
{
    writeMaze({{0, 0}});
    writeSettings("[settings]\ndrempel=140\ndrempel2=100\ndrempel3=5\ncollision=1\n");
    TPlindofrm& w = open();
    TuningPanel* tuning = control<TuningPanel>(w, "Tuning");
    EXPECT_FALSE(tuning->isVisible());
    QTest::mouseClick(control<QPushButton>(w, "butuning"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tuning));
    Frame frame;
    for (int x = 0; x < 100; ++x)
        frame.set(x, 5, 180, 60, 30);  // key 120
    frame.set(0, 0, 255, 255, 255);    // one collision
    feed(frame);
    EXPECT_EQ(tuning->markedText(), "marked: 100 pixels (0.0 %)");
    EXPECT_EQ(tuning->chartText(), "max 1, 99th percentile 1 over the last 60 s");

    KeyHistogramView* histogram = tuning->histogram();
    auto drag = [](QWidget* widget, QPointF from, QPointF to) {
        QTest::mousePress(widget, Qt::LeftButton, {}, from.toPoint());
        QTest::mouseMove(widget, to.toPoint());
        QTest::mouseRelease(widget, Qt::LeftButton, {}, to.toPoint());
    };
    drag(histogram, {histogram->binCentre(100), 30}, {histogram->binCentre(125), 30});
    EXPECT_EQ(control<QScrollBar>(w, "ScrollBar2")->value(), 125);
    EXPECT_EQ(control<QLabel>(w, "Label1")->text(), "Drempellow 125");
    EXPECT_EQ(tuning->markedText(), "marked: 0 pixels (0.0 %)");
    drag(histogram, {histogram->binCentre(140), 30}, {histogram->binCentre(90), 30});
    EXPECT_EQ(control<QScrollBar>(w, "ScrollBar1")->value(), 90);
    CollisionChart* chart = tuning->chart();
    const double x = chart->width() / 2.0;
    drag(chart, {x, chart->yOf(5)}, {x, chart->yOf(8)});
    EXPECT_NEAR(control<QScrollBar>(w, "ScrollBar3")->value(), 8, 1);
    // And the other way: a bar moves its line.
    control<QScrollBar>(w, "ScrollBar2")->setValue(60);
    control<QScrollBar>(w, "ScrollBar1")->setValue(200);
    feed(frame);
    EXPECT_EQ(tuning->markedText(), "marked: 100 pixels (0.0 %)");
    control<QCheckBox>(w, "chcollision")->setChecked(false);
    EXPECT_EQ(tuning->chartText(), "Collision is off: no counts");

    // Closed as a user closes the program: the tuning window goes with it, and was open.
    w.close();
    closeWindow();
    EXPECT_EQ(TIniFile(settingsPath()).ReadInteger("tuning", "open", -1), 1);
    EXPECT_EQ(TIniFile(settingsPath()).ReadInteger("settings", "drempel2", -1), 60);
    TPlindofrm& again = open();
    TuningPanel* tuningAgain = control<TuningPanel>(again, "Tuning");
    EXPECT_TRUE(tuningAgain->isVisible());
    QTest::mouseClick(control<QPushButton>(again, "butuning"), Qt::LeftButton);
    EXPECT_FALSE(tuningAgain->isVisible());
    closeWindow();
    EXPECT_EQ(TIniFile(settingsPath()).ReadInteger("tuning", "open", -1), 0);
}

// Every control says what it does when the pointer rests on it, and Help names the files in use.
TEST_F(MainWindowTest, ControlsExplainThemselvesAndHelpNamesTheFilesInUse)
{
    writeMaze({});
    TPlindofrm& w = open();
    QWidget* form = control<QWidget>(w, "Form");
    QList<QWidget*> controls;
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>())
        controls << button;
    for (QScrollBar* bar : namedControls<QScrollBar>(w, {"ScrollBar1", "ScrollBar2", "ScrollBar3"}))
        controls << bar;
    for (QWidget* control : controls) {
        if (!control->isVisibleTo(form) || control->window() != &w)
            continue;
        EXPECT_FALSE(control->toolTip().isEmpty()) << control->metaObject()->className() << " "
            << (qobject_cast<QAbstractButton*>(control) ? qobject_cast<QAbstractButton*>(control)->text().toStdString() : "");
    }
    HelpDialog help(w.settings().fileName(), w.pipeline().workFolder(), {});
    QString opened;
    QObject::disconnect(&help, &HelpDialog::openFolderRequested, nullptr, nullptr);
    QObject::connect(&help, &HelpDialog::openFolderRequested, [&](const QString& folder) { opened = folder; });
    EXPECT_TRUE(help.text().contains(settingsPath())) << help.text().toStdString();
    EXPECT_TRUE(help.text().contains(QDir::currentPath())) << help.text().toStdString();
    EXPECT_TRUE(help.text().contains(programVersion())) << help.text().toStdString();
    for (QPushButton* button : help.findChildren<QPushButton*>()) {
        if (button->text() == "Open working folder")
            button->click();
    }
    EXPECT_EQ(opened, QDir::currentPath());
}

// The Help box the window opens lists every key the window has, with what it does.
TEST_F(MainWindowTest, HelpListsEveryKeyOfTheWindow)
{
    writeMaze({});
    TPlindofrm& w = open();
    QStringList keys;
    for (const QShortcut* shortcut : w.findChildren<QShortcut*>())
        keys << shortcut->key().toString(QKeySequence::NativeText);
    for (const QAction* action : w.findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts())
            keys << key.toString(QKeySequence::NativeText);
    }
    keys.removeAll(QString());
    EXPECT_TRUE(keys.contains("Ctrl+Q") && keys.contains("F11")) << keys.join(" ").toStdString();

    QString text;
    auto* timer = new QTimer(&w);
    QObject::connect(timer, &QTimer::timeout, [timer, &text] {
        if (auto* help = qobject_cast<HelpDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            text = help->text();
            help->reject();
        }
    });
    timer->start(10);
    QTest::mouseClick(control<QPushButton>(w, "buhelp"), Qt::LeftButton);
    ASSERT_TRUE(text.contains("\nKeys:\n")) << text.toStdString();
    const QString list = text.mid(text.indexOf("\nKeys:\n"));
    for (const QString& key : keys) {
        // Its own line, the key first and then what it does.
        const QRegularExpression line("\n  " + QRegularExpression::escape(key) + "  \\S");
        EXPECT_TRUE(list.contains(line)) << key.toStdString() << " is missing from:\n" << list.toStdString();
    }
}

// Tests and tools find the controls by their object names: each one the window places has a name of
// its own. What sits inside a control (a spin box's editor, the view's strips) is the control's own.
TEST_F(MainWindowTest, EveryControlHasANameOfItsOwn)
{
    writeMaze({});
    TPlindofrm& w = open();
    QStringList names;
    std::function<void(const QWidget*)> walk = [&](const QWidget* parent) {
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_FALSE(child->objectName().isEmpty())
                << child->metaObject()->className() << " in " << parent->objectName().toStdString();
            names << child->objectName();
            if (qobject_cast<Panel*>(child))
                walk(child);
            else if (auto* part = qobject_cast<QScrollArea*>(child))
                walk(part->widget());
        }
    };
    walk(control<QWidget>(w, "Form"));
    EXPECT_TRUE(names.contains("CaptureWnd") && names.contains("ScrollBar3")) << "the panels' controls are walked";
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(" ").toStdString();
}

// The instance's name tells its window from another's, in the title and first on the status line; a
// working folder given is where the maze is read and snapshots go, and the Help box names it.
TEST_F(MainWindowTest, TheInstanceNameAndTheGivenWorkingFolderShow)
{
    writeSettings("[general]\nname = Left rig\n");
    QTemporaryDir work;
    writeMaze({});
    ASSERT_TRUE(QFile::rename("maze24.bmp", work.filePath("maze24.bmp")));
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath(), work.path()});
    TPlindofrm& w = *window;
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(w.windowTitle(), "Plindofrm - Left rig");
    EXPECT_TRUE(statusText(w).startsWith("Left rig   |   Not connected")) << statusText(w).toStdString();
    const HelpDialog help(w.settings().fileName(), w.pipeline().workFolder(), {});
    EXPECT_TRUE(help.text().contains("Settings file: " + settingsPath())) << help.text().toStdString();
    EXPECT_TRUE(help.text().contains("Working folder: " + work.path())) << help.text().toStdString();

    control<QPushButton>(w, "bugrab")->click();
    feed(Frame{});
    EXPECT_TRUE(QFile::exists(work.filePath("snap0.bmp")));
    EXPECT_FALSE(QFile::exists("snap0.bmp"));
    // The name is the user's to write: the file keeps it as written.
    EXPECT_TRUE(w.closeSettings());
    EXPECT_EQ(TIniFile(settingsPath()).ReadString("general", "name", ""), "Left rig");
}

// Two windows in one process: each capture window's frames reach the window that owns it.
TEST_F(MainWindowTest, EachWindowGetsTheFramesOfItsOwnCapture)
{
    writeMaze({{0, 0}});
    writeSettings("[settings]\ncollision=1\n");
    TPlindofrm& first = open();
    QTemporaryDir otherFolder;
    TPlindofrm second(TPlindofrm::Options{otherFolder.filePath("plindocam.ini")});
    second.settings().setCollision(true);
    Frame hit;
    hit.set(0, 0, 255, 255, 255);
    FrameCallback(second.captureWindow(), headerOf(hit));
    EXPECT_EQ(second.pipeline().CollisionCount, 1);
    EXPECT_EQ(first.pipeline().CollisionCount, 0);
    EXPECT_EQ(control<QLabel>(first, "lbpixel")->text(), "pixels:");
    feed(hit);
    EXPECT_EQ(first.pipeline().CollisionCount, 1);
}

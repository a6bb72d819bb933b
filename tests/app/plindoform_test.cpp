// The main window driven as the camera and a user would: frames of our own making through
// FrameCallback, clicks on its buttons, its settings file in a temporary folder.
#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "util/panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
constexpr int kBlue = 0, kGreen = 1, kRed = 2;

// A camera frame: bottom row first, 1920 bytes a row.
struct Frame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(W * H * 3, 0);
    uint8_t* at(int x, int y) { return bytes.data() + (H - 1 - y) * W * 3 + 3 * x; }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
    {
        at(x, y)[kRed] = r;
        at(x, y)[kGreen] = g;
        at(x, y)[kBlue] = b;
    }
    FrameHeader header() const { return FrameHeader{bytes.data(), static_cast<uint32_t>(bytes.size())}; }
};

const uint8_t* pixelOf(const tbw32image& image, int x, int y)
{
    return image.TopRow + y * image.RowPitch + 3 * x;
}

void writeBmp(const QString& name, int width, int height, bool topDown, const std::function<void(tbw32image&)>& paint)
{
    tbw32image image;
    image.TopDown = topDown;
    image.SetSize(width, height);
    std::memset(image.Bits, 0, image.BufferSize);
    paint(image);
    image.SaveToFile(name.toStdString());
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousFolder = QDir::currentPath();
        QDir::setCurrent(folder.path());
        previousReporter = SetErrorReporter([this](const QString& message) { messages << message; });
    }

    void TearDown() override
    {
        window.reset();
        SetErrorReporter(previousReporter);
        QDir::setCurrent(previousFolder);
    }

    QString settingsPath() const { return folder.filePath("plindocam.ini"); }

    void writeSettings(const QString& text)
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // A maze of one wall pixel at (x, y), white.
    void writeMaze(const std::vector<std::pair<int, int>>& walls)
    {
        writeBmp("maze24.bmp", W, H, false, [&](tbw32image& maze) {
            for (auto [x, y] : walls)
                std::memset(maze.TopRow + y * maze.RowPitch + 3 * x, 255, 3);
        });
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

    void feed(const Frame& frame) { FrameCallback(window->CaptureWnd, frame.header()); }

    QColor lamp() const { return window->panalrm->palette().color(QPalette::Window); }

    // The GL driver reads its overrides once per process, at the first context.
    static inline bool viewCreatedInThisProcess = false;

    QTemporaryDir folder;
    QString previousFolder;
    TErrorReporter previousReporter;
    QStringList messages;
    std::unique_ptr<TPlindofrm> window;
};

}  // namespace

TEST_F(MainWindowTest, FirstStartShowsTheDesignDefaultsAndMissesTheMaze)
{
    TPlindofrm& w = open();
    EXPECT_EQ(w.windowTitle(), "Plindofrm");
    EXPECT_EQ(messages, QStringList{"maze24.bmp not found"});
    for (QScrollBar* bar : {w.ScrollBar1, w.ScrollBar2, w.ScrollBar3})
        EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(w.lbdrempel->text(), "Drempel");
    EXPECT_EQ(w.Label1->text(), "Drempel2");
    EXPECT_EQ(w.Label2->text(), "Drempel3");
    for (QCheckBox* box : {w.chmaze, w.chstart, w.chkoldisfilter, w.chcollision})
        EXPECT_FALSE(box->isChecked());
    for (QWidget* control : std::initializer_list<QWidget*>{w.spvalue, w.buexecute, w.chr, w.chG, w.CHB})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(w.ShotCount, 0);
    EXPECT_EQ(w.FrameImage.Width, 640);
    EXPECT_EQ(w.FrameImage.RowPitch, -1920);
    EXPECT_EQ(w.MazeImage.TopRow, nullptr);

    // Without a maze, Collision counts nothing and the lamp turns lime.
    w.chcollision->setChecked(true);
    Frame frame;
    frame.set(0, 0, 255, 255, 255);
    feed(frame);
    EXPECT_EQ(w.CollisionCount, 0);
    EXPECT_EQ(w.lbpixel->text(), "Pixels 0");
    EXPECT_EQ(lamp(), QColor(0, 255, 0));
}

TEST_F(MainWindowTest, SettingsAreReadClampedAndWrittenBack)
{
    writeSettings(
        "[settings]\ndrempel=300\ndrempel2=0x10\ndrempel3=$20\nmaze=1\nstart=7\nkoldisfilter=yes\ncollision=0\n"
        "[state]\nshotcount=12\nsimuenabled=1\n");
    writeMaze({});
    TPlindofrm& w = open();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(w.ScrollBar1->value(), 255);
    EXPECT_EQ(w.ScrollBar2->value(), 16);
    EXPECT_EQ(w.ScrollBar3->value(), 32);
    EXPECT_EQ(w.lbdrempel->text(), "Drempelhigh 255");
    EXPECT_EQ(w.Label1->text(), "Drempellow 16");
    EXPECT_EQ(w.Label2->text(), "Limiet 32");
    EXPECT_TRUE(w.chmaze->isChecked());
    EXPECT_TRUE(w.chstart->isChecked());
    EXPECT_FALSE(w.chkoldisfilter->isChecked());  // no integer: the default
    EXPECT_FALSE(w.chcollision->isChecked());
    EXPECT_EQ(w.ShotCount, 12);
    for (QWidget* control : std::initializer_list<QWidget*>{w.spvalue, w.buexecute, w.chr, w.chG, w.CHB})
        EXPECT_TRUE(control->isEnabled());

    w.ScrollBar3->setValue(901);  // clamped by the bar
    w.chcollision->setChecked(true);
    closeWindow();

    TIniFile stored(settingsPath());
    EXPECT_EQ(stored.ReadString("settings", "drempel", ""), "255");
    EXPECT_EQ(stored.ReadString("settings", "drempel2", ""), "16");
    EXPECT_EQ(stored.ReadString("settings", "drempel3", ""), "900");
    EXPECT_EQ(stored.ReadString("settings", "start", ""), "1");
    EXPECT_EQ(stored.ReadString("settings", "koldisfilter", ""), "0");
    EXPECT_EQ(stored.ReadString("settings", "collision", ""), "1");
    EXPECT_EQ(stored.ReadString("state", "shotcount", ""), "12");
    EXPECT_EQ(stored.ReadString("state", "simuenabled", ""), "1");

    // A restart keeps everything.
    TPlindofrm& again = open();
    EXPECT_EQ(again.ScrollBar3->value(), 900);
    EXPECT_TRUE(again.chcollision->isChecked());
}

TEST_F(MainWindowTest, IniIntegerForms)
{
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {{"42", 42}, {"-7", -7}, {" 12 ", 12}, {"0x1F", 31}, {"0X1f", 31}, {"$FF", 255}, {"$FFFFFFFF", -1},
        {"1.5", {}}, {"", {}}, {"12abc", {}}, {"0x", {}}, {"99999999999", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseIniInteger(c.text), c.value) << c.text;
}

TEST_F(MainWindowTest, UnwritableSettingsAreReportedAndTheProgramGoesOn)
{
    writeMaze({});
    // A file stands where the settings' folder should be.
    QFile blocker(folder.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{folder.filePath("blocker/plindocam.ini")});
    closeWindow();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Cannot write the settings file")) << messages[0].toStdString();
}

// Garbage where the settings should be: the defaults apply, the user hears of it, and what the
// file held is kept before it is written anew.
TEST_F(MainWindowTest, UnreadableSettingsAreReportedAndKept)
{
    writeMaze({});
    const QByteArray garbage("\x00\xff[settings\ndrempel=\x01\x02\n=\n[[[\n", 24);
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    TPlindofrm& w = open();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("could not be read")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("plindocam.ini.unreadable")) << messages[0].toStdString();
    EXPECT_EQ(w.ScrollBar1->value(), 0);
    w.ScrollBar1->setValue(77);
    closeWindow();
    EXPECT_EQ(messages.size(), 1);  // the write itself went through
    QFile kept(settingsPath() + ".unreadable");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    EXPECT_EQ(TIniFile(settingsPath()).ReadInteger("settings", "drempel", -1), 77);
}

TEST_F(MainWindowTest, AlarmRaisesTheLampAndBlinksTheMazeUntilReset)
{
    // Walls at the tested columns 0 and 4; wall (8, 0) meets a black frame pixel and only shows
    // whether the maze was added.
    writeMaze({{0, 0}, {4, 0}, {8, 0}});
    writeSettings("[settings]\ndrempel3=1\ncollision=1\n");
    TPlindofrm& w = open();
    Frame one;
    one.set(0, 0, 255, 255, 255);
    Frame two = one;
    two.set(4, 0, 255, 255, 255);
    auto mazeShown = [&] { return pixelOf(w.FrameImage, 8, 0)[kBlue] == 255; };

    feed(one);  // a count equal to the limit stays quiet
    EXPECT_EQ(w.lbpixel->text(), "Pixels 1");
    EXPECT_EQ(lamp(), QColor(0, 255, 0));
    EXPECT_EQ(w.AlarmCounter, 0);
    EXPECT_FALSE(mazeShown());

    feed(two);  // one more: alarm, and the maze is hidden in the alarm frame
    EXPECT_EQ(w.lbpixel->text(), "Pixels 2");
    EXPECT_EQ(lamp(), QColor(255, 0, 0));
    EXPECT_EQ(w.AlarmCounter, 2);
    EXPECT_FALSE(mazeShown());
    // The hit pixel lost blue and green, its neighbour green and red.
    EXPECT_EQ(pixelOf(w.FrameImage, 0, 0)[kBlue], 0);
    EXPECT_EQ(pixelOf(w.FrameImage, 0, 0)[kGreen], 0);
    EXPECT_EQ(pixelOf(w.FrameImage, 0, 0)[kRed], 255);

    feed(one);  // under the limit again: lime, but the blinking runs on
    EXPECT_EQ(lamp(), QColor(0, 255, 0));
    EXPECT_TRUE(mazeShown());
    feed(two);  // a further alarm does not restart the counter
    EXPECT_EQ(w.AlarmCounter, 4);

    // From now on the maze shows on every other frame, whatever the boxes say.
    w.chcollision->setChecked(false);
    std::vector<bool> shown;
    for (int i = 0; i < 4; ++i) {
        feed(Frame{});
        shown.push_back(mazeShown());
    }
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(lamp(), QColor(255, 0, 0));  // Collision unchecked: the lamp keeps its state
    EXPECT_EQ(w.lbpixel->text(), "Pixels 2");
    EXPECT_EQ(w.AlarmCounter, 8);

    // The counter wraps from 100 to 2 and goes on.
    w.AlarmCounter = 98;
    feed(Frame{});
    EXPECT_TRUE(mazeShown());  // 99
    feed(Frame{});
    EXPECT_EQ(w.AlarmCounter, 2);
    EXPECT_FALSE(mazeShown());

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(w.AlarmCounter, 0);
    feed(Frame{});
    EXPECT_FALSE(mazeShown());
    w.chmaze->setChecked(true);
    feed(Frame{});
    EXPECT_TRUE(mazeShown());
}

TEST_F(MainWindowTest, FilteredPixelsNeverCollide)
{
    writeMaze({{0, 0}});
    writeSettings("[settings]\ndrempel=255\ndrempel2=0\nkoldisfilter=1\ncollision=1\n");
    TPlindofrm& w = open();
    Frame frame;
    frame.set(0, 0, 255, 255, 200);  // key ((765 + 255) >> 2) - 200 = 55: marked, so green becomes 0
    feed(frame);
    EXPECT_EQ(w.CollisionCount, 0);
    EXPECT_EQ(pixelOf(w.FrameImage, 0, 0)[kGreen], 0);
    EXPECT_EQ(pixelOf(w.FrameImage, 0, 0)[kRed], 255);
}

TEST_F(MainWindowTest, SnapshotHoldsTheUntouchedFrameAndNumbersGoOn)
{
    writeMaze({{0, 0}, {1, 0}});
    writeSettings("[settings]\ndrempel=255\nkoldisfilter=1\nmaze=1\ncollision=1\n[state]\nshotcount=3\n");
    TPlindofrm& w = open();
    Frame frame;
    for (int x = 0; x < W; ++x)
        frame.set(x, 100, 255, 0, 0);  // pure red: filtered
    frame.set(0, 0, 255, 255, 255);    // collides

    QTest::mouseClick(w.bugrab, Qt::LeftButton);
    QTest::mouseClick(w.bugrab, Qt::LeftButton);  // twice between two frames: one snapshot
    feed(frame);
    feed(frame);
    EXPECT_EQ(w.ShotCount, 4);
    EXPECT_FALSE(QFile::exists("snap4.bmp"));
    tbw32image snap;
    snap.LoadFromFile("snap3.bmp");
    ASSERT_EQ(snap.BufferSize, 921600);
    EXPECT_EQ(std::memcmp(snap.Bits, frame.bytes.data(), frame.bytes.size()), 0);
    // The frame itself went through filter, collision and maze.
    EXPECT_EQ(pixelOf(w.FrameImage, 5, 100)[kGreen], 0);
    EXPECT_EQ(pixelOf(w.FrameImage, 5, 100)[kBlue], 255);

    closeWindow();
    EXPECT_EQ(TIniFile(settingsPath()).ReadInteger("state", "shotcount", -1), 4);
}

TEST_F(MainWindowTest, SnapshotThatCannotBeWrittenIsReportedOnceAndTheViewGoesOn)
{
    writeMaze({});
    writeSettings("[settings]\ndrempel=255\nkoldisfilter=1\n");
    TPlindofrm& w = open();
    ASSERT_TRUE(QDir().mkdir("snap0.bmp"));  // a folder where the file should go
    Frame frame;
    frame.set(10, 10, 255, 0, 0);
    QTest::mouseClick(w.bugrab, Qt::LeftButton);
    feed(frame);
    feed(frame);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    QTest::qWait(20);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("snap0.bmp")) << messages[0].toStdString();
    EXPECT_EQ(w.ShotCount, 0);
    EXPECT_FALSE(w.GrabRequested);
    EXPECT_EQ(pixelOf(w.FrameImage, 10, 10)[kGreen], 0);  // the frame's later steps ran
    EXPECT_TRUE(w.ViewFrame->Blitter->HasImage);
}

TEST_F(MainWindowTest, StatusTextsAndTheMarkerWord)
{
    writeMaze({});
    TPlindofrm& w = open();
    feed(Frame{});
    const TOverlayLayerData& layer = w.OverlaySet.Layers[1];
    ASSERT_EQ(layer.Texts.size(), 2u);
    EXPECT_EQ(layer.Texts[1], std::to_string(std::stoi(layer.Texts[1])));  // whole milliseconds
    EXPECT_NE(layer.Texts[0].find('.'), std::string::npos);
    EXPECT_FLOAT_EQ(layer.TextPositions[0].X, 0.96875f);
    EXPECT_FLOAT_EQ(layer.TextPositions[1].Y, 1.0f);
    EXPECT_EQ(layer.TextColors[0].R, 255);
    EXPECT_EQ(layer.TextColors[0].G, 0);

    w.chstart->setChecked(true);
    feed(Frame{});
    ASSERT_EQ(layer.Texts.size(), 3u);
    EXPECT_EQ(layer.Texts[2], "PLINDO");
    EXPECT_EQ(layer.TextColors[2].G, 255);
    EXPECT_EQ(layer.TextColors[2].R, 0);

    // The word is drawn in green over the black frame, near its anchor.
    TGLBlitter& view = *w.ViewFrame->Blitter;
    const QImage drawn = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const int anchorX = static_cast<int>(0.390625 * drawn.width());
    const int anchorY = static_cast<int>(0.4583 * drawn.height());
    int green = 0;
    for (int y = std::max(0, anchorY - 40); y < std::min(drawn.height(), anchorY + 5); ++y)
        for (int x = anchorX; x < std::min(drawn.width(), anchorX + 200); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
        }
    EXPECT_GT(green, 20);

    w.chstart->setChecked(false);
    feed(Frame{});
    EXPECT_EQ(layer.Texts.size(), 2u);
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
    w.spvalue->setValue(9);  // the spin edit allows 1 to 7
    EXPECT_EQ(w.spvalue->value(), 7);
    QTest::mouseClick(w.buexecute, Qt::LeftButton);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(w.FrameImage.Width, 101);
    EXPECT_FALSE(w.FrameImage.TopDown);
    EXPECT_EQ(pixelOf(w.FrameImage, 50, 0)[kBlue], 255);  // the red top row, filtered magenta
    EXPECT_EQ(pixelOf(w.FrameImage, 50, 1)[kBlue], 128);
    EXPECT_EQ(w.ViewFrame->Blitter->TextureWidth, 101);

    // The picture in the view: magenta at the top, grey below.
    const QImage drawn = w.ViewFrame->Blitter->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const QColor top = drawn.pixelColor(drawn.width() / 2, 1);
    const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    EXPECT_GT(top.red(), 150);
    EXPECT_LT(top.green(), 40);
    EXPECT_NEAR(middle.red(), middle.green(), 8);

    Frame frame;
    frame.set(639, 0, 1, 2, 3);
    feed(frame);
    EXPECT_EQ(w.FrameImage.Width, 640);
    EXPECT_EQ(w.FrameImage.Height, 480);
    EXPECT_EQ(w.FrameImage.RowPitch, -1920);
    EXPECT_EQ(pixelOf(w.FrameImage, 639, 0)[kBlue], 3);

    // A missing scene is reported, and nothing else changes.
    w.spvalue->setValue(2);
    QTest::mouseClick(w.buexecute, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("image/2.bmp")) << messages[0].toStdString();
    EXPECT_EQ(w.FrameImage.Width, 640);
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
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 5000);
    QTest::qWait(50);
    qunsetenv("MESA_EXTENSION_OVERRIDE");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("GL_ARB_texture_rectangle")) << messages[0].toStdString();
    EXPECT_FALSE(w.ViewFrame->Blitter->GLContext);
}

TEST_F(MainWindowTest, FramesOfTheWrongSizeNeverWriteBeyondTheBuffer)
{
    writeMaze({});
    TPlindofrm& w = open();
    std::vector<uint8_t> large(921600 + 4096, 7);
    feed(Frame{});
    FrameCallback(w.CaptureWnd, FrameHeader{large.data(), static_cast<uint32_t>(large.size())});
    EXPECT_EQ(w.FrameImage.BufferSize, 921600);
    EXPECT_EQ(w.FrameImage.Bits[921599], 7);
    std::vector<uint8_t> small(100, 9);
    FrameCallback(w.CaptureWnd, FrameHeader{small.data(), static_cast<uint32_t>(small.size())});
    EXPECT_EQ(w.FrameImage.Bits[99], 9);
    // Nothing of the previous frame is left behind the short one.
    EXPECT_EQ(std::count(w.FrameImage.Bits + 100, w.FrameImage.Bits + 921600, 0), 921500);
}

TEST_F(MainWindowTest, ConnectShowsTheDemoSource)
{
    writeMaze({});
    writeSettings("[capture]\nsource=demo\n[settings]\ncollision=1\n");
    TPlindofrm& w = open();
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.CaptureWnd->framesDelivered() >= 3, 10000);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_TRUE(w.lbpixel->text().startsWith("Pixels "));
    EXPECT_TRUE(w.ViewFrame->Blitter->HasImage);
    // Connect again restarts.
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.CaptureWnd->framesDelivered() >= 2, 10000);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (done at build time, without a display) needs no window system.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

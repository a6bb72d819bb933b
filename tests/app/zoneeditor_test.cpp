// The zones editor as the user meets it, with the real pointer and keyboard on an X server of its own:
// a zone drawn, named, given a kind and a limit, a point dragged, a zone being drawn dropped with
// Escape, another zone deleted with Delete and the calibration line drawn with its length; the
// settings file then holds exactly that, the frame's work uses it and the view's overlay shows it.
#include "app/plindoform.h"
#include "app/zoneeditor.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "pipeline/framepipeline.h"
#include "settings/inifile.h"
#include "zones/zones.h"

#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

#include "support/mainwindowtest.h"
#include "support/testpictures.h"
#include "support/waitfor.h"

namespace {

class ZoneEditorTest : public InWorkingFolderTest {
protected:
    static void xdotool(const QStringList& arguments)
    {
        ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
        QTest::qWait(30);
    }
    // The pointer to a screen point; xdotool's --sync would wait for a move that never comes when
    // the pointer is there already.
    static void pointTo(QPoint at)
    {
        if (QCursor::pos() != at)
            xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    }
    static void clickOn(QWidget* widget)
    {
        pointTo(widget->mapToGlobal(widget->rect().center()));
        xdotool({"click", "1"});
    }
    QPoint onScreen(ZonePoint point) const
    {
        // The canvas pixel over the picture pixel's centre.
        const QPointF centre = editor->canvasPointOf({point.x + 0.5, point.y + 0.5});
        return editor->canvas()->mapToGlobal(QPoint(int(std::floor(centre.x())), int(std::floor(centre.y()))));
    }
    void moveTo(ZonePoint point)
    {
        pointTo(onScreen(point));
    }
    void clickAt(ZonePoint point, int times = 1)
    {
        moveTo(point);
        xdotool({"click", "--repeat", QString::number(times), "--delay", "60", "1"});
    }

    ZoneEditor* editor = nullptr;
};

TEST_F(ZoneEditorTest, WhatIsDrawnGoesIntoTheSettingsFileAndTheOverlay)
{
    writeMaze({});
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[view]\nzones=1\n[zone old]\nkind=arm\npoints=450,40 600,40 600,140 450,140\n");
    }
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    feed(CameraFrame{});

    clickOn(control<QPushButton>(*window, "buzones"));
    WAIT_TRUE(window->findChild<ZoneEditor*>() && window->findChild<ZoneEditor*>()->isVisible(), 5000);
    editor = window->findChild<ZoneEditor*>();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    WAIT_TRUE(editor->isActiveWindow(), 5000);
    ASSERT_EQ(editor->zones().size(), 1u);

    // Four corners and a double click on the first, which closes the polygon without making that
    // corner twice; the name, then the kind and the limit by Tab.
    clickAt({100, 100});
    clickAt({300, 100});
    clickAt({300, 300});
    clickAt({100, 300});
    clickAt({101, 99}, 2);
    WAIT_EQ(editor->zones().size(), 2u, 5000);
    auto* name = control<QLineEdit>(*editor, "edzonename");
    WAIT_TRUE(name->hasFocus(), 5000);
    xdotool({"type", "--delay", "20", "arena"});
    xdotool({"key", "Tab"});
    WAIT_EQ(editor->zones()[1].name.toStdString(), std::string("arena"), 5000);
    // From "other", two up: "goal".
    xdotool({"key", "Up", "Up", "Tab"});
    WAIT_TRUE(editor->zones()[1].kind == ZoneKind::goal, 5000);
    xdotool({"type", "--delay", "20", "40"});
    xdotool({"key", "Tab"});
    WAIT_TRUE(editor->zones()[1].limit == 40, 5000);

    // A name the file would refuse is refused here, and the zone keeps its own: not a name, and the
    // old zone's in another case.
    auto* problem = control<QLabel>(*editor, "lbzoneproblem");
    for (const char* refused : {"no name", "OLD"}) {
        SCOPED_TRACE(refused);
        clickOn(name);
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "20", refused});
        xdotool({"key", "Return"});
        WAIT_TRUE(problem->text().contains(refused), 5000) << problem->text().toStdString() << " / " << name->text().toStdString();
        EXPECT_EQ(editor->zones()[1].name, "arena");
        EXPECT_EQ(name->text(), "arena");
    }

    // A corner dragged to a new place, with the editor's picture zoomed in about it by the wheel:
    // points stay picture pixels.
    moveTo({280, 280});
    xdotool({"click", "--repeat", "2", "--delay", "60", "4"});
    WAIT_TRUE(editor->canvasPointOf({300, 300}).x() > editor->canvasPointOf({280, 280}).x() + 25, 5000);
    moveTo({300, 300});
    xdotool({"mousedown", "1"});
    for (const ZonePoint step : {ZonePoint{310, 305}, ZonePoint{325, 312}, ZonePoint{340, 320}})
        moveTo(step);
    xdotool({"mouseup", "1"});
    WAIT_TRUE(editor->zones()[1].points[2] == (ZonePoint{340, 320}), 5000);
    xdotool({"click", "--repeat", "3", "--delay", "60", "5"});
    WAIT_TRUE(editor->canvasPointOf({640, 480}).x() < editor->canvas()->width() + 1, 5000);

    // A polygon begun and dropped with Escape: the next click selects the old zone instead of going
    // on with it, and Delete takes the old zone away.
    clickAt({150, 380});
    clickAt({250, 380});
    xdotool({"key", "Escape"});
    clickAt({520, 90});
    WAIT_EQ(control<QListWidget>(*editor, "lstzones")->currentRow(), 0, 5000);
    xdotool({"key", "Delete"});
    WAIT_EQ(editor->zones().size(), 1u, 5000);

    // The calibration: a line of two clicks and its length.
    clickOn(control<QPushButton>(*editor, "bucalline"));
    clickAt({100, 400});
    clickAt({500, 400});
    clickOn(control<QLineEdit>(*editor, "edcaldistance"));
    xdotool({"type", "--delay", "20", "100"});
    xdotool({"key", "Return"});
    WAIT_TRUE(editor->calibration().has_value(), 5000);

    // The file, replaced whole by the save, holds exactly that.
    const std::vector<ZonePoint> drawn{{100, 100}, {300, 100}, {340, 320}, {100, 300}};
    const auto fileSays = [&] { return readZoneSettings(TIniFile(settingsPath()).Document(), 640, 480); };
    WAIT_TRUE(fileSays().calibration.has_value(), 5000);
    const ZoneSettings saved = fileSays();
    EXPECT_TRUE(saved.refused.empty());
    ASSERT_EQ(saved.zones.size(), 1u);
    EXPECT_EQ(saved.zones[0].name, "arena");
    EXPECT_TRUE(saved.zones[0].kind == ZoneKind::goal);
    EXPECT_EQ(saved.zones[0].limit, 40);
    EXPECT_EQ(saved.zones[0].points, drawn);
    EXPECT_EQ(saved.calibration->from, (ZonePoint{100, 400}));
    EXPECT_EQ(saved.calibration->to, (ZonePoint{500, 400}));
    EXPECT_EQ(saved.calibration->distance, 100);
    EXPECT_EQ(saved.calibration->unit, "cm");
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("[zone old]")) << text.toStdString();
    EXPECT_TRUE(text.contains("points=100,100 300,100 340,320 100,300")) << text.toStdString();

    // The frame's work has it, and the view draws its outline in the goal's gold.
    ASSERT_EQ(window->pipeline().zones().zones.size(), 1u);
    EXPECT_EQ(window->pipeline().zones().zones[0].points, drawn);
    feed(CameraFrame{});
    const QImage shown = window->view().Blitter->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    int gold = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            gold += c.red() > 200 && c.green() > 150 && c.green() < 240 && c.blue() < 80;
        }
    EXPECT_GT(gold, 200);
}

}  // namespace

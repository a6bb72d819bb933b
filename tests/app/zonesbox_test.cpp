// The zones in the main window, as the user meets them: a zone that cannot be used told on the status
// line and in events.csv, and the Zones box, clicked with the real pointer, drawing the zones over the
// picture and keeping its state in the settings file. On an X server of its own: it moves the pointer.
#include "app/plindoform.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "pipeline/framepipeline.h"
#include "settings/inifile.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/mainwindowtest.h"
#include "support/testpictures.h"
#include "support/waitfor.h"

namespace {

class ZonesBoxTest : public InWorkingFolderTest { };

TEST_F(ZonesBoxTest, RefusedZonesAreToldAndTheBoxDrawsTheOthers)
{
    writeMaze({});
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[zone bow]\npoints=10,10 100,100 100,10 10,100\n"
                   "[zone goal]\nkind=goal\npoints=320,120 600,120 600,400 320,400\n");
    }
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    feed(CameraFrame{});
    EXPECT_TRUE(statusText(*window).contains("Zone \"bow\" refused: its sides cross")) << statusText(*window).toStdString();
    const QStringList refused = eventLines(folder.path(), "zone refused");
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].endsWith(",bow")) << refused[0].toStdString();
    ASSERT_EQ(window->pipeline().zones().zones.size(), 1u);

    // The goal zone's gold (red full, green 215, no blue) on the black picture.
    TGLBlitter& view = *window->view().Blitter;
    const auto gold = [&] {
        const QImage drawn = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        int found = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                found += c.red() > 200 && c.green() > 150 && c.green() < 240 && c.blue() < 80;
            }
        return found;
    };
    EXPECT_EQ(gold(), 0);

    auto* box = control<QCheckBox>(*window, "chzones");
    EXPECT_FALSE(box->isChecked());
    const QPoint centre = box->mapToGlobal(QPoint(8, box->height() / 2));
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(centre.x()),
                                               QString::number(centre.y()), "click", "1"}),
        0);
    WAIT_EQ(box->isChecked(), true, 5000);
    feed(CameraFrame{});
    // Four sides across the view, and the name.
    EXPECT_GT(gold(), 200);

    box->setChecked(false);
    feed(CameraFrame{});
    EXPECT_EQ(gold(), 0);
    box->setChecked(true);
    window.reset();
    EXPECT_TRUE(TIniFile(settingsPath()).ReadBool("view", "zones", false));
}

}  // namespace

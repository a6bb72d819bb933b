// The main window under a real window manager (ctest starts one): the Tuning window as its tool
// window, which comes up above it, beside it or clear of the view's buttons, goes and comes back with
// it, and the Tuning button shows whether it is open; and the window, the Alarm page and the zones
// editor on the screen they are given.
#include "app/plindoform.h"
#include "app/recordingdialog.h"
#include "app/zoneeditor.h"
#include "frames/glblitfrm.h"
#include "settings/settingsmodel.h"
#include "tuning/tuningpanel.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/mainwindowtest.h"
#include "support/testpictures.h"
#include "support/waitfor.h"

namespace {

// The managed windows from bottom to top, as the window manager stacks them.
QList<quint64> stacking()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    xprop.waitForFinished();
    QList<quint64> ids;
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    for (const QString& part : out.section('#', 1).split(',', Qt::SkipEmptyParts))
        ids << part.trimmed().toULongLong(nullptr, 16);
    return ids;
}

class ToolWindowTest : public InWorkingFolderTest { };

}  // namespace

TEST_F(ToolWindowTest, TuningStaysAboveTheMainWindowAndGoesWithIt)
{
    writeMaze({});
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[tuning]\nopen=1\n");
    }
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
    TPlindofrm& w = *window;
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    TuningPanel* tuning = control<TuningPanel>(w, "Tuning");
    QPushButton* tuningButton = control<QPushButton>(w, "butuning");
    WAIT_TRUE(tuning->isVisible(), 5000);
    EXPECT_TRUE(tuningButton->isCheckable());
    EXPECT_TRUE(tuningButton->isChecked());

    // Above the main window, and never over the view's zoom buttons.
    WAIT_TRUE(stacking().contains(tuning->winId()) && stacking().contains(w.winId()), 5000);
    const QList<quint64> order = stacking();
    EXPECT_GT(order.indexOf(tuning->winId()), order.indexOf(w.winId()));
    QTest::qWait(200);
    QRect zoomButtons;
    for (QWidget* button : std::initializer_list<QWidget*>{w.view().buzoomplus, w.view().buzoomminus,
             w.view().budetailminus, w.view().dudetailplus, w.view().buStandaard})
        zoomButtons |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_FALSE(tuning->frameGeometry().intersects(zoomButtons))
        << "tuning at " << tuning->frameGeometry().x() << "," << tuning->frameGeometry().y() << " buttons "
        << zoomButtons.x() << "," << zoomButtons.y() << " " << zoomButtons.width() << "x" << zoomButtons.height();

    // Minimised with the main window and back with it; its setting stays.
    w.showMinimized();
    WAIT_TRUE(!tuning->isVisible(), 5000);
    EXPECT_TRUE(w.settings().tuningOpen());
    w.showMaximized();
    w.activateWindow();
    WAIT_TRUE(tuning->isVisible(), 5000);

    // The button closes it and shows that it is closed.
    QTest::mouseClick(tuningButton, Qt::LeftButton);
    EXPECT_FALSE(tuning->isVisible());
    EXPECT_FALSE(tuningButton->isChecked());
    EXPECT_FALSE(w.settings().tuningOpen());
    QTest::mouseClick(tuningButton, Qt::LeftButton);
    WAIT_TRUE(tuning->isVisible(), 5000);
}

// Maximised on the screen it runs on (ctest runs this on 800 x 500, at a 2x scale factor on
// 1600 x 1200, and on a screen with room for the design), and then at its design size where there is
// the room: the window fits, the status line, the lamp and the picture are in view together, and every
// control can be scrolled into view in its own part of the form.
TEST_F(ToolWindowTest, TheStatusLineTheLampAndThePictureShowTogether)
{
    writeMaze({});
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
    TPlindofrm& w = *window;
    // At a scale factor the window manager's frame, in whole device pixels, may round up by one.
    const QRect room = w.screen()->availableGeometry().adjusted(0, 0, 1, 1);
    const QSize design(1229, 804);
    QList<QWidget*> controls;
    for (const char* name : {"btnConnect", "bugrab", "buconfig", "Button1", "butuning", "buexecute", "spvalue",
             "chsnapalarm", "chclipalarm", "burecording", "chtrail", "edsubject", "buzones", "chcollision", "chmaze",
             "chstart", "chkoldisfilter", "ScrollBar1", "ScrollBar2", "ScrollBar3", "buhelp"})
        controls << control<QWidget>(w, name);
    QScrollArea* column = control<QScrollArea>(w, "RightScroller");
    QScrollArea* strip = control<QScrollArea>(w, "BottomScroller");
    const auto wholly = [](QWidget* widget) {
        return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
    };

    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    WAIT_TRUE(w.isMaximized(), 5000);
    QTest::qWait(100);
    bool atDesign = false;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(atDesign ? "at the design size" : "maximised");
        // Where the window manager puts a window of the design size is its own affair; its size fits.
        EXPECT_TRUE(atDesign ? room.size().expandedTo(w.frameGeometry().size()) == room.size()
                             : room.contains(w.frameGeometry()))
            << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << "x" << w.frameGeometry().height() << " on " << room.width() << "x"
            << room.height();
        QWidget* picture = control<QWidget>(w, "pnlWebcam");
        EXPECT_TRUE(wholly(control<QWidget>(w, "Status")));
        EXPECT_TRUE(wholly(control<QWidget>(w, "panalrm")));
        EXPECT_TRUE(wholly(picture));
        EXPECT_GE(picture->width(), 320);
        EXPECT_GE(picture->height(), 240);
        if (atDesign) {
            EXPECT_EQ(control<QWidget>(w, "bugrab")->mapTo(&w, QPoint(0, 0)), QPoint(113, 710));
            EXPECT_EQ(control<QWidget>(w, "butuning")->mapTo(&w, QPoint(0, 0)), QPoint(1044 + 72, 650));
            EXPECT_EQ(picture->size(), QSize(1042, 703));
            EXPECT_FALSE(column->verticalScrollBar()->isVisible() || strip->horizontalScrollBar()->isVisible());
        }
        for (QWidget* control : controls) {
            QScrollArea* part = column->widget()->isAncestorOf(control) ? column : strip;
            part->ensureWidgetVisible(control, 0, 0);
            EXPECT_TRUE(control->visibleRegion().contains(control->rect().center()))
                << control->objectName().toStdString();
        }
        EXPECT_TRUE(wholly(control<QWidget>(w, "Status")));
        // The last bar, scrolled into view in the strip, takes a real click on its right arrow.
        auto* limit = control<QScrollBar>(w, "ScrollBar3");
        strip->ensureWidgetVisible(limit, 0, 0);
        QTest::qWait(50);
        const int before = limit->value();
        const QPoint arrow = limit->mapToGlobal(QPoint(limit->width() - 4, limit->height() / 2)) * w.devicePixelRatio();
        QProcess::execute("xdotool", {"mousemove", QString::number(arrow.x()), QString::number(arrow.y()), "click", "1"});
        WAIT_TRUE(limit->value() == before + 1, 5000);
        if (atDesign || room.width() < design.width() || room.height() < design.height() + 40)
            break;
        w.showNormal();
        w.resize(design);
        WAIT_TRUE(!w.isMaximized() && w.size() == design, 5000);
        QTest::qWait(100);
        atDesign = true;
    }
}

// The Alarm page and the zones editor, opened from the maximised window (ctest runs this on
// 800 x 500, at a 2x scale factor on 1600 x 1200, and on a screen with room): each fits the screen,
// frame and all, with the editor's fields and the page's Close wholly in view.
TEST_F(ToolWindowTest, TheAlarmPageAndTheZonesEditorFitTheScreen)
{
    writeMaze({});
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
    TPlindofrm& w = *window;
    const QRect room = w.screen()->availableGeometry().adjusted(0, 0, 1, 1);
    const auto fits = [&room](QWidget* shown) {
        const QRect frame = shown->frameGeometry();
        return ::testing::AssertionResult(room.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " on "
            << room.width() << "x" << room.height();
    };
    const auto wholly = [](QWidget* widget) {
        return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
    };
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    WAIT_TRUE(w.isMaximized(), 5000);

    control<QPushButton>(w, "buzones")->click();
    auto* editor = w.findChild<ZoneEditor*>("ZoneEditor");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    QTest::qWait(100);
    EXPECT_TRUE(fits(editor));
    // With the room, one picture pixel a screen pixel.
    if (room.width() > editor->frameGeometry().width() + 40 && room.height() > editor->frameGeometry().height() + 40) {
        EXPECT_EQ(editor->canvas()->size(), QSize(640, 480));
    }
    for (const char* name : {"lstzones", "edzonename", "cbzonekind", "spzonelimit", "buzonedelete", "bucalline",
             "edcaldistance", "edcalunit", "bucalremove"})
        EXPECT_TRUE(wholly(control<QWidget>(*editor, name))) << name;
    editor->close();

    // The page is modal: looked at from within its own event loop, then closed.
    bool looked = false;
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* page = w.findChild<RecordingDialog*>();
        if (!page || !page->isVisible() || looked)
            return;
        looked = true;
        QTest::qWait(200);
        EXPECT_TRUE(fits(page));
        QPushButton* close = control<QDialogButtonBox>(*page, "buttons")->button(QDialogButtonBox::Close);
        EXPECT_TRUE(wholly(close));
        close->click();
    });
    look.start();
    QTimer::singleShot(10000, &w, [&w] {
        if (auto* page = w.findChild<RecordingDialog*>())
            page->reject();
    });
    control<QPushButton>(w, "burecording")->click();
    EXPECT_TRUE(looked) << "the Alarm page did not show";
}

// The Tuning window as a tool window of the main window, under a real window manager (ctest starts
// one): it comes up above the main window, beside it or clear of the view's buttons, goes and comes
// back with it, and the Tuning button shows whether it is open.
#include "app/plindoform.h"
#include "frames/glblitfrm.h"
#include "settings/settingsmodel.h"
#include "tuning/tuningpanel.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>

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
